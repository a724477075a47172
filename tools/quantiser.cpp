/*
 * Turns float samples into left-justified integer steps: round() scales each one, adds noise from
 * uniform() when dithering, rounds and clips. The generator's state carries over between calls, so
 * block boundaries do not change the noise.
 */
#include "tools/quantiser.h"

#include <cmath>

namespace korvel {

Quantiser::Quantiser(int bits, bool withDither, std::uint64_t seed)
    : scale(std::ldexp(1.0, bits - 1)), lowest(-(std::int64_t{1} << (bits - 1))),
      highest((std::int64_t{1} << (bits - 1)) - 1), justify(std::int64_t{1} << (32 - bits)),
      dither(withDither), state(seed)
{}

// Uniform in [-0.5, 0.5), from a 64-bit mixing generator.
double Quantiser::uniform()
{
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53 - 0.5;
}

void Quantiser::round(const float* samples, int* steps, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const double value = std::isfinite(samples[i]) ? samples[i] * scale : 0.0;
        // Two uniform draws make triangular noise of one step either way.
        const double noise = dither ? uniform() + uniform() : 0.0;
        // A value already on a step ignores the noise, yet its two draws were made, so later
        // samples get the same noise either way.
        const double exact = std::floor(value);
        const double rounded = exact == value ? value : std::floor(value + noise + 0.5);
        const auto step = static_cast<std::int64_t>(std::fmax(
            static_cast<double>(lowest), std::fmin(static_cast<double>(highest), rounded)));
        // For 16 bits, 1.0 scales to 32768, clips to 32767 and is stored as 32767 * 65536.
        steps[i] = static_cast<int>(step * justify);
    }
}

} // namespace korvel
