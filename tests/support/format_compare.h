// What the tests of the plug-in formats share to hold one format's output
// against another's: a loud stereo test signal and a bit-for-bit comparison
// that names the first differing frame.
#pragma once

#include "effect/korvel.h"
#include "host/plugin_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace korvel_test {

struct Stereo
{
    std::vector<float> left, right;
};

// Loud enough to limit hard: a stepped, drifting square-ish wave plus noise
// from a fixed linear congruential generator, peaks up to about +5 dB.
inline Stereo testSignal(int frames)
{
    Stereo signal{std::vector<float>(std::size_t(frames)), std::vector<float>(std::size_t(frames))};
    std::uint32_t state = 12345u;
    for (int i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        const float wave =
            ((i / 37) % 2 == 0 ? 1.2f : -1.1f) * (0.5f + 0.5f * float(i % 5000) / 5000.0f);
        signal.left[std::size_t(i)] = wave + 0.6f * noise;
        signal.right[std::size_t(i)] = 0.8f * wave - 0.4f * noise;
    }
    return signal;
}

// Korvel's own tables (parameters, programs), from an instance made once.
inline const Korvel& korvelTable()
{
    static const Korvel korvel;
    return korvel;
}

inline float normalisedValue(int index, float plainValue)
{
    return korvelTable().parameters()[std::size_t(index)].toNormalised(plainValue);
}

// One setting: a program, or plain values by parameter index.
struct Settings
{
    int program = -1;
    std::vector<std::pair<int, float>> values;
};

// The plain values a setting stands for by parameter index, a program's
// included: what a format without programs is given.
inline std::vector<std::pair<int, float>> plainValuesOf(const Settings& settings)
{
    if (settings.program < 0)
        return settings.values;
    std::vector<std::pair<int, float>> values;
    const std::vector<float>& program =
        korvelTable().programs()[std::size_t(settings.program)].values;
    for (std::size_t i = 0; i < program.size(); ++i)
        values.emplace_back(int(i), program[i]);
    return values;
}

// A setting to play, and one to change to halfway, or null.
struct FormatCase
{
    const char* name;
    Settings settings;
    const Settings* change;
};

// The settings each format is held against the VST 2.4 library at.
inline const std::vector<FormatCase>& formatCases()
{
    static const Settings maximise{};
    static const Settings hard{
        -1, {{0, -1.0f}, {1, -12.0f}, {3, 150.0f}, {4, 5.0f}, {5, 1.2f}, {15, 1.0f}}};
    static const Settings loudnessMatch{-1, {{2, 1.0f}, {7, 0.0f}, {6, 0.0f}}};
    static const Settings off{-1, {{8, 0.0f}}};
    static const Settings midway{-1, {{1, -10.0f}, {5, 1.0f}, {8, 0.0f}}};
    static const std::vector<FormatCase> cases = {
        {"defaults", maximise, nullptr},
        {"4x, long lookahead, fast attack", hard, nullptr},
        {"loudness match, no link, no hold", loudnessMatch, nullptr},
        {"power off", off, nullptr},
        {"program Loud & Proud", {1, {}}, nullptr},
        {"program Safety Net", {3, {}}, nullptr},
        {"program Loudness Check", {5, {}}, nullptr},
        {"threshold, lookahead and power changed midway", maximise, &midway},
    };
    return cases;
}

// The VST 2.4 library playing frames [from, to) of input into output.
inline void processVst(korvel::PluginInstance& vst, const Stereo& input, Stereo& output, int from,
                       int to)
{
    const float* inputs[2] = {input.left.data() + from, input.right.data() + from};
    float* outputs[2] = {output.left.data() + from, output.right.data() + from};
    vst.process(inputs, outputs, to - from);
}

inline void applyVst(korvel::PluginInstance& vst, const Settings& settings)
{
    if (settings.program >= 0) {
        vst.setProgram(settings.program);
        return;
    }
    for (const auto& [index, plainValue] : settings.values)
        vst.setParameterValue(index, normalisedValue(index, plainValue));
}

// The reference: the VST 2.4 library at `path` with the settings applied
// before it is switched on, and `midway` (when given) applied halfway.
inline Stereo renderVst(const char* path, double rate, int blockSize, const Settings& settings,
                        const Stereo& input, const Settings* midway = nullptr)
{
    auto vst = korvel::PluginInstance::load(path, {rate, blockSize});
    applyVst(*vst, settings);
    vst->restart();
    Stereo output = input;
    const int frames = int(input.left.size());
    const int half = midway != nullptr ? frames / 2 : frames;
    processVst(*vst, input, output, 0, half);
    if (midway != nullptr) {
        applyVst(*vst, *midway);
        processVst(*vst, input, output, half, frames);
    }
    return output;
}

// The rates and block sizes at which the formats are held against each
// other: a common pair, an odd block size, a high rate with long blocks.
struct FormatRun
{
    double rate;
    int blockSize;
};
inline const FormatRun formatRuns[] = {{44100.0, 512}, {48000.0, 37}, {96000.0, 4096}};

inline std::string describeRun(const char* name, const FormatRun& run)
{
    return std::string(name) + " at " + std::to_string(int(run.rate)) + " Hz, blocks of " +
           std::to_string(run.blockSize);
}

// Bit for bit, with the first differing frame named.
inline void expectSameBits(const Stereo& expected, const Stereo& actual, const std::string& what)
{
    ASSERT_EQ(expected.left.size(), actual.left.size()) << what;
    for (std::size_t i = 0; i < expected.left.size(); ++i) {
        if (std::memcmp(&expected.left[i], &actual.left[i], sizeof(float)) != 0 ||
            std::memcmp(&expected.right[i], &actual.right[i], sizeof(float)) != 0) {
            ADD_FAILURE() << what << ": first difference at frame " << i << ": " << expected.left[i]
                          << "/" << expected.right[i] << " against " << actual.left[i] << "/"
                          << actual.right[i];
            return;
        }
    }
}

inline bool anyNonZero(const Stereo& signal)
{
    for (std::size_t i = 0; i < signal.left.size(); ++i) {
        if (signal.left[i] != 0.0f || signal.right[i] != 0.0f)
            return true;
    }
    return false;
}

} // namespace korvel_test
