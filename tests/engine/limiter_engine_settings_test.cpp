// The engine's settings in user units: what configure derives from them and
// clears, and what retime changes without touching the audio.
#include "engine_render.h"
#include "limiter_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Each call builds a new engine on the heap whose only history is one configure, so what a test
// reads from it depends on the settings and the rate alone. The caller owns it; a temporary one
// lives to the end of the full expression, long enough to read a member.
std::unique_ptr<LimiterEngine> configured(const LimiterSettings& settings, double sampleRate)
{
    auto engine = std::make_unique<LimiterEngine>();
    engine->configure(settings, sampleRate);
    return engine;
}

// Fields not named here keep the defaults of LimiterSettings, so checks on the clipper or the
// safety stage below rest on those defaults.
LimiterSettings withLookahead(double lookaheadMs, bool fourTimes, double holdMs = 5.0)
{
    LimiterSettings settings;
    settings.lookaheadMs = lookaheadMs;
    settings.fourTimes = fourTimes;
    settings.holdMs = holdMs;
    return settings;
}

// Peaks of 1.6 and 1.1 put both channels above full scale, so the gain is being reduced while this
// runs.
void loud(int n, float* in)
{
    in[0] = static_cast<float>(1.6 * std::sin(0.07 * n));
    in[1] = static_cast<float>(1.1 * std::sin(0.05 * n + 1.0));
}

// The right channel is the left one negated, so a mix-up of the channels would show as a wrong
// sign.
void quiet(int n, float* in)
{
    in[0] = static_cast<float>(0.2 * std::sin(0.05 * n));
    in[1] = -in[0];
}

TEST(LimiterEngineSettings, LookaheadIsRoundedAndClampedAndTheLatencyStays133)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        // The setting is multiplied by 44.1 frames per millisecond and rounded to the nearest
        // frame, then kept between 1 and the longest that fits. Zero, negative and NaN settings
        // all end at 1.
        double lookaheadMs; // at 44100 Hz
        bool fourTimes;
        int lookahead;
        // Lookahead, quad path and compensation share 66 frames: 13 + 0 + 53, or 13 + 4 + 49 with
        // the quad path. That is why the longest lookahead is 66 without the path and 62 with it,
        // where no compensation is left.
        int compensation;
    } cases[] = {
        {0.3, false, 13, 53}, // 13.23 frames
        {0.3, true, 13, 49},  // the quad path takes 4 more
        {0.1, false, 4, 62},  // 4.41
        {1.5, false, 66, 0},  // 66.15, the longest
        {1.5, true, 62, 0},   // the longest beside the quad path
        {0.0, false, 1, 65},  {0.0, true, 1, 61},    {-0.2, false, 1, 65},
        {nan, false, 1, 65},  {1e300, false, 66, 0}, {1e300, true, 62, 0},
    };
    for (const Case& c : cases) {
        auto engine = configured(withLookahead(c.lookaheadMs, c.fourTimes), 44100.0);
        EXPECT_EQ(engine->lookaheadSamples, c.lookahead) << c.lookaheadMs;
        EXPECT_EQ(engine->compensationDelay, c.compensation) << c.lookaheadMs;
        EXPECT_EQ(engine->clipperAt4x, c.fourTimes);
        // The main stage counts in samples at twice the host rate, so 13 frames are 26 there.
        EXPECT_EQ(engine->mainStage.lookaheadLength, 2 * c.lookahead);
        // The delays along the signal path must add up to the fixed latency for every case: 31 +
        // 13 + 0 + 24 + 12 + 53 = 133 for the first one. A delay changed in the engine without its
        // counterpart in the compensation fails here.
        EXPECT_EQ(31 + engine->lookaheadSamples + 4 * engine->clipperAt4x + 24 + 12 +
                      engine->compensationDelay,
                  LimiterEngine::latencyFrames);
    }
}

