/*
 * Feeds LimiterStage known audio and peak values and checks the outputs and the returned gain
 * against exact figures, a naive scan of the window, or a second stage given the same input. A
 * peak above 1.0 asks for a gain of 1/peak; the smallest such gain in the sliding window is
 * smoothed by two averages and a release, then multiplies audio delayed by the lookahead. The two
 * factories fill in the lengths and coefficients before calling design(), and some tests rewrite
 * the window length between calls after that. State carries over from call to call, so the order
 * of samples matters throughout.
 */
#include "limiter_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

// The stage is large (two 2048-entry windows); keep it off the test's stack.
std::unique_ptr<LimiterStage> makeStage(int lookahead, int hold, float link)
{
    auto stage = std::make_unique<LimiterStage>();
    stage->lookaheadLength = lookahead;
    stage->holdLength = hold;
    // The window covers the lookahead, the hold and the current sample, so a peak still counts
    // when its own audio leaves the delay and for the hold time after that. With lookahead 4 and
    // hold 10 it is 15.
    stage->windowLength = lookahead + hold + 1;
    // The two lengths add up to lookahead + 2, so in series the averages span lookahead + 1
    // samples: 3 and 3 for a lookahead of 4, 4 and 5 for 7. The gain has therefore fully reached
    // the window minimum when the peak leaves the delay.
    stage->firstAverageLength = (lookahead >> 1) + 1;
    stage->secondAverageLength = lookahead - (lookahead >> 1) + 1;
    stage->releaseCoeff = 0.05f;
    // Tiny, so that the attack path stays practically out of the gains the tests expect.
    stage->attackCoeff = 1e-7f;
    stage->link = link;
    stage->design();
    return stage;
}

// With both averages of length 1 and both coefficients 1, each channel's
// gain is exactly the window minimum, and with no lookahead out = gain x
// audio in the same call.
std::unique_ptr<LimiterStage> makeMinimumProbe(int windowLength)
{
    auto stage = std::make_unique<LimiterStage>();
    stage->lookaheadLength = 0;
    stage->holdLength = windowLength - 1;
    stage->windowLength = windowLength;
    stage->firstAverageLength = 1;
    stage->secondAverageLength = 1;
    stage->releaseCoeff = 1.0f;
    stage->attackCoeff = 1.0f;
    // Unlinked, so the right channel's peaks cannot disturb the left output, which is the one
    // compared.
    stage->link = 0.0f;
    stage->design();
    return stage;
}

TEST(LimiterStage, LonePeakIsBroughtToOneExactlyWhenItLeavesTheDelay)
{
    struct Case
    {
        float link;
        float rightGainAtPeak;
    };
    // A peak of 2.0 needs a gain of 0.5. It arrives at t = 20 and leaves at t = 24 as 2.0 x 0.5 =
    // 1.0. Unlinked, the right channel stays at -0.5; fully linked, it takes the left channel's
    // gain and comes out as -0.25.
    for (const Case& c : {Case{0.0f, 1.0f}, Case{1.0f, 0.5f}}) {
        auto stage = makeStage(4, 0, c.link);
        const int t0 = 20;
        for (int t = 0; t < 60; ++t) {
            const float left = t == t0 ? 2.0f : 0.5f;
            const float audio[2] = {left, -0.5f};
            const float peaks[2] = {left, 0.5f};
            float out[2];
            stage->process(audio, peaks, out);
            if (t == t0 + 4) {
                EXPECT_EQ(out[0], 1.0f) << "link " << c.link;
                EXPECT_EQ(out[1], -0.5f * c.rightGainAtPeak) << "link " << c.link;
            } else if (t >= 4 && t < t0) {
                // Checked only up to t0: once the peak has arrived, the gain may already be on its
                // way down while older audio is still leaving.
                EXPECT_EQ(out[0], 0.5f);
                EXPECT_EQ(out[1], -0.5f);
            }
            if (c.link == 0.0f && t >= 4) {
                EXPECT_EQ(out[1], -0.5f) << t; // right never reduced without link
            }
            // Nothing leaves above 1.0.
            EXPECT_LE(std::fabs(out[0]), 1.0f) << t;
        }
    }
}

TEST(LimiterStage, PeaksAtOrBelowOneGiveAPureDelay)
{
    auto stage = makeStage(7, 3, 0.75f);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::deque<float> sent;
    for (int t = 0; t < 600; ++t) { // more than once round the 512-entry delay
        const float audio[2] = {sample(random), sample(random)};
        const float peaks[2] = {std::fabs(audio[0]), std::fabs(audio[1])};
        float out[2];
        EXPECT_EQ(stage->process(audio, peaks, out), 1.0f);
        sent.push_back(audio[0]);
        // The queue then holds eight samples, so its front is the one sent seven calls ago. Before
        // that the delay still gives its initial zeros.
        if (t >= 7) {
            EXPECT_EQ(out[0], sent.front());
            sent.pop_front();
        } else {
            EXPECT_EQ(out[0], 0.0f);
        }
    }
}

