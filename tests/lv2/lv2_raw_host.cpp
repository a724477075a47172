/*
 * Plays the host's part against an LV2 library through its raw C functions. RawLv2Host finds the
 * descriptor, hands out URI numbers and keeps saved state in a map that the plug-in fills and
 * reads through callbacks. Lv2Instance owns one plug-in instance with the buffers and control
 * values its ports point at. The order is instantiate, connect, activate, run, then deactivate and
 * cleanup on destruction. The host must outlive its instances, which call through its descriptor
 * and use its feature list.
 */
#include "tests/lv2/lv2_raw_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace lv2test {

namespace {

// Defaults of the control inputs as the bundle declares them, by parameter index.
const float defaultControls[parameterCount] = {-0.5f, -3.0f, 2.0f, 600.0f, 15.0f, 0.3f,
                                               5.0f,  75.0f, 1.0f, 0.0f,   0.0f,  0.0f,
                                               0.0f,  0.0f,  0.0f, 0.0f,   0.0f};

// Travels through the plug-in as the opaque state handle, so the static callbacks can find the map
// to work on.
struct StoreContext
{
    std::map<LV2_URID, StoredValue>* properties;
};

} // namespace

// The feature list and the map handle hold addresses inside this object, so it must stay where it
// was built. The list ends in null, as LV2 requires.
RawLv2Host::RawLv2Host(const std::string& path, bool withUridMap) : library(path)
{
    if ((lv2Descriptor = descriptorAt(0)) == nullptr)
        throw std::runtime_error(path + " has no LV2 descriptor");
    uridMap.handle = this;
    uridMap.map = mapUri;
    uridFeature.URI = LV2_URID__map;
    uridFeature.data = &uridMap;
    if (withUridMap)
        features.push_back(&uridFeature);
    features.push_back(nullptr);
}

// A library without the entry point looks the same as the end of the list: both give null.
const LV2_Descriptor* RawLv2Host::descriptorAt(std::uint32_t index) const
{
    using Entry = const LV2_Descriptor* (*)(std::uint32_t);
    auto entry = reinterpret_cast<Entry>(library.symbol("lv2_descriptor"));
    return entry == nullptr ? nullptr : entry(index);
}

// Numbers are positions plus one, because 0 is not a valid URID. The first URI gets 1, and asking
// again returns the same number.
LV2_URID RawLv2Host::map(const std::string& uri)
{
    const auto found = std::find(uris.begin(), uris.end(), uri);
    if (found != uris.end())
        return static_cast<LV2_URID>(found - uris.begin()) + 1;
    uris.push_back(uri);
    return static_cast<LV2_URID>(uris.size());
}

// Zero or a number never handed out gives an empty string.
std::string RawLv2Host::unmap(LV2_URID urid) const
{
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1] : std::string();
}

LV2_URID RawLv2Host::mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<RawLv2Host*>(handle)->map(uri);
}

LV2_Handle RawLv2Host::instantiate(double sampleRate)
{
    return lv2Descriptor->instantiate(lv2Descriptor, sampleRate, "", features.data());
}

// The extension function is optional in a descriptor. save() and restore() require a plug-in that
// offers this interface.
const LV2_State_Interface* RawLv2Host::stateInterface() const
{
    if (lv2Descriptor->extension_data == nullptr)
        return nullptr;
    return static_cast<const LV2_State_Interface*>(
        lv2Descriptor->extension_data(LV2_STATE__interface));
}

LV2_State_Status RawLv2Host::store(LV2_State_Handle handle, std::uint32_t key, const void* value,
                                   std::size_t size, std::uint32_t type, std::uint32_t flags)
{
    auto& properties = *static_cast<StoreContext*>(handle)->properties;
    // A second store under the same key replaces the first. The bytes are copied because the
    // plug-in's memory need only last for the call.
    StoredValue& stored = properties[key];
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    stored.bytes.assign(bytes, bytes + size);
    stored.type = type;
    stored.flags = flags;
    return LV2_STATE_SUCCESS;
}

// The pointer leads into the map itself, so it holds only while the map is unchanged.
const void* RawLv2Host::retrieve(LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                                 std::uint32_t* type, std::uint32_t* flags)
{
    auto& properties = *static_cast<StoreContext*>(handle)->properties;
    const auto found = properties.find(key);
    if (found == properties.end())
        return nullptr;
    *size = found->second.bytes.size();
    *type = found->second.type;
    *flags = found->second.flags;
    // An empty value is still a value: a pointer, not null.
    static const std::uint8_t nothing = 0;
    return found->second.bytes.empty() ? &nothing : found->second.bytes.data();
}

LV2_State_Status RawLv2Host::save(LV2_Handle instance, std::map<LV2_URID, StoredValue>& properties)
{
    properties.clear();
    StoreContext context{&properties};
    return stateInterface()->save(instance, store, &context, LV2_STATE_IS_POD, features.data());
}

LV2_State_Status RawLv2Host::restore(LV2_Handle instance,
                                     const std::map<LV2_URID, StoredValue>& properties)
{
    // The cast is sound because retrieve only reads the map.
    StoreContext context{const_cast<std::map<LV2_URID, StoredValue>*>(&properties)};
    return stateInterface()->restore(instance, retrieve, &context, 0, features.data());
}

Lv2Instance::Lv2Instance(RawLv2Host& owner, double sampleRate, int frames)
    : host(owner), maxFrames(frames), audioBuffers(4, std::vector<float>(std::size_t(frames)))
{
    instance = host.instantiate(sampleRate);
    if (instance == nullptr)
        throw std::runtime_error("the plug-in refused the instance");
    // Defaults are written before connecting, so the plug-in never sees unset parameter controls.
    // The vectors must not be resized later, since the ports keep their addresses.
    std::copy(defaultControls, defaultControls + parameterCount, controls + firstParameterPort);
    for (std::uint32_t port = 0; port < portCount; ++port)
        connect(port, port < firstParameterPort ? static_cast<void*>(audioBuffers[port].data())
                                                : static_cast<void*>(&controls[port]));
}

Lv2Instance::~Lv2Instance()
{
    const LV2_Descriptor* descriptor = host.descriptor();
    // Deactivation has to pair with an earlier activation, while cleanup is due either way.
    if (active && descriptor->deactivate != nullptr)
        descriptor->deactivate(instance);
    descriptor->cleanup(instance);
}

void Lv2Instance::connect(std::uint32_t port, void* data)
{
    host.descriptor()->connect_port(instance, port, data);
}

void Lv2Instance::activate()
{
    host.descriptor()->activate(instance);
    active = true;
}

void Lv2Instance::run(std::uint32_t frames)
{
    host.descriptor()->run(instance, frames);
}

// Replaces both vectors, which must be equally long, with the output. The block size must be at
// least 1, or the loop would not advance.
void Lv2Instance::process(std::vector<float>& left, std::vector<float>& right, int blockSize)
{
    const int total = static_cast<int>(left.size());
    for (int start = 0, frames = 0; start < total; start += frames) {
        // The last block may be short, and no block exceeds the buffers: 1000 frames in blocks of
        // 128 end with 104.
        frames = std::min({blockSize, total - start, maxFrames});
        std::copy_n(left.begin() + start, frames, audioBuffers[0].begin());
        std::copy_n(right.begin() + start, frames, audioBuffers[1].begin());
        run(static_cast<std::uint32_t>(frames));
        std::copy_n(audioBuffers[2].begin(), frames, left.begin() + start);
        std::copy_n(audioBuffers[3].begin(), frames, right.begin() + start);
    }
}

} // namespace lv2test
