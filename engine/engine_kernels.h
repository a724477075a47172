#pragma once

// The engine's block kernels, one table per instruction set: each record's
// file compiles its loops once for the baseline and again for every set it
// has a copy for (see lanes/lane_set.h), and fills that set's table of its
// kernels; engineKernels() gives the tables of the set this processor runs.
// A record without a copy for a set takes the baseline's there.
#include "lanes/lanes.h"

#include <cstdint>

template <int oddTapCount> struct HalfBand;
struct FollowerState;
struct FollowerSteps;
struct LimiterStage;
struct MovingAverage;
struct SoftClipper;
struct TruePeakInterpolator;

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

// TruePeakInterpolator::processBlock's groups of outputs (true_peak.cpp,
// true_peak_lanes.h): from the window's first output on, as many whole
// groups of the set's lanes as fit; returns how many outputs were written.
struct TruePeakKernels
{
    int (*groups)(const TruePeakInterpolator& filter, const float* window, float* centres,
                  float* peaks, int count);
};

// The half-band resamplers' filtering (oversampling.cpp, resampler_lanes.h),
// for the 2x filters (Long) and the 4x ones (Short): the groups of
// interpolated pairs or decimated sums from the first on, returning how
// many were done, and the split of a decimator's input into its windows.
struct ResamplerKernels
{
    using Interpolated = int(const float* taps, const float* window, int delay, float* output,
                             int inputs);
    using Decimated = int(const float* taps, const float* evens, const float* odds, float* output,
                          int outputs);
    Interpolated* interpolatedLong;
    Interpolated* interpolatedShort;
    Decimated* decimatedLong;
    Decimated* decimatedShort;
    void (*splitLong)(const HalfBand<32>& filter, const float* input, float* evens, float* odds,
                      int frames);
    void (*splitShort)(const HalfBand<8>& filter, const float* input, float* evens, float* odds,
                       int frames);
};

struct EngineKernels
{
    const StageKernels* stage;
    const ClipperKernels* clipper;
    const FrameKernels* frames;
    const TruePeakKernels* truePeak;
    const ResamplerKernels* resamplers;
};

// Each record's kernels for each set it has a copy for, defined in the
// record's own file.
extern const StageKernels baselineStageKernels;
extern const ClipperKernels baselineClipperKernels;
extern const FrameKernels baselineFrameKernels;
extern const TruePeakKernels baselineTruePeakKernels;
extern const ResamplerKernels baselineResamplerKernels;
#if defined(KORVEL_NEON_LANES)
extern const StageKernels neonStageKernels;
extern const ClipperKernels neonClipperKernels;
extern const FrameKernels neonFrameKernels;
extern const TruePeakKernels neonTruePeakKernels;
extern const ResamplerKernels neonResamplerKernels;
#endif
#if defined(KORVEL_WIDE_LANES)
extern const StageKernels avxStageKernels;
extern const ClipperKernels avxClipperKernels;
extern const TruePeakKernels avxTruePeakKernels;
extern const TruePeakKernels avx512fTruePeakKernels;
extern const ResamplerKernels avxResamplerKernels;
extern const ResamplerKernels avx512fResamplerKernels;
#endif

namespace lanes_detail {
extern const EngineKernels* const engineKernelTables[laneSetCount]
    __attribute__((visibility("hidden")));
} // namespace lanes_detail

inline const EngineKernels& engineKernels()
{
    return chosenKernels(lanes_detail::engineKernelTables);
}
