// Rate-dependent constants and the settings the effect carries into the engine.
#include "effect/korvel.h"
#include "tests/effect/korvel_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Checks what prepare derives from the host's sample rate and what it hands to the limiter engine.
// Each test builds its own instance here, sets parameters where needed, calls prepare, and reads
// the private state through KorvelProbe, which holds a reference and so must not outlive the
// instance. The smoothing test and the huge-rate test also push blocks through process, because
// smoothing, ramps and countdowns only move there.
std::unique_ptr<Korvel> makeKorvel()
{
    return std::make_unique<Korvel>();
}

// The meter period is 40 ms and the loudness block 100 ms of the processing rate, in whole frames.
// At 1001 Hz that is 40.04 and 100.1, so 40 and 100.
TEST(KorvelPrepare, RateDependentConstants)
{
    struct Case
    {
        double hostRate;
        double processingRate;
        int meterPeriod;
        int loudnessBlock;
    };
    // Rates above 1000 Hz and up to 10 MHz are used unchanged. Everything else, NaN and infinity
    // included, is processed as 44100 Hz, so the frame counts are those of the first row.
    const Case cases[] = {
        {44100.0, 44100.0, 1764, 4410},
        {48000.0, 48000.0, 1920, 4800},
        {1000.0, 44100.0, 1764, 4410}, // 1000 Hz and below fall back to 44100
        {1001.0, 1001.0, 40, 100},
        {0.0, 44100.0, 1764, 4410},
        {-48000.0, 44100.0, 1764, 4410},
        {std::numeric_limits<double>::quiet_NaN(), 44100.0, 1764, 4410},
        {std::numeric_limits<double>::infinity(), 44100.0, 1764, 4410},
        {768000.0, 768000.0, 30720, 76800},
        {10000000.0, 10000000.0, 400000, 1000000}, // the highest rate taken as it is
        {10000001.0, 44100.0, 1764, 4410},
        {static_cast<double>(std::numeric_limits<float>::max()), 44100.0, 1764, 4410},
    };
    for (const Case& c : cases) {
        auto korvel = makeKorvel();
        const KorvelProbe probe{*korvel};
        korvel->prepare(c.hostRate, 512);
        EXPECT_EQ(probe.processingRate(), c.processingRate) << c.hostRate;
        EXPECT_EQ(probe.meters().periodFrames(), c.meterPeriod) << c.hostRate;
        EXPECT_EQ(probe.loudness().blockLength, c.loudnessBlock) << c.hostRate;
    }
}

// The smoothed drive follows a threshold change with a 20 ms time constant,
// and the bypass ramp takes 10 ms, at any rate.
TEST(KorvelPrepare, SmoothingAndRampFollowTheRate)
{
    for (double rate : {1001.0, 44100.0, 96000.0}) {
        auto korvel = makeKorvel();
        const KorvelProbe probe{*korvel};
        korvel->prepare(rate, 512);
        // One second of input, shared by both channels. A run may not ask for more frames than
        // this buffer holds; the longest here is 20 ms.
        std::vector<float> in(static_cast<size_t>(rate), 0.1f), out(in.size());
        auto run = [&](int frames) {
            float* inputs[] = {in.data(), in.data()};
            float* outputs[] = {out.data(), out.data()};
            tamber::AudioBlock block{};
            block.inputs = inputs;
            block.outputs = outputs;
            block.numInputs = 2;
            block.numOutputs = 2;
            block.numFrames = frames;
            block.sampleRate = rate;
            korvel->process(block);
        };

        const float start = probe.drive();
        // With the default gain mode a threshold of -12 dB asks for 12 dB of drive, a factor of
        // about 3.98.
        ASSERT_TRUE(korvel->setParameterFromText(Korvel::Threshold, "-12"));
        const float target = std::pow(10.0f, 12.0f / 20.0f);
        run(static_cast<int>(std::lround(rate * 0.02)));
        // After one time constant exp(-1), about 0.368, of the distance from start to target
        // remains. The tolerance covers rounding to whole frames: at 1001 Hz, 20.02 frames become
        // 20.
        EXPECT_NEAR((probe.drive() - target) / (start - target), std::exp(-1.0f), 5e-3f) << rate;

        korvel->setParameterValue(Korvel::Power, 0.0f);
        int frames = 0;
        // Blocks of one frame make the count exact to a frame. The ramp has to land on exactly 0,
        // and the cap ends the loop if it never does.
        while (probe.bypassMix() != 0.0f && frames < 100000) {
            run(1);
            ++frames;
        }
        EXPECT_NEAR(frames, rate * 0.01, 1.0) << rate;
    }
}

