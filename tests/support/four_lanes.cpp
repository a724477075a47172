// Linked into the tests of the lane code: with KORVEL_FOUR_LANES in the
// environment, the program runs the four-lane copies even on a processor
// with AVX, so that the copies a processor without it runs are tested on
// every x86-64 machine too; with KORVEL_EIGHT_LANES, likewise the AVX copies
// on a processor with AVX-512F. On ARM, KORVEL_NO_NEON likewise runs the
// copies without NEON (on 32-bit ARM, the VFP ones) on a processor with it.
#include "lanes/lanes.h"

#include <cstdint>
#include <cstdlib>

namespace {

#if defined(KORVEL_WIDE_LANES)
[[maybe_unused]] const bool fourLanesOnly = [] {
    const bool requested = std::getenv("KORVEL_FOUR_LANES") != nullptr;
    if (requested)
        allowWideLanes(false);
    return requested;
}();

[[maybe_unused]] const bool eightLanesOnly = [] {
    const bool requested = std::getenv("KORVEL_EIGHT_LANES") != nullptr;
    if (requested)
        allowBroadLanes(false);
    return requested;
}();
#endif

#if defined(KORVEL_NEON_LANES) && defined(__arm__)
// The engine's block loops run inside the plug-in's processing, where the
// VFP unit flushes subnormals and answers the default NaN as NEON always
// does; the tests run the whole program that way (threads inherit it), so
// that the NEON and the VFP copies are compared as the plug-in runs them.
[[maybe_unused]] const bool processingMode = [] {
    std::uint32_t state;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(state) : : "memory");
    state |= (std::uint32_t{1} << 24) | (std::uint32_t{1} << 25);
    __asm__ __volatile__("vmsr fpscr, %0" : : "r"(state) : "memory");
    return true;
}();
#endif

#if defined(KORVEL_NEON_LANES)
[[maybe_unused]] const bool withoutNeon = [] {
    const bool requested = std::getenv("KORVEL_NO_NEON") != nullptr;
    if (requested)
        allowNeonLanes(false);
    return requested;
}();
#endif

} // namespace
