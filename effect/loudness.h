// Loudness measurement in the manner of ITU-R BS.1770: the stereo K-weighting
// filter and the gated meter that turns weighted block energies into
// short-term and integrated loudness.
#pragma once

#include <cstdint>

// Stereo K-weighting: a second-order high shelf followed by a second-order
// high-pass, both in transposed direct form II, all in double precision.
//
// shelfB0..shelfA2:       high-shelf coefficients, a0 normalised to 1.
// highPassA1, highPassA2: high-pass denominator; its numerator is fixed at
//                         1, -2, 1 and never normalised.
// shelfState[c][k]:       shelf state k (0, 1) of channel c (0 left, 1 right).
// highPassState[c][k]:    high-pass state k of channel c.
//
// Until design() runs the shelf passes its input unchanged and the high-pass
// has a zero denominator; the effect designs both filters before any audio.
struct KWeightingFilter
{
    double shelfB0 = 1.0;
    double shelfB1 = 0.0;
    double shelfB2 = 0.0;
    double shelfA1 = 0.0;
    double shelfA2 = 0.0;
    double highPassA1 = 0.0;
    double highPassA2 = 0.0;
    double shelfState[2][2] = {};
    double highPassState[2][2] = {};

    // Coefficients for this sample rate; the states are left alone.
    void design(double sampleRate);
    // Forget the audio, keep the coefficients.
    void clear();
    // One stereo frame through both stages; returns the sum of the squared
    // weighted outputs of both channels (channel weights 1.0).
    inline double weightedPower(double left, double right);

  private:
    inline double weightChannel(int channel, double x);
};

inline double KWeightingFilter::weightChannel(int channel, double x)
{
    double* s = shelfState[channel];
    const double y = shelfB0 * x + s[0];
    s[0] = (shelfB1 * x - shelfA1 * y) + s[1];
    s[1] = shelfB2 * x - shelfA2 * y;

    double* h = highPassState[channel];
    const double w = y + h[0];
    h[0] = (-2.0 * y - highPassA1 * w) + h[1];
    h[1] = y - highPassA2 * w;
    return w;
}

inline double KWeightingFilter::weightedPower(double left, double right)
{
    const double wl = weightChannel(0, left);
    const double wr = weightChannel(1, right);
    return wl * wl + wr * wr;
}

// Gated loudness of a stream of K-weighted block energies.
//
// The pipeline hands in the weighted energy of every host block; a loudness
// block closes at the end of the host block in which it reached blockLength
// frames, so blocks follow host-block boundaries and may run a little long.
// Every closed block forms a 400 ms momentary value from the last four block
// powers; momentary values above the absolute gate go into an 800-bin
// histogram of 0.1 LU bins from which the integrated value is recomputed in
// fixed time. The relative gate acts per bin, and twenty quiet momentary values
// in a row start a new measurement.
//
// blockEnergy:        weighted energy summed over the open block.
// blockFrames:        frames in the open block.
// blockLength:        frames of 100 ms at the processing rate, at least 1.
// ring:               mean weighted power per frame of the last 30 blocks.
// ringPosition:       where the next block power goes, 0..29.
// ringFill:           closed blocks counted, saturating at 31.
// quietStreak:        consecutive momentary values below the absolute gate.
// histogramCounts[b]: momentary values in bin b (-70 + b/10 LUFS upward;
//                     the top bin takes everything louder).
// histogramPower[b]:  sum of those momentary powers.
// histogramTotal:     momentary values in the histogram.
// integratedLoudness: gated integrated loudness, LUFS, -36..0.
struct LoudnessMeter
{
    static constexpr int ringSize = 30;
    static constexpr int binCount = 800;
    static constexpr int restartStreak = 20;
    static constexpr double loudnessOffset = -0.691;
    static constexpr double absoluteGateLufs = -70.0;
    static constexpr double relativeGateLu = 10.0;
    static constexpr double powerFloor = 1e-12;
    static constexpr float floorLufs = -36.0f;
    static constexpr float topLufs = 0.0f;

    double blockEnergy = 0.0;
    int32_t blockFrames = 0;
    int32_t blockLength = 4410;
    double ring[ringSize] = {};
    int32_t ringPosition = 0;
    int32_t ringFill = 0;
    int32_t quietStreak = 0;
    int32_t histogramCounts[binCount] = {};
    double histogramPower[binCount] = {};
    int64_t histogramTotal = 0;
    float integratedLoudness = floorLufs;

    // Empty the meter; blockLength stays.
    void reset();
    // Add the weighted energy of `frames` frames to the open block.
    void accumulate(double energy, int32_t frames)
    {
        blockEnergy += energy;
        blockFrames += frames;
    }
    // True once the open block holds at least blockLength frames.
    bool blockComplete() const { return blockFrames >= blockLength; }
    // End the open block: store its power, form a momentary value and update
    // the integrated loudness.
    void closeBlock();
    // Mean of the blocks closed so far, up to the last 30 (3 s), in LUFS,
    // -36..0; -36 when that mean is at or below the power floor.
    float shortTermLoudness() const;

  private:
    void clearHistogram();
};
