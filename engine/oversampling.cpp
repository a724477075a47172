#include "oversampling.h"

#include "engine_kernels.h"

#include "lanes/delay_ring.h"
#include "lanes/lanes.h"

#include <cmath>
#include <utility>

#if defined(KORVEL_AARCH64_LANES)
#include <arm_neon.h>
#endif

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
#if defined(__aarch64__)
    if (count >= n)
        return refillMirroredRings<n>(down, up, position, samples, count);
#endif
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

#if defined(KORVEL_AARCH64_LANES)
namespace aarch64_lanes {

// The taps of symmetricSum, four to a register, loaded once for a block.
template <int count> struct Taps
{
    static_assert(count == 4 || count == 16, "one or four registers");
    float32x4_t quads[count / 4];

    explicit Taps(const float* taps)
    {
        quads[0] = vld1q_f32(taps);
        if constexpr (count == 16) {
            quads[1] = vld1q_f32(taps + 4);
            quads[2] = vld1q_f32(taps + 8);
            quads[3] = vld1q_f32(taps + 12);
        }
    }

    // Passes the taps through an empty asm in each round of a loop:
    // otherwise each by-element multiply becomes a broadcast hoisted out of
    // the loop and a plain multiply, and the sixteen broadcasts do not fit
    // beside the sums.
    void hold()
    {
        if constexpr (count == 16)
            __asm__ volatile("" : "+w"(quads[0]), "+w"(quads[1]), "+w"(quads[2]), "+w"(quads[3]));
        else
            __asm__ volatile("" : "+w"(quads[0]));
    }
};

// f(std::integral_constant<int, i>{}) for i = 0 .. n - 1, in that order.
template <typename F, int... i>
__attribute__((always_inline)) inline void forEach(F&& f, std::integer_sequence<int, i...>)
{
    (f(std::integral_constant<int, i>{}), ...);
}

template <int n, typename F> __attribute__((always_inline)) inline void forEach(F&& f)
{
    forEach(f, std::make_integer_sequence<int, n>{});
}

// symmetricSum for the outputs whose windows start at w and, with groups
// 2, at w + 4, in Advanced SIMD registers: every partial sum takes the same
// terms in the same order, so the bits are the same. What differs is how
// they reach the registers:
// - the partial sums are taken one lane (k mod 4) after the other, each
//   over its taps in rising order;
// - a lane's windows are w + lane + 4i on the older side and w + span -
//   lane - 4i on the newer, so each side is loaded in pairs of vectors
//   from one pointer of w, w + 1, w + 2 and w + 3 (a load pair needs an
//   offset in sixteens of bytes);
// - the second group's windows are the first's shifted by four: the two
//   share all but one vector of each side;
// - the taps are multiplied in by element.
template <int count, int groups>
__attribute__((always_inline)) inline void symmetricSums(const Taps<count>& taps, const float* w,
                                                         float32x4_t (&sums)[groups])
{
    constexpr int quads = count / 4;
    constexpr int vectors = quads + groups - 1; // of each side, for each lane
    const float* from[4] = {w, w + 1, w + 2, w + 3};
    // Kept apart: folded back into w, their loads would lose the pairs.
    // The short filter's few loads gain less from pairs than the pointers
    // cost.
    if constexpr (count > 4)
        __asm__("" : "+r"(from[0]), "+r"(from[1]), "+r"(from[2]), "+r"(from[3]));
    const float32x4_t zero = vdupq_n_f32(0.0f);
    float32x4_t partial[groups][4];
    forEach<4>([&](auto laneIndex) {
        constexpr int lane = decltype(laneIndex)::value;
        // older[i] = w[lane + 4i ...]; newer[i] = w[span - lane - 4i + 4 (groups - 1) ...],
        // the lowest address first.
        float32x4_t older[vectors];
        float32x4_t newer[vectors];
        forEach<vectors>([&](auto index) {
            constexpr int i = decltype(index)::value;
            older[i] = vld1q_f32(from[lane] + 4 * i);
            newer[vectors - 1 - i] = vld1q_f32(from[3 - lane] + count + 4 * i);
        });
        forEach<quads>([&](auto index) {
            constexpr int i = decltype(index)::value;
            forEach<groups>([&](auto groupIndex) {
                constexpr int g = decltype(groupIndex)::value;
                // tap lane + 4i of group g: w[4g + lane + 4i] and
                // w[4g + span - lane - 4i]
                const float32x4_t pair = vaddq_f32(newer[i + groups - 1 - g], older[i + g]);
                const float32x4_t product = vmulq_laneq_f32(pair, taps.quads[i], lane);
                partial[g][lane] = vaddq_f32(i == 0 ? zero : partial[g][lane], product);
            });
        });
    });
    forEach<groups>([&](auto groupIndex) {
        constexpr int g = decltype(groupIndex)::value;
        sums[g] = vaddq_f32(vaddq_f32(partial[g][0], partial[g][1]),
                            vaddq_f32(partial[g][2], partial[g][3]));
    });
}

// symmetricSum for outputs from 0 on, eight at a time and then four, each
// group of four handed to store(sums, j, groups) with its first output j;
// returns where it stopped.
template <int count, typename Store>
__attribute__((always_inline)) inline int symmetricSumGroups(const float* taps, const float* window,
                                                             int outputs, Store&& store)
{
    Taps<count> t(taps);
    int j = 0;
    for (; j + 8 <= outputs; j += 8) {
        float32x4_t sums[2];
        t.hold();
        symmetricSums<count, 2>(t, window + j, sums);
        store(sums, j, 2);
    }
    if (j + 4 <= outputs) {
        float32x4_t sums[1];
        symmetricSums<count, 1>(t, window + j, sums);
        store(sums, j, 1);
        j += 4;
    }
    return j;
}

// interpolatedPairLanes and decimatedSumLanes in groups of four; they
// return where they stopped.
template <int count>
__attribute__((optimize("no-schedule-insns", "no-tree-ter"))) int
interpolatedPairs(const float* taps, const float* window, int delay, float* output, int inputs)
{
    constexpr int span = 2 * count - 1;
    const float32x4_t two = vdupq_n_f32(2.0f);
    return symmetricSumGroups<count>(
        taps, window, inputs, [&](const float32x4_t* sums, int j, int groups) {
            for (int g = 0; g < groups; ++g) {
                float32x4x2_t pairs;
                pairs.val[0] = vmulq_f32(two, sums[g]);
                pairs.val[1] = vld1q_f32(window + j + 4 * g + span - delay);
                vst2q_f32(output + 2 * (j + 4 * g), pairs);
            }
        });
}

template <int count>
__attribute__((optimize("no-schedule-insns", "no-tree-ter"))) int
decimatedSums(const float* taps, const float* evens, const float* odds, float* output, int outputs)
{
    const float32x4_t half = vdupq_n_f32(0.5f);
    return symmetricSumGroups<count>(
        taps, evens, outputs, [&](const float32x4_t* sums, int j, int groups) {
            for (int g = 0; g < groups; ++g)
                vst1q_f32(output + j + 4 * g,
                          vaddq_f32(vmulq_f32(half, vld1q_f32(odds + j + 4 * g)), sums[g]));
        });
}

// Four samples of a decimator's window, for decimationWindows: their pairs
// are split by one two-register load, where GCC's code for FloatVector
// loads them and unzips them apart.
namespace {
struct SplitPairs
{
    float32x4_t lanes;
};

inline void loadDeinterleaved(const float* pairs, SplitPairs& first, SplitPairs& second)
{
    const float32x4x2_t split = vld2q_f32(pairs);
    first.lanes = split.val[0];
    second.lanes = split.val[1];
}
} // namespace

} // namespace aarch64_lanes

