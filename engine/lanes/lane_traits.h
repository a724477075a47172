#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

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

// The baseline loops' lanes: FloatVector where it lives in vector
// registers, plain floats where each of its lanes would be a scalar
// operation of its own (there the compiler moves them through memory).
using BaselineLanes = std::conditional<vectorRegisters, FloatVector, float>::type;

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

inline FloatVector magnitudeOf(FloatVector value)
{
    return LaneTraits<FloatVector>::magnitude(value);
}

// Keeps a loaded value in a register for its later uses. With eight lanes
// the compiler otherwise folds the same load into each instruction that
// reads the value, which costs a load port per use in loops that are bound
// by their loads. Changes no bit: the value passes through untouched.
template <typename Lanes> inline void holdInRegister(Lanes&) {}

// Copies count floats unless there are none: most of the ring's pieces are
// empty, and a call costs more than the copy of a few samples.
inline void copySamples(float* target, const float* source, int count)
{
    if (count > 0)
        std::memcpy(target, source, sizeof(float) * static_cast<size_t>(count));
}
