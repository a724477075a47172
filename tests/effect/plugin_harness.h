// A minimal host for the effect's library tests: loads korvel.so with the
// dynamic loader, creates one instance through VSTPluginMain, records every
// audioMasterAutomate call in order, and hands blocks to processReplacing
// exactly as given (no splitting, no copying), so a test controls every call.
#pragma once

#include "vst/vst2_interface.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class LoadedPlugin
{
  public:
    explicit LoadedPlugin(const char* path = KORVEL_PLUGIN_PATH)
    {
        library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
            return;
        }
        auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
        if (entry == nullptr) {
            ADD_FAILURE() << "VSTPluginMain is not exported";
            return;
        }
        effect = entry(&LoadedPlugin::callback);
        if (effect == nullptr) {
            ADD_FAILURE() << "VSTPluginMain returned null";
            return;
        }
        effect->user = this;
    }

    ~LoadedPlugin()
    {
        if (effect != nullptr)
            effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        if (library != nullptr)
            dlclose(library);
    }

    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool loaded() const { return effect != nullptr; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    // Sample rate and block size, then mains on, as a host starts an instance.
    void start(double rate = 44100.0, int blockSize = 512)
    {
        dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        dispatch(effSetBlockSize, 0, blockSize);
        dispatch(effMainsChanged, 0, 1);
    }

    void set(int index, float normalised) { effect->setParameter(effect, index, normalised); }
    float get(int index) { return effect->getParameter(effect, index); }

    std::string text(VstInt32 opcode, int index)
    {
        char buffer[256] = {};
        dispatch(opcode, index, 0, buffer);
        return buffer;
    }
    std::string name(int index) { return text(effGetParamName, index); }
    std::string label(int index) { return text(effGetParamLabel, index); }
    std::string display(int index) { return text(effGetParamDisplay, index); }

    // Sets a parameter from text in its own units (or a choice text).
    bool type(int index, const char* value)
    {
        return dispatch(effString2Parameter, index, 0, const_cast<char*>(value)) == 1;
    }

    // One processReplacing call on separate input and output buffers.
    void processBlock(float* inLeft, float* inRight, float* outLeft, float* outRight, int frames)
    {
        float* inputs[2] = {inLeft, inRight};
        float* outputs[2] = {outLeft, outRight};
        effect->processReplacing(effect, inputs, outputs, frames);
    }

    // The whole signal in host blocks of blockSize frames; returns the output.
    std::pair<std::vector<float>, std::vector<float>>
    render(const std::vector<float>& left, const std::vector<float>& right, int blockSize)
    {
        std::vector<float> inLeft = left;
        std::vector<float> inRight = right;
        std::vector<float> outLeft(left.size());
        std::vector<float> outRight(left.size());
        for (size_t start = 0; start < left.size(); start += static_cast<size_t>(blockSize)) {
            const int frames = static_cast<int>(
                std::min<size_t>(static_cast<size_t>(blockSize), left.size() - start));
            processBlock(&inLeft[start], &inRight[start], &outLeft[start], &outRight[start],
                         frames);
        }
        return {outLeft, outRight};
    }

    std::vector<uint8_t> chunk()
    {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        if (data == nullptr || size <= 0)
            return {};
        const auto* bytes = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(bytes, bytes + size);
    }

    // Every audioMasterAutomate call since the last clear, in order.
    std::vector<std::pair<int, float>> automations;

    AEffect* effect = nullptr;

  private:
    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*,
                              float opt)
    {
        if (opcode == audioMasterVersion)
            return 2400;
        if (opcode == audioMasterAutomate && effect != nullptr && effect->user != nullptr)
            static_cast<LoadedPlugin*>(effect->user)->automations.emplace_back(index, opt);
        return 0;
    }

    void* library = nullptr;
};