template <> struct LaneTraits<aarch64_lanes::SplitPairs>
{
    static constexpr int width = 4;
    // As a plain copy, which stores with the addressing modes the loop
    // wants (vst1q_f32's are fewer).
    static void store(float* target, aarch64_lanes::SplitPairs value)
    {
        std::memcpy(target, &value.lanes, sizeof value.lanes);
    }
};
#endif

namespace {

// The kernels of each set: from the first input (or output) on, as many
// whole groups of their lanes as fit; each returns how many it did, and the
// four-lane and one-lane loops below take the rest.
template <int count> int noInterpolatedGroups(const float*, const float*, int, float*, int)
{
    return 0;
}

template <int count> int noDecimatedGroups(const float*, const float*, const float*, float*, int)
{
    return 0;
}

template <typename Filter, int span, int centreDelay>
void splitPairs(const Filter& filter, const float* input, float* evens, float* odds, int frames)
{
    decimationWindows<FloatVector, span, centreDelay>(filter, input, evens, odds, frames);
}

// Where four lanes are four scalar operations (32-bit ARM without NEON),
// one at a time: the compiler's four-lane code moves the lanes through
// memory.
template <int count>
int singleInterpolated(const float* taps, const float* window, int delay, float* output, int inputs)
{
    return interpolatedPairLanes<count, float>(taps, window, delay, output, inputs, 0);
}

template <int count>
int singleDecimated(const float* taps, const float* evens, const float* odds, float* output,
                    int outputs)
{
    return decimatedSumLanes<count, float>(taps, evens, odds, output, outputs, 0);
}

template <typename Filter, int span, int centreDelay>
void splitSingles(const Filter& filter, const float* input, float* evens, float* odds, int frames)
{
    decimationWindows<float, span, centreDelay>(filter, input, evens, odds, frames);
}

#if defined(KORVEL_WIDE_LANES)
template <int count>
int eightLaneInterpolated(const float* taps, const float* window, int delay, float* output,
                          int inputs)
{
    return wide_lanes::interpolatedPairLanes<count, WideFloatVector>(taps, window, delay, output,
                                                                     inputs, 0);
}

template <int count>
int sixteenLaneInterpolated(const float* taps, const float* window, int delay, float* output,
                            int inputs)
{
    const int j = broad_lanes::interpolatedPairLanes<count, BroadFloatVector>(taps, window, delay,
                                                                              output, inputs, 0);
    return wide_lanes::interpolatedPairLanes<count, WideFloatVector>(taps, window, delay, output,
                                                                     inputs, j);
}

template <int count>
int eightLaneDecimated(const float* taps, const float* evens, const float* odds, float* output,
                       int outputs)
{
    return wide_lanes::decimatedSumLanes<count, WideFloatVector>(taps, evens, odds, output, outputs,
                                                                 0);
}

template <int count>
int sixteenLaneDecimated(const float* taps, const float* evens, const float* odds, float* output,
                         int outputs)
{
    const int j = broad_lanes::decimatedSumLanes<count, BroadFloatVector>(taps, evens, odds, output,
                                                                          outputs, 0);
    return wide_lanes::decimatedSumLanes<count, WideFloatVector>(taps, evens, odds, output, outputs,
                                                                 j);
}
#endif

#if defined(KORVEL_NEON_LANES)
template <int count>
int neonInterpolated(const float* taps, const float* window, int delay, float* output, int inputs)
{
#if defined(KORVEL_AARCH64_LANES)
    return aarch64_lanes::interpolatedPairs<count>(taps, window, delay, output, inputs);
#elif defined(__arm__)
    return neon_lanes::neonInterpolatedPairs<count>(taps, window, delay, output, inputs);
#else
    return interpolatedPairLanes<count, FloatVector>(taps, window, delay, output, inputs, 0);
#endif
}

template <int count>
int neonDecimated(const float* taps, const float* evens, const float* odds, float* output,
                  int outputs)
{
#if defined(KORVEL_AARCH64_LANES)
    return aarch64_lanes::decimatedSums<count>(taps, evens, odds, output, outputs);
#elif defined(__arm__)
    return neon_lanes::neonDecimatedSums<count>(taps, evens, odds, output, outputs);
#else
    return decimatedSumLanes<count, FloatVector>(taps, evens, odds, output, outputs, 0);
#endif
}

template <typename Filter, int span, int centreDelay>
void neonSplitPairs(const Filter& filter, const float* input, float* evens, float* odds, int frames)
{
#if defined(KORVEL_AARCH64_LANES)
    decimationWindows<aarch64_lanes::SplitPairs, span, centreDelay>(filter, input, evens, odds,
                                                                    frames);
#elif defined(__arm__)
    neon_lanes::decimationWindows<NeonFloats, span, centreDelay>(filter, input, evens, odds,
                                                                 frames);
#else
    decimationWindows<FloatVector, span, centreDelay>(filter, input, evens, odds, frames);
#endif
}
#endif

constexpr int longPairs = LongHalfBandFilter::halfTapCount;
constexpr int longSpan = LongHalfBandFilter::tapCount - 1;
constexpr int shortSpan = HalfBandFilter::tapCount - 1;

} // namespace

