#include "soft_clipper.h"

#include <cmath>

void SoftClipper::designClipper(uint8_t activeFlag, int32_t rateFactor, uint8_t driveOn,
                                double sampleRate)
{
    active = activeFlag;
    driveActive = (activeFlag && driveOn) ? 1 : 0;

    const double factor = rateFactor;
    driveAttack = static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * 0.005 * factor)));
    driveRelease = static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * 0.2 * factor)));
    driveFactor = 0.8912509f;

    // The shelf's corner and slope depend only on the oversampling factor:
    // at 2x it lifts the top octave to undo the two-point average, at 4x
    // much less is needed.
    double gainExponent = 0.3492;
    double slope = 0.954022;
    double corner = 2.2419410485665914;
    if (rateFactor == 4) {
        gainExponent = 0.1032175;
        slope = 1.06726;
        corner = 1.415155543550751;
    }
    const double amplitude = std::pow(10.0, gainExponent);
    const double cosine = std::cos(corner);
    const double k = 2.0 * std::sqrt(amplitude) * std::sin(corner) / slope;
    const double a0 = (amplitude + 1.0) - (amplitude - 1.0) * cosine + k;
    shelf.b0 =
        static_cast<float>(amplitude * ((amplitude + 1.0) + (amplitude - 1.0) * cosine + k) / a0);
    shelf.b1 = static_cast<float>(-2.0 * amplitude *
                                  ((amplitude - 1.0) + (amplitude + 1.0) * cosine) / a0);
    shelf.b2 =
        static_cast<float>(amplitude * ((amplitude + 1.0) + (amplitude - 1.0) * cosine - k) / a0);
    shelf.a1 = static_cast<float>(2.0 * ((amplitude - 1.0) - (amplitude + 1.0) * cosine) / a0);
    shelf.a2 = static_cast<float>(((amplitude + 1.0) - (amplitude - 1.0) * cosine - k) / a0);

    for (int c = 0; c < 2; ++c) {
        driveEnvelope[c] = 0.0f;
        zeroRun[c] = 0;
        shelfState[c] = ShelfState{};
        previousInput[c] = 0.0f;
        previousIntegral[c] = 0.0;
    }
}

void SoftClipper::clipBlock(int channel, float* samples, int count, float* clipGains,
                            int samplesPerGainShift)
{
    for (int i = 0; i < count; ++i)
        samples[i] = clipSample(channel, clipGains[i >> samplesPerGainShift], samples[i]);
}
