// The block pipeline and its reset.
#include "effect/korvel.h"

#include <cfloat>
#include <cmath>

namespace {

// Every input sample passes through here before anything else sees it. A NaN
// or an infinity would poison the clipper's shelf and the K-weighting for
// good, and a finite sample near the float maximum overflows once driven, so
// non-finite samples become 0 and finite ones are held within +-1e6
// (+120 dBFS, far above any real signal). Anything within that range passes
// unchanged, which keeps the bypass bit-exact.
inline float admitSample(float x)
{
    constexpr float limit = 1e6f;
    if (x >= -limit && x <= limit)
        return x;
    if (x > limit && x <= FLT_MAX)
        return limit;
    if (x < -limit && x >= -FLT_MAX)
        return -limit;
    return 0.0f;
}

constexpr float outputQuietLevel = 1e-7f;
constexpr double inputPowerFloor = 1e-10;
constexpr double outputPowerFloor = 1e-12;
constexpr float fadeOutStep = 1.0f / 64.0f;
constexpr float fadeInStep = 1.0f / 128.0f;
constexpr int32_t waitingFrames = 141;

// The parameters compared while asleep and reported after a reset: all but
// the meters.
constexpr int inputParameters[] = {
    Korvel::Ceiling,   Korvel::Threshold, Korvel::GainMode, Korvel::Attack, Korvel::Release,
    Korvel::Lookahead, Korvel::Hold,      Korvel::Link,     Korvel::Power,  Korvel::OsRate};

// What a block needs from the parameters, read once.
struct BlockSettings
{
    float thresholdGain; // T
    float ceilingGain;   // C
    float powerTarget;   // P: 1 processing, 0 bypassed
    int gainMode;        // M
};

BlockSettings readBlockSettings(const Korvel& korvel)
{
    BlockSettings settings;
    settings.thresholdGain = std::pow(10.0f, korvel.plainValue(Korvel::Threshold) / 20.0f);
    settings.ceilingGain = std::pow(10.0f, korvel.plainValue(Korvel::Ceiling) / 20.0f);
    settings.powerTarget = korvel.plainValue(Korvel::Power) >= 0.5f ? 1.0f : 0.0f;
    settings.gainMode = Korvel::decodeGainMode(korvel.normalisedValue(Korvel::GainMode));
    return settings;
}

float lowerOf(float a, float b)
{
    return b < a ? b : a;
}

} // namespace

void Korvel::reset()
{
    engine.configure(engineSettings(), processingRate);

    for (DryDelay& delay : dryDelay) {
        for (float& sample : delay.samples)
            sample = 0.0f;
        delay.position = 0;
    }
    inputWeighting.clear();
    outputWeighting.clear();

    const BlockSettings settings = readBlockSettings(*this);
    const float floorGain = lowerOf(settings.thresholdGain, settings.ceilingGain);
    drive = 1.0f / settings.thresholdGain;
    outputGain = settings.gainMode >= Maximize ? settings.ceilingGain : floorGain;
    matchGain = settings.thresholdGain;
    bypassMix = settings.powerTarget;

    peakHoldDb = peakLeftDb = peakRightDb = -48.0f;
    peakLeftAccum = peakRightAccum = reductionAccum = 0.0f;
    holdTimer = reductionDb = 0.0f;
    for (float& value : publishedValues)
        value = -1000.0f;
    meterCountdown = 0;

    inputPower = outputPower = 0.0;
    loudness.reset();

    transition = TransitionState::Idle;
    waitFrames = 0;
    changeFrames = 0;
    fadeGain = 1.0f;

    silentFrames = 0;
    for (float& value : steadySnapshot)
        value = -1.0f;
    asleep = false;
    steadyFrames = 0;

    pendingParameterReport = true;
}

void Korvel::watchEngineSettings(const LimiterSettings& wanted, int32_t frames)
{
    if (!engine.needsConfigure(wanted)) {
        changeFrames = 0;
        return;
    }
    // A running transition reconfigures from the current parameters anyway.
    if (transition != TransitionState::Idle)
        return;
    changeFrames += frames;
    if (changeFrames >= static_cast<int32_t>(processingRate * 0.1)) {
        transition = TransitionState::FadingOut;
        changeFrames = 0;
    }
}

void Korvel::stepTransition()
{
    switch (transition) {
    case TransitionState::Idle:
        break;
    case TransitionState::FadingOut:
        fadeGain -= fadeOutStep;
        if (fadeGain <= 0.0f) {
            fadeGain = 0.0f;
            engine.configure(engineSettings(), processingRate);
            waitFrames = waitingFrames;
            transition = TransitionState::Waiting;
        }
        break;
    case TransitionState::Waiting:
        --waitFrames;
        if (waitFrames <= 0)
            transition = TransitionState::FadingIn;
        break;
    case TransitionState::FadingIn:
        fadeGain += fadeInStep;
        if (fadeGain >= 1.0f) {
            fadeGain = 1.0f;
            transition = TransitionState::Idle;
        }
        break;
    }
}

