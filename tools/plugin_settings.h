// The plug-in's settings as korvel-render's user gives them: a preset, a
// state file and NAME=VALUE settings, checked strictly against what each
// parameter takes, and read back for --list and the report.
#pragma once

#include "host/plugin_host.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

// What a parameter takes. choices: its texts, in order, when it is a toggle
// or a choice (or a whole-number range short enough to list); empty for a
// number. lowestText, highestText: a number's ends as the plug-in shows
// them, without the unit ("-12.0", "Off"). readOnly: a meter, which the
// plug-in sets itself.
struct ParameterInfo
{
    int index = 0;
    std::string name;
    std::string label;
    std::string display;
    std::vector<std::string> choices;
    bool readOnly = false;
    std::string lowestText;
    std::string highestText;
};

// Reads the parameter; a choice's value is put back after its texts are
// scanned.
ParameterInfo describeParameter(PluginInstance& plugin, int index);

// "-20.0 to 0.0 dB", "Off, On", "read-only".
std::string describeRange(const ParameterInfo& info);

// The display text with its unit, unless the text carries the unit already.
std::string withUnit(const std::string& display, const std::string& label);

// Each throws UsageError for a mistake in what the user asked for (an
// unknown preset or parameter, a value the parameter does not take, out of
// range or read-only) and RenderError for a state file that cannot be read
// or is refused.
void applyPreset(PluginInstance& plugin, const std::string& preset);
void applyState(PluginInstance& plugin, const std::string& path);

// A state file is the plug-in's state, as it rendered, followed, when a
// delivery lowered the Ceiling to hold a true peak, by a trailer with that
// limit: a checked render from the state holds the same limit (rather
// than the lower Ceiling), and so renders the same file again.
std::vector<std::uint8_t> stateFileBytes(const std::vector<std::uint8_t>& chunk,
                                         std::optional<double> truePeakLimitDb);
// The limit in a state file's trailer; none for a file without one.
// Throws RenderError when the file cannot be read.
std::optional<double> stateTruePeakLimit(const std::string& path);
void applySetting(PluginInstance& plugin, const std::string& name, const std::string& value);

// Preset, then state file, then each setting, skipping what is empty.
void applySettings(PluginInstance& plugin, const std::string& preset, const std::string& statePath,
                   const std::vector<std::pair<std::string, std::string>>& settings);

// What the plug-in made of the numbers the settings give, where it uses
// another value than the one asked for (Korvel's Lookahead has a longest at
// each sample rate): a note for each ("Lookahead 1.5 ms is more than the
// plug-in can use at 96000 Hz: it renders with 0.69 ms").
std::vector<std::string>
cappedSettings(PluginInstance& plugin,
               const std::vector<std::pair<std::string, std::string>>& settings);

// A display text as korvel-render's reports show values: "-0.0 dB" as
// "0.0 dB" (a value rounded to zero has no sign), "-INF" as "-inf", as the
// levels' tables write silence.
std::string reportedText(std::string display);

// name, display text (as reportedText gives it), unit: every parameter the user can set, as it
// stands.
struct SettingReading
{
    std::string name;
    std::string display;
    std::string label;
};
std::vector<SettingReading> currentSettings(PluginInstance& plugin);

} // namespace korvel
