#pragma once

#include "lane_set.h"
#include "lane_traits.h"

// Eight floats side by side on x86_64 processors with AVX, chosen at run
// time (lane_set.h). Only code compiled for AVX may hold these
// vectors: a block loop includes its lane templates a second time inside a
// `#pragma GCC target("avx")` region and instantiates them there. The
// operations are the same element-wise IEEE ones, without fused
// multiply-add, so the bits are those of the four-lane and scalar forms.
// (GCC only: the shipped builds use it, and other compilers keep four lanes.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KORVEL_WIDE_LANES 1
#define WIDE_LANES_MEMBER __attribute__((target("avx")))

using WideFloatVector = float __attribute__((vector_size(32)));
using WideMaskVector = int32_t __attribute__((vector_size(32)));

template <> struct LaneTraits<WideFloatVector>
{
    static constexpr int width = 8;
    WIDE_LANES_MEMBER static WideFloatVector load(const float* source)
    {
        WideFloatVector value;
        std::memcpy(&value, source, sizeof value);
        return value;
    }
    WIDE_LANES_MEMBER static void store(float* target, WideFloatVector value)
    {
        std::memcpy(target, &value, sizeof value);
    }
    WIDE_LANES_MEMBER static WideFloatVector splat(float value)
    {
        return WideFloatVector{value, value, value, value, value, value, value, value};
    }
    WIDE_LANES_MEMBER static WideFloatVector magnitude(WideFloatVector value)
    {
        WideMaskVector bits;
        std::memcpy(&bits, &value, sizeof bits);
        bits &= 0x7fffffff;
        std::memcpy(&value, &bits, sizeof bits);
        return value;
    }
    WIDE_LANES_MEMBER static WideFloatVector greaterOf(WideFloatVector a, WideFloatVector b)
    {
        return a > b ? a : b;
    }
    WIDE_LANES_MEMBER static WideFloatVector lesserOf(WideFloatVector a, WideFloatVector b)
    {
        return a < b ? a : b;
    }
};

WIDE_LANES_MEMBER inline void storeInterleaved(float* target, WideFloatVector a, WideFloatVector b)
{
    using T = LaneTraits<WideFloatVector>;
    T::store(target, __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11));
    T::store(target + 8, __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15));
}

// Sixteen floats side by side on x86_64 processors with AVX-512F, chosen at
// run time, on the same terms as the eight: only the
// filters' block loops, which are bound by how many products a cycle
// takes, have a copy for them.
using BroadFloatVector = float __attribute__((vector_size(64)));
using BroadMaskVector = int32_t __attribute__((vector_size(64)));
#define BROAD_LANES_MEMBER __attribute__((target("avx512f")))

template <> struct LaneTraits<BroadFloatVector>
{
    static constexpr int width = 16;
    BROAD_LANES_MEMBER static BroadFloatVector load(const float* source)
    {
        BroadFloatVector value;
        std::memcpy(&value, source, sizeof value);
        return value;
    }
    BROAD_LANES_MEMBER static void store(float* target, BroadFloatVector value)
    {
        std::memcpy(target, &value, sizeof value);
    }
    BROAD_LANES_MEMBER static BroadFloatVector splat(float value)
    {
        return BroadFloatVector{value, value, value, value, value, value, value, value,
                                value, value, value, value, value, value, value, value};
    }
    BROAD_LANES_MEMBER static BroadFloatVector magnitude(BroadFloatVector value)
    {
        BroadMaskVector bits;
        std::memcpy(&bits, &value, sizeof bits);
        bits &= 0x7fffffff;
        std::memcpy(&value, &bits, sizeof bits);
        return value;
    }
    BROAD_LANES_MEMBER static BroadFloatVector greaterOf(BroadFloatVector a, BroadFloatVector b)
    {
        return a > b ? a : b;
    }
};

BROAD_LANES_MEMBER inline void storeInterleaved(float* target, BroadFloatVector a,
                                                BroadFloatVector b)
{
    using T = LaneTraits<BroadFloatVector>;
    T::store(target,
             __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    T::store(target + 16, __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                                  29, 14, 30, 15, 31));
}

// A file's AVX region: its lane code, included a second time between these
// two, is compiled for AVX into the namespace wide_lanes, private to the
// file.
#define KORVEL_WIDE_LANES_BEGIN                                                                    \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx\")") namespace wide_lanes                \
    {                                                                                              \
        namespace {
#define KORVEL_WIDE_LANES_END                                                                      \
    }                                                                                              \
    }                                                                                              \
    _Pragma("GCC pop_options")

// Likewise for AVX-512F, into the namespace broad_lanes.
#define KORVEL_BROAD_LANES_BEGIN                                                                   \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx512f\")") namespace broad_lanes           \
    {                                                                                              \
        namespace {
#define KORVEL_BROAD_LANES_END KORVEL_WIDE_LANES_END

#endif

// holdInRegister for the wider lanes (see lane_traits.h).

#if defined(KORVEL_WIDE_LANES)
template <> WIDE_LANES_MEMBER inline void holdInRegister(WideFloatVector& value)
{
    __asm__("" : "+x"(value));
}
template <> BROAD_LANES_MEMBER inline void holdInRegister(BroadFloatVector& value)
{
    __asm__("" : "+v"(value));
}
#endif
