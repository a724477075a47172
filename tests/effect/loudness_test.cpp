// K-weighting and the gated loudness meter, against the BS.1770 coefficient
// table, closed-form sine levels and an independent implementation
// (libebur128).
#include "effect/loudness.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>
#if KORVEL_HAVE_EBUR128
#include <ebur128.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#ifndef KORVEL_HAVE_EBUR128
#define KORVEL_HAVE_EBUR128 0
#endif

namespace {

using korvel_test::Random;

constexpr double pi = 3.14159265358979323846;

// Stereo programme as two float channels.
struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
    size_t frames() const { return left.size(); }
};

// Drives the filter and the meter the way the effect's pipeline does: one
// accumulate per host block, and a close when the block has reached its length.
struct MeterRig
{
    KWeightingFilter weighting;
    LoudnessMeter meter;
    std::vector<int32_t> closedBlockFrames; // frames of every closed block
    std::vector<float> integratedAfterClose;

    explicit MeterRig(double sampleRate)
    {
        weighting.design(sampleRate);
        weighting.clear();
        meter.reset();
        meter.blockLength = static_cast<int32_t>(std::lround(sampleRate * 0.1));
    }

    void hostBlock(double energy, int32_t frames)
    {
        meter.accumulate(energy, frames);
        if (meter.blockComplete()) {
            closedBlockFrames.push_back(meter.blockFrames);
            meter.closeBlock();
            integratedAfterClose.push_back(meter.integratedLoudness);
        }
    }

    void run(const Stereo& signal, int hostBlockFrames)
    {
        const size_t total = signal.frames();
        for (size_t start = 0; start < total; start += hostBlockFrames) {
            const size_t end = std::min(total, start + hostBlockFrames);
            double energy = 0.0;
            for (size_t i = start; i < end; ++i)
                energy += weighting.weightedPower(signal.left[i], signal.right[i]);
            hostBlock(energy, static_cast<int32_t>(end - start));
        }
    }
};

Stereo sine(double rate, double frequency, double amplitude, double seconds)
{
    Stereo s;
    const size_t n = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * i / rate));
        s.left.push_back(v);
        s.right.push_back(v);
    }
    return s;
}

// Pink-ish noise (three one-pole bands) with a slow swell of the given depth,
// channels decorrelated: a stand-in for a dense mix.
Stereo swellingNoise(double rate, double seconds, double gain, uint64_t seed, double depth = 0.3)
{
    Stereo s;
    Random random{seed};
    double bands[2][3] = {};
    const double poles[3] = {0.997, 0.96, 0.6};
    const size_t n = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < n; ++i) {
        const double swell = 1.0 - depth + depth * std::sin(2.0 * pi * 0.3 * i / rate);
        float out[2];
        for (int c = 0; c < 2; ++c) {
            double sum = 0.0;
            for (int b = 0; b < 3; ++b) {
                bands[c][b] = poles[b] * bands[c][b] + (1.0 - poles[b]) * random.uniform();
                sum += bands[c][b] * (b + 1);
            }
            out[c] = static_cast<float>(gain * swell * sum);
        }
        s.left.push_back(out[0]);
        s.right.push_back(out[1]);
    }
    return s;
}

// Plucked chords: harmonic notes with exponential decay, a new chord every
// half second, panned apart.
Stereo pluckedChords(double rate, double seconds, double gain)
{
    const double roots[4] = {110.0, 146.83, 164.81, 98.0};
    Stereo s;
    const size_t n = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < n; ++i) {
        const double t = i / rate;
        const int chord = static_cast<int>(t / 0.5);
        const double since = t - chord * 0.5;
        const double root = roots[chord % 4];
        const double decay = std::exp(-since * 5.0);
        double l = 0.0;
        double r = 0.0;
        const double ratios[3] = {1.0, 1.26, 1.5};
        for (int note = 0; note < 3; ++note) {
            for (int h = 1; h <= 6; ++h) {
                const double v = std::sin(2.0 * pi * root * ratios[note] * h * t) / h;
                l += v * (note == 2 ? 0.4 : 1.0);
                r += v * (note == 0 ? 0.4 : 1.0);
            }
        }
        s.left.push_back(static_cast<float>(gain * decay * l));
        s.right.push_back(static_cast<float>(gain * decay * r));
    }
    return s;
}

