#include "true_peak.h"

#include "engine_kernels.h"

#include "lanes/delay_ring.h"
#include "lanes/lanes.h"

#include <cstring>
#include <utility>

#if defined(KORVEL_AARCH64_LANES)
#include <arm_neon.h>
#endif

namespace {

constexpr int maxCount = 512;

#include "true_peak_lanes.h"

} // namespace

#if defined(KORVEL_WIDE_LANES)
// The lane loop again, compiled for AVX and for AVX-512F.
KORVEL_WIDE_LANES_BEGIN
#include "true_peak_lanes.h"
KORVEL_WIDE_LANES_END

KORVEL_BROAD_LANES_BEGIN
#include "true_peak_lanes.h"
KORVEL_BROAD_LANES_END
#endif

#if defined(KORVEL_NEON_LANES) && defined(__arm__)
KORVEL_NEON_LANES_BEGIN

// One half of the lanes of truePeakNeonGroups: the partial sums of the taps
// k + 2 round and k + 2 round + 1, each pair added.
template <int round>
NEON_LANES_MEMBER void truePeakNeonRound(const float* w, const float* tap, float32x4_t& halfSum,
                                         float32x4_t& symmetricSum, float32x4_t& antisymmetricSum)
{
    constexpr int length = TruePeakInterpolator::length;
    constexpr int half = TruePeakInterpolator::half;
    // The window is read anew in each half: kept from the other, its
    // vectors would not fit in the registers beside the sums.
    __asm__("" : "+r"(w));
    float32x4_t halfPartial[2] = {vdupq_n_f32(0.0f), vdupq_n_f32(0.0f)};
    float32x4_t symmetricPartial[2] = {halfPartial[0], halfPartial[0]};
    float32x4_t antisymmetricPartial[2] = {halfPartial[0], halfPartial[0]};
    // older[k + l] = w[k + l ...] from olderLow = w[k ...] and
    // olderHigh = w[k + 4 ...]; newer[k + l] = w[47 - k - l ...] from
    // newerLow = w[44 - k ...] and newerHigh = w[48 - k ...].
    // The loop is unrolled by two only: each pointer then moves on by
    // itself, where the loads of a loop unrolled whole would each need an
    // address computed first.
    const float* olderNext = w + 4;
    const float* newerNext = w + length - 4;
    float32x4_t olderLow = vld1q_f32(w);
    // The first newerHigh is shifted from the vector before it, so that no
    // load reaches past the last output's window.
    float32x4_t newerHigh = vextq_f32(vld1q_f32(w + length - 1), vdupq_n_f32(0.0f), 1);
#pragma GCC unroll 2
    for (int k = 0; k < half; k += 4) {
        const float32x4_t olderHigh = vld1q_f32(olderNext);
        const float32x4_t newerLow = vld1q_f32(newerNext);
        olderNext += 4;
        newerNext -= 4;
        const float32x4_t rowPairs = vld1q_f32(tap);
        const float32x2_t antisymmetricPair = vld1_f32(tap + 4);
        tap += 6;
        float32x4_t older[2];
        float32x4_t newer[2];
        if constexpr (round == 0) {
            older[0] = olderLow;
            older[1] = vextq_f32(olderLow, olderHigh, 1);
            newer[0] = vextq_f32(newerLow, newerHigh, 3);
            newer[1] = vextq_f32(newerLow, newerHigh, 2);
        } else {
            older[0] = vextq_f32(olderLow, olderHigh, 2);
            older[1] = vextq_f32(olderLow, olderHigh, 3);
            newer[0] = vextq_f32(newerLow, newerHigh, 1);
            newer[1] = newerLow;
        }
        const float32x4_t pair0 = vaddq_f32(newer[0], older[0]);
        const float32x4_t pair1 = vaddq_f32(newer[1], older[1]);
        const float32x4_t difference0 = vsubq_f32(newer[0], older[0]);
        const float32x4_t difference1 = vsubq_f32(newer[1], older[1]);
        halfPartial[0] =
            vaddq_f32(halfPartial[0], vmulq_lane_f32(pair0, vget_low_f32(rowPairs), 0));
        halfPartial[1] =
            vaddq_f32(halfPartial[1], vmulq_lane_f32(pair1, vget_low_f32(rowPairs), 1));
        symmetricPartial[0] =
            vaddq_f32(symmetricPartial[0], vmulq_lane_f32(pair0, vget_high_f32(rowPairs), 0));
        symmetricPartial[1] =
            vaddq_f32(symmetricPartial[1], vmulq_lane_f32(pair1, vget_high_f32(rowPairs), 1));
        antisymmetricPartial[0] =
            vaddq_f32(antisymmetricPartial[0], vmulq_lane_f32(difference0, antisymmetricPair, 0));
        antisymmetricPartial[1] =
            vaddq_f32(antisymmetricPartial[1], vmulq_lane_f32(difference1, antisymmetricPair, 1));
        olderLow = olderHigh;
        newerHigh = newerLow;
    }
    halfSum = vaddq_f32(halfPartial[0], halfPartial[1]);
    symmetricSum = vaddq_f32(symmetricPartial[0], symmetricPartial[1]);
    antisymmetricSum = vaddq_f32(antisymmetricPartial[0], antisymmetricPartial[1]);
}

