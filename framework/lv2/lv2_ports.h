// What an LV2 host sees of a tamber::Plugin: the plug-in's URI and the order
// of its ports. The boundary (lv2_entry.cpp) and the bundle writer
// (lv2_bundle.cpp) both take the layout from here, so the description a host
// reads and the ports the binary serves cannot drift apart.
//
// Port order: the audio inputs, the audio outputs, one control port per
// parameter in parameter index order (symbol = the parameter's id), then the
// latency output. A parameter named in `outputIds` is a control output that
// the plug-in writes with the parameter's plain value (a meter); every other
// parameter is a control input that the host sets in its plain unit.
#pragma once

#include "framework/core/id_list.h"

namespace tamber {

class Plugin;

// uri:          the plug-in's URI; published once and never changed, since
//               hosts save it in their sessions.
// outputIds:    ids of the parameters the plug-in writes itself, null-ended.
// enabledId:    id of the on/off parameter that hosts may bypass through (its
//               port carries the lv2:enabled designation), or null.
struct Lv2Description
{
    const char* uri;
    const char* const* outputIds;
    const char* enabledId;
};

// Defined once by the effect, beside createPlugin.
const Lv2Description& lv2Description();

// The symbol of the latency output; parameter ids never take it.
constexpr const char* lv2LatencySymbol = "latency";

// The key under which the state chunk is stored, relative to the URI.
constexpr const char* lv2StateKeySuffix = "#chunk";

inline bool isLv2OutputId(const Lv2Description& description, const char* id)
{
    return containsId(description.outputIds, id);
}

} // namespace tamber