TEST(LimiterStage, HeldGainLastsTheWindowThenRisesOnRelease)
{
    auto stage = makeStage(4, 10, 1.0f);
    const int t0 = 30;
    const int windowLength = stage->windowLength; // 15
    float previous = 0.0f;
    for (int t = 0; t < 400; ++t) {
        const float peak = t == t0 ? 2.0f : 0.25f;
        const float audio[2] = {peak, peak};
        const float peaks[2] = {peak, peak};
        float out[2];
        const float gain = stage->process(audio, peaks, out);
        if (t < t0) {
            // The three samples after t0 are left unchecked, because the averages are still moving
            // from 1.0 to 0.5 there.
            EXPECT_EQ(gain, 1.0f) << t;
        } else if (t >= t0 + 4 && t < t0 + windowLength) {
            // The peak at t = 30 stays in the 15-sample window up to t = 44, and the averages have
            // settled from t = 34, so the gain is exactly 0.5 from 34 to 44. The release starts at
            // 45.
            EXPECT_EQ(gain, 0.5f) << t;
        } else if (t >= t0 + windowLength) {
            EXPECT_GE(gain, previous) << t; // release: rising, never jumping back
            EXPECT_LT(gain, 1.0f) << t;
            if (t == t0 + windowLength) {
                EXPECT_GT(gain, 0.5f);
            }
        }
        previous = gain;
    }
    EXPECT_GT(previous, 0.99f);
}

TEST(LimiterStage, SlidingMinimumMatchesANaiveScan)
{
    const int windowLength = 37;
    auto stage = makeMinimumProbe(windowLength);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> level(0.0f, 4.0f);
    std::deque<float> targets;
    int span = windowLength;
    for (int t = 0; t < 5000; ++t) {
        // The owner may rewrite the span between calls: shrinking acts at
        // once, growing can only count samples seen from then on.
        if (t % 700 == 699) {
            span = 1 + static_cast<int>(random() % 300);
            stage->windowLength = span;
            // Keeps the probe's relation between the two lengths: with no lookahead, the window is
            // the hold plus one.
            stage->holdLength = span - 1;
            // Restarting the reference means that, after a change, nothing is compared until it
            // holds a full span of new samples. Older samples that the stage may or may not still
            // count thus cannot cause a false failure.
            targets.clear();
        }
        const float peaks[2] = {level(random), t % 5 == 0 ? level(random) : 0.3f};
        const float audio[2] = {1.0f, 1.0f};
        float out[2];
        stage->process(audio, peaks, out);
        targets.push_back(peaks[0] > 1.0f ? 1.0f / peaks[0] : 1.0f);
        if (static_cast<int>(targets.size()) > span)
            targets.pop_front();
        // Before the first change at t = 699 a partly filled window is compared too: it must give
        // the minimum of the samples seen so far.
        if (static_cast<int>(targets.size()) == span || t < 699) {
            ASSERT_NEAR(out[0], *std::min_element(targets.begin(), targets.end()), 1e-6f) << t;
        }
    }
}

TEST(LimiterStage, OddPeaksAreSafe)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case
    {
        // NaN, negative and zero peaks fail the test for being above 1.0 and leave the gain at
        // 1.0. Infinity gives 1/infinity = 0, which mutes the sample.
        float peak;
        float gain;
    } cases[] = {{nan, 1.0f}, {-3.0f, 1.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {infinity, 0.0f}};
    for (const Case& c : cases) {
        auto stage = makeMinimumProbe(1);
        const float audio[2] = {1.0f, 1.0f};
        const float peaks[2] = {c.peak, 0.5f};
        float out[2];
        EXPECT_EQ(stage->process(audio, peaks, out), c.gain) << c.peak;
        EXPECT_EQ(out[0], c.gain) << c.peak;
    }

    // A span written outside what the window can hold is kept within it:
    // at least the current sample, at most 2047 samples. Rising targets make
    // the queue as long as the span, the case that would overrun it.
    struct SpanCase
    {
        int written;
        int effective;
    } spans[] = {{0, 1}, {-5, 1}, {5000, 2047}};
    for (const SpanCase& c : spans) {
        auto stage = makeMinimumProbe(2);
        // Written after design(), as an owner would do while running, so the limits must hold in
        // process() itself.
        stage->windowLength = c.written;
        // The peak falls from 4.0 to about 1.1 over the run, so it always asks for reduction and
        // the target keeps rising. The minimum is then the oldest sample in the window.
        // Neighbouring targets differ by at least 0.001/16, about 6e-5, so a span wrong by one
        // sample fails the 1e-6 tolerance.
        auto target = [](int t) { return 1.0f / (4.0f - 0.001f * static_cast<float>(t)); };
        for (int t = 0; t < 2900; ++t) {
            const float audio[2] = {1.0f, 1.0f};
            const float peaks[2] = {4.0f - 0.001f * static_cast<float>(t), 0.5f};
            float out[2];
            stage->process(audio, peaks, out);
            // With an effective span of 2047, t = 2899 expects the target of sample 853; with a
            // span of 1 it expects that of the current sample.
            const int oldest = std::max(0, t - (c.effective - 1));
            ASSERT_NEAR(out[0], target(oldest), 1e-6f) << c.written << " " << t;
        }
    }
}

