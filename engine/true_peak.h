#pragma once

#include "filter_design.h"

#include <cmath>

// One sample of one channel through the true-peak interpolator: returns the
// sample of 24 frames ago (the interpolator's centre) and delivers in peak
// the largest magnitude among it and the signal a quarter, a half and three
// quarters of a sample after it. One pass over the 48-sample window yields
// all three points, using the symmetry of the half-sample design and the
// symmetric/antisymmetric split of the quarter-sample design.
float truePeakStep(TruePeakInterpolator& filter, float input, float& peak);

// truePeakStep for count consecutive samples (at most 512): centres[i] and
// peaks[i] are what the call for input[i] returns and delivers, bit for bit,
// and the filter ends in the same state.
void truePeakBlock(TruePeakInterpolator& filter, const float* input, float* centres, float* peaks,
                   int count);

// ---------------------------------------------------------------------------

inline float truePeakStep(TruePeakInterpolator& filter, float input, float& peak)
{
    constexpr int length = TruePeakInterpolator::length;
    constexpr int half = TruePeakInterpolator::half;
    const int32_t position = (filter.position == 0 ? length : filter.position) - 1;
    filter.position = position;
    filter.history[position] = input;
    filter.history[position + length] = input;

    // window[k] = x[n - k] for k = 0..47
    const float* window = filter.history + position;
    const float* halfRow = filter.coefficients;
    const float* symmetricRow = filter.coefficients + half;
    const float* antisymmetricRow = filter.coefficients + 2 * half;
    // Four interleaved partial sums per row, added pairwise at the end: a
    // fixed order that every target computes alike.
    float halfPartial[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float symmetricPartial[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float antisymmetricPartial[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < half; k += 4) {
        for (int lane = 0; lane < 4; ++lane) {
            const float newer = window[k + lane];
            const float older = window[length - 1 - k - lane];
            const float pair = newer + older;
            halfPartial[lane] += halfRow[k + lane] * pair;
            symmetricPartial[lane] += symmetricRow[k + lane] * pair;
            antisymmetricPartial[lane] += antisymmetricRow[k + lane] * (newer - older);
        }
    }
    const float halfSum = (halfPartial[0] + halfPartial[1]) + (halfPartial[2] + halfPartial[3]);
    const float symmetricSum =
        (symmetricPartial[0] + symmetricPartial[1]) + (symmetricPartial[2] + symmetricPartial[3]);
    const float antisymmetricSum = (antisymmetricPartial[0] + antisymmetricPartial[1]) +
                                   (antisymmetricPartial[2] + antisymmetricPartial[3]);

    const float centre = window[half];
    float largest = std::fabs(centre);
    const float quarter = std::fabs(symmetricSum + antisymmetricSum);
    const float middle = std::fabs(halfSum);
    const float threeQuarters = std::fabs(symmetricSum - antisymmetricSum);
    if (quarter > largest)
        largest = quarter;
    if (middle > largest)
        largest = middle;
    if (threeQuarters > largest)
        largest = threeQuarters;
    peak = largest;
    return centre;
}
