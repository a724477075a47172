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
// symmetricOutputs: for each output j, the sum over k < count of
// taps[k] x (window[j + span - k] + window[j + k]) in four interleaved
// partial sums from +0.0, added pairwise: the order of symmetricDotProduct,
// lane by lane, for four consecutive outputs at a time and then one at a
// time.
template <int count, typename Lanes>
inline Lanes symmetricSum(const float* taps, const float* window)
{
    using T = LaneTraits<Lanes>;
    constexpr int span = 2 * count - 1;
    Lanes partial[4] = {T::splat(0.0f), T::splat(0.0f), T::splat(0.0f), T::splat(0.0f)};
    for (int k = 0; k < count; k += 4)
        for (int lane = 0; lane < 4; ++lane)
            partial[lane] += T::splat(taps[k + lane]) *
                             (T::load(window + span - k - lane) + T::load(window + k + lane));
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

template <int count>
inline void symmetricOutputs(const float* taps, const float* window, float* sums, int outputs)
{
    int j = 0;
    for (; j + 4 <= outputs; j += 4)
        LaneTraits<FloatVector>::store(sums + j,
                                       symmetricSum<count, FloatVector>(taps, window + j));
    for (; j < outputs; ++j)
        sums[j] = symmetricSum<count, float>(taps, window + j);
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

} // namespace

void interpolateBlock(LongHalfBandFilter& filter, const float* input, float* output, int frames)
{
    constexpr int n = LongHalfBandFilter::tapCount;
    constexpr int span = n - 1;
    float window[span + maxBlockSamples];
    readHistory(filter.interpolationDown, filter.interpolationPosition, span, window);
    std::memcpy(window + span, input, sizeof(float) * static_cast<size_t>(frames));
    float sums[maxBlockSamples];
    symmetricOutputs<LongHalfBandFilter::halfTapCount>(filter.taps, window, sums, frames);
    for (int j = 0; j < frames; ++j) {
        output[2 * j] = 2.0f * sums[j];
        output[2 * j + 1] = window[j + span - 15];
    }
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
    readHistory(filter.evenDown, filter.decimationPosition, span, evens);
    readHistory(filter.odd, filter.decimationPosition, centreDelay, odds);
    for (int j = 0; j < frames; ++j) {
        evens[span + j] = input[2 * j];
        odds[centreDelay + j] = input[2 * j + 1];
    }
    float sums[maxBlockSamples];
    symmetricOutputs<LongHalfBandFilter::halfTapCount>(filter.taps, evens, sums, frames);
    for (int j = 0; j < frames; ++j)
        output[j] = 0.5f * odds[j] + sums[j];
    const int32_t position = filter.decimationPosition;
    filter.decimationPosition =
        writeRings<n>(filter.evenDown, filter.evenUp, position, evens + span, frames);
    writeRings<n>(filter.odd, nullptr, position, odds + centreDelay, frames);
}

void interpolateQuadBlock(HalfBandFilter& filter, const float* input, float* output, int count)
{
    constexpr int n = HalfBandFilter::tapCount;
    constexpr int span = n - 1;
    float window[span + maxBlockSamples];
    readHistory(filter.interpolationDown, filter.interpolationPosition, span, window);
    std::memcpy(window + span, input, sizeof(float) * static_cast<size_t>(count));
    float sums[maxBlockSamples];
    symmetricOutputs<4>(filter.taps, window, sums, count);
    for (int j = 0; j < count; ++j) {
        output[2 * j] = 2.0f * sums[j];
        output[2 * j + 1] = window[j + span - 3];
    }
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
    readHistory(filter.evenDown, filter.decimationPosition, span, evens);
    readHistory(filter.odd, filter.decimationPosition, centreDelay, odds);
    for (int j = 0; j < count; ++j) {
        evens[span + j] = input[2 * j];
        odds[centreDelay + j] = input[2 * j + 1];
    }
    float sums[maxBlockSamples];
    symmetricOutputs<4>(filter.taps, evens, sums, count);
    // One 2x sample of realignment: the pending sample goes out first.
    float carried = pending;
    for (int j = 0; j < count; ++j) {
        output[j] = carried;
        carried = 0.5f * odds[j] + sums[j];
    }
    pending = carried;
    const int32_t position = filter.decimationPosition;
    filter.decimationPosition =
        writeRings<n>(filter.evenDown, filter.evenUp, position, evens + span, count);
    writeRings<n>(filter.odd, nullptr, position, odds + centreDelay, count);
}