// The block form must be the per-sample form, bit for bit, whatever the peaks
// (odd ones included) and however the samples are split into blocks.
TEST(LimiterStage, BlockMatchesSampleBySampleBitForBit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const float odd[] = {nan, infinity, 0.0f, -0.0f, -3.0f, 1.0f, 1e30f, 1.0000001f};
    struct Case
    {
        const char* name;
        // Called twice per case, to give two separate stages with the same settings.
        std::unique_ptr<LimiterStage> (*make)();
    } cases[] = {
        {"main-stage sizes", [] { return makeStage(26, 480, 0.75f); }},
        {"shortest lookahead, unlinked", [] { return makeStage(1, 0, 0.0f); }},
        {"no lookahead, gain is the window minimum", [] { return makeMinimumProbe(7); }},
        {"span beyond the window",
         [] {
             auto stage = makeStage(24, 96, 1.0f);
             stage->windowLength = 5000;
             return stage;
         }},
    };
    for (const Case& c : cases) {
        std::mt19937 random(1234);
        std::uniform_real_distribution<float> level(0.0f, 4.0f);
        auto bySample = c.make();
        auto byBlock = c.make();
        constexpr int total = 6000;
        std::vector<float> audio[2];
        std::vector<float> peaks[2];
        for (int ch = 0; ch < 2; ++ch) {
            for (int t = 0; t < total; ++t) {
                // Every third run of 700 samples is a constant 0.5, which needs no reduction, so
                // the release is compared as well as dense peaks.
                const float value = (t / 700) % 3 == 2 ? 0.5f : level(random);
                audio[ch].push_back(t % 2 ? value : -value);
                // Odd peaks replace about one value in 97, while the audio keeps its ordinary
                // value. The modulus 8 must match the size of the odd array.
                peaks[ch].push_back(random() % 97 == 0 ? odd[random() % 8] : value);
            }
        }
        for (int start = 0; start < total;) {
            // Block lengths run from 1 to maxBlockSamples, cut short at the end of the input. Both
            // stages keep their state across blocks, so an error at a boundary shows up in later
            // samples too.
            const int count = std::min<int>(
                total - start, 1 + static_cast<int>(random() % LimiterStage::maxBlockSamples));
            const float* const audioIn[2] = {audio[0].data() + start, audio[1].data() + start};
            const float* const peaksIn[2] = {peaks[0].data() + start, peaks[1].data() + start};
            std::vector<float> out[2] = {std::vector<float>(count), std::vector<float>(count)};
            std::vector<float> gains(count);
            float* const outs[2] = {out[0].data(), out[1].data()};
            byBlock->processBlock(audioIn, peaksIn, outs, gains.data(), count);
            for (int i = 0; i < count; ++i) {
                const float a[2] = {audio[0][start + i], audio[1][start + i]};
                const float p[2] = {peaks[0][start + i], peaks[1][start + i]};
                float expected[2];
                const float gain = bySample->process(a, p, expected);
                // Bytes are compared because == would accept 0.0 for -0.0 and would reject two
                // identical NaNs.
                ASSERT_EQ(std::memcmp(&gain, &gains[i], sizeof gain), 0)
                    << c.name << " " << start + i;
                ASSERT_EQ(std::memcmp(&expected[0], &out[0][i], sizeof gain), 0)
                    << c.name << " " << start + i;
                ASSERT_EQ(std::memcmp(&expected[1], &out[1][i], sizeof gain), 0)
                    << c.name << " " << start + i;
            }
            start += count;
        }
    }
}

TEST(LimiterStage, ClearRestoresTheStartingState)
{
    auto stage = makeStage(6, 5, 0.5f);
    // 50 loud samples overfill the 12-sample window and the 6-sample delay, so there is old audio
    // and a reduced gain for clear() to remove.
    for (int t = 0; t < 50; ++t) {
        const float audio[2] = {3.0f, -2.0f};
        const float peaks[2] = {3.0f, 2.0f};
        float out[2];
        stage->process(audio, peaks, out);
    }
    stage->clear();
    // The cleared stage is not configured again, so clear() must keep the settings while resetting
    // the running state.
    auto fresh = makeStage(6, 5, 0.5f);
    for (int t = 0; t < 40; ++t) {
        // The peak of 1.5 at t = 3 leaves the delay at t = 9 and the window after t = 14, so 40
        // samples cover the reduction, the hold and part of the release.
        const float audio[2] = {t == 3 ? 1.5f : 0.2f, 0.1f};
        const float peaks[2] = {std::fabs(audio[0]), 0.1f};
        float out[2];
        float freshOut[2];
        EXPECT_EQ(stage->process(audio, peaks, out), fresh->process(audio, peaks, freshOut));
        EXPECT_EQ(out[0], freshOut[0]);
        EXPECT_EQ(out[1], freshOut[1]);
    }
}

} // namespace