TEST(LimiterEngineSettings, DerivesStageSizesAndClipperCurve)
{
    // 66 frames at 96 kHz with a 1 s hold: the window is as long as it goes.
    auto engine = configured(withLookahead(0.6875, false, 1000.0), 96000.0);
    // One second is 192000 samples at the doubled rate, far more than fits. The hold gets what
    // 2046 leaves after the lookahead of 132, which is 1914, and the window is hold + lookahead +
    // 1 = 2047.
    EXPECT_EQ(engine->mainStage.holdLength, 2046 - 132);
    EXPECT_EQ(engine->mainStage.windowLength, 2047);
    // Each average is half the stage's lookahead plus one: 132 / 2 + 1 = 67 here, 26 / 2 + 1 = 14
    // further down.
    EXPECT_EQ(engine->mainStage.firstAverageLength, 67);
    EXPECT_EQ(engine->mainStage.secondAverageLength, 67);
    // The safety stage ignores the hold setting and runs at the host rate: 2 ms at 96 kHz are 192
    // frames, and with its lookahead of 12 the window is 192 + 12 + 1 = 205.
    EXPECT_EQ(engine->safetyStage.holdLength, 192);
    EXPECT_EQ(engine->safetyStage.windowLength, 205);

    // 13 frames at 48 kHz, 5 ms hold, clipper at 4x.
    engine = configured(withLookahead(13.0 / 48.0, true, 5.0), 48000.0);
    EXPECT_EQ(engine->mainStage.lookaheadLength, 26);
    // 5 ms at 96 kHz, the doubled rate, are 480 samples; the window is 480 + 26 + 1 = 507.
    EXPECT_EQ(engine->mainStage.holdLength, 480);
    EXPECT_EQ(engine->mainStage.windowLength, 507);
    EXPECT_EQ(engine->mainStage.firstAverageLength, 14);
    EXPECT_EQ(engine->mainStage.secondAverageLength, 14);
    EXPECT_EQ(engine->safetyStage.holdLength, 96);
    EXPECT_EQ(engine->safetyStage.lookaheadLength, 12);
    EXPECT_EQ(engine->safetyStage.firstAverageLength, 7);

    const double thirteenFrames = 13.0 / 44.1;
    // 2 ms at 44100 Hz are 88.2 frames, rounded to 88.
    EXPECT_EQ(configured(withLookahead(thirteenFrames, false), 44100.0)->safetyStage.holdLength,
              88);
    // Hold times below zero, far out of range, or not a number stay within
    // the window.
    for (double holdMs : {-50.0, 1e300, std::nan("")}) {
        auto held = configured(withLookahead(thirteenFrames, false, holdMs), 44100.0);
        // NaN fails the comparison as -50 does, so both expect 0, while 1e300 expects the longest
        // hold beside 26 samples of lookahead, 2020.
        EXPECT_EQ(held->mainStage.holdLength, holdMs > 0.0 ? 2046 - 26 : 0) << holdMs;
    }
    // An absurd rate must not overflow the frame count: the safety hold stops at 2046 - 12 = 2034.
    EXPECT_EQ(configured(LimiterSettings{}, 1e12)->safetyStage.holdLength, 2034);

    // From here the 48 kHz engine with the clipper at 4x is examined again; the engines made in
    // between were separate.
    EXPECT_TRUE(engine->clipperActive);
    EXPECT_EQ(engine->clipper.driveActive, 1);
    EXPECT_NEAR(engine->clipper.kneeEnd, 1.5178509f, 1e-7f);
    EXPECT_NEAR(engine->clipper.saturationLevel, 1.2589254f, 1e-7f);
    EXPECT_NEAR(engine->clipper.curvature, 0.9655290f, 1e-7f);
    EXPECT_NEAR(engine->clipper.shelf.b0, 1.2927536f, 1e-6f); // the 4x shelf
    // Configure leaves the whole history at unity gain, not zero. The assertion stops at the first
    // wrong entry instead of reporting every one.
    for (float gain : engine->clipGainHistory.samples)
        ASSERT_EQ(gain, 1.0f);

    // Switching off the drive envelope leaves the clipper running, but switching off the clipper
    // also clears driveActive, even though driveEnvelope keeps its default.
    LimiterSettings noDrive;
    noDrive.driveEnvelope = false;
    EXPECT_TRUE(configured(noDrive, 44100.0)->clipperActive);
    EXPECT_EQ(configured(noDrive, 44100.0)->clipper.driveActive, 0);
    LimiterSettings noClipper;
    noClipper.clipper = false;
    EXPECT_FALSE(configured(noClipper, 44100.0)->clipperActive);
    EXPECT_EQ(configured(noClipper, 44100.0)->clipper.driveActive, 0);
}

// Squared magnitude of `poles` cascaded one-pole smoothers with coefficient
// `coefficient` at `radians` per sample.
double cascadeMagnitude(float coefficient, int poles, double radians)
{
    // One smoother is y = c * x + (1 - c) * y[-1], so its response is c / (1 - (1 - c) * z^-1)
    // with z^-1 on the unit circle at -radians. std::norm already gives the squared magnitude, so
    // two equal poles need just one more multiplication. Any count other than 1 is treated as 2.
    const double c = static_cast<double>(coefficient);
    const double one = std::norm(c / (1.0 - (1.0 - c) * std::polar(1.0, -radians)));
    return poles == 1 ? one : one * one;
}

