/*
 * Builds a pass-through effect with one of three fixed tables and keeps a trace of the calls made
 * on it. The constructor declares the identity, parameters and programs; the order of the
 * addParameter calls gives the indices that program values and tests rely on. The hooks for
 * preparing, resetting, processing, parameter changes and loading first record the call in members
 * and then hand a HookReport to report, which forwards it only when a VST host is attached.
 * Formatting and saving report nothing and answer from members a test can set beforehand.
 */
#include "tests/framework/test_effect.h"

#include "framework/vst2/vst2_instance.h"

#include <new>

namespace tamber_test {

namespace {

using tamber::ParameterDescriptor;
using tamber::ParameterKind;

// Leaves kind at the descriptor's own default, so callers that need a Toggle or an Integer
// overwrite it before they pass the descriptor to addParameter.
ParameterDescriptor continuous(const char* id, const char* name, const char* label, float minimum,
                               float maximum, float defaultValue, bool logarithmic, int decimals)
{
    ParameterDescriptor descriptor;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.label = label;
    descriptor.minimum = minimum;
    descriptor.maximum = maximum;
    descriptor.defaultValue = defaultValue;
    descriptor.logarithmic = logarithmic;
    descriptor.decimals = decimals;
    return descriptor;
}

void addLimiterTable(TestEffect& plugin)
{
    tamber::PluginIdentity identity;
    identity.effectName = "Korvel";
    identity.vendorName = "Brennick";
    identity.uniqueId = 0x4B763771;
    identity.version = 1810;
    identity.latencySamples = 133;
    identity.tailSamples = 133;
    plugin.setIdentity(identity);

    plugin.addParameter(continuous("ceiling", "Ceiling", "dB", -12, 0, -0.5f, false, 1));
    plugin.addParameter(continuous("threshold", "Threshold", "dB", -24, 0, -3, false, 1));
    plugin.addParameter(tamber::makeChoiceParameter("gainmode", "Gain",
                                                    {"No Gain", "Loudness Match", "Maximize"}, 2));
    plugin.addParameter(continuous("attack", "Attack", "ms", 10, 2000, 600, true, 0));
    plugin.addParameter(continuous("release", "Release", "ms", 1, 250, 15, true, 1));
    plugin.addParameter(continuous("lookahead", "Lookahead", "ms", 0.1f, 1.5f, 0.3f, false, 2));
    plugin.addParameter(continuous("hold", "Hold", "ms", 0, 20, 5, false, 1));
    plugin.addParameter(continuous("link", "Link", "%", 0, 100, 75, false, 0));
    ParameterDescriptor power = continuous("power", "Power", "", 0, 1, 1, false, 2);
    power.kind = ParameterKind::Toggle;
    plugin.addParameter(power);
    plugin.addParameter(continuous("peakl", "Peak L", "dB", -48, 0, -48, false, 1));
    plugin.addParameter(continuous("peakr", "Peak R", "dB", -48, 0, -48, false, 1));
    plugin.addParameter(continuous("peakhold", "Peak Hold", "dB", -48, 0, -48, false, 1));
    plugin.addParameter(continuous("loudness", "Loudness", "LUFS", -36, 0, -36, false, 1));
    plugin.addParameter(continuous("gainred", "Gain Red.", "dB", 0, 24, 0, false, 1));
    plugin.addParameter(continuous("integrated", "Integrated", "LUFS", -36, 0, -36, false, 1));
    plugin.addParameter(tamber::makeChoiceParameter("osrate", "OS Rate", {"2x", "4x"}, 0));
    plugin.addParameter(continuous("grmeter", "GR Meter", "", 0, 1, 1, false, 3));

    // Values for the last eight parameters, peakl to grmeter, in declaration order. They equal
    // those parameters' defaults.
    const std::vector<float> meters = {-48, -48, -48, -36, 0, -36, 0, 1};
    // A program needs one plain value per parameter, in the order of the addParameter calls. Each
    // list below gives the first nine, ceiling to power, and the eight meter values are appended:
    // 9 + 8 = 17. A parameter inserted above shifts every later position, so the lists must change
    // with it.
    auto program = [&](const char* name, std::vector<float> values) {
        values.insert(values.end(), meters.begin(), meters.end());
        plugin.addProgram(name, std::move(values));
    };
    program("Transparent", {-0.5f, -3, 2, 600, 15, 0.3f, 5, 75, 1});
    program("Loud & Proud", {-0.5f, -8, 2, 600, 10, 0.3f, 5, 75, 1});
    program("Streaming -1", {-1, -4, 2, 800, 22, 0.5f, 8, 75, 1});
    program("Safety Net", {-0.5f, 0, 0, 600, 30, 1, 10, 100, 1});
    program("Drum Punch", {-0.5f, -6, 2, 150, 10, 0.18f, 5, 50, 1});
    program("Loudness Check, a name past the limit", {-0.5f, -6, 1, 600, 15, 0.3f, 5, 75, 1});
}

// The texts are longer than the limits the dispatcher tests check: the effect name has 43
// characters against 32, yet it fits whole in the 64 of the product string, which shows the same
// name.
void addInstrumentTable(TestEffect& plugin)
{
    tamber::PluginIdentity identity;
    identity.effectName = "An instrument whose name runs past 32 chars";
    identity.vendorName =
        "A vendor whose name is longer than the sixty-four characters a host gives";
    identity.uniqueId = 0x54737431;
    identity.version = 7;
    identity.isSynth = true;
    identity.receivesMidi = true;
    identity.sendsMidi = true;
    plugin.setIdentity(identity);

    plugin.addParameter(
        continuous("level", "A parameter name of forty characters ..", "dB", -60, 6, 0, false, 2));
    ParameterDescriptor steps = continuous("steps", "Steps", "", 0, 10, 4, false, 2);
    steps.kind = ParameterKind::Integer;
    plugin.addParameter(steps);
    ParameterDescriptor toggle = continuous("enable", "Enable", "", 0, 1, 0, false, 2);
    toggle.kind = ParameterKind::Toggle;
    // The one parameter here that refuses automation, which lets a test see effCanBeAutomated
    // answer 0 for an index that exists.
    toggle.automatable = false;
    plugin.addParameter(toggle);
    plugin.addParameter(
        tamber::makeChoiceParameter("shape", "Shape", {"Sine", "Square", "Saw"}, 0));
    plugin.extraState = {'x', 't', 'r', 'a'};
}

} // namespace

TestEffect::TestEffect(Variant variant)
{
    if (variant == Variant::Limiter)
        addLimiterTable(*this);
    else if (variant == Variant::Instrument)
        addInstrumentTable(*this);
    else {
        tamber::PluginIdentity identity;
        identity.effectName = "Bare";
        setIdentity(identity);
    }
}

// The cast to Vst2Instance is unchecked, so reportsToVst2Host may be set only when the attached
// port really is one. The callers pass a temporary, so the receiver must copy the report before
// the callback returns.
void TestEffect::report(const HookReport& hookReport)
{
    if (!reportsToVst2Host || host() == nullptr)
        return;
    static_cast<tamber::Vst2Instance*>(host())->callHost(
        audioMasterVendorSpecific, testReportIndex, 0, const_cast<HookReport*>(&hookReport), 0.0f);
}

// Compares the reset counter around the block instead of reading a flag, so only a reset that
// really ran counts. The block also passes through process, which is why process has to accept
// missing buffers.
bool TestEffect::resetsAtNextBlock()
{
    const int before = resetCount;
    processHostBlock(nullptr, nullptr, 1);
    return resetCount > before;
}

void TestEffect::prepare(double rate, int maxBlockSize)
{
    ++prepareCount;
    lastPrepareRate = rate;
    lastPrepareBlockSize = maxBlockSize;
    report({Hook::Prepare, -1, 0.0f, rate, maxBlockSize, 0, nullptr});
}

void TestEffect::reset()
{
    ++resetCount;
    report({Hook::Reset, -1, 0.0f, 0.0, 0, 0, nullptr});
}

void TestEffect::process(tamber::AudioBlock& block)
{
    ++processCount;
    // Reported before the loop below, because a host may use the same arrays for input and output
    // and the input would then be overwritten.
    report({Hook::Process, -1, 0.0f, 0.0, 0, 0, &block});

    if (block.inputs != nullptr && block.outputs != nullptr) {
        // Stops at the smaller channel count, and a channel with a null buffer on either side is
        // skipped without ending the loop.
        for (int channel = 0; channel < block.numOutputs && channel < block.numInputs; ++channel) {
            const float* input = block.inputs[channel];
            float* output = block.outputs[channel];
            if (input == nullptr || output == nullptr)
                continue;
            for (int i = 0; i < block.numFrames; ++i)
                output[i] = input[i] * passGain;
        }
    }
    // Echoes the events in order. The first refused event ends the loop, so the later ones are not
    // offered.
    for (int i = 0; i < block.numEvents; ++i) {
        if (!sendMidiEvent(block.events[i]))
            break;
    }
}

void TestEffect::parameterChanged(int index, float plainValue)
{
    changes.emplace_back(index, plainValue);
    report({Hook::ParameterChanged, index, plainValue, 0.0, 0, 0, nullptr});
}

// Returning false leaves text untouched. With formattedIndex at -1 no real parameter index
// matches.
bool TestEffect::formatParameterValue(int index, std::string& text, float /*plainValue*/,
                                      float /*normalisedValue*/)
{
    if (index != formattedIndex)
        return false;
    text = formattedText;
    return true;
}

void TestEffect::saveExtraState(std::vector<std::uint8_t>& extra)
{
    // Appends, so bytes already in the vector stay in front.
    extra.insert(extra.end(), extraState.begin(), extraState.end());
}

void TestEffect::loadExtraState(const std::uint8_t* data, std::size_t size)
{
    // Copies the bytes and replaces those of an earlier load, so nothing here depends on data
    // after the return.
    loadedExtraState.assign(data, data + size);
    report({Hook::LoadExtraState, -1, 0.0f, 0.0, 0, size, nullptr});
}

void TestEffect::stateLoaded(std::size_t extraSize)
{
    ++stateLoadedCount;
    lastStateLoadedSize = extraSize;
    report({Hook::StateLoaded, -1, 0.0f, 0.0, 0, extraSize, nullptr});
}

} // namespace tamber_test
