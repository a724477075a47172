// Input no musician means to send: NaN, infinities, subnormal numbers,
// samples up to the float maximum, and a host that automates every parameter
// with random values every block. The output stays finite throughout, and
// within a second of ordinary audio the plug-in sounds as a fresh instance
// does.
#include "tests/hostile/hostile_common.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using namespace hostile;

constexpr double rate = 44100.0;
constexpr int blockFrames = 64;
constexpr std::size_t hostileFrames = 11025;  // 0.25 s
constexpr std::size_t ordinaryFrames = 66150; // 1.5 s
constexpr double pi = 3.14159265358979323846;

// Ordinary audio: a 997 Hz tone at -6 dBFS with programme underneath.
std::vector<float> ordinary()
{
    std::vector<float> samples = programme(ordinaryFrames, 0.2, 77);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] += static_cast<float>(0.5 * std::sin(2.0 * pi * 997.0 * i / rate));
    return samples;
}

// RMS of frames [from, to) of a channel.
double rms(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

struct HostileSignal
{
    const char* name;
    std::function<float(std::size_t, Random&)> sample;
};

const HostileSignal hostileSignals[] = {
    {"NaN", [](std::size_t i, Random& r) { return i % 7 == 0 ? NAN : 0.5f * r.unit(); }},
    {"infinity", [](std::size_t i,
                    Random&) { return i % 3 == 0 ? INFINITY : (i % 3 == 1 ? -INFINITY : 0.25f); }},
    {"subnormals",
     [](std::size_t i, Random& r) {
         return (i % 2 == 0 ? 1.0f : -1.0f) * FLT_MIN * r.unit() *
                std::pow(0.5f, static_cast<float>(i % 20));
     }},
    {"float maximum",
     [](std::size_t i, Random& r) { return (i % 2 == 0 ? FLT_MAX : -FLT_MAX) * r.unit(); }},
    {"everything at once",
     [](std::size_t, Random& r) {
         const float choices[] = {
             NAN,           INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, FLT_MIN / 3.0f,
             -FLT_TRUE_MIN, 1e30f,    0.0f,      1.0f};
         return choices[r.between(0, 9)];
     }},
};

struct ModeSetting
{
    const char* name;
    float gainMode;
};

const ModeSetting modes[] = {{"Maximize", maximize}, {"No Gain", noGain}};

// Ordinary audio through a fresh instance in the given mode.
void freshRender(float gainMode, std::vector<float>& outLeft, std::vector<float>& outRight)
{
    RawPlugin fresh;
    fresh.set(GainMode, gainMode);
    fresh.start(rate, blockFrames);
    const std::vector<float> signal = ordinary();
    fresh.render(signal, signal, outLeft, outRight, [] { return blockFrames; });
}

// The last half second of ordinary audio: as loud as a fresh instance's,
// within 1 dB, on both channels. Samples near the float maximum are admitted
// as +120 dBFS, and the limiter's slow envelope ("Attack", 600 ms) remembers
// such a passage as it would any very loud one: a second later it still
// holds the level about 0.4 dB down, and the rest of the path is back.
void expectRecovered(const std::vector<float>& outLeft, const std::vector<float>& outRight,
                     const std::vector<float>& freshLeft, const std::vector<float>& freshRight,
                     const std::string& what)
{
    const std::size_t from = ordinaryFrames - 22050;
    for (int channel = 0; channel < 2; ++channel) {
        const auto& out = channel == 0 ? outLeft : outRight;
        const auto& fresh = channel == 0 ? freshLeft : freshRight;
        const double level = 20.0 * std::log10(rms(out, from, ordinaryFrames) + 1e-12);
        const double expected = 20.0 * std::log10(rms(fresh, from, ordinaryFrames));
        EXPECT_NEAR(level, expected, 1.0) << what << ", channel " << channel;
    }
}

TEST(HostileInput, NonFiniteSubnormalAndHugeSamples)
{
    for (const ModeSetting& mode : modes) {
        std::vector<float> freshLeft;
        std::vector<float> freshRight;
        freshRender(mode.gainMode, freshLeft, freshRight);

        for (const HostileSignal& hostileSignal : hostileSignals) {
            const std::string what = std::string(mode.name) + " after " + hostileSignal.name;
            RawPlugin plugin;
            ASSERT_TRUE(plugin.loaded());
            plugin.set(GainMode, mode.gainMode);
            plugin.start(rate, blockFrames);

            Random random{3};
            std::vector<float> left(hostileFrames);
            std::vector<float> right(hostileFrames);
            for (std::size_t i = 0; i < hostileFrames; ++i) {
                left[i] = hostileSignal.sample(i, random);
                right[i] = hostileSignal.sample(i + 1, random);
            }
            std::vector<float> outLeft;
            std::vector<float> outRight;
            plugin.render(left, right, outLeft, outRight, [] { return blockFrames; });
            EXPECT_TRUE(allFinite(outLeft.data(), outLeft.size()) &&
                        allFinite(outRight.data(), outRight.size()))
                << what << ": the hostile part itself";

            const std::vector<float> signal = ordinary();
            plugin.render(signal, signal, outLeft, outRight, [] { return blockFrames; });
            ASSERT_TRUE(allFinite(outLeft.data(), outLeft.size()) &&
                        allFinite(outRight.data(), outRight.size()))
                << what;
            expectRecovered(outLeft, outRight, freshLeft, freshRight, what);
            // Getting and showing the meters works too: every value is in 0..1.
            for (int index = 0; index < parameterCount; ++index) {
                const float value = plugin.get(index);
                EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << what << ", parameter " << index;
            }
        }
    }
}

// Every block the host writes a random value, sometimes absurd, into every
// parameter; afterwards it settles on "Maximize" with the defaults.
TEST(HostileInput, ParameterAutomationStorm)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    plugin.start(rate, blockFrames);
    RawPlugin defaults; // the values to settle on
    ASSERT_TRUE(defaults.loaded());

    const std::vector<float> signal = ordinary();
    ASSERT_LT(peakOf(signal.data(), signal.size()), 1.0f);
    Random random{17};
    std::vector<float> in(blockFrames);
    std::vector<float> outLeft(blockFrames);
    std::vector<float> outRight(blockFrames);
    long badBlocks = 0;
    for (std::size_t start = 0; start + blockFrames <= ordinaryFrames; start += blockFrames) {
        for (int index = -1; index <= parameterCount; ++index) {
            const float absurd[] = {NAN, INFINITY, -INFINITY, -5.0f, 7.0f, 1e-30f};
            const float value =
                random.between(0, 9) == 0 ? absurd[random.between(0, 5)] : random.unit();
            plugin.set(index, value);
        }
        std::copy(signal.begin() + static_cast<long>(start),
                  signal.begin() + static_cast<long>(start) + blockFrames, in.begin());
        plugin.process(in.data(), in.data(), outLeft.data(), outRight.data(), blockFrames);
        // Bypassed or processed, under any ceiling: finite and no louder
        // than the input's own peak (below 1).
        if (!allFinite(outLeft.data(), blockFrames) || !allFinite(outRight.data(), blockFrames) ||
            peakOf(outLeft.data(), blockFrames) > 1.0f ||
            peakOf(outRight.data(), blockFrames) > 1.0f)
            ++badBlocks;
    }
    EXPECT_EQ(badBlocks, 0);

    for (int index = 0; index < parameterCount; ++index)
        plugin.set(index, defaults.get(index));
    std::vector<float> left;
    std::vector<float> right;
    plugin.render(signal, signal, left, right, [] { return blockFrames; });
    ASSERT_TRUE(allFinite(left.data(), left.size()) && allFinite(right.data(), right.size()));
    std::vector<float> freshLeft;
    std::vector<float> freshRight;
    freshRender(maximize, freshLeft, freshRight);
    expectRecovered(left, right, freshLeft, freshRight, "after the storm");
}

} // namespace
