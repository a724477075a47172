#pragma once

#include "lanes/delay_ring.h"
#include "lanes/lanes.h"
#include "lanes/minimum_window_lanes.h"
#include "minimum_window.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// MinimumWindow's one-stamp forms, on the lane code of its block form.

inline void MinimumWindow::clear()
{
    oldest = 0;
    split = 0;
    newerMinimum = ChannelPair{__builtin_inff(), __builtin_inff()};
}

inline ChannelPair MinimumWindow::push(int64_t stamp, ChannelPair targets, int64_t span)
{
    return MinimumWindowLanes<WindowLanes>::push(*this, stamp, targets, span);
}

// Box filter as a running sum: a float ring for the value that leaves and a
// double accumulator, so that adding and subtracting for hours does not
// drift.
struct MovingAverage
{
    static constexpr int capacity = 512;

    float ring[capacity] = {};
    double sum = 0.0;
    int32_t position = 0;
    int32_t length = 1;      // 1..512
    double reciprocal = 1.0; // 1 / length

    // Sets the length (clamped to 1..capacity) and clears.
    void design(int32_t requestedLength);
    // As if the average had always seen a gain of 1.0.
    void clear();
    // Adds value, drops the value of length pushes before, returns the mean.
    float push(float value);
};

inline float MovingAverage::push(float value)
{
    const float leaving = ring[position];
    ring[position] = value;
    if (++position >= length)
        position = 0;
    sum += static_cast<double>(value) - static_cast<double>(leaving);
    return static_cast<float>(sum * reciprocal);
}

// The gain computer and delay of a stereo lookahead peak limiter. Each call
// takes one stereo sample and its peak magnitudes and gives back the audio
// delayed by lookaheadLength, times a gain that has brought every peak down
// to at most 1.0 by the time the peak leaves the delay line.
//
// Gain path per channel: target 1/peak (linked towards the smaller of the
// two by link) -> minimum over windowLength samples (lookahead plus hold)
// -> two cascaded box filters spanning lookaheadLength + 1 samples, so the
// gain ramps down over exactly the lookahead -> followers. The release
// followers drop at once and rise through two one-pole sections with
// releaseCoeff; the attack follower moves both ways with attackCoeff; the
// lower of the two paths is the channel gain.
//
// Arrays of two are (left, right). The owner writes releaseCoeff,
// attackCoeff and link, and may rewrite holdLength and windowLength
// between calls; design and clear leave them alone.
struct LimiterStage
{
    static constexpr int windowCapacity = MinimumWindow::capacity;
    static constexpr int averageCapacity = MovingAverage::capacity;
    static constexpr int delayCapacity = 512;
    using DelayLine = DelayRing<delayCapacity>; // the audio's delay, up to 511 samples

    MinimumWindow window;
    MovingAverage firstAverages[2];
    MovingAverage secondAverages[2];
    DelayLine delayLines[2];
    float releaseFollower1[2] = {1.0f, 1.0f};
    float releaseFollower2[2] = {1.0f, 1.0f};
    float attackFollower[2] = {1.0f, 1.0f};
    float releaseCoeff = 0.01f;  // 0..1
    float attackCoeff = 0.0001f; // 0..1
    float link = 0.75f;          // 0 independent .. 1 fully linked
    int32_t lookaheadLength = 1; // audio delay in stage samples
    int32_t holdLength = 0;      // extra samples a minimum is held
    int32_t windowLength = 2;    // lookaheadLength + holdLength + 1, at most 2047
    int32_t firstAverageLength = 1;
    int32_t secondAverageLength = 2;
    int64_t frameCounter = 0; // stage samples since the reset

    // Sizes the averages from their length fields, then clears.
    void design();
    // Forgets all audio and keeps the settings: averages full of 1.0,
    // followers 1.0, window empty, delay lines silent.
    void clear();

    // audio: signed samples; peaks: non-negative magnitudes (a peak that is
    // not above 1, or not a number, asks for no reduction); out: the delayed,
    // gained audio. Returns the smaller channel gain before the output link.
    float process(const float audio[2], const float peaks[2], float out[2]);

    // process for count consecutive samples (0..maxBlockSamples):
    // audio[c][i], peaks[c][i] in, out[c][i] and gains[i] (what the call for
    // sample i returns) out, bit for bit, leaving the same state. out must
    // not overlap audio.
    static constexpr int maxBlockSamples = 512;
    void processBlock(const float* const audio[2], const float* const peaks[2], float* const out[2],
                      float* gains, int count);

  private:
    // processBlock's three steps: targets, window and the averages' inputs;
    // the running sums and followers; the output link and delay. The
    // scratch carries the block from one step to the next.
    struct BlockScratch
    {
        int count = 0;
        float firstLine[2 * (averageCapacity + maxBlockSamples)];  // ring, then the minima
        double firstChanges[2 * maxBlockSamples];                  // entering - leaving
        float secondLine[2 * (averageCapacity + maxBlockSamples)]; // ring, then the averages
        float gainPairs[2 * maxBlockSamples];                      // channel gains
    };
    // A member rather than on the stack: at 2 * (512 + 512) pairs it is the
    // largest buffer of a block.
    BlockScratch blockScratch;
    void beginBlock(const float* const peaks[2], int count, BlockScratch& scratch);
    void followBlock(BlockScratch& scratch);
    void endBlock(const float* const audio[2], const BlockScratch& scratch, float* const out[2],
                  float* gains);
};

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

// ---------------------------------------------------------------------------

inline float LimiterStage::process(const float audio[2], const float peaks[2], float out[2])
{
    float targets[2];
    for (int c = 0; c < 2; ++c)
        targets[c] = peaks[c] > 1.0f ? 1.0f / peaks[c] : 1.0f;
    const float targetMin = targets[1] < targets[0] ? targets[1] : targets[0];
    for (int c = 0; c < 2; ++c)
        targets[c] = targets[c] + (targetMin - targets[c]) * link;

    // The window can hold at most capacity - 1 live entries; a span written
    // by the owner outside 1..2047 must not break the queue.
    int64_t span = windowLength;
    if (span < 1)
        span = 1;
    if (span > windowCapacity - 1)
        span = windowCapacity - 1;
    const ChannelPair minima = window.push(frameCounter, ChannelPair{targets[0], targets[1]}, span);

    float gains[2];
    for (int c = 0; c < 2; ++c) {
        const float smooth = secondAverages[c].push(firstAverages[c].push(minima[c]));

        float release1 = releaseFollower1[c];
        release1 = release1 > smooth ? smooth : release1 + (smooth - release1) * releaseCoeff;
        releaseFollower1[c] = release1;
        const float attack = attackFollower[c] + (smooth - attackFollower[c]) * attackCoeff;
        attackFollower[c] = attack;
        float release2 = releaseFollower2[c];
        release2 = release1 < release2 ? release1 : release2 + (release1 - release2) * releaseCoeff;
        releaseFollower2[c] = release2;
        gains[c] = attack < release2 ? attack : release2;
    }

    const float gainMin = gains[1] < gains[0] ? gains[1] : gains[0];
    for (int c = 0; c < 2; ++c) {
        const float delayed = delayLines[c].step(audio[c], lookaheadLength);
        out[c] = (gains[c] + (gainMin - gains[c]) * link) * delayed;
    }

    ++frameCounter;
    return gainMin;
}
