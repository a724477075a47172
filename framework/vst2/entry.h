// The library's exported entry point and the record callbacks that forward
// the host's parameter and audio calls to the effect object.
#pragma once

#include "vst/vst2_interface.h"

namespace tamber {

void setParameterProc(AEffect* effect, VstInt32 index, float value);
float getParameterProc(AEffect* effect, VstInt32 index);
void processReplacingProc(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);

} // namespace tamber

// Called by the host once per instance: asks the host for its version,
// creates the effect through tamber::createPlugin and returns its record, or
// null when the host refuses (version 0) or the instance cannot be created.
extern "C" __attribute__((visibility("default"))) AEffect*
VSTPluginMain(audioMasterCallback hostCallback);
