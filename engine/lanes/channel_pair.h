#pragma once

#include "lane_traits.h"

#include <cstdint>
#include <cstring>

// The two channels of a stereo recursion side by side: left in lane 0, right
// in lane 1, in single and in double precision.
using ChannelPair = float __attribute__((vector_size(8)));
using WideChannelPair = double __attribute__((vector_size(16)));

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

// A channel pair rounded to single precision, and widened to double. On
// x86_64 each is the one SSE2 instruction for two lanes; the generic
// conversions would go through four lanes and clear the upper half first.
inline ChannelPair narrowPair(WideChannelPair wide)
{
#if defined(__SSE2__)
    __m128d lanes;
    std::memcpy(&lanes, &wide, sizeof lanes);
    const __m128 narrow = _mm_cvtpd_ps(lanes);
    ChannelPair pair;
    std::memcpy(&pair, &narrow, sizeof pair);
    return pair;
#else
    return __builtin_convertvector(wide, ChannelPair);
#endif
}

inline WideChannelPair widenPair(ChannelPair pair)
{
#if defined(__SSE2__)
    const FloatVector four = __builtin_shufflevector(pair, pair, 0, 1, -1, -1);
    __m128 lanes;
    std::memcpy(&lanes, &four, sizeof lanes);
    const __m128d wide = _mm_cvtps_pd(lanes);
    WideChannelPair result;
    std::memcpy(&result, &wide, sizeof result);
    return result;
#else
    return __builtin_convertvector(pair, WideChannelPair);
#endif
}

// Lane masks of the channel pair's comparisons, and its integer counters.
using ChannelPairMask = int32_t __attribute__((vector_size(8)));

// True when some lane of a channel pair's comparison is true.
inline bool anyLane(ChannelPairMask mask)
{
    int64_t bits;
    std::memcpy(&bits, &mask, sizeof bits);
    return bits != 0;
}

inline ChannelPair magnitudeOf(ChannelPair value)
{
    ChannelPairMask bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

// The channel pair of a recursion as the processor steps it fastest. SSE
// has no two-lane float operations: a two-lane vector costs a clearing of
// the upper lanes before each operation, and its constants cannot come
// straight from memory. So on x86_64 the pair fills lanes 0 and 1 of a
// four-lane vector and lanes 2 and 3 stay zero; elsewhere it is the
// two-lane vector, which NEON steps natively and which costs ARMv7 half the
// scalar operations.
#if defined(__SSE2__)
using StepPair = FloatVector;
using StepPairMask = MaskVector;
#else
using StepPair = ChannelPair;
using StepPairMask = ChannelPairMask;
#endif
