// A bare host for the hostile-host tests: loads korvel.so with the dynamic
// loader, creates instances through VSTPluginMain and calls the record's
// callbacks directly, from whichever thread a test chooses.
//
// Its host callback is safe on any thread and on the audio path: it answers
// the version and the transport from memory it owns and counts
// audioMasterAutomate calls per parameter index in relaxed atomics. It never
// allocates or locks, so a test that counts the allocations and locks of an
// audio thread sees only the plug-in's.
#pragma once

#include "vst/vst2_interface.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace hostile {

// The plug-in's parameter indices, as hosts see them.
enum Index : int
{
    Ceiling = 0,
    Threshold = 1,
    GainMode = 2,
    Attack = 3,
    Release = 4,
    Lookahead = 5,
    Hold = 6,
    Link = 7,
    Power = 8,
    PeakLeft = 9,
    PeakRight = 10,
    PeakHold = 11,
    Loudness = 12,
    GainReduction = 13,
    Integrated = 14,
    OsRate = 15,
    GrMeter = 16,
    parameterCount = 17,
};

constexpr int latencyFrames = 133;
constexpr int programCount = 6;

// Normalised values of the choices: the plug-in decodes the integer part of
// normalised x count + 0.0001, so the middle of each slot is safe.
constexpr float noGain = 1.0f / 6.0f;
constexpr float loudnessMatch = 0.5f;
constexpr float maximize = 5.0f / 6.0f;
constexpr float twoTimes = 0.25f;
constexpr float fourTimes = 0.75f;

// The normalised value of a plain value of a linear parameter.
inline float linear(float plain, float minimum, float maximum)
{
    return (plain - minimum) / (maximum - minimum);
}
inline float ceilingDb(float db)
{
    return linear(db, -12.0f, 0.0f);
}
inline float thresholdDb(float db)
{
    return linear(db, -24.0f, 0.0f);
}

inline float gainOfDb(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// xorshift64: the same numbers on every target, seedable.
struct Random
{
    std::uint64_t state;
    std::uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // -1 .. 1
    double uniform()
    {
        return static_cast<double>(next() >> 11) / static_cast<double>(1ull << 52) - 1.0;
    }
    // 0 .. 1
    float unit() { return static_cast<float>(next() >> 40) / static_cast<float>(1u << 24); }
    // lowest .. highest, both included
    int between(int lowest, int highest)
    {
        return lowest + static_cast<int>(next() % static_cast<std::uint64_t>(highest - lowest + 1));
    }
};

// Band-limited noise whose peaks stand well above its average, at about
// `gain` peak: programme material for the limiter to work on.
inline std::vector<float> programme(std::size_t frames, double gain, std::uint64_t seed)
{
    std::vector<float> samples(frames);
    Random random{seed | 1u};
    double low = 0.0;
    double mid = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        low = 0.995 * low + 0.005 * random.uniform();
        mid = 0.9 * mid + 0.1 * random.uniform();
        samples[i] = static_cast<float>(gain * (4.0 * low + mid + 0.2 * random.uniform()));
    }
    return samples;
}

inline bool allFinite(const float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(samples[i]))
            return false;
    }
    return true;
}

