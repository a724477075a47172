/*
 * Applies a preset, a state file and name/value settings to a live plug-in, and reads its
 * parameters back as text. What a parameter takes is found by probing: its value is moved, the
 * display read, and the old value put back, so nothing else may use the instance meanwhile.
 * Setting a value builds on that description, which sorts parameters into meters, choices and
 * numbers, each with its own path. State files are read whole and checked, and a trailing limit is
 * cut off before the plug-in gets the bytes. The notes on capped values compare the request with
 * the current display, so they belong after the settings are applied.
 */
#include "tools/plugin_settings.h"

#include "tools/render_common.h"
#include "tools/value_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace korvel {

namespace {

// A scan visits 101 positions, 0.00 to 1.00 with both ends included.
constexpr int scanSteps = 100;
// Twelve different texts still count as choices; a thirteenth makes the parameter a number.
constexpr std::size_t mostChoices = 12;

// Korvel's meters, which it announces as automatable so that hosts can
// record them, but sets itself.
const char* const korvelMeters[] = {"Peak L",    "Peak R",     "Peak Hold", "Loudness",
                                    "Gain Red.", "Integrated", "GR Meter"};

// A meter: the plug-in says its parameter cannot be automated, or it is
// one of Korvel's. Plug-ins that answer no for every parameter do not
// answer the question at all.
std::vector<bool> readOnlyParameters(PluginInstance& plugin)
{
    const bool korvel = plugin.effectName() == "Korvel";
    AEffect* effect = plugin.effect();
    std::vector<bool> readOnly(static_cast<std::size_t>(plugin.parameterCount()));
    bool anyAutomatable = false;
    for (int i = 0; i < plugin.parameterCount(); ++i) {
        const bool automatable =
            effect->dispatcher(effect, effCanBeAutomated, i, 0, nullptr, 0.0f) != 0;
        readOnly[static_cast<std::size_t>(i)] = !automatable;
        anyAutomatable = anyAutomatable || automatable;
    }
    // Without a single yes every flag is true here, which would lock all parameters. This comes
    // before the meter names are matched, so that Korvel's meters stay read-only even then.
    if (!anyAutomatable)
        std::fill(readOnly.begin(), readOnly.end(), false);
    if (korvel)
        for (int i = 0; i < plugin.parameterCount(); ++i)
            for (const char* meter : korvelMeters)
                if (plugin.parameterName(i) == meter)
                    readOnly[static_cast<std::size_t>(i)] = true;
    return readOnly;
}

// A choice's text and where it shows across the normalised range.
struct ChoiceSpan
{
    std::string text;
    // Steps of the scan, from 0 to scanSteps, where the text was first and last seen.
    int firstStep;
    int lastStep;
};

// The texts a parameter shows across its range, when they are few enough to
// be its choices; empty otherwise. The parameter's value is put back.
std::vector<ChoiceSpan> scanChoices(PluginInstance& plugin, int index)
{
    const float saved = plugin.parameterValue(index);
    std::vector<ChoiceSpan> spans;
    // The loop goes on while twelve texts or fewer are held, so a thirteenth can get in and end
    // it. That extra one is what tells too many texts from exactly twelve.
    for (int step = 0; step <= scanSteps && spans.size() <= mostChoices; ++step) {
        plugin.setParameterValue(index, static_cast<float>(step) / scanSteps);
        const std::string text = plugin.parameterDisplay(index);
        // A text seen before only widens its span, so each is listed once, in order of first
        // appearance. A toggle that flips at 0.5 gives one span of steps 0 to 49 and one of 50 to
        // 100.
        auto found = std::find_if(spans.begin(), spans.end(),
                                  [&](const ChoiceSpan& span) { return span.text == text; });
        if (found == spans.end())
            spans.push_back({text, step, step});
        else
            found->lastStep = step;
    }
    // Put back as the normalised value rather than as text, so that the rounding of the display
    // cannot shift it.
    plugin.setParameterValue(index, saved);
    if (spans.size() > mostChoices)
        spans.clear();
    return spans;
}

std::vector<std::string> programNames(const PluginInstance& plugin)
{
    std::vector<std::string> names;
    for (int i = 0; i < plugin.programCount(); ++i)
        names.push_back(plugin.programName(i));
    return names;
}

// Leaves out the read-only parameters, so that the message for an unknown name offers only what
// can be set.
std::vector<std::string> parameterNames(PluginInstance& plugin)
{
    std::vector<std::string> names;
    const std::vector<bool> readOnly = readOnlyParameters(plugin);
    for (int i = 0; i < plugin.parameterCount(); ++i)
        if (!readOnly[static_cast<std::size_t>(i)])
            names.push_back(plugin.parameterName(i));
    return names;
}

std::string withoutUnit(std::string display, const std::string& label)
{
    // The text must be longer than the unit, so a display that is nothing but the unit stays
    // whole. With unit "dB", "-12.0 dB" loses the unit, then the space, and leaves "-12.0".
    if (!label.empty() && display.size() > label.size() &&
        display.compare(display.size() - label.size(), label.size(), label) == 0) {
        display.erase(display.size() - label.size());
        while (!display.empty() && display.back() == ' ')
            display.pop_back();
    }
    return display;
}

// Whether the plug-in takes `value` as a point of its range, found by
// asking it: a value beyond an end is clamped onto it, and so are values a
// little to either side of it, while at an end one side moves in. The
// tolerance is well under what a display shows. The value is put back.
bool withinRange(PluginInstance& plugin, int index, double value)
{
    const float saved = plugin.parameterValue(index);
    // Only the position reached matters here; whether the plug-in reports the text as taken is
    // ignored.
    auto positionOf = [&](double plain) {
        plugin.setParameterFromText(index, numberText(plain));
        return plugin.parameterValue(index);
    };
    // Relative for large values, but never under 0.0001: 20000 is probed 2 to either side, 0.5
    // only 0.0001.
    const double step = 1e-4 * std::max(1.0, std::fabs(value));
    const float here = positionOf(value);
    bool inside = true;
    // A position strictly between the ends proves the value is in range. At an end, the neighbours
    // decide: in a linear range of -20 to 0, the value 0 sits at 1 and its lower neighbour moves
    // in, so it is inside; 5 and both its neighbours all sit at 1, so it is outside.
    if (here <= 0.0f || here >= 1.0f) {
        const float below = positionOf(value - step);
        const float above = positionOf(value + step);
        inside = below != here || above != here;
    }
    plugin.setParameterValue(index, saved);
    return inside;
}

ParameterInfo describe(PluginInstance& plugin, int index, bool readOnly)
{
    ParameterInfo info;
    info.index = index;
    info.name = plugin.parameterName(index);
    info.label = plugin.parameterLabel(index);
    // Read before the scan and the end probes below, which move the parameter.
    info.display = plugin.parameterDisplay(index);
    info.readOnly = readOnly;
    // A meter is never moved, and its choices and end texts stay empty.
    if (readOnly)
        return info;
    // Texts that are all numbers belong to a number: one whose display stops
    // at a limit of the sample rate (Korvel's Lookahead at 384 kHz shows a
    // few values only) takes any value of its range all the same.
    bool allNumbers = true;
    for (const ChoiceSpan& span : scanChoices(plugin, index)) {
        info.choices.push_back(span.text);
        allNumbers = allNumbers && parseDisplayNumber(span.text, info.label).has_value();
    }
    // One text that is not a number is enough to keep the list, as with "Off", "1", "2". An empty
    // scan also arrives here with allNumbers true and goes on as a number.
    if (allNumbers)
        info.choices.clear();
    if (!info.choices.empty())
        return info;
    const float saved = plugin.parameterValue(index);
    plugin.setParameterValue(index, 0.0f);
    info.lowestText = withoutUnit(plugin.parameterDisplay(index), info.label);
    plugin.setParameterValue(index, 1.0f);
    info.highestText = withoutUnit(plugin.parameterDisplay(index), info.label);
    plugin.setParameterValue(index, saved);
    const std::optional<double> low = parseDisplayNumber(info.lowestText, "");
    const std::optional<double> high = parseDisplayNumber(info.highestText, "");
    // Some ranges run downwards, showing the larger number at position 0. An end that shows a word
    // does not parse, so such a pair keeps its order.
    if (low && high && *low > *high)
        std::swap(info.lowestText, info.highestText);
    return info;
}

} // namespace

