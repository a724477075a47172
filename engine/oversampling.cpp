#include "oversampling.h"

#include "lanes/lanes.h"

#include <cmath>

namespace {

constexpr double pi = 3.141592653589793;
constexpr double halfPi = 1.5707963267948966;

} // namespace

template <> void HalfBand<32>::design()
{
    constexpr double beta = 8.0;
    constexpr double besselOfBeta = 427.56411572180474; // I0(8)
    constexpr int seriesLength = 30;

    double designed[LongHalfBandFilter::tapCount];
    double sum = 0.0;
    for (int i = 0; i < LongHalfBandFilter::tapCount; ++i) {
        const double offset = 2.0 * i - 31.0;
        const double ideal = std::sin(offset * halfPi) / (offset * pi);
        const double relative = offset / 31.0;
        const double inside = 1.0 - relative * relative;
        const double argument = beta * std::sqrt(inside > 0.0 ? inside : 0.0);
        designed[i] = ideal * (besselI0(argument, seriesLength) / besselOfBeta);
        sum += designed[i];
    }
    for (int i = 0; i < LongHalfBandFilter::tapCount; ++i)
        taps[i] = static_cast<float>(designed[i] * 0.5 / sum);
    clear();
}

template <> void HalfBand<8>::design(int seriesLength, double beta)
{
    double designed[HalfBandFilter::tapCount];
    double sum = 0.0;
    for (int i = 0; i < HalfBandFilter::tapCount; ++i) {
        const double offset = 2.0 * i - 7.0;
        double tap = std::sin(offset * halfPi) / (offset * pi);
        if (seriesLength >= 2)
            tap *= kaiserWindow(offset, 7.0, beta, seriesLength);
        designed[i] = tap;
        sum += tap;
    }
    for (int i = 0; i < HalfBandFilter::tapCount; ++i)
        taps[i] = static_cast<float>(designed[i] * 0.5 / sum);
    clear();
}

namespace {

#include "resampler_lanes.h"

// The ring writes the one-sample calls make, for the last samples of a block:
// earlier ones would be overwritten anyway, so only the position moves for
// them. Returns the new position.
template <int n>
inline int32_t writeRings(float* down, float* up, int32_t position, const float* samples, int count)
{
    const int skipped = count > n ? count - n : 0;
    position = static_cast<int32_t>((position - skipped % n + n) % n);
    for (int i = skipped; i < count; ++i) {
        position = (position == 0 ? n : position) - 1;
        const int32_t rising = n - 1 - position;
        down[position] = samples[i];
        down[position + n] = samples[i];
        if (up != nullptr) {
            up[rising] = samples[i];
            up[rising + n] = samples[i];
        }
    }
    return position;
}

// The rings as the one-sample decimation calls leave them.
template <int n, int span, int centreDelay, typename Filter>
inline void keepDecimationHistory(Filter& filter, const float* evens, const float* odds, int frames)
{
    const int32_t position = filter.decimationPosition;
    filter.decimationPosition =
        writeRings<n>(filter.evenDown, filter.evenUp, position, evens + span, frames);
    writeRings<n>(filter.odd, nullptr, position, odds + centreDelay, frames);
}

} // namespace

#if defined(KORVEL_WIDE_LANES)
// The lane loops again, compiled for AVX and for AVX-512F; the block
// functions below call their eight- and sixteen-lane forms.
KORVEL_WIDE_LANES_BEGIN
#include "resampler_lanes.h"
KORVEL_WIDE_LANES_END

KORVEL_BROAD_LANES_BEGIN
#include "resampler_lanes.h"
KORVEL_BROAD_LANES_END
#endif

#if defined(KORVEL_NEON_LANES) && defined(__arm__)
KORVEL_NEON_LANES_BEGIN

#include "resampler_lanes.h"

// The taps of symmetricSum, four to a register, loaded once for a block.
template <int count> struct NeonTaps
{
    float32x4_t quads[count / 4];

    NEON_LANES_MEMBER explicit NeonTaps(const float* taps)
    {
        for (int q = 0; q < count / 4; ++q)
            quads[q] = vld1q_f32(taps + 4 * q);
    }
};

