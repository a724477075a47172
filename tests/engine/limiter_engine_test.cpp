#include "engine_render.h"
#include "limiter_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr double pi = 3.141592653589793;

// 200 ms release, 1 ms attack, 100 % link; the lookahead in base-rate frames.
LimiterSettings testSettings(bool quad, int lookahead, double sampleRate, double holdMs)
{
    LimiterSettings settings;
    settings.releaseMs = 200.0;
    settings.attackMs = 1.0;
    settings.holdMs = holdMs;
    settings.link = 1.0f;
    settings.lookaheadMs = lookahead * 1000.0 / sampleRate;
    settings.fourTimes = quad;
    return settings;
}

std::unique_ptr<LimiterEngine> makeEngine(bool quad, int lookahead, double sampleRate = 44100.0,
                                          double holdMs = 0.0)
{
    auto engine = std::make_unique<LimiterEngine>();
    engine->configure(testSettings(quad, lookahead, sampleRate, holdMs), sampleRate);
    return engine;
}

const int lookaheadRequests[] = {0, 1, 13, 62, 66, 100};

TEST(LimiterEngine, ImpulsePeaksAt133ForEveryLookahead)
{
    for (bool quad : {false, true}) {
        for (int request : lookaheadRequests) {
            auto engine = makeEngine(quad, request);
            const Render out = run(*engine, 300, [](int n, float* in) {
                in[0] = n == 0 ? 0.25f : 0.0f;
                in[1] = n == 0 ? -0.25f : 0.0f;
            });
            const auto peak = std::max_element(out.left.begin(), out.left.end());
            EXPECT_EQ(peak - out.left.begin(), 133) << "lookahead " << request << " 4x " << quad;
            EXPECT_NEAR(*peak, 0.25f, 0.02f);
            EXPECT_EQ(out.right[133], -out.left[133]);
            // Nothing before the linear-phase filters' pre-ringing: 31 frames
            // of the 2x pair and up to 4 of the quad path ahead of the peak.
            for (int n = 0; n < 133 - 35; ++n)
                EXPECT_EQ(out.left[n], 0.0f) << n;
            for (float gain : out.gains)
                EXPECT_EQ(gain, 1.0f);
        }
    }
}

TEST(LimiterEngine, SteadyHalfScalePassesAtUnitGainAfterTheLatency)
{
    for (bool quad : {false, true}) {
        for (int request : lookaheadRequests) {
            auto engine = makeEngine(quad, request);
            const Render out = run(*engine, 400, [](int, float* in) {
                in[0] = 0.5f;
                in[1] = 0.5f;
            });
            for (int n = 0; n < 133 - 35; ++n)
                EXPECT_EQ(out.left[n], 0.0f) << n;
            // the filters' start-up settles within a few dozen frames
            for (int n = 133 + 60; n < 400; ++n) {
                EXPECT_NEAR(out.left[n], 0.5f, 1e-5f) << n;
                EXPECT_NEAR(out.right[n], 0.5f, 1e-5f) << n;
            }
            for (float gain : out.gains)
                EXPECT_EQ(gain, 1.0f);
        }
    }
}

// The largest inter-sample value of a signal, by band-limited interpolation
// at 8 points per sample (independent of the engine's own estimator).
float truePeakOf(const std::vector<float>& signal, size_t from)
{
    constexpr int radius = 24;
    constexpr int phases = 8;
    static const auto kernel = [] {
        std::vector<double> weights(phases * 2 * radius);
        for (int phase = 0; phase < phases; ++phase) {
            for (int k = -radius + 1; k <= radius; ++k) {
                const double x = k - phase / static_cast<double>(phases);
                const double sinc = std::fabs(x) < 1e-12 ? 1.0 : std::sin(pi * x) / (pi * x);
                const double window = 0.5 + 0.5 * std::cos(pi * x / radius);
                weights[phase * 2 * radius + (k + radius - 1)] = sinc * window;
            }
        }
        return weights;
    }();
    float largest = 0.0f;
    for (size_t n = from + radius; n + radius < signal.size(); ++n) {
        for (int phase = 0; phase < phases; ++phase) {
            double sum = 0.0;
            for (int k = -radius + 1; k <= radius; ++k)
                sum += static_cast<double>(signal[n + k]) *
                       kernel[phase * 2 * radius + (k + radius - 1)];
            largest = std::max(largest, static_cast<float>(std::fabs(sum)));
        }
    }
    return largest;
}