Stereo concatenate(const std::vector<Stereo>& parts)
{
    Stereo s;
    for (const Stereo& p : parts) {
        s.left.insert(s.left.end(), p.left.begin(), p.left.end());
        s.right.insert(s.right.end(), p.right.begin(), p.right.end());
    }
    return s;
}

struct Reference
{
    double integrated;
    double shortTerm;
};

#if KORVEL_HAVE_EBUR128
Reference referenceLoudness(const Stereo& signal, unsigned rate)
{
    ebur128_state* state = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_S);
    std::vector<float> interleaved;
    for (size_t i = 0; i < signal.frames(); ++i) {
        interleaved.push_back(signal.left[i]);
        interleaved.push_back(signal.right[i]);
    }
    ebur128_add_frames_float(state, interleaved.data(), signal.frames());
    Reference r{};
    ebur128_loudness_global(state, &r.integrated);
    ebur128_loudness_shortterm(state, &r.shortTerm);
    ebur128_destroy(&state);
    return r;
}
#else
Reference referenceLoudness(const Stereo&, unsigned)
{
    return {};
}
#endif

TEST(KWeightingFilter, CoefficientsAt48kMatchTheTabulatedValues)
{
    KWeightingFilter filter;
    filter.design(48000.0);
    EXPECT_NEAR(filter.shelfB0, 1.53512485958697, 1e-12);
    EXPECT_NEAR(filter.shelfB1, -2.69169618940638, 1e-12);
    EXPECT_NEAR(filter.shelfB2, 1.19839281085285, 1e-12);
    EXPECT_NEAR(filter.shelfA1, -1.69065929318241, 1e-12);
    EXPECT_NEAR(filter.shelfA2, 0.73248077421585, 1e-12);
    EXPECT_NEAR(filter.highPassA1, -1.99004745483398, 1e-12);
    EXPECT_NEAR(filter.highPassA2, 0.99007225036621, 1e-12);
}

// Below about 3.4 kHz the shelf's corner is beyond the Nyquist frequency; the
// weighting must stay bounded there too (it grew without limit at 2 kHz).
TEST(KWeightingFilter, StaysBoundedAtEveryRateTheEffectRunsAt)
{
    for (double rate : {1001.0, 2000.0, 3363.0, 3364.0, 3365.0, 4000.0, 8000.0, 768000.0}) {
        KWeightingFilter filter;
        filter.design(rate);
        filter.clear();
        double largest = 0.0;
        for (int n = 0; n < 20000; ++n) {
            const double x = n % 7 < 3 ? 1.0 : -1.0; // full-scale, energy up to Nyquist
            largest = std::max(largest, filter.weightedPower(x, -x));
        }
        EXPECT_TRUE(std::isfinite(largest)) << rate;
        EXPECT_LT(largest, 50.0) << rate; // two channels, a few times full scale at most
    }
}

TEST(KWeightingFilter, ClearForgetsTheAudioButKeepsTheDesign)
{
    KWeightingFilter filter;
    filter.design(44100.0);
    filter.clear();
    const double first = filter.weightedPower(0.5, -0.25);
    for (int i = 0; i < 100; ++i)
        filter.weightedPower(0.3, 0.1);
    filter.clear();
    EXPECT_EQ(filter.weightedPower(0.5, -0.25), first);
}

TEST(LoudnessMeter, SineAt997HzReadsItsClosedFormLevel)
{
    // 0.5 amplitude: mean square 0.125 per channel, K-weighting gain at 997 Hz
    // about +0.69 dB, so 10*log10(0.25) + 0.69 - 0.691 = -6.02 LUFS.
    MeterRig half(48000.0);
    half.run(sine(48000.0, 997.0, 0.5, 5.0), 480);
    EXPECT_NEAR(half.meter.integratedLoudness, -6.02f, 0.01f);
    EXPECT_NEAR(half.meter.shortTermLoudness(), -6.02f, 0.01f);

    // Full scale measures just above 0 LUFS and is shown at the top of the range.
    MeterRig full(48000.0);
    full.run(sine(48000.0, 997.0, 1.0, 5.0), 480);
    EXPECT_EQ(full.meter.integratedLoudness, 0.0f);
    EXPECT_EQ(full.meter.shortTermLoudness(), 0.0f);

    // The bins end at +9.9 LUFS: anything louder shares the top bin.
    MeterRig hot(48000.0);
    hot.run(sine(48000.0, 997.0, 4.0, 2.0), 480); // about +12 LUFS
    EXPECT_EQ(hot.meter.integratedLoudness, 0.0f);
    EXPECT_EQ(hot.meter.histogramCounts[LoudnessMeter::binCount - 1], hot.meter.histogramTotal);
}

