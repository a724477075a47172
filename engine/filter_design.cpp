/*
 * Computes the true-peak interpolator's coefficients as Kaiser-windowed sincs. The design builds
 * one filter for a half-sample offset and one for a quarter, weighting each tap by a ratio of two
 * Bessel series. Working in double, it folds both about their middle, then stores the results as
 * floats in two layouts, which must stay in step.
 */
#include "filter_design.h"

#include <cmath>

namespace {

constexpr double pi = 3.141592653589793;

} // namespace

double besselI0(double z, int seriesLength)
{
    double term = 1.0;
    double sum = 0.0;
    for (int k = 0; k < seriesLength; ++k) {
        if (k > 0) {
            // Each term follows from the last without factorials: z = 2 gives 1, 1, 0.25.
            const double ratio = z / (2.0 * k);
            term *= ratio * ratio;
        }
        sum += term;
    }
    return sum;
}

double kaiserWindow(double x, double halfWidth, double beta, int seriesLength)
{
    const double relative = x / halfWidth;
    const double inside = 1.0 - relative * relative;
    // Clamped so that rounding or an x beyond halfWidth cannot give the root of a negative number.
    const double argument = beta * std::sqrt(inside > 0.0 ? inside : 0.0);
    return besselI0(argument, seriesLength) / besselI0(beta, seriesLength);
}

void TruePeakInterpolator::design(double beta)
{
    TruePeakInterpolator& filter = *this;
    constexpr int seriesLength = 30;

    // quarter: the design for a fractional offset of 0.25 (A), halfway: 0.5 (B).
    double quarter[length];
    double halfway[length];
    const double offsets[2] = {0.25, 0.5};
    double* designs[2] = {quarter, halfway};
    for (int d = 0; d < 2; ++d) {
        double* design = designs[d];
        double sum = 0.0;
        for (int i = 0; i < length; ++i) {
            const double at = (24.0 - i) - offsets[d];
            const double sinc = std::fabs(at) < 1e-12 ? 1.0 : std::sin(pi * at) / (pi * at);
            design[i] = sinc * kaiserWindow(at, 24.0, beta, seriesLength);
            sum += design[i];
        }
        // A unit sum gives each filter a gain of 1 at DC.
        for (int i = 0; i < length; ++i)
            design[i] /= sum;
    }

    for (int n = 0; n < half; ++n) {
        const int mirror = length - 1 - n;
        filter.coefficients[n] = static_cast<float>((halfway[n] + halfway[mirror]) / 2.0);
        // Half sum and half difference: adding them restores quarter[n], subtracting them
        // quarter[mirror].
        filter.coefficients[half + n] = static_cast<float>((quarter[n] + quarter[mirror]) / 2.0);
        filter.coefficients[2 * half + n] =
            static_cast<float>((quarter[n] - quarter[mirror]) / 2.0);
    }
    float* paired = filter.pairedCoefficients;
    for (int round = 0; round < 2; ++round) {
        // Round 0 takes taps k and k + 1 of each row, round 1 k + 2 and k + 3.
        for (int k = 0; k < half; k += 4) {
            for (int row = 0; row < 3; ++row) {
                *paired++ = filter.coefficients[row * half + k + 2 * round];
                *paired++ = filter.coefficients[row * half + k + 2 * round + 1];
            }
        }
    }
    filter.clear();
}
