#include "effect/effect_kernels.h"

namespace {

const EffectKernels baseline = {&baselinePieceKernels, &baselineWeighingKernels};
#if defined(KORVEL_NEON_LANES)
const EffectKernels neon = {&neonPieceKernels, &neonWeighingKernels};
#endif
#if defined(KORVEL_WIDE_LANES)
// The piece's loops are plain loops that SSE2 vectorises as well.
const EffectKernels avx = {&baselinePieceKernels, &avxWeighingKernels};
#endif

} // namespace

// By LaneSet: baseline, neon, avx, avx512f.
const EffectKernels* const lanes_detail::effectKernelTables[laneSetCount] = {
    &baseline,
#if defined(KORVEL_NEON_LANES)
    &neon,
#else
    &baseline,
#endif
#if defined(KORVEL_WIDE_LANES)
    &avx,
    &avx,
#else
    &baseline,
    &baseline,
#endif
};
