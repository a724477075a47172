#include "oversampling.h"

#include "float_vector.h"

#include <cmath>

void designLongHalfBand(LongHalfBandFilter& filter)
{
    constexpr double pi = 3.141592653589793;
    constexpr double halfPi = 1.5707963267948966;
    constexpr double beta = 8.0;
    constexpr double besselOfBeta = 427.56411572180474; // I0(8)
    constexpr int seriesLength = 30;

    double taps[LongHalfBandFilter::tapCount];
    double sum = 0.0;
    for (int i = 0; i < LongHalfBandFilter::tapCount; ++i) {
        const double offset = 2.0 * i - 31.0;
        const double ideal = std::sin(offset * halfPi) / (offset * pi);
        const double relative = offset / 31.0;
        const double inside = 1.0 - relative * relative;
        const double argument = beta * std::sqrt(inside > 0.0 ? inside : 0.0);
        taps[i] = ideal * (besselI0(argument, seriesLength) / besselOfBeta);
        sum += taps[i];
    }
    for (int i = 0; i < LongHalfBandFilter::tapCount; ++i)
        filter.taps[i] = static_cast<float>(taps[i] * 0.5 / sum);
}

namespace {

// The input of a symmetric FIR over a block: the history (span samples,
// oldest first) and then the block, so that output j reads window[j] to
// window[j + span] without wrapping.
//
// symmetricSum: for the output whose window starts at window (Lanes outputs
// at once), the sum over k < count of taps[k] x (window[span - k] +
// window[k]) in four interleaved partial sums from +0.0, added pairwise: the
// order of symmetricDotProduct, lane by lane.
template <int count, typename Lanes>
inline Lanes symmetricSum(const float* taps, const float* window)
{
    using T = LaneTraits<Lanes>;
    constexpr int span = 2 * count - 1;
    Lanes partial[4] = {T::splat(0.0f), T::splat(0.0f), T::splat(0.0f), T::splat(0.0f)};
    for (int k = 0; k < count; k += 4)
        for (int lane = 0; lane < 4; ++lane)
            partial[lane] +=
                taps[k + lane] * (T::load(window + span - k - lane) + T::load(window + k + lane));
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

// Each input of an interpolator gives two outputs side by side: twice the
// filtered sum (output[2j]) and the input delayed by delay samples
// (output[2j + 1]), read from the window.
template <int count>
inline void interpolatedPairs(const float* taps, const float* window, int delay, float* output,
                              int inputs)
{
    using T = LaneTraits<FloatVector>;
    constexpr int span = 2 * count - 1;
    int j = 0;
    for (; j + 4 <= inputs; j += 4) {
        const FloatVector filtered =
            T::splat(2.0f) * symmetricSum<count, FloatVector>(taps, window + j);
        const FloatVector delayed = T::load(window + j + span - delay);
        T::store(output + 2 * j, __builtin_shufflevector(filtered, delayed, 0, 4, 1, 5));
        T::store(output + 2 * j + 4, __builtin_shufflevector(filtered, delayed, 2, 6, 3, 7));
    }
    for (; j < inputs; ++j) {
        output[2 * j] = 2.0f * symmetricSum<count, float>(taps, window + j);
        output[2 * j + 1] = window[j + span - delay];
    }
}

// The decimators' sum: half the sample at the filter's centre (odds[j])
// plus the filtered first samples.
template <int count>
inline void decimatedSums(const float* taps, const float* evens, const float* odds, float* output,
                          int outputs)
{
    using T = LaneTraits<FloatVector>;
    int j = 0;
    for (; j + 4 <= outputs; j += 4)
        T::store(output + j, T::splat(0.5f) * T::load(odds + j) +
                                 symmetricSum<count, FloatVector>(taps, evens + j));
    for (; j < outputs; ++j)
        output[j] = 0.5f * odds[j] + symmetricSum<count, float>(taps, evens + j);
}

// A falling mirrored ring of size n: element position + k is the sample k
// steps before the newest. Copies the last `span` samples, oldest first.
inline void readHistory(const float* down, int32_t position, int span, float* window)
{
    for (int k = 0; k < span; ++k)
        window[span - 1 - k] = down[position + k];
}

// The ring writes the one-sample calls make, for the last samples of a block:
// earlier ones would be overwritten anyway, so only the position moves for
// them. Returns the new position.
template <int n>
inline int32_t writeRings(float* down, float* up, int32_t position, const float* samples, int count)
{
    const int skipped = count > n ? count - n : 0;
    position = static_cast<int32_t>((position - skipped % n + n) % n);
    for (int i = skipped; i < count; ++i) {
        position = (position == 0 ? n : position) - 1;
        const int32_t rising = n - 1 - position;
        down[position] = samples[i];
        down[position + n] = samples[i];
        if (up != nullptr) {
            up[rising] = samples[i];
            up[rising + n] = samples[i];
        }
    }
    return position;
}

// The windows of a decimator for frames pairs of input: the first samples
// after the history of the falling/rising rings (span samples), the second
// samples after the centreDelay samples of the odd ring.
template <int span, int centreDelay, typename Filter>
inline void decimationWindows(const Filter& filter, const float* input, float* evens, float* odds,
                              int frames)
{
    using T = LaneTraits<FloatVector>;
    readHistory(filter.evenDown, filter.decimationPosition, span, evens);
    readHistory(filter.odd, filter.decimationPosition, centreDelay, odds);
    evens += span;
    odds += centreDelay;
    int j = 0;
    for (; j + 4 <= frames; j += 4) {
        const FloatVector low = T::load(input + 2 * j);
        const FloatVector high = T::load(input + 2 * j + 4);
        T::store(evens + j, __builtin_shufflevector(low, high, 0, 2, 4, 6));
        T::store(odds + j, __builtin_shufflevector(low, high, 1, 3, 5, 7));
    }
    for (; j < frames; ++j) {
        evens[j] = input[2 * j];
        odds[j] = input[2 * j + 1];
    }
}

// The rings as the one-sample decimation calls leave them.
template <int n, int span, int centreDelay, typename Filter>
inline void keepDecimationHistory(Filter& filter, const float* evens, const float* odds, int frames)
{
    const int32_t position = filter.decimationPosition;
    filter.decimationPosition =
        writeRings<n>(filter.evenDown, filter.evenUp, position, evens + span, frames);
    writeRings<n>(filter.odd, nullptr, position, odds + centreDelay, frames);
}

} // namespace

void interpolateBlock(LongHalfBandFilter& filter, const float* input, float* output, int frames)
{
    constexpr int n = LongHalfBandFilter::tapCount;
    constexpr int span = n - 1;
    float window[span + maxBlockSamples];
    readHistory(filter.interpolationDown, filter.interpolationPosition, span, window);
    std::memcpy(window + span, input, sizeof(float) * static_cast<size_t>(frames));
    interpolatedPairs<LongHalfBandFilter::halfTapCount>(filter.taps, window, 15, output, frames);
    filter.interpolationPosition = writeRings<n>(filter.interpolationDown, filter.interpolationUp,
                                                 filter.interpolationPosition, input, frames);
}

void decimateBlock(LongHalfBandFilter& filter, const float* input, float* output, int frames)
{
    constexpr int n = LongHalfBandFilter::tapCount;
    constexpr int span = n - 1;
    constexpr int centreDelay = 16;
    float evens[span + maxBlockSamples];
    float odds[centreDelay + maxBlockSamples];
    decimationWindows<span, centreDelay>(filter, input, evens, odds, frames);
    decimatedSums<LongHalfBandFilter::halfTapCount>(filter.taps, evens, odds, output, frames);
    keepDecimationHistory<n, span, centreDelay>(filter, evens, odds, frames);
}

void interpolateQuadBlock(HalfBandFilter& filter, const float* input, float* output, int count)
{
    constexpr int n = HalfBandFilter::tapCount;
    constexpr int span = n - 1;
    float window[span + maxBlockSamples];
    readHistory(filter.interpolationDown, filter.interpolationPosition, span, window);
    std::memcpy(window + span, input, sizeof(float) * static_cast<size_t>(count));
    interpolatedPairs<4>(filter.taps, window, 3, output, count);
    filter.interpolationPosition = writeRings<n>(filter.interpolationDown, filter.interpolationUp,
                                                 filter.interpolationPosition, input, count);
}

void decimateQuadBlock(HalfBandFilter& filter, float& pending, const float* input, float* output,
                       int count)
{
    constexpr int n = HalfBandFilter::tapCount;
    constexpr int span = n - 1;
    constexpr int centreDelay = 4;
    float evens[span + maxBlockSamples];
    float odds[centreDelay + maxBlockSamples];
    decimationWindows<span, centreDelay>(filter, input, evens, odds, count);
    // One 2x sample of realignment: the pending sample goes out first and
    // the last one waits for the next call.
    float decimated[maxBlockSamples + 1];
    decimated[0] = pending;
    decimatedSums<4>(filter.taps, evens, odds, decimated + 1, count);
    std::memcpy(output, decimated, sizeof(float) * static_cast<size_t>(count));
    pending = decimated[count];
    keepDecimationHistory<n, span, centreDelay>(filter, evens, odds, count);
}
