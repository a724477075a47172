// The "Loudness Match" measurement: the gain that brings the output to the
// input's loudness, and how fast its 2 s averages follow a change.
#include "effect/gain_match.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

// `seconds` of a sine at rate / 40, at amplitude `in` on the input and `out`
// on the output, in blocks of blockFrames; `frame` counts on across calls.
void feed(GainMatch& match, double rate, int blockFrames, double seconds, float in, float out,
          long& frame)
{
    const long frames = std::lround(seconds * rate);
    std::vector<float> inBlock(blockFrames);
    std::vector<float> outBlock(blockFrames);
    const float* const input[2] = {inBlock.data(), inBlock.data()};
    const float* const output[2] = {outBlock.data(), outBlock.data()};
    for (long done = 0; done < frames; done += blockFrames) {
        for (int j = 0; j < blockFrames; ++j, ++frame) {
            const float x =
                static_cast<float>(std::sin(2.0 * pi * static_cast<double>(frame) / 40.0));
            inBlock[j] = in * x;
            outBlock[j] = out * x;
        }
        match.weigh(input, output, blockFrames);
        match.finishBlock(false, blockFrames);
    }
}

TEST(GainMatch, GainFollowsTheInputWithATwoSecondAverage)
{
    struct Case
    {
        double rate;
        int blockFrames;
    } cases[] = {{48000.0, 480}, {44100.0, 441}, {1001.0, 1}};
    for (const Case& c : cases) {
        GainMatch match;
        match.prepare(c.rate);
        match.reset(0.7f);
        EXPECT_EQ(match.gain(), 0.7f) << "no measurement yet";

        long frame = 0;
        feed(match, c.rate, c.blockFrames, 20.0, 0.25f, 0.25f, frame);
        EXPECT_NEAR(match.gain(), 1.0f, 1e-4f) << c.rate;

        // The input steps up 6 dB: its average power goes from P toward 4P,
        // 1 - 1/e of the way in 2 s.
        feed(match, c.rate, c.blockFrames, 2.0, 0.5f, 0.25f, frame);
        EXPECT_NEAR(match.gain(), std::sqrt(1.0 + 3.0 * (1.0 - std::exp(-1.0))), 5e-3) << c.rate;
        feed(match, c.rate, c.blockFrames, 30.0, 0.5f, 0.25f, frame);
        EXPECT_NEAR(match.gain(), 2.0f, 1e-3f) << c.rate;

        // Silent blocks leave the averages, and the gain, where they are.
        const float zero = 0.0f;
        const float* const silence[2] = {&zero, &zero};
        for (int b = 0; b < 100; ++b) {
            match.weigh(silence, silence, 1);
            match.finishBlock(true, 1);
        }
        EXPECT_NEAR(match.gain(), 2.0f, 1e-3f) << c.rate;
    }
}

// The four weightings run side by side over a block; each must give what
// the filter's own per-frame form gives, to the last bit, across blocks of
// any length (the states carry over).
TEST(GainMatch, BlockWeighingMatchesTheFilterFrameByFrame)
{
    constexpr double rate = 44100.0;
    GainMatch match;
    match.prepare(rate);
    match.reset(1.0f);
    KWeightingFilter inputReference;
    KWeightingFilter outputReference;
    for (KWeightingFilter* filter : {&inputReference, &outputReference}) {
        filter->design(rate);
        filter->clear();
    }

    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(-1.5f, 1.5f);
    for (int frames : {128, 1, 77, 0, 512, 3}) {
        std::vector<float> channels[4];
        for (std::vector<float>& channel : channels) {
            for (int j = 0; j < frames; ++j)
                channel.push_back(level(random));
        }
        double inputEnergy = 0.0;
        double outputEnergy = 0.0;
        for (int j = 0; j < frames; ++j) {
            inputEnergy += inputReference.weightedPower(channels[0][j], channels[1][j]);
            outputEnergy += outputReference.weightedPower(channels[2][j], channels[3][j]);
        }
        const float* const input[2] = {channels[0].data(), channels[1].data()};
        const float* const output[2] = {channels[2].data(), channels[3].data()};
        match.weigh(input, output, frames);
        match.finishBlock(false, frames);
        EXPECT_EQ(match.inputEnergy(), inputEnergy) << frames;
        EXPECT_EQ(match.outputEnergy(), outputEnergy) << frames;
    }
}

} // namespace
