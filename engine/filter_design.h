#pragma once

#include <cstdint>
#include <cstring>

// The Kaiser window the engine's filters are designed with, and the
// coefficient table of the true-peak interpolator: a Kaiser-windowed sinc
// design, computed in double and stored in float once when the engine is
// built; only its history ever changes. (The half-band resamplers and their
// designs are in oversampling.h.)

// The 48-tap interpolators of the true-peak stage. Three rows of 24
// coefficients give the signal a quarter, a half and three quarters of a
// sample after the centre sample:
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
    // The same coefficients in the order the NEON block loop takes them: for
    // each half of the lanes (taps k + 0 and k + 1, then k + 2 and k + 3)
    // and each k, two taps of each of the three rows.
    float pairedCoefficients[3 * half] = {};
    float history[2 * length] = {};
    int32_t position = 0;

    // Fills the 72 coefficients (30 series terms) and clears the history.
    // The engine uses beta 8.
    void design(double beta);
    // Forget the audio, keep the coefficients.
    void clear();
    // One sample of one channel: returns the sample of 24 frames ago (the
    // centre) and delivers in peak the largest magnitude among it and the
    // signal a quarter, a half and three quarters of a sample after it. One
    // pass over the 48-sample window yields all three points, using the
    // symmetry of the half-sample design and the symmetric/antisymmetric
    // split of the quarter-sample design. (true_peak.h)
    float process(float input, float& peak);
    // process for count consecutive samples (at most 512): centres[i] and
    // peaks[i] are what the call for input[i] returns and delivers, bit for
    // bit, and the filter ends in the same state. (true_peak.cpp)
    void processBlock(const float* input, float* centres, float* peaks, int count);
};

// I0(z) by its power series with a fixed number of terms: term 0 is 1, term
// k is term k-1 times (z / 2k)^2. No convergence test, so every target sums
// exactly the same terms.
double besselI0(double z, int seriesLength);

// Kaiser window at position x inside a window of half-width halfWidth,
// with I0 summed over seriesLength terms.
double kaiserWindow(double x, double halfWidth, double beta, int seriesLength);

inline void TruePeakInterpolator::clear()
{
    std::memset(history, 0, sizeof history);
    position = 0;
}
