#include "limiter_stage.h"

#include "float_vector.h"
#include "lanes/neon_lanes.h"

#include <cstring>

void MovingAverage::design(int32_t requestedLength)
{
    int32_t clamped = requestedLength;
    if (clamped < 1)
        clamped = 1;
    if (clamped > capacity)
        clamped = capacity;
    length = clamped;
    reciprocal = 1.0 / clamped;
    clear();
}

void MovingAverage::clear()
{
    position = 0;
    for (int32_t i = 0; i < length; ++i)
        ring[i] = 1.0f;
    sum = length;
}

void LimiterStage::design()
{
    for (int c = 0; c < 2; ++c) {
        firstAverages[c].design(firstAverageLength);
        secondAverages[c].design(secondAverageLength);
    }
    clear();
}

void LimiterStage::clear()
{
    for (int c = 0; c < 2; ++c) {
        firstAverages[c].clear();
        secondAverages[c].clear();
        releaseFollower1[c] = 1.0f;
        releaseFollower2[c] = 1.0f;
        attackFollower[c] = 1.0f;
        delayLines[c].clear();
    }
    window.clear();
    frameCounter = 0;
}

namespace {

// A moving average's ring, oldest first, as pairs at the front of a linear
// buffer: the block's values follow it, so the value that leaves at sample n
// sits n pairs in and no index wraps.
void unrollRing(const MovingAverage& left, const MovingAverage& right, float* line)
{
    const int32_t length = left.length;
    int32_t position = left.position;
    for (int32_t i = 0; i < length; ++i) {
        line[2 * i] = left.ring[position];
        line[2 * i + 1] = right.ring[position];
        position = position + 1 >= length ? 0 : position + 1;
    }
}

// The last length pairs of the line become the ring again, oldest at 0.
void rollRing(MovingAverage& left, MovingAverage& right, const float* line)
{
    for (int32_t i = 0; i < left.length; ++i) {
        left.ring[i] = line[2 * i];
        right.ring[i] = line[2 * i + 1];
    }
    left.position = 0;
    right.position = 0;
}

// The recursion's state and constants while a block runs through it.
struct FollowerState
{
    WideChannelPair firstSum;
    WideChannelPair secondSum;
    ChannelPair release1;
    ChannelPair release2;
    ChannelPair attack;
};

struct FollowerSteps
{
    WideChannelPair firstReciprocal;
    WideChannelPair secondReciprocal;
    ChannelPair release;
    ChannelPair attack;
};

// How the vector-extension lanes move a recursion's pair and keep its
// state; NEON's lanes have their own.
template <typename Pair> inline void convertPair(Pair from, Pair& into)
{
    into = from;
}

template <typename Pair, typename Lane> inline void loadPair(Pair& into, const Lane* pair)
{
    std::memcpy(&into, pair, sizeof into);
}

template <typename Pair> inline void storePair(float* target, Pair pair)
{
    std::memcpy(target, &pair, sizeof pair);
}

using TargetLanes = FloatVector;
using PairLanes = ChannelPair;
using WidePairLanes = WideChannelPair;
using MinimaLanes = WindowLanes;
using PassLanes = float;
using GainLanes = FloatVector;
constexpr bool followersWidenChanges = false;

#include "limiter_stage_lanes.h"

} // namespace

#if defined(KORVEL_WIDE_LANES)
KORVEL_WIDE_LANES_BEGIN

using TargetLanes = WideFloatVector;
using PairLanes = ChannelPair;
using WidePairLanes = WideChannelPair;
using MinimaLanes = WindowLanes;
using PassLanes = float;
using GainLanes = FloatVector;
constexpr bool followersWidenChanges = false;

#include "limiter_stage_lanes.h"

KORVEL_WIDE_LANES_END
#endif

#if defined(KORVEL_NEON_LANES)
KORVEL_NEON_LANES_BEGIN

#include "lanes/minimum_window_lanes.h"

// unrollRing and rollRing four values at a time: the ring from position to
// its end, then from its start, each a straight run.
void unrollRing(const MovingAverage& left, const MovingAverage& right, float* line)
{
    using T = LaneTraits<NeonFloats>;
    const int32_t pieces[2][2] = {{left.position, left.length}, {0, left.position}};
    for (const auto& piece : pieces) {
        int32_t i = piece[0];
        for (; i + 4 <= piece[1]; i += 4, line += 8)
            storeInterleaved(line, T::load(left.ring + i), T::load(right.ring + i));
        for (; i < piece[1]; ++i, line += 2) {
            line[0] = left.ring[i];
            line[1] = right.ring[i];
        }
    }
}

