// The raw harness: one plug-in instance driven through its effect record with
// nothing in between, for tests that need what PluginInstance deliberately
// hides. Blocks go to processReplacing exactly as given (no splitting, no
// copying, in place when the test says so), text answers land in guarded
// buffers, and the calls come from whichever thread a test chooses.
//
// Its host callback is safe on any thread and on the audio path: it answers
// the version and a stopped transport from memory it owns, and records
// audioMasterAutomate calls in fixed storage with relaxed atomics. It never
// allocates or locks, so a test that counts the allocations and locks of an
// audio thread sees only the plug-in's.
#pragma once

#include "host/plugin_library.h"
#include "vst/vst2_interface.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel_test {

// A text request answered into a buffer far larger than any limit of the
// interface, filled beforehand with a guard pattern.
// result:  what the dispatcher returned.
// text:    the answer up to its NUL, or "<unterminated>" when it has none.
// written: bytes that no longer hold the pattern (the text and its NUL when
//          the plug-in kept to its limit).
struct GuardedText
{
    VstIntPtr result;
    std::string text;
    int written;
};
GuardedText askText(AEffect* effect, VstInt32 opcode, VstInt32 index = 0);

// One audioMasterAutomate call: the parameter index and its normalised value.
struct Automation
{
    int index;
    float value;
    bool operator==(const Automation& other) const
    {
        return index == other.index && value == other.value;
    }
};

class RawPlugin
{
  public:
    // Loads the library and creates one instance through its entry point;
    // fails the current test when either goes wrong (loaded() says so).
    explicit RawPlugin(const std::string& path);
#ifdef KORVEL_PLUGIN_PATH
    RawPlugin() : RawPlugin(KORVEL_PLUGIN_PATH) {}
#endif
    // Switches the instance off, closes it and unloads the library.
    ~RawPlugin();

    RawPlugin(const RawPlugin&) = delete;
    RawPlugin& operator=(const RawPlugin&) = delete;

    bool loaded() const
    {
        return effect != nullptr;
    }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f);

    // Switched off, rate and block size announced, switched on: how a host
    // (re)starts an instance.
    void start(double rate = 44100.0, int blockSize = 512);

    void set(int index, float normalised)
    {
        effect->setParameter(effect, index, normalised);
    }
    float get(int index)
    {
        return effect->getParameter(effect, index);
    }

    // Text answers, through a guarded buffer.
    std::string text(VstInt32 opcode, int index)
    {
        return askText(effect, opcode, index).text;
    }
    std::string name(int index)
    {
        return text(effGetParamName, index);
    }
    std::string label(int index)
    {
        return text(effGetParamLabel, index);
    }
    std::string display(int index)
    {
        return text(effGetParamDisplay, index);
    }
    // Sets a parameter from text in its own units (or a choice text); true
    // when the plug-in took it.
    bool type(int index, const char* value);

    // The whole state chunk, or nothing when the plug-in hands none out.
    std::vector<std::uint8_t> chunk();

    // One processReplacing call. The host may hand the same buffers for input
    // and output.
    void process(float* inLeft, float* inRight, float* outLeft, float* outRight, int frames);

    // A stereo signal through the plug-in in blocks whose sizes nextBlock()
    // chooses (cut short at the end), on separate buffers; the outputs fill
    // outLeft and outRight.
    template <typename NextBlock>
    void render(const std::vector<float>& left, const std::vector<float>& right,
                std::vector<float>& outLeft, std::vector<float>& outRight, NextBlock nextBlock)
    {
        std::vector<float> inLeft = left;
        std::vector<float> inRight = right;
        outLeft.assign(left.size(), 0.0f);
        outRight.assign(left.size(), 0.0f);
        forEachBlock(left.size(), nextBlock, [&](std::size_t start, int frames) {
            process(&inLeft[start], &inRight[start], &outLeft[start], &outRight[start], frames);
        });
    }
    // The same in blocks of one size, returning the outputs.
    std::pair<std::vector<float>, std::vector<float>>
    render(const std::vector<float>& left, const std::vector<float>& right, int blockSize);

    // The same, processed in place: each block's outputs are its inputs.
    template <typename NextBlock>
    void renderInPlace(const std::vector<float>& left, const std::vector<float>& right,
                       std::vector<float>& outLeft, std::vector<float>& outRight,
                       NextBlock nextBlock)
    {
        outLeft = left;
        outRight = right;
        forEachBlock(left.size(), nextBlock, [&](std::size_t start, int frames) {
            process(&outLeft[start], &outRight[start], &outLeft[start], &outRight[start], frames);
        });
    }

    // audioMasterAutomate calls for parameter `index` since creation, from
    // any thread.
    long automations(int index) const;
    // Every audioMasterAutomate call since the last clearAutomationLog, in
    // order. Fails the current test if more came than the log holds. Read it
    // only while no other thread drives the plug-in.
    std::vector<Automation> automationLog() const;
    void clearAutomationLog()
    {
        logged.store(0, std::memory_order_relaxed);
    }

    AEffect* effect = nullptr;

  private:
    template <typename NextBlock, typename Process>
    static void forEachBlock(std::size_t length, NextBlock& nextBlock, Process process)
    {
        std::size_t start = 0;
        while (start < length) {
            const auto wanted = static_cast<std::size_t>(nextBlock());
            const int frames = static_cast<int>(wanted < length - start ? wanted : length - start);
            process(start, frames);
            start += static_cast<std::size_t>(frames);
        }
    }

    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                              void* ptr, float opt);

    static constexpr int countedIndices = 32;
    static constexpr int logCapacity = 4096;

    // library:        the loaded library; empty when loading failed.
    // timeInfo:       a stopped transport at 120 bpm, answered to every query.
    // automateCounts: audioMasterAutomate calls per index.
    // log, logged:    the calls in order; `logged` counts past the capacity,
    //                 so an overflow shows.
    std::optional<korvel::PluginLibrary> library;
    VstTimeInfo timeInfo = {0.0, 44100.0, 0.0, 0.0, 120.0, 0.0, 0.0,
                            0.0, 4,       4,   0,   0,     0,   kVstTempoValid | kVstTimeSigValid};
    std::atomic<long> automateCounts[countedIndices] = {};
    Automation log[logCapacity] = {};
    std::atomic<long> logged{0};
};

} // namespace korvel_test
