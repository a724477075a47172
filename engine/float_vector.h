#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Four floats side by side for the block loops: SSE2 on x86_64, NEON on
// arm64. On 32-bit ARM the compiler keeps these vectors in scalar registers
// (the ARMv7 vector unit flushes subnormals and is not IEEE), so every
// target rounds each lane exactly as the scalar code does.
//
// The block loops are written once as templates over the lane type and
// instantiated for FloatVector (four consecutive outputs) and for plain float
// (the tail of a block). Only element-wise IEEE operations are used: separate
// multiply and add (contraction is off for the whole tree), and
// compare-and-select in place of min and max instructions, which treat NaN
// and -0 differently from the comparisons they would replace.
using FloatVector = float __attribute__((vector_size(16)));
using MaskVector = int32_t __attribute__((vector_size(16)));

// Whether FloatVector lives in vector registers (SSE2, and NEON on arm64).
// On 32-bit ARM each lane is a scalar operation of its own, so a loop that
// spends more operations to shorten its chain of dependent ones does not pay
// there.
#if defined(__SSE2__) || defined(__aarch64__)
constexpr bool vectorRegisters = true;
#else
constexpr bool vectorRegisters = false;
#endif

template <typename Lanes> struct LaneTraits;

template <> struct LaneTraits<float>
{
    static constexpr int width = 1;
    static float load(const float* source) { return *source; }
    static void store(float* target, float value) { *target = value; }
    static float splat(float value) { return value; }
    static float magnitude(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        bits &= 0x7fffffffu;
        std::memcpy(&value, &bits, sizeof bits);
        return value;
    }
    // a > b ? a : b, with the comparison's own answer for NaN and -0.
    static float greaterOf(float a, float b) { return a > b ? a : b; }
    // a < b ? a : b
    static float lesserOf(float a, float b) { return a < b ? a : b; }
};

template <> struct LaneTraits<FloatVector>
{
    static constexpr int width = 4;
    static FloatVector load(const float* source)
    {
        FloatVector value;
        std::memcpy(&value, source, sizeof value);
        return value;
    }
    static void store(float* target, FloatVector value)
    {
        std::memcpy(target, &value, sizeof value);
    }
    static FloatVector splat(float value) { return FloatVector{value, value, value, value}; }
    static FloatVector magnitude(FloatVector value)
    {
        MaskVector bits;
        std::memcpy(&bits, &value, sizeof bits);
        bits &= 0x7fffffff;
        std::memcpy(&value, &bits, sizeof bits);
        return value;
    }
    static FloatVector greaterOf(FloatVector a, FloatVector b) { return a > b ? a : b; }
    static FloatVector lesserOf(FloatVector a, FloatVector b) { return a < b ? a : b; }
};

// mask ? a : b, lane by lane, for the vector-extension lanes and for plain
// floats with a bool; NEON's lanes have their own.
template <typename Mask, typename Lanes> inline Lanes selectLanes(Mask mask, Lanes a, Lanes b)
{
    return mask ? a : b;
}

// a[0], b[0], a[1], b[1], ...: the lanes of two vectors as pairs.
inline void storeInterleaved(float* target, float a, float b)
{
    target[0] = a;
    target[1] = b;
}