// A host that announced a rate of billions of hertz made the meter period
// wrap around its 32-bit counter, and the next block's countdown overflowed.
TEST(KorvelPrepare, HugeHostRateOverflowsNoFrameCount)
{
    // 40 ms at 7.5e10 Hz would be 3e9 frames, more than a signed 32-bit integer holds. The last
    // rate is finite, so a check for infinity alone would let it through.
    for (double hostRate : {7.5e10, 1e20, static_cast<double>(std::numeric_limits<float>::max())}) {
        auto korvel = makeKorvel();
        const KorvelProbe probe{*korvel};
        korvel->prepare(hostRate, 512);
        std::vector<float> left(512, 0.5f), right(512, -0.5f), outLeft(512), outRight(512);
        float* inputs[] = {left.data(), right.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        tamber::AudioBlock block{};
        block.inputs = inputs;
        block.outputs = outputs;
        block.numInputs = 2;
        block.numOutputs = 2;
        block.numFrames = 512;
        // The block carries the announced rate too, not the one prepare settled on.
        block.sampleRate = hostRate;
        // Four blocks are 2048 frames, enough to run past one meter period of 1764 frames at the
        // fallback rate.
        for (int i = 0; i < 4; ++i)
            korvel->process(block);
        EXPECT_GT(probe.meters().periodFrames(), 0) << hostRate;
        EXPECT_GT(probe.loudness().blockLength, 0) << hostRate;
        for (float sample : outLeft)
            ASSERT_TRUE(std::isfinite(sample)) << hostRate;
    }
}

// The parameters are set before prepare, so the engine is configured with them at once. Changed
// during processing, lookahead and OS Rate would first have to hold for 100 ms and then go through
// the fade.
TEST(KorvelPrepare, LookaheadAndHoldReachTheEngineClamped)
{
    struct Case
    {
        double rate;
        const char* lookaheadMs;
        float osRate;
        const char* holdMs;
        int lookaheadFrames; // base rate
        int holdLength;      // main stage, at twice the rate
    };
    // Lookahead is rounded, then capped at 66 frames, or 62 on the 4x path: 1.5 ms at 96000 Hz
    // asks for 144 and gets 66. Hold gets what the lookahead leaves of 2046 frames at twice the
    // rate.
    const Case cases[] = {
        {44100.0, "1.5", 0.0f, "5", 66, 441},   // lround(66.15)
        {44100.0, "1.5", 1.0f, "5", 62, 441},   // capped for the 4x path
        {44100.0, "0.1", 0.0f, "0", 4, 0},      // lround(4.41)
        {96000.0, "1.5", 0.0f, "20", 66, 1914}, // 3840 asked, cut to 2046 - 132
        {48000.0, "0.3", 1.0f, "10", 14, 960},
    };
    for (const Case& c : cases) {
        auto korvel = makeKorvel();
        const KorvelProbe probe{*korvel};
        ASSERT_TRUE(korvel->setParameterFromText(Korvel::Lookahead, c.lookaheadMs));
        ASSERT_TRUE(korvel->setParameterFromText(Korvel::Hold, c.holdMs));
        korvel->setParameterValue(Korvel::OsRate, c.osRate);
        korvel->prepare(c.rate, 512);
        const LimiterStage& main = probe.engine().mainStage;
        EXPECT_EQ(probe.engine().lookaheadSamples, c.lookaheadFrames) << c.lookaheadMs;
        EXPECT_EQ(probe.engine().clipperAt4x, c.osRate > 0.5f ? 1 : 0);
        EXPECT_EQ(main.lookaheadLength, 2 * c.lookaheadFrames);
        EXPECT_EQ(main.holdLength, c.holdLength) << c.holdMs;
        // In the first row this is 132 + 441 + 1 = 574; in the row where hold is cut, 132 + 1914 +
        // 1 = 2047.
        EXPECT_EQ(main.windowLength, main.lookaheadLength + c.holdLength + 1);
        EXPECT_EQ(probe.engine().clipperActive, 1);
    }
}

// The parameters reach the engine in its units, and the engine is configured
// with exactly what they ask.
TEST(KorvelPrepare, ParametersReachTheEngineInItsUnits)
{
    auto korvel = makeKorvel();
    const KorvelProbe probe{*korvel};
    // Every value set here differs from its default, so a parameter that failed to reach the
    // engine would show.
    ASSERT_TRUE(korvel->setParameterFromText(Korvel::Release, "5"));
    ASSERT_TRUE(korvel->setParameterFromText(Korvel::Attack, "100"));
    ASSERT_TRUE(korvel->setParameterFromText(Korvel::Link, "40"));
    ASSERT_TRUE(korvel->setParameterFromText(Korvel::Hold, "12"));
    ASSERT_TRUE(korvel->setParameterFromText(Korvel::Lookahead, "0.5"));
    korvel->setParameterValue(Korvel::OsRate, 1.0f);
    korvel->prepare(48000.0, 512);

    const LimiterSettings settings = korvel->engineSettings();
    // Times stay in milliseconds and link turns from percent into a fraction. The comparisons are
    // approximate because the typed text is stored as a normalised float and mapped back.
    EXPECT_NEAR(settings.releaseMs, 5.0, 1e-5);
    EXPECT_NEAR(settings.attackMs, 100.0, 1e-4);
    EXPECT_NEAR(settings.link, 0.4f, 1e-6f);
    EXPECT_NEAR(settings.holdMs, 12.0, 1e-5);
    EXPECT_NEAR(settings.lookaheadMs, 0.5, 1e-6);
    EXPECT_TRUE(settings.fourTimes);
    EXPECT_TRUE(settings.clipper);
    EXPECT_TRUE(settings.driveEnvelope);

    // The reference gets the same settings and the same rate as prepare, so the results must match
    // exactly, without a tolerance.
    LimiterEngine reference;
    reference.configure(settings, 48000.0);
    EXPECT_EQ(probe.engine().lookaheadSamples, reference.lookaheadSamples);
    EXPECT_EQ(probe.engine().clipperAt4x, reference.clipperAt4x);
    for (auto stage : {&LimiterEngine::mainStage, &LimiterEngine::safetyStage}) {
        const LimiterStage& got = probe.engine().*stage;
        const LimiterStage& want = reference.*stage;
        EXPECT_EQ(got.releaseCoeff, want.releaseCoeff);
        EXPECT_EQ(got.attackCoeff, want.attackCoeff);
        EXPECT_EQ(got.link, want.link);
        EXPECT_EQ(got.holdLength, want.holdLength);
        EXPECT_EQ(got.windowLength, want.windowLength);
    }
}

} // namespace
