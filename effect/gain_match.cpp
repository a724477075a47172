#include "effect/gain_match.h"

#include <cmath>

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

// The input's and the output's left and right channels, in that order, as
// the four lanes of one recursion in double.
using WeightingLanes = double __attribute__((vector_size(32)));

} // namespace

void GainMatch::weigh(const float* const input[2], const float* const output[2], int32_t count)
{
    const KWeightingFilter& in = inputWeighting;
    const KWeightingFilter& out = outputWeighting;
    const WeightingLanes b0 = {in.shelfB0, in.shelfB0, out.shelfB0, out.shelfB0};
    const WeightingLanes b1 = {in.shelfB1, in.shelfB1, out.shelfB1, out.shelfB1};
    const WeightingLanes b2 = {in.shelfB2, in.shelfB2, out.shelfB2, out.shelfB2};
    const WeightingLanes a1 = {in.shelfA1, in.shelfA1, out.shelfA1, out.shelfA1};
    const WeightingLanes a2 = {in.shelfA2, in.shelfA2, out.shelfA2, out.shelfA2};
    const WeightingLanes highPassA1 = {in.highPassA1, in.highPassA1, out.highPassA1,
                                       out.highPassA1};
    const WeightingLanes highPassA2 = {in.highPassA2, in.highPassA2, out.highPassA2,
                                       out.highPassA2};
    const WeightingLanes minusTwo = {-2.0, -2.0, -2.0, -2.0};
    WeightingLanes shelf0 = {in.shelfState[0][0], in.shelfState[1][0], out.shelfState[0][0],
                             out.shelfState[1][0]};
    WeightingLanes shelf1 = {in.shelfState[0][1], in.shelfState[1][1], out.shelfState[0][1],
                             out.shelfState[1][1]};
    WeightingLanes highPass0 = {in.highPassState[0][0], in.highPassState[1][0],
                                out.highPassState[0][0], out.highPassState[1][0]};
    WeightingLanes highPass1 = {in.highPassState[0][1], in.highPassState[1][1],
                                out.highPassState[0][1], out.highPassState[1][1]};
    double inputEnergy = blockInput;
    double outputEnergy = blockOutput;
    for (int32_t j = 0; j < count; ++j) {
        const WeightingLanes x = {input[0][j], input[1][j], output[0][j], output[1][j]};
        const WeightingLanes y = b0 * x + shelf0;
        shelf0 = (b1 * x - a1 * y) + shelf1;
        shelf1 = b2 * x - a2 * y;
        const WeightingLanes w = y + highPass0;
        highPass0 = (minusTwo * y - highPassA1 * w) + highPass1;
        highPass1 = y - highPassA2 * w;
        const WeightingLanes power = w * w;
        inputEnergy += power[0] + power[1];
        outputEnergy += power[2] + power[3];
    }
    blockInput = inputEnergy;
    blockOutput = outputEnergy;
    KWeightingFilter* const filters[2] = {&inputWeighting, &outputWeighting};
    for (int f = 0; f < 2; ++f) {
        for (int c = 0; c < 2; ++c) {
            filters[f]->shelfState[c][0] = shelf0[2 * f + c];
            filters[f]->shelfState[c][1] = shelf1[2 * f + c];
            filters[f]->highPassState[c][0] = highPass0[2 * f + c];
            filters[f]->highPassState[c][1] = highPass1[2 * f + c];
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