// truePeakLanes for four outputs in NEON registers, groups times, the window
// moving on by four each time. Every partial sum takes the same terms in the
// same order as there, so the bits are the same; what differs is how they
// reach the registers:
// - the four windows of the taps k..k+3 overlap, so they come from two loads
//   and the shifts between them (the load after the one of tap k + 4 is the
//   next k's first), where NEON has no addressing with an offset;
// - the partial sums of lanes 0 and 1 are taken over all taps first and
//   those of lanes 2 and 3 after them, so that six of the twelve are live at
//   once and, with the window and the taps, fit in sixteen registers;
// - the taps are multiplied in by lane, from pairedCoefficients.
//
// Without the scheduling pass before register allocation: it moves the
// loads of both halves up front, and what no longer fits is spilled.
__attribute__((optimize("no-schedule-insns"))) void
truePeakNeonGroups(const float* pairedCoefficients, const float* window, float* centres,
                   float* peaks, int groups)
{
    constexpr int length = TruePeakInterpolator::length;
    constexpr int half = TruePeakInterpolator::half;
    constexpr int tapsPerRound = (half / 4) * 6;
    using T = LaneTraits<NeonFloats>;
    for (int g = 0; g < groups; ++g) {
        const float* w = window + 4 * g;
        float32x4_t halfSums[2];
        float32x4_t symmetricSums[2];
        float32x4_t antisymmetricSums[2];
        truePeakNeonRound<0>(w, pairedCoefficients, halfSums[0], symmetricSums[0],
                             antisymmetricSums[0]);
        truePeakNeonRound<1>(w, pairedCoefficients + tapsPerRound, halfSums[1], symmetricSums[1],
                             antisymmetricSums[1]);
        const NeonFloats halfSum = {vaddq_f32(halfSums[0], halfSums[1])};
        const NeonFloats symmetricSum = {vaddq_f32(symmetricSums[0], symmetricSums[1])};
        const NeonFloats antisymmetricSum = {vaddq_f32(antisymmetricSums[0], antisymmetricSums[1])};
        const NeonFloats centre = T::load(w + length - 1 - half);
        NeonFloats largest = T::magnitude(centre);
        largest = T::greaterOf(T::magnitude(symmetricSum + antisymmetricSum), largest);
        largest = T::greaterOf(T::magnitude(halfSum), largest);
        largest = T::greaterOf(T::magnitude(symmetricSum - antisymmetricSum), largest);
        T::store(centres + 4 * g, centre);
        T::store(peaks + 4 * g, largest);
    }
}

KORVEL_NEON_LANES_END
#endif

