// Compiled into each plug-in library (not into the framework's static
// library), so the exported entry point is always linked in.
#include "framework/vst2/entry.h"

#include "framework/core/plugin.h"
#include "framework/vst2/dispatcher.h"

#include <cstdlib>

namespace tamber {

void setParameterProc(AEffect* effect, VstInt32 index, float value)
{
    if (effect == nullptr || effect->object == nullptr || index < 0)
        return;
    static_cast<Plugin*>(effect->object)->setParameterValue(index, value);
}

float getParameterProc(AEffect* effect, VstInt32 index)
{
    if (effect == nullptr || effect->object == nullptr || index < 0)
        return 0.0f;
    return static_cast<Plugin*>(effect->object)->getParameterValue(index);
}

void processReplacingProc(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames)
{
    if (effect == nullptr || effect->object == nullptr || sampleFrames < 1)
        return;
    static_cast<Plugin*>(effect->object)->processHostBlock(inputs, outputs, sampleFrames);
}

} // namespace tamber

extern "C" AEffect* VSTPluginMain(audioMasterCallback hostCallback)
{
    using namespace tamber;

    if (hostCallback != nullptr &&
        hostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;

    // The effect is created with a non-throwing new, so a failed allocation
    // of the object itself gives null here.
    Plugin* plugin = createPlugin();
    if (plugin == nullptr)
        return nullptr;

    // Zero-filled, and released with free() by the close request.
    auto* effect = static_cast<AEffect*>(std::calloc(1, sizeof(AEffect)));
    if (effect == nullptr) {
        delete plugin;
        return nullptr;
    }

    const int numPrograms = static_cast<int>(plugin->programs.size());
    effect->magic = kEffectMagic;
    effect->dispatcher = dispatcherProc;
    effect->process = nullptr;
    effect->setParameter = setParameterProc;
    effect->getParameter = getParameterProc;
    effect->numPrograms = numPrograms > 0 ? numPrograms : 1;
    effect->numParams = plugin->numParameters();
    effect->numInputs = plugin->numInputs;
    effect->numOutputs = plugin->numOutputs;
    effect->flags = effFlagsCanReplacing | effFlagsProgramChunks;
    if (plugin->isSynth)
        effect->flags |= effFlagsIsSynth;
    effect->initialDelay = plugin->initialDelay;
    effect->ioRatio = 1.0f;
    effect->object = plugin;
    effect->uniqueID = plugin->uniqueId;
    effect->version = plugin->version;
    effect->processReplacing = processReplacingProc;
    effect->processDoubleReplacing = nullptr;

    plugin->effect = effect;
    plugin->hostCallback = hostCallback;
    return effect;
}
