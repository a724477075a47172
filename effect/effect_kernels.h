#pragma once

// The effect's block kernels, one table per instruction set, as the
// engine's are (engine/engine_kernels.h): korvel_process.cpp and
// gain_match.cpp each fill their part of every set they have a copy for.
#include "effect/weighting_recursion.h"

#include "engine/lanes/lanes.h"
#include "engine/limiter_engine.h"

#include <cstdint>

// Korvel::processPiece's loops around the engine (korvel_process.cpp,
// piece_lanes.h).
struct PieceKernels
{
    static constexpr int pieceFrames = LimiterEngine::pieceFrames;
    void (*admitAndDrive)(const float* inLeft, const float* inRight, float driveGain,
                          float (*admitted)[pieceFrames], float (*driven)[pieceFrames],
                          int32_t count);
    void (*applyOutputGains)(const float (*engineOut)[pieceFrames], const float* gains,
                             float* const out[2], int32_t count);
    void (*trackLevels)(const float* outLeft, const float* outRight, const float* gains,
                        int32_t count, float& peakLeft, float& peakRight, float& lowestGain);
};

// GainMatch::weigh's recursion (gain_match.cpp, weighting_lanes.h).
struct WeighingKernels
{
    void (*weigh)(WeightingRecursion& recursion, const float* const input[2],
                  const float* const output[2], int32_t count, double& inputEnergy,
                  double& outputEnergy);
};

struct EffectKernels
{
    const PieceKernels* piece;
    const WeighingKernels* weighing;
};

extern const PieceKernels baselinePieceKernels;
extern const WeighingKernels baselineWeighingKernels;
#if defined(KORVEL_NEON_LANES)
extern const PieceKernels neonPieceKernels;
extern const WeighingKernels neonWeighingKernels;
#endif
#if defined(KORVEL_WIDE_LANES)
extern const WeighingKernels avxWeighingKernels;
#endif

namespace lanes_detail {
extern const EffectKernels* const effectKernelTables[laneSetCount]
    __attribute__((visibility("hidden")));
} // namespace lanes_detail

inline const EffectKernels& effectKernels()
{
    return chosenKernels(lanes_detail::effectKernelTables);
}