#if defined(KORVEL_AARCH64_LANES)
namespace aarch64_lanes {

// The three rows' sums of truePeakLanes for the four outputs whose windows
// start at from[0] (from[i] = from[0] + i), in Advanced SIMD registers:
// every partial sum takes the same terms in the same order, so the bits are
// the same. What differs is how they reach the registers:
// - the taps go by eights, k and k + 4 side by side (k + 4 adds to the same
//   partial sums as k, right after it), so that the two windows of each
//   side and the two coefficient vectors of each row are one load pair;
// - a load pair needs an offset in sixteens of bytes, so the windows are
//   read from the four pointers of from;
// - the coefficients come four at a time from their natural rows and are
//   multiplied in by element.
template <int... eight>
__attribute__((always_inline)) inline void
truePeakSums(const float* coefficients, const float* const (&from)[4], float32x4_t& halfSum,
             float32x4_t& symmetricSum, float32x4_t& antisymmetricSum,
             std::integer_sequence<int, eight...>)
{
    constexpr int half = TruePeakInterpolator::half;
    static_assert(TruePeakInterpolator::length == 48 && half == 24, "three eights of taps");
    const float32x4_t zero = vdupq_n_f32(0.0f);
    float32x4_t halfPartial[4];
    float32x4_t symmetricPartial[4];
    float32x4_t antisymmetricPartial[4];
    const auto term = [&](auto index, float32x4_t newer, float32x4_t older, float32x4_t halfRow,
                          float32x4_t symmetricRow, float32x4_t antisymmetricRow) {
        constexpr int k = decltype(index)::value;
        constexpr int lane = k % 4;
        const float32x4_t pair = vaddq_f32(newer, older);
        const float32x4_t difference = vsubq_f32(newer, older);
        halfPartial[lane] =
            vaddq_f32(k < 4 ? zero : halfPartial[lane], vmulq_laneq_f32(pair, halfRow, lane));
        symmetricPartial[lane] = vaddq_f32(k < 4 ? zero : symmetricPartial[lane],
                                           vmulq_laneq_f32(pair, symmetricRow, lane));
        antisymmetricPartial[lane] = vaddq_f32(k < 4 ? zero : antisymmetricPartial[lane],
                                               vmulq_laneq_f32(difference, antisymmetricRow, lane));
    };
    const auto taps = [&](auto index) {
        constexpr int k0 = 8 * decltype(index)::value;
        const float* rows = coefficients + k0;
        const float32x4_t halfLow = vld1q_f32(rows);
        const float32x4_t halfHigh = vld1q_f32(rows + 4);
        const float32x4_t symmetricLow = vld1q_f32(rows + half);
        const float32x4_t symmetricHigh = vld1q_f32(rows + half + 4);
        const float32x4_t antisymmetricLow = vld1q_f32(rows + 2 * half);
        const float32x4_t antisymmetricHigh = vld1q_f32(rows + 2 * half + 4);
        const auto lanes = [&](auto laneIndex) {
            constexpr int lane = decltype(laneIndex)::value;
            // older: w[k ...] and w[k + 4 ...]; newer: w[47 - k ...] and
            // w[43 - k ...], for k = k0 + lane.
            const float* older = from[lane] + k0;
            const float* newer = from[3 - lane] + 40 - k0;
            const float32x4_t olderLow = vld1q_f32(older);
            const float32x4_t olderHigh = vld1q_f32(older + 4);
            const float32x4_t newerLow = vld1q_f32(newer);
            const float32x4_t newerHigh = vld1q_f32(newer + 4);
            term(std::integral_constant<int, k0 + lane>{}, newerHigh, olderLow, halfLow,
                 symmetricLow, antisymmetricLow);
            term(std::integral_constant<int, k0 + lane + 4>{}, newerLow, olderHigh, halfHigh,
                 symmetricHigh, antisymmetricHigh);
        };
        lanes(std::integral_constant<int, 0>{});
        lanes(std::integral_constant<int, 1>{});
        lanes(std::integral_constant<int, 2>{});
        lanes(std::integral_constant<int, 3>{});
    };
    (taps(std::integral_constant<int, eight>{}), ...);
    const auto total = [](const float32x4_t(&partial)[4]) {
        return vaddq_f32(vaddq_f32(partial[0], partial[1]), vaddq_f32(partial[2], partial[3]));
    };
    halfSum = total(halfPartial);
    symmetricSum = total(symmetricPartial);
    antisymmetricSum = total(antisymmetricPartial);
}

// truePeakLanes for four outputs at a time, groups times, the window moving
// on by four each time.
__attribute__((optimize("no-schedule-insns", "no-tree-ter"))) void
truePeakGroups(const float* coefficients, const float* window, float* centres, float* peaks,
               int groups)
{
    const float* from[4] = {window, window + 1, window + 2, window + 3};
    // Kept apart, each moving on by itself: folded back into one pointer,
    // their loads would lose the pairs.
    __asm__("" : "+r"(from[0]), "+r"(from[1]), "+r"(from[2]), "+r"(from[3]));
    for (int g = 0; g < groups; ++g) {
        float32x4_t halfSum;
        float32x4_t symmetricSum;
        float32x4_t antisymmetricSum;
        truePeakSums(coefficients, from, halfSum, symmetricSum, antisymmetricSum,
                     std::make_integer_sequence<int, TruePeakInterpolator::half / 8>{});
        // The centre, w[23 ...], by the pointer that reaches it in sixteens
        // of bytes: truePeakOfSums reads window + 23.
        truePeakOfSums<FloatVector>(FloatVector(halfSum), FloatVector(symmetricSum),
                                    FloatVector(antisymmetricSum), from[3] - 3, centres + 4 * g,
                                    peaks + 4 * g);
        for (const float*& pointer : from)
            pointer += 4;
    }
}

} // namespace aarch64_lanes
#endif

