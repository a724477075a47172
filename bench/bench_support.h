// What the timing programs share: the thread's CPU clock, the median of a
// set of rounds, and the loud programme every limiter is timed on.
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// CPU time of the calling thread, in seconds: other processes on the
// machine do not count against the code being timed.
inline double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// Loud, dense programme: a bass line, chords and bright partials under a
// slow swell, with noise, mastered hot: peaks up to about +2 dBFS times
// `gain`, so every limiter is working all the time.
inline std::vector<float> loudProgramme(int channel, int frames, double sampleRate,
                                        double gain = 1.0)
{
    constexpr double pi = 3.141592653589793;
    std::vector<float> samples(static_cast<std::size_t>(frames));
    std::uint64_t state = 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(channel);
    double low = 0.0;
    for (int n = 0; n < frames; ++n) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double noise = static_cast<double>(state >> 11) / 4503599627370496.0 - 1.0;
        low = 0.995 * low + 0.005 * noise;
        const double t = n / sampleRate;
        const double swell = 0.75 + 0.25 * std::sin(2.0 * pi * 0.3 * t);
        const double tone = 0.45 * std::sin(2.0 * pi * 55.0 * t + channel) +
                            0.2 * std::sin(2.0 * pi * 220.0 * t) +
                            0.15 * std::sin(2.0 * pi * 277.2 * t + 0.5 * channel) +
                            0.1 * std::sin(2.0 * pi * 3520.0 * t) +
                            0.05 * std::sin(2.0 * pi * 11025.0 * t + channel);
        samples[static_cast<std::size_t>(n)] =
            static_cast<float>(gain * swell * (tone + 4.0 * low + 0.08 * noise));
    }
    return samples;
}

} // namespace bench
