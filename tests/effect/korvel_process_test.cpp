// The block pipeline: audio through the real korvel.so for what a host hears,
// and the Korvel class itself for timings and sleep, which a host cannot see.
#include "effect/korvel.h"
#include "tests/effect/korvel_probe.h"
#include "tests/support/allocation_count.h"
#include "tests/support/raw_plugin.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

using korvel_test::programme;
using korvel_test::Random;
using korvel_test::RawPlugin;

constexpr double pi = 3.14159265358979323846;
constexpr int latency = 133;

std::vector<float> sine(size_t frames, double frequency, double amplitude, double rate = 44100.0)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * i / rate));
    return s;
}

// A beat over a chord pad: kick and snare transients stand well above the
// pad, so limiting catches the hits and leaves the rest.
std::vector<float> music(size_t frames, double gain, uint64_t seed, double rate = 44100.0)
{
    std::vector<float> s(frames);
    Random random{seed};
    double previousNoise = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double sinceKick = std::fmod(t, 0.5);
        const double sinceSnare = std::fmod(t + 0.25, 0.5);
        const double kick =
            std::sin(2.0 * pi * (50.0 + 60.0 * std::exp(-sinceKick / 0.03)) * sinceKick) *
            std::exp(-sinceKick / 0.12);
        const double noise = random.uniform();
        const double snare = (noise - previousNoise) * 0.5 * std::exp(-sinceSnare / 0.06);
        previousNoise = noise;
        double pad = 0.0;
        for (const double root : {220.0, 277.18, 329.63})
            for (int h = 1; h <= 4; ++h)
                pad += std::sin(2.0 * pi * root * h * t + h) / (h * 3.0);
        s[i] = static_cast<float>(gain * (kick + snare + 0.12 * pad));
    }
    return s;
}

