#include "effect/gain_match.h"

#include "engine/float_vector.h"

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
    powerCoeff = 1.0 - std::exp(-1.0 / (sampleRate * 2.0));
}

void GainMatch::reset(float startGain)
{
    inputWeighting.clear();
    outputWeighting.clear();
    inputPower = outputPower = 0.0;
    blockInput = blockOutput = 0.0;
    lastInput = lastOutput = 0.0;
    matchGain = startGain;
}

namespace {

// The two weightings' coefficients and states as the lanes of weighLanes:
// element 2f + c is channel c of filter f (0 input, 1 output).
struct WeightingRecursion
{
    double shelfB0[4], shelfB1[4], shelfB2[4], shelfA1[4], shelfA2[4];
    double highPassA1[4], highPassA2[4];
    double shelf0[4], shelf1[4], highPass0[4], highPass1[4];
};

#include "effect/weighting_lanes.h"

} // namespace

#if defined(KORVEL_WIDE_LANES)
#pragma GCC push_options
#pragma GCC target("avx")
namespace wide_lanes {
namespace {

#include "effect/weighting_lanes.h"

} // namespace
} // namespace wide_lanes
#pragma GCC pop_options
#endif

void GainMatch::weigh(const float* const input[2], const float* const output[2], int32_t count)
{
    KWeightingFilter* const filters[2] = {&inputWeighting, &outputWeighting};
    WeightingRecursion lanes;
    for (int f = 0; f < 2; ++f) {
        const KWeightingFilter& filter = *filters[f];
        for (int c = 0; c < 2; ++c) {
            const int lane = 2 * f + c;
            lanes.shelfB0[lane] = filter.shelfB0;
            lanes.shelfB1[lane] = filter.shelfB1;
            lanes.shelfB2[lane] = filter.shelfB2;
            lanes.shelfA1[lane] = filter.shelfA1;
            lanes.shelfA2[lane] = filter.shelfA2;
            lanes.highPassA1[lane] = filter.highPassA1;
            lanes.highPassA2[lane] = filter.highPassA2;
            lanes.shelf0[lane] = filter.shelfState[c][0];
            lanes.shelf1[lane] = filter.shelfState[c][1];
            lanes.highPass0[lane] = filter.highPassState[c][0];
            lanes.highPass1[lane] = filter.highPassState[c][1];
        }
    }
#if defined(KORVEL_WIDE_LANES)
    if (wideLanesAvailable())
        wide_lanes::weighLanes(lanes, input, output, count, blockInput, blockOutput);
    else
        weighLanes(lanes, input, output, count, blockInput, blockOutput);
#else
    weighLanes(lanes, input, output, count, blockInput, blockOutput);
#endif
    for (int f = 0; f < 2; ++f) {
        for (int c = 0; c < 2; ++c) {
            const int lane = 2 * f + c;
            filters[f]->shelfState[c][0] = lanes.shelf0[lane];
            filters[f]->shelfState[c][1] = lanes.shelf1[lane];
            filters[f]->highPassState[c][0] = lanes.highPass0[lane];
            filters[f]->highPassState[c][1] = lanes.highPass1[lane];
        }
    }
}

void GainMatch::finishBlock(bool silent, int32_t frames)
{
    if (!silent && frames > 0) {
        const double u = std::pow(1.0 - powerCoeff, static_cast<double>(frames));
        inputPower += (1.0 - u) * (blockInput / frames - inputPower);
        outputPower += (1.0 - u) * (blockOutput / frames - outputPower);
    }
    lastInput = blockInput;
    lastOutput = blockOutput;
    blockInput = blockOutput = 0.0;
}

float GainMatch::gain()
{
    if (inputPower > inputPowerFloor && outputPower > outputPowerFloor)
        matchGain = static_cast<float>(std::sqrt(inputPower / outputPower));
    return matchGain;
}
