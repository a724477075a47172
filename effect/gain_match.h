// The "Loudness Match" measurement: 2 s averages of the K-weighted power of
// the input and of the engine output, and the gain that brings the output to
// the input's loudness.
#pragma once

#include "effect/loudness.h"

#include <cstdint>

class GainMatch
{
  public:
    // Designs both weightings and the averaging for this rate. Allocates
    // nothing; the owner resets afterwards.
    void prepare(double sampleRate);
    // Forgets the audio; gain() starts at startGain.
    void reset(float startGain);

    // count frames: the admitted input and the engine output before the
    // output gain, each as (left, right). The four weightings run side by
    // side, each exactly as KWeightingFilter::weightedPower runs it.
    void weigh(const float* const input[2], const float* const output[2], int32_t count);

    // After a block of `frames`: moves the averages toward the block's mean
    // power (a silent block leaves them, and with them the gain, alone) and
    // keeps the block's energies for the loudness meter.
    void finishBlock(bool silent, int32_t frames);
    // Weighted energy (sum over frames and channels) of the last finished block.
    double inputEnergy() const { return lastInput; }
    double outputEnergy() const { return lastOutput; }

    // sqrt(input power / output power), or the last such gain while either
    // average is too small to tell.
    float gain();

  private:
    // inputWeighting, outputWeighting: K-weighting of the input and output.
    // powerCoeff:     one-pole coefficient of the 2 s averages, per frame.
    // inputPower, outputPower: the averages of the weighted power per frame.
    // blockInput, blockOutput: weighted energy of the open block so far.
    // lastInput, lastOutput:   that of the last finished block.
    // matchGain:      the last gain the averages gave.
    KWeightingFilter inputWeighting;
    KWeightingFilter outputWeighting;
    double powerCoeff = 0.00001;
    double inputPower = 0.0;
    double outputPower = 0.0;
    double blockInput = 0.0;
    double blockOutput = 0.0;
    double lastInput = 0.0;
    double lastOutput = 0.0;
    float matchGain = 1.0f;
};
