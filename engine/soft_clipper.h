#pragma once

#include <cmath>
#include <cstdint>

// Soft clipper on the oversampled signal, per sample and channel:
//   1. a pre-emphasis high shelf, which together with the two-point average
//      of step 3 is flat within 0.01 dB up to the base-rate Nyquist
//      frequency;
//   2. a drive envelope that scales hot material down before the curve and
//      back up after it, so a signal far over full scale is clipped at a
//      moderate drive;
//   3. the clip curve (linear to kneeStart, a quadratic knee to kneeEnd,
//      flat at saturationLevel above) evaluated with first-order
//      antiderivative anti-aliasing: the mean of the curve between the
//      previous and the current input.
// Every sample the curve bends lowers the frame's clip gain, the smallest
// |output / input| ratio of the curve in that frame.
//
// Arrays of two are (left, right).
struct SoftClipper
{
    // Pre-emphasis biquad, a0 normalised to 1; transposed direct form II.
    struct Shelf
    {
        float b0 = 1.0f;
        float b1 = 0.0f;
        float b2 = 0.0f;
        float a1 = 0.0f;
        float a2 = 0.0f;
    };
    struct ShelfState
    {
        float s1 = 0.0f;
        float s2 = 0.0f;
    };

    static constexpr int32_t zeroRunLimit = 2048;

    // How processBlock's recursion runs: the shelf alone, or the shelf and
    // the drive envelope, with or without the count of exact zeros (which
    // can clear the envelope only once 2047 zeros have passed).
    enum class Recursion
    {
        shelf,
        envelope,
        envelopeAndZeroRun,
    };

    float kneeStart = 1.0f;       // start of the knee
    float kneeEnd = 1.0f;         // input level where saturation begins, 2r - 1
    float saturationLevel = 1.0f; // output at and above kneeEnd, r
    float curvature = 0.0f;       // knee coefficient 1 / (4 (r - 1))
    Shelf shelf;
    ShelfState shelfState[2];
    float previousInput[2] = {};     // last curve input, after shelf and drive
    double previousIntegral[2] = {}; // antiderivative term of previousInput
    bool driveActive = false;
    float driveEnvelope[2] = {}; // peak envelope of the shelf output
    float driveAttack = 0.0f;    // envelope rise coefficient (5 ms)
    float driveRelease = 0.0f;   // envelope fall coefficient (200 ms)
    float driveFactor = 1.0f;    // -1 dB: e = max(envelope x driveFactor, 1)
    int32_t zeroRun[2] = {};     // consecutive exact zeros in, up to 2048

    // Sets the curve for headroomDb (> 0) of headroom above full scale, the
    // rate-dependent coefficients (rateFactor 2 or 4 times the sample rate)
    // and whether the drive envelope runs, and clears the per-channel state.
    void design(double headroomDb, int32_t rateFactor, bool driveOn, double sampleRate);

    // One sample of one channel (0 left, 1 right). clipGain is lowered to
    // the ratio the curve applied, when it bent the sample.
    float process(int channel, float& clipGain, float input);

    // process on count consecutive samples of each channel, in place
    // (samples[0] left, samples[1] right); sample i of either channel lowers
    // clipGains[i >> samplesPerGainShift]. The same results bit for bit, with
    // both channels side by side and without branches on the audio.
    void processBlock(float* const samples[2], int count, float* clipGains,
                      int samplesPerGainShift);

    // The curve and the antiderivative of (curve - identity), in double.
    float clipCurve(float z) const;
    double clipIntegral(double z) const;

    // The curve step of process for one sample, whose shelf output after
    // the drive is v (before: the previous one) and whose drive is drive: the
    // output, with the antiderivative term carried in term and clipGain
    // lowered when the curve bent the sample.
    float curveStep(float v, float before, float drive, double& term, float& clipGain) const;
};

// ---------------------------------------------------------------------------

inline float SoftClipper::clipCurve(float z) const
{
    const float magnitude = std::fabs(z);
    if (magnitude <= kneeStart)
        return z;
    const float sign = z < 0.0f ? -1.0f : 1.0f;
    if (magnitude < kneeEnd) {
        const float over = magnitude - kneeStart;
        return sign * (magnitude - curvature * (over * over));
    }
    return sign * saturationLevel;
}

inline double SoftClipper::clipIntegral(double z) const
{
    const double magnitude = std::fabs(z);
    const double start = static_cast<double>(kneeStart);
    const double end = static_cast<double>(kneeEnd);
    if (magnitude <= start)
        return 0.0;
    if (magnitude < end) {
        const double over = magnitude - start;
        return -(over * over * over) / (6.0 * (end - start));
    }
    const double kneeSpan = end - start;
    return -(kneeSpan * kneeSpan) / 6.0 + static_cast<double>(saturationLevel) * (magnitude - end) -
           (z * z - end * end) / 2.0;
}

inline float SoftClipper::process(int channel, float& clipGain, float input)
{
    ShelfState& state = shelfState[channel];
    float v = shelf.b0 * input + state.s1;
    state.s1 = state.s2 + shelf.b1 * input - shelf.a1 * v;
    state.s2 = shelf.b2 * input - shelf.a2 * v;

    float drive = 1.0f;
    if (driveActive) {
        float envelope = driveEnvelope[channel];
        const float level = std::fabs(v);
        envelope += (level - envelope) * (level > envelope ? driveAttack : driveRelease);
        if (envelope < 0.0001f)
            envelope = 0.0f;
        int32_t& run = zeroRun[channel];
        if (input != 0.0f) {
            run = 0;
        } else {
            // However large the envelope, a long run of exact zeros clears it,
            // so the effect can tell that the tail has ended.
            if (run > zeroRunLimit - 2)
                envelope = 0.0f;
            run = (run < zeroRunLimit - 1 ? run : zeroRunLimit - 1) + 1;
        }
        driveEnvelope[channel] = envelope;
        const float scaled = envelope * driveFactor;
        drive = scaled > 1.0f ? scaled : 1.0f;
        v = v * (1.0f / drive);
    }

    const float previous = previousInput[channel];
    previousInput[channel] = v;
    return curveStep(v, previous, drive, previousIntegral[channel], clipGain);
}

inline float SoftClipper::curveStep(float v, float before, float drive, double& term,
                                    float& clipGain) const
{
    const float mid = (v + before) * 0.5f;
    if (std::fabs(v) <= kneeStart && std::fabs(before) <= kneeStart) {
        term = 0.0;
        return drive * mid;
    }
    const double current = static_cast<double>(v);
    const double earlier = static_cast<double>(before);
    const double integral = clipIntegral(current);
    double correction;
    if (std::fabs(current - earlier) > 0.000001) {
        correction = (integral - term) / (current - earlier);
    } else {
        const double midpoint = (current + earlier) / 2.0;
        correction = static_cast<double>(clipCurve(static_cast<float>(midpoint))) - midpoint;
    }
    term = integral;
    const float y = mid + static_cast<float>(correction);

    const float magnitude = std::fabs(v);
    if (magnitude > 1e-9f && std::fabs(y) < magnitude) {
        const float ratio = std::fabs(y) / magnitude;
        if (ratio < clipGain)
            clipGain = ratio;
    }
    return drive * y;
}
