// The VST 2.4 library as the reference every other format of Korvel is held
// to: a test signal, settings as a program or plain values, the render of the
// VST 2.4 library for them, and the bit-for-bit comparison, with the table of
// settings, rates and block sizes that each format must play exactly as the
// VST 2.4 library does. Include it from a test program that defines
// KORVEL_PLUGIN_PATH and links korvel_host and korvel_effect.
#pragma once

#include "effect/korvel.h"
#include "host/plugin_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifndef KORVEL_PLUGIN_PATH
#error "format_reference.h renders through the VST 2.4 library at KORVEL_PLUGIN_PATH"
#endif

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

// The effect's own tables: parameters and programs.
inline const Korvel& table()
{
    static const Korvel korvel;
    return korvel;
}

inline float normalised(int index, float plainValue)
{
    return table().parameters()[std::size_t(index)].toNormalised(plainValue);
}

// One setting: a program, or plain values by parameter index.
struct Settings
{
    int program = -1;
    std::vector<std::pair<int, float>> values;
};

// The plain values a setting stands for, a program's included.
inline std::vector<std::pair<int, float>> plainValuesOf(const Settings& settings)
{
    if (settings.program < 0)
        return settings.values;
    std::vector<std::pair<int, float>> values;
    const std::vector<float>& program = table().programs()[std::size_t(settings.program)].values;
    for (std::size_t i = 0; i < program.size(); ++i)
        values.emplace_back(int(i), program[i]);
    return values;
}

inline void applyVst(korvel::PluginInstance& vst, const Settings& settings)
{
    if (settings.program >= 0) {
        vst.setProgram(settings.program);
        return;
    }
    for (const auto& [index, plainValue] : settings.values)
        vst.setParameterValue(index, normalised(index, plainValue));
}

// The VST 2.4 library's output for `input` with the settings applied before
// it starts; `midway`, when given, is applied after the first half.
inline Stereo renderVst(double rate, int blockSize, const Settings& settings, const Stereo& input,
                        const Settings* midway = nullptr)
{
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {rate, blockSize});
    applyVst(*vst, settings);
    vst->restart();
    Stereo output = input;
    const int frames = int(input.left.size());
    const int half = midway != nullptr ? frames / 2 : frames;
    float* outputs[2] = {output.left.data(), output.right.data()};
    const float* inputs[2] = {input.left.data(), input.right.data()};
    vst->process(inputs, outputs, half);
    if (midway != nullptr) {
        applyVst(*vst, *midway);
        const float* rest[2] = {inputs[0] + half, inputs[1] + half};
        float* restOut[2] = {outputs[0] + half, outputs[1] + half};
        vst->process(rest, restOut, frames - half);
    }
    return output;
}

// A VST 2.4 chunk with settings no other format's controls can express: a
// gain mode cell at 0.3 (plain 1, "No Gain" in processing), beside a
// threshold of -9 dB and a release of 40 ms.
inline std::vector<std::uint8_t> vstChunk()
{
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    vst->setParameterValue(Korvel::Threshold, normalised(Korvel::Threshold, -9.0f));
    vst->setParameterValue(Korvel::GainMode, 0.3f);
    vst->setParameterValue(Korvel::Release, normalised(Korvel::Release, 40.0f));
    return vst->stateChunk();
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

// The settings each format plays as the VST 2.4 library does, at each of the
// rates and block sizes below: `change`, when given, comes after the first
// half of the signal.
struct ReferenceCase
{
    const char* name;
    Settings settings;
    const Settings* change;
};

inline const std::vector<ReferenceCase>& referenceCases()
{
    static const Settings midway{-1, {{1, -10.0f}, {5, 1.0f}, {8, 0.0f}}};
    static const std::vector<ReferenceCase> cases = {
        {"defaults", {}, nullptr},
        {"4x, long lookahead, fast attack",
         {-1, {{0, -1.0f}, {1, -12.0f}, {3, 150.0f}, {4, 5.0f}, {5, 1.2f}, {15, 1.0f}}},
         nullptr},
        {"loudness match, no link, no hold", {-1, {{2, 1.0f}, {7, 0.0f}, {6, 0.0f}}}, nullptr},
        {"power off", {-1, {{8, 0.0f}}}, nullptr},
        {"program Loud & Proud", {1, {}}, nullptr},
        {"program Safety Net", {3, {}}, nullptr},
        {"program Loudness Check", {5, {}}, nullptr},
        {"threshold, lookahead and power changed midway", {}, &midway},
    };
    return cases;
}

struct ReferenceRun
{
    double rate;
    int blockSize;
};

inline const std::vector<ReferenceRun>& referenceRuns()
{
    static const std::vector<ReferenceRun> runs = {{44100.0, 512}, {48000.0, 37}, {96000.0, 4096}};
    return runs;
}

// "<case> at <rate> Hz, blocks of <size>"
inline std::string describe(const ReferenceCase& c, const ReferenceRun& run)
{
    return std::string(c.name) + " at " + std::to_string(int(run.rate)) + " Hz, blocks of " +
           std::to_string(run.blockSize);
}

} // namespace korvel_test
