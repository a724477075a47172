// Linked into the tests of the lane code: with KORVEL_FOUR_LANES in the
// environment, the program runs the four-lane copies even on a processor
// with AVX, so that the copies a processor without it runs are tested on
// every x86-64 machine too; with KORVEL_EIGHT_LANES, likewise the AVX copies
// on a processor with AVX-512F.
#include "float_vector.h"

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

} // namespace
