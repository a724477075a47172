// What a VST 3 host sees of a tamber::Plugin beyond its parameters: the
// class id, the category and which parameters the plug-in writes itself.
// The effect defines it once, beside createPlugin (effect/korvel_vst3.cpp).
//
// Host parameter ids: parameter index i is id i; the program list's
// program-change parameter has the id programParameterId. Ids are in every
// saved automation lane and so never change.
#pragma once

#include "framework/core/id_list.h"

#include <cstdint>

namespace tamber {

// classId:       the class's 16 bytes, as hosts store them in sessions;
//                published once and never changed.
// subCategories: the class's subcategories ("Fx|Dynamics").
// url, email:    the vendor's, for the factory information.
// outputIds:     ids of the parameters the plug-in writes itself (meters),
//                null-ended: read-only for the host, reported back in the
//                output parameter changes.
// powerId:       id of the on/off parameter presented to the host as its
//                bypass (host value = 1 - on/off), or null.
struct Vst3Description
{
    unsigned char classId[16];
    const char* subCategories;
    const char* url;
    const char* email;
    const char* const* outputIds;
    const char* powerId;
};

const Vst3Description& vst3Description();

// The id of the program-change parameter: beyond every parameter index.
constexpr std::uint32_t vst3ProgramParameterId = 0x10000;
// The id of the program list, and of the one unit that uses it.
constexpr std::int32_t vst3ProgramListId = 1;

inline bool isVst3OutputId(const Vst3Description& description, const char* id)
{
    return containsId(description.outputIds, id);
}

} // namespace tamber
