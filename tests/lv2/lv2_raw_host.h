// A small LV2 host of our own for the tests: loads a plug-in library with
// dlopen, as a host does, and drives one instance through its descriptor. It
// maps URIs, stores and retrieves state in memory, and needs no Turtle
// reader, so it runs under emulation as well. The port layout is what the
// bundle describes (checked against the Turtle by the lilv test).
#pragma once

#include "host/plugin_library.h"
#include "lv2/core/lv2.h"
#include "lv2/state/state.h"
#include "lv2/urid/urid.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2test {

// Korvel's ports: audio in 1 and 2, audio out 1 and 2, one control per
// parameter in parameter index order, then the latency output.
constexpr std::uint32_t firstParameterPort = 4;
constexpr std::uint32_t parameterCount = 17;
constexpr std::uint32_t latencyPort = firstParameterPort + parameterCount;
constexpr std::uint32_t portCount = latencyPort + 1;
constexpr std::uint32_t parameterPort(int index)
{
    return firstParameterPort + std::uint32_t(index);
}

// One stored state property.
struct StoredValue
{
    std::vector<std::uint8_t> bytes;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
};

class RawLv2Host
{
  public:
    // Loads the library (throws std::runtime_error when it cannot) and finds
    // descriptor 0. withUridMap: whether instances get the urid:map feature.
    RawLv2Host(const std::string& path, bool withUridMap = true);
    RawLv2Host(const RawLv2Host&) = delete;
    RawLv2Host& operator=(const RawLv2Host&) = delete;

    const LV2_Descriptor* descriptor() const { return lv2Descriptor; }
    // The descriptor the library answers for an index.
    const LV2_Descriptor* descriptorAt(std::uint32_t index) const;

    LV2_URID map(const std::string& uri);
    std::string unmap(LV2_URID urid) const;

    LV2_Handle instantiate(double sampleRate);
    const LV2_State_Interface* stateInterface() const;

    // Saves the instance's state into `properties` (cleared first).
    LV2_State_Status save(LV2_Handle instance, std::map<LV2_URID, StoredValue>& properties);
    // Restores the instance from `properties`.
    LV2_State_Status restore(LV2_Handle instance,
                             const std::map<LV2_URID, StoredValue>& properties);

  private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static LV2_State_Status store(LV2_State_Handle handle, std::uint32_t key, const void* value,
                                  std::size_t size, std::uint32_t type, std::uint32_t flags);
    static const void* retrieve(LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                                std::uint32_t* type, std::uint32_t* flags);

    // library: the loaded bundle binary. lv2Descriptor: descriptor 0.
    // uris: URI of URID i + 1. uridMap, uridFeature, features: what
    // instantiate hands over (features is null-ended).
    korvel::PluginLibrary library;
    const LV2_Descriptor* lv2Descriptor = nullptr;
    std::vector<std::string> uris;
    LV2_URID_Map uridMap{};
    LV2_Feature uridFeature{};
    std::vector<const LV2_Feature*> features;
};

// An instance with its own buffers: every control port connected to a float
// of its own (inputs at their Turtle defaults), the audio ports to separate
// blocks of up to maxFrames frames.
class Lv2Instance
{
  public:
    Lv2Instance(RawLv2Host& host, double sampleRate, int maxFrames);
    ~Lv2Instance();
    Lv2Instance(const Lv2Instance&) = delete;
    Lv2Instance& operator=(const Lv2Instance&) = delete;

    LV2_Handle handle() const { return instance; }
    float& control(std::uint32_t port) { return controls[port]; }
    void activate();
    void connect(std::uint32_t port, void* data);

    // Processes non-interleaved stereo in blocks of blockSize frames; the
    // result replaces `left` and `right`.
    void process(std::vector<float>& left, std::vector<float>& right, int blockSize);
    void run(std::uint32_t frames);
    float* audio(int port) { return audioBuffers[static_cast<std::size_t>(port)].data(); }

  private:
    RawLv2Host& host;
    LV2_Handle instance = nullptr;
    bool active = false;
    int maxFrames;
    float controls[portCount] = {};
    std::vector<std::vector<float>> audioBuffers;
};

} // namespace lv2test
