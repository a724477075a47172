// The block pipeline and its reset.
#include "effect/korvel.h"

#include "effect/effect_kernels.h"
#include "engine/lanes/lanes.h"

#include <cmath>

namespace {

#include "effect/piece_lanes.h"

constexpr float outputQuietLevel = 1e-7f;

// The parameters compared while asleep and reported after a reset: all but
// the meters.
constexpr int inputParameters[SleepDetector::valueCount] = {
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

// The output gain the gain mode asks for; "Loudness Match" asks the
// measurement only in that mode, so its gain stays where it was otherwise.
float outputGainTarget(const BlockSettings& settings, GainMatch& gainMatch)
{
    const float floorGain = lowerOf(settings.thresholdGain, settings.ceilingGain);
    if (settings.gainMode == Korvel::NoGain)
        return floorGain;
    if (settings.gainMode != Korvel::LoudnessMatch)
        return settings.ceilingGain;
    float target = gainMatch.gain();
    if (target > settings.ceilingGain)
        target = settings.ceilingGain;
    if (target < floorGain)
        target = floorGain;
    return target;
}

} // namespace

#if defined(KORVEL_NEON_LANES)
KORVEL_NEON_LANES_BEGIN
#include "effect/piece_lanes.h"
KORVEL_NEON_LANES_END
#endif

const PieceKernels baselinePieceKernels = {admitAndDrive<BaselineLanes>, applyOutputGains<float>,
                                           trackLevels<FloatVector>};
#if defined(KORVEL_NEON_LANES)
const PieceKernels neonPieceKernels = {neon_lanes::admitAndDrive<NeonFloats>,
                                       neon_lanes::applyOutputGains<NeonFloats>,
                                       neon_lanes::trackLevels<NeonFloats>};
#endif

// The targets the smoothed gains and the bypass ramp move toward.
struct Korvel::BlockTargets
{
    float drive;
    float outputGain;
    float power;
};

void Korvel::reset()
{
    engine.configure(engineSettings(), processingRate);
    for (DryDelay& delay : dryDelay)
        delay.clear();

    const BlockSettings settings = readBlockSettings(*this);
    const float floorGain = lowerOf(settings.thresholdGain, settings.ceilingGain);
    drive = 1.0f / settings.thresholdGain;
    outputGain = settings.gainMode >= Maximize ? settings.ceilingGain : floorGain;
    gainMatch.reset(settings.thresholdGain);
    bypassMix = settings.powerTarget;

    meters.reset();
    loudness.reset();
    fade.reset();
    sleep.reset();
    pendingParameterReport = true;
}

void Korvel::readInputValues(float values[SleepDetector::valueCount]) const
{
    for (int i = 0; i < SleepDetector::valueCount; ++i) {
        const int index = inputParameters[i];
        values[i] = index < numParameters() ? normalisedValue(index) : 0.0f;
    }
}

void Korvel::storeSteadySnapshot(float snapshot[SleepDetector::snapshotSize]) const
{
    static_assert(SleepDetector::snapshotSize == LimiterEngine::followerCount + 2,
                  "the snapshot holds the engine's followers, the drive and the output gain");
    engine.followers(snapshot);
    snapshot[LimiterEngine::followerCount] = drive;
    snapshot[LimiterEngine::followerCount + 1] = outputGain;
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

void Korvel::processAsleep(float* outLeft, float* outRight, int32_t frames)
{
    for (int32_t j = 0; j < frames; ++j)
        outLeft[j] = outRight[j] = 0.0f;
    loudness.accumulate(0.0, frames);
    if (loudness.blockComplete())
        loudness.closeBlock();
    publishMeters(frames);
    reportParameters();
}

float Korvel::processPiece(const BlockTargets& targets, const float* inLeft, const float* inRight,
                           float* outLeft, float* outRight, int32_t count)
{
    constexpr int32_t capacity = LimiterEngine::pieceFrames;

    float admitted[2][capacity];
    float driven[2][capacity];
    float gains[capacity];
    float mixes[capacity];
    float driveNow = drive;
    float gainNow = outputGain;
    float mixNow = bypassMix;
    const bool settled = driveNow + (targets.drive - driveNow) * smoothingCoeff == driveNow &&
                         gainNow + (targets.outputGain - gainNow) * smoothingCoeff == gainNow &&
                         mixNow == targets.power;
    if (settled) {
        // A step leaves each ramp where it is, so every frame of the piece
        // takes the same values.
        effectKernels().piece->admitAndDrive(inLeft, inRight, driveNow, admitted, driven, count);
        for (int32_t j = 0; j < count; ++j) {
            gains[j] = gainNow;
            mixes[j] = mixNow;
        }
    } else {
        // The drive, output gain and bypass ramps are three independent
        // recursions that nothing downstream feeds: stepped together in one
        // pass, each one's latency hides behind the others'.
        for (int32_t j = 0; j < count; ++j) {
            admitted[0][j] = admitSample(inLeft[j]);
            admitted[1][j] = admitSample(inRight[j]);
            driveNow += (targets.drive - driveNow) * smoothingCoeff;
            driven[0][j] = admitted[0][j] * driveNow;
            driven[1][j] = admitted[1][j] * driveNow;
            gainNow += (targets.outputGain - gainNow) * smoothingCoeff;
            gains[j] = gainNow;
            if (targets.power > mixNow) {
                mixNow += rampStep;
                if (mixNow > targets.power)
                    mixNow = targets.power;
            } else {
                mixNow -= rampStep;
                if (mixNow < targets.power)
                    mixNow = targets.power;
            }
            mixes[j] = mixNow;
        }
    }
    drive = driveNow;
    outputGain = gainNow;
    bypassMix = mixNow;

    float engineOut[2][capacity];
    float engineGains[capacity];
    const float* const engineIn[2] = {driven[0], driven[1]};
    float* const engineTarget[2] = {engineOut[0], engineOut[1]};
    engine.processBlock(engineIn, engineTarget, engineGains, count);

    // The processed signal goes straight to the outputs (the inputs, which
    // may be the same arrays, are read already), and the dry signal is mixed
    // in where the bypass asks for it.
    float* const out[2] = {outLeft, outRight};
    effectKernels().piece->applyOutputGains(engineOut, gains, out, count);
    bool reconfigure = false;
    if (!fade.idle()) {
        float fadeGains[capacity];
        reconfigure = fade.process(fadeGains, count);
        for (int c = 0; c < 2; ++c)
            for (int32_t j = 0; j < count; ++j)
                out[c][j] *= fadeGains[j];
    }

    float dry[2][capacity];
    for (int c = 0; c < 2; ++c)
        dryDelay[c].process(admitted[c], dry[c], count);
    // The bypass ramp moves one way within a block, so a piece that starts
    // and ends fully processed is fully processed throughout.
    if (!(mixes[0] == 1.0f && mixes[count - 1] == 1.0f)) {
        for (int c = 0; c < 2; ++c) {
            for (int32_t j = 0; j < count; ++j) {
                const float mix = mixes[j];
                if (mix == 0.0f)
                    out[c][j] = dry[c][j];
                else if (mix != 1.0f)
                    out[c][j] = dry[c][j] + (out[c][j] - dry[c][j]) * mix;
            }
        }
    }

    const float* const weighedInput[2] = {admitted[0], admitted[1]};
    const float* const weighedOutput[2] = {engineOut[0], engineOut[1]};
    gainMatch.weigh(weighedInput, weighedOutput, count);
    float peakLeft;
    float peakRight;
    float lowestGain;
    effectKernels().piece->trackLevels(outLeft, outRight, engineGains, count, peakLeft, peakRight,
                                       lowestGain);
    meters.take(peakLeft, peakRight, 1.0f - lowestGain);

    // The fade has reached silence on this piece's last frame: the next
    // piece starts on the new configuration.
    if (reconfigure)
        engine.configure(engineSettings(), processingRate);
    return peakLeft > peakRight ? peakLeft : peakRight;
}

void Korvel::process(tamber::AudioBlock& block)
{
    // Two inputs and two outputs, or nothing is touched.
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

    // Silence, judged on the samples as the pipeline admits them. A sleeping
    // plug-in stays asleep through silence as long as no input parameter has
    // changed.
    bool silent = true;
    for (int32_t j = 0; j < n && silent; ++j) {
        if (admitSample(inLeft[j]) != 0.0f || admitSample(inRight[j]) != 0.0f)
            silent = false;
    }
    float inputValues[SleepDetector::valueCount];
    if (sleep.asleep()) {
        readInputValues(inputValues);
        if (sleep.staysAsleep(silent, inputValues)) {
            processAsleep(outLeft, outRight, n);
            return;
        }
    }
    sleep.countSilence(silent, n);

    // Timing, hold and link act at once, lookahead and OS Rate through the fade.
    const LimiterSettings wanted = engineSettings();
    engine.retime(wanted);
    fade.watch(engine.needsConfigure(wanted), n, static_cast<int32_t>(processingRate * 0.1));

    const BlockSettings settings = readBlockSettings(*this);
    const float gainTarget = outputGainTarget(settings, gainMatch);
    const BlockTargets targets{1.0f / settings.thresholdGain, gainTarget, settings.powerTarget};

    // The frames, in pieces that the engine runs stage by stage. A piece ends
    // where the fade reconfigures the engine.
    float blockPeak = 0.0f;
    for (int32_t start = 0; start < n;) {
        int32_t count =
            n - start < LimiterEngine::pieceFrames ? n - start : LimiterEngine::pieceFrames;
        if (fade.state() == ReconfigurationFade::State::FadingOut) {
            const int32_t untilReconfiguration = fade.framesUntilReconfiguration();
            count = untilReconfiguration < count ? untilReconfiguration : count;
        }
        const float peak = processPiece(targets, inLeft + start, inRight + start, outLeft + start,
                                        outRight + start, count);
        blockPeak = peak > blockPeak ? peak : blockPeak;
        start += count;
    }

    // Loudness of what leaves the plug-in (the input while bypassed).
    gainMatch.finishBlock(silent, n);
    const double energy = bypassMix > 0.5f
                              ? gainMatch.outputEnergy() * static_cast<double>(outputGain) *
                                    static_cast<double>(outputGain)
                              : gainMatch.inputEnergy();
    loudness.accumulate(energy, n);
    if (loudness.blockComplete())
        loudness.closeBlock();
    publishMeters(n);

    // Sleep once nothing can sound but what silence in leaves.
    const bool quiet = silent && (n < 1 || blockPeak < outputQuietLevel) && fade.idle() &&
                       fade.pendingFrames() == 0 && bypassMix == targets.power && engine.isQuiet();
    float snapshot[SleepDetector::snapshotSize];
    storeSteadySnapshot(snapshot);
    if (sleep.settle(quiet, engine.tailFrames(), snapshot, n)) {
        readInputValues(inputValues);
        sleep.fallAsleep(inputValues);
    }

    // The host learns the values a reset has brought in.
    reportParameters();
}
