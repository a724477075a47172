#pragma once

// The engine's block kernels, one table per instruction set: each record's
// file compiles its loops once for the baseline and again for every set it
// has a copy for (see lanes/lane_set.h), and fills that set's table of its
// kernels; engineKernels() gives the tables of the set this processor runs.
// A record without a copy for a set takes the baseline's there.
#include "lanes/lanes.h"

#include <cstdint>

struct FollowerState;
struct FollowerSteps;
struct LimiterStage;
struct MovingAverage;
struct SoftClipper;

// LimiterStage::processBlock's steps (limiter_stage.cpp, limiter_stage_lanes.h).
struct StageKernels
{
    // The linked targets, their sliding minima and the first average's
    // changes.
    void (*begin)(LimiterStage& stage, const float* const peaks[2], int count, float* firstLine,
                  double* firstChanges, float* secondLine);
    // The averages' running sums and the followers.
    void (*follow)(FollowerState& state, const FollowerSteps& steps, const double* firstChanges,
                   const float* firstEntering, const float* firstLeaving,
                   const float* secondLeaving, float* secondEntering, float* gainPairs, int count);
    // The end of a line back into an average's two rings.
    void (*rollRing)(MovingAverage& left, MovingAverage& right, const float* line);
    // The output link, the delayed audio and the smaller gains.
    void (*end)(LimiterStage& stage, const float* const audio[2], const float* gainPairs, int count,
                float* const out[2], float* gains);
};

// SoftClipper::processBlock, one kernel per kind of recursion
// (SoftClipper::Recursion; soft_clipper.cpp, soft_clipper_lanes.h).
struct ClipperKernels
{
    void (*clip[3])(SoftClipper& clipper, float* const samples[2], int count, float* clipGains,
                    int shift);
};

// LimiterEngine::processBlock's loops between its stages (limiter_engine.cpp,
// frame_lanes.h).
struct FrameKernels
{
    void (*magnitudes)(const float* input, float* output, int count);
    void (*mainGains)(const float* stageGains, const float* clipGains, float* output, int frames);
    void (*hardClip)(float* samples, int count);
    void (*lowerGains)(const float* safety, const float* main, float* output, int count);
};

struct EngineKernels
{
    const StageKernels* stage;
    const ClipperKernels* clipper;
    const FrameKernels* frames;
};

// Each record's kernels for each set it has a copy for, defined in the
// record's own file.
extern const StageKernels baselineStageKernels;
extern const ClipperKernels baselineClipperKernels;
extern const FrameKernels baselineFrameKernels;
#if defined(KORVEL_NEON_LANES)
extern const StageKernels neonStageKernels;
extern const ClipperKernels neonClipperKernels;
extern const FrameKernels neonFrameKernels;
#endif
#if defined(KORVEL_WIDE_LANES)
extern const StageKernels avxStageKernels;
extern const ClipperKernels avxClipperKernels;
#endif

namespace lanes_detail {
extern const EngineKernels* const engineKernelTables[laneSetCount]
    __attribute__((visibility("hidden")));
} // namespace lanes_detail

inline const EngineKernels& engineKernels()
{
    return chosenKernels(lanes_detail::engineKernelTables);
}