const ResamplerKernels baselineResamplerKernels =
    vectorRegisters ? ResamplerKernels{noInterpolatedGroups<longPairs>,
                                       noInterpolatedGroups<4>,
                                       noDecimatedGroups<longPairs>,
                                       noDecimatedGroups<4>,
                                       splitPairs<LongHalfBandFilter, longSpan, 16>,
                                       splitPairs<HalfBandFilter, shortSpan, 4>}
                    : ResamplerKernels{singleInterpolated<longPairs>,
                                       singleInterpolated<4>,
                                       singleDecimated<longPairs>,
                                       singleDecimated<4>,
                                       splitSingles<LongHalfBandFilter, longSpan, 16>,
                                       splitSingles<HalfBandFilter, shortSpan, 4>};
#if defined(KORVEL_WIDE_LANES)
const ResamplerKernels avxResamplerKernels = {eightLaneInterpolated<longPairs>,
                                              eightLaneInterpolated<4>,
                                              eightLaneDecimated<longPairs>,
                                              eightLaneDecimated<4>,
                                              splitPairs<LongHalfBandFilter, longSpan, 16>,
                                              splitPairs<HalfBandFilter, shortSpan, 4>};
const ResamplerKernels avx512fResamplerKernels = {sixteenLaneInterpolated<longPairs>,
                                                  sixteenLaneInterpolated<4>,
                                                  sixteenLaneDecimated<longPairs>,
                                                  sixteenLaneDecimated<4>,
                                                  splitPairs<LongHalfBandFilter, longSpan, 16>,
                                                  splitPairs<HalfBandFilter, shortSpan, 4>};
