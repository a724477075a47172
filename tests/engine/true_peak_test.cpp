#include "true_peak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;

TruePeakInterpolator designed()
{
    TruePeakInterpolator filter;
    filter.design(8.0);
    return filter;
}

TEST(TruePeakStep, ReturnsTheSampleOf24FramesAgo)
{
    TruePeakInterpolator filter = designed();
    for (int n = 0; n < 150; ++n) { // three times round the ring
        float peak = 0.0f;
        const float centre = filter.process(static_cast<float>(n + 1), peak);
        EXPECT_EQ(centre, n >= 24 ? static_cast<float>(n - 23) : 0.0f) << n;
    }
}

TEST(TruePeakStep, SteadyAndRampingSignalsAreEstimatedWhereTheyAre)
{
    TruePeakInterpolator filter = designed();
    float peak = 0.0f;
    for (int n = 0; n < 100; ++n)
        filter.process(0.9f, peak);
    EXPECT_NEAR(peak, 0.9f, 1e-6f);

    // On a rising ramp the largest of the four points is the one three
    // quarters of a sample after the centre.
    filter = designed();
    for (int n = 0; n < 100; ++n) {
        filter.process(0.001f * static_cast<float>(n), peak);
        if (n >= 48) {
            EXPECT_NEAR(peak, 0.001f * (static_cast<float>(n) - 23.25f), 2e-6f) << n;
        }
    }
}

TEST(TruePeakStep, SinesAreEstimatedBetweenTheirSamples)
{
    // frequency in cycles per sample, phase in radians
    const struct
    {
        double frequency;
        double phase;
    } sines[] = {{0.01, 0.3}, {0.125, 0.2}, {0.25, pi / 4}, {0.3, 0.1}, {0.45, 0.7}};
    for (const auto& sine : sines) {
        TruePeakInterpolator filter = designed();
        float largestEstimate = 0.0f;
        float largestSample = 0.0f;
        for (int n = 0; n < 2000; ++n) {
            const float x = static_cast<float>(std::sin(2 * pi * sine.frequency * n + sine.phase));
            float peak = 0.0f;
            const float centre = filter.process(x, peak);
            EXPECT_GE(peak, std::fabs(centre));
            if (n >= 48) {
                largestEstimate = std::max(largestEstimate, peak);
                largestSample = std::max(largestSample, std::fabs(centre));
            }
        }
        // Every point is within an eighth of a sample of one that is checked.
        const float floor = static_cast<float>(std::cos(2 * pi * sine.frequency / 8));
        EXPECT_LE(largestEstimate, 1.005f) << sine.frequency;
        EXPECT_GE(largestEstimate, floor - 0.005f) << sine.frequency;
        EXPECT_GE(largestEstimate, largestSample) << sine.frequency;
    }
    // A quarter-rate sine at 45 degrees: samples at 0.707, the crest half
    // way between them.
    TruePeakInterpolator filter = designed();
    float largest = 0.0f;
    for (int n = 0; n < 200; ++n) {
        float peak = 0.0f;
        filter.process(static_cast<float>(std::sin(pi / 2 * n + pi / 4)), peak);
        if (n >= 48) // past the onset
            largest = std::max(largest, peak);
    }
    EXPECT_NEAR(largest, 1.0f, 2e-3f);
}

// processBlock is process over the block: the same centre and peak
// bits and the same ring, for block lengths that use every width of lanes
// and their tails, on noise with bursts, signed zeros and a subnormal.
TEST(TruePeakBlock, MatchesTheOneSampleStepBitForBit)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> input;
    for (int n = 0; n < 3000; ++n) {
        float x = noise(random) * (n % 400 < 100 ? 8.0f : 0.7f);
        if (n % 97 == 0)
            x = n % 2 ? -0.0f : 0.0f;
        if (n == 1234)
            x = 1e-40f;
        input.push_back(x);
    }
    TruePeakInterpolator byStep = designed();
    TruePeakInterpolator byBlock = designed();
    const int lengths[] = {1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 48, 49, 100, 512};
    size_t start = 0;
    for (int round = 0; start < input.size(); ++round) {
        const int count = std::min<int>(lengths[round % std::size(lengths)],
                                        static_cast<int>(input.size() - start));
        float centres[512];
        float peaks[512];
        byBlock.processBlock(input.data() + start, centres, peaks, count);
        for (int i = 0; i < count; ++i) {
            float peak = 0.0f;
            const float centre = byStep.process(input[start + static_cast<size_t>(i)], peak);
            ASSERT_EQ(std::memcmp(&centre, &centres[i], sizeof centre), 0) << start + i;
            ASSERT_EQ(std::memcmp(&peak, &peaks[i], sizeof peak), 0) << start + i;
        }
        start += static_cast<size_t>(count);
    }
    EXPECT_EQ(byBlock.position, byStep.position);
    EXPECT_EQ(std::memcmp(byBlock.history, byStep.history, sizeof byStep.history), 0);
}

} // namespace