TEST(LimiterEngine, LoudSignalsStayUnderTheCeilingBetweenSamplesToo)
{
    struct Signal
    {
        const char* name;
        float (*value)(int n, int channel);
    } signals[] = {
        {"steady 2.0", [](int, int) { return 2.0f; }},
        {"square 4 frames",
         [](int n, int c) { return ((n / 2) % 2 == 0) == (c == 0) ? 1.0f : -1.0f; }},
        {"square 100 frames", [](int n, int) { return (n / 50) % 2 == 0 ? 1.0f : -1.0f; }},
        {"square 7 frames", [](int n, int) { return (n % 7) < 3 ? 1.0f : -1.0f; }},
        {"sines with inter-sample peaks",
         [](int n, int c) {
             const double t = n + 0.37 * c;
             return static_cast<float>(1.4 * std::sin(pi / 2 * t + pi / 4) +
                                       0.9 * std::sin(2 * pi * 0.41 * t) +
                                       0.6 * std::sin(2 * pi * 0.003 * t));
         }},
    };
    for (bool quad : {false, true}) {
        for (const Signal& signal : signals) {
            auto engine = makeEngine(quad, 13);
            const Render out = run(*engine, 1600, [&signal](int n, float* in) {
                in[0] = signal.value(n, 0);
                in[1] = signal.value(n, 1);
            });
            float largest = 0.0f;
            for (size_t n = 0; n < out.left.size(); ++n) {
                ASSERT_LE(std::fabs(out.left[n]), 1.0f) << signal.name << " " << n;
                ASSERT_LE(std::fabs(out.right[n]), 1.0f) << signal.name << " " << n;
                largest = std::max(largest, std::fabs(out.left[n]));
            }
            // Limited, not muted, and the ceiling holds between samples: the
            // hard clip is a last resort, not what does the work.
            EXPECT_GT(largest, 0.6f) << signal.name << " 4x " << quad;
            EXPECT_LT(truePeakOf(out.left, 1000), 1.01f) << signal.name << " 4x " << quad;
            EXPECT_LT(truePeakOf(out.right, 1000), 1.01f) << signal.name << " 4x " << quad;
        }
    }
}

TEST(LimiterEngine, ReportedGainIsTheCombinedReduction)
{
    for (bool quad : {false, true}) {
        for (float level : {2.0f, 1.3f, 4.0f}) {
            auto engine = makeEngine(quad, 13);
            // A short release, so that a catch by the safety stage during the
            // fade-in is over well before the end.
            const double k = 1.5537739740300371;
            engine->safetyStage.releaseCoeff = static_cast<float>(1.0 - std::exp(-k / 441.0));
            const Render out = run(*engine, 4000, [level](int n, float* in) {
                const float fade = n < 1000 ? static_cast<float>(n) / 1000.0f : 1.0f;
                in[0] = level * fade;
                in[1] = -level * fade;
            });
            // Steady state: the output is the input times the reported gain,
            // the clipper's gain times the main stage's.
            EXPECT_NEAR(out.left.back(), level * out.gains.back(), 1e-3f) << level;
            EXPECT_NEAR(out.right.back(), -level * out.gains.back(), 1e-3f) << level;
            EXPECT_NEAR(out.left.back(), 1.0f, 1e-3f) << level;
            // The clipper's part is in it: the main stage alone reduces from
            // the clipper's output level, which is below the input level.
            const SoftClipper& clipper = engine->clipper;
            const float drive = clipper.driveEnvelope[0] * clipper.driveFactor;
            const float clipperOutput = drive > 1.0f
                                            ? drive * clipper.clipCurve(clipper.previousInput[0])
                                            : clipper.clipCurve(clipper.previousInput[0]);
            EXPECT_LT(clipperOutput, level) << level;
            EXPECT_LT(out.gains.back(), 1.0f / clipperOutput - 1e-3f) << level;
        }
    }
}

