#include "soft_clipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;

// The curve the engine sets for its fixed 2 dB of headroom.
SoftClipper makeClipper(int rateFactor, bool drive)
{
    SoftClipper clipper;
    clipper.kneeStart = 1.0f;
    clipper.kneeEnd = 1.5178509f;
    clipper.saturationLevel = 1.2589254f;
    clipper.curvature = 0.9655290f;
    clipper.enabled = 1;
    clipper.design(1, rateFactor, drive ? 1 : 0, 44100.0);
    return clipper;
}

float feed(SoftClipper& clipper, float input, int count, float& clipGain)
{
    float output = 0.0f;
    for (int i = 0; i < count; ++i) {
        clipGain = 1.0f;
        output = clipper.process(0, clipGain, input);
    }
    return output;
}

TEST(DesignClipper, ShelfAndDriveCoefficientsMatchReferenceValues)
{
    struct Case
    {
        int factor;
        double coefficients[5]; // b0, b1, b2, a1, a2
    } cases[] = {
        {2, {1.7031435, 0.53780138, 0.0043992745, 1.0055443, 0.23979981}},
        {4, {1.2927536, -0.36469585, 0.066175371, -0.038652621, 0.032885794}},
    };
    for (const Case& c : cases) {
        const SoftClipper clipper = makeClipper(c.factor, true);
        const float actual[5] = {clipper.shelf.b0, clipper.shelf.b1, clipper.shelf.b2,
                                 clipper.shelf.a1, clipper.shelf.a2};
        for (int i = 0; i < 5; ++i) // to the eight significant digits quoted
            EXPECT_NEAR(static_cast<double>(actual[i]), c.coefficients[i],
                        std::fabs(c.coefficients[i]) * 1e-7)
                << "factor " << c.factor << " coefficient " << i;
    }
    const SoftClipper clipper = makeClipper(2, true);
    EXPECT_NEAR(static_cast<double>(clipper.driveAttack), 0.0022650047, 1e-10);
    EXPECT_NEAR(static_cast<double>(clipper.driveRelease), 0.0000566877, 1e-10);
    EXPECT_EQ(clipper.driveFactor, 0.8912509f);
    EXPECT_EQ(clipper.driveActive, 1);
    EXPECT_EQ(makeClipper(2, false).driveActive, 0);
}

// Shelf times the two-point average, evaluated from the stored float
// coefficients: flat within 0.01 dB up to the base-rate Nyquist frequency.
TEST(DesignClipper, ShelfUndoesTheTwoPointAverageBelowBaseNyquist)
{
    for (int factor : {2, 4}) {
        const SoftClipper clipper = makeClipper(factor, false);
        const SoftClipper::Shelf& s = clipper.shelf;
        for (int step = 0; step <= 200; ++step) {
            const double omega = pi / factor * step / 200.0;
            const std::complex<double> z1 = std::polar(1.0, -omega);
            const std::complex<double> z2 = z1 * z1;
            const std::complex<double> shelf =
                (static_cast<double>(s.b0) + static_cast<double>(s.b1) * z1 +
                 static_cast<double>(s.b2) * z2) /
                (1.0 + static_cast<double>(s.a1) * z1 + static_cast<double>(s.a2) * z2);
            const std::complex<double> response = shelf * (1.0 + z1) * 0.5;
            EXPECT_LT(std::fabs(20.0 * std::log10(std::abs(response))), 0.01)
                << "factor " << factor << " omega " << omega;
        }
    }
}

TEST(SoftClipper, BelowTheKneeItIsTheLinearFilterAndLeavesClipGainAlone)
{
    // A sine at 0.9 of the base-rate Nyquist frequency, at 2x: the pair of
    // shelf and average keeps its level.
    SoftClipper clipper = makeClipper(2, true);
    const double omega = pi / 2.0 * 0.9;
    double inputPower = 0.0;
    double outputPower = 0.0;
    for (int n = 0; n < 8000; ++n) {
        const float input = static_cast<float>(0.4 * std::sin(omega * n));
        float clipGain = 1.0f;
        const float output = clipper.process(1, clipGain, input);
        EXPECT_EQ(clipGain, 1.0f);
        if (n >= 1000) {
            inputPower += static_cast<double>(input) * static_cast<double>(input);
            outputPower += static_cast<double>(output) * static_cast<double>(output);
        }
    }
    EXPECT_NEAR(10.0 * std::log10(outputPower / inputPower), 0.0, 0.02);
    // The drive never engages below full scale.
    EXPECT_LT(clipper.driveEnvelope[1], 1.0f);
}