// The index must be valid, as the subscript is unchecked. Every parameter is asked on each call,
// because one answer counts only if some parameter says yes.
ParameterInfo describeParameter(PluginInstance& plugin, int index)
{
    return describe(plugin, index, readOnlyParameters(plugin)[static_cast<std::size_t>(index)]);
}

std::string withUnit(const std::string& display, const std::string& label)
{
    // The first character alone decides, so "-INF" counts as a number and gets its unit, while
    // "Off" is returned bare.
    const bool number = !display.empty() && std::strchr("0123456789+-.", display[0]) != nullptr;
    if (!number || label.empty() ||
        (display.size() >= label.size() &&
         display.compare(display.size() - label.size(), label.size(), label) == 0))
        return display;
    return display + " " + label;
}

std::string describeRange(const ParameterInfo& info)
{
    // Meters are tested first because they have neither choices nor end texts to show.
    if (info.readOnly)
        return "read-only";
    if (!info.choices.empty())
        return joined(info.choices);
    return info.lowestText + " to " + withUnit(info.highestText, info.label);
}

void applyPreset(PluginInstance& plugin, const std::string& preset)
{
    // The name is tried before the number, so a preset whose name is itself a number can be
    // reached by it. Numbers count from 0.
    int index = plugin.findProgram(preset);
    if (index < 0) {
        const std::optional<long> number = parseWholeNumber(preset, 0, plugin.programCount() - 1);
        if (number)
            index = static_cast<int>(*number);
    }
    if (index < 0)
        throw UsageError("unknown preset " + quoted(preset) +
                         " (presets: " + joined(programNames(plugin)) + ")");
    plugin.setProgram(index);
}

