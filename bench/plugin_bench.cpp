// Cost of one host block (512 frames at 48 kHz, default settings) through
// the real korvel.so, for ordinary audio and for signals that sink into the
// subnormal range, where a processor without flush-to-zero slows down by an
// order of magnitude. The plug-in flushes subnormals to zero for every
// block, so the quiet signals must cost no more than ordinary audio.
//
//   OrdinaryAudio:     programme material peaking near full scale.
//   DecayToSubnormal:  a tone falling from 1e-30 to below the smallest
//                      subnormal over each second: tiny but normal input
//                      whose echoes in every filter and follower sink
//                      through the subnormal range.
//   TinyInput:         a steady tone at 1e-36, normal but so small that
//                      nearly every product inside the plug-in is subnormal;
//                      never silent, so the plug-in never sleeps.
//   SubnormalInput:    steady noise made only of subnormal samples (read as
//                      zeros once flushed, so the plug-in falls asleep).

#include "host/plugin_library.h"
#include "vst/vst2_interface.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int blockFrames = 512;
constexpr double rate = 48000.0;
constexpr int signalFrames = 48128; // one second, whole blocks
constexpr double pi = 3.14159265358979323846;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The library stays loaded for the whole program; each benchmark makes its
// own instance.
AEffect* createInstance()
{
    static const korvel::PluginLibrary library = [] {
        try {
            return korvel::PluginLibrary(KORVEL_PLUGIN_PATH);
        } catch (const korvel::HostError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            std::exit(1);
        }
    }();
    VstPluginMainProc entry = nullptr;
    try {
        entry = library.entryPoint();
    } catch (const korvel::HostError&) {
    }
    AEffect* effect = entry != nullptr ? entry(host) : nullptr;
    if (effect == nullptr) {
        std::fprintf(stderr, "korvel.so made no instance\n");
        std::exit(1);
    }
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    effect->dispatcher(effect, effSetBlockSize, 0, blockFrames, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    return effect;
}

std::vector<float> ordinaryAudio(int channel)
{
    std::vector<float> samples(signalFrames);
    std::uint64_t state = 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(channel);
    double low = 0.0;
    for (int n = 0; n < signalFrames; ++n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double noise = static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
        low = 0.99 * low + 0.01 * noise;
        samples[n] = static_cast<float>(0.5 * std::sin(2.0 * pi * 220.0 * n / rate + channel) +
                                        3.0 * low + 0.1 * noise);
    }
    return samples;
}

std::vector<float> decayToSubnormal(int channel)
{
    // 1e-30 at the start of each second, 1e-46 (below the smallest
    // subnormal) at its end: the last half of it is subnormal or zero.
    std::vector<float> samples(signalFrames);
    for (int n = 0; n < signalFrames; ++n) {
        const double level = std::pow(10.0, -30.0 - 16.0 * n / signalFrames);
        samples[n] = static_cast<float>(level * std::sin(2.0 * pi * 997.0 * n / rate + channel));
    }
    return samples;
}

std::vector<float> tinyInput(int channel)
{
    std::vector<float> samples(signalFrames);
    for (int n = 0; n < signalFrames; ++n)
        samples[n] = static_cast<float>(1e-36 * std::sin(2.0 * pi * 997.0 * n / rate + channel));
    return samples;
}

std::vector<float> subnormalInput(int channel)
{
    std::vector<float> samples(signalFrames);
    for (int n = 0; n < signalFrames; ++n)
        samples[n] = static_cast<float>(((n * 7 + channel * 3) % 17 - 8) * 1e-40);
    return samples;
}

void processBlocks(benchmark::State& state, std::vector<float> (*make)(int))
{
    AEffect* effect = createInstance();
    const std::vector<float> left = make(0);
    const std::vector<float> right = make(1);
    std::vector<float> inLeft(blockFrames);
    std::vector<float> inRight(blockFrames);
    std::vector<float> outLeft(blockFrames);
    std::vector<float> outRight(blockFrames);
    float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};
    int position = 0;
    for (auto _ : state) {
        for (int i = 0; i < blockFrames; ++i) {
            inLeft[i] = left[position + i];
            inRight[i] = right[position + i];
        }
        position = (position + blockFrames) % signalFrames;
        effect->processReplacing(effect, inputs, outputs, blockFrames);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * blockFrames);
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
}

void OrdinaryAudio(benchmark::State& state)
{
    processBlocks(state, ordinaryAudio);
}
void DecayToSubnormal(benchmark::State& state)
{
    processBlocks(state, decayToSubnormal);
}
void TinyInput(benchmark::State& state)
{
    processBlocks(state, tinyInput);
}
void SubnormalInput(benchmark::State& state)
{
    processBlocks(state, subnormalInput);
}

BENCHMARK(OrdinaryAudio)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecayToSubnormal)->Unit(benchmark::kMicrosecond);
BENCHMARK(TinyInput)->Unit(benchmark::kMicrosecond);
BENCHMARK(SubnormalInput)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