TEST(LoudnessMeter, FourBlocksMakeTheFirstMomentaryValue)
{
    MeterRig rig(48000.0);
    const double loudBlockEnergy = 0.01 * 4800; // -20.7 LUFS per frame
    for (int block = 1; block <= 4; ++block) {
        rig.hostBlock(loudBlockEnergy, 4800);
        if (block < 4) {
            EXPECT_EQ(rig.meter.histogramTotal, 0) << "block " << block;
        }
    }
    EXPECT_EQ(rig.meter.histogramTotal, 1);
    EXPECT_NEAR(rig.meter.integratedLoudness, -20.691f, 1e-4f);
}

TEST(LoudnessMeter, HostBlocksOf512At44100MakeBlocksOf4608Frames)
{
    MeterRig rig(44100.0);
    ASSERT_EQ(rig.meter.blockLength, 4410);
    for (int i = 0; i < 90; ++i)
        rig.hostBlock(1.0, 512);
    ASSERT_EQ(rig.closedBlockFrames.size(), 10u);
    for (int32_t frames : rig.closedBlockFrames)
        EXPECT_EQ(frames, 4608);
}

TEST(LoudnessMeter, ProgrammeBelowTheAbsoluteGateNeverCounts)
{
    // -80 LUFS: 10^((-80 + 0.691) / 10) weighted power per frame.
    MeterRig rig(48000.0);
    const double power = std::pow(10.0, (-80.0 + 0.691) / 10.0);
    for (int block = 0; block < 50; ++block)
        rig.hostBlock(power * 4800, 4800);
    EXPECT_EQ(rig.meter.histogramTotal, 0);
    EXPECT_EQ(rig.meter.integratedLoudness, -36.0f);
    EXPECT_EQ(rig.meter.shortTermLoudness(), -36.0f);
}

// The integrated value keeps moving while the momentary windows still hold
// loud blocks, stays put through the quiet ones, and restarts when the
// twentieth quiet momentary value in a row arrives.
TEST(LoudnessMeter, DigitalSilenceRestartsTheMeasurementAtThe23rdBlock)
{
    MeterRig rig(48000.0);
    // A programme that rises, so every new momentary value moves the result.
    for (int block = 0; block < 20; ++block)
        rig.hostBlock(std::pow(10.0, (-30.0 + block) / 10.0) * 4800, 4800);
    std::vector<float> trace;
    for (int silent = 1; silent <= 25; ++silent) {
        rig.hostBlock(0.0, 4800);
        trace.push_back(rig.meter.integratedLoudness);
    }
    const float before = rig.integratedAfterClose[19];
    EXPECT_NE(trace[0], before);   // silent block 1: window holds 3 loud blocks
    EXPECT_NE(trace[2], trace[1]); // silent block 3: still one loud block
    for (int silent = 4; silent <= 22; ++silent)
        EXPECT_EQ(trace[silent - 1], trace[2]) << "silent block " << silent;
    EXPECT_EQ(trace[22], -36.0f);
    EXPECT_EQ(rig.meter.histogramTotal, 0);

    // The next loud block starts a new measurement from its own level.
    for (int block = 0; block < 4; ++block)
        rig.hostBlock(0.001 * 4800, 4800);
    // Its first momentary window still holds three silent blocks, so the new
    // measurement averages 1/4, 2/4, 3/4 and 4/4 of the block power.
    EXPECT_NEAR(rig.meter.integratedLoudness, -30.691f + 10.0f * std::log10(0.625f), 1e-3f);
}

// With real audio the K-weighting rings on into the first silent block: that
// block's power stays above the absolute gate for the momentary windows that
// contain it, so the restart comes one block later than with ideal silence.
TEST(LoudnessMeter, KWeightedRingDownDelaysTheRestartByOneBlock)
{
    for (double frequency : {997.0, 60.0}) {
        MeterRig rig(48000.0);
        rig.run(sine(48000.0, frequency, 0.5, 3.0), 480);
        const size_t loudBlocks = rig.integratedAfterClose.size();
        rig.run(Stereo{std::vector<float>(48000 * 4, 0.0f), std::vector<float>(48000 * 4, 0.0f)},
                480);
        int restartBlock = 0;
        for (size_t i = loudBlocks; i < rig.integratedAfterClose.size(); ++i) {
            if (rig.integratedAfterClose[i] == -36.0f) {
                restartBlock = static_cast<int>(i - loudBlocks + 1);
                break;
            }
        }
        EXPECT_EQ(restartBlock, 24) << frequency << " Hz";
    }
}

