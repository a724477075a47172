// Seeded test signals: the same numbers on every target and every run, so a
// failure seen once is seen again.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel_test {

// xorshift64. A zero state would stay zero for ever, so seed 0 is moved.
struct Random
{
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed != 0 ? seed : 0x9E3779B97F4A7C15ull) {}

    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // -1 .. 1
    double uniform()
    {
        return static_cast<double>(next() >> 11) / static_cast<double>(1ull << 52) - 1.0;
    }
    // 0 .. 1
    float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1u << 24); }
    // lowest .. highest, both included
    int between(int lowest, int highest)
    {
        return lowest + static_cast<int>(next() % static_cast<std::uint64_t>(highest - lowest + 1));
    }
};

// Band-limited noise with a slow swell: programme material whose peaks stand
// well above its average level, for a limiter to work on. `gain` scales it;
// its peaks come to a few times `gain`.
inline std::vector<float> programme(std::size_t frames, double gain, std::uint64_t seed,
                                    double rate = 44100.0)
{
    constexpr double pi = 3.14159265358979323846;
    std::vector<float> samples(frames);
    Random random(seed);
    double low = 0.0;
    double mid = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        low = 0.995 * low + 0.005 * random.uniform();
        mid = 0.9 * mid + 0.1 * random.uniform();
        const double swell = 0.7 + 0.3 * std::sin(2.0 * pi * 0.25 * static_cast<double>(i) / rate);
        samples[i] = static_cast<float>(gain * swell * (6.0 * low + mid + 0.3 * random.uniform()));
    }
    return samples;
}

inline bool allFinite(const float* samples, std::size_t count)
{
    return std::all_of(samples, samples + count, [](float x) { return std::isfinite(x); });
}

inline float peakOf(const float* samples, std::size_t count)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

} // namespace korvel_test
