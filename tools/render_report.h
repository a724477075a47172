// The report that korvel-render prints: loudness and peaks of the input
// and the output, gain reduction and the plug-in's own meters, as text for
// people or JSON for scripts.
#pragma once

#include "tools/level_meter.h"
#include "tools/loudness_search.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// A parameter of the plug-in as it reads: its name, display text and unit
// text. Used for its settings and for its meters at the end.
struct MeterReading
{
    std::string name;
    std::string display;
    std::string label;
};

// What the output's levels were measured on: the samples as the plug-in
// rendered them, the written file read back (decoded), or, for standard
// output, the same render written to a temporary file and read back.
enum class MeasuredOn
{
    RenderedSamples,
    WrittenFile,
    TemporaryCopy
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
    std::string picturePath; // --plot's picture of the render, when drawn
    double sampleRate = 0.0;
    double convertedFromRate = 0.0; // the input's own rate, when converted
    int inputChannels = 0;
    std::int64_t frames = 0;
    std::int64_t replacedInputSamples = 0; // NaN or infinite, taken as 0
    std::vector<std::string> inputWarnings;
    // What the render did otherwise than asked, and why.
    std::vector<std::string> notes;
    std::string pluginPath;
    std::string pluginName;
    int latencyFrames = 0;
    std::string programName;
    std::string stateFile;
    bool settingsChanged = false;
    std::vector<MeterReading> settings;
    // The Ceiling rendered, when a delivery lowered it from the one in
    // `settings` (as set) to hold the true peak.
    std::optional<double> renderedCeilingDb;
    Levels input = {};
    Levels output = {};
    // outputKeepsSamples: the output's format holds the rendered samples as
    // they are, so that measuring them is measuring the file.
    MeasuredOn outputMeasured = MeasuredOn::RenderedSamples;
    bool outputKeepsSamples = true;
    int outputChannels = 2;
    // bypassed: "Power" was Off, the input passed through; no gain
    // reduction is reported.
    bool bypassed = false;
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
// What the output's levels were measured on, in words.
std::string measuredText(const RenderReport& report);
std::string formatReportJson(const RenderReport& report);

// Parts of the report that a summary of several renders shows too: where
// the settings came from and what they were (lines under "Settings"), the
// target and the renders tried (lines under "Target" and "Passes"), and
// these as JSON members ("target": ..., "passes": [...]).
std::string formatSettingsText(const RenderReport& report);
std::string formatPassesText(const std::vector<Pass>& passes, const DeliveryTarget& target);
std::string passesJson(const std::vector<Pass>& passes, const DeliveryTarget& target);

// Text helpers of the report. format: one number by a printf pattern;
// levelText: with its unit, "-inf" for silence; jsonNumber: null for
// non-finite values; padRight, padLeft: to a column's width, as shown.
std::string format(const char* pattern, double value);
std::string levelText(double value, const char* unit, bool signedValue);
std::string jsonNumber(double value, const char* pattern = "%.2f");
std::string padRight(const std::string& text, std::size_t width);
// The columns UTF-8 text takes on a terminal: one per character, two for
// East Asian wide ones.
std::size_t displayWidth(const std::string& text);
std::string padLeft(const std::string& text, std::size_t width);

// Text as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

} // namespace korvel
