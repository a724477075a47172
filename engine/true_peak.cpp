#include "true_peak.h"

#include "float_vector.h"

#include <cstring>

namespace {

constexpr int maxCount = 512;

// The arithmetic of truePeakStep for the outputs whose windows start at
// window (oldest sample first), Lanes outputs at a time.
template <typename Lanes>
inline void truePeakLanes(const float* coefficients, const float* window, float* centres,
                          float* peaks)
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
            const Lanes newer = T::load(window + length - 1 - k - lane);
            const Lanes older = T::load(window + k + lane);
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

    const Lanes centre = T::load(window + length - 1 - half);
    Lanes largest = T::magnitude(centre);
    largest = T::greaterOf(T::magnitude(symmetricSum + antisymmetricSum), largest);
    largest = T::greaterOf(T::magnitude(halfSum), largest);
    largest = T::greaterOf(T::magnitude(symmetricSum - antisymmetricSum), largest);
    T::store(centres, centre);
    T::store(peaks, largest);
}

} // namespace

void truePeakBlock(TruePeakInterpolator& filter, const float* input, float* centres, float* peaks,
                   int count)
{
    constexpr int length = TruePeakInterpolator::length;
    constexpr int span = length - 1;
    // window[i] = x[n0 - 47 + i]: the history, oldest first, then the block.
    float window[span + maxCount];
    const int32_t start = filter.position;
    for (int k = 0; k < span; ++k)
        window[span - 1 - k] = filter.history[start + k];
    std::memcpy(window + span, input, sizeof(float) * static_cast<size_t>(count));

    int j = 0;
    for (; j + 4 <= count; j += 4)
        truePeakLanes<FloatVector>(filter.coefficients, window + j, centres + j, peaks + j);
    for (; j < count; ++j)
        truePeakLanes<float>(filter.coefficients, window + j, centres + j, peaks + j);

    // The ring as count one-sample calls leave it: only the last 48 inputs
    // remain, so only they are written.
    const int skipped = count > length ? count - length : 0;
    int32_t position = static_cast<int32_t>((start - skipped % length + length) % length);
    for (int i = skipped; i < count; ++i) {
        position = (position == 0 ? length : position) - 1;
        filter.history[position] = input[i];
        filter.history[position + length] = input[i];
    }
    filter.position = position;
}
