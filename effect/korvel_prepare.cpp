// Rate-dependent constants and the settings carried into the engine.
#include "effect/korvel.h"

#include <cmath>

namespace {

// sqrt(1 + sqrt(2)): the time constant of each of the two cascaded release
// followers that makes the pair reach the requested release time.
constexpr double cascadeFactor = 1.5537739740300371;

// Longest lookahead the engine can delay, in base-rate frames.
constexpr int32_t lookaheadCap2x = 66;
constexpr int32_t lookaheadCap4x = 62;

// Rates above this are no rate any host runs at, and the frame counts derived
// from them (meter period, loudness block, lookahead, hold) would no longer fit
// the integers that hold them.
constexpr double highestRateHz = 10000000.0;

// Longest window of the main stage, minus the slot its sliding minimum keeps free.
constexpr long mainWindowLimit = 2046;

} // namespace

void Korvel::prepare(double hostRate, int /*maxBlockSize*/)
{
    // A rate of 1000 Hz or less (0, negative, NaN) and one beyond any real
    // rate (up to infinity) fall back to 44100 Hz, so no constant below is
    // derived from nonsense.
    processingRate = (hostRate > 1000.0 && hostRate <= highestRateHz) ? hostRate : 44100.0;
    displayRate.store(static_cast<float>(processingRate), std::memory_order_relaxed);

    inputWeighting.design(processingRate);
    inputWeighting.clear();
    outputWeighting.design(processingRate);
    outputWeighting.clear();

    const long period = std::lround(processingRate * 0.04);
    meterPeriod = period < 2 ? 1 : static_cast<int32_t>(period);
    const long blockLength = std::lround(processingRate * 0.1);
    loudness.blockLength = blockLength < 2 ? 1 : static_cast<int32_t>(blockLength);

    powerCoeff = 1.0 - std::exp(-1.0 / (processingRate * 2.0));
    const float rate = static_cast<float>(processingRate);
    smoothingCoeff = 1.0f - std::exp(-1.0f / (rate * 0.02f));
    steadyThreshold = 8192;
    const float rampFrames = rate * 0.01f;
    rampStep = 1.0f / (rampFrames > 1.0f ? rampFrames : 1.0f);

    reset();
}

int32_t Korvel::wantedLookaheadFrames(bool fourTimes) const
{
    long frames = std::lround(processingRate * static_cast<double>(plainValue(Lookahead)) * 0.001);
    if (frames < 2)
        frames = 1;
    const int32_t cap = fourTimes ? lookaheadCap4x : lookaheadCap2x;
    return frames > cap ? cap : static_cast<int32_t>(frames);
}

void Korvel::reconfigureEngine()
{
    const bool fourTimes = decodeFourTimes(normalisedValue(OsRate));
    engine.wants4x = fourTimes ? 1 : 0;
    engine.clipperEnable = 1;
    engine.driveEnvelopeEnable = 1;
    engine.configure(1, wantedLookaheadFrames(fourTimes), processingRate,
                     static_cast<double>(plainValue(Hold)));
    applyEngineTiming();
}

void Korvel::applyEngineTiming()
{
    const double fs = engine.sampleRate;
    const double factor = engine.mode == 1 ? 2.0 : 1.0;
    const double release = static_cast<double>(plainValue(Release));
    const double attack = static_cast<double>(plainValue(Attack));

    LimiterStage& main = engine.mainStage;
    main.releaseCoeff = static_cast<float>(
        1.0 - std::exp(-cascadeFactor / ((release > 0.1 ? release : 0.1) * 0.001 * fs * factor)));
    main.attackCoeff = static_cast<float>(
        1.0 - std::exp(-1.0 / ((attack > 1.0 ? attack : 1.0) * 0.001 * fs * factor)));
    main.link = plainValue(Link) * 0.01f;

    // The safety stage catches what the main stage lets through; its release
    // never goes below 10 ms and it practically never attacks slowly.
    LimiterStage& safety = engine.safetyStage;
    safety.releaseCoeff = static_cast<float>(
        1.0 - std::exp(-cascadeFactor / ((release > 10.0 ? release : 10.0) * 0.001 * fs)));
    safety.attackCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (fs * 1000000.0)));
    safety.link = 1.0f;
}

void Korvel::applyEngineHold()
{
    const double fs = engine.sampleRate;
    const double factor = engine.mode == 1 ? 2.0 : 1.0;
    LimiterStage& main = engine.mainStage;
    const long lookahead = main.lookaheadLength;
    long hold = std::lround(static_cast<double>(plainValue(Hold)) * 0.001 * fs * factor);
    if (hold > mainWindowLimit - lookahead)
        hold = mainWindowLimit - lookahead;
    if (hold < 0)
        hold = 0;
    main.holdLength = static_cast<int32_t>(hold);
    main.windowLength = static_cast<int32_t>(lookahead + hold + 1);
}
