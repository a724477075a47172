// What a CLAP host sees of Korvel beyond its parameters.
#include "framework/clap/clap_description.h"

namespace {

const char* const features[] = {"audio-effect", "limiter", "mastering", "stereo", nullptr};

// The parameters Korvel writes itself: its meters.
const char* const meterIds[] = {"peakl",   "peakr",      "peakhold", "loudness",
                                "gainred", "integrated", "grmeter",  nullptr};

} // namespace

const tamber::ClapDescription& tamber::clapDescription()
{
    // The id is in every saved session that uses the plug-in: never change it.
    static const ClapDescription description = {
        "audio.korvel.korvel",
        "https://korvel.audio/plugins/korvel",
        "Stereo true-peak lookahead limiter and loudness maximiser",
        features,
        meterIds,
        "power"};
    return description;
}
