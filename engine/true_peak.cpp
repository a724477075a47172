#include "true_peak.h"

#include "float_vector.h"
#include "lanes/neon_lanes.h"

#include <cstring>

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

#if defined(KORVEL_NEON_LANES)
KORVEL_NEON_LANES_BEGIN
#include "true_peak_lanes.h"
KORVEL_NEON_LANES_END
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

    int j = 0;
#if defined(KORVEL_WIDE_LANES)
    if (broadLanesAvailable()) {
        const int groups = count / 16;
        broad_lanes::truePeakGroups<BroadFloatVector>(filter.coefficients, window, centres, peaks,
                                                      groups);
        j = 16 * groups;
    }
    if (wideLanesAvailable()) {
        const int groups = (count - j) / 8;
        wide_lanes::truePeakGroups<WideFloatVector>(filter.coefficients, window + j, centres + j,
                                                    peaks + j, groups);
        j += 8 * groups;
    }
#endif
#if defined(KORVEL_NEON_LANES)
    if (neonLanesAvailable()) {
        const int groups = count / 4;
        neon_lanes::truePeakGroups<NeonFloats>(filter.coefficients, window, centres, peaks,
                                               groups);
        j = 4 * groups;
    }
#endif
    for (; j + 4 <= count; j += 4)
        truePeakLanes<FloatVector>(filter.coefficients, window + j, centres + j, peaks + j);
    for (; j < count; ++j)
        truePeakLanes<float>(filter.coefficients, window + j, centres + j, peaks + j);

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
