// The loop of GainMatch::weigh, included once for the baseline instruction
// set and once more inside an AVX or a NEON region (see gain_match.cpp), so
// that it reads no symbol outside its own file. Four lanes in double: the input's
// left and right channels, then the output's. It needs nothing of its
// includer.
#include "effect/weighting_recursion.h"

#include <cstdint>
#include <cstring>

inline void weighLanes(WeightingRecursion& recursion, const float* const input[2],
                       const float* const output[2], int32_t count, double& inputEnergy,
                       double& outputEnergy)
{
    using Lanes = double __attribute__((vector_size(32)));
    using R = WeightingRecursion;
    Lanes r[R::rowCount];
    std::memcpy(r, recursion.rows, sizeof r);
    const Lanes minusTwo = {-2.0, -2.0, -2.0, -2.0};
    double inputSum = inputEnergy;
    double outputSum = outputEnergy;
    for (int32_t j = 0; j < count; ++j) {
        const Lanes x = {input[0][j], input[1][j], output[0][j], output[1][j]};
        const Lanes y = r[R::b0] * x + r[R::shelf0];
        r[R::shelf0] = (r[R::b1] * x - r[R::a1] * y) + r[R::shelf1];
        r[R::shelf1] = r[R::b2] * x - r[R::a2] * y;
        const Lanes w = y + r[R::highPass0];
        r[R::highPass0] = (minusTwo * y - r[R::highPassA1] * w) + r[R::highPass1];
        r[R::highPass1] = y - r[R::highPassA2] * w;
        const Lanes power = w * w;
        inputSum += power[0] + power[1];
        outputSum += power[2] + power[3];
    }
    inputEnergy = inputSum;
    outputEnergy = outputSum;
    std::memcpy(recursion.rows, r, sizeof r);
}

// weighLanes with each lane in plain doubles, for processors without double
// vectors (32-bit ARM): the two channels of a weighting share its
// coefficients, so the four lanes' states and the two filters' coefficients
// nearly fit in the sixteen double registers of VFP, and fit in the 32 that
// come with NEON, where the four-lane vectors, which the compiler takes
// apart, are spilled. Every lane computes what weighLanes computes, in the
// same order.
inline void weighInRegisters(WeightingRecursion& recursion, const float* const input[2],
                             const float* const output[2], int32_t count, double& inputEnergy,
                             double& outputEnergy)
{
    using R = WeightingRecursion;
    double b0[2], b1[2], b2[2], a1[2], a2[2], highPassA1[2], highPassA2[2];
    for (int f = 0; f < 2; ++f) {
        b0[f] = recursion.rows[R::b0][2 * f];
        b1[f] = recursion.rows[R::b1][2 * f];
        b2[f] = recursion.rows[R::b2][2 * f];
        a1[f] = recursion.rows[R::a1][2 * f];
        a2[f] = recursion.rows[R::a2][2 * f];
        highPassA1[f] = recursion.rows[R::highPassA1][2 * f];
        highPassA2[f] = recursion.rows[R::highPassA2][2 * f];
    }
    double shelf0[4], shelf1[4], highPass0[4], highPass1[4];
    for (int lane = 0; lane < 4; ++lane) {
        shelf0[lane] = recursion.rows[R::shelf0][lane];
        shelf1[lane] = recursion.rows[R::shelf1][lane];
        highPass0[lane] = recursion.rows[R::highPass0][lane];
        highPass1[lane] = recursion.rows[R::highPass1][lane];
    }
    const float* const sources[4] = {input[0], input[1], output[0], output[1]};
    double inputSum = inputEnergy;
    double outputSum = outputEnergy;
    for (int32_t j = 0; j < count; ++j) {
        double power[4];
#pragma GCC unroll 4
        for (int lane = 0; lane < 4; ++lane) {
            const int f = lane / 2;
            const double x = sources[lane][j];
            const double y = b0[f] * x + shelf0[lane];
            shelf0[lane] = (b1[f] * x - a1[f] * y) + shelf1[lane];
            shelf1[lane] = b2[f] * x - a2[f] * y;
            const double w = y + highPass0[lane];
            highPass0[lane] = (-2.0 * y - highPassA1[f] * w) + highPass1[lane];
            highPass1[lane] = y - highPassA2[f] * w;
            power[lane] = w * w;
        }
        inputSum += power[0] + power[1];
        outputSum += power[2] + power[3];
    }
    inputEnergy = inputSum;
    outputEnergy = outputSum;
    for (int lane = 0; lane < 4; ++lane) {
        recursion.rows[R::shelf0][lane] = shelf0[lane];
        recursion.rows[R::shelf1][lane] = shelf1[lane];
        recursion.rows[R::highPass0][lane] = highPass0[lane];
        recursion.rows[R::highPass1][lane] = highPass1[lane];
    }
}

