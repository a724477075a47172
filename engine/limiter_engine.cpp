#include "limiter_engine.h"

#include "engine_kernels.h"

#include "lanes/lanes.h"

#include <cmath>
#include <initializer_list>
#include <type_traits>

// The owner keeps the engine by value: no buffer lives outside the record.
static_assert(std::is_trivially_copyable<LimiterEngine>::value,
              "LimiterEngine must stay a plain record");
static_assert(2 * LimiterEngine::pieceFrames <= LimiterStage::maxBlockSamples,
              "a piece at twice the rate must fit one stage block");

namespace {

// The main stage runs at twice the base rate.
constexpr int32_t mainRateFactor = 2;

// sqrt(1 + sqrt(2)): the time constant of each of the two cascaded release
// followers that makes the pair reach the requested release time.
constexpr double cascadeFactor = 1.5537739740300371;

// Longest window of a stage, minus the slot its sliding minimum keeps free.
constexpr double windowLimit = 2046.0;

// The safety stage: 12 frames of lookahead, 2 ms of hold.
constexpr int32_t safetyLookahead = 12;
constexpr double safetyHoldMs = 2.0;

// The lookahead the settings ask for, in base-rate frames: 1 up to the
// longest lookahead the rate path leaves room for. Limited in double before
// rounding, so that no value reaches lround outside the range of its result.
int32_t lookaheadFramesFor(const LimiterSettings& settings, double sampleRate)
{
    const int32_t cap = LimiterEngine::longestLookahead(settings.fourTimes);
    double frames = sampleRate * settings.lookaheadMs * 0.001;
    if (frames > cap)
        frames = cap;
    if (!(frames >= 1.0)) // below one frame, or not a number
        frames = 1.0;
    return static_cast<int32_t>(std::lround(frames));
}

// The main stage's hold in stage samples, within what its window leaves
// beside the lookahead.
int32_t mainHoldLength(double holdMs, double sampleRate, int32_t lookaheadLength)
{
    const double holdLimit = windowLimit - lookaheadLength;
    double hold = sampleRate * (holdMs * 0.001) * mainRateFactor;
    if (hold > holdLimit)
        hold = holdLimit;
    if (!(hold > 0.0)) // negative or not a number
        hold = 0.0;
    return static_cast<int32_t>(std::lround(hold));
}

// Hold, window, coefficients and link of both stages; no audio is touched.
void applyTiming(LimiterEngine& engine, const LimiterSettings& wanted)
{
    const double fs = engine.sampleRate;
    const double factor = mainRateFactor;
    const double release = wanted.releaseMs;
    const double attack = wanted.attackMs;

    LimiterStage& main = engine.mainStage;
    main.holdLength = mainHoldLength(wanted.holdMs, fs, main.lookaheadLength);
    main.windowLength = main.lookaheadLength + main.holdLength + 1;
    main.releaseCoeff = static_cast<float>(
        1.0 - std::exp(-cascadeFactor / ((release > 0.1 ? release : 0.1) * 0.001 * fs * factor)));
    main.attackCoeff = static_cast<float>(
        1.0 - std::exp(-1.0 / ((attack > 1.0 ? attack : 1.0) * 0.001 * fs * factor)));
    const float link = wanted.link;
    main.link = link >= 0.0f ? (link <= 1.0f ? link : 1.0f) : 0.0f;

    // The safety stage catches what the main stage lets through; its release
    // never goes below 10 ms and it practically never attacks slowly.
    LimiterStage& safety = engine.safetyStage;
    safety.releaseCoeff = static_cast<float>(
        1.0 - std::exp(-cascadeFactor / ((release > 10.0 ? release : 10.0) * 0.001 * fs)));
    safety.attackCoeff = static_cast<float>(1.0 - std::exp(-1.0 / (fs * 1000000.0)));
    safety.link = 1.0f;
}

#include "frame_lanes.h"

} // namespace

#if defined(KORVEL_NEON_LANES)
KORVEL_NEON_LANES_BEGIN
#include "frame_lanes.h"
KORVEL_NEON_LANES_END
#endif

// The magnitudes and the main gains are plain loops, which the compiler
// vectorises itself where the lanes are IEEE.
const FrameKernels baselineFrameKernels = {magnitudesOf<float>, mainGainsOf<float>,
                                           hardClipAll<BaselineLanes>, lowerGains<BaselineLanes>};
#if defined(KORVEL_NEON_LANES)
const FrameKernels neonFrameKernels = {
    neon_lanes::magnitudesOf<NeonFloats>, neon_lanes::mainGainsOf<NeonFloats>,
    neon_lanes::hardClipAll<NeonFloats>, neon_lanes::lowerGains<NeonFloats>};
#endif

LimiterEngine::LimiterEngine()
{
    for (int c = 0; c < 2; ++c) {
        upsamplers[c].design();
        downsamplers[c].design();
        quadUpsamplers[c].design(30, 6.0);
        quadDownsamplers[c].design(30, 6.0);
        truePeak[c].design(8.0);
    }
    configure(LimiterSettings{}, sampleRate);
}

