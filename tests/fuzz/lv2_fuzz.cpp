// Arbitrary LV2 host behaviour, in sequence, on a fresh instance per input:
// control ports set to anything (NaN, infinities, values far outside the
// range), state saved, restored from what was saved, from a damaged copy or
// from fuzz bytes, activation again, ports connected to other buffers (audio
// in place or apart) and runs of any length in between. After every run the
// outputs must be finite, the latency port must read the plug-in's delay,
// and once "power" has been on for longer than its switching ramp, no
// sample may exceed the highest ceiling the instance has been set to.
#include "framework/core/plugin.h"
#include "framework/lv2/lv2_ports.h"
#include "tests/fuzz/fuzz_reader.h"

#include "lv2/atom/atom.h"
#include "lv2/core/lv2.h"
#include "lv2/state/state.h"
#include "lv2/urid/urid.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using fuzz::Reader;

constexpr int maxFrames = 1024;

[[noreturn]] void fail(const char* what, double value)
{
    std::fprintf(stderr, "lv2 fuzz: %s (%g)\n", what, value);
    std::abort();
}

// What the plug-in's own description says, read once from an instance of
// the effect: the port layout and the ranges of the control inputs.
struct Layout
{
    int inputs = 0;
    int outputs = 0;
    int latencyDelay = 0;
    std::vector<tamber::ParameterDescriptor> parameters;
    std::vector<bool> isOutput;
    int firstParameterPort() const { return inputs + outputs; }
    int latencyPort() const { return firstParameterPort() + int(parameters.size()); }
    int portCount() const { return latencyPort() + 1; }
};

const Layout& layout()
{
    static const Layout described = [] {
        Layout result;
        std::unique_ptr<tamber::Plugin> plugin(tamber::createPlugin());
        if (!plugin)
            fail("no plug-in", 0.0);
        result.inputs = plugin->identity().numInputs;
        result.outputs = plugin->identity().numOutputs;
        result.latencyDelay = plugin->identity().latencySamples;
        result.parameters = plugin->parameters();
        for (const auto& parameter : plugin->parameters())
            result.isOutput.push_back(
                tamber::isLv2OutputId(tamber::lv2Description(), parameter.id.c_str()));
        return result;
    }();
    return described;
}

// The host side: URIDs, and a property store for save and restore.
struct Host
{
    std::vector<std::string> uris;
    LV2_URID_Map map{this, mapUri};
    LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* features[2] = {&mapFeature, nullptr};

    // The last state saved (or handed in): key, type and bytes.
    LV2_URID key = 0;
    LV2_URID type = 0;
    std::vector<std::uint8_t> bytes;
    bool stored = false;

    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& host = *static_cast<Host*>(handle);
        for (std::size_t i = 0; i < host.uris.size(); ++i) {
            if (host.uris[i] == uri)
                return LV2_URID(i + 1);
        }
        host.uris.emplace_back(uri);
        return LV2_URID(host.uris.size());
    }
    static LV2_State_Status store(LV2_State_Handle handle, std::uint32_t key, const void* value,
                                  std::size_t size, std::uint32_t type, std::uint32_t /*flags*/)
    {
        auto& host = *static_cast<Host*>(handle);
        const auto* data = static_cast<const std::uint8_t*>(value);
        host.key = key;
        host.type = type;
        host.bytes.assign(data, data + size);
        host.stored = true;
        return LV2_STATE_SUCCESS;
    }
    static const void* retrieve(LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                                std::uint32_t* type, std::uint32_t* flags)
    {
        auto& host = *static_cast<Host*>(handle);
        if (!host.stored || key != host.key)
            return nullptr;
        *size = host.bytes.size();
        *type = host.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // A zero-length state still needs an address.
        return host.bytes.empty() ? static_cast<const void*>(&host.key) : host.bytes.data();
    }
};

// The plain value of one parameter in a saved chunk (the layout of
// framework/state_chunk.h), or NaN when the chunk does not hold it.
float plainInChunk(const std::vector<std::uint8_t>& chunk, const std::string& id)
{
    if (chunk.size() < 12)
        return std::numeric_limits<float>::quiet_NaN();
    std::uint32_t count;
    std::memcpy(&count, chunk.data() + 8, 4);
    std::size_t p = 12;
    for (std::uint32_t entry = 0; entry < count && p < chunk.size(); ++entry) {
        const std::size_t length = chunk[p];
        if (p + 1 + length + 8 > chunk.size())
            break;
        if (length == id.size() && std::memcmp(chunk.data() + p + 1, id.data(), length) == 0) {
            float plain;
            std::memcpy(&plain, chunk.data() + p + 1 + length, 4);
            return plain;
        }
        p += 1 + length + 8;
    }
    return std::numeric_limits<float>::quiet_NaN();
}

