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
