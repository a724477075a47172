/*
 * Checks a two-channel peak-limiting stage that turns audio and peak levels into delayed audio
 * times a gain. The early tests compare it with gains worked out by hand or with a naive model,
 * and the block tests compare its block form with its per-sample form bit for bit. A stage carries
 * its delay, window and gain state from call to call, so those comparisons build two stages alike
 * and feed both the same samples in the same order. One helper builds a stage with smoothing and
 * release, the other strips these away so that the output shows the sliding minimum directly.
 */
#include "limiter_stage.h"

#include "lanes/lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
    // A peak arriving at t leaves the delay at t + lookahead and must still be inside the window
    // then, which takes lookahead + 1 samples; the hold is added on top. Lookahead 4 and hold 10
    // give 15.
    stage->windowLength = lookahead + hold + 1;
    // The two averages in a row span first + second - 1 = lookahead + 1 samples, so both are full
    // of a peak's target just as the peak leaves the delay. Lookahead 4 gives 3 and 3, 7 gives 4
    // and 5, 1 gives 1 and 2. Longer averages would still be mixing in older, higher gains at that
    // moment.
    stage->firstAverageLength = (lookahead >> 1) + 1;
    stage->secondAverageLength = lookahead - (lookahead >> 1) + 1;
    stage->releaseCoeff = 0.05f;
    stage->attackCoeff = 1e-7f;
    stage->link = link;
    // Called once the lengths, coefficients and link are in place. The tests below rewrite only
    // the window and hold lengths afterwards, without calling it again.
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
    // Keeps windowLength = lookahead + hold + 1 true with a lookahead of 0.
    stage->holdLength = windowLength - 1;
    stage->windowLength = windowLength;
    stage->firstAverageLength = 1;
    stage->secondAverageLength = 1;
    stage->releaseCoeff = 1.0f;
    stage->attackCoeff = 1.0f;
    // Unlinked, so the second channel's peaks cannot disturb the minimum read from the first.
    stage->link = 0.0f;
    stage->design();
    return stage;
}

// One peak of 2.0 enters at t = 20 with a lookahead of 4. Its target is 1 / 2.0 = 0.5, and the
// gain must have come all the way down at t = 24, when the peak comes out, so that 2.0 x 0.5 is
// exactly 1.0.
TEST(LimiterStage, LonePeakIsBroughtToOneExactlyWhenItLeavesTheDelay)
{
    struct Case
    {
        float link;
        // The right channel's own peaks stay at 0.5, so a reduction there can only come through
        // the link: none at link 0, and the left channel's full 0.5 at link 1, which turns -0.5
        // into -0.25.
        float rightGainAtPeak;
    };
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
                // Ahead of the peak the stage is a plain four-sample delay. This branch stops at
                // t0 because the gain is already on its way down from t0 to t0 + 3, before the
                // peak itself comes out.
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
    // Left samples that have not come out yet. At t = 7 it holds eight of them with the one from t
    // = 0 in front, and popping that one keeps the expected delay at seven.
    std::deque<float> sent;
    for (int t = 0; t < 600; ++t) { // more than once round the 512-entry delay
        const float audio[2] = {sample(random), sample(random)};
        const float peaks[2] = {std::fabs(audio[0]), std::fabs(audio[1])};
        float out[2];
        EXPECT_EQ(stage->process(audio, peaks, out), 1.0f);
        sent.push_back(audio[0]);
        if (t >= 7) {
            EXPECT_EQ(out[0], sent.front());
            sent.pop_front();
        } else {
            // The delay starts out full of zeros, so the first seven outputs are silent.
            EXPECT_EQ(out[0], 0.0f);
        }
    }
}

