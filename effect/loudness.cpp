#include "effect/loudness.h"

#include <cmath>

void KWeightingFilter::design(double sampleRate)
{
    // The high shelf and high-pass of BS.1770, derived for any rate: shelf at
    // 1681.974450955533 Hz with 3.999843853973347 dB, high-pass at
    // 38.13547087602444 Hz. The tan() arguments are pi times those corners.
    // At rates below twice the shelf's corner (about 3.4 kHz) the corner lies
    // beyond the Nyquist frequency and the bilinear design would put a pole
    // outside the unit circle. The shelf then passes the whole band at its
    // low-frequency gain of 1, which is also where the design tends as the
    // corner reaches the Nyquist frequency.
    const double shelfAngle = 5284.078578647628 / sampleRate;
    if (!(shelfAngle < 1.5707963267948966)) {
        shelfB0 = 1.0;
        shelfB1 = shelfB2 = shelfA1 = shelfA2 = 0.0;
    } else {
        const double k = std::tan(shelfAngle);
        const double q = 0.7071752369554196;
        const double vh = 1.5848647011308556;
        const double vb = 1.2587209302325617;
        const double a0 = 1.0 + k / q + k * k;
        shelfB0 = (vh + vb * k / q + k * k) / a0;
        shelfB1 = 2.0 * (k * k - vh) / a0;
        shelfB2 = (vh - vb * k / q + k * k) / a0;
        shelfA1 = 2.0 * (k * k - 1.0) / a0;
        shelfA2 = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan(119.8061151453059 / sampleRate);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        highPassA1 = 2.0 * (k * k - 1.0) / a0;
        highPassA2 = (1.0 - k / q + k * k) / a0;
    }
}

void KWeightingFilter::clear()
{
    for (int c = 0; c < 2; ++c) {
        shelfState[c][0] = shelfState[c][1] = 0.0;
        highPassState[c][0] = highPassState[c][1] = 0.0;
    }
}

void LoudnessMeter::reset()
{
    blockEnergy = 0.0;
    blockFrames = 0;
    for (double& power : ring)
        power = 0.0;
    ringPosition = 0;
    ringFill = 0;
    quietStreak = 0;
    clearHistogram();
    integratedLoudness = floorLufs;
}

void LoudnessMeter::clearHistogram()
{
    for (int b = 0; b < binCount; ++b) {
        histogramCounts[b] = 0;
        histogramPower[b] = 0.0;
    }
    histogramTotal = 0;
}

namespace {

int clampBin(double position)
{
    // Compared in double before the conversion, so no value outside the
    // int range is ever converted.
    if (!(position > 0.0))
        return 0;
    if (position >= LoudnessMeter::binCount - 1)
        return LoudnessMeter::binCount - 1;
    return static_cast<int>(position);
}

} // namespace

void LoudnessMeter::closeBlock()
{
    double blockPower = blockFrames > 0 ? blockEnergy / blockFrames : 0.0;
    // A non-finite energy would reach a logarithm and a bin index; it counts
    // as silence instead, and the next block measures normally again.
    if (!std::isfinite(blockPower))
        blockPower = 0.0;
    blockEnergy = 0.0;
    blockFrames = 0;

    const int32_t fillBefore = ringFill;
    ring[ringPosition] = blockPower;
    ringPosition = (ringPosition + 1) % ringSize;
    ringFill = (ringFill < ringSize ? ringFill : ringSize) + 1;
    if (fillBefore < 3)
        return; // a momentary value needs four blocks

    double sum = 0.0;
    for (int i = 1; i <= 4; ++i)
        sum += ring[(ringPosition - i + ringSize) % ringSize];
    const double momentary = 0.25 * sum;

    const bool audible =
        momentary > powerFloor && 10.0 * std::log10(momentary) + loudnessOffset >= absoluteGateLufs;
    if (!audible) {
        const int32_t streakBefore = quietStreak;
        ++quietStreak;
        if (streakBefore >= restartStreak - 1 && histogramTotal >= 1) {
            clearHistogram();
            integratedLoudness = floorLufs;
        }
        return;
    }

    quietStreak = 0;
    const double momentaryLufs = 10.0 * std::log10(momentary) + loudnessOffset;
    const int bin = clampBin((momentaryLufs - absoluteGateLufs) * 10.0);
    ++histogramTotal;
    ++histogramCounts[bin];
    histogramPower[bin] += momentary;

    double gatedPower = 0.0;
    int64_t gatedCount = 0;
    for (int b = 0; b < binCount; ++b) {
        gatedPower += histogramPower[b];
        gatedCount += histogramCounts[b];
    }
    const double absoluteGated =
        10.0 * std::log10(gatedPower / static_cast<double>(gatedCount)) + loudnessOffset;
    const int relativeBin = clampBin((absoluteGated - relativeGateLu - absoluteGateLufs) * 10.0);

    double relativePower = 0.0;
    int64_t relativeCount = 0;
    for (int b = relativeBin; b < binCount; ++b) {
        relativePower += histogramPower[b];
        relativeCount += histogramCounts[b];
    }
    if (relativeCount == 0)
        return;
    float integrated = static_cast<float>(
        10.0 * std::log10(relativePower / static_cast<double>(relativeCount)) + loudnessOffset);
    if (integrated < floorLufs)
        integrated = floorLufs;
    if (integrated > topLufs)
        integrated = topLufs;
    integratedLoudness = integrated;
}

float LoudnessMeter::shortTermLoudness() const
{
    double sum = 0.0;
    for (double power : ring)
        sum += power;
    const int32_t blocks = ringFill < ringSize ? (ringFill > 1 ? ringFill : 1) : ringSize;
    const double mean = sum / blocks;
    if (!(mean > powerFloor))
        return floorLufs;
    float lufs = static_cast<float>(10.0 * std::log10(mean) + loudnessOffset);
    if (lufs < floorLufs)
        lufs = floorLufs;
    if (lufs > topLufs)
        lufs = topLufs;
    return lufs;
}