double rms(const std::vector<float>& s, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

float peak(const std::vector<float>& s, size_t from = 0)
{
    float p = 0.0f;
    for (size_t i = from; i < s.size(); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

// Integrated loudness of a stereo signal from `from` on, with the effect's
// meter in 100 ms blocks.
float integratedLoudness(const std::vector<float>& left, const std::vector<float>& right,
                         size_t from, double rate = 44100.0)
{
    KWeightingFilter weighting;
    weighting.design(rate);
    weighting.clear();
    LoudnessMeter meter;
    meter.reset();
    meter.blockLength = static_cast<int32_t>(std::lround(rate * 0.1));
    for (size_t i = from; i < left.size(); ++i) {
        meter.accumulate(weighting.weightedPower(left[i], right[i]), 1);
        if (meter.blockComplete())
            meter.closeBlock();
    }
    return meter.integratedLoudness;
}

// ---- Through korvel.so ----

// Bypassed, the plug-in is a 133-frame delay, bit for bit, whatever the
// block size and also when the host processes in place.
TEST(KorvelAudio, PowerOffIsTheInputDelayedBitForBit)
{
    std::vector<float> input(5000);
    Random random{7};
    for (float& x : input)
        x = static_cast<float>(random.uniform() * 3.0);
    input[1000] = 1e6f;
    input[1001] = -1e6f;
    input[1002] = 1e-30f;
    input[1003] = -0.0f;

    for (const bool inPlace : {false, true}) {
        RawPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        plugin.set(Korvel::Power, 0.0f);
        plugin.start();
        std::vector<float> left = input;
        std::vector<float> right(input.rbegin(), input.rend());
        const std::vector<float> rightIn = right;
        std::vector<float> outLeft(input.size());
        std::vector<float> outRight(input.size());
        for (size_t start = 0; start < input.size(); start += 77) {
            const int n = static_cast<int>(std::min<size_t>(77, input.size() - start));
            if (inPlace) {
                plugin.process(&left[start], &right[start], &left[start], &right[start], n);
            } else {
                plugin.process(&left[start], &right[start], &outLeft[start], &outRight[start], n);
            }
        }
        const std::vector<float>& resultLeft = inPlace ? left : outLeft;
        const std::vector<float>& resultRight = inPlace ? right : outRight;
        for (size_t i = 0; i < input.size(); ++i) {
            const float expectLeft = i < latency ? 0.0f : input[i - latency];
            const float expectRight = i < latency ? 0.0f : rightIn[i - latency];
            ASSERT_EQ(resultLeft[i], expectLeft) << "frame " << i << (inPlace ? " in place" : "");
            ASSERT_EQ(resultRight[i], expectRight) << "frame " << i;
        }
    }
}

// "Maximize" at threshold -24 dB and ceiling 0 dB: material the engine
// leaves alone comes out 24 dB louder, loud material at full scale and never
// above it.
TEST(KorvelAudio, MaximizeDrives24DbUnderAFullScaleCeiling)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    plugin.set(Korvel::Threshold, 0.0f); // -24 dB
    plugin.set(Korvel::Ceiling, 1.0f);   // 0 dB
    plugin.set(Korvel::GainMode, 1.0f);
    plugin.start();

    const std::vector<float> quiet = sine(20000, 997.0, 0.03);
    auto out = plugin.render(quiet, quiet, 256);
    const double gainDb = 20.0 * std::log10(rms(out.first, 5000 + latency, 20000) /
                                            rms(quiet, 5000, 20000 - latency));
    EXPECT_NEAR(gainDb, 24.0, 0.05);

    const std::vector<float> loud = programme(88200, 0.5, 3);
    ASSERT_GT(peak(loud), 0.3f);
    out = plugin.render(loud, loud, 256);
    EXPECT_LE(peak(out.first), 1.0f);
    EXPECT_LE(peak(out.second), 1.0f);
    EXPECT_GE(peak(out.first, 4410), 0.97f); // driven far past the ceiling
}

// "No Gain" with the threshold above the ceiling: unit drive and the ceiling
// as output gain, so quiet material comes out 0.5 dB down. A gain-mode cell of
// 0.3 also means "No Gain", although the choice's rounding says otherwise.
TEST(KorvelAudio, NoGainAboveTheCeilingLowersByTheCeiling)
{
    const std::vector<float> quiet = sine(20000, 440.0, 0.25);
    std::vector<std::vector<float>> outputs;
    for (const float gainCell : {0.0f, 0.3f}) {
        RawPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        plugin.set(Korvel::Threshold, 1.0f); // 0 dB
        ASSERT_TRUE(plugin.type(Korvel::Ceiling, "-0.5"));
        plugin.set(Korvel::GainMode, gainCell);
        plugin.start();
        auto out = plugin.render(quiet, quiet, 512);
        const double gainDb = 20.0 * std::log10(rms(out.first, 5000 + latency, 20000) /
                                                rms(quiet, 5000, 20000 - latency));
        EXPECT_NEAR(gainDb, -0.5, 0.02) << gainCell;
        outputs.push_back(out.first);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

// "Loudness Match" compensates what the limiting takes away: the output's
// integrated loudness stays with the input's, where "No Gain" falls behind.
TEST(KorvelAudio, LoudnessMatchFollowsTheInputLoudness)
{
    const size_t frames = 44100 * 16;
    const std::vector<float> left = music(frames, 0.5, 11);
    const std::vector<float> right = music(frames, 0.5, 12);
    const size_t from = 44100 * 6; // after the 2 s averages have settled
    const float inputLufs = integratedLoudness(left, right, from - latency);

    float outputLufs[2] = {};
    for (const int mode : {0, 1}) {
        RawPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        ASSERT_TRUE(plugin.type(Korvel::Threshold, "-6"));
        ASSERT_TRUE(plugin.type(Korvel::Ceiling, "-0.5"));
        plugin.set(Korvel::GainMode, mode == 0 ? 0.0f : 0.5f);
        plugin.start();
        auto out = plugin.render(left, right, 512);
        outputLufs[mode] = integratedLoudness(out.first, out.second, from);
    }
    // The hits are limited, but only lightly: "No Gain" loses about half an LU.
    EXPECT_LT(outputLufs[0], inputLufs - 0.3f);
    EXPECT_GT(outputLufs[0], inputLufs - 3.0f);
    // "Loudness Match" gives it back (measured within 0.01 LU).
    EXPECT_NEAR(outputLufs[1], inputLufs, 0.1f);
}

// NaN, infinities and samples near the float maximum: every output sample
// stays finite, the meters stay readable, and the result is exactly that of
// the same input with NaN and infinities at 0 and huge values at +-1e6.
TEST(KorvelAudio, NonFiniteAndHugeInputIsAdmittedSafely)
{
    const size_t frames = 44100 * 3;
    std::vector<float> left = programme(frames, 0.3, 21);
    std::vector<float> right = programme(frames, 0.3, 22);
    std::vector<float> cleanLeft = left;
    std::vector<float> cleanRight = right;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Bad
    {
        size_t frame;
        float value;
        float admitted;
    };
    std::vector<Bad> bad = {
        {1000, nan, 0.0f},
        {1001, inf, 0.0f},
        {1002, -inf, 0.0f},
        {1003, FLT_MAX, 1e6f},
        {1004, -FLT_MAX, -1e6f},
        {1005, 3e30f, 1e6f},
        {1006, -2e7f, -1e6f},
        {1007, 1e6f, 1e6f},
        {20000, -nan, 0.0f},
        {44100, 0.5f * inf, 0.0f},
        {44101, 999999.9f, 999999.9f},
    };
    for (size_t i = 50000; i < 52000; ++i) // a long burst of NaN
        bad.push_back({i, nan, 0.0f});
    for (const Bad& b : bad) {
        left[b.frame] = b.value;
        right[frames - 1 - b.frame] = b.value;
        cleanLeft[b.frame] = b.admitted;
        cleanRight[frames - 1 - b.frame] = b.admitted;
    }

    struct Setting
    {
        const char* name;
        float gainMode;
        float power;
        float threshold;
    };
    const Setting settings[] = {
        {"Maximize", 1.0f, 1.0f, 0.0f},
        {"Loudness Match", 0.5f, 1.0f, 0.5f},
        {"No Gain", 0.0f, 1.0f, 1.0f},
        {"bypassed", 1.0f, 0.0f, 0.5f},
    };
    for (const Setting& s : settings) {
        std::vector<float> results[2][2];
        for (int run = 0; run < 2; ++run) {
            RawPlugin plugin;
            ASSERT_TRUE(plugin.loaded());
            plugin.set(Korvel::GainMode, s.gainMode);
            plugin.set(Korvel::Power, s.power);
            plugin.set(Korvel::Threshold, s.threshold);
            plugin.start();
            auto out = run == 0 ? plugin.render(left, right, 300)
                                : plugin.render(cleanLeft, cleanRight, 300);
            results[run][0] = out.first;
            results[run][1] = out.second;
            for (int i = 0; i < 17; ++i) {
                const float value = plugin.get(i);
                EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << s.name << " parameter " << i;
            }
            EXPECT_EQ(plugin.display(Korvel::Integrated).find("nan"), std::string::npos);
        }
        for (int c = 0; c < 2; ++c) {
            for (size_t i = 0; i < frames; ++i) {
                ASSERT_TRUE(std::isfinite(results[0][c][i])) << s.name << " frame " << i;
                if (s.power > 0.5f) {
                    ASSERT_LE(std::fabs(results[0][c][i]), 1.0f) << s.name << " frame " << i;
                }
            }
            EXPECT_EQ(results[0][c], results[1][c]) << s.name << " channel " << c;
        }
        // Ordinary audio after the bad samples sounds as it should.
        if (s.power > 0.5f) {
            EXPECT_GT(rms(results[0][0], frames - 22050, frames), 0.01) << s.name;
        }
    }
}

// ---- Through the Korvel class ----

// An instance driven the way the framework drives it, block by block.
struct Instance
{
    std::unique_ptr<Korvel> korvel = std::make_unique<Korvel>();
    std::vector<float> outLeft;
    std::vector<float> outRight;

    explicit Instance(double rate = 44100.0)
    {
        korvel->setRate(rate, korvel->maxBlockSize());
        korvel->resume();
    }

    KorvelProbe probe() const { return KorvelProbe{*korvel}; }

    void block(const float* left, const float* right, int frames)
    {
        outLeft.assign(static_cast<size_t>(frames), 0.0f);
        outRight.assign(static_cast<size_t>(frames), 0.0f);
        float* inputs[2] = {const_cast<float*>(left), const_cast<float*>(right)};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        korvel->processHostBlock(inputs, outputs, frames);
    }

    void constant(float value, int frames)
    {
        const std::vector<float> in(static_cast<size_t>(frames), value);
        block(in.data(), in.data(), frames);
    }
};

TEST(KorvelPipeline, ResetStartsFromTheParameters)
{
    Instance loudnessCheck;
    loudnessCheck.korvel->setParameterValue(Korvel::GainMode, 0.5f);
    loudnessCheck.korvel->reset();
    const float threshold = std::pow(10.0f, -3.0f / 20.0f);
    EXPECT_FLOAT_EQ(loudnessCheck.probe().outputGain(), threshold); // min(T, C)
    EXPECT_FLOAT_EQ(loudnessCheck.probe().gainMatch().gain(), threshold);
    EXPECT_FLOAT_EQ(loudnessCheck.probe().drive(), 1.0f / threshold);

    Instance maximize;
    EXPECT_FLOAT_EQ(maximize.probe().outputGain(), std::pow(10.0f, -0.5f / 20.0f)); // C
    EXPECT_EQ(maximize.probe().bypassMix(), 1.0f);
    EXPECT_EQ(maximize.probe().fade().state(), ReconfigurationFade::State::Idle);
    EXPECT_TRUE(maximize.probe().pendingParameterReport());
}

TEST(KorvelPipeline, BypassRampTakesTenMilliseconds)
{
    Instance instance;
    instance.constant(0.1f, 512);
    for (const float target : {0.0f, 1.0f}) {
        instance.korvel->setParameterValue(Korvel::Power, target);
        int frames = 0;
        while (instance.probe().bypassMix() != target && frames < 1000) {
            instance.constant(0.1f, 1);
            ++frames;
        }
        EXPECT_NEAR(frames, 441, 1) << "to " << target;
    }
}

// A lookahead or OS Rate change that holds for 100 ms fades the processed
// signal out over 64 frames, waits 141 frames for the engine to refill and
// fades back in over 128 frames.
TEST(KorvelPipeline, EngineChangesGoThroughTheFade)
{
    for (const bool viaOsRate : {false, true}) {
        Instance instance;
        Korvel& k = *instance.korvel;
        const KorvelProbe probe{k};
        instance.constant(0.25f, 4410);
        if (viaOsRate)
            k.setParameterValue(Korvel::OsRate, 1.0f);
        else
            ASSERT_TRUE(k.setParameterFromText(Korvel::Lookahead, "1.0"));

        int frames = 0;
        while (probe.fade().state() == ReconfigurationFade::State::Idle && frames < 10000) {
            instance.constant(0.25f, 50);
            frames += 50;
        }
        // Blocks of 50 frames reach the 4410-frame debounce in their 89th.
        EXPECT_EQ(frames, 89 * 50);
        // The block that started the transition has already run 50 fade frames.
        EXPECT_EQ(probe.fade().state(), ReconfigurationFade::State::FadingOut);
        EXPECT_EQ(probe.fade().gain(), 1.0f - 50.0f / 64.0f);

        int fadingOut = 50;
        int waiting = 0;
        int fadingIn = 0;
        while (probe.fade().state() != ReconfigurationFade::State::Idle) {
            const ReconfigurationFade::State before = probe.fade().state();
            instance.constant(0.25f, 1);
            if (before == ReconfigurationFade::State::FadingOut)
                ++fadingOut;
            else if (before == ReconfigurationFade::State::Waiting)
                ++waiting;
            else
                ++fadingIn;
            if (probe.fade().state() == ReconfigurationFade::State::Waiting ||
                before == ReconfigurationFade::State::Waiting) {
                EXPECT_EQ(instance.outLeft[0], 0.0f) << "silent while the engine refills";
            }
        }
        EXPECT_EQ(fadingOut, 64);
        EXPECT_EQ(waiting, 141);
        EXPECT_EQ(fadingIn, 128);
        EXPECT_EQ(probe.fade().gain(), 1.0f);
        EXPECT_EQ(probe.engine().lookaheadSamples, viaOsRate ? 13 : 44);
        EXPECT_EQ(probe.engine().clipperAt4x, viaOsRate ? 1 : 0);
    }
}

// The reconfiguration happens on the frame whose fade reaches zero, however
// the block around it is processed: once the fade-in is over, the output is
// bit for bit that of an instance started with the new setting on the input
// from the next frame on ("Maximize" with steady gains, so nothing else
// carries over).
TEST(KorvelPipeline, TheEngineRestartsRightAfterTheFadeOut)
{
    constexpr int blockFrames = 512;
    const std::vector<float> left = programme(20 * blockFrames, 1.5, 41);
    const std::vector<float> right = programme(20 * blockFrames, 1.2, 42);

    Instance changed;
    Korvel& k = *changed.korvel;
    const KorvelProbe probe{k};
    std::vector<float> changedLeft;
    std::vector<float> changedRight;
    int transitionStart = -1;
    for (int b = 0; b < 20; ++b) {
        if (b == 2) {
            ASSERT_TRUE(k.setParameterFromText(Korvel::Lookahead, "1.0"));
        }
        // The whole transition (333 frames) fits in the block that starts it.
        const int32_t lookaheadBefore = probe.engine().lookaheadSamples;
        changed.block(left.data() + b * blockFrames, right.data() + b * blockFrames, blockFrames);
        if (probe.engine().lookaheadSamples != lookaheadBefore)
            transitionStart = b * blockFrames;
        changedLeft.insert(changedLeft.end(), changed.outLeft.begin(), changed.outLeft.end());
        changedRight.insert(changedRight.end(), changed.outRight.begin(), changed.outRight.end());
    }
    ASSERT_GE(transitionStart, 0);
    ASSERT_EQ(probe.fade().state(), ReconfigurationFade::State::Idle);

    // 64 fade-out frames from the start of the block: the engine restarts
    // after the 64th, and the fresh instance starts on the frame after it.
    const int restart = transitionStart + 64;
    Instance fresh;
    ASSERT_TRUE(fresh.korvel->setParameterFromText(Korvel::Lookahead, "1.0"));
    fresh.korvel->resume();
    std::vector<float> freshLeft;
    std::vector<float> freshRight;
    for (int start = restart; start < static_cast<int>(left.size()); start += blockFrames) {
        const int frames = std::min(blockFrames, static_cast<int>(left.size()) - start);
        fresh.block(left.data() + start, right.data() + start, frames);
        freshLeft.insert(freshLeft.end(), fresh.outLeft.begin(), fresh.outLeft.end());
        freshRight.insert(freshRight.end(), fresh.outRight.begin(), fresh.outRight.end());
    }

    const int settled = restart + 141 + 128 + 1;
    ASSERT_LT(settled + 2000, static_cast<int>(left.size()));
    for (int n = settled; n < static_cast<int>(left.size()); ++n) {
        ASSERT_EQ(changedLeft[n], freshLeft[n - restart]) << "frame " << n;
        ASSERT_EQ(changedRight[n], freshRight[n - restart]) << "frame " << n;
    }
}

TEST(KorvelPipeline, ShortLivedOrTimingChangesNeverFade)
{
    Instance instance;
    Korvel& k = *instance.korvel;
    const KorvelProbe probe{k};
    instance.constant(0.25f, 1000);

    // Undone within 100 ms: the count is cancelled.
    ASSERT_TRUE(k.setParameterFromText(Korvel::Lookahead, "1.2"));
    instance.constant(0.25f, 4000);
    EXPECT_EQ(probe.fade().pendingFrames(), 4000);
    ASSERT_TRUE(k.setParameterFromText(Korvel::Lookahead, "0.3"));
    instance.constant(0.25f, 512);
    EXPECT_EQ(probe.fade().pendingFrames(), 0);

    // Timing, hold and link act at the next block without a transition.
    ASSERT_TRUE(k.setParameterFromText(Korvel::Attack, "50"));
    ASSERT_TRUE(k.setParameterFromText(Korvel::Release, "100"));
    ASSERT_TRUE(k.setParameterFromText(Korvel::Hold, "12"));
    ASSERT_TRUE(k.setParameterFromText(Korvel::Link, "20"));
    for (int b = 0; b < 20; ++b) {
        instance.constant(0.25f, 512);
        EXPECT_EQ(probe.fade().state(), ReconfigurationFade::State::Idle);
        EXPECT_EQ(probe.fade().pendingFrames(), 0);
    }
    EXPECT_EQ(probe.engine().mainStage.holdLength, std::lround(12.0 * 0.001 * 44100.0 * 2.0));
    EXPECT_NEAR(probe.engine().mainStage.link, 0.2f, 1e-6f);
}

// From a reset, silence puts the plug-in to sleep after the engine's tail
// (627 frames with the defaults at 44100 Hz) and 8192 steady frames.
TEST(KorvelPipeline, SleepsAfterTailPlus8192SilentFrames)
{
    Instance instance;
    Korvel& k = *instance.korvel;
    const KorvelProbe probe{k};
    ASSERT_EQ(probe.engine().tailFrames(), 627);
    const float zero[1] = {0.0f};
    int frames = 0;
    while (!probe.sleep().asleep() && frames < 20000) {
        instance.block(zero, zero, 1);
        ++frames;
    }
    // The frame that completes the tail is the first steady one.
    EXPECT_EQ(frames, 627 + 8192 - 1);
}

TEST(KorvelPipeline, SleepAndWake)
{
    Instance instance;
    Korvel& k = *instance.korvel;
    const KorvelProbe probe{k};
    const std::vector<float> music = programme(512 * 86, 0.4, 5);
    for (size_t start = 0; start < music.size(); start += 512)
        instance.block(&music[start], &music[start], 512);

    // Silence after audio: asleep once the engine has settled, never earlier
    // than tail + 8192 frames.
    int silentFrames = 0;
    while (!probe.sleep().asleep() && silentFrames < 44100 * 30) {
        instance.constant(0.0f, 512);
        silentFrames += 512;
    }
    ASSERT_TRUE(probe.sleep().asleep());
    EXPECT_GE(silentFrames, probe.engine().tailFrames() + 8192);

    // Asleep: outputs are exact zeros even where the host left other values,
    // the engine is untouched, the meters keep decaying and the loudness
    // meter keeps closing empty blocks until its measurement restarts.
    const float releaseBefore = probe.engine().mainStage.releaseFollower1[0];
    const std::vector<float> zeros(512, 0.0f);
    std::vector<float> out(512);
    for (int b = 0; b < 300; ++b) {
        std::fill(out.begin(), out.end(), 0.5f);
        float* inputs[2] = {const_cast<float*>(zeros.data()), const_cast<float*>(zeros.data())};
        float* outputs[2] = {out.data(), out.data()};
        k.processHostBlock(inputs, outputs, 512);
        for (float x : out)
            ASSERT_EQ(x, 0.0f);
        ASSERT_TRUE(probe.sleep().asleep());
    }
    EXPECT_EQ(probe.engine().mainStage.releaseFollower1[0], releaseBefore);
    EXPECT_EQ(k.getParameterValue(Korvel::PeakLeft), 0.0f); // -48 dB
    EXPECT_EQ(probe.loudness().integratedLoudness, -36.0f);

    // A slept-through block leaves the silence count alone; a processed one
    // adds to it. A host write to a meter parameter does not wake the plug-in.
    const int64_t silentBefore = probe.sleep().silentFrames();
    k.setParameterValue(Korvel::PeakLeft, 0.8f);
    k.setParameterValue(Korvel::GrMeter, 0.2f);
    instance.constant(0.0f, 512);
    EXPECT_TRUE(probe.sleep().asleep());
    EXPECT_EQ(probe.sleep().silentFrames(), silentBefore);

    // A changed input parameter does, for that very block: the new attack
    // reaches the engine. Everything being steady already, the plug-in goes
    // back to sleep at the end of the block with the new values saved.
    const float attackBefore = probe.engine().mainStage.attackCoeff;
    k.setParameterValue(Korvel::Attack, 0.2f);
    instance.constant(0.0f, 512);
    EXPECT_EQ(probe.sleep().silentFrames(), silentBefore + 512);
    EXPECT_NE(probe.engine().mainStage.attackCoeff, attackBefore);
    EXPECT_TRUE(probe.sleep().asleep());
    instance.constant(0.0f, 512);
    EXPECT_EQ(probe.sleep().silentFrames(), silentBefore + 512) << "the new values were saved";

    // A lookahead change keeps it awake through the debounce and the fade.
    k.setParameterValue(Korvel::Lookahead, 0.9f);
    instance.constant(0.0f, 512);
    EXPECT_FALSE(probe.sleep().asleep());

    // Back to sleep, then a single non-zero sample wakes it.
    while (!probe.sleep().asleep())
        instance.constant(0.0f, 512);
    std::vector<float> one(512, 0.0f);
    one[300] = 0.25f;
    instance.block(zeros.data(), one.data(), 512);
    EXPECT_FALSE(probe.sleep().asleep());
    EXPECT_EQ(probe.sleep().silentFrames(), 0);
    EXPECT_GT(peak(instance.outRight), 0.05f); // the sample comes out 133 frames later
}

// Below about 3.4 kHz the K-weighting's shelf corner lies above the Nyquist
// frequency; a design that ignored it grew without bound, and "Loudness
// Match" turned the infinite powers into a gain that was not a number.
TEST(KorvelPipeline, LowRatesKeepTheLoudnessMatchFinite)
{
    for (double rate : {1001.0, 2000.0, 3300.0, 3400.0}) {
        Instance instance(rate);
        Korvel& k = *instance.korvel;
        const KorvelProbe probe{k};
        k.setParameterValue(Korvel::GainMode, 0.5f); // "Loudness Match"
        const std::vector<float> in = sine(static_cast<size_t>(rate) * 4, rate / 9.0, 0.5, rate);
        for (size_t start = 0; start + 256 <= in.size(); start += 256) {
            instance.block(&in[start], &in[start], 256);
            for (float x : instance.outLeft)
                ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 1.0f) << rate << " Hz";
        }
        EXPECT_GT(peak(instance.outLeft), 0.1f) << rate << " Hz";
        EXPECT_TRUE(std::isfinite(probe.loudness().integratedLoudness)) << rate << " Hz";
    }
}

// Preparing, resetting and processing allocate nothing, whatever the path:
// gain modes, bypass ramp, a transition, meters, sleep and waking.
TEST(KorvelPipeline, TheAudioPathAllocatesNothing)
{
    auto korvel = std::make_unique<Korvel>();
    const KorvelProbe probe{*korvel};
    const std::vector<float> music = programme(512 * 40, 0.5, 9);
    const std::vector<float> zeros(512, 0.0f);
    std::vector<float> outLeft(512);
    std::vector<float> outRight(512);
    auto run = [&](const float* left, const float* right) {
        float* inputs[2] = {const_cast<float*>(left), const_cast<float*>(right)};
        float* outputs[2] = {outLeft.data(), outRight.data()};
        korvel->processHostBlock(inputs, outputs, 512);
    };

    const korvel_test::AllocationCount counter;
    korvel->prepare(48000.0, 512);
    korvel->reset();
    for (const float gainMode : {0.0f, 0.5f, 1.0f}) {
        korvel->setParameterValue(Korvel::GainMode, gainMode);
        for (size_t start = 0; start < music.size(); start += 512)
            run(&music[start], &music[start]);
    }
    korvel->setParameterValue(Korvel::Power, 0.0f);
    korvel->setParameterValue(Korvel::OsRate, 1.0f);
    for (size_t start = 0; start < music.size(); start += 512)
        run(&music[start], &music[start]);
    for (int b = 0; b < 200 && !probe.sleep().asleep(); ++b)
        run(zeros.data(), zeros.data());
    const bool slept = probe.sleep().asleep();
    run(music.data(), music.data());
    const long allocations = counter.allocations();

    EXPECT_TRUE(slept);
    EXPECT_EQ(allocations, 0);
}

} // namespace
