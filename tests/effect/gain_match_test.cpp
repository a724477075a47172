// The "Loudness Match" measurement: the gain that brings the output to the
// input's loudness, and how fast its 2 s averages follow a change.
#include "effect/gain_match.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

// `seconds` of a sine at rate / 40, at amplitude `in` on the input and `out`
// on the output, in blocks of blockFrames; `frame` counts on across calls.
void feed(GainMatch& match, double rate, int blockFrames, double seconds, float in, float out,
          long& frame)
{
    const long frames = std::lround(seconds * rate);
    for (long done = 0; done < frames; done += blockFrames) {
        for (int j = 0; j < blockFrames; ++j, ++frame) {
            const float x =
                static_cast<float>(std::sin(2.0 * pi * static_cast<double>(frame) / 40.0));
            match.weigh(in * x, in * x, out * x, out * x);
        }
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
        for (int b = 0; b < 100; ++b) {
            match.weigh(0.0f, 0.0f, 0.0f, 0.0f);
            match.finishBlock(true, 1);
        }
        EXPECT_NEAR(match.gain(), 2.0f, 1e-3f) << c.rate;
    }
}

} // namespace
