#include "soft_clipper.h"

#include "lanes/lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;

// The curve the engine sets for its fixed 2 dB of headroom.
SoftClipper makeClipper(int rateFactor, bool drive)
{
    SoftClipper clipper;
    clipper.design(2.0, rateFactor, drive, 44100.0);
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
        const double from = static_cast<double>(step.previous);
        const double to = static_cast<double>(step.current);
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

// A buffer with guard zones on both sides, filled with a pattern that no
// sample or gain takes, so that a write past either end shows.
struct GuardedBuffer
{
    static constexpr int guard = 16;
    static constexpr uint32_t pattern = 0x7fa5a5a5u; // a signalling NaN

    std::vector<float> storage;

    explicit GuardedBuffer(int count) : storage(static_cast<size_t>(count + 2 * guard))
    {
        float fill;
        std::memcpy(&fill, &pattern, sizeof fill);
        std::fill(storage.begin(), storage.end(), fill);
    }
    float* data() { return storage.data() + guard; }
    bool guardsIntact() const
    {
        const size_t size = storage.size();
        for (size_t k = 0; k < static_cast<size_t>(guard); ++k) {
            uint32_t before;
            uint32_t after;
            std::memcpy(&before, &storage[k], sizeof before);
            std::memcpy(&after, &storage[size - 1 - k], sizeof after);
            if (before != pattern || after != pattern)
                return false;
        }
        return true;
    }
};

// What one block leaves: the samples, the clip gains and the state.
struct ClippedBlock
{
    std::vector<float> samples[2];
    std::vector<float> gains;
    SoftClipper after;
    bool guardsIntact = true;
};

ClippedBlock clipBlock(const SoftClipper& before, const float* const input[2], int count, int shift,
                       bool bySample)
{
    ClippedBlock result;
    result.after = before;
    GuardedBuffer channels[2] = {GuardedBuffer(count), GuardedBuffer(count)};
    const int gainCount = count > 0 ? ((count - 1) >> shift) + 1 : 0;
    GuardedBuffer gains(gainCount);
    std::fill(gains.data(), gains.data() + gainCount, 1.0f);
    for (int c = 0; c < 2; ++c)
        std::copy(input[c], input[c] + count, channels[c].data());
    if (bySample) {
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < 2; ++c)
                channels[c].data()[i] =
                    result.after.process(c, gains.data()[i >> shift], channels[c].data()[i]);
    } else {
        float* const samples[2] = {channels[0].data(), channels[1].data()};
        result.after.processBlock(samples, count, gains.data(), shift);
    }
    for (int c = 0; c < 2; ++c) {
        result.samples[c].assign(channels[c].data(), channels[c].data() + count);
        result.guardsIntact = result.guardsIntact && channels[c].guardsIntact();
    }
    result.gains.assign(gains.data(), gains.data() + gainCount);
    result.guardsIntact = result.guardsIntact && gains.guardsIntact();
    return result;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // An empty vector may have no storage at all, which memcmp must not see.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

template <typename Value> bool sameBits(const Value& a, const Value& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The signal: values picked from a list of the awkward ones (subnormals and
// the normals next to them, signed zeros, the knee's edges and their
// neighbours, the clip-gain and envelope thresholds, hot samples), then a
// stretch of exact zeros long enough for the zero count to clear the
// envelope, on the left while the right carries subnormals (which count as
// zeros where subnormals flush), then hot noise decaying into subnormals.
std::vector<float> awkwardSignal(int channel, int total, const SoftClipper& clipper)
{
    const float knee = clipper.kneeStart;
    const float end = clipper.kneeEnd;
    const float values[] = {0.0f,
                            -0.0f,
                            std::numeric_limits<float>::denorm_min(),
                            -std::numeric_limits<float>::denorm_min(),
                            1e-40f,
                            -3e-39f,
                            std::nextafter(FLT_MIN, 0.0f), // the largest subnormal
                            FLT_MIN,
                            -FLT_MIN,
                            2.0f * FLT_MIN,
                            1e-9f,
                            0.0001f,
                            -0.0001f,
                            knee,
                            -knee,
                            std::nextafter(knee, 0.0f),
                            std::nextafter(knee, 2.0f),
                            -std::nextafter(knee, 2.0f),
                            end,
                            std::nextafter(end, 0.0f),
                            -std::nextafter(end, 2.0f),
                            1.3f,
                            2.5f,
                            -6.0f,
                            40.0f};
    constexpr int valueCount = static_cast<int>(sizeof values / sizeof values[0]);
    std::mt19937 random(31u + static_cast<unsigned>(channel));
    std::uniform_int_distribution<int> pick(0, valueCount - 1);
    std::uniform_real_distribution<float> noise(-8.0f, 8.0f);
    std::vector<float> signal;
    for (int n = 0; n < total; ++n) {
        float x;
        if (n < 1500) {
            x = values[pick(random)];
        } else if (n < 1500 + 2200) {
            x = channel == 0 ? 0.0f : values[2 + (n % 8)];
        } else {
            const int k = n - 3700;
            x = noise(random) * std::ldexp(1.0f, -(k / 4));
        }
        signal.push_back(x);
    }
    return signal;
}

// The block loop's own copies give the same bits as each other, and as the
// per-sample form, on values where they could differ: subnormals (which the
// NEON unit always flushes, and VFP flushes in processing), signed zeros,
// the knee's edges, and long runs of zeros for the zero count, over block
// sizes the loop splits unevenly, from fresh states, from an envelope on
// its floor, and from a zero count about to clear a hot envelope. On
// 32-bit ARM the comparison is the NEON copy with the VFP copy.
TEST(SoftClipper, BlockCopiesAgreeOnAwkwardValues)
{
    struct Start
    {
        const char* name;
        float envelope;
        int32_t zeroRun;
    } starts[] = {{"fresh", 0.0f, 0}, {"on the floor", 0.0001f, 0}, {"zeros", 3.0f, 2040}};
    const int sizes[] = {0, 1, 3, 4, 5, 127, 128, 129, 256};
    for (const bool drive : {false, true}) {
        for (const int shift : {1, 2}) {
            for (const Start& start : starts) {
                SoftClipper clipper = makeClipper(shift == 2 ? 4 : 2, drive);
                for (int c = 0; c < 2; ++c) {
                    clipper.driveEnvelope[c] = start.envelope;
                    clipper.zeroRun[c] = start.zeroRun;
                }
                constexpr int total = 4800;
                const std::vector<float> input[2] = {awkwardSignal(0, total, clipper),
                                                     awkwardSignal(1, total, clipper)};
                SoftClipper reference = clipper;
                SoftClipper candidate = clipper;
                bool bent = false;         // some block lowered a clip gain
                bool zerosCleared = false; // the zero count reached its limit
                int done = 0;
                for (int block = 0; done < total; ++block) {
                    const int count = std::min(sizes[block % 9], total - done);
                    const float* const samples[2] = {input[0].data() + done,
                                                     input[1].data() + done};
#if defined(KORVEL_NEON_LANES)
                    const bool neonBefore = neonLanesAvailable();
                    allowNeonLanes(false);
                    const ClippedBlock expected =
                        clipBlock(reference, samples, count, shift, false);
                    allowNeonLanes(true);
                    const ClippedBlock actual = clipBlock(candidate, samples, count, shift, false);
                    allowNeonLanes(neonBefore);
#else
                    const ClippedBlock expected = clipBlock(reference, samples, count, shift, true);
                    const ClippedBlock actual = clipBlock(candidate, samples, count, shift, false);
#endif
                    const std::string where = std::string(start.name) + ", drive " +
                                              std::to_string(drive) + ", shift " +
                                              std::to_string(shift) + ", block of " +
                                              std::to_string(count) + " at " + std::to_string(done);
                    ASSERT_TRUE(actual.guardsIntact) << where;
                    ASSERT_TRUE(expected.guardsIntact) << where;
                    for (int c = 0; c < 2; ++c)
                        ASSERT_TRUE(sameBits(actual.samples[c], expected.samples[c]))
                            << where << ", channel " << c;
                    ASSERT_TRUE(sameBits(actual.gains, expected.gains)) << where;
                    const SoftClipper& a = actual.after;
                    const SoftClipper& e = expected.after;
                    ASSERT_TRUE(sameBits(a.shelfState, e.shelfState)) << where;
                    ASSERT_TRUE(sameBits(a.driveEnvelope, e.driveEnvelope)) << where;
                    ASSERT_TRUE(sameBits(a.zeroRun, e.zeroRun)) << where;
                    ASSERT_TRUE(sameBits(a.previousInput, e.previousInput)) << where;
                    ASSERT_TRUE(sameBits(a.previousIntegral, e.previousIntegral)) << where;
                    reference = expected.after;
                    candidate = actual.after;
                    done += count;
                    for (const float gain : actual.gains)
                        bent = bent || gain < 1.0f;
                    zerosCleared =
                        zerosCleared || candidate.zeroRun[0] == SoftClipper::zeroRunLimit;
                }
                EXPECT_TRUE(bent) << start.name;
                EXPECT_EQ(zerosCleared, drive) << start.name;
            }
        }
    }
}

} // namespace
