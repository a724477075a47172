#include "engine_kernels.h"

#include "lanes/lanes.h"

namespace {

const EngineKernels baseline = {&baselineStageKernels, &baselineClipperKernels,
                                &baselineFrameKernels, &baselineTruePeakKernels,
                                &baselineResamplerKernels};
#if defined(KORVEL_NEON_LANES)
const EngineKernels neon = {&neonStageKernels, &neonClipperKernels, &neonFrameKernels,
                            &neonTruePeakKernels, &neonResamplerKernels};
#endif
#if defined(KORVEL_WIDE_LANES)
// The frame loops are plain loops that SSE2 vectorises as well; only the
// filters have copies for AVX-512F.
const EngineKernels avx = {&avxStageKernels, &avxClipperKernels, &baselineFrameKernels,
                           &avxTruePeakKernels, &avxResamplerKernels};
const EngineKernels avx512f = {&avxStageKernels, &avxClipperKernels, &baselineFrameKernels,
                               &avx512fTruePeakKernels, &avx512fResamplerKernels};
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
    &avx512f,
#else
    &baseline,
    &baseline,
#endif
};