// A control value: raw bits (NaN, infinities, anything) or a point of the
// parameter's range, a little beyond it at both ends.
float controlValue(Reader& reader, const tamber::ParameterDescriptor& parameter)
{
    const std::uint8_t kind = reader.byte();
    if (kind % 4 == 0)
        return reader.value<float>();
    const float position = float(reader.value<std::uint16_t>()) / 65535.0f * 1.2f - 0.1f;
    return parameter.minimum + position * (parameter.maximum - parameter.minimum);
}

// The rates an instance is made at: common ones and ones no device has.
double sampleRateOf(std::uint8_t choice)
{
    const double rates[] = {44100.0,  48000.0,  96000.0,
                            192000.0, 22050.0,  8000.0,
                            0.0,      -48000.0, std::numeric_limits<double>::quiet_NaN(),
                            1e12};
    return rates[choice % (sizeof rates / sizeof rates[0])];
}

// The rate the plug-in works at for a rate it is given (effect/korvel_prepare.cpp).
double workingRate(double rate)
{
    return rate > 1000.0 && rate <= 10000000.0 ? rate : 44100.0;
}

struct Session
{
    Host host;
    const LV2_Descriptor* descriptor = nullptr;
    const LV2_State_Interface* state = nullptr;
    LV2_Handle instance = nullptr;
    double rate = 44100.0;

    // Two sets of control buffers, so that a reconnection changes what the
    // plug-in reads; four audio buffers, so audio can run in place or apart.
    std::vector<float> controls[2];
    std::vector<float> audio[4];
    int controlSet = 0;
    bool inPlace = false;

    // The highest ceiling gain the instance has held, and how many frames
    // have run with power on since it was last off.
    float ceilingBound = 0.0f;
    long framesPowered = 0;

    void connectAll()
    {
        const Layout& ports = layout();
        for (int i = 0; i < ports.inputs; ++i)
            descriptor->connect_port(instance, std::uint32_t(i), audio[i].data());
        for (int i = 0; i < ports.outputs; ++i) {
            float* buffer = inPlace ? audio[i].data() : audio[2 + i].data();
            descriptor->connect_port(instance, std::uint32_t(ports.inputs + i), buffer);
        }
        std::vector<float>& set = controls[controlSet];
        for (int port = ports.firstParameterPort(); port < ports.portCount(); ++port)
            descriptor->connect_port(instance, std::uint32_t(port), &set[std::size_t(port)]);
    }

    // The ceiling and power the instance holds, through a save.
    void observeSettings(float& ceilingDb, float& power)
    {
        Host probe;
        if (state->save(instance, Host::store, &probe, 0, nullptr) != LV2_STATE_SUCCESS)
            fail("save failed", 0.0);
        ceilingDb = plainInChunk(probe.bytes, "ceiling");
        power = plainInChunk(probe.bytes, "power");
        if (std::isnan(ceilingDb) || std::isnan(power))
            fail("a saved state without ceiling or power", 0.0);
    }

    void run(Reader& reader)
    {
        const Layout& ports = layout();
        const std::uint32_t frames = reader.value<std::uint16_t>() % (maxFrames + 1);
        const std::uint8_t shape = reader.byte();
        float level = reader.value<float>();
        if (!std::isfinite(level))
            level = 1.0f;
        level = std::fmax(-64.0f, std::fmin(64.0f, level));
        std::uint32_t noise = reader.value<std::uint32_t>();
        for (std::uint32_t n = 0; n < frames; ++n) {
            noise = noise * 1664525u + 1013904223u;
            float sample = level;
            if (shape % 3 == 1)
                sample = (n / (1 + shape / 3)) % 2 == 0 ? level : -level;
            else if (shape % 3 == 2)
                sample = level * (float(noise >> 8) / 8388608.0f - 1.0f);
            audio[0][n] = sample;
            audio[1][n] = shape % 2 == 0 ? -sample : sample * 0.5f;
        }

        descriptor->run(instance, frames);

        const float latency = controls[controlSet][std::size_t(ports.latencyPort())];
        if (latency != float(ports.latencyDelay))
            fail("the latency port reads another delay", double(latency));
        for (int port = ports.firstParameterPort(); port < ports.latencyPort(); ++port) {
            const float value = controls[controlSet][std::size_t(port)];
            if (ports.isOutput[std::size_t(port - ports.firstParameterPort())] &&
                !std::isfinite(value))
                fail("a meter port is not finite", double(value));
        }
        if (frames == 0)
            return;

        float ceilingDb = 0.0f;
        float power = 0.0f;
        observeSettings(ceilingDb, power);
        ceilingBound = std::fmax(ceilingBound, powf(10.0f, ceilingDb / 20.0f));
        // The switch ramps over 10 ms (counted twice here, for any rounding
        // of its step); past that the output is the limited signal alone.
        const long rampFrames = 2 * long(std::ceil(workingRate(rate) * 0.01));
        const bool limited = power >= 0.5f && framesPowered >= rampFrames;
        framesPowered = power >= 0.5f ? framesPowered + long(frames) : 0;

        for (int channel = 0; channel < ports.outputs; ++channel) {
            const float* out = inPlace ? audio[channel].data() : audio[2 + channel].data();
            for (std::uint32_t n = 0; n < frames; ++n) {
                if (!std::isfinite(out[n]))
                    fail("an output sample is not finite", double(out[n]));
                if (limited && std::fabs(out[n]) > ceilingBound * 1.000001f)
                    fail("an output sample is above the ceiling", double(out[n]));
            }
        }
    }