// A time T means: the smoothing (the pair of release followers, or the one
// attack follower) passes 1 / T radians per second at half power.
TEST(LimiterEngineSettings, TimesSetTheHalfPowerCornerOfTheFollowers)
{
    struct Case
    {
        double rate;
        double releaseMs, attackMs;
        // Shortest times apply: 0.1 ms for the main release, 1 ms for the main attack and 10 ms
        // for the safety release. The 5 ms release therefore stays 5 in the main stage but becomes
        // 10 in the safety stage.
        double mainReleaseMs, mainAttackMs, safetyReleaseMs; // what they become
    } cases[] = {
        {48000.0, 5.0, 100.0, 5.0, 100.0, 10.0}, // the safety stage keeps 10 ms
        {44100.0, 250.0, 2000.0, 250.0, 2000.0, 250.0},
        {96000.0, 0.01, 0.5, 0.1, 1.0, 10.0}, // the shortest times
    };
    for (const Case& c : cases) {
        LimiterSettings settings;
        settings.releaseMs = c.releaseMs;
        settings.attackMs = c.attackMs;
        auto engine = configured(settings, c.rate);
        const double mainRate = 2.0 * c.rate; // the main stage runs at twice the rate
        const LimiterStage& main = engine->mainStage;
        const LimiterStage& safety = engine->safetyStage;
        // The corner in radians per sample is 1000 / (ms * rate), for example 1000 / (5 * 96000),
        // about 0.00208. The two release followers together must pass half the power there, so
        // each alone passes about 0.707 of it.
        EXPECT_NEAR(cascadeMagnitude(main.releaseCoeff, 2, 1000.0 / (c.mainReleaseMs * mainRate)),
                    0.5, 1e-3)
            << c.releaseMs;
        EXPECT_NEAR(cascadeMagnitude(main.attackCoeff, 1, 1000.0 / (c.mainAttackMs * mainRate)),
                    0.5, 1e-3)
            << c.attackMs;
        // The safety stage runs at the host rate, so c.rate is used here and not mainRate.
        EXPECT_NEAR(cascadeMagnitude(safety.releaseCoeff, 2, 1000.0 / (c.safetyReleaseMs * c.rate)),
                    0.5, 1e-3)
            << c.releaseMs;
        EXPECT_LT(safety.attackCoeff, 1e-10f); // the safety stage does not attack slowly
    }
}

// The safety stage stays fully linked whatever the setting. NaN has its own case because it fails
// every comparison and can slip through a plain clamp; it must end as 0.
TEST(LimiterEngineSettings, LinkIsKeptWithinZeroToOne)
{
    const struct
    {
        float link, main;
    } cases[] = {{0.4f, 0.4f}, {0.0f, 0.0f},  {1.0f, 1.0f},
                 {1.5f, 1.0f}, {-0.2f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& c : cases) {
        LimiterSettings settings;
        settings.link = c.link;
        auto engine = configured(settings, 44100.0);
        EXPECT_EQ(engine->mainStage.link, c.main) << c.link;
        EXPECT_EQ(engine->safetyStage.link, 1.0f);
    }
}

TEST(LimiterEngineSettings, ConfigureForgetsAllAudio)
{
    const LimiterSettings settings = withLookahead(0.5, true);
    auto used = configured(settings, 44100.0);
    // Loud audio fills the delays and leaves the gain reduced before the second configure.
    run(*used, 700, loud);
    used->configure(settings, 44100.0);
    auto fresh = configured(settings, 44100.0);
    // 400 frames outlast the latency of 133, so audio left in the delays would come out within the
    // comparison. Exact equality is right because both engines must do the same arithmetic.
    const Render a = run(*used, 400, quiet);
    const Render b = run(*fresh, 400, quiet);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.gains, b.gains);
}

