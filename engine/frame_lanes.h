// The frame loops of LimiterEngine::processBlock between its stages: the
// magnitudes the main stage follows, the main path's gain, the hard clip and
// the lower of the two stages' gains. Written once over the lane type;
// limiter_engine.cpp includes this file for the baseline instruction set and
// again inside its NEON region, so that each copy is compiled for the lanes
// it serves; hence no include guard. It needs nothing of its includer.
#include "lanes/lanes.h"

#include <cmath>

// Clips to -1..+1 as `x > 1 ? 1 : x`, then `x < -1 ? -1 : x`, Lanes samples
// at a time; a NaN passes through as those comparisons let it.
template <typename Lanes> inline void hardClip(float* samples)
{
    using T = LaneTraits<Lanes>;
    const Lanes x = T::lesserOf(T::splat(1.0f), T::load(samples));
    T::store(samples, T::greaterOf(T::splat(-1.0f), x));
}

// The lower of the safety stage's gain and the main path's, the safety gain
// when they compare equal.
template <typename Lanes> inline void lowerGain(const float* safety, const float* main, float* out)
{
    using T = LaneTraits<Lanes>;
    T::store(out, T::lesserOf(T::load(safety), T::load(main)));
}

// |x| of count samples.
template <typename Lanes> inline void magnitudesOf(const float* input, float* output, int count)
{
    using T = LaneTraits<Lanes>;
    int i = 0;
    for (; i + T::width <= count; i += T::width)
        T::store(output + i, T::magnitude(T::load(input + i)));
    for (; i < count; ++i)
        output[i] = std::fabs(input[i]);
}

// The main path's gain of each frame: the lower of the stage's two gains at
// twice the rate (the second when it is lower), times the frame's delayed
// clip gain.
template <typename Lanes>
inline void mainGainsOf(const float* stageGains, const float* clipGains, float* output, int frames)
{
    using T = LaneTraits<Lanes>;
    using S = LaneTraits<float>;
    int j = 0;
    for (; j + T::width <= frames; j += T::width) {
        Lanes first;
        Lanes second;
        loadDeinterleaved(stageGains + 2 * j, first, second);
        T::store(output + j, T::lesserOf(second, first) * T::load(clipGains + j));
    }
    for (; j < frames; ++j)
        output[j] = S::lesserOf(stageGains[2 * j + 1], stageGains[2 * j]) * clipGains[j];
}

// hardClip and lowerGain over count samples, Lanes at a time.
template <typename Lanes> inline void hardClipAll(float* samples, int count)
{
    int j = 0;
    for (; j + LaneTraits<Lanes>::width <= count; j += LaneTraits<Lanes>::width)
        hardClip<Lanes>(samples + j);
    for (; j < count; ++j)
        hardClip<float>(samples + j);
}

template <typename Lanes>
inline void lowerGains(const float* safety, const float* main, float* output, int count)
{
    int j = 0;
    for (; j + LaneTraits<Lanes>::width <= count; j += LaneTraits<Lanes>::width)
        lowerGain<Lanes>(safety + j, main + j, output + j);
    for (; j < count; ++j)
        lowerGain<float>(safety + j, main + j, output + j);
}