TEST(SoftClipper, SteadyLevelsFollowTheCurve)
{
    struct Case
    {
        float input;
        float output;
        float clipGain;
        float tolerance;
    } cases[] = {
        {1.3f, 1.2131024f, 0.9331557f, 2e-5f},      // on the knee
        {-1.3f, -1.2131024f, 0.9331557f, 2e-5f},    // odd curve
        {1.5178509f, 1.2589254f, 0.829411f, 1e-5f}, // at kneeEnd
        {2.0f, 1.2589254f, 0.6294627f, 0.0f},       // saturated: exactly r
        {-3.5f, -1.2589254f, 0.3596930f, 0.0f},
    };
    for (const Case& c : cases) {
        SoftClipper clipper = makeClipper(2, false);
        float clipGain = 1.0f;
        const float output = feed(clipper, c.input, 3000, clipGain);
        if (c.tolerance == 0.0f)
            EXPECT_EQ(output, c.output) << c.input;
        else
            EXPECT_NEAR(output, c.output, c.tolerance) << c.input;
        EXPECT_NEAR(clipGain, c.clipGain, 2e-5f) << c.input;
    }
}

// With an identity shelf and no drive, the output of each call is the mean of
// the curve between the previous and the current input; compare with a
// numerical integral of the curve.
TEST(SoftClipper, AntiAliasedOutputIsTheMeanOfTheCurve)
{
    const struct
    {
        float previous;
        float current;
    } steps[] = {{0.5f, 1.2f},   {1.2f, 1.4f},       {1.4f, 2.5f},       {2.5f, -2.5f},
                 {-2.5f, -1.1f}, {-1.1f, 0.9f},      {0.9f, 1.05f},      {1.05f, 1.7f},
                 {1.7f, 1.6f},   {1.6f, 1.6000005f}, {1.6000005f, 1.1f}, {1.1f, 1.1f},
                 {1.1f, 0.2f}};
    SoftClipper clipper = makeClipper(2, false);
    clipper.shelf = SoftClipper::Shelf{};
    float clipGain = 1.0f;
    clipper.process(0, clipGain, steps[0].previous);
    for (const auto& step : steps) {
        clipGain = 1.0f;
        const float output = clipper.process(0, clipGain, step.current);
        const double from = step.previous;
        const double to = step.current;
        double mean;
        if (std::fabs(to - from) < 1e-6) {
            mean = static_cast<double>(clipper.clipCurve(static_cast<float>((from + to) / 2)));
        } else {
            const int slices = 20000;
            double area = 0.0;
            for (int i = 0; i < slices; ++i) {
                const double z = from + (to - from) * (i + 0.5) / slices;
                area += static_cast<double>(clipper.clipCurve(static_cast<float>(z)));
            }
            mean = area / slices;
        }
        EXPECT_NEAR(static_cast<double>(output), mean, 2e-5)
            << step.previous << " -> " << step.current;
        // The ratio is taken whenever the curve was evaluated and shrank the
        // sample, also on the way back below the knee.
        const bool linear = std::fabs(step.previous) <= 1.0f && std::fabs(step.current) <= 1.0f;
        if (!linear && std::fabs(output) < std::fabs(step.current))
            EXPECT_FLOAT_EQ(clipGain, std::fabs(output) / std::fabs(step.current));
        else
            EXPECT_EQ(clipGain, 1.0f);
    }
}

TEST(SoftClipper, DriveEnvelopeScalesHotMaterialAroundTheCurve)
{
    SoftClipper clipper = makeClipper(2, true);
    float clipGain = 1.0f;
    const float output = feed(clipper, 3.0f, 20000, clipGain);
    EXPECT_NEAR(clipper.driveEnvelope[0], 3.0f, 1e-3f);
    const float drive = clipper.driveEnvelope[0] * clipper.driveFactor;
    EXPECT_NEAR(drive, 2.6738f, 1e-3f);
    EXPECT_NEAR(clipper.previousInput[0], 1.122f, 1e-3f); // what the curve sees
    EXPECT_NEAR(output, drive * clipper.clipCurve(3.0f / drive), 1e-5f);
    EXPECT_LT(clipGain, 1.0f);
}

