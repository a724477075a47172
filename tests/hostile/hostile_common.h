// What the hostile-host tests share: the plug-in's parameter indices and
// choice values as a host sees them, and the raw harness and seeded signals
// they drive korvel.so with.
#pragma once

#include "tests/support/raw_plugin.h"
#include "tests/support/signals.h"

#include <cmath>
#include <cstdlib>

namespace hostile {

using korvel_test::allFinite;
using korvel_test::peakOf;
using korvel_test::programme;
using korvel_test::Random;
using korvel_test::RawPlugin;

// The plug-in's parameter indices, as hosts see them. They are written out
// here rather than taken from the effect: saved projects and host automation
// address parameters by index, so a reorder in the effect must fail these
// tests.
enum Index : int
{
    Ceiling = 0,
    Threshold = 1,
    GainMode = 2,
    Attack = 3,
    Release = 4,
    Lookahead = 5,
    Hold = 6,
    Link = 7,
    Power = 8,
    PeakLeft = 9,
    PeakRight = 10,
    PeakHold = 11,
    Loudness = 12,
    GainReduction = 13,
    Integrated = 14,
    OsRate = 15,
    GrMeter = 16,
    parameterCount = 17,
};

constexpr int latencyFrames = 133;
constexpr int programCount = 6;

// Normalised values of the choices: the plug-in decodes the integer part of
// normalised x count + 0.0001, so the middle of each slot is safe.
constexpr float noGain = 1.0f / 6.0f;
constexpr float loudnessMatch = 0.5f;
constexpr float maximize = 5.0f / 6.0f;
constexpr float twoTimes = 0.25f;
constexpr float fourTimes = 0.75f;

// The normalised value of a plain value of a linear parameter.
inline float linear(float plain, float minimum, float maximum)
{
    return (plain - minimum) / (maximum - minimum);
}
inline float ceilingDb(float db)
{
    return linear(db, -12.0f, 0.0f);
}
inline float thresholdDb(float db)
{
    return linear(db, -24.0f, 0.0f);
}

inline float gainOfDb(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// Seconds from an environment variable, or the fallback when it is unset or
// not a positive number.
inline double secondsFromEnvironment(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return fallback;
    const double value = std::strtod(text, nullptr);
    return value > 0.0 ? value : fallback;
}

} // namespace hostile