TEST(LimiterEngineSettings, RetimeKeepsTheAudioAndReachesWhatConfigureSets)
{
    const LimiterSettings before = withLookahead(0.5, false);
    LimiterSettings after = before;
    after.releaseMs = 60.0;
    after.attackMs = 20.0;
    after.holdMs = 12.0;
    after.link = 0.3f;
    after.lookaheadMs = 0.9; // retime leaves the lookahead alone
    after.fourTimes = true;  // and the rate path

    // Two engines run `signal` for 500 frames, one is retimed to `timing`,
    // and both run 300 frames more.
    struct Outcome
    {
        std::unique_ptr<LimiterEngine> steady, retimed;
        Render steadyRender, retimedRender;
    };
    // The signal is a plain function pointer so that loud and quiet can both be passed. The output
    // of the first 500 frames is dropped, since both engines are still identical there.
    const auto retimeMidway = [&before](void (*signal)(int, float*),
                                        const LimiterSettings& timing) {
        Outcome outcome{configured(before, 48000.0), configured(before, 48000.0), {}, {}};
        run(*outcome.steady, 500, signal);
        run(*outcome.retimed, 500, signal);
        outcome.retimed->retime(timing);
        // Starting at frame 500 continues the signal where the first run stopped; a restart at 0
        // would put a jump into both inputs.
        outcome.steadyRender = run(*outcome.steady, 300, signal, 500);
        outcome.retimedRender = run(*outcome.retimed, 300, signal, 500);
        return outcome;
    };

    // The same timing again changes nothing, even in the middle of limiting.
    const Outcome same = retimeMidway(loud, before);
    EXPECT_EQ(same.steadyRender.left, same.retimedRender.left);
    EXPECT_EQ(same.steadyRender.gains, same.retimedRender.gains);

    // New timing on a quiet signal (no reduction) keeps every delayed sample.
    const Outcome other = retimeMidway(quiet, after);
    EXPECT_EQ(other.steadyRender.left, other.retimedRender.left);
    EXPECT_EQ(other.steadyRender.right, other.retimedRender.right);
    // Without this, two silent outputs would also pass the comparisons above.
    EXPECT_NE(other.retimedRender.left[0], 0.0f);

    const LimiterEngine* retimed = other.retimed.get();
    const LimiterEngine* steady = other.steady.get();
    EXPECT_EQ(retimed->lookaheadSamples, steady->lookaheadSamples);
    EXPECT_FALSE(retimed->clipperAt4x);
    // The reference takes the lookahead and path that retime left alone. With 0.9 ms its window
    // would differ; with 0.5 ms it is 1152 + 48 + 1 = 1201 in the main stage, as the retimed
    // engine should have.
    after.lookaheadMs = before.lookaheadMs;
    after.fourTimes = before.fourTimes;
    auto reference = configured(after, 48000.0);
    // Pointers to members let the same checks run on both stages of both engines.
    for (auto stage : {&LimiterEngine::mainStage, &LimiterEngine::safetyStage}) {
        const LimiterStage& got = (*retimed).*stage;
        const LimiterStage& want = (*reference).*stage;
        EXPECT_EQ(got.releaseCoeff, want.releaseCoeff);
        EXPECT_EQ(got.attackCoeff, want.attackCoeff);
        EXPECT_EQ(got.link, want.link);
        EXPECT_EQ(got.holdLength, want.holdLength);
        EXPECT_EQ(got.windowLength, want.windowLength);
    }
}

TEST(LimiterEngineSettings, OnlyLookaheadFramesAndTheRatePathNeedConfigure)
{
    const LimiterSettings current = withLookahead(0.3, false); // 13 frames at 44100 Hz
    auto engine = configured(current, 44100.0);
    struct Case
    {
        const char* name;
        LimiterSettings wanted;
        bool needed;
    };
    LimiterSettings timing = current;
    timing.releaseMs = 100.0;
    timing.attackMs = 3.0;
    timing.holdMs = 0.0;
    timing.link = 0.0f;
    // Switching the clipper off counts with the timing here: it does not call for a configure
    // either.
    timing.clipper = false;
    const Case cases[] = {
        {"the same settings", current, false},
        {"timing only", timing, false},
        {"another lookahead, the same frames", withLookahead(0.305, false), false},
        {"one frame more", withLookahead(0.32, false), true},
        {"the quad path", withLookahead(0.3, true), true},
    };
    // The decision rests on whole frames, not milliseconds: 0.305 ms is 13.45 frames and still 13,
    // while 0.32 ms is 14.11 and becomes 14. The quad path case keeps 13 frames, so the path alone
    // must be enough to need a configure.
    for (const Case& c : cases)
        EXPECT_EQ(engine->needsConfigure(c.wanted), c.needed) << c.name;

    // Both beyond the longest lookahead: the same frames.
    engine = configured(withLookahead(2.0, false), 44100.0);
    // 2.0 ms is 88.2 frames and 1.5 ms is 66.15, and both end at 66. With the quad path the limit
    // drops to 62, so frames and path both differ.
    EXPECT_FALSE(engine->needsConfigure(withLookahead(1.5, false)));
    EXPECT_TRUE(engine->needsConfigure(withLookahead(1.5, true)));
}

} // namespace
