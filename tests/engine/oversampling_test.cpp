#include "oversampling.h"
#include "quad_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

LongHalfBandFilter designedLong()
{
    LongHalfBandFilter filter;
    filter.design();
    return filter;
}

TEST(DesignLongHalfBand, MatchesCheckTapsAndSumsToOneHalf)
{
    const LongHalfBandFilter filter = designedLong();
    EXPECT_NEAR(static_cast<double>(filter.taps[0]), -2.40152513e-05, 5e-13);
    EXPECT_NEAR(static_cast<double>(filter.taps[15]), 0.317072839, 5e-9);
    double sum = 0.0;
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(filter.taps[i], filter.taps[31 - i]);
        sum += static_cast<double>(filter.taps[i]);
    }
    EXPECT_NEAR(sum, 0.5, 1e-7);
}

TEST(LongHalfBandFilter, ImpulseGivesTheTapsOnTheFirstPhaseAndOneOnTheSecond)
{
    LongHalfBandFilter filter = designedLong();
    // Run the rings round more than once so the mirrored writes are exercised.
    for (int frame = 0; frame < 100; ++frame) {
        float first = 0.0f;
        float second = 0.0f;
        filter.interpolate(frame == 40 ? 1.0f : 0.0f, first, second);
        const int age = frame - 40;
        const float expectedFirst = (age >= 0 && age < 32) ? 2.0f * filter.taps[age] : 0.0f;
        EXPECT_EQ(first, expectedFirst) << frame;
        EXPECT_EQ(second, age == 15 ? 1.0f : 0.0f) << frame;
    }
}

TEST(LongHalfBandFilter, RoundTripDelaysByThirtyOneFramesWithUnitGain)
{
    LongHalfBandFilter up = designedLong();
    LongHalfBandFilter down = designedLong();
    std::vector<float> out;
    for (int frame = 0; frame < 200; ++frame) {
        float first = 0.0f;
        float second = 0.0f;
        up.interpolate(frame >= 10 ? 1.0f : 0.0f, first, second);
        out.push_back(down.decimate(first, second));
    }
    // The round trip is linear phase around 31 frames, so the step response
    // is point-symmetric there: out[41 + k] + out[40 - k] == 1.
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(out[41 + k] + out[40 - k], 1.0f, 2e-6f) << k;
    EXPECT_EQ(out[9], 0.0f); // causal: nothing before the step
    for (int frame = 120; frame < 200; ++frame)
        EXPECT_NEAR(out[frame], 1.0f, 2e-6f) << frame;

    // An impulse comes back centred on frame 31 after it.
    up.clear();
    down.clear();
    int peakFrame = -1;
    float peakValue = 0.0f;
    for (int frame = 0; frame < 80; ++frame) {
        float first = 0.0f;
        float second = 0.0f;
        up.interpolate(frame == 5 ? 1.0f : 0.0f, first, second);
        const float value = down.decimate(first, second);
        if (value > peakValue) {
            peakValue = value;
            peakFrame = frame;
        }
    }
    EXPECT_EQ(peakFrame, 5 + 31);
}

TEST(QuadPath, DelaysTheTwoTimesStreamByEightSamples)
{
    for (int start : {20, 21}) { // the impulse on either sample of a frame
        QuadPath path;
        std::vector<float> input(80, 0.0f);
        input[start] = 1.0f;
        const std::vector<float> output = path.run(input, [](float x) { return x; });
        size_t peak = 0;
        for (size_t i = 0; i < output.size(); ++i)
            if (output[i] > output[peak])
                peak = i;
        EXPECT_EQ(peak, static_cast<size_t>(start + 8));
        // Linear phase: the response is symmetric around the peak.
        for (int k = 1; k <= 6; ++k)
            EXPECT_NEAR(output[peak - k], output[peak + k], 1e-7f) << k;
    }
}

TEST(QuadPath, FirstSampleOfAFrameIsThePreviousFramesSecondDecimatedSample)
{
    QuadPath path;
    float a = 0.9f;
    float c = 0.9f;
    processQuadPath(path.up, path.down, path.pending, a, c, [](float x) { return x; });
    EXPECT_EQ(a, 0.0f); // right after a clear nothing is pending
    const float pendingAfterFirst = path.pending;
    a = 0.9f;
    c = 0.9f;
    processQuadPath(path.up, path.down, path.pending, a, c, [](float x) { return x; });
    EXPECT_EQ(a, pendingAfterFirst);

    // Steady input settles at the same level.
    std::vector<float> input(200, 0.5f);
    const std::vector<float> output = path.run(input, [](float x) { return x; });
    EXPECT_NEAR(output.back(), 0.5f, 1e-6f);
}