TEST(LoudnessMeter, NonFiniteEnergyCountsAsSilenceAndTheMeterRecovers)
{
    MeterRig rig(48000.0);
    for (int block = 0; block < 10; ++block)
        rig.hostBlock(0.01 * 4800, 4800);
    const float settled = rig.meter.integratedLoudness;
    rig.hostBlock(std::numeric_limits<double>::quiet_NaN(), 4800);
    rig.hostBlock(std::numeric_limits<double>::infinity(), 4800);
    EXPECT_TRUE(std::isfinite(rig.meter.shortTermLoudness()));
    for (int block = 0; block < 10; ++block)
        rig.hostBlock(0.01 * 4800, 4800);
    // The two blocks count as empty ones: the short-term mean holds 20 loud
    // blocks out of 22, and the integrated value stays a finite, nearby level.
    EXPECT_NEAR(rig.meter.shortTermLoudness(), -20.691f + 10.0f * std::log10(20.0f / 22.0f), 1e-3f);
    EXPECT_TRUE(std::isfinite(rig.meter.integratedLoudness));
    EXPECT_NEAR(rig.meter.integratedLoudness, settled, 1.0f);
}

// Against libebur128 on programme-like material. Host blocks of 480 frames
// divide 100 ms at 48 kHz, so the blocks line up with the reference's; what
// remains is the relative gate, which here acts on whole 0.1 LU bins.
TEST(LoudnessMeter, AgreesWithLibebur128OnProgrammeMaterial)
{
    if (!KORVEL_HAVE_EBUR128)
        GTEST_SKIP() << "libebur128 is not available in this build";
    struct Case
    {
        const char* name;
        std::function<Stereo()> make;
        double tolerance; // LU
    };
    const Case cases[] = {
        {"swelling noise", [] { return swellingNoise(48000.0, 20.0, 0.25, 1); }, 0.01},
        {"plucked chords", [] { return pluckedChords(48000.0, 12.0, 0.05); }, 0.01},
        {"loud, very quiet, loud again (relative gate)",
         [] {
             return concatenate({swellingNoise(48000.0, 8.0, 0.2, 2),
                                 swellingNoise(48000.0, 8.0, 0.004, 3),
                                 pluckedChords(48000.0, 5.0, 0.08)});
         },
         0.01},
        // The swell's troughs sit a few hundredths of an LU under the relative
        // gate, inside the gate's own bin: the meter counts those 5 of 197
        // momentary values, the reference drops them.
        {"deep swell grazing the relative gate",
         [] { return swellingNoise(48000.0, 20.0, 0.25, 1, 0.4); }, 0.15},
    };
    for (const Case& c : cases) {
        const Stereo signal = c.make();
        MeterRig rig(48000.0);
        rig.run(signal, 480);
        const Reference reference = referenceLoudness(signal, 48000);
        ASSERT_GT(reference.integrated, -30.0) << c.name;
        ASSERT_LT(reference.integrated, -8.0) << c.name;
        EXPECT_NEAR(rig.meter.integratedLoudness, reference.integrated, c.tolerance) << c.name;
        EXPECT_NEAR(rig.meter.shortTermLoudness(), reference.shortTerm, 0.05) << c.name;
    }
}

// With host blocks that do not divide 100 ms the windows stretch a little; the
// result still stays close to the reference.
TEST(LoudnessMeter, StretchedBlocksStayCloseToLibebur128)
{
    if (!KORVEL_HAVE_EBUR128)
        GTEST_SKIP() << "libebur128 is not available in this build";
    const Stereo signal = swellingNoise(44100.0, 20.0, 0.25, 4);
    MeterRig rig(44100.0);
    rig.run(signal, 512);
    const Reference reference = referenceLoudness(signal, 44100);
    EXPECT_NEAR(rig.meter.integratedLoudness, reference.integrated, 0.2);
}

} // namespace
