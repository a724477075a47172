#pragma once

#include <cstdint>
#include <cstring>

// Coefficient tables of the engine's short interpolation filters. Both are
// Kaiser-windowed sinc designs, computed in double and stored in float, once
// per filter when the engine is built; only their histories ever change.

// A 15-tap half-band low-pass between twice and four times the sample rate,
// used for the quad path around the soft clipper (processing in
// oversampling.h).
//
// taps: the non-zero off-centre taps, for the odd offsets -7, -5, ..., +7
//       (tap i sits at offset 2i - 7); symmetric, tap i == tap 7 - i. The
//       centre tap (0.5) and the even-offset taps (0) are implicit.
// Each history is a ring of 8 samples stored twice (a mirrored ring), so a
// filter always reads 8 contiguous floats:
//   interpolationDown: written at a falling position, read newest first;
//   interpolationUp:   the same samples written at a rising position, read
//                      oldest first, so the two symmetric halves of the
//                      window line up element by element;
//   evenDown/evenUp:   the same pair for the even-phase decimator input;
//   odd:               odd-phase decimator input, falling position.
// interpolationPosition / decimationPosition: index of the newest sample in
// the falling rings (the rising rings use 7 - position).
struct HalfBandFilter
{
    static constexpr int tapCount = 8;

    float taps[tapCount] = {};
    float interpolationDown[2 * tapCount] = {};
    float interpolationUp[2 * tapCount] = {};
    int32_t interpolationPosition = 0;
    float evenDown[2 * tapCount] = {};
    float evenUp[2 * tapCount] = {};
    float odd[2 * tapCount] = {};
    int32_t decimationPosition = 0;

    // Forget the audio, keep the taps.
    void clear();
};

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

// Fills the 8 taps of a 15-tap half-band low-pass (unit gain at DC together
// with the implicit centre tap) and clears the history. With a series length
// below 2 the sinc is left unwindowed. The engine uses 30 terms, beta 6.
void designHalfBand(HalfBandFilter& filter, int seriesLength, double beta);

// Fills the 72 coefficients of the true-peak interpolator (30 series terms)
// and clears the history. The engine uses beta 8.
void designTruePeakInterpolator(TruePeakInterpolator& filter, double beta);

inline void HalfBandFilter::clear()
{
    std::memset(interpolationDown, 0, sizeof interpolationDown);
    std::memset(interpolationUp, 0, sizeof interpolationUp);
    interpolationPosition = 0;
    std::memset(evenDown, 0, sizeof evenDown);
    std::memset(evenUp, 0, sizeof evenUp);
    std::memset(odd, 0, sizeof odd);
    decimationPosition = 0;
}

inline void TruePeakInterpolator::clear()
{
    std::memset(history, 0, sizeof history);
    position = 0;
}