// The peak at t = 30 stays in the 15-sample window up to t = 44. The gain is exactly 0.5 from 34,
// once both averages are full of it, to 44, and must have begun to rise at 45. The fall from 30 to
// 33 is not checked.
TEST(LimiterStage, HeldGainLastsTheWindowThenRisesOnRelease)
{
    auto stage = makeStage(4, 10, 1.0f);
    const int t0 = 30;
    const int windowLength = stage->windowLength; // 15
    // First compared at t0 + windowLength, when it already holds the 0.5 of the held stretch, so
    // the starting value plays no part.
    float previous = 0.0f;
    for (int t = 0; t < 400; ++t) {
        const float peak = t == t0 ? 2.0f : 0.25f;
        const float audio[2] = {peak, peak};
        const float peaks[2] = {peak, peak};
        float out[2];
        const float gain = stage->process(audio, peaks, out);
        if (t < t0) {
            EXPECT_EQ(gain, 1.0f) << t;
        } else if (t >= t0 + 4 && t < t0 + windowLength) {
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
    // The reference model: the targets of the last span samples, scanned in full for their minimum
    // at each check.
    std::deque<float> targets;
    int span = windowLength;
    for (int t = 0; t < 5000; ++t) {
        // The owner may rewrite the span between calls: shrinking acts at
        // once, growing can only count samples seen from then on.
        if (t % 700 == 699) {
            // Gives 1 to 300. Since rewrites come 700 calls apart, a new span fills and is
            // compared for hundreds of samples before the next one.
            span = 1 + static_cast<int>(random() % 300);
            stage->windowLength = span;
            stage->holdLength = span - 1;
            // The model starts afresh here, because the stage may already have dropped samples
            // that a longer span would now cover.
            targets.clear();
        }
        const float peaks[2] = {level(random), t % 5 == 0 ? level(random) : 0.3f};
        const float audio[2] = {1.0f, 1.0f};
        float out[2];
        stage->process(audio, peaks, out);
        targets.push_back(peaks[0] > 1.0f ? 1.0f / peaks[0] : 1.0f);
        if (static_cast<int>(targets.size()) > span)
            targets.pop_front();
        // After a rewrite the comparison waits until the model holds a full span of samples.
        // Before the first rewrite a partly filled window can be compared too, as both sides have
        // then seen the same samples since the start.
        if (static_cast<int>(targets.size()) == span || t < 699) {
            ASSERT_NEAR(out[0], *std::min_element(targets.begin(), targets.end()), 1e-6f) << t;
        }
    }
}

TEST(LimiterStage, OddPeaksAreSafe)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // NaN fails the test for being above 1, so like the negative and zero peaks it leaves the gain
    // at 1. Infinity gives 1 / infinity = 0, which mutes the sample.
    struct Case
    {
        float peak;
        float gain;
    } cases[] = {{nan, 1.0f}, {-3.0f, 1.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {infinity, 0.0f}};
    for (const Case& c : cases) {
        // With a window of one sample the gain depends on this single call alone.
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
        // The number of samples, the current one included, that the minimum must really cover for
        // the written span.
        int effective;
    } spans[] = {{0, 1}, {-5, 1}, {5000, 2047}};
    for (const SpanCase& c : spans) {
        auto stage = makeMinimumProbe(2);
        stage->windowLength = c.written;
        auto target = [](int t) { return 1.0f / (4.0f - 0.001f * static_cast<float>(t)); };
        // Runs past 2047 samples so that the longest window also has to drop old entries. The peak
        // falls from 4.0 to about 1.1 and stays above 1, so the targets rise at each step from
        // 0.25 to about 0.91.
        for (int t = 0; t < 2900; ++t) {
            const float audio[2] = {1.0f, 1.0f};
            const float peaks[2] = {4.0f - 0.001f * static_cast<float>(t), 0.5f};
            float out[2];
            stage->process(audio, peaks, out);
            // As the targets rise, the minimum is the oldest one still in the window. For the span
            // kept to 2047, t = 2899 looks back to sample 853, whose target is 1 / 3.147, about
            // 0.318.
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
        std::unique_ptr<LimiterStage> (*make)();
    } cases[] = {
        {"main-stage sizes", [] { return makeStage(26, 480, 0.75f); }},
        {"shortest lookahead, unlinked", [] { return makeStage(1, 0, 0.0f); }},
        {"no lookahead, gain is the window minimum", [] { return makeMinimumProbe(7); }},
        {"span beyond the window",
         [] {
             auto stage = makeStage(24, 96, 1.0f);
             // Written after makeStage has set it to 24 + 96 + 1 = 121, so that the block form
             // meets an oversized span as well.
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
                // Every third stretch of 700 samples is a flat 0.5, which needs no reduction and
                // lets the gain recover; the others keep asking for new reductions.
                const float value = (t / 700) % 3 == 2 ? 0.5f : level(random);
                audio[ch].push_back(t % 2 ? value : -value);
                peaks[ch].push_back(random() % 97 == 0 ? odd[random() % 8] : value);
            }
        }
        for (int start = 0; start < total;) {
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
                // Compares bytes, because == would take -0.0 for 0.0 and would call two identical
                // NaNs different.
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

// What a block run of the stage gave, sample by sample.
struct StageRun
{
    // Blocks are appended end to end, so runs with different block splits line up sample by
    // sample.
    std::vector<float> out[2];
    std::vector<float> gains;
};

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs the stage over the input in blocks of the given sizes, in turn, with
// guard zones before and after every output buffer that must come back
// untouched, and inputs framed by peaks and audio that would show if the
// block loops read beyond their block.
StageRun runInBlocks(LimiterStage& stage, const std::vector<float> (&audio)[2],
                     const std::vector<float> (&peaks)[2], const std::vector<int>& sizes)
{
    constexpr int guard = 16;
    const float guardValue = -12345.0f;
    const float framingPeak = 1e30f;
    const int total = static_cast<int>(audio[0].size());
    StageRun run;
    // A size of 0 makes an empty block and moves on to the next entry without advancing start, so
    // the list needs at least one positive size for the loop to end.
    for (int start = 0, block = 0; start < total; ++block) {
        const int count = std::min(sizes[block % sizes.size()], total - start);
        std::vector<float> audioIn[2];
        std::vector<float> peaksIn[2];
        std::vector<float> out[2];
        for (int c = 0; c < 2; ++c) {
            audioIn[c].assign(count + 2 * guard, 1.0f);
            // A peak of 1e30 has a target of 1e-30, so taking in even one framing sample would
            // pull the gain almost to zero.
            peaksIn[c].assign(count + 2 * guard, framingPeak);
            std::copy_n(audio[c].begin() + start, count, audioIn[c].begin() + guard);
            std::copy_n(peaks[c].begin() + start, count, peaksIn[c].begin() + guard);
            out[c].assign(count + 2 * guard, guardValue);
        }
        std::vector<float> gains(count + 2 * guard, guardValue);
        const float* const audioPointers[2] = {audioIn[0].data() + guard,
                                               audioIn[1].data() + guard};
        const float* const peakPointers[2] = {peaksIn[0].data() + guard, peaksIn[1].data() + guard};
        float* const outPointers[2] = {out[0].data() + guard, out[1].data() + guard};
        stage.processBlock(audioPointers, peakPointers, outPointers, gains.data() + guard, count);

        // These are EXPECT checks because the function returns a value, and GoogleTest's ASSERT
        // macros work only in functions returning void.
        for (std::vector<float>* buffer : {&out[0], &out[1], &gains}) {
            for (int i = 0; i < guard; ++i) {
                EXPECT_TRUE(sameBits((*buffer)[i], guardValue)) << "block of " << count;
                EXPECT_TRUE(sameBits((*buffer)[guard + count + i], guardValue))
                    << "block of " << count;
            }
        }
        for (int c = 0; c < 2; ++c)
            run.out[c].insert(run.out[c].end(), out[c].begin() + guard,
                              out[c].begin() + guard + count);
        run.gains.insert(run.gains.end(), gains.begin() + guard, gains.begin() + guard + count);
        start += count;
    }
    return run;
}

// The per-sample form over the same input.
StageRun runBySample(LimiterStage& stage, const std::vector<float> (&audio)[2],
                     const std::vector<float> (&peaks)[2])
{
    StageRun run;
    for (size_t t = 0; t < audio[0].size(); ++t) {
        const float a[2] = {audio[0][t], audio[1][t]};
        const float p[2] = {peaks[0][t], peaks[1][t]};
        float out[2];
        run.gains.push_back(stage.process(a, p, out));
        run.out[0].push_back(out[0]);
        run.out[1].push_back(out[1]);
    }
    return run;
}

void expectSameRun(const StageRun& expected, const StageRun& actual, const char* what)
{
    // Checked first so that the indexing below stays in range. A failed ASSERT leaves only this
    // function, and the calling test carries on.
    ASSERT_EQ(expected.gains.size(), actual.gains.size()) << what;
    for (size_t t = 0; t < expected.gains.size(); ++t) {
        ASSERT_TRUE(sameBits(expected.gains[t], actual.gains[t]))
            << what << ", gain at " << t << ": " << expected.gains[t] << " vs " << actual.gains[t];
        for (int c = 0; c < 2; ++c) {
            ASSERT_TRUE(sameBits(expected.out[c][t], actual.out[c][t]))
                << what << ", channel " << c << " at " << t << ": " << expected.out[c][t] << " vs "
                << actual.out[c][t];
        }
    }
}

// Values that flush (subnormals) or nearly do, as peaks, targets, gains and
// audio, and peaks about 1, where the target turns from 1 to 1 / peak: the
// processing mode flushes subnormals in VFP as NEON always does, so on
// 32-bit ARM the NEON block loops must give the VFP ones' bits (which are the
// per-sample form's) for these too, for every block size.
TEST(LimiterStage, NeonBlockLoopsMatchTheVfpOnesAndTheSampleFormAtTheEdges)
{
    const float smallest = std::numeric_limits<float>::denorm_min();
    const float normalMin = std::numeric_limits<float>::min();
    const float largest = std::numeric_limits<float>::max();
    const float aboutOne[] = {1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f),
                              1.0f + 4 * std::numeric_limits<float>::epsilon(),
                              1.0f - 4 * std::numeric_limits<float>::epsilon()};
    // Peaks whose targets are near or below the smallest normal float.
    const float hugePeaks[] = {largest, 0.5f * largest, 1.0f / normalMin, 4.0f / normalMin, 3e38f};
    const float tinyValues[] = {smallest,         -smallest,  100 * smallest,
                                normalMin,        -normalMin, std::nextafter(normalMin, 0.0f),
                                1.5f * normalMin, 0.0f,       -0.0f};
    // Covers an empty block and sizes on, just below and just above 4 and 128. One round is 1165
    // samples, so 5000 samples take four full rounds and part of a fifth.
    const std::vector<int> sizes = {0, 1, 3, 4, 5, 127, 128, 129, 256, 512};

    struct Case
    {
        const char* name;
        std::unique_ptr<LimiterStage> (*make)();
    } cases[] = {
        {"main-stage sizes", [] { return makeStage(26, 480, 0.75f); }},
        {"short window, linked", [] { return makeStage(3, 2, 1.0f); }},
        {"gain is the window minimum", [] { return makeMinimumProbe(5); }},
    };
    for (const Case& c : cases) {
        std::mt19937 random(77);
        std::uniform_real_distribution<float> level(0.0f, 4.0f);
        constexpr int total = 5000;
        std::vector<float> audio[2];
        std::vector<float> peaks[2];
        for (int ch = 0; ch < 2; ++ch) {
            for (int t = 0; t < total; ++t) {
                // Stretches of each kind, long enough to reach the followers.
                const int kind = (t / 150 + ch) % 4;
                float peak = level(random);
                if (kind == 0)
                    peak = aboutOne[random() % 5];
                else if (kind == 1)
                    peak = random() % 3 == 0 ? hugePeaks[random() % 5] : aboutOne[random() % 5];
                else if (kind == 2)
                    peak = tinyValues[random() % 9];
                float sample = random() % 2 == 0 ? tinyValues[random() % 9] : level(random);
                if (kind == 3)
                    sample = 0.25f * peak;
                audio[ch].push_back(sample);
                // Drops the sign of the negative tiny values, so the peaks here are zero or
                // positive; the audio keeps its signs.
                peaks[ch].push_back(std::fabs(peak));
            }
        }

        auto byBlock = c.make();
        // Runs with whichever block loops the stage picks by default; this result is the common
        // side of both comparisons.
        const StageRun chosen = runInBlocks(*byBlock, audio, peaks, sizes);
        auto bySample = c.make();
        expectSameRun(runBySample(*bySample, audio, peaks), chosen, c.name);
#if defined(KORVEL_NEON_LANES)
        if (neonLanesAvailable()) {
            // Switches NEON back on when the block is left by whatever path, so that the next
            // case's first run and later tests do not stay on the VFP loops.
            struct Restored
            {
                ~Restored() { allowNeonLanes(true); }
            } restored;
            allowNeonLanes(false);
            auto byVfpBlock = c.make();
            expectSameRun(runInBlocks(*byVfpBlock, audio, peaks, sizes), chosen, c.name);
        }
#endif
    }
}

TEST(LimiterStage, ClearRestoresTheStartingState)
{
    auto stage = makeStage(6, 5, 0.5f);
    // Fills the delay with loud audio and drives the gain down towards 1/3, so that anything
    // clear() left behind would show in the comparison.
    for (int t = 0; t < 50; ++t) {
        const float audio[2] = {3.0f, -2.0f};
        const float peaks[2] = {3.0f, 2.0f};
        float out[2];
        stage->process(audio, peaks, out);
    }
    stage->clear();
    // Never used before and built with the same settings; matching it also shows that clear()
    // keeps the settings, as design() is not called again.
    auto fresh = makeStage(6, 5, 0.5f);
    for (int t = 0; t < 40; ++t) {
        // The peak at t = 3 leaves the 6-sample delay at t = 9 and stays in the 12-sample window
        // up to t = 14, so 40 calls cover the fall, the hold and part of the release.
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
