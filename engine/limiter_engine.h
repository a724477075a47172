#pragma once

#include "filter_design.h"
#include "lanes/delay_ring.h"
#include "limiter_stage.h"
#include "oversampling.h"
#include "soft_clipper.h"
#include "true_peak.h"

#include <cstdint>

// The limiter's signal path, for one stereo frame (processFrame, the plain
// statement of the order of operations) or for a block of frames
// (processBlock, which runs each stage over the block in turn and gives the
// same bits):
//
//   in -> 2x interpolation -> soft clipper (at 2x, or at 4x inside the quad
//   path) -> mainStage (lookahead limiter at 2x) -> decimation to 1x ->
//   true-peak estimate -> safetyStage (lookahead limiter at 1x) -> hard clip
//   at +-1.0 -> compensation delay -> out
//
// A frame leaves 133 frames after it entered, for every setting:
// 31 (2x round trip) + lookaheadSamples + 4 (quad path, when clipperAt4x) +
// 24 (true-peak centre) + 12 (safety lookahead) + compensationDelay.
//
// Every buffer is a fixed-size member sized for the largest setting; the
// constructor, configure, retime and processFrame allocate nothing, lock
// nothing and cannot fail. Arrays of two are (left, right).

// What the owner asks of the limiter, in its own units. Values out of range
// are brought into range by the engine, which alone knows its limits.
struct LimiterSettings
{
    double releaseMs = 15.0;   // main stage; the safety stage never goes below 10 ms
    double attackMs = 600.0;   // main stage, at least 1 ms
    double holdMs = 5.0;       // main stage, cut to what its window holds
    float link = 0.75f;        // main stage: 0 independent .. 1 fully linked
    double lookaheadMs = 0.3;  // 1 to 66 frames (62 with fourTimes), rounded
    bool fourTimes = false;    // the clipper runs at four times the rate
    bool clipper = true;       // the soft clipper is in use
    bool driveEnvelope = true; // the clipper's drive envelope is in use
};

struct LimiterEngine
{
    static constexpr int clipGainCapacity = 256;
    static constexpr int outputDelayCapacity = 256;
    static constexpr int latencyFrames = 133;
    // The longest lookahead, in frames; the quad path's own delay comes off it.
    static constexpr int longestLookaheadFrames = 66;
    static constexpr int quadPathFrames = 4;
    // The followers of both stages, as followers() writes them.
    static constexpr int followerCount = 12;
    // Clipper saturation above its knee.
    static constexpr double clipHeadroomDb = 2.0;
    // processBlock works through a block in pieces of at most this many
    // frames, so that its buffers (4x samples included) fit on the stack: a
    // block through the whole plug-in takes about 65 KB of it.
    static constexpr int pieceFrames = 256;

    LongHalfBandFilter upsamplers[2];              // 1x -> 2x
    LongHalfBandFilter downsamplers[2];            // 2x -> 1x
    HalfBandFilter quadUpsamplers[2];              // 2x -> 4x around the clipper
    HalfBandFilter quadDownsamplers[2];            // 4x -> 2x
    float pendingQuadOutput[2] = {};               // second 2x sample of the last 4x decimation
    bool clipperAt4x = false;                      // the clipper runs at 4x
    bool clipperActive = false;                    // the clipper is in use
    TruePeakInterpolator truePeak[2];              // inter-sample peak estimate
    LimiterStage mainStage;                        // lookahead limiter at twice the rate
    LimiterStage safetyStage;                      // limiter on true-peak estimates, at the rate
    SoftClipper clipper;                           // shelf, drive envelope, anti-aliased curve
    DelayRing<clipGainCapacity> clipGainHistory;   // one clip gain per frame, read back late
    DelayRing<outputDelayCapacity> outputDelay[2]; // compensation delay after the hard clip
    LimiterSettings settings;                      // as last configured or retimed
    double sampleRate = 44100.0;                   // base rate in Hz
    int32_t lookaheadSamples = 13;                 // base-rate frames after clamping
    int32_t compensationDelay = 0;                 // frames of outputDelay, 0..65

    // Designs every filter and configures the default settings at 44100 Hz.
    LimiterEngine();

    // Derives every size and coefficient from the settings and the rate, and
    // clears all audio history. Not for the audio thread's every block: it
    // takes a few transcendental functions, and the output restarts silent.
    void configure(const LimiterSettings& settings, double sampleRate);

    // Takes release, attack, hold and link from the settings and keeps the
    // audio: none of them moves a delay. Lookahead and fourTimes stay as
    // configured. Cheap when the timing has not changed, so the owner may
    // call it every block.
    void retime(const LimiterSettings& settings);

