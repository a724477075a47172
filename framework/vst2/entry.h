// The library's exported entry point.
#pragma once

#include "vst/vst2_interface.h"

// Called by the host once per instance: asks the host for its version,
// creates the effect through tamber::createPlugin and returns its record, or
// null when the host refuses (version 0) or the instance cannot be created.
extern "C" __attribute__((visibility("default"))) AEffect*
VSTPluginMain(audioMasterCallback hostCallback);