namespace {

// A state is a few hundred bytes; a plug-in with much to save may need some
// thousands. Anything far larger is not a state file.
constexpr std::size_t largestState = 1 << 20;

std::vector<std::uint8_t> readState(const std::string& path)
{
    // Opened without waiting, so that a FIFO is refused rather than waited on.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        throw RenderError("cannot read state file " + quoted(path) + ": " + std::strerror(errno));
    struct stat info = {};
    // Refusals are collected instead of thrown at once, so that the descriptor is closed first.
    // The error text is taken straight away, since close may change errno.
    std::string refusal;
    if (fstat(descriptor, &info) != 0)
        refusal = std::strerror(errno);
    else if (S_ISDIR(info.st_mode))
        refusal = "it is a folder";
    else if (!S_ISREG(info.st_mode))
        refusal = "it is not a regular file";
    else if (static_cast<std::uint64_t>(info.st_size) > largestState)
        refusal = "it holds " + std::to_string(info.st_size) +
                  " bytes, more than a state file can (1 MiB)";
    std::vector<std::uint8_t> chunk;
    if (refusal.empty()) {
        // One byte more than the limit, because the file may grow after its size was checked.
        // Filling the whole buffer proves that it is too long.
        chunk.resize(largestState + 1);
        std::size_t got = 0;
        while (got < chunk.size()) {
            const ssize_t n = read(descriptor, chunk.data() + got, chunk.size() - got);
            // A read interrupted by a signal is tried again; zero bytes means the end of the file.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                refusal = std::strerror(errno);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        chunk.resize(got);
        if (refusal.empty() && got > largestState)
            refusal = "it holds more than a state file can (1 MiB)";
    }
    close(descriptor);
    if (!refusal.empty())
        throw RenderError("cannot read state file " + quoted(path) + ": " + refusal);
    return chunk;
}

constexpr char trailerMagic[8] = {'K', 'R', 'L', 'I', 'M', 'I', 'T', '1'};
// Eight marker bytes, then eight for the limit, 16 in all. The reader and the writer of the
// trailer both depend on this layout.
constexpr std::size_t trailerSize = sizeof trailerMagic + 8;

// The limit of the trailer at the end of `bytes`, if it ends with one.
std::optional<double> trailerLimit(const std::vector<std::uint8_t>& bytes)
{
    // At least one byte of state must come before the trailer, so cutting it off never leaves an
    // empty chunk. The size test also keeps the iterator from going before the start.
    if (bytes.size() <= trailerSize ||
        !std::equal(trailerMagic, trailerMagic + sizeof trailerMagic,
                    bytes.end() - static_cast<std::ptrdiff_t>(trailerSize)))
        return std::nullopt;
    // The lowest byte comes first whatever the machine's own byte order, matching stateFileBytes.
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<std::uint64_t>(bytes[bytes.size() - 8 + static_cast<std::size_t>(i)])
                << (8 * i);
    double limit = 0.0;
    std::memcpy(&limit, &bits, sizeof limit);
    // With an infinite limit or a NaN the file counts as having no trailer, and these bytes stay
    // part of the state.
    if (!std::isfinite(limit))
        return std::nullopt;
    return limit;
}

} // namespace

std::vector<std::uint8_t> stateFileBytes(const std::vector<std::uint8_t>& chunk,
                                         std::optional<double> truePeakLimitDb)
{
    std::vector<std::uint8_t> bytes = chunk;
    if (!truePeakLimitDb)
        return bytes;
    // The marker goes before the limit, as trailerLimit looks for it 16 bytes from the end.
    bytes.insert(bytes.end(), trailerMagic, trailerMagic + sizeof trailerMagic);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &*truePeakLimitDb, sizeof bits);
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return bytes;
}

