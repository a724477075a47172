/*
 * Turns the results of a render into a report, as aligned text for a terminal or as JSON, both
 * built by appending to a string. formatReportText and formatReportJson read the same RenderReport
 * and leave the block about passes to a helper of their own, called only when there are passes.
 * Text lines start with a label padded to 22 columns, measured as shown on screen rather than in
 * bytes. Levels that are not finite become "-inf" in the text and null in the JSON.
 */
#include "tools/render_report.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace korvel {

// pattern must hold exactly one conversion, for a double. Text beyond 63 characters is cut, so
// pattern and number together have to fit: "%.1f" with -14.04 gives "-14.0".
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A level with its unit, "-inf" for silence.
std::string levelText(double value, const char* unit, bool signedValue)
{
    if (!std::isfinite(value))
        return std::string("-inf ") + unit;
    // Signed values carry their plus, so a peak over full scale stands out: 0.5 reads "+0.5 dBTP",
    // while a loudness range of 6 reads "6.0 LU".
    return format(signedValue ? "%+.1f" : "%.1f", value) + " " + unit;
}

// JSON has no infinity or NaN, hence null. The result goes in without quotes, so pattern must
// print a valid JSON number; a forced plus sign, as in "%+.1f", would not be one.
std::string jsonNumber(double value, const char* pattern)
{
    return std::isfinite(value) ? format(pattern, value) : "null";
}