// Holds the main stage at a fixed gain with one big peak and a long hold,
// then lets the clipper's gain move; the reported gain must follow the clip
// gain of exactly lookaheadSamples (+4 with the quad path) frames earlier.
TEST(LimiterEngine, ClipGainIsDelayedToMeetItsAudio)
{
    for (bool quad : {false, true}) {
        auto engine = makeEngine(quad, 10, 44100.0, 40.0);
        // Without the drive the clipper saturates the spike at its fixed
        // level, which sets the held gain; the bursts stay under it.
        LimiterSettings settings = testSettings(quad, 10, 44100.0, 40.0);
        settings.driveEnvelope = false;
        engine->configure(settings, 44100.0);
        engine->mainStage.attackCoeff = 1e-9f; // keep the attack path out of it
        // and let the safety stage recover quickly from what the spike did
        engine->safetyStage.releaseCoeff = 0.05f;
        const int delay = engine->lookaheadSamples + 4 * engine->clipperAt4x;
        auto stageGain = [](const LimiterStage& stage) {
            return std::min(std::min(stage.attackFollower[0], stage.releaseFollower2[0]),
                            std::min(stage.attackFollower[1], stage.releaseFollower2[1]));
        };
        std::vector<float> clipGains;
        float heldGain = 0.0f;
        int checked = 0;
        for (int n = 0; n < 900; ++n) {
            const bool burst = n > 200 && (n / 37) % 2 == 0;
            float in[2];
            in[0] = n == 5 ? 8.0f : burst ? static_cast<float>(1.3 * std::sin(0.3 * n)) : 0.1f;
            in[1] = in[0];
            float out[2];
            const float reported = engine->processFrame(in, out);
            clipGains.push_back(
                engine->clipGainHistory.samples[(engine->clipGainHistory.position - 1) & 255]);
            const float mainGain = stageGain(engine->mainStage);
            const float safetyGain = stageGain(engine->safetyStage);
            if (n == 150)
                heldGain = mainGain;
            if (n > 150 && n < 800) {
                ASSERT_EQ(mainGain, heldGain) << n; // the hold keeps the main stage still
                const float expected = std::min(safetyGain, heldGain * clipGains[n - delay]);
                EXPECT_EQ(reported, expected) << "4x " << quad << " " << n;
                checked += clipGains[n - delay] < 1.0f && expected < safetyGain;
            }
        }
        EXPECT_LT(heldGain, 0.9f);
        EXPECT_GT(checked, 50); // the clipper was bending while we looked
    }
}

// The last section alone: a signal whose samples stay at or below 1.0 but
// whose value a quarter of a sample after one of them reaches 1.2.
TEST(LimiterEngineOutputSection, QuarterSamplePeakIsLimitedAfterTheSafetyDelay)
{
    auto engine = makeEngine(false, 66); // no compensation delay
    ASSERT_EQ(engine->compensationDelay, 0);
    const float shape[4] = {-1.0f, 1.0f, 0.3f, -1.0f}; // its largest point is that one
    // The quarter-sample point after shape[1], from the interpolator's own
    // rows: s + d with x[n - k] = shape at 25 - k.
    const float* symmetric = engine->truePeak[0].coefficients + 24;
    const float* antisymmetric = engine->truePeak[0].coefficients + 48;
    auto at = [&shape](int index) { return index >= 0 && index < 4 ? shape[index] : 0.0f; };
    double quarter = 0.0;
    for (int k = 0; k < 24; ++k) {
        const double newer = static_cast<double>(at(25 - k)); // x[n - k], n = 25, x[1] at n - 24
        const double older = static_cast<double>(at(25 - 47 + k));
        quarter += static_cast<double>(symmetric[k]) * (newer + older) +
                   static_cast<double>(antisymmetric[k]) * (newer - older);
    }
    const float scale = static_cast<float>(1.2 / quarter);
    ASSERT_LE(scale, 1.0f);

    const int start = 50;
    for (int n = 0; n < 200; ++n) {
        const float x = n >= start && n < start + 4 ? scale * shape[n - start] : 0.0f;
        const float decimated[2] = {x, x};
        float out[2];
        const float gain = engine->processOutputSection(decimated, out);
        // shape[1] is the interpolator's centre 24 frames after it arrived
        // and leaves the safety stage's 12-frame delay 12 frames later.
        const int leaves = start + 1 + 24 + 12;
        if (n < start + 1 + 24) {
            EXPECT_EQ(gain, 1.0f) << n;
        }
        if (n == leaves) {
            EXPECT_NEAR(gain, 1.0f / 1.2f, 2e-6f);
            EXPECT_NEAR(out[0], scale / 1.2f, 2e-6f);
        }
        EXPECT_LE(std::fabs(out[0]), 1.0f);
    }
}

TEST(LimiterEngine, SilenceStaysSilentAndTheTailEnds)
{
    for (bool quad : {false, true}) {
        auto engine = makeEngine(quad, 13);
        EXPECT_TRUE(engine->isQuiet());
        const Render silent = run(*engine, 300, [](int, float* in) { in[0] = in[1] = 0.0f; });
        for (size_t n = 0; n < silent.left.size(); ++n) {
            ASSERT_EQ(silent.left[n], 0.0f);
            ASSERT_EQ(silent.gains[n], 1.0f);
        }
        EXPECT_TRUE(engine->isQuiet());

        run(*engine, 500, [](int n, float* in) { in[0] = in[1] = n % 2 ? 1.8f : -1.8f; });
        EXPECT_FALSE(engine->isQuiet());
        // Exact zeros reach the clipper once the 2x (and 4x) histories have
        // emptied, then at most 2048 clip-rate samples clear the envelope.
        const int clipRate = quad ? 4 : 2;
        const int frames = 40 + 2048 / clipRate;
        int quietAt = -1;
        for (int n = 0; n < frames + 1; ++n) {
            float in[2] = {0.0f, 0.0f};
            float out[2];
            engine->processFrame(in, out);
            if (quietAt < 0 && engine->isQuiet())
                quietAt = n;
        }
        EXPECT_GE(quietAt, 100) << "4x " << quad; // not by the envelope floor this soon
        EXPECT_LE(quietAt, frames) << "4x " << quad;
    }
}

