// The LV2 boundary: the library's exported lv2_descriptor and the instance
// callbacks, driving the same tamber::Plugin as the VST 2.4 entry point.
// Compiled into each LV2 plug-in library (not into the framework's static
// library), so the exported entry point is always linked in.
//
// What differs from the VST 2.4 side:
//   - parameters arrive as plain values in control ports that the host owns;
//     the plug-in reads them at the start of every block and applies those
//     that changed since it last looked, through the same writer as typed
//     values (NaN ignored, out-of-range clamped);
//   - meters and the latency are written into control outputs after every
//     block (and when the port is connected, so hosts read them before the
//     first block);
//   - the state extension carries the same chunk as effGetChunk/effSetChunk,
//     as an atom:Chunk under the key <uri>#chunk.
// The work around each block (flush-to-zero, prepare, reset hand-off, output
// clearing, in-place buffers) is the core's, shared with VST 2.4.
#include "framework/core/plugin.h"
#include "framework/lv2/lv2_ports.h"

#include "lv2/atom/atom.h"
#include "lv2/core/lv2.h"
#include "lv2/state/state.h"
#include "lv2/urid/urid.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace tamber {
namespace {

// One LV2 instance.
//
// plugin:          the effect object; owned.
// ports:           the host's buffer for every port, in port order (null
//                  until connected); see lv2_ports.h for the order.
// isOutputControl: per parameter, whether its port is a control output.
// lastControl:     per parameter, the port value applied last; NaN before
//                  the first one, so that any value counts as a change.
// inputs, outputs: the audio buffers of the current block, as the framework
//                  takes them.
// chunkType, chunkKey: the mapped URIDs of atom:Chunk and <uri>#chunk; 0
//                  when the host maps no URIs (no state then).
// resetOnChange:   no block has run since activation, so a control change
//                  has nothing to glide from: it resets instead.
// adoptControl:    per parameter, a restored state set it since the last
//                  block: its port value in the next block is taken as seen,
//                  not applied, so the restored value wins over what the host
//                  last set. Parameters the state did not set keep any
//                  change the host made to their ports meanwhile.
// restored:        what the last restore set, per parameter; kept here so
//                  that a restore allocates nothing after the first.
struct Instance
{
    Plugin* plugin = nullptr;
    std::vector<float*> ports;
    std::vector<bool> isOutputControl;
    std::vector<float> lastControl;
    std::vector<float*> inputs;
    std::vector<float*> outputs;
    LV2_URID chunkType = 0;
    LV2_URID chunkKey = 0;
    bool resetOnChange = true;
    std::vector<bool> adoptControl;
    std::vector<bool> restored;

    int firstParameterPort() const
    {
        return plugin->identity().numInputs + plugin->identity().numOutputs;
    }
    int latencyPort() const { return firstParameterPort() + plugin->numParameters(); }

