#pragma once

// The instruction sets the block loops have copies for, and the one this
// processor runs. The choice is settled while the library loads, from what
// the processor and its system support; a test may withdraw a set (allow
// functions below) to run the copies of a smaller processor, and the choice
// follows at once. Each kernel table has an entry per set (see
// engine_kernels.h), so a block loop makes one indirect call and no test.
enum class LaneSet : int
{
    baseline, // SSE2 on x86_64, Advanced SIMD on arm64, VFP on armhf
    neon,     // NEON's own lanes: armhf processors that have it, and arm64
    avx,      // eight lanes on x86_64
    avx512f,  // sixteen lanes on x86_64, for the filters
};
constexpr int laneSetCount = 4;

namespace lanes_detail {
extern LaneSet chosenLaneSet __attribute__((visibility("hidden")));
} // namespace lanes_detail

inline LaneSet laneSet()
{
    return lanes_detail::chosenLaneSet;
}

// The entry of table for the chosen set.
template <typename Kernels>
inline const Kernels& chosenKernels(Kernels* const (&table)[laneSetCount])
{
    return *table[static_cast<int>(laneSet())];
}

// For tests that ask which copies they are running.
inline bool neonLanesAvailable()
{
    return laneSet() == LaneSet::neon;
}

// For tests: allowNeonLanes(false) runs what a processor without NEON runs
// (on arm64, the baseline copies), allowWideLanes(false) what one without
// AVX runs (which takes AVX-512F too), allowBroadLanes(false) what one
// without AVX-512F runs. The plug-in never calls them.
void allowNeonLanes(bool allowed);
void allowWideLanes(bool allowed);
void allowBroadLanes(bool allowed);
