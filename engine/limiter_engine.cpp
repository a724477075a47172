#include "limiter_engine.h"

#include "float_vector.h"

#include <cmath>
#include <cstring>
#include <type_traits>

// init clears the record with memset, and the owner keeps it by value.
static_assert(std::is_trivially_copyable<LimiterEngine>::value,
              "LimiterEngine must stay a plain record");
static_assert(2 * LimiterEngine::pieceFrames <= LimiterStage::maxBlockSamples,
              "a piece at twice the rate must fit one stage block");

namespace {

void setStageDefaults(LimiterStage& stage)
{
    for (int c = 0; c < 2; ++c) {
        stage.releaseFollower1[c] = 1.0f;
        stage.releaseFollower2[c] = 1.0f;
        stage.attackFollower[c] = 1.0f;
        MovingAverage* averages[2] = {&stage.firstAverages[c], &stage.secondAverages[c]};
        for (MovingAverage* average : averages) {
            average->length = 1;
            average->reciprocal = 1.0;
            average->sum = 0.0;
            average->position = 0;
        }
    }
    stage.releaseCoeff = 0.01f;
    stage.attackCoeff = 0.0001f;
    stage.link = 0.75f;
    stage.lookaheadLength = 1;
    stage.holdLength = 0;
    stage.windowLength = 2;
    stage.firstAverageLength = 1;
    stage.secondAverageLength = 2;
    stage.frameCounter = 0;
}

// Clips to -1..+1 as `x > 1 ? 1 : x`, then `x < -1 ? -1 : x`, Lanes samples
// at a time; a NaN passes through as those comparisons let it.
template <typename Lanes> inline void hardClip(float* samples)
{
    using T = LaneTraits<Lanes>;
    const Lanes x = T::lesserOf(T::splat(1.0f), T::load(samples));
    T::store(samples, T::greaterOf(T::splat(-1.0f), x));
}

// The lower of the safety stage's gain and the main path's, the safety gain
// when they compare equal.
template <typename Lanes> inline void lowerGain(const float* safety, const float* main, float* out)
{
    using T = LaneTraits<Lanes>;
    T::store(out, T::lesserOf(T::load(safety), T::load(main)));
}

} // namespace

void LimiterEngine::init()
{
    // The engine is large (mostly the two stages' windows) and lives inside
    // its owner; clear it in place rather than through a temporary.
    std::memset(static_cast<void*>(this), 0, sizeof(LimiterEngine));

    for (int c = 0; c < 2; ++c) {
        designLongHalfBand(upsamplers[c]);
        designLongHalfBand(downsamplers[c]);
        designHalfBand(quadUpsamplers[c], 30, 6.0);
        designHalfBand(quadDownsamplers[c], 30, 6.0);
        designTruePeakInterpolator(truePeak[c], 8.0);
    }

    setStageDefaults(mainStage);
    setStageDefaults(safetyStage);

    clipper.kneeStart = 1.0f;
    clipper.kneeEnd = 1.0f;
    clipper.saturationLevel = 1.0f;
    clipper.curvature = 0.0f;
    clipper.enabled = 0;
    clipper.active = 0;
    clipper.shelf = SoftClipper::Shelf{};
    clipper.driveFactor = 1.0f;

    clipHeadroomDb = 2.0;
    sampleRate = 44100.0;
    mode = 1;
    lookaheadSamples = 13;
    compensationDelay = 0;
}

void LimiterEngine::configure(int32_t rateMode, int32_t lookaheadRequest, double rate,
                              double holdMs)
{
    mode = rateMode;
    sampleRate = rate;

    clipperAt4x = (mode == 1 && wants4x == 1 && clipHeadroomDb > 0.0) ? 1 : 0;
    const int32_t lookaheadCap = clipperAt4x ? 62 : 66;
    lookaheadSamples = lookaheadRequest < lookaheadCap ? lookaheadRequest : lookaheadCap;
    if (lookaheadSamples < 1)
        lookaheadSamples = 1;

    // Main stage, at twice the rate in mode 1.
    const int32_t rateFactor = mode == 1 ? 2 : 1;
    const int32_t mainLookahead = rateFactor * lookaheadSamples;
    mainStage.lookaheadLength = mainLookahead > 1 ? mainLookahead : 1;
    // Limit in double before rounding, so that no hold time, however large
    // or odd, reaches lround outside the range of its result.
    const double holdLimit = 2046.0 - mainStage.lookaheadLength;
    double hold = sampleRate * (holdMs * 0.001) * rateFactor;
    if (hold > holdLimit)
        hold = holdLimit;
    if (!(hold > 0.0)) // negative or not a number
        hold = 0.0;
    mainStage.holdLength = static_cast<int32_t>(std::lround(hold));
    mainStage.windowLength = mainStage.lookaheadLength + mainStage.holdLength + 1;
    mainStage.firstAverageLength = (mainStage.lookaheadLength >> 1) + 1;
    mainStage.secondAverageLength =
        mainStage.lookaheadLength - (mainStage.lookaheadLength >> 1) + 1;
    mainStage.design();

    // Safety stage, at the rate: 12 frames of lookahead, 2 ms of hold.
    safetyStage.lookaheadLength = 12;
    double safetyHold = sampleRate * 0.002;
    if (safetyHold > 2034.0)
        safetyHold = 2034.0;
    if (!(safetyHold > 0.0))
        safetyHold = 0.0;
    safetyStage.holdLength = static_cast<int32_t>(std::lround(safetyHold));
    safetyStage.windowLength = safetyStage.holdLength + 13;
    safetyStage.firstAverageLength = 7;
    safetyStage.secondAverageLength = 7;
    safetyStage.design();

    // Clipper curve: a quadratic knee from 1.0 that saturates at r.
    const double headroomDb = mode == 1 ? clipHeadroomDb : 0.0;
    clipper.enabled = headroomDb > 0.0 ? 1 : 0;
    const double r = std::pow(10.0, (headroomDb > 0.01 ? headroomDb : 0.01) / 20.0);
    clipper.kneeStart = 1.0f;
    clipper.kneeEnd = static_cast<float>(2.0 * r - 1.0);
    clipper.saturationLevel = static_cast<float>(r);
    clipper.curvature = static_cast<float>(1.0 / (2.0 * (2.0 * r - 2.0)));

    clipperActive = (headroomDb > 0.0 && clipperEnable) ? 1 : 0;
    driveEnvelopeActive = (clipperActive && driveEnvelopeEnable) ? 1 : 0;
    clipper.designClipper(clipperActive, clipperAt4x ? 4 : 2, driveEnvelopeActive, sampleRate);

    compensationDelay = 66 - lookaheadSamples - 4 * clipperAt4x;

    for (int c = 0; c < 2; ++c) {
        upsamplers[c].clear();
        downsamplers[c].clear();
        quadUpsamplers[c].clear();
        quadDownsamplers[c].clear();
        truePeak[c].clear();
        pendingQuadOutput[c] = 0.0f;
        outputDelay[c] = OutputDelay{};
    }
    for (float& gain : clipGainHistory)
        gain = 1.0f;
    clipGainPosition = 0;
}

