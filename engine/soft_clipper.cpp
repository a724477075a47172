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

namespace {

struct CurveConstants
{
    float kneeStart;
    float kneeEnd;
    float saturationLevel;
    float curvature;
};

// clipCurve, every region computed and the right one selected.
inline float curveSelect(const CurveConstants& k, float z)
{
    const float magnitude = std::fabs(z);
    const float sign = z < 0.0f ? -1.0f : 1.0f;
    const float over = magnitude - k.kneeStart;
    const float knee = sign * (magnitude - k.curvature * (over * over));
    const float saturated = sign * k.saturationLevel;
    const float bent = magnitude < k.kneeEnd ? knee : saturated;
    return magnitude <= k.kneeStart ? z : bent;
}

// clipIntegral, likewise.
inline double integralSelect(const CurveConstants& k, double z)
{
    const double magnitude = std::fabs(z);
    const double start = static_cast<double>(k.kneeStart);
    const double end = static_cast<double>(k.kneeEnd);
    const double over = magnitude - start;
    const double knee = -(over * over * over) / (6.0 * (end - start));
    const double kneeSpan = end - start;
    const double saturated = -(kneeSpan * kneeSpan) / 6.0 +
                             static_cast<double>(k.saturationLevel) * (magnitude - end) -
                             (z * z - end * end) / 2.0;
    const double bent = magnitude < end ? knee : saturated;
    return magnitude <= start ? 0.0 : bent;
}

} // namespace

void SoftClipper::clipBlock(float* const samples[2], int count, float* clipGains,
                            int samplesPerGainShift)
{
    const CurveConstants curve{kneeStart, kneeEnd, saturationLevel, curvature};
    const Shelf coefficients = shelf;
    const bool drives = driveActive != 0;
    ShelfState state[2] = {shelfState[0], shelfState[1]};
    float envelope[2] = {driveEnvelope[0], driveEnvelope[1]};
    int32_t run[2] = {zeroRun[0], zeroRun[1]};
    float previous[2] = {previousInput[0], previousInput[1]};
    double previousTerm[2] = {previousIntegral[0], previousIntegral[1]};

    for (int i = 0; i < count; ++i) {
        float& clipGain = clipGains[i >> samplesPerGainShift];
        for (int c = 0; c < 2; ++c) {
            const float input = samples[c][i];
            float v = coefficients.b0 * input + state[c].s1;
            state[c].s1 = state[c].s2 + coefficients.b1 * input - coefficients.a1 * v;
            state[c].s2 = coefficients.b2 * input - coefficients.a2 * v;

            float drive = 1.0f;
            if (drives) {
                const float level = std::fabs(v);
                float env = envelope[c];
                env += (level - env) * (level > env ? driveAttack : driveRelease);
                env = env < 0.0001f ? 0.0f : env;
                const bool zero = input == 0.0f;
                env = zero && run[c] > zeroRunLimit - 2 ? 0.0f : env;
                const int32_t capped = run[c] < zeroRunLimit - 1 ? run[c] : zeroRunLimit - 1;
                run[c] = zero ? capped + 1 : 0;
                envelope[c] = env;
                const float scaled = env * driveFactor;
                drive = scaled > 1.0f ? scaled : 1.0f;
                v = v * (1.0f / drive);
            }

            const float before = previous[c];
            previous[c] = v;
            const float mid = (v + before) * 0.5f;
            const bool linear =
                std::fabs(v) <= curve.kneeStart && std::fabs(before) <= curve.kneeStart;

            if (linear) {
                previousTerm[c] = 0.0;
                samples[c][i] = drive * mid;
                continue;
            }
            const double current = static_cast<double>(v);
            const double earlier = static_cast<double>(before);
            const double integral = integralSelect(curve, current);
            double correction;
            if (std::fabs(current - earlier) > 0.000001) {
                correction = (integral - previousTerm[c]) / (current - earlier);
            } else {
                const double midpoint = (current + earlier) / 2.0;
                correction = static_cast<double>(curveSelect(curve, static_cast<float>(midpoint))) -
                             midpoint;
            }
            previousTerm[c] = integral;
            const float y = mid + static_cast<float>(correction);

            const float magnitude = std::fabs(v);
            const float ratio = std::fabs(y) / magnitude;
            const bool lowers = magnitude > 1e-9f && std::fabs(y) < magnitude && ratio < clipGain;
            clipGain = lowers ? ratio : clipGain;
            samples[c][i] = drive * y;
        }
    }

    for (int c = 0; c < 2; ++c) {
        shelfState[c] = state[c];
        driveEnvelope[c] = envelope[c];
        zeroRun[c] = run[c];
        previousInput[c] = previous[c];
        previousIntegral[c] = previousTerm[c];
    }
}
