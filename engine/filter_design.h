#pragma once

#include <cstdint>
#include <cstring>

// The Kaiser window the engine's filters are designed with, and the
// coefficient table of the true-peak interpolator: a Kaiser-windowed sinc
// design, computed in double and stored in float once when the engine is
// built; only its history ever changes. (The half-band resamplers and their
// designs are in oversampling.h.)

// The 48-tap interpolators of the true-peak stage (processing in
// true_peak.h). Three rows of 24 coefficients give the signal a quarter, a
// half and three quarters of a sample after the centre sample:
//   coefficients[0..23]:  H, the half-sample design B (B is symmetric);
//   coefficients[24..47]: S, the symmetric part of the quarter-sample
//                         design A: (A[n] + A[47 - n]) / 2;
//   coefficients[48..71]: D, its antisymmetric part: (A[n] - A[47 - n]) / 2.
// history: the last 48 samples, mirrored (each written at p and p + 48);
// position: index of the newest sample, falling by one per sample.
struct TruePeakInterpolator
{
    static constexpr int length = 48;
    static constexpr int half = 24;

    float coefficients[3 * half] = {};
    float history[2 * length] = {};
    int32_t position = 0;

    // Forget the audio, keep the coefficients.
    void clear();
};

// I0(z) by its power series with a fixed number of terms: term 0 is 1, term
// k is term k-1 times (z / 2k)^2. No convergence test, so every target sums
// exactly the same terms.
double besselI0(double z, int seriesLength);

// Kaiser window at position x inside a window of half-width halfWidth,
// with I0 summed over seriesLength terms.
double kaiserWindow(double x, double halfWidth, double beta, int seriesLength);

// Fills the 72 coefficients of the true-peak interpolator (30 series terms)
// and clears the history. The engine uses beta 8.
void designTruePeakInterpolator(TruePeakInterpolator& filter, double beta);

inline void TruePeakInterpolator::clear()
{
    std::memset(history, 0, sizeof history);
    position = 0;
}
