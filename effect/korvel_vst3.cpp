// What a VST 3 host sees of Korvel beyond its parameters.
#include "framework/vst3/vst3_description.h"

namespace {

// The parameters Korvel writes itself: its meters.
const char* const meterIds[] = {"peakl",   "peakr",      "peakhold", "loudness",
                                "gainred", "integrated", "grmeter",  nullptr};

} // namespace

const tamber::Vst3Description& tamber::vst3Description()
{
    // The class id is in every saved session that uses the plug-in: never change it.
    static const Vst3Description description = {{0x4B, 0x6F, 0x72, 0x76, 0x65, 0x6C, 0x4C, 0x69,
                                                 0x6D, 0x69, 0x74, 0x65, 0x72, 0x30, 0x30, 0x31},
                                                "Fx|Dynamics",
                                                "https://korvel.audio",
                                                "",
                                                meterIds,
                                                "power"};
    return description;
}