inline float peakOf(const float* samples, std::size_t count)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// One instance of the plug-in and the library it came from.
class Instance
{
  public:
    explicit Instance(const char* path = KORVEL_PLUGIN_PATH)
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
        effect = entry(&Instance::callback);
        if (effect == nullptr) {
            ADD_FAILURE() << "VSTPluginMain returned null";
            return;
        }
        effect->user = this;
    }

    ~Instance()
    {
        if (effect != nullptr) {
            dispatch(effMainsChanged, 0, 0);
            dispatch(effClose);
        }
        if (library != nullptr)
            dlclose(library);
    }

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool loaded() const { return effect != nullptr; }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                       void* ptr = nullptr, float opt = 0.0f)
    {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    }

    // Switched off, rate and block size announced, switched on: how a host
    // (re)starts an instance.
    void start(double rate, int blockSize)
    {
        dispatch(effMainsChanged, 0, 0);
        dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
        dispatch(effSetBlockSize, 0, blockSize);
        dispatch(effMainsChanged, 0, 1);
    }

    void set(int index, float normalised) { effect->setParameter(effect, index, normalised); }
    float get(int index) { return effect->getParameter(effect, index); }

    // One processReplacing call; the host may hand the same buffers for
    // input and output.
    void process(float* inLeft, float* inRight, float* outLeft, float* outRight, int frames)
    {
        float* inputs[2] = {inLeft, inRight};
        float* outputs[2] = {outLeft, outRight};
        effect->processReplacing(effect, inputs, outputs, frames);
    }

    // A stereo signal through the plug-in in blocks whose sizes nextBlock()
    // chooses (cut short at the end); the outputs fill outLeft and outRight.
    template <typename NextBlock>
    void render(const std::vector<float>& left, const std::vector<float>& right,
                std::vector<float>& outLeft, std::vector<float>& outRight, NextBlock nextBlock)
    {
        std::vector<float> inLeft = left;
        std::vector<float> inRight = right;
        outLeft.assign(left.size(), 0.0f);
        outRight.assign(left.size(), 0.0f);
        std::size_t start = 0;
        while (start < left.size()) {
            const int frames = static_cast<int>(
                std::min<std::size_t>(static_cast<std::size_t>(nextBlock()), left.size() - start));
            process(&inLeft[start], &inRight[start], &outLeft[start], &outRight[start], frames);
            start += static_cast<std::size_t>(frames);
        }
    }

    // The same, processed in place: each block's outputs are its inputs.
    template <typename NextBlock>
    void renderInPlace(const std::vector<float>& left, const std::vector<float>& right,
                       std::vector<float>& outLeft, std::vector<float>& outRight,
                       NextBlock nextBlock)
    {
        outLeft = left;
        outRight = right;
        std::size_t start = 0;
        while (start < left.size()) {
            const int frames = static_cast<int>(
                std::min<std::size_t>(static_cast<std::size_t>(nextBlock()), left.size() - start));
            process(&outLeft[start], &outRight[start], &outLeft[start], &outRight[start], frames);
            start += static_cast<std::size_t>(frames);
        }
    }

    // audioMasterAutomate calls for parameter `index` so far.
    long automations(int index) const
    {
        return automateCounts[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
    }

    AEffect* effect = nullptr;

  private:
    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*,
                              float)
    {
        if (opcode == audioMasterVersion)
            return 2400;
        if (effect == nullptr || effect->user == nullptr)
            return 0;
        auto& self = *static_cast<Instance*>(effect->user);
        if (opcode == audioMasterAutomate && index >= 0 && index < countedIndices)
            self.automateCounts[static_cast<std::size_t>(index)].fetch_add(
                1, std::memory_order_relaxed);
        if (opcode == audioMasterGetTime)
            return reinterpret_cast<VstIntPtr>(&self.timeInfo);
        return 0;
    }

    static constexpr int countedIndices = 32;

    // library:        the dlopen handle.
    // timeInfo:       a stopped transport at 120 bpm, answered to every query.
    // automateCounts: audioMasterAutomate calls per index.
    void* library = nullptr;
    VstTimeInfo timeInfo = {0.0, 44100.0, 0.0, 0.0, 120.0, 0.0, 0.0,
                            0.0, 4,       4,   0,   0,     0,   kVstTempoValid | kVstTimeSigValid};
    std::atomic<long> automateCounts[countedIndices] = {};
};

// Seconds from an environment variable, or the fallback when it is unset or
// not a positive number.
inline double secondsFromEnvironment(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr)
        return fallback;
    const double value = std::strtod(text, nullptr);
    return value > 0.0 ? value : fallback;
}

} // namespace hostile
