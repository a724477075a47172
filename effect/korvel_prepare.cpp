// Rate-dependent constants and the settings carried into the engine.
#include "effect/korvel.h"

#include <cmath>

namespace {

// Rates above this are no rate any host runs at, and the frame counts derived
// from them (meter period, loudness block, lookahead, hold) would no longer fit
// the integers that hold them.
constexpr double highestRateHz = 10000000.0;

} // namespace

void Korvel::prepare(double hostRate, int /*maxBlockSize*/)
{
    // A rate of 1000 Hz or less (0, negative, NaN) and one beyond any real
    // rate (up to infinity) fall back to 44100 Hz, so no constant below is
    // derived from nonsense.
    processingRate = (hostRate > 1000.0 && hostRate <= highestRateHz) ? hostRate : 44100.0;
    displayRate.store(static_cast<float>(processingRate), std::memory_order_relaxed);

    gainMatch.prepare(processingRate);

    meters.prepare(processingRate);
    const long blockLength = std::lround(processingRate * 0.1);
    loudness.blockLength = blockLength < 2 ? 1 : static_cast<int32_t>(blockLength);

    const float rate = static_cast<float>(processingRate);
    smoothingCoeff = 1.0f - std::exp(-1.0f / (rate * 0.02f));
    const float rampFrames = rate * 0.01f;
    rampStep = 1.0f / (rampFrames > 1.0f ? rampFrames : 1.0f);

    reset();
}

LimiterSettings Korvel::engineSettings() const
{
    LimiterSettings settings;
    settings.releaseMs = static_cast<double>(plainValue(Release));
    settings.attackMs = static_cast<double>(plainValue(Attack));
    settings.holdMs = static_cast<double>(plainValue(Hold));
    settings.link = plainValue(Link) * 0.01f;
    settings.lookaheadMs = static_cast<double>(plainValue(Lookahead));
    settings.fourTimes = decodeFourTimes(normalisedValue(OsRate));
    return settings;
}
