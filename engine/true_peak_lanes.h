// The lane loop of TruePeakInterpolator::processBlock. Included by
// true_peak.cpp once for the baseline instruction set and once inside each
// of its AVX and AVX-512F regions, so that each copy is compiled for the
// lanes it serves; hence no include guard. It needs nothing of its includer.
#include "filter_design.h"
#include "lanes/lanes.h"

// The end of truePeakLanes, from the three rows' sums: the centre and the
// largest magnitude among it and the three points.
template <typename Lanes>
__attribute__((always_inline)) inline void
truePeakOfSums(Lanes halfSum, Lanes symmetricSum, Lanes antisymmetricSum, const float* window,
               float* centres, float* peaks)
{
    using T = LaneTraits<Lanes>;
    constexpr int length = TruePeakInterpolator::length;
    constexpr int half = TruePeakInterpolator::half;
    const Lanes centre = T::load(window + length - 1 - half);
    Lanes largest = T::magnitude(centre);
    largest = T::greaterOf(T::magnitude(symmetricSum + antisymmetricSum), largest);
    largest = T::greaterOf(T::magnitude(halfSum), largest);
    largest = T::greaterOf(T::magnitude(symmetricSum - antisymmetricSum), largest);
    T::store(centres, centre);
    T::store(peaks, largest);
}

// The arithmetic of TruePeakInterpolator::process for the outputs whose windows start at
// window (oldest sample first), Lanes outputs at a time.
template <typename Lanes>
__attribute__((always_inline)) inline void
truePeakLanes(const float* coefficients, const float* window, float* centres, float* peaks)
{
    using T = LaneTraits<Lanes>;
    constexpr int length = TruePeakInterpolator::length;
    constexpr int half = TruePeakInterpolator::half;
    const float* halfRow = coefficients;
    const float* symmetricRow = coefficients + half;
    const float* antisymmetricRow = coefficients + 2 * half;
    const Lanes zero = T::splat(0.0f);
    Lanes halfPartial[4] = {zero, zero, zero, zero};
    Lanes symmetricPartial[4] = {zero, zero, zero, zero};
    Lanes antisymmetricPartial[4] = {zero, zero, zero, zero};
    for (int k = 0; k < half; k += 4) {
        for (int lane = 0; lane < 4; ++lane) {
            // newer: x[n - k - lane]; older: x[n - 47 + k + lane]
            Lanes newer = T::load(window + length - 1 - k - lane);
            Lanes older = T::load(window + k + lane);
            holdInRegister(newer);
            holdInRegister(older);
            const Lanes pair = newer + older;
            halfPartial[lane] += T::splat(halfRow[k + lane]) * pair;
            symmetricPartial[lane] += T::splat(symmetricRow[k + lane]) * pair;
            antisymmetricPartial[lane] += T::splat(antisymmetricRow[k + lane]) * (newer - older);
        }
    }
    const Lanes halfSum = (halfPartial[0] + halfPartial[1]) + (halfPartial[2] + halfPartial[3]);
    const Lanes symmetricSum =
        (symmetricPartial[0] + symmetricPartial[1]) + (symmetricPartial[2] + symmetricPartial[3]);
    const Lanes antisymmetricSum = (antisymmetricPartial[0] + antisymmetricPartial[1]) +
                                   (antisymmetricPartial[2] + antisymmetricPartial[3]);
    truePeakOfSums<Lanes>(halfSum, symmetricSum, antisymmetricSum, window, centres, peaks);
}

// truePeakLanes for groups x width outputs, the window moving on by a group
// each time.
template <typename Lanes>
void truePeakGroups(const float* coefficients, const float* window, float* centres, float* peaks,
                    int groups)
{
    constexpr int width = LaneTraits<Lanes>::width;
    for (int g = 0; g < groups; ++g)
        truePeakLanes<Lanes>(coefficients, window + width * g, centres + width * g,
                             peaks + width * g);
}