TEST(SoftClipper, ExactZerosClearTheEnvelopeWithin2048Samples)
{
    SoftClipper clipper = makeClipper(2, true);
    float clipGain = 1.0f;
    feed(clipper, 3.0f, 5000, clipGain);
    feed(clipper, 0.0f, 1000, clipGain);
    feed(clipper, 1e-3f, 1, clipGain); // one non-zero restarts the count
    feed(clipper, 0.0f, 2047, clipGain);
    EXPECT_GT(clipper.driveEnvelope[0], 1.0f);
    feed(clipper, 0.0f, 1, clipGain);
    EXPECT_EQ(clipper.driveEnvelope[0], 0.0f);
    feed(clipper, 0.0f, 5000, clipGain);
    EXPECT_EQ(clipper.driveEnvelope[0], 0.0f);
    EXPECT_EQ(clipper.zeroRun[0], 2048);
    EXPECT_EQ(clipper.driveEnvelope[1], 0.0f); // the other channel was never touched
}

// processBlock is process over the block, channel by channel: the same
// output and clip-gain bits and the same state, with and without the drive,
// at either rate, however the samples are split into blocks. The signal
// crosses the knee in both directions, holds exact zeros long enough for
// the zero count to clear the envelope (also across block boundaries),
// resumes after them, and holds steady levels over the knee, where
// successive curve inputs (nearly) meet.
TEST(SoftClipper, BlockMatchesSampleBySampleBitForBit)
{
    for (const bool drive : {false, true}) {
        for (const int shift : {1, 2}) {
            const unsigned seed = 7u + static_cast<unsigned>(2 * shift) + (drive ? 1u : 0u);
            std::mt19937 random(seed);
            std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
            constexpr int total = 12000;
            std::vector<float> input[2];
            for (int n = 0; n < total; ++n) {
                const int section = (n / 2600) % 4;
                for (int c = 0; c < 2; ++c) {
                    float x =
                        static_cast<float>(1.8 * std::sin(0.02 * n + c)) + 0.4f * noise(random);
                    if (section == 1)
                        x = 6.0f * noise(random);
                    else if (section == 2 && !(c == 1 && n % 700 == 0))
                        x = n % 5 == 0 ? -0.0f : 0.0f;
                    else if (section == 3)
                        x = c == 0 ? 1.3f : -2.5f; // held on the knee and beyond it
                    input[c].push_back(x);
                }
            }
            SoftClipper bySample = makeClipper(shift == 2 ? 4 : 2, drive);
            SoftClipper byBlock = bySample;
            std::vector<float> output[2] = {input[0], input[1]};
            std::vector<float> gains((total >> shift) + 1, 1.0f);
            std::vector<float> expectedGains(gains.size(), 1.0f);
            for (int start = 0; start < total;) {
                // Whole gain periods, as the engine hands them over.
                const int count =
                    std::min<int>(total - start, (1 + static_cast<int>(random() % 150)) << shift);
                float* const samples[2] = {output[0].data() + start, output[1].data() + start};
                byBlock.processBlock(samples, count, gains.data() + (start >> shift), shift);
                for (int n = start; n < start + count; ++n)
                    for (int c = 0; c < 2; ++c) {
                        const float expected =
                            bySample.process(c, expectedGains[n >> shift], input[c][n]);
                        ASSERT_EQ(std::memcmp(&expected, &output[c][n], sizeof expected), 0)
                            << "drive " << drive << " shift " << shift << " sample " << n;
                    }
                start += count;
            }
            EXPECT_EQ(std::memcmp(gains.data(), expectedGains.data(), gains.size() * sizeof(float)),
                      0);
            for (int c = 0; c < 2; ++c) {
                EXPECT_EQ(byBlock.shelfState[c].s1, bySample.shelfState[c].s1);
                EXPECT_EQ(byBlock.shelfState[c].s2, bySample.shelfState[c].s2);
                EXPECT_EQ(byBlock.driveEnvelope[c], bySample.driveEnvelope[c]);
                EXPECT_EQ(byBlock.zeroRun[c], bySample.zeroRun[c]);
                EXPECT_EQ(byBlock.previousInput[c], bySample.previousInput[c]);
                EXPECT_EQ(byBlock.previousIntegral[c], bySample.previousIntegral[c]);
            }
        }
    }
}

} // namespace