TEST(LimiterEngine, BoundedInputNeverGivesANonFiniteOutput)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (bool quad : {false, true}) {
        auto engine = makeEngine(quad, 5, 48000.0, 3.0);
        for (int n = 0; n < 6000; ++n) {
            // bursts of wild noise, spikes, full-scale flips and silence
            const int section = (n / 500) % 4;
            const float level = section == 0 ? 1000.0f : section == 1 ? 3.0f : 0.0f;
            float in[2] = {level * noise(random), level * noise(random)};
            if (section == 2 && n % 97 == 0)
                in[0] = in[1] = 1e6f;
            if (section == 3)
                in[0] = in[1] = n % 2 ? 1e4f : -1e4f;
            float out[2];
            const float gain = engine->processFrame(in, out);
            ASSERT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1])) << n;
            ASSERT_LE(std::fabs(out[0]), 1.0f);
            ASSERT_LE(std::fabs(out[1]), 1.0f);
            ASSERT_TRUE(gain >= 0.0f && gain <= 1.0f) << n;
        }
    }
}

// processBlock is processFrame over many frames: the same output and gain
// bits for every setting, however the frames are split, on programme
// material, wild bursts, silence long enough for the drive envelope to end,
// and a hold rewritten between blocks as the owner may do.
TEST(LimiterEngine, BlockMatchesFrameByFrameBitForBit)
{
    struct Case
    {
        bool quad;
        int lookahead;
        double sampleRate;
        double holdMs;
    } cases[] = {{false, 13, 44100.0, 5.0}, {true, 13, 48000.0, 5.0}, {false, 66, 96000.0, 20.0},
                 {true, 62, 44100.0, 0.0},  {false, 1, 48000.0, 1.0}, {true, 1, 48000.0, 10.0}};
    for (const Case& c : cases) {
        const unsigned seed = 99u + static_cast<unsigned>(c.lookahead);
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        auto byFrame = makeEngine(c.quad, c.lookahead, c.sampleRate, c.holdMs);
        auto byBlock = makeEngine(c.quad, c.lookahead, c.sampleRate, c.holdMs);
        constexpr int total = 16000;
        std::vector<float> input[2];
        for (int n = 0; n < total; ++n) {
            const int section = (n / 1500) % 5;
            const double tone = 2.5 * std::sin(0.03 * n) + 0.7 * std::sin(0.9 * n);
            for (int ch = 0; ch < 2; ++ch) {
                float x = static_cast<float>(tone) + 0.3f * noise(random);
                if (section == 1)
                    x = 40.0f * noise(random);
                else if (section == 3)
                    x = n % 3 == 0 ? -0.0f : 0.0f; // silence, negative zeros too
                else if (section == 4 && n % 211 == 0)
                    x = 1.6e7f;
                input[ch].push_back(ch == 1 && section == 2 ? -x : x);
            }
        }
        std::vector<float> out[2] = {std::vector<float>(total), std::vector<float>(total)};
        std::vector<float> gains(total);
        for (int start = 0; start < total;) {
            const int count = std::min<int>(total - start, 1 + static_cast<int>(random() % 700));
            if (start > total / 2 && byBlock->mainStage.holdLength != 3) {
                for (LimiterEngine* engine : {byFrame.get(), byBlock.get()}) {
                    engine->mainStage.holdLength = 3;
                    engine->mainStage.windowLength = engine->mainStage.lookaheadLength + 4;
                }
            }
            const float* const in[2] = {input[0].data() + start, input[1].data() + start};
            float* const target[2] = {out[0].data() + start, out[1].data() + start};
            byBlock->processBlock(in, target, gains.data() + start, count);
            for (int n = start; n < start + count; ++n) {
                const float frame[2] = {input[0][n], input[1][n]};
                float expected[2];
                const float gain = byFrame->processFrame(frame, expected);
                const auto same = [](float a, float b) {
                    return std::memcmp(&a, &b, sizeof a) == 0;
                };
                ASSERT_TRUE(same(expected[0], out[0][n]) && same(expected[1], out[1][n]) &&
                            same(gain, gains[n]))
                    << "quad " << c.quad << " lookahead " << c.lookahead << " frame " << n
                    << " seed " << seed;
            }
            start += count;
        }
        EXPECT_EQ(byBlock->isQuiet(), byFrame->isQuiet());
    }
}

} // namespace
