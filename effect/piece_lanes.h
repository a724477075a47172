// The sample loops of Korvel::processPiece around the engine: the input's
// admission and drive, the output gain, and the levels the meters take.
// Written once over the lane type; korvel_process.cpp includes this file once
// for the baseline instruction set and again inside its NEON region, so that
// each copy is compiled for the lanes it serves; hence no include guard. It
// needs nothing of its includer.
#include "engine/lanes/lanes.h"
#include "engine/limiter_engine.h"

#include <cfloat>
#include <cstdint>

// Every input sample passes through here before anything else sees it. A NaN
// or an infinity would poison the clipper's shelf and the K-weighting for
// good, and a finite sample near the float maximum overflows once driven, so
// non-finite samples become 0 and finite ones are held within +-1e6
// (+120 dBFS, far above any real signal). Anything within that range passes
// unchanged, which keeps the bypass bit-exact.
inline float admitSample(float x)
{
    constexpr float limit = 1e6f;
    if (x >= -limit && x <= limit)
        return x;
    if (x > limit && x <= FLT_MAX)
        return limit;
    if (x < -limit && x >= -FLT_MAX)
        return -limit;
    return 0.0f;
}

// admitSample on four samples at once: the same three ranges as selects.
template <typename Lanes> inline Lanes admitLanes(Lanes x)
{
    using V = LaneTraits<Lanes>;
    const Lanes limit = V::splat(1e6f);
    const Lanes largest = V::splat(FLT_MAX);
    const auto within = (x >= -limit) & (x <= limit);
    const auto above = (x > limit) & (x <= largest);
    const auto below = (x < -limit) & (x >= -largest);
    const Lanes outside = selectLanes(above, limit, selectLanes(below, -limit, V::splat(0.0f)));
    return selectLanes(within, x, outside);
}

// Both channels admitted, and times a drive that holds for the piece.
template <typename Lanes>
void admitAndDrive(const float* inLeft, const float* inRight, float driveGain,
                   float (*admitted)[LimiterEngine::pieceFrames],
                   float (*driven)[LimiterEngine::pieceFrames], int32_t count)
{
    using V = LaneTraits<Lanes>;
    const float* const in[2] = {inLeft, inRight};
    for (int c = 0; c < 2; ++c) {
        int32_t j = 0;
        for (; j + V::width <= count; j += V::width) {
            const Lanes x = admitLanes(V::load(in[c] + j));
            V::store(admitted[c] + j, x);
            V::store(driven[c] + j, x * V::splat(driveGain));
        }
        for (; j < count; ++j) {
            admitted[c][j] = admitSample(in[c][j]);
            driven[c][j] = admitted[c][j] * driveGain;
        }
    }
}

// The largest magnitude of each output channel (0 when none is larger)
// and the lowest engine gain (1 when none is lower). Four lanes keep a
// running value each and are joined at the end: the largest and the lowest
// of a set do not depend on the order of the comparisons, since a NaN never
// wins one and every candidate for the peak is non-negative, and the two
// zeros a gain could be give the same reduction.
template <typename Lanes>
void trackLevels(const float* outLeft, const float* outRight, const float* gains, int32_t count,
                 float& peakLeft, float& peakRight, float& lowestGain)
{
    using V = LaneTraits<Lanes>;
    using S = LaneTraits<float>;
    Lanes peakLanes[2] = {V::splat(0.0f), V::splat(0.0f)};
    Lanes lowestLanes = V::splat(1.0f);
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        peakLanes[0] = V::greaterOf(V::magnitude(V::load(outLeft + j)), peakLanes[0]);
        peakLanes[1] = V::greaterOf(V::magnitude(V::load(outRight + j)), peakLanes[1]);
        lowestLanes = V::lesserOf(V::load(gains + j), lowestLanes);
    }
    float peaks[2] = {0.0f, 0.0f};
    float lowest = 1.0f;
    for (int lane = 0; lane < 4; ++lane) {
        peaks[0] = S::greaterOf(peakLanes[0][lane], peaks[0]);
        peaks[1] = S::greaterOf(peakLanes[1][lane], peaks[1]);
        lowest = S::lesserOf(lowestLanes[lane], lowest);
    }
    for (; j < count; ++j) {
        peaks[0] = S::greaterOf(S::magnitude(outLeft[j]), peaks[0]);
        peaks[1] = S::greaterOf(S::magnitude(outRight[j]), peaks[1]);
        lowest = S::lesserOf(gains[j], lowest);
    }
    peakLeft = peaks[0];
    peakRight = peaks[1];
    lowestGain = lowest;
}

// The engine's output times the output gain of each frame, both channels.
template <typename Lanes>
void applyOutputGains(const float (*engineOut)[LimiterEngine::pieceFrames], const float* gains,
                      float* const out[2], int32_t count)
{
    using V = LaneTraits<Lanes>;
    for (int c = 0; c < 2; ++c) {
        int32_t j = 0;
        for (; j + V::width <= count; j += V::width)
            V::store(out[c] + j, V::load(engineOut[c] + j) * V::load(gains + j));
        for (; j < count; ++j)
            out[c][j] = engineOut[c][j] * gains[j];
    }
}
