/*
 * Runs the limiter stage over a whole block in three steps and resets its state between streams.
 * The lane code is included once per instruction set, and the resulting functions are gathered in
 * StageKernels tables; the member functions call through the table that engineKernels() supplies.
 * Data passes from step to step in blockScratch: linked minima first, then smoothed gain pairs,
 * then the gained, delayed audio. The steps must run in that order, because each reads what the
 * one before left there.
 */
#include "limiter_stage.h"

#include "engine_kernels.h"

#include "lanes/lanes.h"

#include <cstring>

// Out-of-range requests are clamped, not refused: 0 becomes 1 and 600 becomes 512, so the ring
// index stays inside the array and the reciprocal is finite.
void MovingAverage::design(int32_t requestedLength)
{
    int32_t clamped = requestedLength;
    if (clamped < 1)
        clamped = 1;
    if (clamped > capacity)
        clamped = capacity;
    length = clamped;
    reciprocal = 1.0 / clamped;
    // Must follow the new length, since clear fills that many slots and derives the sum from it.
    clear();
}

void MovingAverage::clear()
{
    position = 0;
    // Slots past length need no reset: push wraps position before reaching them.
    for (int32_t i = 0; i < length; ++i)
        ring[i] = 1.0f;
    // The sum has to equal the ring's contents, here length ones, because later pushes only add
    // differences; a mismatch would offset the mean for good.
    sum = length;
}

void LimiterStage::design()
{
    // Both channels get equal lengths, which the block path relies on: it unrolls and rolls the
    // two rings together, using the left one's length and position.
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
    // The window's entries are stamped from frameCounter, so the two restart together; old stamps
    // beside a counter back at 0 would not expire when they should.
    window.clear();
    frameCounter = 0;
}

namespace {

#include "limiter_stage_lanes.h"

} // namespace

#if defined(KORVEL_WIDE_LANES)
KORVEL_WIDE_LANES_BEGIN

// mask ? a : b, as selectLanes in lanes/lane_traits.h, but defined inside the
// region: a template from outside it could not take AVX lanes by value.
template <typename Mask, typename Lanes> inline Lanes selectLanes(Mask mask, Lanes a, Lanes b)
{
    return mask ? a : b;
}

#include "limiter_stage_lanes.h"

// The targets eight at a time: their divisions are what the first step
// waits for.
struct WideStageLanes : VectorStageLanes
{
    using Targets = WideFloatVector;
};

KORVEL_WIDE_LANES_END
#endif

#if defined(KORVEL_NEON_LANES)
KORVEL_NEON_LANES_BEGIN

#include "lanes/minimum_window_lanes.h"
#include "limiter_stage_lanes.h"

// Everything in NEON's own lanes; a pair widens in place.
struct NeonStageLanes
{
    using Targets = NeonFloats;
    using Pair = NeonPair;
    using WidePair = NeonWidePair;
    using Minima = NeonFloats;
    using Pass = NeonFloats;
    using Gain = NeonFloats;
    // followSamples then takes entering minus leaving straight from firstLine, and beginSamples
    // leaves firstChanges unwritten.
    static constexpr bool widenChanges = true;
};

KORVEL_NEON_LANES_END
#endif

const StageKernels baselineStageKernels = {beginSamples<VectorStageLanes>,
                                           followSamples<VectorStageLanes>, rollRing<float>,
                                           endSamples<VectorStageLanes>};
#if defined(KORVEL_WIDE_LANES)
// The last step has no copy of its own for AVX.
const StageKernels avxStageKernels = {wide_lanes::beginSamples<wide_lanes::WideStageLanes>,
                                      wide_lanes::followSamples<wide_lanes::WideStageLanes>,
                                      wide_lanes::rollRing<float>, endSamples<VectorStageLanes>};
#endif
#if defined(KORVEL_NEON_LANES)
const StageKernels neonStageKernels = {neon_lanes::beginSamples<neon_lanes::NeonStageLanes>,
                                       neon_lanes::followSamples<neon_lanes::NeonStageLanes>,
                                       neon_lanes::rollRing<NeonFloats>,
                                       neon_lanes::endSamples<neon_lanes::NeonStageLanes>};
#endif

// count must not exceed maxBlockSamples, as nothing here clamps it and the scratch arrays are
// sized for it.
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
    engineKernels().stage->begin(*this, peaks, count, scratch.firstLine, scratch.firstChanges,
                                 scratch.secondLine);
}

void LimiterStage::followBlock(BlockScratch& scratch)
{
    const int count = scratch.count;
    const FollowerSteps steps = {
        WideChannelPair{firstAverages[0].reciprocal, firstAverages[1].reciprocal},
        WideChannelPair{secondAverages[0].reciprocal, secondAverages[1].reciprocal},
        ChannelPair{releaseCoeff, releaseCoeff}, ChannelPair{attackCoeff, attackCoeff}};
    // The state is copied into left/right pairs for the loop and written back below, so the next
    // block or a single process call continues from it.
    FollowerState state = {WideChannelPair{firstAverages[0].sum, firstAverages[1].sum},
                           WideChannelPair{secondAverages[0].sum, secondAverages[1].sum},
                           ChannelPair{releaseFollower1[0], releaseFollower1[1]},
                           ChannelPair{releaseFollower2[0], releaseFollower2[1]},
                           ChannelPair{attackFollower[0], attackFollower[1]}};
    // The line holds length old pairs, then the block's new ones. With length 14, sample 0 drops
    // pair 0 and adds pair 14, hence the offset of 2 * 14 floats.
    const float* const firstEntering = scratch.firstLine + 2 * firstAverages[0].length;
    float* const secondEntering = scratch.secondLine + 2 * secondAverages[0].length;
    const StageKernels& kernels = *engineKernels().stage;
    kernels.follow(state, steps, scratch.firstChanges, firstEntering, scratch.firstLine,
                   scratch.secondLine, secondEntering, scratch.gainPairs, count);
    // After count samples the live history is the length pairs starting at pair count: for length
    // 14 and count 64, pairs 64 to 77. The second line can only be rolled once follow has written
    // its entering averages.
    kernels.rollRing(firstAverages[0], firstAverages[1], scratch.firstLine + 2 * count);
    kernels.rollRing(secondAverages[0], secondAverages[1], scratch.secondLine + 2 * count);
    for (int c = 0; c < 2; ++c) {
        firstAverages[c].sum = state.firstSum[c];
        secondAverages[c].sum = state.secondSum[c];
        releaseFollower1[c] = state.release1[c];
        releaseFollower2[c] = state.release2[c];
        attackFollower[c] = state.attack[c];
    }
}

// This step also stores the block's audio in the delay lines and advances frameCounter by count,
// so the next block's window stamps carry on without a gap.
void LimiterStage::endBlock(const float* const audio[2], const BlockScratch& scratch,
                            float* const out[2], float* gains)
{
    engineKernels().stage->end(*this, audio, scratch.gainPairs, scratch.count, out, gains);
}
