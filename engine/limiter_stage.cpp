/*
 * Sets up and resets the lookahead limiter stage and runs it over whole blocks. Peaks become
 * windowed minima in the scratch, the minima become channel gains through two running sums and the
 * followers, and the gains then meet the delayed audio. Splitting the work this way keeps the
 * sample-by-sample recursion in the middle step alone. State is taken from the members and put
 * back within each block, so block calls and single-sample calls can follow one another. Both
 * channels' averages must share one length and position, because the pair code reads these from
 * the left channel.
 */
#include "limiter_stage.h"

#include "float_vector.h"

#include <cstring>

void MovingAverage::design(int32_t requestedLength)
{
    int32_t clamped = requestedLength;
    // A length of 0 would make the reciprocal infinite, and one above capacity would run past the
    // ring: 600 becomes 512.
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
    // Only the first length entries are filled, so length must be set before this runs.
    for (int32_t i = 0; i < length; ++i)
        ring[i] = 1.0f;
    // The sum must equal the ring's total: push only adds differences, so a mismatch here would
    // stay in the mean for good.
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
        for (float& sample : delayLines[c].samples)
            sample = 0.0f;
        delayLines[c].position = 0;
    }
    // Window and counter restart together. If the counter kept a high stamp, the first push would
    // rebuild its minima over stale targets still in the ring.
    window.clear();
    frameCounter = 0;
}

namespace {

// A moving average's ring, oldest first, as pairs at the front of a linear
// buffer: the block's values follow it, so the value that leaves at sample n
// sits n pairs in and no index wraps.
void unrollRing(const MovingAverage& left, const MovingAverage& right, float* line)
{
    // push reads the leaving value at position, so that entry is the oldest. With length 3 and
    // position 1 the order is 1, 2, 0.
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
    // Single pushes could leave another position, but only the order of age matters to later
    // calls.
    left.position = 0;
    right.position = 0;
}

// What enters a moving average minus what leaves it, in double.
void differences(const float* entering, const float* leaving, double* changes, int count)
{
    for (int i = 0; i < count; ++i)
        changes[i] = static_cast<double>(entering[i]) - static_cast<double>(leaving[i]);
}

// The linked output gain times the delayed audio, Lanes samples at a time.
template <typename Lanes>
inline void applyGain(const float* channelGain, const float* gainMin, const float* delayed,
                      float link, float* out)
{
    using T = LaneTraits<Lanes>;
    const Lanes gain = T::load(channelGain);
    // The order of operations matches process, which keeps the results bit-identical. With gain
    // 0.8, minimum 0.5 and link 0.75 the factor is 0.575.
    T::store(out, (gain + (T::load(gainMin) - gain) * T::splat(link)) * T::load(delayed));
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

// The lanes the stage's targets are taken in.
using TargetLanes = FloatVector;

#include "limiter_stage_lanes.h"

} // namespace

#if defined(KORVEL_WIDE_LANES)
KORVEL_WIDE_LANES_BEGIN

using TargetLanes = WideFloatVector;

#include "limiter_stage_lanes.h"

KORVEL_WIDE_LANES_END
#endif

void LimiterStage::processBlock(const float* const audio[2], const float* const peaks[2],
                                float* const out[2], float* gains, int count)
{
    // count must not exceed maxBlockSamples; nothing here checks it.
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
    // The first averages' results land behind the old ring. With a length of 4, the value leaving
    // at sample 6 is the one that entered at sample 2 of this same block, so this average cannot
    // be prepared ahead as the first one's changes are.
    float* const secondEntering = scratch.secondLine + 2 * secondAverages[0].length;
#if defined(KORVEL_WIDE_LANES)
    if (wideLanesAvailable())
        wide_lanes::followSamples(state, steps, scratch.firstChanges, scratch.secondLine,
                                  secondEntering, scratch.gainPairs, count);
    else
#endif
        followSamples(state, steps, scratch.firstChanges, scratch.secondLine, secondEntering,
                      scratch.gainPairs, count);

    // The line holds length + count pairs, so skipping count leaves the newest length, including
    // old ring values when the block is shorter than the average.
    rollRing(firstAverages[0], firstAverages[1], scratch.firstLine + 2 * count);
    rollRing(secondAverages[0], secondAverages[1], scratch.secondLine + 2 * count);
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
    const int count = scratch.count;
    float channelGains[2][maxBlockSamples];
    for (int n = 0; n < count; ++n) {
        const float left = scratch.gainPairs[2 * n];
        const float right = scratch.gainPairs[2 * n + 1];
        channelGains[0][n] = left;
        channelGains[1][n] = right;
        gains[n] = right < left ? right : left;
    }
    // A copy the compiler can keep in a register: as far as it knows, the
    // outputs could overlap the member.
    const float outputLink = link;
    for (int c = 0; c < 2; ++c) {
        // The gain meets the delayed audio where it lies, in the ring or in
        // the block's own input.
        const DelayedRuns runs = delayedRuns<delayCapacity>(
            delayLines[c].samples, delayLines[c].position, lookaheadLength, audio[c], count);
        // With a lookahead of 26 and 100 samples, outputs 0 to 25 come from the ring, split where
        // it wraps, and the other 74 from audio itself.
        for (int r = 0; r < 3; ++r) {
            const int begin = runs.begin[r];
            const int length = runs.begin[r + 1] - begin;
            const float* delayed = runs.source[r];
            int n = 0;
            for (; n + 4 <= length; n += 4)
                applyGain<FloatVector>(channelGains[c] + begin + n, gains + begin + n, delayed + n,
                                       outputLink, out[c] + begin + n);
            for (; n < length; ++n)
                applyGain<float>(channelGains[c] + begin + n, gains + begin + n, delayed + n,
                                 outputLink, out[c] + begin + n);
        }
        // Stored only now, since the runs above still read the older samples in the ring. Because
        // audio is read again here, an out that overlapped it would put gained samples into the
        // delay.
        keepInRing<delayCapacity>(delayLines[c].samples, delayLines[c].position, audio[c], count);
    }
    // The window needs consecutive stamps, so the next block must start exactly count later.
    frameCounter += count;
}
