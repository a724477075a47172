// What the fuzz targets share: one plug-in instance created through
// VSTPluginMain as a host creates it, with a host callback that answers the
// four requests the plug-in makes.
#pragma once

#include "framework/vst2/entry.h"
#include "vst/vst2_interface.h"

namespace fuzz {

// The transport the fuzz host reports; a target may change it between calls.
// Null answers the time request with null.
extern const VstTimeInfo* transport;

VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                       float opt);

} // namespace fuzz
