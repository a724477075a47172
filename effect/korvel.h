// Korvel: a stereo true-peak lookahead limiter and loudness maximiser on top
// of the tamber framework. The object holds everything by value (engine,
// weighting filters, loudness meter, dry delay, meters); nothing is allocated
// after construction.
#pragma once

#include "effect/loudness.h"
#include "engine/limiter_engine.h"
#include "framework/plugin.h"

#include <atomic>
#include <cstdint>
#include <string>

// The reconfiguration fade around a lookahead or OS Rate change: the
// processed signal fades out, waits while the freshly configured engine
// refills, and fades back in.
enum class TransitionState : int32_t
{
    Idle = 0,
    FadingOut = 1,
    Waiting = 2,
    FadingIn = 3,
};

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
    bool formatParameterValue(int index, std::string& text, float plainValue) override;

    // ---- Engine settings (korvel_prepare.cpp) ----

    // What the parameters ask of the engine, in its units.
    LimiterSettings engineSettings() const;

    // ---- Pipeline helpers (korvel_process.cpp) ----

    // Starts a transition once a lookahead or OS Rate change has held for
    // 100 ms of audio.
    void watchEngineSettings(const LimiterSettings& wanted, int32_t frames);
    // One frame of the transition state machine.
    void stepTransition();
    // While fading out: the frames up to and including the one after which
    // stepTransition reconfigures the engine (1..64).
    int32_t framesUntilReconfiguration() const;

    // ---- Meters (korvel_meters.cpp) ----

    // Publishes the meters when at least meterPeriod frames have passed.
    void publishMeters(int32_t frames);
    // A meter quantised to `steps` steps of its range; sent only when its step
    // changes.
    void setMeterValue(int32_t index, int32_t steps, bool inverted, float value, float minimum,
                       float maximum);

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

    // ---- Rate-dependent constants, set by prepare ----
    // processingRate: the host rate above 1000 Hz (and finite), else 44100.
    // meterPeriod:    frames between meter publications (40 ms), at least 1.
    // powerCoeff:     one-pole coefficient of the 2 s power averages.
    // smoothingCoeff: one-pole coefficient of drive and output gain (20 ms).
    // steadyThreshold: steady frames before sleeping.
    // rampStep:       bypass ramp per frame (10 ms for a full switch).
    // displayRate:    processingRate for the display texts, which a host's
    //                 editor thread may ask for while the host restarts the
    //                 instance at another rate; read and written relaxed.
    double processingRate = 44100.0;
    std::atomic<float> displayRate{44100.0f};
    int32_t meterPeriod = 1764;
    double powerCoeff = 0.00001;
    float smoothingCoeff = 0.001f;
    int32_t steadyThreshold = 8192;
    float rampStep = 1.0f / 441.0f;

    // ---- Processing state ----
    // engine:          the limiter, driven one frame at a time.
    // drive:           smoothed input gain, target 1/threshold.
    // outputGain:      smoothed gain on the engine output, target by gain mode.
    // matchGain:       last "Loudness Match" gain, sqrt(inputPower / outputPower).
    // bypassMix:       share of the processed signal, 0 (dry) .. 1 (processed).
    // fadeGain:        reconfiguration fade on the processed signal, 0..1.
    // transition, waitFrames: the fade's state and the frames left in Waiting.
    // changeFrames:    frames over which a pending lookahead/OS Rate change held.
    // inputPower, outputPower: 2 s averages of the K-weighted power of the
    //                  input and of the engine output.
    // inputWeighting, outputWeighting: K-weighting of the raw input and of
    //                  the engine output before the output gain.
    // loudness:        the meter fed with what leaves the plug-in.
    // dryDelay:        the raw input of channels 0 and 1, read 133 frames late.
    // silentFrames:    consecutive frames of exact zeros on both inputs.
    // steadyFrames:    consecutive frames counted toward sleeping.
    // asleep:          the DSP is not running; outputs are silence.
    // savedValues:     normalised input-parameter values when falling asleep.
    // steadySnapshot:  the fourteen smoothing values after the previous block.
    // pendingParameterReport: report the input parameters after this block.
    struct DryDelay
    {
        static constexpr int32_t capacity = 256;
        static constexpr int32_t readOffset = 123; // capacity - 133
        float samples[capacity] = {};
        int32_t position = 0;
    };
    static constexpr int32_t snapshotSize = 14;

    LimiterEngine engine;
    float drive = 1.0f;
    float outputGain = 1.0f;
    float matchGain = 1.0f;
    float bypassMix = 1.0f;
    float fadeGain = 1.0f;
    TransitionState transition = TransitionState::Idle;
    int32_t waitFrames = 0;
    int32_t changeFrames = 0;
    double inputPower = 0.0;
    double outputPower = 0.0;
    KWeightingFilter inputWeighting;
    KWeightingFilter outputWeighting;
    LoudnessMeter loudness;
    DryDelay dryDelay[2];
    int64_t silentFrames = 0;
    int64_t steadyFrames = 0;
    bool asleep = false;
    float savedValues[parameterCount] = {};
    float steadySnapshot[snapshotSize] = {};
    bool pendingParameterReport = true;

    // ---- Meters ----
    // meterCountdown:  frames left until the next publication.
    // peakLeftAccum, peakRightAccum: largest absolute output sample per
    //                  channel since the last publication.
    // reductionAccum:  largest 1 - engine gain since the last publication.
    // peakLeftDb, peakRightDb: decaying peak meters, dB, -48..0.
    // peakHoldDb:      held peak, dB; holdTimer: seconds since it was set.
    // reductionDb:     decaying gain-reduction meter, dB, 0..24.
    // publishedValues: last value sent for parameters 9..16 (normalised for
    //                  the quantised meters, dB or LUFS for the others).
    int32_t meterCountdown = 0;
    float peakLeftAccum = 0.0f;
    float peakRightAccum = 0.0f;
    float reductionAccum = 0.0f;
    float peakLeftDb = -48.0f;
    float peakRightDb = -48.0f;
    float peakHoldDb = -48.0f;
    float holdTimer = 0.0f;
    float reductionDb = 0.0f;
    float publishedValues[8] = {};

  private:
    void declareParameters();
    void declarePrograms();
    void storeSteadySnapshot(float snapshot[snapshotSize]) const;
    void reportParameters();
};
