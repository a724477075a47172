// Compiled into each plug-in library (not into the framework's static
// library), so the exported entry point is always linked in.
#include "framework/vst2/entry.h"

#include "framework/vst2/vst2_instance.h"

#include <new>

extern "C" AEffect* VSTPluginMain(audioMasterCallback hostCallback)
{
    using namespace tamber;

    if (hostCallback != nullptr &&
        hostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;

    // The effect and the instance are created with a non-throwing new, so a
    // failed allocation of either gives null here.
    Plugin* plugin = createPlugin();
    if (plugin == nullptr)
        return nullptr;
    auto* instance = new (std::nothrow) Vst2Instance(plugin, hostCallback);
    if (instance == nullptr) {
        delete plugin;
        return nullptr;
    }
    return instance->record();
}
