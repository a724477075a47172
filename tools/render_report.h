// Level measurement and the report that korvel-render prints: loudness and
// peaks of the input and the output, gain reduction and the plug-in's own
// meters, as text for people or JSON for scripts.
#pragma once

#include "tools/loudness_search.h"

#include <cstdint>
#include <memory>
#include <string>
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
    explicit LevelMeter(double sampleRate, bool loudnessOnly = false);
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

// A parameter of the plug-in as it reads: its name, display text and unit
// text. Used for its settings and for its meters at the end.
struct MeterReading
{
    std::string name;
    std::string display;
    std::string label;
};

// Everything the report shows.
// inputName: the input file, or a description of the demo programme.
// programName, stateFile, settingsChanged: where the settings came from:
// the plug-in's current program, the state file loaded after it (empty for
// none) and whether --set changed them after that. settings: every
// parameter that can be set, as used for the render.
// gainReductionKnown: the plug-in publishes a "Gain Red." meter; the two
// gain reduction figures are in dB, positive.
struct RenderReport
{
    std::string inputName;
    std::string outputPath;
    std::string outputFormat;
    double sampleRate = 0.0;
    int inputChannels = 0;
    std::int64_t frames = 0;
    std::string pluginPath;
    std::string pluginName;
    int latencyFrames = 0;
    std::string programName;
    std::string stateFile;
    bool settingsChanged = false;
    std::vector<MeterReading> settings;
    Levels input = {};
    Levels output = {};
    bool gainReductionKnown = false;
    double maxGainReductionDb = 0.0;
    double meanGainReductionDb = 0.0;
    std::vector<MeterReading> meters;
    // The renders it took to meet `target`; empty for a single render.
    // loudnessTargeted: the target names a loudness, so the passes moved the
    // drive too.
    std::vector<Pass> passes;
    DeliveryTarget target;
};

std::string formatReportText(const RenderReport& report);
std::string formatReportJson(const RenderReport& report);

// Text as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

} // namespace korvel