    void restore(Reader& reader)
    {
        const std::uint8_t kind = reader.byte();
        const LV2_URID chunkType = Host::mapUri(&host, LV2_ATOM__Chunk);
        if (kind % 4 == 1 && host.stored) {
            // A damaged copy of what was saved: one byte changed, or cut.
            const std::size_t at = reader.value<std::uint16_t>() % (host.bytes.size() + 1);
            if (kind & 0x10)
                host.bytes.resize(at);
            else if (at < host.bytes.size())
                host.bytes[at] ^= std::uint8_t(1 + reader.byte() % 255);
        } else if (kind % 4 == 2) {
            // Bytes from the input, under the plug-in's key.
            host.bytes = reader.bytes(reader.byte() * 2u);
            host.key = Host::mapUri(
                &host,
                (std::string(tamber::lv2Description().uri) + tamber::lv2StateKeySuffix).c_str());
            host.type = kind & 0x20 ? Host::mapUri(&host, LV2_ATOM__String) : chunkType;
            host.stored = true;
        } else if (kind % 4 == 3) {
            host.stored = false; // nothing to find
        }
        state->restore(instance, Host::retrieve, &host, 0, nullptr);
        // Whatever was restored counts towards the bound from now on.
        float ceilingDb = 0.0f;
        float power = 0.0f;
        observeSettings(ceilingDb, power);
        ceilingBound = std::fmax(ceilingBound, powf(10.0f, ceilingDb / 20.0f));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader reader{data, size};
    const Layout& ports = layout();
    Session session;
    session.descriptor = lv2_descriptor(0);
    if (session.descriptor == nullptr || session.descriptor->extension_data == nullptr)
        std::abort();
    session.state = static_cast<const LV2_State_Interface*>(
        session.descriptor->extension_data(LV2_STATE__interface));
    if (session.state == nullptr)
        std::abort();

    session.rate = sampleRateOf(reader.byte());
    session.instance = session.descriptor->instantiate(session.descriptor, session.rate, "",
                                                       session.host.features);
    if (session.instance == nullptr)
        std::abort();
    for (auto& set : session.controls) {
        set.assign(std::size_t(ports.portCount()), 0.0f);
        for (std::size_t i = 0; i < ports.parameters.size(); ++i)
            set[std::size_t(ports.firstParameterPort()) + i] = ports.parameters[i].defaultValue;
    }
    for (auto& buffer : session.audio)
        buffer.assign(maxFrames, 0.0f);
    session.connectAll();
    session.descriptor->activate(session.instance);
    float ceilingDb = 0.0f;
    float power = 0.0f;
    session.observeSettings(ceilingDb, power);
    session.ceilingBound = powf(10.0f, ceilingDb / 20.0f);

    for (int request = 0; request < 96 && !reader.done(); ++request) {
        const std::uint8_t kind = reader.byte();
        switch (kind % 8) {
        case 0:
        case 1: {
            const std::size_t index = reader.byte() % ports.parameters.size();
            const float value = controlValue(reader, ports.parameters[index]);
            session.controls[session.controlSet][std::size_t(ports.firstParameterPort()) + index] =
                value;
            break;
        }
        case 2:
        case 3:
            session.run(reader);
            break;
        case 4:
            if (session.state->save(session.instance, Host::store, &session.host, 0, nullptr) !=
                LV2_STATE_SUCCESS)
                fail("save failed", 0.0);
            break;
        case 5:
            session.restore(reader);
            break;
        case 6:
            session.descriptor->deactivate(session.instance);
            session.descriptor->activate(session.instance);
            break;
        case 7:
            session.controlSet = (kind >> 3) & 1;
            session.inPlace = (kind >> 4) & 1;
            session.connectAll();
            break;
        }
    }

    session.descriptor->deactivate(session.instance);
    session.descriptor->cleanup(session.instance);
    return 0;
}
