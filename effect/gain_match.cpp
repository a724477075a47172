/*
 * Measures how loud the limiter's input and output are after K-weighting and derives the gain that
 * would make them equal. Each weigh call runs both stereo signals through one four-lane recursion,
 * using the kernel chosen for the processor, and adds to the open block's energies. finishBlock
 * folds those energies into slow averages and opens the next block; gain reads the averages.
 * prepare must come before reset, and weigh before the finishBlock that closes its block.
 */
#include "effect/gain_match.h"

#include "effect/effect_kernels.h"

#include "effect/weighting_recursion.h"

#include "engine/lanes/lanes.h"

#include <cmath>
#include <cstring>

namespace {

// Below these the averages hold no measurement (silence, or the first
// frames after a reset).
constexpr double inputPowerFloor = 1e-10;
constexpr double outputPowerFloor = 1e-12;

} // namespace

void GainMatch::prepare(double sampleRate)
{
    inputWeighting.design(sampleRate);
    outputWeighting.design(sampleRate);
    // At 48000 Hz this is 1 - exp(-1/96000), about 0.0000104 per frame.
    powerCoeff = 1.0 - std::exp(-1.0 / (sampleRate * 2.0));
}

void GainMatch::reset(float startGain)
{
    inputWeighting.clear();
    outputWeighting.clear();
    inputPower = outputPower = 0.0;
    blockInput = blockOutput = 0.0;
    lastInput = lastOutput = 0.0;
    // With both averages at zero, gain() returns this value until they rise above the floors.
    matchGain = startGain;
}

namespace {

#include "effect/weighting_lanes.h"

} // namespace

#if defined(KORVEL_WIDE_LANES)
// The same header is compiled again under other target settings, inside its own namespace, so it
// must not carry an include guard.
KORVEL_WIDE_LANES_BEGIN

#include "effect/weighting_lanes.h"

KORVEL_WIDE_LANES_END
#endif

#if defined(KORVEL_NEON_LANES) && defined(__arm__)
// With NEON come 32 double registers in place of 16.
KORVEL_NEON_LANES_BEGIN

#include "effect/weighting_lanes.h"

KORVEL_NEON_LANES_END
#endif

// Where the lanes are scalar (32-bit ARM without NEON) the doubles of the
// recursion stay in registers; on arm64 they go two to a register.
#if defined(__arm__)
const WeighingKernels baselineWeighingKernels = {weighInRegisters};
#else
const WeighingKernels baselineWeighingKernels = {weighLanes};
#endif
#if defined(KORVEL_WIDE_LANES)
const WeighingKernels avxWeighingKernels = {wide_lanes::weighLanes};
#endif
#if defined(KORVEL_NEON_LANES) && defined(__arm__)
const WeighingKernels neonWeighingKernels = {neon_lanes::weighInRegisters};
#elif defined(KORVEL_NEON_LANES)
const WeighingKernels neonWeighingKernels = {weighInPairs};
#endif

void GainMatch::weigh(const float* const input[2], const float* const output[2], int32_t count)
{
    KWeightingFilter* const filters[2] = {&inputWeighting, &outputWeighting};
    using R = WeightingRecursion;
    WeightingRecursion lanes;
    // Lane 2 * f + c: input left and right are lanes 0 and 1, output left and right 2 and 3.
    for (int f = 0; f < 2; ++f) {
        const KWeightingFilter& filter = *filters[f];
        // Indexed by row below, so the order must match the rows of WeightingRecursion from b0 to
        // highPassA2.
        const double coefficients[] = {filter.shelfB0,   filter.shelfB1, filter.shelfB2,
                                       filter.shelfA1,   filter.shelfA2, filter.highPassA1,
                                       filter.highPassA2};
        for (int c = 0; c < 2; ++c) {
            for (int row = R::b0; row <= R::highPassA2; ++row)
                lanes.rows[row][2 * f + c] = coefficients[row];
            lanes.rows[R::shelf0][2 * f + c] = filter.shelfState[c][0];
            lanes.rows[R::shelf1][2 * f + c] = filter.shelfState[c][1];
            lanes.rows[R::highPass0][2 * f + c] = filter.highPassState[c][0];
            lanes.rows[R::highPass1][2 * f + c] = filter.highPassState[c][1];
        }
    }
    effectKernels().weighing->weigh(lanes, input, output, count, blockInput, blockOutput);
    // The filters own the state between calls; without this copy the next piece would restart from
    // old history.
    for (int f = 0; f < 2; ++f) {
        for (int c = 0; c < 2; ++c) {
            filters[f]->shelfState[c][0] = lanes.rows[R::shelf0][2 * f + c];
            filters[f]->shelfState[c][1] = lanes.rows[R::shelf1][2 * f + c];
            filters[f]->highPassState[c][0] = lanes.rows[R::highPass0][2 * f + c];
            filters[f]->highPassState[c][1] = lanes.rows[R::highPass1][2 * f + c];
        }
    }
}

void GainMatch::finishBlock(bool silent, int32_t frames)
{
    if (!silent && frames > 0) {
        // One step for the whole block, equal to `frames` per-frame steps at constant power: 48000
        // frames at 48000 Hz give u = exp(-0.5), about 0.61, so the average moves 39% of the way.
        // Zero frames never reach the division.
        const double u = std::pow(1.0 - powerCoeff, static_cast<double>(frames));
        inputPower += (1.0 - u) * (blockInput / frames - inputPower);
        outputPower += (1.0 - u) * (blockOutput / frames - outputPower);
    }
    // Done for silent blocks too, so their energy cannot leak into the next block.
    lastInput = blockInput;
    lastOutput = blockOutput;
    blockInput = blockOutput = 0.0;
}

float GainMatch::gain()
{
    // Input power 0.04 against output power 0.16 gives 0.5.
    if (inputPower > inputPowerFloor && outputPower > outputPowerFloor)
        matchGain = static_cast<float>(std::sqrt(inputPower / outputPower));
    return matchGain;
}