// symmetricSum for the four outputs whose windows start at w, in NEON: every
// partial sum takes the same terms in the same order, so the bits are the
// same. The four windows of the taps k..k+3 overlap, so they come from two
// loads and the shifts between them (the load after the one of tap k + 4 is
// the next k's first), where NEON has no addressing with an offset; the
// taps are multiplied in by lane.
template <int count>
NEON_LANES_MEMBER float32x4_t neonSymmetricSum(const NeonTaps<count>& taps, const float* w)
{
    constexpr int span = 2 * count - 1;
    float32x4_t partial[4] = {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f), vdupq_n_f32(0.0f),
                              vdupq_n_f32(0.0f)};
    // older[k + l] = w[k + l ...] from olderLow = w[k ...] and olderHigh =
    // w[k + 4 ...]; newer[k + l] = w[span - k - l ...] from newerLow =
    // w[span - 3 - k ...] and newerHigh = w[span + 1 - k ...].
    const float* olderNext = w + 4;
    const float* newerNext = w + span - 3;
    float32x4_t olderLow = vld1q_f32(w);
    // The first newerHigh is shifted from the vector before it, so that no
    // load reaches past the last output's window.
    float32x4_t newerHigh = vextq_f32(vld1q_f32(w + span), vdupq_n_f32(0.0f), 1);
#pragma GCC unroll 4
    for (int q = 0; q < count / 4; ++q) {
        const float32x4_t olderHigh = vld1q_f32(olderNext);
        const float32x4_t newerLow = vld1q_f32(newerNext);
        olderNext += 4;
        newerNext -= 4;
        const float32x4_t sum0 = vaddq_f32(vextq_f32(newerLow, newerHigh, 3), olderLow);
        const float32x4_t sum1 =
            vaddq_f32(vextq_f32(newerLow, newerHigh, 2), vextq_f32(olderLow, olderHigh, 1));
        const float32x4_t sum2 =
            vaddq_f32(vextq_f32(newerLow, newerHigh, 1), vextq_f32(olderLow, olderHigh, 2));
        const float32x4_t sum3 = vaddq_f32(newerLow, vextq_f32(olderLow, olderHigh, 3));
        const float32x4_t quad = taps.quads[q];
        partial[0] = vaddq_f32(partial[0], vmulq_lane_f32(sum0, vget_low_f32(quad), 0));
        partial[1] = vaddq_f32(partial[1], vmulq_lane_f32(sum1, vget_low_f32(quad), 1));
        partial[2] = vaddq_f32(partial[2], vmulq_lane_f32(sum2, vget_high_f32(quad), 0));
        partial[3] = vaddq_f32(partial[3], vmulq_lane_f32(sum3, vget_high_f32(quad), 1));
        olderLow = olderHigh;
        newerHigh = newerLow;
    }
    return vaddq_f32(vaddq_f32(partial[0], partial[1]), vaddq_f32(partial[2], partial[3]));
}

// interpolatedPairLanes and decimatedSumLanes four outputs at a time in NEON.
template <int count>
int neonInterpolatedPairs(const float* taps, const float* window, int delay, float* output,
                          int inputs)
{
    constexpr int span = 2 * count - 1;
    const NeonTaps<count> quads(taps);
    const float32x4_t two = vdupq_n_f32(2.0f);
    int j = 0;
    for (; j + 4 <= inputs; j += 4) {
        float32x4x2_t pairs;
        pairs.val[0] = vmulq_f32(two, neonSymmetricSum<count>(quads, window + j));
        pairs.val[1] = vld1q_f32(window + j + span - delay);
        vst2q_f32(output + 2 * j, pairs);
    }
    return j;
}

template <int count>
int neonDecimatedSums(const float* taps, const float* evens, const float* odds, float* output,
                      int outputs)
{
    const NeonTaps<count> quads(taps);
    const float32x4_t half = vdupq_n_f32(0.5f);
    int j = 0;
    for (; j + 4 <= outputs; j += 4)
        vst1q_f32(output + j, vaddq_f32(vmulq_f32(half, vld1q_f32(odds + j)),
                                        neonSymmetricSum<count>(quads, evens + j)));
    return j;
}

KORVEL_NEON_LANES_END
#endif

