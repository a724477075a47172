#pragma once

// Four floats in a NEON register, on 64-bit ARM (where the vector unit is
// part of the architecture) and on 32-bit ARM for processors that have it
// (every ARMv7 board from the Raspberry Pi 2 on); the 32-bit library itself
// keeps the armhf baseline (VFPv3-D16) and takes these lanes only where
// lane_set.h chooses them.
//
// On 64-bit ARM the vector unit is IEEE in every lane, and the lanes are
// here for what GCC makes of the vector-extension types there: it moves
// two-lane pairs through the integer registers to widen or narrow them,
// tests masks lane by lane, and keeps four-lane doubles in memory. The rest
// of this comment is about 32-bit ARM.
//
// GCC keeps vector-extension floats out of NEON registers on 32-bit ARM,
// because the unit always flushes subnormals to zero and always answers the
// default NaN. Processing runs with the VFP unit set the same way (FPSCR's
// FZ and DN bits, see FlushToZeroScope), so there the two give the same bits
// for every operation used here: separate IEEE multiply and add in
// round-to-nearest, comparisons, and bit operations for magnitudes and
// selects. The lanes are therefore a class of their own whose operators are
// the NEON instructions; a block loop that is written once for every lane
// type spells its selects selectLanes(mask, a, b), which is `mask ? a : b`
// for the vector-extension types.
//
// NEON has no division: reciprocalLanes takes the VFP divisions a scalar
// loop takes, on the lanes where they lie. Double precision stays in VFP
// (ARMv7 NEON has no double lanes).
#include "channel_pair.h"
#include "lane_set.h"
#include "lane_traits.h"

#if defined(__aarch64__) && defined(__GNUC__) && !defined(__clang__)
// The arm64 block kernels (Advanced SIMD, baseline there), whose register
// barriers and optimize attributes are written for GCC's passes.
#define KORVEL_AARCH64_LANES 1
#endif

#if defined(__aarch64__) || (defined(__arm__) && defined(__GNUC__) && !defined(__clang__))
#define KORVEL_NEON_LANES 1

#include <arm_neon.h>

#if defined(__aarch64__)
#define NEON_LANES_MEMBER __attribute__((always_inline)) inline
#else
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#define NEON_LANES_MEMBER __attribute__((target("fpu=neon"), always_inline)) inline
#endif

struct NeonMask
{
    uint32x4_t bits;
};

struct NeonFloats
{
    float32x4_t lanes;

    NEON_LANES_MEMBER float operator[](int lane) const
    {
        float values[4];
        vst1q_f32(values, lanes);
        return values[lane];
    }
    NEON_LANES_MEMBER NeonFloats& operator+=(NeonFloats other)
    {
        lanes = vaddq_f32(lanes, other.lanes);
        return *this;
    }
    NEON_LANES_MEMBER NeonFloats& operator-=(NeonFloats other)
    {
        lanes = vsubq_f32(lanes, other.lanes);
        return *this;
    }
    NEON_LANES_MEMBER NeonFloats& operator*=(NeonFloats other)
    {
        lanes = vmulq_f32(lanes, other.lanes);
        return *this;
    }
};

