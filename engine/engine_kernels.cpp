#include "engine_kernels.h"

#include "lanes/lanes.h"

namespace {

const EngineKernels baseline = {&baselineStageKernels, &baselineClipperKernels,
                                &baselineFrameKernels};
#if defined(KORVEL_NEON_LANES)
const EngineKernels neon = {&neonStageKernels, &neonClipperKernels, &neonFrameKernels};
#endif
#if defined(KORVEL_WIDE_LANES)
// The frame loops are plain loops that SSE2 vectorises as well.
const EngineKernels avx = {&avxStageKernels, &avxClipperKernels, &baselineFrameKernels};
#endif

} // namespace

// By LaneSet: baseline, neon, avx, avx512f.
const EngineKernels* const lanes_detail::engineKernelTables[laneSetCount] = {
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
