// Korvel: a stereo true-peak lookahead limiter and loudness maximiser on top
// of the tamber framework. The object holds everything by value (engine,
// weighting filters, loudness meter, dry delay, fade, sleep detector,
// meters); nothing is allocated after construction.
#pragma once

#include "effect/dry_delay.h"
#include "effect/gain_match.h"
#include "effect/loudness.h"
#include "effect/meter_outputs.h"
#include "effect/reconfiguration_fade.h"
#include "effect/sleep_detector.h"
#include "engine/limiter_engine.h"
#include "framework/core/plugin.h"

#include <atomic>
#include <cstdint>
#include <string>

class Korvel final : public tamber::Plugin
{
  public:
    // Parameter indices: the order is what hosts, programs and automation
    // lanes see, so it never changes. The state chunk goes by id instead.
    enum ParameterIndex : int
    {
        Ceiling = 0,
        Threshold = 1,
        GainMode = 2,
        Attack = 3,
        Release = 4,
        Lookahead = 5,
        Hold = 6,
        Link = 7,
        Power = 8,
        PeakLeft = 9,
        PeakRight = 10,
        PeakHold = 11,
        Loudness = 12,
        GainReduction = 13,
        Integrated = 14,
        OsRate = 15,
        GrMeter = 16,
        parameterCount = 17,
    };

    enum GainModeChoice : int
    {
        NoGain = 0,
        LoudnessMatch = 1,
        Maximize = 2
    };

    // Declares the identity, the seventeen parameters and the six programs and
    // initialises the engine. Calls nothing in the host.
    Korvel();

    // Derives the rate-dependent constants and ends in reset(). The block
    // size is not needed: nothing here depends on it.
    void prepare(double sampleRate, int maxBlockSize) override;
    // Back to the starting point with the current parameters: engine
    // reconfigured, audio history, meters and loudness cleared, awake.
    void reset() override;
    // One host block; see korvel_process.cpp for the order of the steps.
    void process(tamber::AudioBlock& block) override;
    // The effect's own display texts; false for "Power" and unknown indices.
    bool formatParameterValue(int index, std::string& text, float plainValue,
                              float normalisedValue) override;

    // ---- Engine settings (korvel_prepare.cpp) ----

    // What the parameters ask of the engine, in its units.
    LimiterSettings engineSettings() const;

    // ---- Parameter reading ----

    // The normalised cell of parameter `index`.
    float normalisedValue(int index) const;
    // toPlain of that cell.
    float plainValue(int index) const;
    // The gain mode the pipeline and the display use: the integer part of
    // normalised * 3 + 0.0001, limited to 0..2.
    static int decodeGainMode(float normalised);
    // OS Rate is "4x": the integer part of normalised * 2 + 0.0001 above 0.
    static bool decodeFourTimes(float normalised);

  private:
    // The effect's tests look inside (tests/effect/korvel_probe.h).
    friend struct KorvelProbe;

    // ---- Rate-dependent constants, set by prepare ----
    // processingRate: the host rate above 1000 Hz (and finite), else 44100.
    // smoothingCoeff: one-pole coefficient of drive and output gain (20 ms).
    // rampStep:       bypass ramp per frame (10 ms for a full switch).
    // displayRate:    processingRate for the display texts, which a host's
    //                 editor thread may ask for while the host restarts the
    //                 instance at another rate; read and written relaxed.
    double processingRate = 44100.0;
    std::atomic<float> displayRate{44100.0f};
    float smoothingCoeff = 0.001f;
    float rampStep = 1.0f / 441.0f;

    // ---- Processing state ----
    // engine:          the limiter, driven a piece of frames at a time.
    // drive:           smoothed input gain, target 1/threshold.
    // outputGain:      smoothed gain on the engine output, target by gain mode.
    // bypassMix:       share of the processed signal, 0 (dry) .. 1 (processed).
    // gainMatch:       input and output power, and the gain that matches them.
    // loudness:        the meter fed with what leaves the plug-in.
    // dryDelay:        the raw input of channels 0 and 1, as late as the engine.
    // fade:            the fade around a change that reconfigures the engine.
    // sleep:           when the DSP may stop running.
    // meters:          the meter outputs.
    // pendingParameterReport: report the input parameters after this block.
    LimiterEngine engine;
    float drive = 1.0f;
    float outputGain = 1.0f;
    float bypassMix = 1.0f;
    GainMatch gainMatch;
    LoudnessMeter loudness;
    DryDelay dryDelay[2];
    ReconfigurationFade fade;
    SleepDetector sleep;
    MeterOutputs meters;
    bool pendingParameterReport = true;

    static_assert(DryDelay::delayFrames == LimiterEngine::latencyFrames,
                  "the dry path must arrive with the processed one");

    struct BlockTargets;

    void declareParameters();
    void declarePrograms();
    // The input parameters' normalised values, in the sleep detector's order.
    void readInputValues(float values[SleepDetector::valueCount]) const;
    // A block while asleep: silence out, meters and loudness moving on.
    void processAsleep(float* outLeft, float* outRight, int32_t frames);
    // One piece of at most LimiterEngine::pieceFrames frames through the
    // engine, fade, dry delay and mix; feeds the loudness match and the
    // meters. Returns the largest output magnitude of either channel.
    float processPiece(const BlockTargets& targets, const float* inLeft, const float* inRight,
                       float* outLeft, float* outRight, int32_t count);
    // Writes the meters a publication has changed into their cells.
    void publishMeters(int32_t frames);
    void storeSteadySnapshot(float snapshot[SleepDetector::snapshotSize]) const;
    void reportParameters();
};