#endif
#if defined(KORVEL_NEON_LANES)
const ResamplerKernels neonResamplerKernels = {neonInterpolated<longPairs>,
                                               neonInterpolated<4>,
                                               neonDecimated<longPairs>,
                                               neonDecimated<4>,
                                               neonSplitPairs<LongHalfBandFilter, longSpan, 16>,
                                               neonSplitPairs<HalfBandFilter, shortSpan, 4>};
#endif

namespace {

// The set's groups, then four lanes, then one, over all inputs.
template <int count>
void interpolatedPairs(ResamplerKernels::Interpolated* groups, const float* taps,
                       const float* window, int delay, float* output, int inputs)
{
    int j = groups(taps, window, delay, output, inputs);
    j = interpolatedPairLanes<count, FloatVector>(taps, window, delay, output, inputs, j);
    interpolatedPairLanes<count, float>(taps, window, delay, output, inputs, j);
}

// Likewise over all outputs of a decimator.
template <int count>
void decimatedSums(ResamplerKernels::Decimated* groups, const float* taps, const float* evens,
                   const float* odds, float* output, int outputs)
{
    int j = groups(taps, evens, odds, output, outputs);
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
    interpolatedPairs<longPairs>(engineKernels().resamplers->interpolatedLong, filter.taps, window,
                                 15, output, frames);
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
    const ResamplerKernels& kernels = *engineKernels().resamplers;
    kernels.splitLong(filter, input, evens, odds, frames);
    decimatedSums<longPairs>(kernels.decimatedLong, filter.taps, evens, odds, output, frames);
    keepDecimationHistory<n, span, centreDelay>(filter, evens, odds, frames);
}

void interpolateQuadBlock(HalfBandFilter& filter, const float* input, float* output, int count)
{
    constexpr int n = HalfBandFilter::tapCount;
    constexpr int span = n - 1;
    float window[span + maxBlockSamples];
    readHistory(filter.interpolationDown, filter.interpolationPosition, span, window);
    std::memcpy(window + span, input, sizeof(float) * static_cast<size_t>(count));
    interpolatedPairs<4>(engineKernels().resamplers->interpolatedShort, filter.taps, window, 3,
                         output, count);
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
    const ResamplerKernels& kernels = *engineKernels().resamplers;
    kernels.splitShort(filter, input, evens, odds, count);
    // One 2x sample of realignment: the pending sample goes out first and
    // the last one waits for the next call.
    float decimated[maxBlockSamples + 1];
    decimated[0] = pending;
    decimatedSums<4>(kernels.decimatedShort, filter.taps, evens, odds, decimated + 1, count);
    std::memcpy(output, decimated, sizeof(float) * static_cast<size_t>(count));
    pending = decimated[count];
    keepDecimationHistory<n, span, centreDelay>(filter, evens, odds, count);
}