int32_t Korvel::framesUntilReconfiguration() const
{
    // The fade steps exactly as stepTransition will step it.
    float gain = fadeGain;
    int32_t frames = 1;
    while (!(gain - fadeOutStep <= 0.0f) && frames < 64) {
        gain -= fadeOutStep;
        ++frames;
    }
    return frames;
}

void Korvel::storeSteadySnapshot(float snapshot[snapshotSize]) const
{
    int i = 0;
    for (const LimiterStage* stage : {&engine.mainStage, &engine.safetyStage}) {
        for (int c = 0; c < 2; ++c) {
            snapshot[i++] = stage->releaseFollower1[c];
            snapshot[i++] = stage->releaseFollower2[c];
            snapshot[i++] = stage->attackFollower[c];
        }
    }
    snapshot[i++] = drive;
    snapshot[i++] = outputGain;
}

void Korvel::reportParameters()
{
    if (!pendingParameterReport)
        return;
    pendingParameterReport = false;
    for (int index : inputParameters) {
        if (index < numParameters())
            automateParameter(index);
    }
}

void Korvel::process(tamber::AudioBlock& block)
{
    // 1. Entry: two inputs and two outputs, or nothing is touched.
    if (block.numOutputs < 2 || block.inputs == nullptr || block.numInputs < 2 ||
        block.outputs == nullptr)
        return;
    const float* inLeft = block.inputs[0];
    const float* inRight = block.inputs[1];
    float* outLeft = block.outputs[0];
    float* outRight = block.outputs[1];
    if (inLeft == nullptr || inRight == nullptr || outLeft == nullptr || outRight == nullptr)
        return;
    const int32_t n = block.numFrames;

    // 2. Silence scan, on the samples as the pipeline admits them.
    bool silent = true;
    for (int32_t j = 0; j < n && silent; ++j) {
        if (admitSample(inLeft[j]) != 0.0f || admitSample(inRight[j]) != 0.0f)
            silent = false;
    }

    // 3. A sleeping plug-in stays asleep through silence as long as no input
    // parameter has changed.
    if (asleep && silent) {
        const int count = numParameters() < parameterCount ? numParameters() : parameterCount;
        bool unchanged = true;
        for (int index : inputParameters) {
            if (index < count && savedValues[index] != normalisedValue(index))
                unchanged = false;
        }
        if (unchanged) {
            for (int32_t j = 0; j < n; ++j)
                outLeft[j] = outRight[j] = 0.0f;
            loudness.accumulate(0.0, n);
            if (loudness.blockComplete())
                loudness.closeBlock();
            publishMeters(n);
            reportParameters();
            return;
        }
    }
    asleep = false;

    // 4. Silence count.
    silentFrames = silent ? silentFrames + n : 0;

    // 5. Parameters of the block; timing, hold and link act at once, lookahead
    // and OS Rate through the transition.
    const BlockSettings settings = readBlockSettings(*this);
    const LimiterSettings engineWanted = engineSettings();
    engine.retime(engineWanted);
    // 6.
    watchEngineSettings(engineWanted, n);

    // 7. Output-gain target of the gain mode.
    const float floorGain = lowerOf(settings.thresholdGain, settings.ceilingGain);
    float gainTarget = settings.ceilingGain;
    if (settings.gainMode == LoudnessMatch) {
        if (inputPower > inputPowerFloor && outputPower > outputPowerFloor)
            matchGain = static_cast<float>(std::sqrt(inputPower / outputPower));
        gainTarget = matchGain;
        if (gainTarget > settings.ceilingGain)
            gainTarget = settings.ceilingGain;
        if (gainTarget < floorGain)
            gainTarget = floorGain;
    } else if (settings.gainMode == NoGain) {
        gainTarget = floorGain;
    }
    const float driveTarget = 1.0f / settings.thresholdGain;
    const float powerTarget = settings.powerTarget;

    // 8. Frames, in pieces that the engine runs stage by stage. A piece ends
    // at the frame after which the transition reconfigures the engine, so
    // that the next piece starts on the new configuration.
    double inputPowerSum = 0.0;
    double outputPowerSum = 0.0;
    float blockPeak = 0.0f;
    constexpr int32_t pieceCapacity = LimiterEngine::pieceFrames;
    for (int32_t start = 0; start < n;) {
        int32_t count = n - start < pieceCapacity ? n - start : pieceCapacity;
        if (transition == TransitionState::FadingOut) {
            const int32_t untilReconfiguration = framesUntilReconfiguration();
            if (untilReconfiguration < count)
                count = untilReconfiguration;
        }

        // The drive, output gain and bypass ramps are three independent
        // recursions that nothing downstream feeds: stepped together in one
        // pass, each one's latency hides behind the others'.
        float admitted[2][pieceCapacity];
        float driven[2][pieceCapacity];
        float gains[pieceCapacity];
        float mixes[pieceCapacity];
        float driveNow = drive;
        float gainNow = outputGain;
        float mixNow = bypassMix;
        for (int32_t j = 0; j < count; ++j) {
            admitted[0][j] = admitSample(inLeft[start + j]);
            admitted[1][j] = admitSample(inRight[start + j]);
            driveNow += (driveTarget - driveNow) * smoothingCoeff;
            driven[0][j] = admitted[0][j] * driveNow;
            driven[1][j] = admitted[1][j] * driveNow;
            gainNow += (gainTarget - gainNow) * smoothingCoeff;
            gains[j] = gainNow;
            if (powerTarget > mixNow) {
                mixNow += rampStep;
                if (mixNow > powerTarget)
                    mixNow = powerTarget;
            } else {
                mixNow -= rampStep;
                if (mixNow < powerTarget)
                    mixNow = powerTarget;
            }
            mixes[j] = mixNow;
        }
        drive = driveNow;
        outputGain = gainNow;
        bypassMix = mixNow;
        float engineOut[2][pieceCapacity];
        float engineGains[pieceCapacity];
        const float* const engineIn[2] = {driven[0], driven[1]};
        float* const engineTarget[2] = {engineOut[0], engineOut[1]};
        engine.processBlock(engineIn, engineTarget, engineGains, count);

        for (int32_t j = 0; j < count; ++j) {
            const float left = admitted[0][j];
            const float right = admitted[1][j];
            const float mix = mixes[j];

            float processedLeft = engineOut[0][j] * gains[j];
            float processedRight = engineOut[1][j] * gains[j];
            stepTransition();
            processedLeft *= fadeGain;
            processedRight *= fadeGain;

            float dry[2];
            for (int c = 0; c < 2; ++c) {
                DryDelay& delay = dryDelay[c];
                delay.samples[delay.position] = admitted[c][j];
                dry[c] = delay.samples[(delay.position + DryDelay::readOffset) &
                                       (DryDelay::capacity - 1)];
                delay.position = (delay.position + 1) & (DryDelay::capacity - 1);
            }

            float mixedLeft;
            float mixedRight;
            if (mix == 1.0f) {
                mixedLeft = processedLeft;
                mixedRight = processedRight;
            } else if (mix == 0.0f) {
                mixedLeft = dry[0];
                mixedRight = dry[1];
            } else {
                mixedLeft = dry[0] + (processedLeft - dry[0]) * mix;
                mixedRight = dry[1] + (processedRight - dry[1]) * mix;
            }
            outLeft[start + j] = mixedLeft;
            outRight[start + j] = mixedRight;

            inputPowerSum += inputWeighting.weightedPower(left, right);
            outputPowerSum += outputWeighting.weightedPower(engineOut[0][j], engineOut[1][j]);

            const float magnitudeLeft = std::fabs(mixedLeft);
            const float magnitudeRight = std::fabs(mixedRight);
            if (magnitudeLeft > peakLeftAccum)
                peakLeftAccum = magnitudeLeft;
            if (magnitudeRight > peakRightAccum)
                peakRightAccum = magnitudeRight;
            if (magnitudeLeft > blockPeak)
                blockPeak = magnitudeLeft;
            if (magnitudeRight > blockPeak)
                blockPeak = magnitudeRight;
            const float reduction = 1.0f - engineGains[j];
            if (reduction > reductionAccum)
                reductionAccum = reduction;
        }
        start += count;
    }

    // 9. Power averages; silence keeps the last "Loudness Match" gain.
    if (!silent && n > 0) {
        const double u = std::pow(1.0 - powerCoeff, static_cast<double>(n));
        inputPower += (1.0 - u) * (inputPowerSum / n - inputPower);
        outputPower += (1.0 - u) * (outputPowerSum / n - outputPower);
    }

    // 10. Loudness of what leaves the plug-in (the input while bypassed).
    const double energy = bypassMix > 0.5f ? outputPowerSum * static_cast<double>(outputGain) *
                                                 static_cast<double>(outputGain)
                                           : inputPowerSum;
    loudness.accumulate(energy, n);
    if (loudness.blockComplete())
        loudness.closeBlock();
    publishMeters(n);

    // 11. Sleep decision.
    const bool quiet = silent && (n < 1 || blockPeak < outputQuietLevel) &&
                       silentFrames >= engine.tailFrames() && transition == TransitionState::Idle &&
                       changeFrames == 0 && bypassMix == powerTarget && engine.isQuiet();
    float snapshot[snapshotSize];
    storeSteadySnapshot(snapshot);
    bool steady = true;
    for (int i = 0; i < snapshotSize; ++i) {
        if (snapshot[i] != steadySnapshot[i])
            steady = false;
        steadySnapshot[i] = snapshot[i];
    }
    steadyFrames = (quiet && steady) ? steadyFrames + n : 0;
    if (steadyFrames >= steadyThreshold) {
        asleep = true;
        const int count = numParameters() < parameterCount ? numParameters() : parameterCount;
        for (int i = 0; i < count; ++i) {
            const bool input = i <= Power || i == OsRate;
            savedValues[i] = input ? normalisedValue(i) : 0.0f;
        }
    }

    // 12. The host learns the values a reset has brought in.
    reportParameters();
}