void LimiterEngine::configure(const LimiterSettings& wanted, double rate)
{
    sampleRate = rate;
    clipperAt4x = wanted.fourTimes;
    lookaheadSamples = lookaheadFramesFor(wanted, sampleRate);

    const int32_t mainLookahead = mainRateFactor * lookaheadSamples;
    mainStage.lookaheadLength = mainLookahead > 1 ? mainLookahead : 1;
    mainStage.firstAverageLength = (mainStage.lookaheadLength >> 1) + 1;
    mainStage.secondAverageLength =
        mainStage.lookaheadLength - (mainStage.lookaheadLength >> 1) + 1;

    safetyStage.lookaheadLength = safetyLookahead;
    double safetyHold = sampleRate * (safetyHoldMs * 0.001);
    if (safetyHold > windowLimit - safetyLookahead)
        safetyHold = windowLimit - safetyLookahead;
    if (!(safetyHold > 0.0))
        safetyHold = 0.0;
    safetyStage.holdLength = static_cast<int32_t>(std::lround(safetyHold));
    safetyStage.windowLength = safetyStage.holdLength + safetyLookahead + 1;
    safetyStage.firstAverageLength = safetyLookahead / 2 + 1;
    safetyStage.secondAverageLength = safetyLookahead / 2 + 1;

    settings = wanted;
    applyTiming(*this, wanted);

    mainStage.design();
    safetyStage.design();

    clipperActive = wanted.clipper;
    const bool driveEnvelopeActive = clipperActive && wanted.driveEnvelope;
    clipper.design(clipHeadroomDb, clipperAt4x ? 4 : 2, driveEnvelopeActive, sampleRate);

    compensationDelay =
        longestLookaheadFrames - lookaheadSamples - (clipperAt4x ? quadPathFrames : 0);

    for (int c = 0; c < 2; ++c) {
        upsamplers[c].clear();
        downsamplers[c].clear();
        quadUpsamplers[c].clear();
        quadDownsamplers[c].clear();
        truePeak[c].clear();
        pendingQuadOutput[c] = 0.0f;
        outputDelay[c].clear();
    }
    clipGainHistory.clear(1.0f);
}

void LimiterEngine::retime(const LimiterSettings& wanted)
{
    if (wanted.releaseMs == settings.releaseMs && wanted.attackMs == settings.attackMs &&
        wanted.holdMs == settings.holdMs && wanted.link == settings.link)
        return;
    settings.releaseMs = wanted.releaseMs;
    settings.attackMs = wanted.attackMs;
    settings.holdMs = wanted.holdMs;
    settings.link = wanted.link;
    applyTiming(*this, wanted);
}

bool LimiterEngine::needsConfigure(const LimiterSettings& wanted) const
{
    return wanted.fourTimes != clipperAt4x ||
           lookaheadFramesFor(wanted, sampleRate) != lookaheadSamples;
}

int64_t LimiterEngine::tailFrames() const
{
    // How long each part can still answer the last non-zero input, in
    // frames; the tail is their sum.
    // An allowance for the clipper's shelf and curve to ring out.
    const int64_t clipperFrames = clipperActive ? 64 : 0;
    // A clip gain waits this long for its audio.
    const int64_t clipGainFrames = lookaheadSamples;
    // The main stage's window, averages and delay, at twice the rate.
    const int64_t mainStageFrames =
        (mainStage.windowLength + 2 * static_cast<int64_t>(mainStage.lookaheadLength) + 1) / 2;
    // The safety stage's window, then its averages and delay.
    const int64_t safetyStageFrames =
        safetyStage.windowLength + 2 * static_cast<int64_t>(safetyStage.lookaheadLength);
    // The 2x interpolator and decimator (32 each) and the true-peak
    // interpolator (48), and the quad path's pair of filters.
    const int64_t filterFrames = 32 + 32 + 48;
    const int64_t quadPathFilterFrames = clipperAt4x ? 17 : 0;
    return clipperFrames + clipGainFrames + mainStageFrames + safetyStageFrames + filterFrames +
           quadPathFilterFrames + compensationDelay;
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
                clipper.processBlock(clipped, 2 * samples, clipGains, 2);
            }
            for (int c = 0; c < 2; ++c)
                decimateQuadBlock(quadDownsamplers[c], pendingQuadOutput[c], quad[c], twice[c],
                                  samples);
        } else if (clipperActive) {
            float* const clipped[2] = {twice[0], twice[1]};
            clipper.processBlock(clipped, samples, clipGains, 1);
        }

        float magnitudes[2][2 * pieceFrames];
        for (int c = 0; c < 2; ++c)
            engineKernels().frames->magnitudes(twice[c], magnitudes[c], samples);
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
        clipGainHistory.delayBlock(clipGains, delayedClipGains, clipDelay, m);
        float mainGains[pieceFrames];
        engineKernels().frames->mainGains(stageGains, delayedClipGains, mainGains, m);

        float decimated[2][pieceFrames];
        for (int c = 0; c < 2; ++c)
            decimateBlock(downsamplers[c], limited[c], decimated[c], m);

        // Output section: true-peak estimate, safety stage, hard clip and
        // compensation delay.
        float centres[2][pieceFrames];
        float truePeaks[2][pieceFrames];
        for (int c = 0; c < 2; ++c)
            truePeak[c].processBlock(decimated[c], centres[c], truePeaks[c], m);
        float safe[2][pieceFrames];
        float safetyGains[pieceFrames];
        const float* const safetyAudio[2] = {centres[0], centres[1]};
        const float* const safetyPeaks[2] = {truePeaks[0], truePeaks[1]};
        float* const safeOut[2] = {safe[0], safe[1]};
        safetyStage.processBlock(safetyAudio, safetyPeaks, safeOut, safetyGains, m);
        for (int c = 0; c < 2; ++c) {
            engineKernels().frames->hardClip(safe[c], m);
            outputDelay[c].delayBlock(safe[c], out[c] + done, compensationDelay, m);
        }
        engineKernels().frames->lowerGains(safetyGains, mainGains, gains + done, m);
    }
}

void LimiterEngine::followers(float out[followerCount]) const
{
    int i = 0;
    for (const LimiterStage* stage : {&mainStage, &safetyStage}) {
        for (int c = 0; c < 2; ++c) {
            out[i++] = stage->releaseFollower1[c];
            out[i++] = stage->releaseFollower2[c];
            out[i++] = stage->attackFollower[c];
        }
    }
}
