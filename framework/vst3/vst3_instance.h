// The VST 3 class's instance, made by the module's factory.
#pragma once

#include "framework/core/plugin.h"
#include "vst3/vst3_interface.h"

namespace tamber {

// Makes the instance around plugin, which it owns from here on (deleted at
// once when refused: the class is a stereo effect), and answers interface
// iid of it in *object (null on failure), as a factory's createInstance
// answers. object is not null.
vst3::tresult createVst3Instance(Plugin* plugin, vst3::FIDString iid, void** object);

} // namespace tamber