// Reads the file afresh and does not touch the plug-in.
std::optional<double> stateTruePeakLimit(const std::string& path)
{
    return trailerLimit(readState(path));
}

void applyState(PluginInstance& plugin, const std::string& path)
{
    std::vector<std::uint8_t> chunk = readState(path);
    // The plug-in gets only its own state, without the bytes added behind it.
    if (trailerLimit(chunk))
        chunk.resize(chunk.size() - trailerSize);
    if (chunk.empty())
        throw RenderError("state file " + quoted(path) + " is empty");
    if (!plugin.hasChunks())
        throw RenderError("the plug-in cannot load state files");
    if (!plugin.setStateChunk(chunk))
        throw RenderError("state file " + quoted(path) + " was refused by the plug-in");
}

void applySetting(PluginInstance& plugin, const std::string& name, const std::string& value)
{
    const int index = plugin.findParameter(name);
    if (index < 0)
        throw UsageError("unknown parameter " + quoted(name) +
                         " (parameters: " + joined(parameterNames(plugin)) + ")");
    const ParameterInfo info = describeParameter(plugin, index);
    const std::string refused = "cannot set " + info.name + " to " + quoted(value) + ": ";
    if (info.readOnly)
        throw UsageError(refused + info.name + " is a meter, read-only");

    if (!info.choices.empty()) {
        // Toggles and choices take their texts (any letter case) and
        // nothing else. The plug-in may read only some of them as text, so
        // the value is set where the scan saw the text shown.
        const std::vector<ChoiceSpan> spans = scanChoices(plugin, index);
        for (const ChoiceSpan& span : spans) {
            if (lowerCase(span.text) != lowerCase(value))
                continue;
            // Being told that the text was taken is not enough: the display must show it too, or
            // the position is set instead.
            if (plugin.setParameterFromText(index, span.text) &&
                plugin.parameterDisplay(index) == span.text)
                return;
            // A span that touches an end uses that exact end; others use their middle, away from
            // their neighbours. Steps 34 to 66 give 100 / 200 = 0.5.
            const float position =
                span.firstStep == 0 ? 0.0f
                : span.lastStep == scanSteps
                    ? 1.0f
                    : static_cast<float>(span.firstStep + span.lastStep) / (2.0f * scanSteps);
            plugin.setParameterValue(index, position);
            if (plugin.parameterDisplay(index) == span.text)
                return;
            throw RenderError("the plug-in did not take " + info.name + "=" + span.text);
        }
        throw UsageError(refused + "choose one of " + joined(info.choices));
    }

    // An end that shows a word ("Off") is set by that word.
    for (const std::string& end : {info.lowestText, info.highestText}) {
        // Ends that are numbers are left to the number path below.
        if (!parseDisplayNumber(end, "") && lowerCase(end) == lowerCase(value)) {
            const float saved = plugin.parameterValue(index);
            // Both ends are tried, since the text does not tell which of them shows it. On a match
            // the parameter simply stays there.
            for (float position : {0.0f, 1.0f}) {
                plugin.setParameterValue(index, position);
                if (withoutUnit(plugin.parameterDisplay(index), info.label) == end)
                    return;
            }
            plugin.setParameterValue(index, saved);
        }
    }
    const std::optional<double> number = parseNumberInUnit(value, info.label);
    if (!number)
        throw UsageError(refused + "expected a number" +
                         (info.label.empty() ? std::string() : " in " + info.label) + " from " +
                         describeRange(info));
    // The check puts the old value back, so a refused number leaves the parameter unchanged.
    if (!withinRange(plugin, index, *number))
        throw UsageError(refused + "out of range, " + info.name + " takes " + describeRange(info));
    if (!plugin.setParameterFromText(index, numberText(*number)))
        throw RenderError("the plug-in did not take " + info.name + "=" + numberText(*number));
}

