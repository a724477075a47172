#pragma once

#include "lane_traits.h"

#include <cstdint>
#include <cstring>

// A delay of `delay` samples (taken modulo capacity, a power of two) through
// a ring, for count samples in a row: delayed[n] is the input of delay
// samples before, from the ring for the first ones and from input itself
// after. The result is what writing each sample at position and reading
// back at position - delay gives, one sample at a time.
//
// The delayed samples come in at most three runs, each contiguous in memory:
// delayed[n] for begin[r] <= n < begin[r + 1] is source[r][n - begin[r]].
struct DelayedRuns
{
    const float* source[3];
    int begin[4];
};

template <int capacity>
inline DelayedRuns delayedRuns(const float* ring, int32_t position, int32_t delay,
                               const float* input, int count)
{
    static_assert((capacity & (capacity - 1)) == 0, "the ring wraps by masking");
    constexpr int32_t mask = capacity - 1;
    const int32_t samples = delay & mask;
    const int fromRing = samples < count ? samples : count;
    const int32_t read = (position - samples) & mask;
    const int firstRead = capacity - read < fromRing ? capacity - read : fromRing;
    return DelayedRuns{{ring + read, ring, input}, {0, firstRead, fromRing, count}};
}

// The other half of a delay through a ring: the last inputs of the block go
// into it and position moves on by count.
template <int capacity>
inline void keepInRing(float* ring, int32_t& position, const float* input, int count)
{
    constexpr int32_t mask = capacity - 1;
    const int kept = count < capacity ? count : capacity;
    const int32_t write = (position + count - kept) & mask;
    const float* source = input + (count - kept);
    const int firstPiece = capacity - write < kept ? capacity - write : kept;
    copySamples(ring + write, source, firstPiece);
    copySamples(ring, source + firstPiece, kept - firstPiece);
    position = (position + count) & mask;
}

// Both halves, the runs copied into delayed, which must not overlap input or
// the ring.
template <int capacity>
inline void delayThroughRing(float* ring, int32_t& position, int32_t delay, const float* input,
                             float* delayed, int count)
{
    const DelayedRuns runs = delayedRuns<capacity>(ring, position, delay, input, count);
    for (int r = 0; r < 3; ++r)
        copySamples(delayed + runs.begin[r], runs.source[r], runs.begin[r + 1] - runs.begin[r]);
    keepInRing<capacity>(ring, position, input, count);
}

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

#if defined(__aarch64__)
// A mirrored falling ring of size n (a multiple of four: each sample at p
// and p + n, position p the newest, falling by one a sample), and
// optionally its rising twin (sample at p in the falling ring at n - 1 - p
// and 2n - 1 - p), after count >= n samples written one at a time from
// position: every cell is rewritten, so the last n samples are laid out
// three times in a row (newest first, resp. oldest first) and each ring,
// both halves, is one copy from where the new position puts its first
// cell. Returns the new position. Data movement only; for the arm64 block
// loops, where the sample-by-sample writes cost more than the filtering.
template <int n>
inline int32_t refillMirroredRings(float* falling, float* rising, int32_t position,
                                   const float* samples, int count)
{
    static_assert(n % 4 == 0, "whole vectors");
    using T = LaneTraits<FloatVector>;
    const int32_t newest = static_cast<int32_t>(((position - count) % n + n) % n);
    const float* oldest = samples + count - n;
    float newestFirst[3 * n];
    float oldestFirst[3 * n];
    for (int i = 0; i < n; i += 4) {
        const FloatVector forward = T::load(oldest + i);
        const FloatVector reversed = __builtin_shufflevector(forward, forward, 3, 2, 1, 0);
        for (int copy = 0; copy < 3; ++copy) {
            T::store(newestFirst + copy * n + n - 4 - i, reversed);
            T::store(oldestFirst + copy * n + i, forward);
        }
    }
    // falling[j] = newestFirst[(j - newest) mod n];
    // rising[j] = oldestFirst[(j + newest) mod n]
    std::memcpy(falling, newestFirst + n - newest, sizeof(float) * 2 * n);
    if (rising != nullptr)
        std::memcpy(rising, oldestFirst + newest, sizeof(float) * 2 * n);
    return newest;
}
#endif
