// Identity, the parameter table and the presets.
#include "effect/korvel.h"

#include <new>
#include <utility>
#include <vector>

// Gives the host a stereo effect with its identity, its parameters and its presets, all fixed at
// construction. Parameters are declared before programs, since a program is a bare list of values
// in declaration order. Afterwards the pipeline reads settings by index through two accessors, one
// for the 0..1 position and one for the value in its own unit, and two decoders turn positions
// into the gain mode and the oversampling choice.
Korvel::Korvel()
{
    tamber::PluginIdentity identity;
    identity.effectName = "Korvel";
    identity.vendorName = "Brennick";
    identity.uniqueId = 0x4B763771; // 'K' 'v' '7' 'q'
    identity.version = 1810;
    identity.isSynth = false;
    identity.numInputs = 2;
    identity.numOutputs = 2;
    identity.receivesMidi = false;
    identity.sendsMidi = false;
    // The engine's constant latency; the dry path is delayed to match.
    identity.latencySamples = LimiterEngine::latencyFrames;
    identity.tailSamples = LimiterEngine::latencyFrames;
    setIdentity(identity);

    declareParameters();
    declarePrograms();
}

namespace {

tamber::ParameterDescriptor continuous(const char* id, const char* name, const char* label,
                                       float minimum, float maximum, float defaultValue,
                                       bool logarithmic, int decimals)
{
    tamber::ParameterDescriptor descriptor;
    descriptor.kind = tamber::ParameterKind::Continuous;
    descriptor.id = id;
    descriptor.name = name;
    descriptor.label = label;
    descriptor.minimum = minimum;
    descriptor.maximum = maximum;
    descriptor.defaultValue = defaultValue;
    descriptor.skew = 1.0f;
    descriptor.logarithmic = logarithmic;
    descriptor.decimals = decimals;
    descriptor.automatable = true;
    return descriptor;
}

} // namespace

// The order of these calls fixes each parameter's index, which the enumerators used across the
// effect and the value lists in declarePrograms must match. The meters' id strings are also
// repeated in the LV2 and VST 3 descriptions, so a renamed id has to change there too.
void Korvel::declareParameters()
{
    addParameter(continuous("ceiling", "Ceiling", "dB", -12.0f, 0.0f, -0.5f, false, 1));
    addParameter(continuous("threshold", "Threshold", "dB", -24.0f, 0.0f, -3.0f, false, 1));
    addParameter(tamber::makeChoiceParameter("gainmode", "Gain",
                                             {"No Gain", "Loudness Match", "Maximize"}, 2));
    addParameter(continuous("attack", "Attack", "ms", 10.0f, 2000.0f, 600.0f, true, 0));
    addParameter(continuous("release", "Release", "ms", 1.0f, 250.0f, 15.0f, true, 1));
    addParameter(continuous("lookahead", "Lookahead", "ms", 0.1f, 1.5f, 0.3f, false, 2));
    addParameter(continuous("hold", "Hold", "ms", 0.0f, 20.0f, 5.0f, false, 1));
    // Held in percent; engineSettings scales it by 0.01, so 75 reaches the engine as 0.75.
    addParameter(continuous("link", "Link", "%", 0.0f, 100.0f, 75.0f, false, 0));

    tamber::ParameterDescriptor power =
        continuous("power", "Power", "", 0.0f, 1.0f, 1.0f, false, 2);
    power.kind = tamber::ParameterKind::Toggle;
    addParameter(power);

    // Meters: ordinary descriptors that the effect writes with measured values.
    addParameter(continuous("peakl", "Peak L", "dB", -48.0f, 0.0f, -48.0f, false, 1));
    addParameter(continuous("peakr", "Peak R", "dB", -48.0f, 0.0f, -48.0f, false, 1));
    addParameter(continuous("peakhold", "Peak Hold", "dB", -48.0f, 0.0f, -48.0f, false, 1));
    addParameter(continuous("loudness", "Loudness", "LUFS", -36.0f, 0.0f, -36.0f, false, 1));
    addParameter(continuous("gainred", "Gain Red.", "dB", 0.0f, 24.0f, 0.0f, false, 1));
    addParameter(continuous("integrated", "Integrated", "LUFS", -36.0f, 0.0f, -36.0f, false, 1));

    addParameter(tamber::makeChoiceParameter("osrate", "OS Rate", {"2x", "4x"}, 0));
    // Runs downward: 1 is no reduction and 0 is 24 dB, so 0.75 is shown as -6.0.
    addParameter(continuous("grmeter", "GR Meter", "", 0.0f, 1.0f, 1.0f, false, 3));
}

void Korvel::declarePrograms()
{
    // Every program keeps processing on, oversampling at 2x and the meters at
    // their resting values; they differ in the first eight settings.
    struct Preset
    {
        const char* name;
        float ceiling, threshold, gainMode, attack, release, lookahead, hold, link;
    };
    // Gain mode is the choice index as a float. "Loud & Proud" drives by +8 dB (about 2.51) and,
    // with mode 2, leaves at the -0.5 dB ceiling, a net 7.5 dB for material below the threshold.
    static const Preset presets[] = {
        {"Transparent", -0.5f, -3.0f, 2.0f, 600.0f, 15.0f, 0.3f, 5.0f, 75.0f},
        {"Loud & Proud", -0.5f, -8.0f, 2.0f, 600.0f, 10.0f, 0.3f, 5.0f, 75.0f},
        {"Streaming -1", -1.0f, -4.0f, 2.0f, 800.0f, 22.0f, 0.5f, 8.0f, 75.0f},
        {"Safety Net", -0.5f, 0.0f, 0.0f, 600.0f, 30.0f, 1.0f, 10.0f, 100.0f},
        {"Drum Punch", -0.5f, -6.0f, 2.0f, 150.0f, 10.0f, 0.18f, 5.0f, 50.0f},
        {"Loudness Check", -0.5f, -6.0f, 1.0f, 600.0f, 15.0f, 0.3f, 5.0f, 75.0f},
    };
    for (const Preset& p : presets) {
        // The constants after link are power, the three peak meters, loudness, gain reduction,
        // integrated loudness, OS rate and the GR meter. A parameter added above needs its value
        // at the same place here.
        addProgram(p.name,
                   {p.ceiling, p.threshold, p.gainMode, p.attack, p.release, p.lookahead, p.hold,
                    p.link, 1.0f, -48.0f, -48.0f, -48.0f, -36.0f, 0.0f, -36.0f, 0.0f, 1.0f});
    }
}

float Korvel::normalisedValue(int index) const
{
    return getParameterValue(index);
}

float Korvel::plainValue(int index) const
{
    return getParameterPlain(index);
}

// Splits 0..1 into three equal zones: 0.5 gives 1.5001, so mode 1. The small offset keeps a
// position rounded just under a third in the upper zone. Position 1.0 gives 3, which the upper
// clamp brings back to 2, so the result can index a three-entry table.
int Korvel::decodeGainMode(float normalised)
{
    const int mode = static_cast<int>(normalised * 3.0f + 0.0001f);
    if (mode < NoGain)
        return NoGain;
    if (mode > Maximize)
        return Maximize;
    return mode;
}

// The upper half means 4x: 0.5 gives 1.0001, hence 1. Position 1.0 gives 2, which needs no clamp
// because only being above zero counts.
bool Korvel::decodeFourTimes(float normalised)
{
    return static_cast<int>(normalised * 2.0f + 0.0001f) > 0;
}
