// Which wider lanes this processor runs, settled when the library loads.
#include "neon_lanes.h"
#include "x86_lanes.h"

#if defined(KORVEL_NEON_LANES)
#if defined(__aarch64__)
const bool lanes_detail::neonLanesPresent = true;
#else
#include <sys/auxv.h>

namespace {

// The kernel's hardware-capability bit for NEON (HWCAP_NEON).
constexpr unsigned long neonCapability = 1ul << 12;

} // namespace

// Settled while the library loads, before any audio.
const bool lanes_detail::neonLanesPresent = (getauxval(AT_HWCAP) & neonCapability) != 0;
#endif
// The permission is set before any code runs, so a test may withdraw it
// from its own initialiser.
bool lanes_detail::neonLanesAllowed = true;

void allowNeonLanes(bool allowed)
{
    lanes_detail::neonLanesAllowed = allowed;
}
#endif

#if defined(KORVEL_WIDE_LANES)
#include <cpuid.h>

namespace {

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

// Settled while the library loads, before any audio; a block that ran
// earlier would simply take the four-lane path.
const bool wideLanes = detectWideLanes();
const bool broadLanes = detectBroadLanes();
bool wideLanesAllowed = true;
bool broadLanesAllowed = true;

} // namespace

bool wideLanesAvailable()
{
    return wideLanes && wideLanesAllowed;
}

bool broadLanesAvailable()
{
    return broadLanes && wideLanesAllowed && broadLanesAllowed;
}

void allowWideLanes(bool allowed)
{
    wideLanesAllowed = allowed;
}

void allowBroadLanes(bool allowed)
{
    broadLanesAllowed = allowed;
}
#endif
