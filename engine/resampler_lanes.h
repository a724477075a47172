// The lane loops of the block resamplers. Included by oversampling.cpp once
// for the baseline instruction set and once inside each of its AVX,
// AVX-512F and NEON regions, so that each copy is compiled for the lanes it serves;
// hence no include guard. It needs nothing of its includer.
//
// The input of a symmetric FIR over a block: the history (span samples,
// oldest first) and then the block, so that output j reads window[j] to
// window[j + span] without wrapping.
#include "lanes/lanes.h"

// For the output whose window starts at window (Lanes outputs at once), the
// sum over k < count of taps[k] x (window[span - k] + window[k]) in four
// interleaved partial sums from +0.0, added pairwise: the order of
// symmetricDotProduct, lane by lane.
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

// Each input of an interpolator gives two outputs side by side: twice the
// filtered sum (output[2j]) and the input delayed by delay samples
// (output[2j + 1]), read from the window. Runs from input j on while a
// whole group of lanes fits, and returns where it stopped.
template <int count, typename Lanes>
inline int interpolatedPairLanes(const float* taps, const float* window, int delay, float* output,
                                 int inputs, int j)
{
    using T = LaneTraits<Lanes>;
    constexpr int width = T::width;
    constexpr int span = 2 * count - 1;
    for (; j + width <= inputs; j += width) {
        const Lanes filtered = T::splat(2.0f) * symmetricSum<count, Lanes>(taps, window + j);
        const Lanes delayed = T::load(window + j + span - delay);
        storeInterleaved(output + 2 * j, filtered, delayed);
    }
    return j;
}

// The decimators' sum: half the sample at the filter's centre (odds[j])
// plus the filtered first samples; from output j on while a whole group of
// lanes fits, returning where it stopped.
template <int count, typename Lanes>
inline int decimatedSumLanes(const float* taps, const float* evens, const float* odds,
                             float* output, int outputs, int j)
{
    using T = LaneTraits<Lanes>;
    for (; j + T::width <= outputs; j += T::width)
        T::store(output + j,
                 T::splat(0.5f) * T::load(odds + j) + symmetricSum<count, Lanes>(taps, evens + j));
    return j;
}

// A falling mirrored ring of size n: element position + k is the sample k
// steps before the newest. Copies the last `span` samples, oldest first.
inline void readHistory(const float* down, int32_t position, int span, float* window)
{
    for (int k = 0; k < span; ++k)
        window[span - 1 - k] = down[position + k];
}

// The windows of a decimator for frames pairs of input: the first samples
// after the history of the falling/rising rings (span samples), the second
// samples after the centreDelay samples of the odd ring.
template <typename Lanes, int span, int centreDelay, typename Filter>
inline void decimationWindows(const Filter& filter, const float* input, float* evens, float* odds,
                              int frames)
{
    using T = LaneTraits<Lanes>;
    readHistory(filter.evenDown, filter.decimationPosition, span, evens);
    readHistory(filter.odd, filter.decimationPosition, centreDelay, odds);
    evens += span;
    odds += centreDelay;
    int j = 0;
    for (; j + T::width <= frames; j += T::width) {
        Lanes first;
        Lanes second;
        loadDeinterleaved(input + 2 * j, first, second);
        T::store(evens + j, first);
        T::store(odds + j, second);
    }
    for (; j < frames; ++j) {
        evens[j] = input[2 * j];
        odds[j] = input[2 * j + 1];
    }
}
