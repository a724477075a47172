// Which instruction set the block loops run, settled when the library loads.
#include "lane_set.h"
#include "neon_lanes.h"
#include "x86_lanes.h"

#if defined(__arm__) && defined(KORVEL_NEON_LANES)
#include <sys/auxv.h>
#endif
#if defined(KORVEL_WIDE_LANES)
#include <cpuid.h>
#endif

namespace {

#if defined(__arm__) && defined(KORVEL_NEON_LANES)
// The kernel's hardware-capability bit for NEON (HWCAP_NEON).
constexpr unsigned long neonCapability = 1ul << 12;
#endif

#if defined(KORVEL_WIDE_LANES)
// AVX needs the processor's support and the system's: the system must save
// the upper halves of the vector registers (XCR0 bits 1 and 2).
bool detectWideLanes()
{
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    unsigned low = 0;
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 6u) == 6u;
}

// AVX-512F needs AVX, the processor's support (leaf 7, EBX bit 16) and the
// system's: it must also save the mask registers and all 32 vector
// registers at full width (XCR0 bits 5, 6 and 7).
bool detectBroadLanes()
{
    if (!detectWideLanes())
        return false;
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & bit_AVX512F))
        return false;
    unsigned low = 0;
    unsigned high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0xe6u) == 0xe6u;
}
#endif

// What the tests allow: constant-initialised, so set before any initialiser
// runs, whichever of theirs and this file's comes first.
bool neonAllowed = true;
bool wideAllowed = true;
bool broadAllowed = true;

// The largest set this processor runs and the tests allow.
LaneSet choose()
{
#if defined(KORVEL_WIDE_LANES)
    if (wideAllowed && broadAllowed && detectBroadLanes())
        return LaneSet::avx512f;
    if (wideAllowed && detectWideLanes())
        return LaneSet::avx;
#endif
#if defined(KORVEL_NEON_LANES)
#if defined(__arm__)
    const bool present = (getauxval(AT_HWCAP) & neonCapability) != 0;
#else
    const bool present = true;
#endif
    if (neonAllowed && present)
        return LaneSet::neon;
#endif
    return LaneSet::baseline;
}

} // namespace

// Before this initialiser runs (no audio does), the baseline.
LaneSet lanes_detail::chosenLaneSet = choose();

void allowNeonLanes(bool allowed)
{
    neonAllowed = allowed;
    lanes_detail::chosenLaneSet = choose();
}

void allowWideLanes(bool allowed)
{
    wideAllowed = allowed;
    lanes_detail::chosenLaneSet = choose();
}

void allowBroadLanes(bool allowed)
{
    broadAllowed = allowed;
    lanes_detail::chosenLaneSet = choose();
}
