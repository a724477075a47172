#pragma once

#include "filter_design.h"

#include <cmath>

// The processing of the true-peak interpolator (its record and design are in
// filter_design.h): the per-sample form inline here, the block form in
// true_peak.cpp.

// ---------------------------------------------------------------------------

inline float TruePeakInterpolator::process(float input, float& peak)
{
    TruePeakInterpolator& filter = *this;
    const int32_t newest = (filter.position == 0 ? length : filter.position) - 1;
    filter.position = newest;
    filter.history[newest] = input;
    filter.history[newest + length] = input;

    // window[k] = x[n - k] for k = 0..47
    const float* window = filter.history + newest;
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