void LimiterEngine::processBlock(const float* const in[2], float* const out[2], float* gains,
                                 int frames)
{
    for (int done = 0; done < frames; done += pieceFrames) {
        const int m = frames - done < pieceFrames ? frames - done : pieceFrames;
        const int samples = 2 * m; // at twice the rate

        float clipGains[pieceFrames];
        for (int j = 0; j < m; ++j)
            clipGains[j] = 1.0f;

        float twice[2][2 * pieceFrames];
        for (int c = 0; c < 2; ++c)
            interpolateBlock(upsamplers[c], in[c] + done, twice[c], m);

        if (clipperAt4x) {
            float quad[2][4 * pieceFrames];
            for (int c = 0; c < 2; ++c)
                interpolateQuadBlock(quadUpsamplers[c], twice[c], quad[c], samples);
            if (clipperActive) {
                float* const clipped[2] = {quad[0], quad[1]};
                clipper.clipBlock(clipped, 2 * samples, clipGains, 2);
            }
            for (int c = 0; c < 2; ++c)
                decimateQuadBlock(quadDownsamplers[c], pendingQuadOutput[c], quad[c], twice[c],
                                  samples);
        } else if (clipperActive && clipper.enabled) {
            float* const clipped[2] = {twice[0], twice[1]};
            clipper.clipBlock(clipped, samples, clipGains, 1);
        }

        float magnitudes[2][2 * pieceFrames];
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < samples; ++i)
                magnitudes[c][i] = std::fabs(twice[c][i]);
        float limited[2][2 * pieceFrames];
        float stageGains[2 * pieceFrames];
        const float* const audio[2] = {twice[0], twice[1]};
        const float* const peaks[2] = {magnitudes[0], magnitudes[1]};
        float* const limitedOut[2] = {limited[0], limited[1]};
        mainStage.processBlock(audio, peaks, limitedOut, stageGains, samples);

        // Each frame's clip gain meets its audio after the main stage's
        // lookahead (and the quad path's delay).
        const int32_t clipDelay = lookaheadSamples + 4 * clipperAt4x;
        float delayedClipGains[pieceFrames];
        delayThroughRing<clipGainCapacity>(clipGainHistory, clipGainPosition, clipDelay, clipGains,
                                           delayedClipGains, m);
        float mainGains[pieceFrames];
        for (int j = 0; j < m; ++j) {
            const float firstGain = stageGains[2 * j];
            const float secondGain = stageGains[2 * j + 1];
            mainGains[j] = (secondGain < firstGain ? secondGain : firstGain) * delayedClipGains[j];
        }

        float decimated[2][pieceFrames];
        for (int c = 0; c < 2; ++c)
            decimateBlock(downsamplers[c], limited[c], decimated[c], m);

        // Output section: true-peak estimate, safety stage, hard clip and
        // compensation delay.
        float centres[2][pieceFrames];
        float truePeaks[2][pieceFrames];
        for (int c = 0; c < 2; ++c)
            truePeakBlock(truePeak[c], decimated[c], centres[c], truePeaks[c], m);
        float safe[2][pieceFrames];
        float safetyGains[pieceFrames];
        const float* const safetyAudio[2] = {centres[0], centres[1]};
        const float* const safetyPeaks[2] = {truePeaks[0], truePeaks[1]};
        float* const safeOut[2] = {safe[0], safe[1]};
        safetyStage.processBlock(safetyAudio, safetyPeaks, safeOut, safetyGains, m);
        for (int c = 0; c < 2; ++c) {
            int j = 0;
            for (; j + 4 <= m; j += 4)
                hardClip<FloatVector>(safe[c] + j);
            for (; j < m; ++j)
                hardClip<float>(safe[c] + j);
            delayThroughRing<outputDelayCapacity>(outputDelay[c].samples, outputDelay[c].position,
                                                  compensationDelay, safe[c], out[c] + done, m);
        }
        int j = 0;
        for (; j + 4 <= m; j += 4)
            lowerGain<FloatVector>(safetyGains + j, mainGains + j, gains + done + j);
        for (; j < m; ++j)
            lowerGain<float>(safetyGains + j, mainGains + j, gains + done + j);
    }
}