    // True when the settings ask for another lookahead or rate path than the
    // one configured: a change that only configure can make.
    bool needsConfigure(const LimiterSettings& settings) const;

    // Frames of exact silence in after which the engine holds nothing
    // audible, for the configuration in force.
    int64_t tailFrames() const;

    // One stereo frame: in[0..1] (left, right) in, out[0..1] written (always
    // within -1..+1 for finite input). Returns the smallest gain applied to
    // the frame, 0..1 (1 = no reduction): the main stage's gain times the
    // clipper's, or the safety stage's when that is lower. in and out may be
    // the same array.
    float processFrame(const float in[2], float out[2]);

    // processFrame for frames consecutive frames, any count: in[c][j] in,
    // out[c][j] and gains[j] (what the call for frame j returns) out, bit for
    // bit, leaving the engine as those calls leave it. The stages run over
    // the block one after another; out may be the same arrays as in.
    void processBlock(const float* const in[2], float* const out[2], float* gains, int frames);

    // The last step of processFrame: true-peak estimate, safety stage, hard
    // clip at +-1.0 and compensation delay, on the decimated pair. Writes
    // the output frame and returns the safety stage's gain.
    float processOutputSection(const float decimated[2], float out[2]);

    // False while the clipper's drive envelope still holds a tail.
    bool isQuiet() const;

    // The longest lookahead in base-rate frames on the 2x path or, with
    // fourTimes, on the 4x path.
    static constexpr int32_t longestLookahead(bool fourTimes)
    {
        return longestLookaheadFrames - (fourTimes ? quadPathFrames : 0);
    }

    // The gain followers of the main stage, then the safety stage: for each
    // channel, release 1, release 2 and attack. They hold still once the
    // gains have settled.
    void followers(float out[followerCount]) const;
};

// ---------------------------------------------------------------------------

inline float LimiterEngine::processFrame(const float in[2], float out[2])
{
    float clipGain = 1.0f;

    float a[2];
    float b[2];
    upsamplers[0].interpolate(in[0], a[0], b[0]);
    upsamplers[1].interpolate(in[1], a[1], b[1]);

    if (clipperAt4x) {
        for (int c = 0; c < 2; ++c) {
            auto clip = [this, c, &clipGain](float sample) {
                return clipperActive ? clipper.process(c, clipGain, sample) : sample;
            };
            processQuadPath(quadUpsamplers[c], quadDownsamplers[c], pendingQuadOutput[c], a[c],
                            b[c], clip);
        }
    } else if (clipperActive) {
        for (int c = 0; c < 2; ++c) {
            a[c] = clipper.process(c, clipGain, a[c]);
            b[c] = clipper.process(c, clipGain, b[c]);
        }
    }

    float u[2];
    float v[2];
    const float firstPeaks[2] = {std::fabs(a[0]), std::fabs(a[1])};
    const float firstGain = mainStage.process(a, firstPeaks, u);
    const float secondPeaks[2] = {std::fabs(b[0]), std::fabs(b[1])};
    const float secondGain = mainStage.process(b, secondPeaks, v);

    const int32_t clipDelay = lookaheadSamples + 4 * clipperAt4x;
    const float delayedClipGain = clipGainHistory.step(clipGain, clipDelay);

    const float decimated[2] = {downsamplers[0].decimate(u[0], v[0]),
                                downsamplers[1].decimate(u[1], v[1])};

    const float mainGain = (secondGain < firstGain ? secondGain : firstGain) * delayedClipGain;
    const float safetyGain = processOutputSection(decimated, out);
    return safetyGain < mainGain ? safetyGain : mainGain;
}

inline float LimiterEngine::processOutputSection(const float decimated[2], float out[2])
{
    float centres[2];
    float peaks[2];
    centres[0] = truePeak[0].process(decimated[0], peaks[0]);
    centres[1] = truePeak[1].process(decimated[1], peaks[1]);
    float limited[2];
    const float safetyGain = safetyStage.process(centres, peaks, limited);
    for (int c = 0; c < 2; ++c) {
        float sample = limited[c];
        if (sample > 1.0f)
            sample = 1.0f;
        if (sample < -1.0f)
            sample = -1.0f;
        out[c] = outputDelay[c].step(sample, compensationDelay);
    }
    return safetyGain;
}

inline bool LimiterEngine::isQuiet() const
{
    if (!clipper.driveActive)
        return true;
    return clipper.driveEnvelope[0] == 0.0f && clipper.driveEnvelope[1] == 0.0f;
}
