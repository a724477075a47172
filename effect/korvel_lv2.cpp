// What an LV2 host sees of Korvel beyond its parameters.
#include "framework/lv2/lv2_ports.h"

namespace {

// The parameters Korvel writes itself: its meters.
const char* const meterIds[] = {"peakl",   "peakr",      "peakhold", "loudness",
                                "gainred", "integrated", "grmeter",  nullptr};

} // namespace

const tamber::Lv2Description& tamber::lv2Description()
{
    // The URI is in every saved session that uses the plug-in: never change it.
    static const Lv2Description description = {"https://korvel.audio/plugins/korvel", meterIds,
                                               "power"};
    return description;
}
