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

    // The integrated loudness of several signals measured as one, as an
    // album's is: their blocks gated together. -infinity for silence.
    static double combinedLoudness(const std::vector<const LevelMeter*>& meters);

  private:
    // The library's state lives behind this, so that its header stays out
    // of ours.
    struct State;
    std::unique_ptr<State> state;
};

} // namespace korvel
