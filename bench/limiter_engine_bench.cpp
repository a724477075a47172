// Cost of LimiterEngine::processFrame per stereo frame, with the clipper at
// 2x and at 4x, on loud programme-like material: a few sines well over full
// scale with a slow swell and noise, so every stage (clipper knee, drive
// envelope, both limiter stages) is working, not idling on the linear path.

#include "limiter_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int signalFrames = 1 << 16;

std::vector<float> loudSignal(int channel)
{
    std::vector<float> samples(signalFrames);
    std::mt19937 random(17 + channel);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    const double pi = 3.141592653589793;
    for (int n = 0; n < signalFrames; ++n) {
        const double t = n / 48000.0;
        const double swell = 1.0 + 0.8 * std::sin(2 * pi * 0.7 * t);
        const double tone = std::sin(2 * pi * 55.0 * t + channel) +
                            0.6 * std::sin(2 * pi * 440.0 * t) +
                            0.4 * std::sin(2 * pi * 3520.0 * t + 0.3 * channel) +
                            0.3 * std::sin(2 * pi * 11025.0 * t);
        samples[n] = static_cast<float>(1.4 * swell * tone) + noise(random);
    }
    return samples;
}

void processFrames(benchmark::State& state, bool quad)
{
    auto engine = std::make_unique<LimiterEngine>();
    LimiterSettings settings;
    settings.releaseMs = 100.0;
    settings.attackMs = 1.0;
    settings.lookaheadMs = 1.375; // 66 frames at 48 kHz
    settings.fourTimes = quad;
    engine->configure(settings, 48000.0);

    const std::vector<float> left = loudSignal(0);
    const std::vector<float> right = loudSignal(1);
    float reduction = 1.0f;
    int n = 0;
    for (auto _ : state) {
        const float in[2] = {left[n], right[n]};
        float out[2];
        const float gain = engine->processFrame(in, out);
        benchmark::DoNotOptimize(out);
        reduction = gain < reduction ? gain : reduction;
        n = (n + 1) & (signalFrames - 1);
    }
    state.counters["smallestGain"] = static_cast<double>(reduction);
    state.SetItemsProcessed(state.iterations());
}

void processFrame2x(benchmark::State& state)
{
    processFrames(state, false);
}

void processFrame4x(benchmark::State& state)
{
    processFrames(state, true);
}

} // namespace

BENCHMARK(processFrame2x);
BENCHMARK(processFrame4x);

BENCHMARK_MAIN();
