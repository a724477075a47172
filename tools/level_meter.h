// Level measurement by libebur128: BS.1770 loudness, loudness range, true
// peak and sample peak.
#pragma once

#include <memory>
#include <vector>

namespace korvel {

// What one signal measured. Loudness values are -infinity for silence (or
// a signal too short to gate); peaks are -infinity for digital silence.
struct Levels
{
    double integratedLufs;
    double loudnessRangeLu;
    double truePeakDbtp;
    double samplePeakDbfs;
};

// One 100 ms step of a signal's course: the short-term loudness (the last
// 3 s, BS.1770) at its end and the highest true peak within it, each
// -infinity for silence. A signal's last step may be shorter.
struct LevelStep
{
    float shortTermLufs;
    float truePeakDbtp;
};

// The length of a LevelStep in frames at `sampleRate`, as the meter counts
// its 100 ms blocks.
int stepFrames(double sampleRate);

// BS.1770 loudness, loudness range, true peak and sample peak of a stereo
// signal, fed in pieces.
class LevelMeter
{
  public:
    // loudnessOnly: integrated loudness alone, which is much quicker than
    // the true peak.
    // channels: 1 measures `left` alone, as BS.1770 measures a mono file.
    explicit LevelMeter(double sampleRate, bool loudnessOnly = false, int channels = 2);
    ~LevelMeter();
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    void add(const float* left, const float* right, int frames);
    Levels levels() const;
    // The signal's course in 100 ms steps, from its start (true peaks
    // -infinity when measuring loudness only).
    std::vector<LevelStep> course() const;

    // The integrated loudness of several signals measured as one, as an
    // album's is: their blocks gated together. -infinity for silence.
    static double combinedLoudness(const std::vector<const LevelMeter*>& meters);

  private:
    void finishStep();

    // The library's state lives behind this, so that its header stays out
    // of ours.
    struct State;
    std::unique_ptr<State> state;
};

} // namespace korvel
