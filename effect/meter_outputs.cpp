/*
 * Turns per-sample extremes into a sparse stream of display values. take() folds each piece of
 * audio into running maxima held in the shared state, and publish() drains them about once per
 * period, converts them to dB, lets the meters fall at fixed rates and writes the ones that moved.
 * prepare() sets the rate and period that publish() uses for elapsed time, and reset() restarts
 * the state without touching either.
 */
#include "effect/meter_outputs.h"

#include <cmath>

namespace {

// Level in dB for a linear magnitude; -120 at or below 1e-6, so no logarithm
// of zero is taken.
float levelDb(float magnitude)
{
    // The tiny offset is far below the threshold, so a zero magnitude becomes 1e-9 and takes the
    // -120 branch. A NaN fails the comparison and also gives -120.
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

// At these rates a full-scale peak takes 2.4 s to fall through its 48 dB range, and a full 24 dB
// reduction takes 0.8 s.
constexpr float peakFallDbPerSecond = 20.0f;
constexpr float reductionFallDbPerSecond = 30.0f;
constexpr float holdSeconds = 2.0f;
// The unquantised meters are sent when they move by at least this much.
constexpr float unquantisedResolution = 0.05f;

} // namespace

void MeterOutputs::prepare(double sampleRate)
{
    rate = sampleRate;
    const long period = std::lround(sampleRate * 0.04);
    meterPeriod = period < 2 ? 1 : static_cast<int32_t>(period);
}

void MeterOutputs::reset()
{
    // With countdown at 0, the next publish() of one or more frames publishes at once.
    state = State{};
}

void MeterOutputs::take(float peakLeft, float peakRight, float reduction)
{
    // A NaN compares false here and leaves the stored maximum as it was.
    if (peakLeft > state.peakLeftAccum)
        state.peakLeftAccum = peakLeft;
    if (peakRight > state.peakRightAccum)
        state.peakRightAccum = peakRight;
    if (reduction > state.reductionAccum)
        state.reductionAccum = reduction;
}

// A meter quantised to `steps` steps of its range; sent only when its step
// changes.
bool MeterOutputs::setQuantised(Meter meter, int32_t steps, bool inverted, float value,
                                float minimum, float maximum, Update& update)
{
    const float position = limited((value - minimum) / (maximum - minimum), 0.0f, 1.0f);
    // With 48 steps over -48..0 dB, -20.3 dB sits at 27.7 steps, rounds to 28 and is sent as
    // 28/48, about 0.583.
    float quantised = static_cast<float>(std::lround(position * static_cast<float>(steps))) /
                      static_cast<float>(steps);
    // For the inverted meter no reduction reads 1 and the full 24 dB reads 0.
    if (inverted)
        quantised = 1.0f - quantised;
    float& published = state.published[meter];
    // Exact comparison works because the same step always produces the same float. On false,
    // update is left unwritten and the caller can reuse its slot.
    if (quantised == published)
        return false;
    published = quantised;
    update = Update{meter, quantised};
    return true;
}

int MeterOutputs::publish(int32_t frames, float shortTermLufs, float integratedLufs,
                          Update updates[meterCount])
{
    State& s = state;
    s.countdown -= frames;
    if (s.countdown > 0)
        return 0;
    // countdown is zero or negative here, so the overshoot lengthens dt. With a period of 1764,
    // 100 frames left and a block of 512, it is -412 and dt covers 2176 frames, about 49 ms at
    // 44.1 kHz.
    const float dt = static_cast<float>(meterPeriod - s.countdown) / static_cast<float>(rate);
    s.countdown = meterPeriod;

    const float periodPeakLeft = limited(levelDb(s.peakLeftAccum), -48.0f, 0.0f);
    const float periodPeakRight = limited(levelDb(s.peakRightAccum), -48.0f, 0.0f);
    s.peakLeftAccum = s.peakRightAccum = 0.0f;
    const float peakFall = peakFallDbPerSecond * dt;
    // Rises are immediate and only falls are limited, to 0.8 dB per 40 ms. The period peak is at
    // least -48, which also keeps the falling meter from going lower.
    s.peakLeftDb =
        periodPeakLeft > s.peakLeftDb - peakFall ? periodPeakLeft : s.peakLeftDb - peakFall;
    s.peakRightDb =
        periodPeakRight > s.peakRightDb - peakFall ? periodPeakRight : s.peakRightDb - peakFall;

    // The hold follows the period peaks, not the decaying meters: a peak is
    // held for two seconds and then replaced by whatever the period brings.
    const float currentPeak = periodPeakLeft > periodPeakRight ? periodPeakLeft : periodPeakRight;
    s.holdTimer += dt;
    // An equal peak also restarts the two seconds.
    if (currentPeak >= s.peakHoldDb || s.holdTimer > holdSeconds) {
        s.peakHoldDb = currentPeak;
        s.holdTimer = 0.0f;
    }

    // A reduction of 0.5 leaves a gain of 0.5, about 6 dB. A gain of zero would give 120 dB and is
    // capped at 24.
    const float periodReduction = limited(-levelDb(1.0f - s.reductionAccum), 0.0f, 24.0f);
    s.reductionAccum = 0.0f;
    const float reductionFall = reductionFallDbPerSecond * dt;
    s.reductionDb = periodReduction > s.reductionDb - reductionFall ? periodReduction
                                                                    : s.reductionDb - reductionFall;

    int count = 0;
    // count advances only on a send, so the updates stay packed without gaps.
    if (setQuantised(PeakLeft, 48, false, s.peakLeftDb, -48.0f, 0.0f, updates[count]))
        ++count;
    if (setQuantised(PeakRight, 48, false, s.peakRightDb, -48.0f, 0.0f, updates[count]))
        ++count;
    if (setQuantised(Loudness, 36, false, shortTermLufs, -36.0f, 0.0f, updates[count]))
        ++count;
    if (setQuantised(GrMeter, 48, true, s.reductionDb, 0.0f, 24.0f, updates[count]))
        ++count;

    struct Unquantised
    {
        Meter meter;
        float value;      // dB or LUFS, as compared and cached
        float normalised; // what the cell receives
    };
    const Unquantised meters[] = {
        {PeakHold, s.peakHoldDb, (s.peakHoldDb + 48.0f) / 48.0f},
        {GainReduction, s.reductionDb, s.reductionDb / 24.0f},
        {Integrated, integratedLufs, (integratedLufs + 36.0f) / 36.0f},
    };
    for (const Unquantised& meter : meters) {
        float& published = s.published[meter.meter];
        // The comparison is with the last value sent, not the last one computed, so a slow drift
        // adds up until it is sent.
        if (std::fabs(meter.value - published) < unquantisedResolution)
            continue;
        published = meter.value;
        updates[count++] = Update{meter.meter, limited(meter.normalised, 0.0f, 1.0f)};
    }
    return count;
}