void rollRing(MovingAverage& left, MovingAverage& right, const float* line)
{
    using T = LaneTraits<NeonFloats>;
    int32_t i = 0;
    for (; i + 4 <= left.length; i += 4) {
        NeonFloats lefts;
        NeonFloats rights;
        loadDeinterleaved(line + 2 * i, lefts, rights);
        T::store(left.ring + i, lefts);
        T::store(right.ring + i, rights);
    }
    for (; i < left.length; ++i) {
        left.ring[i] = line[2 * i];
        right.ring[i] = line[2 * i + 1];
    }
    left.position = 0;
    right.position = 0;
}

using TargetLanes = NeonFloats;
using PairLanes = NeonPair;
using WidePairLanes = NeonWidePair;
using MinimaLanes = NeonFloats;
using PassLanes = NeonFloats;
using GainLanes = NeonFloats;
constexpr bool followersWidenChanges = true;

#include "limiter_stage_lanes.h"

KORVEL_NEON_LANES_END
#endif

void LimiterStage::processBlock(const float* const audio[2], const float* const peaks[2],
                                float* const out[2], float* gains, int count)
{
    BlockScratch& scratch = blockScratch;
    beginBlock(peaks, count, scratch);
    followBlock(scratch);
    endBlock(audio, scratch, out, gains);
}

void LimiterStage::beginBlock(const float* const peaks[2], int count, BlockScratch& scratch)
{
    scratch.count = count;
#if defined(KORVEL_WIDE_LANES)
    if (wideLanesAvailable()) {
        wide_lanes::beginSamples(*this, peaks, count, scratch.firstLine, scratch.firstChanges,
                                 scratch.secondLine);
        return;
    }
#endif
#if defined(KORVEL_NEON_LANES)
    if (neonLanesAvailable()) {
        neon_lanes::beginSamples(*this, peaks, count, scratch.firstLine, scratch.firstChanges,
                                 scratch.secondLine);
        return;
    }
#endif
    beginSamples(*this, peaks, count, scratch.firstLine, scratch.firstChanges, scratch.secondLine);
}

void LimiterStage::followBlock(BlockScratch& scratch)
{
    const int count = scratch.count;
    const FollowerSteps steps = {
        WideChannelPair{firstAverages[0].reciprocal, firstAverages[1].reciprocal},
        WideChannelPair{secondAverages[0].reciprocal, secondAverages[1].reciprocal},
        ChannelPair{releaseCoeff, releaseCoeff}, ChannelPair{attackCoeff, attackCoeff}};
    FollowerState state = {WideChannelPair{firstAverages[0].sum, firstAverages[1].sum},
                           WideChannelPair{secondAverages[0].sum, secondAverages[1].sum},
                           ChannelPair{releaseFollower1[0], releaseFollower1[1]},
                           ChannelPair{releaseFollower2[0], releaseFollower2[1]},
                           ChannelPair{attackFollower[0], attackFollower[1]}};
    const float* const firstEntering = scratch.firstLine + 2 * firstAverages[0].length;
    float* const secondEntering = scratch.secondLine + 2 * secondAverages[0].length;
#if defined(KORVEL_WIDE_LANES)
    if (wideLanesAvailable())
        wide_lanes::followSamples(state, steps, scratch.firstChanges, firstEntering,
                                  scratch.firstLine, scratch.secondLine, secondEntering,
                                  scratch.gainPairs, count);
    else
#elif defined(KORVEL_NEON_LANES)
    if (neonLanesAvailable())
        neon_lanes::followSamples(state, steps, scratch.firstChanges, firstEntering,
                                  scratch.firstLine, scratch.secondLine, secondEntering,
                                  scratch.gainPairs, count);
    else
#endif
        followSamples(state, steps, scratch.firstChanges, firstEntering, scratch.firstLine,
                      scratch.secondLine, secondEntering, scratch.gainPairs, count);

#if defined(KORVEL_NEON_LANES)
    if (neonLanesAvailable()) {
        neon_lanes::rollRing(firstAverages[0], firstAverages[1], scratch.firstLine + 2 * count);
        neon_lanes::rollRing(secondAverages[0], secondAverages[1], scratch.secondLine + 2 * count);
    } else
#endif
    {
        rollRing(firstAverages[0], firstAverages[1], scratch.firstLine + 2 * count);
        rollRing(secondAverages[0], secondAverages[1], scratch.secondLine + 2 * count);
    }
    for (int c = 0; c < 2; ++c) {
        firstAverages[c].sum = state.firstSum[c];
        secondAverages[c].sum = state.secondSum[c];
        releaseFollower1[c] = state.release1[c];
        releaseFollower2[c] = state.release2[c];
        attackFollower[c] = state.attack[c];
    }
}

void LimiterStage::endBlock(const float* const audio[2], const BlockScratch& scratch,
                            float* const out[2], float* gains)
{
#if defined(KORVEL_NEON_LANES)
    if (neonLanesAvailable()) {
        neon_lanes::endSamples(*this, audio, scratch.gainPairs, scratch.count, out, gains);
        return;
    }
#endif
    endSamples(*this, audio, scratch.gainPairs, scratch.count, out, gains);
}
