#pragma once

#include "lanes/lanes.h"

#include <cstdint>

// Sliding minima of the two channels' targets from stamp `oldest` up to the
// newest, where oldest only ever moves forward (to newest - span + 1, or
// further when the window has shrunk before). The window is split in two
// parts: stamps oldest..split-1 keep their suffix minima (the minimum from
// each up to split - 1), stamps split..newest only their running minimum.
// When oldest passes split, the suffix minima are rebuilt over the whole
// window in one backward pass, so every sample costs a constant number of
// comparisons on average and no branch depends on the audio. With link
// within 0..1 the targets are finite and never -0, so the minimum of a window
// has one bit pattern, whichever comparisons find it. Both channels see the
// same stamps and span, so they share the bookkeeping and are stored as
// (left, right) pairs.
struct MinimumWindow
{
    static constexpr int capacity = 2048;

    float values[2 * capacity] = {};       // targets of stamp s at 2 * (s mod capacity)
    float suffixMinima[2 * capacity] = {}; // for oldest <= s < split, likewise
    int64_t oldest = 0;
    int64_t split = 0;
    ChannelPair newerMinimum = {}; // minima of the targets split..newest; +inf when none

    // Forgets every target.
    void clear();
    // Adds the targets of stamp (one more than the last), drops the stamps
    // at or before stamp - span (span 1..capacity - 1), returns the minima.
    // MinimumWindowLanes::pushBlock (lanes/minimum_window_lanes.h) is the
    // same for a block of stamps.
    ChannelPair push(int64_t stamp, ChannelPair targets, int64_t span);
};

// The lanes the window's scans take two samples in on this build's own
// instruction set (see lanes/minimum_window_lanes.h).
using WindowLanes = BaselineLanes;

// The shuffles of the scans, for the vector-extension lanes; NEON's lanes
// have their own. A FloatVector holds two (left, right) pairs: the lower
// half (lanes 0 and 1) and the upper half (lanes 2 and 3).

// {a's lower half, b's lower half}
inline FloatVector lowerHalves(FloatVector a, FloatVector b)
{
    return __builtin_shufflevector(a, b, 0, 1, 4, 5);
}

// {a's upper half, b's lower half}
inline FloatVector upperLowerHalves(FloatVector a, FloatVector b)
{
    return __builtin_shufflevector(a, b, 2, 3, 4, 5);
}

inline FloatVector lowerHalfTwice(FloatVector value)
{
    return __builtin_shufflevector(value, value, 0, 1, 0, 1);
}

inline FloatVector upperHalfTwice(FloatVector value)
{
    return __builtin_shufflevector(value, value, 2, 3, 2, 3);
}

inline ChannelPair lowerPair(FloatVector value)
{
    return ChannelPair{value[0], value[1]};
}

inline void loadPairTwice(FloatVector& into, const float* pair)
{
    into = FloatVector{pair[0], pair[1], pair[0], pair[1]};
}

inline void setPairTwice(FloatVector& into, ChannelPair pair)
{
    into = FloatVector{pair[0], pair[1], pair[0], pair[1]};
}
