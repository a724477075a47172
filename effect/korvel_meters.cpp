// The meter parameters: levels with hold and decay, written into their cells
// and reported to the host about 25 times a second.
#include "effect/korvel.h"

#include <cmath>

namespace {

// Level in dB for a linear magnitude; -120 at or below 1e-6, so no logarithm
// of zero is taken.
float levelDb(float magnitude)
{
    const float level = magnitude + 1e-9f;
    return level > 1e-6f ? 20.0f * std::log10(level) : -120.0f;
}

float limited(float value, float minimum, float maximum)
{
    if (value < minimum)
        return minimum;
    if (value > maximum)
        return maximum;
    return value;
}

constexpr int32_t firstMeter = Korvel::PeakLeft;
constexpr float peakFallDbPerSecond = 20.0f;
constexpr float reductionFallDbPerSecond = 30.0f;
constexpr float holdSeconds = 2.0f;
// The unquantised meters are sent when they move by at least this much.
constexpr float unquantisedResolution = 0.05f;

} // namespace

void Korvel::setMeterValue(int32_t index, int32_t steps, bool inverted, float value, float minimum,
                           float maximum)
{
    const float position = limited((value - minimum) / (maximum - minimum), 0.0f, 1.0f);
    float quantised = static_cast<float>(std::lround(position * static_cast<float>(steps))) /
                      static_cast<float>(steps);
    if (inverted)
        quantised = 1.0f - quantised;
    float& published = publishedValues[index - firstMeter];
    if (quantised == published)
        return;
    published = quantised;
    if (index >= 0 && index < numParameters()) {
        setParameterValue(index, quantised);
        automateParameter(index);
    }
}

void Korvel::publishMeters(int32_t frames)
{
    meterCountdown -= frames;
    if (meterCountdown > 0)
        return;
    const float dt =
        static_cast<float>(meterPeriod - meterCountdown) / static_cast<float>(processingRate);
    meterCountdown = meterPeriod;

    const float periodPeakLeft = limited(levelDb(peakLeftAccum), -48.0f, 0.0f);
    const float periodPeakRight = limited(levelDb(peakRightAccum), -48.0f, 0.0f);
    peakLeftAccum = peakRightAccum = 0.0f;
    const float peakFall = peakFallDbPerSecond * dt;
    peakLeftDb = periodPeakLeft > peakLeftDb - peakFall ? periodPeakLeft : peakLeftDb - peakFall;
    peakRightDb =
        periodPeakRight > peakRightDb - peakFall ? periodPeakRight : peakRightDb - peakFall;

    // The hold follows the period peaks, not the decaying meters: a peak is
    // held for two seconds and then replaced by whatever the period brings.
    const float currentPeak = periodPeakLeft > periodPeakRight ? periodPeakLeft : periodPeakRight;
    holdTimer += dt;
    if (currentPeak >= peakHoldDb || holdTimer > holdSeconds) {
        peakHoldDb = currentPeak;
        holdTimer = 0.0f;
    }

    const float periodReduction = limited(-levelDb(1.0f - reductionAccum), 0.0f, 24.0f);
    reductionAccum = 0.0f;
    const float reductionFall = reductionFallDbPerSecond * dt;
    reductionDb = periodReduction > reductionDb - reductionFall ? periodReduction
                                                                : reductionDb - reductionFall;

    const float shortTerm = loudness.shortTermLoudness();

    setMeterValue(PeakLeft, 48, false, peakLeftDb, -48.0f, 0.0f);
    setMeterValue(PeakRight, 48, false, peakRightDb, -48.0f, 0.0f);
    setMeterValue(Loudness, 36, false, shortTerm, -36.0f, 0.0f);
    setMeterValue(GrMeter, 48, true, reductionDb, 0.0f, 24.0f);

    struct Unquantised
    {
        int index;
        float value;      // dB or LUFS, as compared and cached
        float normalised; // what the cell receives
    };
    const Unquantised meters[] = {
        {PeakHold, peakHoldDb, (peakHoldDb + 48.0f) / 48.0f},
        {GainReduction, reductionDb, reductionDb / 24.0f},
        {Integrated, loudness.integratedLoudness, (loudness.integratedLoudness + 36.0f) / 36.0f},
    };
    for (const Unquantised& meter : meters) {
        float& published = publishedValues[meter.index - firstMeter];
        if (std::fabs(meter.value - published) < unquantisedResolution)
            continue;
        published = meter.value;
        if (meter.index < numParameters()) {
            setParameterValue(meter.index, limited(meter.normalised, 0.0f, 1.0f));
            automateParameter(meter.index);
        }
    }
}