namespace {

// The kernels of each set: from the first output on, as many whole groups
// of their lanes as fit; each returns how many outputs it wrote. The
// four-lane and one-lane loops of processBlock take the rest.
int noGroups(const TruePeakInterpolator&, const float*, float*, float*, int)
{
    return 0;
}

// Where four lanes are four scalar operations (32-bit ARM without NEON),
// one output at a time: the compiler's four-lane code moves the lanes
// through memory.
int singleOutputs(const TruePeakInterpolator& filter, const float* window, float* centres,
                  float* peaks, int count)
{
    for (int j = 0; j < count; ++j)
        truePeakLanes<float>(filter.coefficients, window + j, centres + j, peaks + j);
    return count;
}

#if defined(KORVEL_WIDE_LANES)
int eightLaneGroups(const TruePeakInterpolator& filter, const float* window, float* centres,
                    float* peaks, int count)
{
    const int groups = count / 8;
    wide_lanes::truePeakGroups<WideFloatVector>(filter.coefficients, window, centres, peaks,
                                                groups);
    return 8 * groups;
}

int sixteenLaneGroups(const TruePeakInterpolator& filter, const float* window, float* centres,
                      float* peaks, int count)
{
    const int groups = count / 16;
    broad_lanes::truePeakGroups<BroadFloatVector>(filter.coefficients, window, centres, peaks,
                                                  groups);
    const int j = 16 * groups;
    return j + eightLaneGroups(filter, window + j, centres + j, peaks + j, count - j);
}
#endif

#if defined(KORVEL_NEON_LANES)
int neonGroups(const TruePeakInterpolator& filter, const float* window, float* centres,
               float* peaks, int count)
{
    const int groups = count / 4;
#if defined(KORVEL_AARCH64_LANES)
    aarch64_lanes::truePeakGroups(filter.coefficients, window, centres, peaks, groups);
#elif defined(__arm__)
    neon_lanes::truePeakNeonGroups(filter.pairedCoefficients, window, centres, peaks, groups);
#else
    truePeakGroups<FloatVector>(filter.coefficients, window, centres, peaks, groups);
#endif
    return 4 * groups;
}
#endif

} // namespace

const TruePeakKernels baselineTruePeakKernels = {vectorRegisters ? noGroups : singleOutputs};
#if defined(KORVEL_WIDE_LANES)
const TruePeakKernels avxTruePeakKernels = {eightLaneGroups};
const TruePeakKernels avx512fTruePeakKernels = {sixteenLaneGroups};
#endif
#if defined(KORVEL_NEON_LANES)
const TruePeakKernels neonTruePeakKernels = {neonGroups};
#endif

void TruePeakInterpolator::processBlock(const float* input, float* centres, float* peaks, int count)
{
    TruePeakInterpolator& filter = *this;
    constexpr int span = length - 1;
    // window[i] = x[n0 - 47 + i]: the history, oldest first, then the block.
    float window[span + maxCount];
    const int32_t start = filter.position;
    for (int k = 0; k < span; ++k)
        window[span - 1 - k] = filter.history[start + k];
    std::memcpy(window + span, input, sizeof(float) * static_cast<size_t>(count));

    int j = engineKernels().truePeak->groups(filter, window, centres, peaks, count);
    for (; j + 4 <= count; j += 4)
        truePeakLanes<FloatVector>(filter.coefficients, window + j, centres + j, peaks + j);
    for (; j < count; ++j)
        truePeakLanes<float>(filter.coefficients, window + j, centres + j, peaks + j);

#if defined(__aarch64__)
    if (count >= length) {
        filter.position = refillMirroredRings<length>(filter.history, nullptr, start, input, count);
        return;
    }
#endif
    // The ring as count one-sample calls leave it: only the last 48 inputs
    // remain, so only they are written.
    const int skipped = count > length ? count - length : 0;
    int32_t newest = static_cast<int32_t>((start - skipped % length + length) % length);
    for (int i = skipped; i < count; ++i) {
        newest = (newest == 0 ? length : newest) - 1;
        filter.history[newest] = input[i];
        filter.history[newest + length] = input[i];
    }
    filter.position = newest;
}