    ~Instance() { delete plugin; }
};

const void* findFeature(const LV2_Feature* const* features, const char* uri)
{
    if (features == nullptr)
        return nullptr;
    for (const LV2_Feature* const* feature = features; *feature != nullptr; ++feature) {
        if ((*feature)->URI != nullptr && std::strcmp((*feature)->URI, uri) == 0)
            return (*feature)->data;
    }
    return nullptr;
}

// Outputs are written whenever the host could look: the meters hold the
// value the effect last published, the latency port the constant delay.
void writeOutputPort(Instance& instance, int port)
{
    float* buffer = instance.ports[static_cast<std::size_t>(port)];
    if (buffer == nullptr)
        return;
    if (port == instance.latencyPort()) {
        *buffer = static_cast<float>(instance.plugin->identity().latencySamples);
        return;
    }
    const int index = port - instance.firstParameterPort();
    if (index >= 0 && index < instance.plugin->numParameters() &&
        instance.isOutputControl[static_cast<std::size_t>(index)])
        *buffer = instance.plugin->getParameterPlain(index);
}

void writeOutputPorts(Instance& instance)
{
    for (int port = instance.firstParameterPort(); port <= instance.latencyPort(); ++port)
        writeOutputPort(instance, port);
}

// Applies the control inputs that changed; true when any did.
bool readControlPorts(Instance& instance)
{
    bool changed = false;
    const int first = instance.firstParameterPort();
    for (int index = 0; index < instance.plugin->numParameters(); ++index) {
        const auto slot = static_cast<std::size_t>(index);
        const float* buffer = instance.ports[static_cast<std::size_t>(first + index)];
        if (buffer == nullptr || instance.isOutputControl[slot])
            continue;
        const float value = *buffer;
        if (std::isnan(value) || value == instance.lastControl[slot])
            continue;
        instance.lastControl[slot] = value;
        if (instance.adoptControl[slot])
            continue;
        instance.plugin->setParameterPlain(index, value);
        changed = true;
    }
    instance.adoptControl.assign(instance.adoptControl.size(), false);
    return changed;
}

LV2_Handle instantiate(const LV2_Descriptor* /*descriptor*/, double sampleRate,
                       const char* /*bundlePath*/, const LV2_Feature* const* features)
{
    auto* instance = new (std::nothrow) Instance;
    if (instance == nullptr)
        return nullptr;
    instance->plugin = createPlugin();
    if (instance->plugin == nullptr) {
        delete instance;
        return nullptr;
    }
    Plugin& plugin = *instance->plugin;
    // The rate is taken as the host gives it; the effect treats a rate it
    // cannot work at (0, negative, NaN, absurdly high) as 44100 Hz.
    plugin.setRate(sampleRate, plugin.maxBlockSize());

    const Lv2Description& description = lv2Description();
    const auto numParameters = static_cast<std::size_t>(plugin.numParameters());
    instance->ports.assign(static_cast<std::size_t>(instance->latencyPort() + 1), nullptr);
    instance->isOutputControl.resize(numParameters);
    for (std::size_t i = 0; i < numParameters; ++i)
        instance->isOutputControl[i] =
            isLv2OutputId(description, plugin.parameters()[i].id.c_str());
    instance->lastControl.assign(numParameters, std::numeric_limits<float>::quiet_NaN());
    instance->adoptControl.assign(numParameters, false);
    instance->restored.assign(numParameters, false);
    instance->inputs.assign(static_cast<std::size_t>(plugin.identity().numInputs), nullptr);
    instance->outputs.assign(static_cast<std::size_t>(plugin.identity().numOutputs), nullptr);

    const auto* map = static_cast<const LV2_URID_Map*>(findFeature(features, LV2_URID__map));
    if (map != nullptr && map->map != nullptr) {
        const std::string key = std::string(description.uri) + lv2StateKeySuffix;
        instance->chunkType = map->map(map->handle, LV2_ATOM__Chunk);
        instance->chunkKey = map->map(map->handle, key.c_str());
    }
    return instance;
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data)
{
    auto& instance = *static_cast<Instance*>(handle);
    if (port >= instance.ports.size())
        return;
    instance.ports[port] = static_cast<float*>(data);
    writeOutputPort(instance, static_cast<int>(port));
}

void activate(LV2_Handle handle)
{
    auto& instance = *static_cast<Instance*>(handle);
    // Settings the host has already put in the ports count from the start,
    // as parameters set before switching a VST 2.4 instance on do.
    readControlPorts(instance);
    instance.plugin->resume();
    instance.resetOnChange = true;
}

void run(LV2_Handle handle, std::uint32_t sampleCount)
{
    auto& instance = *static_cast<Instance*>(handle);
    Plugin& plugin = *instance.plugin;
    if (sampleCount == 0 || sampleCount > static_cast<std::uint32_t>(INT32_MAX)) {
        writeOutputPorts(instance);
        return;
    }

    const FlushToZeroScope flushToZero;
    if (readControlPorts(instance) && instance.resetOnChange)
        plugin.requestReset();
    instance.resetOnChange = false;

    for (std::size_t i = 0; i < instance.inputs.size(); ++i)
        instance.inputs[i] = instance.ports[i];
    for (std::size_t i = 0; i < instance.outputs.size(); ++i)
        instance.outputs[i] = instance.ports[instance.inputs.size() + i];

    AudioBlock block = plugin.beginBlock(instance.inputs.data(), instance.outputs.data(),
                                         static_cast<int>(sampleCount));
    plugin.runBlock(block); // no port attached: an LV2 instance has no MIDI ports
    writeOutputPorts(instance);
}

void deactivate(LV2_Handle handle)
{
    static_cast<Instance*>(handle)->plugin->suspend();
}

void cleanup(LV2_Handle handle)
{
    delete static_cast<Instance*>(handle);
}

LV2_State_Status saveState(LV2_Handle handle, LV2_State_Store_Function store,
                           LV2_State_Handle stateHandle, std::uint32_t /*flags*/,
                           const LV2_Feature* const* /*features*/)
{
    auto& instance = *static_cast<Instance*>(handle);
    if (store == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    if (instance.chunkKey == 0 || instance.chunkType == 0)
        return LV2_STATE_ERR_NO_FEATURE;
    const std::vector<std::uint8_t>& chunk = instance.plugin->writeStateChunk();
    return store(stateHandle, instance.chunkKey, chunk.data(), chunk.size(), instance.chunkType,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status restoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle stateHandle, std::uint32_t /*flags*/,
                              const LV2_Feature* const* /*features*/)
{
    auto& instance = *static_cast<Instance*>(handle);
    if (retrieve == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    if (instance.chunkKey == 0 || instance.chunkType == 0)
        return LV2_STATE_ERR_NO_FEATURE;
    std::size_t size = 0;
    std::uint32_t type = 0;
    std::uint32_t valueFlags = 0;
    const void* data = retrieve(stateHandle, instance.chunkKey, &size, &type, &valueFlags);
    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != instance.chunkType)
        return LV2_STATE_ERR_BAD_TYPE;
    // A damaged chunk is applied as far as it is valid and refused, exactly
    // as through effSetChunk; only the values it set win over the ports.
    const bool applied = instance.plugin->readStateChunk(data, size, &instance.restored);
    for (std::size_t i = 0; i < instance.restored.size(); ++i) {
        if (instance.restored[i])
            instance.adoptControl[i] = true;
    }
    writeOutputPorts(instance);
    return applied ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN;
}

const LV2_State_Interface stateInterface = {saveState, restoreState};

const void* extensionData(const char* uri)
{
    if (uri != nullptr && std::strcmp(uri, LV2_STATE__interface) == 0)
        return &stateInterface;
    return nullptr;
}

} // namespace
} // namespace tamber

// LV2_SYMBOL_EXPORT carries extern "C" itself.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index)
{
    using namespace tamber;
    static const LV2_Descriptor descriptor = {
        lv2Description().uri, instantiate, connectPort,  activate, run,
        deactivate,           cleanup,     extensionData};
    return index == 0 ? &descriptor : nullptr;
}