#if defined(__aarch64__)
#include <arm_neon.h>

// weighLanes with the two channels of each weighting in one register of two
// doubles, four frames of inputs loaded and widened at a time: the same
// operations in the same order, lane by lane.
inline void weighInPairs(WeightingRecursion& recursion, const float* const input[2],
                         const float* const output[2], int32_t count, double& inputEnergy,
                         double& outputEnergy)
{
    using R = WeightingRecursion;
    float64x2_t rows[R::rowCount][2];
    for (int row = 0; row < R::rowCount; ++row)
        for (int f = 0; f < 2; ++f)
            rows[row][f] = vld1q_f64(recursion.rows[row] + 2 * f);
    const float64x2_t minusTwo = vdupq_n_f64(-2.0);
    const float* const* const sources[2] = {input, output};
    double sums[2] = {inputEnergy, outputEnergy};
    // One frame of filter f: x holds (left, right).
    auto step = [&](int f, float64x2_t x) {
        const float64x2_t y = vaddq_f64(vmulq_f64(rows[R::b0][f], x), rows[R::shelf0][f]);
        rows[R::shelf0][f] =
            vaddq_f64(vsubq_f64(vmulq_f64(rows[R::b1][f], x), vmulq_f64(rows[R::a1][f], y)),
                      rows[R::shelf1][f]);
        rows[R::shelf1][f] = vsubq_f64(vmulq_f64(rows[R::b2][f], x), vmulq_f64(rows[R::a2][f], y));
        const float64x2_t w = vaddq_f64(y, rows[R::highPass0][f]);
        rows[R::highPass0][f] =
            vaddq_f64(vsubq_f64(vmulq_f64(minusTwo, y), vmulq_f64(rows[R::highPassA1][f], w)),
                      rows[R::highPass1][f]);
        rows[R::highPass1][f] = vsubq_f64(y, vmulq_f64(rows[R::highPassA2][f], w));
        sums[f] += vaddvq_f64(vmulq_f64(w, w));
    };
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        float64x2_t frames[2][4];
        for (int f = 0; f < 2; ++f) {
            const float32x4_t lefts = vld1q_f32(sources[f][0] + j);
            const float32x4_t rights = vld1q_f32(sources[f][1] + j);
            const float32x4_t low = vzip1q_f32(lefts, rights);
            const float32x4_t high = vzip2q_f32(lefts, rights);
            frames[f][0] = vcvt_f64_f32(vget_low_f32(low));
            frames[f][1] = vcvt_high_f64_f32(low);
            frames[f][2] = vcvt_f64_f32(vget_low_f32(high));
            frames[f][3] = vcvt_high_f64_f32(high);
        }
        for (int k = 0; k < 4; ++k) {
            step(0, frames[0][k]);
            step(1, frames[1][k]);
        }
    }
    for (; j < count; ++j)
        for (int f = 0; f < 2; ++f) {
            const double pair[2] = {sources[f][0][j], sources[f][1][j]};
            step(f, vld1q_f64(pair));
        }
    inputEnergy = sums[0];
    outputEnergy = sums[1];
    for (int row = R::shelf0; row < R::rowCount; ++row)
        for (int f = 0; f < 2; ++f)
            vst1q_f64(recursion.rows[row] + 2 * f, rows[row][f]);
}
#endif