std::size_t displayWidth(const std::string& text)
{
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The first byte of a UTF-8 character gives its length. A stray continuation byte (0x80 to
        // 0xBF) counts as a character of its own, so the loop always moves on.
        const int length = lead < 0x80    ? 1
                           : lead >= 0xF0 ? 4
                           : lead >= 0xE0 ? 3
                           : lead >= 0xC0 ? 2
                                          : 1;
        // The mask strips the length bits from the first byte, and each further byte adds six
        // bits. E6 97 A5 has length 3: 0xE6 & 0x0F = 6, then 0x197, then 0x65E5, which is in a
        // wide range and takes two columns.
        std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (int k = 1; k < length && i + static_cast<std::size_t>(k) < text.size(); ++k)
            code = (code << 6) |
                   (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        // May step past the end when the text breaks off inside a character; the loop's test then
        // ends it.
        i += static_cast<std::size_t>(length);
        // East Asian wide and full-width characters take two columns.
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// Text that fills or exceeds the width still gets one space, so the next column never touches it:
// "Input" in 22 columns gets 17 spaces, a name of 30 gets one. The test comes first because width
// - shown is unsigned and would wrap.
std::string padRight(const std::string& text, std::size_t width)
{
    const std::size_t shown = displayWidth(text);
    return shown >= width ? text + " " : text + std::string(width - shown, ' ');
}

// Unlike padRight, adds nothing to text that is too wide, so two such columns can touch.
std::string padLeft(const std::string& text, std::size_t width)
{
    const std::size_t shown = displayWidth(text);
    return shown >= width ? text : std::string(width - shown, ' ') + text;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up pass through unchanged; as signed chars they
    // would be negative, fall under 0x20 and be escaped.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

namespace {

std::string withUnitText(const std::string& display, const std::string& label)
{
    // A word ("Off") carries no unit; a number, -INF included, does.
    const bool number = !display.empty() && std::strchr("0123456789+-.", display[0]) != nullptr;
    // The label is added only to a number that does not end in it already: "-3.0" with "dB"
    // becomes "-3.0 dB", and "-3.0 dB" stays. The size is compared first, as the subtraction would
    // wrap for a display shorter than the label.
    const bool unitShown =
        !number || label.empty() ||
        (display.size() >= label.size() &&
         display.compare(display.size() - label.size(), label.size(), label) == 0);
    return unitShown ? display : display + " " + label;
}

// Names the sources in order, each later one on top of those before: the program, the state file,
// --set.
std::string settingsOrigin(const RenderReport& r)
{
    std::string origin =
        r.programName.empty() ? "the plug-in's own" : "program \"" + r.programName + "\"";
    if (!r.stateFile.empty())
        origin += ", then state file '" + r.stateFile + "'";
    if (r.settingsChanged)
        origin += ", then --set";
    return origin;
}

// The names become the keys, so only readings with different names can be told apart.
std::string readingsJson(const std::vector<MeterReading>& readings)
{
    std::string out = "{";
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const MeterReading& m = readings[i];
        out += (i > 0 ? ", " : "") + jsonString(m.name) +
               ": {\"display\": " + jsonString(m.display) + ", \"label\": " + jsonString(m.label) +
               "}";
    }
    return out + "}";
}

} // namespace

namespace {

std::string stringsJson(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        out += (i > 0 ? ", " : "") + jsonString(items[i]);
    return out + "]";
}

} // namespace

std::string measuredText(const RenderReport& r)
{
    switch (r.outputMeasured) {
    case MeasuredOn::WrittenFile:
        return "the written file, read back";
    case MeasuredOn::TemporaryCopy:
        return "the same render written to a temporary file, read back";
    // Leaves the switch for the choice below, since samples that were never read back may differ
    // from what the file holds.
    case MeasuredOn::RenderedSamples:
        break;
    }
    return r.outputKeepsSamples ? "the rendered samples, as the file holds them"
                                : "the rendered samples, before they were encoded";
}

std::string formatSettingsText(const RenderReport& r)
{
    std::string out = padRight("Settings", 22) + settingsOrigin(r) + "\n";
    std::string line;
    for (std::size_t i = 0; i < r.settings.size(); ++i) {
        std::string item = withUnitText(r.settings[i].display, r.settings[i].label);
        // The reading shows the ceiling as set; the one actually rendered with is added when there
        // is one.
        if (r.settings[i].name == "Ceiling" && r.renderedCeilingDb)
            item += format(", rendered at %.2f dB to hold the true peak", *r.renderedCeilingDb);
        item += i + 1 < r.settings.size() ? "," : "";
        const std::string named = r.settings[i].name + " " + item;
        // Wraps at 76 bytes after the indent of 22. The comma already belongs to the item and is
        // counted: a line of 60 takes an item of 15, but not one of 16. An item longer than 76
        // gets a line to itself, because an empty line is never wrapped.
        if (!line.empty() && line.size() + 1 + named.size() > 76) {
            out += padRight("", 22) + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + named;
    }
    if (!line.empty())
        out += padRight("", 22) + line + "\n";
    return out;
}

// passes must not be empty, as the last one is read at the end. The threshold appears only with a
// loudness target, the gain in front only below 0 dB. A line reads "1: Threshold -6.00 dB, Ceiling
// -1.00 dB -> -14.02 LUFS, -1.05 dBTP".
std::string formatPassesText(const std::vector<Pass>& passes, const DeliveryTarget& target)
{
    std::string out;
    std::string aim = target.loudnessLufs ? format("%.1f LUFS, ", *target.loudnessLufs) : "";
    out += padRight("Target", 22) + aim +
           format("true peak at most %.1f dBTP", target.truePeakDbtp) + "\n";
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const Pass& p = passes[i];
        std::string tried = std::to_string(i + 1) + ": ";
        if (target.loudnessLufs)
            tried += format("Threshold %.2f dB, ", p.settings.thresholdDb());
        tried += format("Ceiling %.2f dB", p.settings.ceilingDb);
        if (p.settings.preGainDb() < 0.0)
            tried += format(", gain in front %.2f dB", p.settings.preGainDb());
        tried +=
            " -> " +
            (std::isfinite(p.loudnessLufs) ? format("%.2f LUFS", p.loudnessLufs) : "-inf LUFS") +
            format(", %+.2f dBTP", p.truePeakDbtp);
        out += padRight(i == 0 ? "Passes" : "", 22) + tried + "\n";
    }
    // The last pass counts as the one the render used, so the note speaks of its gain alone.
    const PassSettings& used = passes.back().settings;
    if (used.preGainDb() < 0.0)
        out += padRight("Gain in front", 22) + format("%.2f dB", used.preGainDb()) +
               ": the target is quieter than the material at no drive; a saved state does "
               "not hold it\n";
    return out;
}

std::string formatReportText(const RenderReport& r)
{
    // A rate of 0 would divide by zero, so the length is then given as 0; 480000 frames at 48000
    // Hz are 10 seconds.
    const double seconds = r.sampleRate > 0.0 ? static_cast<double>(r.frames) / r.sampleRate : 0.0;
    std::string out;
    out += padRight("Input", 22) + r.inputName + " (" + std::to_string(r.inputChannels) +
           (r.inputChannels == 1 ? " channel, " : " channels, ") +
           (r.convertedFromRate > 0.0
                ? std::to_string(std::lround(r.convertedFromRate)) + " Hz converted to "
                : std::string()) +
           std::to_string(std::lround(r.sampleRate)) + " Hz, " + format("%.1f s", seconds) + ")\n";
    for (const std::string& warning : r.inputWarnings)
        out += padRight("Warning", 22) + warning + "\n";
    if (r.replacedInputSamples > 0)
        out += padRight("", 22) + std::to_string(r.replacedInputSamples) +
               " samples not finite (NaN or infinity), taken as 0 as the plug-in takes them\n";
    out += padRight("Output", 22) + r.outputPath + " (" + r.outputFormat +
           (r.outputChannels == 1 ? ", mono: the plug-in's output mixed" : "") + ")\n";
    out += padRight("Output measured on", 22) + measuredText(r) + "\n";
    if (!r.picturePath.empty())
        out += padRight("Picture", 22) + r.picturePath + "\n";
    out += padRight("Plug-in", 22) + r.pluginName + " (" + r.pluginPath + "), latency " +
           std::to_string(r.latencyFrames) + " frames compensated";
    out += "\n";
    out += formatSettingsText(r) + "\n";

    const std::size_t column = 14;
    out += padRight("", 22) + padLeft("input", column) + padLeft("output", column) + "\n";
    struct Row
    {
        const char* name;
        double in, outValue;
        const char* unit;
        bool signedValue;
    };
    const Row rows[] = {
        {"Integrated loudness", r.input.integratedLufs, r.output.integratedLufs, "LUFS", false},
        {"Loudness range", r.input.loudnessRangeLu, r.output.loudnessRangeLu, "LU", false},
        {"True peak", r.input.truePeakDbtp, r.output.truePeakDbtp, "dBTP", true},
        {"Sample peak", r.input.samplePeakDbfs, r.output.samplePeakDbfs, "dBFS", true},
    };
    for (const Row& row : rows)
        out += padRight(row.name, 22) +
               padLeft(levelText(row.in, row.unit, row.signedValue), column) +
               padLeft(levelText(row.outValue, row.unit, row.signedValue), column) + "\n";
    out += "\n";

    if (!r.passes.empty())
        out += formatPassesText(r.passes, r.target) + "\n";
    for (const std::string& note : r.notes)
        out += padRight("Note", 22) + note + "\n";

    out += padRight("Gain reduction", 22);
    // Bypass is tested first and wins over any reduction reported.
    if (r.bypassed)
        out += "none: the plug-in is bypassed (Power Off)\n";
    else if (r.gainReductionKnown)
        out += format("max %.1f dB", r.maxGainReductionDb) +
               format(", mean %.1f dB", r.meanGainReductionDb) + "\n";
    else
        out += "not reported by the plug-in\n";

    out += padRight("Plug-in meters", 22);
    if (r.meters.empty())
        out += "none\n";
    for (std::size_t i = 0; i < r.meters.size(); ++i) {
        const MeterReading& m = r.meters[i];
        out += (i > 0 ? ", " : "") + m.name + " " + withUnitText(m.display, m.label);
    }
    // "none" brought its own line end; a list of meters gets it here.
    if (!r.meters.empty())
        out += "\n";
    return out;
}

// Returns two members without braces or a comma around them; formatReportJson supplies both. The
// gain in front is written for every pass, 0 included, while the threshold is null without a
// loudness target.
std::string passesJson(const std::vector<Pass>& passes, const DeliveryTarget& target)
{
    std::string out = "\"target\": {\"integratedLufs\": " +
                      (target.loudnessLufs ? jsonNumber(*target.loudnessLufs) : "null") +
                      ", \"truePeakDbtp\": " + jsonNumber(target.truePeakDbtp) +
                      "},\n  \"passes\": [";
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const Pass& p = passes[i];
        // The std::string is needed: the choice and the literal after it are both char pointers,
        // which + cannot join.
        out += std::string(i > 0 ? ",\n             " : "") + "{\"thresholdDb\": " +
               (target.loudnessLufs ? jsonNumber(p.settings.thresholdDb(), "%.3f") : "null") +
               ", \"ceilingDb\": " + jsonNumber(p.settings.ceilingDb, "%.3f") +
               ", \"gainInFrontDb\": " + jsonNumber(p.settings.preGainDb(), "%.3f") +
               ", \"integratedLufs\": " + jsonNumber(p.loudnessLufs, "%.3f") +
               ", \"truePeakDbtp\": " + jsonNumber(p.truePeakDbtp, "%.3f") + "}";
    }
    out += "]";
    return out;
}

// The JSON is put together by hand, so texts must go through jsonString and levels through
// jsonNumber to stay valid. A missing state file or picture is null, but a missing program is an
// empty string.
std::string formatReportJson(const RenderReport& r)
{
    auto levels = [](const Levels& l) {
        return "{\"integratedLufs\": " + jsonNumber(l.integratedLufs) +
               ", \"loudnessRangeLu\": " + jsonNumber(l.loudnessRangeLu) +
               ", \"truePeakDbtp\": " + jsonNumber(l.truePeakDbtp) +
               ", \"samplePeakDbfs\": " + jsonNumber(l.samplePeakDbfs) + "}";
    };
    std::string out = "{\n";
    out += "  \"input\": {\"name\": " + jsonString(r.inputName) +
           ", \"channels\": " + std::to_string(r.inputChannels) +
           ", \"sampleRate\": " + jsonNumber(r.sampleRate, "%.0f") + ", \"convertedFromRate\": " +
           (r.convertedFromRate > 0.0 ? jsonNumber(r.convertedFromRate, "%.0f") : "null") +
           ", \"frames\": " + std::to_string(r.frames) +
           ", \"nonFiniteSamples\": " + std::to_string(r.replacedInputSamples) +
           ", \"warnings\": " + stringsJson(r.inputWarnings) + ", \"levels\": " + levels(r.input) +
           "},\n";
    out += "  \"output\": {\"path\": " + jsonString(r.outputPath) +
           ", \"format\": " + jsonString(r.outputFormat) +
           ", \"channels\": " + std::to_string(r.outputChannels) +
           ", \"frames\": " + std::to_string(r.frames) + ", \"levels\": " + levels(r.output) +
           ",\n             \"measuredOn\": " + jsonString(measuredText(r)) + "},\n";
    out += "  \"picture\": " + (r.picturePath.empty() ? "null" : jsonString(r.picturePath)) + ",\n";
    out += "  \"plugin\": {\"path\": " + jsonString(r.pluginPath) +
           ", \"name\": " + jsonString(r.pluginName) +
           ", \"latencyFrames\": " + std::to_string(r.latencyFrames) +
           ", \"program\": " + jsonString(r.programName) +
           ", \"stateFile\": " + (r.stateFile.empty() ? "null" : jsonString(r.stateFile)) +
           ", \"settingsChanged\": " + (r.settingsChanged ? "true" : "false") +
           ", \"renderedCeilingDb\": " +
           (r.renderedCeilingDb ? jsonNumber(*r.renderedCeilingDb, "%.3f") : "null") +
           ",\n             \"settings\": " + readingsJson(r.settings) + "},\n";
    out += "  \"bypassed\": " + std::string(r.bypassed ? "true" : "false") + ",\n";
    out += "  \"gainReduction\": ";
    // Depends only on whether the reduction is known: unlike in the text, bypass does not replace
    // the readings but has its own member above.
    if (r.gainReductionKnown)
        out += "{\"maxDb\": " + jsonNumber(r.maxGainReductionDb) +
               ", \"meanDb\": " + jsonNumber(r.meanGainReductionDb) + "},\n";
    else
        out += "null,\n";
    out += "  \"notes\": " + stringsJson(r.notes) + ",\n";
    out += "  \"meters\": " + readingsJson(r.meters);
    // "target" and "passes" are left out altogether without passes, so the comma belongs to them
    // and not to "meters", which may be the last member.
    if (!r.passes.empty())
        out += ",\n  " + passesJson(r.passes, r.target);
    out += "\n}\n";
    return out;
}

} // namespace korvel