inline void storeInterleaved(float* target, FloatVector a, FloatVector b)
{
    LaneTraits<FloatVector>::store(target, __builtin_shufflevector(a, b, 0, 4, 1, 5));
    LaneTraits<FloatVector>::store(target + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
}

// pairs[0], pairs[2], ... into first and pairs[1], pairs[3], ... into second.
inline void loadDeinterleaved(const float* pairs, float& first, float& second)
{
    first = pairs[0];
    second = pairs[1];
}

inline void loadDeinterleaved(const float* pairs, FloatVector& first, FloatVector& second)
{
    const FloatVector low = LaneTraits<FloatVector>::load(pairs);
    const FloatVector high = LaneTraits<FloatVector>::load(pairs + 4);
    first = __builtin_shufflevector(low, high, 0, 2, 4, 6);
    second = __builtin_shufflevector(low, high, 1, 3, 5, 7);
}

// The two channels of a stereo recursion side by side: left in lane 0, right
// in lane 1, in single and in double precision.
using ChannelPair = float __attribute__((vector_size(8)));
using WideChannelPair = double __attribute__((vector_size(16)));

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

// Copies count floats unless there are none: most of the ring's pieces are
// empty, and a call costs more than the copy of a few samples.
inline void copySamples(float* target, const float* source, int count)
{
    if (count > 0)
        std::memcpy(target, source, sizeof(float) * static_cast<size_t>(count));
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

// Four doubles side by side, for the rare lanes that compute in double.
// Only code compiled for the block loops' own instruction set passes them
// around, and then by reference: without AVX a 32-byte vector has no
// register of its own to travel in.
using DoubleVector = double __attribute__((vector_size(32)));

inline void takeMagnitude(DoubleVector& value)
{
    using Bits = int64_t __attribute__((vector_size(32)));
    Bits bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits &= 0x7fffffffffffffff;
    std::memcpy(&value, &bits, sizeof bits);
}

// Lane masks of the channel pair's comparisons, and its integer counters.
using ChannelPairMask = int32_t __attribute__((vector_size(8)));

// {previous[3], current[0], current[1], current[2]}: for four consecutive
// samples, the sample before each of them.
inline FloatVector precedingLanes(FloatVector previous, FloatVector current)
{
    return __builtin_shufflevector(previous, current, 3, 4, 5, 6);
}

// True when every lane of a comparison's answer is true.
inline bool allLanes(MaskVector mask)
{
#if defined(__SSE2__)
    __m128 bits;
    std::memcpy(&bits, &mask, sizeof bits);
    return _mm_movemask_ps(bits) == 0xf;
#else
    return (mask[0] & mask[1] & mask[2] & mask[3]) != 0;
#endif
}

// True when some lane of a channel pair's comparison is true.
inline bool anyLane(ChannelPairMask mask)
{
    int64_t bits;
    std::memcpy(&bits, &mask, sizeof bits);
    return bits != 0;
}

// True when some lane of a comparison's answer is true.
inline bool anyLane(MaskVector mask)
{
#if defined(__SSE2__)
    __m128 bits;
    std::memcpy(&bits, &mask, sizeof bits);
    return _mm_movemask_ps(bits) != 0;
#else
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

inline ChannelPair magnitudeOf(ChannelPair value)
{
    ChannelPairMask bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy(&value, &bits, sizeof bits);
    return value;
}

inline FloatVector magnitudeOf(FloatVector value)
{
    return LaneTraits<FloatVector>::magnitude(value);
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

// Eight floats side by side on x86_64 processors with AVX, chosen at run
// time (wideLanesAvailable). Only code compiled for AVX may hold these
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
// run time (broadLanesAvailable), on the same terms as the eight: only the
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

// Whether this processor and its system run AVX code (settled when the
// library is loaded) and the wide lanes are allowed.
bool wideLanesAvailable();
// Whether this processor and its system run AVX-512F code (settled when
// the library is loaded) and the wide and broad lanes are allowed.
bool broadLanesAvailable();
// Let tests run the four-lane copies on a processor with AVX, as a
// processor without it would (allowWideLanes(false), which takes the broad
// lanes too), or the eight-lane ones on a processor with AVX-512F
// (allowBroadLanes(false)); the plug-in never calls them.
void allowWideLanes(bool allowed);
void allowBroadLanes(bool allowed);
#endif

// Keeps a loaded value in a register for its later uses. With eight lanes
// the compiler otherwise folds the same load into each instruction that
// reads the value, which costs a load port per use in loops that are bound
// by their loads. Changes no bit: the value passes through untouched.
template <typename Lanes> inline void holdInRegister(Lanes&) {}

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

#if defined(__aarch64__) && defined(__GNUC__) && !defined(__clang__)
// The arm64 block kernels (Advanced SIMD, baseline there), whose register
// barriers and optimize attributes are written for GCC's passes.
#define KORVEL_AARCH64_LANES 1
#endif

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