NEON_LANES_MEMBER NeonFloats operator+(NeonFloats a, NeonFloats b)
{
    return {vaddq_f32(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonFloats operator-(NeonFloats a, NeonFloats b)
{
    return {vsubq_f32(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonFloats operator*(NeonFloats a, NeonFloats b)
{
    return {vmulq_f32(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonFloats operator-(NeonFloats a)
{
    return {vnegq_f32(a.lanes)};
}

// GCC's own comparison intrinsics go through the vector extension, which
// leaves NEON on 32-bit ARM as explained above; there these are the
// instructions.
NEON_LANES_MEMBER NeonMask operator>(NeonFloats a, NeonFloats b)
{
#if defined(__aarch64__)
    return {vcgtq_f32(a.lanes, b.lanes)};
#else
    NeonMask mask;
    __asm__("vcgt.f32 %q0, %q1, %q2" : "=w"(mask.bits) : "w"(a.lanes), "w"(b.lanes));
    return mask;
#endif
}
NEON_LANES_MEMBER NeonMask operator<(NeonFloats a, NeonFloats b)
{
    return b > a;
}
NEON_LANES_MEMBER NeonMask operator>=(NeonFloats a, NeonFloats b)
{
#if defined(__aarch64__)
    return {vcgeq_f32(a.lanes, b.lanes)};
#else
    NeonMask mask;
    __asm__("vcge.f32 %q0, %q1, %q2" : "=w"(mask.bits) : "w"(a.lanes), "w"(b.lanes));
    return mask;
#endif
}
NEON_LANES_MEMBER NeonMask operator<=(NeonFloats a, NeonFloats b)
{
    return b >= a;
}
NEON_LANES_MEMBER NeonMask operator==(NeonFloats a, NeonFloats b)
{
#if defined(__aarch64__)
    return {vceqq_f32(a.lanes, b.lanes)};
#else
    NeonMask mask;
    __asm__("vceq.f32 %q0, %q1, %q2" : "=w"(mask.bits) : "w"(a.lanes), "w"(b.lanes));
    return mask;
#endif
}

NEON_LANES_MEMBER NeonMask operator&(NeonMask a, NeonMask b)
{
    return {vandq_u32(a.bits, b.bits)};
}
NEON_LANES_MEMBER NeonMask operator|(NeonMask a, NeonMask b)
{
    return {vorrq_u32(a.bits, b.bits)};
}
NEON_LANES_MEMBER NeonMask operator~(NeonMask a)
{
    return {vmvnq_u32(a.bits)};
}

// mask ? a : b, lane by lane.
NEON_LANES_MEMBER NeonFloats select(NeonMask mask, NeonFloats a, NeonFloats b)
{
    return {vbslq_f32(mask.bits, a.lanes, b.lanes)};
}

NEON_LANES_MEMBER NeonFloats selectLanes(NeonMask mask, NeonFloats a, NeonFloats b)
{
    return select(mask, a, b);
}

#if defined(__aarch64__)
NEON_LANES_MEMBER bool allLanes(NeonMask mask)
{
    return vminvq_u32(mask.bits) != 0;
}

NEON_LANES_MEMBER bool anyLane(NeonMask mask)
{
    return vmaxvq_u32(mask.bits) != 0;
}
#else
// The two lanes of a 64-bit mask in core registers, with one move (GCC
// takes two, or goes through memory).
NEON_LANES_MEMBER void maskHalves(uint32x2_t mask, uint32_t& low, uint32_t& high)
{
    __asm__("vmov %0, %1, %P2" : "=r"(low), "=r"(high) : "w"(mask));
}

NEON_LANES_MEMBER bool allLanes(NeonMask mask)
{
    uint32_t low;
    uint32_t high;
    maskHalves(vand_u32(vget_low_u32(mask.bits), vget_high_u32(mask.bits)), low, high);
    return (low & high) != 0;
}

NEON_LANES_MEMBER bool anyLane(NeonMask mask)
{
    uint32_t low;
    uint32_t high;
    maskHalves(vorr_u32(vget_low_u32(mask.bits), vget_high_u32(mask.bits)), low, high);
    return (low | high) != 0;
}
#endif

template <> struct LaneTraits<NeonFloats>
{
    static constexpr int width = 4;
    NEON_LANES_MEMBER static NeonFloats load(const float* source) { return {vld1q_f32(source)}; }
    NEON_LANES_MEMBER static void store(float* target, NeonFloats value)
    {
        vst1q_f32(target, value.lanes);
    }
    NEON_LANES_MEMBER static NeonFloats splat(float value) { return {vdupq_n_f32(value)}; }
    // The sign bit cleared, as the scalar form clears it: VABS does that and
    // nothing else (it neither flushes subnormals nor touches NaNs), in one
    // instruction that keeps its operand.
    NEON_LANES_MEMBER static NeonFloats magnitude(NeonFloats value)
    {
        return {vabsq_f32(value.lanes)};
    }
    NEON_LANES_MEMBER static NeonFloats greaterOf(NeonFloats a, NeonFloats b)
    {
        return select(a > b, a, b);
    }
    NEON_LANES_MEMBER static NeonFloats lesserOf(NeonFloats a, NeonFloats b)
    {
        return select(a < b, a, b);
    }
};

// a[0], b[0], a[1], b[1], ...: two lanes' worth of pairs.
NEON_LANES_MEMBER void storeInterleaved(float* target, NeonFloats a, NeonFloats b)
{
    float32x4x2_t pairs;
    pairs.val[0] = a.lanes;
    pairs.val[1] = b.lanes;
    vst2q_f32(target, pairs);
}

// pairs[0], pairs[2], ... into first and pairs[1], pairs[3], ... into second.
NEON_LANES_MEMBER void loadDeinterleaved(const float* pairs, NeonFloats& first, NeonFloats& second)
{
    const float32x4x2_t lanes = vld2q_f32(pairs);
    first.lanes = lanes.val[0];
    second.lanes = lanes.val[1];
}

// {previous[3], current[0], current[1], current[2]}
NEON_LANES_MEMBER NeonFloats precedingLanes(NeonFloats previous, NeonFloats current)
{
    return {vextq_f32(previous.lanes, current.lanes, 3)};
}

// The two channels of a recursion side by side in one 64-bit NEON register,
// as ChannelPair is elsewhere: left in lane 0, right in lane 1. Its halves
// are the VFP registers s(2n) and s(2n + 1), so VFP code (the double-
// precision steps) reads and writes the lanes without moves.
struct NeonPairMask
{
    uint32x2_t bits;
};

struct NeonPair
{
    float32x2_t lanes;

    NEON_LANES_MEMBER static NeonPair of(float left, float right)
    {
        return {vset_lane_f32(right, vdup_n_f32(left), 1)};
    }
    NEON_LANES_MEMBER static NeonPair splat(float value) { return {vdup_n_f32(value)}; }
    NEON_LANES_MEMBER float operator[](int lane) const
    {
        return lane == 0 ? vget_lane_f32(lanes, 0) : vget_lane_f32(lanes, 1);
    }
};

NEON_LANES_MEMBER NeonPair operator+(NeonPair a, NeonPair b)
{
    return {vadd_f32(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonPair operator-(NeonPair a, NeonPair b)
{
    return {vsub_f32(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonPair operator*(NeonPair a, NeonPair b)
{
    return {vmul_f32(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonPairMask operator>(NeonPair a, NeonPair b)
{
#if defined(__aarch64__)
    return {vcgt_f32(a.lanes, b.lanes)};
#else
    NeonPairMask mask;
    __asm__("vcgt.f32 %P0, %P1, %P2" : "=w"(mask.bits) : "w"(a.lanes), "w"(b.lanes));
    return mask;
#endif
}
NEON_LANES_MEMBER NeonPairMask operator<(NeonPair a, NeonPair b)
{
    return b > a;
}
NEON_LANES_MEMBER NeonPairMask operator>=(NeonPair a, NeonPair b)
{
#if defined(__aarch64__)
    return {vcge_f32(a.lanes, b.lanes)};
#else
    NeonPairMask mask;
    __asm__("vcge.f32 %P0, %P1, %P2" : "=w"(mask.bits) : "w"(a.lanes), "w"(b.lanes));
    return mask;
#endif
}
NEON_LANES_MEMBER NeonPairMask operator<=(NeonPair a, NeonPair b)
{
    return b >= a;
}
NEON_LANES_MEMBER NeonPairMask operator==(NeonPair a, NeonPair b)
{
#if defined(__aarch64__)
    return {vceq_f32(a.lanes, b.lanes)};
#else
    NeonPairMask mask;
    __asm__("vceq.f32 %P0, %P1, %P2" : "=w"(mask.bits) : "w"(a.lanes), "w"(b.lanes));
    return mask;
#endif
}
NEON_LANES_MEMBER NeonPairMask operator&(NeonPairMask a, NeonPairMask b)
{
    return {vand_u32(a.bits, b.bits)};
}
NEON_LANES_MEMBER NeonPairMask operator|(NeonPairMask a, NeonPairMask b)
{
    return {vorr_u32(a.bits, b.bits)};
}
NEON_LANES_MEMBER NeonPairMask operator~(NeonPairMask a)
{
    return {vmvn_u32(a.bits)};
}
NEON_LANES_MEMBER NeonPair select(NeonPairMask mask, NeonPair a, NeonPair b)
{
    return {vbsl_f32(mask.bits, a.lanes, b.lanes)};
}
NEON_LANES_MEMBER bool anyLane(NeonPairMask mask)
{
#if defined(__aarch64__)
    return vget_lane_u64(vreinterpret_u64_u32(mask.bits), 0) != 0;
#else
    uint32_t low;
    uint32_t high;
    maskHalves(mask.bits, low, high);
    return (low | high) != 0;
#endif
}
// The sign bits cleared, as LaneTraits<NeonFloats>::magnitude clears them.
NEON_LANES_MEMBER NeonPair magnitudeOf(NeonPair value)
{
    return {vabs_f32(value.lanes)};
}

// A pair of counters, one per channel.
struct NeonCounts
{
    int32x2_t lanes;

    NEON_LANES_MEMBER static NeonCounts of(int32_t left, int32_t right)
    {
        return {vset_lane_s32(right, vdup_n_s32(left), 1)};
    }
    NEON_LANES_MEMBER static NeonCounts splat(int32_t value) { return {vdup_n_s32(value)}; }
    NEON_LANES_MEMBER int32_t operator[](int lane) const
    {
        return lane == 0 ? vget_lane_s32(lanes, 0) : vget_lane_s32(lanes, 1);
    }
};

NEON_LANES_MEMBER NeonCounts operator+(NeonCounts a, NeonCounts b)
{
    return {vadd_s32(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonPairMask operator>(NeonCounts a, NeonCounts b)
{
    return {vcgt_s32(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonPairMask operator<(NeonCounts a, NeonCounts b)
{
    return {vclt_s32(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonCounts select(NeonPairMask mask, NeonCounts a, NeonCounts b)
{
    return {vbsl_s32(mask.bits, a.lanes, b.lanes)};
}

// ---------------------------------------------------------------------------
// The limiter stage's lanes (limiter_stage.cpp, lanes/minimum_window_lanes.h).
//
// A NeonPair in one of d0..d15 has the VFP registers s(2n) and s(2n + 1) as
// its lanes. The compiler moves a lane between the two views through the
// integer registers, so the steps that cross (the VFP divisions and double
// conversions) name the lanes themselves: %0 is the lower single register
// of a "t" operand, %p0 its upper one.

// mask ? a : b, under the name the stage's lane code uses for every type
// (the four-lane form is with the lanes above).
NEON_LANES_MEMBER NeonPair selectLanes(NeonPairMask mask, NeonPair a, NeonPair b)
{
    return select(mask, a, b);
}

#if defined(__aarch64__)
// 1 / value, lane by lane.
NEON_LANES_MEMBER NeonPair reciprocalLanes(NeonPair value)
{
    return {vdiv_f32(vdup_n_f32(1.0f), value.lanes)};
}
NEON_LANES_MEMBER NeonFloats reciprocalLanes(NeonFloats value)
{
    return {vdivq_f32(vdupq_n_f32(1.0f), value.lanes)};
}

// The double-precision twin of a NeonPair, in one register.
struct NeonWidePair
{
    float64x2_t lanes;
};

NEON_LANES_MEMBER NeonWidePair operator+(NeonWidePair a, NeonWidePair b)
{
    return {vaddq_f64(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonWidePair operator-(NeonWidePair a, NeonWidePair b)
{
    return {vsubq_f64(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonWidePair operator*(NeonWidePair a, NeonWidePair b)
{
    return {vmulq_f64(a.lanes, b.lanes)};
}
NEON_LANES_MEMBER NeonWidePair& operator+=(NeonWidePair& a, NeonWidePair b)
{
    a = a + b;
    return a;
}

NEON_LANES_MEMBER NeonPair narrowPair(NeonWidePair wide)
{
    return {vcvt_f32_f64(wide.lanes)};
}
NEON_LANES_MEMBER NeonWidePair widenPair(NeonPair pair)
{
    return {vcvt_f64_f32(pair.lanes)};
}
#else
// 1 / value, lane by lane, in VFP.
NEON_LANES_MEMBER NeonPair reciprocalLanes(NeonPair value)
{
    const float one = 1.0f;
    NeonPair quotient;
    __asm__("vdiv.f32 %0, %1, %2" : "=t"(quotient.lanes) : "t"(one), "t"(value.lanes));
    __asm__("vdiv.f32 %p0, %1, %p2" : "+t"(quotient.lanes) : "t"(one), "t"(value.lanes));
    return quotient;
}
NEON_LANES_MEMBER NeonFloats reciprocalLanes(NeonFloats value)
{
    const NeonPair lower = reciprocalLanes(NeonPair{vget_low_f32(value.lanes)});
    const NeonPair upper = reciprocalLanes(NeonPair{vget_high_f32(value.lanes)});
    return {vcombine_f32(lower.lanes, upper.lanes)};
}

// The double-precision twin of a NeonPair, stepped by VFP.
struct NeonWidePair
{
    double left;
    double right;
};

NEON_LANES_MEMBER NeonWidePair operator+(NeonWidePair a, NeonWidePair b)
{
    return {a.left + b.left, a.right + b.right};
}
NEON_LANES_MEMBER NeonWidePair operator-(NeonWidePair a, NeonWidePair b)
{
    return {a.left - b.left, a.right - b.right};
}
NEON_LANES_MEMBER NeonWidePair operator*(NeonWidePair a, NeonWidePair b)
{
    return {a.left * b.left, a.right * b.right};
}
NEON_LANES_MEMBER NeonWidePair& operator+=(NeonWidePair& a, NeonWidePair b)
{
    a = a + b;
    return a;
}

NEON_LANES_MEMBER NeonPair narrowPair(NeonWidePair wide)
{
    NeonPair pair;
    __asm__("vcvt.f32.f64 %0, %P1" : "=t"(pair.lanes) : "w"(wide.left));
    __asm__("vcvt.f32.f64 %p0, %P1" : "+t"(pair.lanes) : "w"(wide.right));
    return pair;
}
NEON_LANES_MEMBER NeonWidePair widenPair(NeonPair pair)
{
    NeonWidePair wide;
    __asm__("vcvt.f64.f32 %P0, %1" : "=w"(wide.left) : "t"(pair.lanes));
    __asm__("vcvt.f64.f32 %P0, %p1" : "=w"(wide.right) : "t"(pair.lanes));
    return wide;
}

#endif

NEON_LANES_MEMBER void loadPair(NeonPair& into, const float* pair)
{
    into.lanes = vld1_f32(pair);
}
NEON_LANES_MEMBER void storePair(float* target, NeonPair pair)
{
    vst1_f32(target, pair.lanes);
}
NEON_LANES_MEMBER void loadPair(NeonWidePair& into, const double* pair)
{
#if defined(__aarch64__)
    into.lanes = vld1q_f64(pair);
#else
    into = {pair[0], pair[1]};
#endif
}

// Between the recursion's state as the stage keeps it and its NEON form.
NEON_LANES_MEMBER void convertPair(ChannelPair from, NeonPair& into)
{
    into = NeonPair::of(from[0], from[1]);
}
NEON_LANES_MEMBER void convertPair(NeonPair from, ChannelPair& into)
{
    float lanes[2];
    vst1_f32(lanes, from.lanes);
    into = ChannelPair{lanes[0], lanes[1]};
}
#if defined(__aarch64__)
NEON_LANES_MEMBER void convertPair(WideChannelPair from, NeonWidePair& into)
{
    into.lanes = from;
}
NEON_LANES_MEMBER void convertPair(NeonWidePair from, WideChannelPair& into)
{
    into = from.lanes;
}
#else
NEON_LANES_MEMBER void convertPair(WideChannelPair from, NeonWidePair& into)
{
    into = {from[0], from[1]};
}
NEON_LANES_MEMBER void convertPair(NeonWidePair from, WideChannelPair& into)
{
    into = WideChannelPair{from.left, from.right};
}
#endif

// entering - leaving, each widened to double, for four lanes into changes.
NEON_LANES_MEMBER void storeWidenedDifferences(double* changes, NeonFloats entering,
                                               NeonFloats leaving)
{
#if defined(__aarch64__)
    vst1q_f64(changes, vsubq_f64(vcvt_f64_f32(vget_low_f32(entering.lanes)),
                                 vcvt_f64_f32(vget_low_f32(leaving.lanes))));
    vst1q_f64(changes + 2,
              vsubq_f64(vcvt_high_f64_f32(entering.lanes), vcvt_high_f64_f32(leaving.lanes)));
#else
    const NeonWidePair lower = widenPair(NeonPair{vget_low_f32(entering.lanes)}) -
                               widenPair(NeonPair{vget_low_f32(leaving.lanes)});
    const NeonWidePair upper = widenPair(NeonPair{vget_high_f32(entering.lanes)}) -
                               widenPair(NeonPair{vget_high_f32(leaving.lanes)});
    changes[0] = lower.left;
    changes[1] = lower.right;
    changes[2] = upper.left;
    changes[3] = upper.right;
#endif
}

// The window's scans: two (left, right) pairs side by side, the lower half
// (lanes 0 and 1) and the upper half (lanes 2 and 3).
#if defined(__aarch64__)
// A half is a 64-bit lane there, which one instruction moves.
NEON_LANES_MEMBER float64x2_t asHalves(NeonFloats value)
{
    return vreinterpretq_f64_f32(value.lanes);
}
NEON_LANES_MEMBER NeonFloats fromHalves(float64x2_t halves)
{
    return {vreinterpretq_f32_f64(halves)};
}
NEON_LANES_MEMBER NeonFloats lowerHalves(NeonFloats a, NeonFloats b)
{
    return fromHalves(vzip1q_f64(asHalves(a), asHalves(b)));
}
NEON_LANES_MEMBER NeonFloats upperLowerHalves(NeonFloats a, NeonFloats b)
{
    return {vextq_f32(a.lanes, b.lanes, 2)};
}
NEON_LANES_MEMBER NeonFloats lowerHalfTwice(NeonFloats value)
{
    return fromHalves(vdupq_laneq_f64(asHalves(value), 0));
}
NEON_LANES_MEMBER NeonFloats upperHalfTwice(NeonFloats value)
{
    return fromHalves(vdupq_laneq_f64(asHalves(value), 1));
}
#else
NEON_LANES_MEMBER NeonFloats lowerHalves(NeonFloats a, NeonFloats b)
{
    return {vcombine_f32(vget_low_f32(a.lanes), vget_low_f32(b.lanes))};
}
NEON_LANES_MEMBER NeonFloats upperLowerHalves(NeonFloats a, NeonFloats b)
{
    return {vextq_f32(a.lanes, b.lanes, 2)};
}
NEON_LANES_MEMBER NeonFloats lowerHalfTwice(NeonFloats value)
{
    return {vcombine_f32(vget_low_f32(value.lanes), vget_low_f32(value.lanes))};
}
NEON_LANES_MEMBER NeonFloats upperHalfTwice(NeonFloats value)
{
    return {vcombine_f32(vget_high_f32(value.lanes), vget_high_f32(value.lanes))};
}
#endif

NEON_LANES_MEMBER ChannelPair lowerPair(NeonFloats value)
{
    ChannelPair pair;
    convertPair(NeonPair{vget_low_f32(value.lanes)}, pair);
    return pair;
}
NEON_LANES_MEMBER void loadPairTwice(NeonFloats& into, const float* pair)
{
    const float32x2_t lanes = vld1_f32(pair);
    into.lanes = vcombine_f32(lanes, lanes);
}
NEON_LANES_MEMBER void setPairTwice(NeonFloats& into, ChannelPair pair)
{
    NeonPair lanes;
    convertPair(pair, lanes);
    into.lanes = vcombine_f32(lanes.lanes, lanes.lanes);
}

// --- For the soft clipper's block loop -----------------------------------

// The clipper's loop is written once for every lane type and spells its
// selects selectLanes(mask, a, b), as for the vector-extension types (the
// float forms are above).
NEON_LANES_MEMBER NeonCounts selectLanes(NeonPairMask mask, NeonCounts a, NeonCounts b)
{
    return select(mask, a, b);
}

// count added to both counters.
NEON_LANES_MEMBER NeonCounts operator+(NeonCounts a, int32_t count)
{
    return {vadd_s32(a.lanes, vdup_n_s32(count))};
}

// value, with +0 in the lanes of mask.
NEON_LANES_MEMBER NeonPair zeroPairLanes(NeonPairMask mask, NeonPair value)
{
    return {vreinterpret_f32_u32(vbic_u32(vreinterpret_u32_f32(value.lanes), mask.bits))};
}

// Samples 0..3 of two channels as (left, right) pairs: two loads and one
// zip (GCC's vzipq_f32 takes two zips and copies), the pairs being the
// halves of its two results.
NEON_LANES_MEMBER float32x4x2_t zippedChannels(const float* left, const float* right)
{
    float32x4x2_t zipped;
#if defined(__aarch64__)
    const float32x4_t lefts = vld1q_f32(left);
    const float32x4_t rights = vld1q_f32(right);
    zipped.val[0] = vzip1q_f32(lefts, rights);
    zipped.val[1] = vzip2q_f32(lefts, rights);
#else
    zipped.val[0] = vld1q_f32(left);
    zipped.val[1] = vld1q_f32(right);
    __asm__("vzip.32 %q0, %q1" : "+w"(zipped.val[0]), "+w"(zipped.val[1]));
#endif
    return zipped;
}

// Pair k (0..3) of two zipped vectors: a half of one of them.
NEON_LANES_MEMBER NeonPair pairOfZip(const float32x4x2_t& zipped, int k)
{
    const float32x4_t both = zipped.val[k >> 1];
    return {(k & 1) != 0 ? vget_high_f32(both) : vget_low_f32(both)};
}

// The lanes with lane 3 replaced.
NEON_LANES_MEMBER NeonFloats withLastLane(NeonFloats value, float last)
{
    return {vsetq_lane_f32(last, value.lanes, 3)};
}

#if defined(__aarch64__)
// Four doubles in two registers, for the rare lanes that compute in double
// (the soft clipper's bent groups): element-wise IEEE operations, a scalar
// operand standing for four copies of itself.
struct NeonQuadDoubles
{
    float64x2_t low;
    float64x2_t high;
};

struct NeonQuadDoublesMask
{
    uint64x2_t low;
    uint64x2_t high;
};

#define KORVEL_NEON_QUAD_DOUBLES_OPERATOR(symbol, instruction)                                     \
    NEON_LANES_MEMBER NeonQuadDoubles operator symbol(NeonQuadDoubles a, NeonQuadDoubles b)        \
    {                                                                                              \
        return {instruction(a.low, b.low), instruction(a.high, b.high)};                           \
    }                                                                                              \
    NEON_LANES_MEMBER NeonQuadDoubles operator symbol(NeonQuadDoubles a, double b)                 \
    {                                                                                              \
        const float64x2_t bs = vdupq_n_f64(b);                                                     \
        return {instruction(a.low, bs), instruction(a.high, bs)};                                  \
    }                                                                                              \
    NEON_LANES_MEMBER NeonQuadDoubles operator symbol(double a, NeonQuadDoubles b)                 \
    {                                                                                              \
        const float64x2_t as = vdupq_n_f64(a);                                                     \
        return {instruction(as, b.low), instruction(as, b.high)};                                  \
    }
KORVEL_NEON_QUAD_DOUBLES_OPERATOR(+, vaddq_f64)
KORVEL_NEON_QUAD_DOUBLES_OPERATOR(-, vsubq_f64)
KORVEL_NEON_QUAD_DOUBLES_OPERATOR(*, vmulq_f64)
KORVEL_NEON_QUAD_DOUBLES_OPERATOR(/, vdivq_f64)
#undef KORVEL_NEON_QUAD_DOUBLES_OPERATOR

NEON_LANES_MEMBER NeonQuadDoubles operator-(NeonQuadDoubles a)
{
    return {vnegq_f64(a.low), vnegq_f64(a.high)};
}
NEON_LANES_MEMBER NeonQuadDoubles& operator-=(NeonQuadDoubles& a, NeonQuadDoubles b)
{
    a = a - b;
    return a;
}
NEON_LANES_MEMBER NeonQuadDoublesMask operator<(NeonQuadDoubles a, double b)
{
    const float64x2_t bs = vdupq_n_f64(b);
    return {vcltq_f64(a.low, bs), vcltq_f64(a.high, bs)};
}
NEON_LANES_MEMBER NeonQuadDoublesMask operator<=(NeonQuadDoubles a, double b)
{
    const float64x2_t bs = vdupq_n_f64(b);
    return {vcleq_f64(a.low, bs), vcleq_f64(a.high, bs)};
}
NEON_LANES_MEMBER NeonQuadDoublesMask operator>(NeonQuadDoubles a, double b)
{
    const float64x2_t bs = vdupq_n_f64(b);
    return {vcgtq_f64(a.low, bs), vcgtq_f64(a.high, bs)};
}
#endif

#if defined(__aarch64__)
// A file's NEON region: its lane code, included a second time between these
// two, goes into the namespace neon_lanes, private to the file, and may take
// NeonFloats.
#define KORVEL_NEON_LANES_BEGIN                                                                    \
    namespace neon_lanes {                                                                         \
    namespace {
#define KORVEL_NEON_LANES_END                                                                      \
    }                                                                                              \
    }
#else
#pragma GCC pop_options

// A file's NEON region: its lane code, included a second time between these
// two, is compiled with the vector unit into the namespace neon_lanes,
// private to the file. The code in it may take NeonFloats; everything else
// it does (scalar floats, doubles) stays VFP code, bit for bit as outside.
#define KORVEL_NEON_LANES_BEGIN                                                                    \
    _Pragma("GCC push_options") _Pragma("GCC target(\"fpu=neon\")") namespace neon_lanes           \
    {                                                                                              \
        namespace {
#define KORVEL_NEON_LANES_END                                                                      \
    }                                                                                              \
    }                                                                                              \
    _Pragma("GCC pop_options")
#endif

#endif