namespace {

// interpolatedPairLanes over all inputs: sixteen lanes where AVX-512F runs,
// eight where AVX does, then four, then one.
template <int count>
void interpolatedPairs(const float* taps, const float* window, int delay, float* output, int inputs)
{
    int j = 0;
#if defined(KORVEL_WIDE_LANES)
    if (broadLanesAvailable())
        j = broad_lanes::interpolatedPairLanes<count, BroadFloatVector>(taps, window, delay, output,
                                                                        inputs, j);
    if (wideLanesAvailable())
        j = wide_lanes::interpolatedPairLanes<count, WideFloatVector>(taps, window, delay, output,
                                                                      inputs, j);
#endif
#if defined(KORVEL_NEON_LANES) && defined(__arm__)
    if (neonLanesAvailable())
        j = neon_lanes::neonInterpolatedPairs<count>(taps, window, delay, output, inputs);
#endif
    j = interpolatedPairLanes<count, FloatVector>(taps, window, delay, output, inputs, j);
    interpolatedPairLanes<count, float>(taps, window, delay, output, inputs, j);
}

// decimatedSumLanes over all outputs, likewise.
template <int count>
void decimatedSums(const float* taps, const float* evens, const float* odds, float* output,
                   int outputs)
{
    int j = 0;
#if defined(KORVEL_WIDE_LANES)
    if (broadLanesAvailable())
        j = broad_lanes::decimatedSumLanes<count, BroadFloatVector>(taps, evens, odds, output,
                                                                    outputs, j);
    if (wideLanesAvailable())
        j = wide_lanes::decimatedSumLanes<count, WideFloatVector>(taps, evens, odds, output,
                                                                  outputs, j);
#endif
#if defined(KORVEL_NEON_LANES) && defined(__arm__)
    if (neonLanesAvailable())
        j = neon_lanes::neonDecimatedSums<count>(taps, evens, odds, output, outputs);
#endif
    j = decimatedSumLanes<count, FloatVector>(taps, evens, odds, output, outputs, j);
    decimatedSumLanes<count, float>(taps, evens, odds, output, outputs, j);
}

} // namespace

void interpolateBlock(LongHalfBandFilter& filter, const float* input, float* output, int frames)
{
    constexpr int n = LongHalfBandFilter::tapCount;
    constexpr int span = n - 1;
    float window[span + maxBlockSamples];
    readHistory(filter.interpolationDown, filter.interpolationPosition, span, window);
    std::memcpy(window + span, input, sizeof(float) * static_cast<size_t>(frames));
    interpolatedPairs<LongHalfBandFilter::halfTapCount>(filter.taps, window, 15, output, frames);
    filter.interpolationPosition = writeRings<n>(filter.interpolationDown, filter.interpolationUp,
                                                 filter.interpolationPosition, input, frames);
}

void decimateBlock(LongHalfBandFilter& filter, const float* input, float* output, int frames)
{
    constexpr int n = LongHalfBandFilter::tapCount;
    constexpr int span = n - 1;
    constexpr int centreDelay = 16;
    float evens[span + maxBlockSamples];
    float odds[centreDelay + maxBlockSamples];
#if defined(KORVEL_NEON_LANES) && defined(__arm__)
    if (neonLanesAvailable())
        neon_lanes::decimationWindows<NeonFloats, span, centreDelay>(filter, input, evens, odds,
                                                                     frames);
    else
#endif
        decimationWindows<FloatVector, span, centreDelay>(filter, input, evens, odds, frames);
    decimatedSums<LongHalfBandFilter::halfTapCount>(filter.taps, evens, odds, output, frames);
    keepDecimationHistory<n, span, centreDelay>(filter, evens, odds, frames);
}

void interpolateQuadBlock(HalfBandFilter& filter, const float* input, float* output, int count)
{
    constexpr int n = HalfBandFilter::tapCount;
    constexpr int span = n - 1;
    float window[span + maxBlockSamples];
    readHistory(filter.interpolationDown, filter.interpolationPosition, span, window);
    std::memcpy(window + span, input, sizeof(float) * static_cast<size_t>(count));
    interpolatedPairs<4>(filter.taps, window, 3, output, count);
    filter.interpolationPosition = writeRings<n>(filter.interpolationDown, filter.interpolationUp,
                                                 filter.interpolationPosition, input, count);
}

void decimateQuadBlock(HalfBandFilter& filter, float& pending, const float* input, float* output,
                       int count)
{
    constexpr int n = HalfBandFilter::tapCount;
    constexpr int span = n - 1;
    constexpr int centreDelay = 4;
    float evens[span + maxBlockSamples];
    float odds[centreDelay + maxBlockSamples];
#if defined(KORVEL_NEON_LANES) && defined(__arm__)
    if (neonLanesAvailable())
        neon_lanes::decimationWindows<NeonFloats, span, centreDelay>(filter, input, evens, odds,
                                                                     count);
    else
#endif
        decimationWindows<FloatVector, span, centreDelay>(filter, input, evens, odds, count);
    // One 2x sample of realignment: the pending sample goes out first and
    // the last one waits for the next call.
    float decimated[maxBlockSamples + 1];
    decimated[0] = pending;
    decimatedSums<4>(filter.taps, evens, odds, decimated + 1, count);
    std::memcpy(output, decimated, sizeof(float) * static_cast<size_t>(count));
    pending = decimated[count];
    keepDecimationHistory<n, span, centreDelay>(filter, evens, odds, count);
}