TEST(QuadPath, ClipSeesTheFourTimesSamplesInTimeOrder)
{
    QuadPath path;
    std::vector<float> seen;
    // A ramp at 2x is still a ramp at 4x, so the samples the clip sees rise
    // steadily once the filter is full.
    std::vector<float> input;
    for (int i = 0; i < 64; ++i)
        input.push_back(0.01f * i);
    path.run(input, [&seen](float x) {
        seen.push_back(x);
        return x;
    });
    ASSERT_EQ(seen.size(), 128u);
    for (size_t i = 20; i + 1 < seen.size(); ++i)
        EXPECT_NEAR(seen[i + 1] - seen[i], 0.005f, 1e-5f) << i;
}

bool sameBits(const float* a, const float* b, size_t count)
{
    return std::memcmp(a, b, count * sizeof(float)) == 0;
}

// The block resamplers are their one-sample calls over the block: the same
// output bits and the same filter state, for block lengths that use every
// width of lanes and their tails.
TEST(ResamplerBlocks, MatchTheOneSampleCallsBitForBit)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> input;
    for (int n = 0; n < 4000; ++n)
        input.push_back(n % 89 == 0 ? -0.0f : noise(random) * (n % 300 < 60 ? 20.0f : 1.0f));
    const int lengths[] = {1, 2, 3, 5, 8, 9, 16, 17, 33, 64, 127, 256};

    LongHalfBandFilter stepLong = designedLong();
    LongHalfBandFilter blockLong = stepLong;
    QuadPath stepQuad;
    QuadPath blockQuad;
    size_t start = 0;
    for (int round = 0; start + 1 < input.size(); ++round) {
        // count 2x samples in, as pairs; count / 2 base-rate samples.
        const int frames = std::min<int>(lengths[round % std::size(lengths)],
                                         static_cast<int>((input.size() - start) / 2));
        const int count = 2 * frames;
        const float* in = input.data() + start;
        float expected[1024];
        float actual[1024];

        for (int i = 0; i < frames; ++i)
            stepLong.interpolate(in[i], expected[2 * i], expected[2 * i + 1]);
        interpolateBlock(blockLong, in, actual, frames);
        ASSERT_TRUE(sameBits(expected, actual, static_cast<size_t>(count)))
            << "interpolate " << start;

        for (int i = 0; i < frames; ++i)
            expected[i] = stepLong.decimate(in[2 * i], in[2 * i + 1]);
        decimateBlock(blockLong, in, actual, frames);
        ASSERT_TRUE(sameBits(expected, actual, static_cast<size_t>(frames)))
            << "decimate " << start;

        for (int i = 0; i < count; i += 2)
            interpolateQuad(stepQuad.up, in[i], in[i + 1], expected + 2 * i);
        interpolateQuadBlock(blockQuad.up, in, actual, count);
        ASSERT_TRUE(sameBits(expected, actual, static_cast<size_t>(2 * count)))
            << "interpolateQuad " << start;

        // Four 4x samples in per pair of 2x samples out, realigned by one.
        float quad[2048];
        for (int i = 0; i < 2 * count; ++i)
            quad[i] = input[(start + static_cast<size_t>(i) * 7) % input.size()];
        for (int i = 0; i < count; i += 2) {
            float first = 0.0f;
            float second = 0.0f;
            decimateQuad(stepQuad.down, quad + 2 * i, first, second);
            expected[i] = stepQuad.pending;
            expected[i + 1] = first;
            stepQuad.pending = second;
        }
        decimateQuadBlock(blockQuad.down, blockQuad.pending, quad, actual, count);
        ASSERT_TRUE(sameBits(expected, actual, static_cast<size_t>(count)))
            << "decimateQuad " << start;
        start += static_cast<size_t>(count);
    }
    EXPECT_EQ(std::memcmp(&stepLong, &blockLong, sizeof stepLong), 0);
    EXPECT_EQ(std::memcmp(&stepQuad.up, &blockQuad.up, sizeof stepQuad.up), 0);
    EXPECT_EQ(std::memcmp(&stepQuad.down, &blockQuad.down, sizeof stepQuad.down), 0);
    EXPECT_EQ(stepQuad.pending, blockQuad.pending);
}

} // namespace
