#pragma once

#include "../float_vector.h"

#include <cstdint>

// A delay line of up to capacity - 1 samples (capacity a power of two): the
// last capacity inputs in a ring, and where the next one goes. Each sample
// is written before the one of delay samples earlier is read back, so a
// delay of 0 gives the input itself.
template <int capacity> struct DelayRing
{
    static_assert((capacity & (capacity - 1)) == 0, "the ring wraps by masking");
    static constexpr int32_t mask = capacity - 1;

    float samples[capacity] = {};
    int32_t position = 0;

    // Forgets what came in: the next outputs are value (silence unless
    // said otherwise).
    void clear(float value = 0.0f)
    {
        for (float& sample : samples)
            sample = value;
        position = 0;
    }

    // One sample in, the one of delay samples before out.
    float step(float input, int32_t delay)
    {
        samples[position] = input;
        const float delayed = samples[static_cast<uint32_t>(position - delay) & mask];
        position = (position + 1) & mask;
        return delayed;
    }

    // count samples of input, written to delayed delay samples late, as
    // count calls of step leave them. delayed must not overlap input.
    void delayBlock(const float* input, float* delayed, int32_t delay, int count)
    {
        delayThroughRing<capacity>(samples, position, delay, input, delayed, count);
    }

    // The halves of delayBlock, for a caller that takes the delayed samples
    // where they lie: the runs they come in (from the ring and from input),
    // then the block kept in the ring.
    DelayedRuns runs(int32_t delay, const float* input, int count) const
    {
        return delayedRuns<capacity>(samples, position, delay, input, count);
    }
    void keep(const float* input, int count)
    {
        keepInRing<capacity>(samples, position, input, count);
    }
};