void applySettings(PluginInstance& plugin, const std::string& preset, const std::string& statePath,
                   const std::vector<std::pair<std::string, std::string>>& settings)
{
    if (!preset.empty())
        applyPreset(plugin, preset);
    if (!statePath.empty())
        applyState(plugin, statePath);
    // Settings go in the order given, so of two for the same parameter the last one stands. A
    // throw midway leaves the earlier steps applied.
    for (const auto& setting : settings)
        applySetting(plugin, setting.first, setting.second);
}

namespace {

// The step of a display text's last digit: 0.01 for "0.18 ms".
double displayStep(const std::string& text)
{
    const std::size_t point = text.find('.');
    if (point == std::string::npos)
        return 1.0;
    // Counting stops at the first character that is no digit, so a unit behind the number does not
    // matter: "0.69 ms" has two digits and gives 0.01.
    std::size_t digits = 0;
    while (point + 1 + digits < text.size() &&
           std::isdigit(static_cast<unsigned char>(text[point + 1 + digits])))
        ++digits;
    return std::pow(10.0, -static_cast<double>(digits));
}

} // namespace

std::vector<std::string>
cappedSettings(PluginInstance& plugin,
               const std::vector<std::pair<std::string, std::string>>& settings)
{
    std::vector<std::string> notes;
    for (const auto& setting : settings) {
        const int index = plugin.findParameter(setting.first);
        if (index < 0)
            continue;
        const ParameterInfo info = describeParameter(plugin, index);
        if (info.readOnly || !info.choices.empty())
            continue;
        const std::optional<double> asked = parseNumberInUnit(setting.second, info.label);
        // The display is what the plug-in uses now, which is why the settings must have been
        // applied already.
        const std::string shown = withoutUnit(info.display, info.label);
        const std::optional<double> used = parseNumber(shown);
        // Only a request above the value in use is noted, and only by more than half the last
        // digit shown. With 0.69 shown, 1.5 is noted, but 0.694 is just rounding (0.004 against
        // 0.005). The 1e-9 absorbs floating-point error at exactly half.
        if (!asked || !used || *asked - *used <= 0.5 * displayStep(shown) + 1e-9)
            continue;
        notes.push_back(info.name + " " + withUnit(numberText(*asked), info.label) +
                        " is more than the plug-in can use at " +
                        numberText(plugin.settings().sampleRate) + " Hz: it renders with " +
                        withUnit(shown, info.label));
    }
    return notes;
}

std::string reportedText(std::string display)
{
    // Matches only at the start of the text; what follows is kept, so "-INF dB" becomes "-inf dB".
    if (display.rfind("-INF", 0) == 0 || display.rfind("INF", 0) == 0) {
        const std::size_t at = display.find("INF");
        display.replace(at, 3, "inf");
        return display;
    }
    // "-0.0 dB": a minus sign before nothing but zeros.
    if (display.size() > 1 && display[0] == '-') {
        std::size_t end = 1;
        while (end < display.size() && (display[end] == '0' || display[end] == '.'))
            ++end;
        // A digit after the zeros means the value is not zero: "-0.05" stops at the 5 and keeps
        // its sign, while "-0.0 dB" stops at the space and loses it.
        const bool digitFollows =
            end < display.size() && std::isdigit(static_cast<unsigned char>(display[end]));
        if (end > 1 && display[1] == '0' && !digitFollows)
            display.erase(0, 1);
    }
    return display;
}

std::vector<SettingReading> currentSettings(PluginInstance& plugin)
{
    std::vector<SettingReading> settings;
    // Asked once for all parameters; the loop then only reads texts and moves nothing.
    const std::vector<bool> readOnly = readOnlyParameters(plugin);
    for (int i = 0; i < plugin.parameterCount(); ++i)
        if (!readOnly[static_cast<std::size_t>(i)])
            settings.push_back({plugin.parameterName(i), reportedText(plugin.parameterDisplay(i)),
                                plugin.parameterLabel(i)});
    return settings;
}

} // namespace korvel
