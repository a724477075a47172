// The CLAP boundary: the library's exported clap_entry, its plug-in factory
// with one descriptor, and the instance callbacks with the extensions
// audio-ports, params, state, latency and tail, driving the same
// tamber::Plugin as the VST 2.4 and LV2 entry points. Compiled into each CLAP
// plug-in library (not into the framework's static library), so the exported
// entry is always linked in.
//
// What differs from the other formats:
//   - parameter values cross in their plain units (dB, ms, a choice index),
//     by id, which is the parameter index; the on/off parameter named in the
//     description is presented inverted as the host's bypass (1 = bypassed);
//   - parameter changes arrive as timed events inside the block, and the
//     block is cut at their offsets (timed_changes.h); the meters go back as
//     parameter value events in the block's output list;
//   - the state extension carries the VST 2.4 chunk's bytes, so state moves
//     between the formats.
// The work around each block (flush-to-zero, prepare, reset hand-off, output
// clearing, in-place buffers) is the framework's, shared with the others.
#include "clap/clap_abi.h"
#include "framework/clap/clap_description.h"
#include "framework/core/plugin.h"
#include "framework/core/timed_changes.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#ifndef TAMBER_PLUGIN_VERSION
#define TAMBER_PLUGIN_VERSION "0"
#endif

namespace tamber {
namespace {

// ---- What the boundary asks of the plug-in beyond its operations ----

const ParameterDescriptor& descriptorOf(const Plugin& plugin, int index)
{
    return plugin.parameters()[static_cast<std::size_t>(index)];
}

std::uint32_t latencyOf(const Plugin& plugin)
{
    const std::int32_t latency = plugin.identity().latencySamples;
    return latency > 0 ? static_cast<std::uint32_t>(latency) : 0u;
}

std::uint32_t tailOf(const Plugin& plugin)
{
    const std::int32_t tail = plugin.identity().tailSamples;
    return tail > 0 ? static_cast<std::uint32_t>(tail) : 0u;
}

int inputChannels(const Plugin& plugin)
{
    return plugin.identity().numInputs;
}

int outputChannels(const Plugin& plugin)
{
    return plugin.identity().numOutputs;
}

// ---- The descriptor ----

// Filled from a probe instance the first time the entry is initialised.
char pluginName[CLAP_NAME_SIZE] = "";
char vendorName[CLAP_NAME_SIZE] = "";
clap_plugin_descriptor_t pluginDescriptor = {};
std::atomic<int> initCount{0};

void copyText(char* target, std::size_t capacity, const char* text)
{
    if (capacity == 0)
        return;
    std::size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length > capacity - 1)
        length = capacity - 1;
    if (length > 0)
        std::memcpy(target, text, length);
    target[length] = '\0';
}

bool describe()
{
    Plugin* probe = createPlugin();
    if (probe == nullptr)
        return false;
    copyText(pluginName, sizeof pluginName, probe->identity().effectName);
    copyText(vendorName, sizeof vendorName, probe->identity().vendorName);
    delete probe;

    const ClapDescription& description = clapDescription();
    pluginDescriptor.clap_version = {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION};
    pluginDescriptor.id = description.id;
    pluginDescriptor.name = pluginName;
    pluginDescriptor.vendor = vendorName;
    pluginDescriptor.url = description.url;
    pluginDescriptor.manual_url = description.url;
    pluginDescriptor.support_url = description.url;
    pluginDescriptor.version = TAMBER_PLUGIN_VERSION;
    pluginDescriptor.description = description.description;
    pluginDescriptor.features = description.features;
    return true;
}

bool listed(const char* const* ids, const std::string& id)
{
    for (const char* const* entry = ids; entry != nullptr && *entry != nullptr; ++entry) {
        if (id == *entry)
            return true;
    }
    return false;
}

// ---- One instance ----

// What a parameter is to the host.
enum class Role : std::uint8_t
{
    Setting, // set by the host, in its plain unit
    Bypass,  // the on/off parameter, presented as 1 - its value
    Meter,   // written by the plug-in, read-only to the host
};

// clap:          the record handed to the host; plugin_data points here.
// host:          the host's record, as given at creation.
// threadCheck:   the host's thread-check extension, or null when it offers none.
// plugin:        the effect object; owned.
// roles:         per parameter, what it is to the host.
// reportedMeter: per parameter, the normalised value last sent to the host
//                (meters only); NaN before the first, so every meter is sent
//                once.
// active:        between a successful activate and deactivate.
// processing:    between start_processing and stop_processing.
// resetOnChange: no block has run since activation, so a change has nothing
//                to glide from: it resets instead.
// loaded:        the bytes of the last state load; kept so that a load
//                allocates nothing after the first of its size.
struct Instance
{
    clap_plugin_t clap{};
    const clap_host_t* host = nullptr;
    const clap_host_thread_check_t* threadCheck = nullptr;
    Plugin* plugin = nullptr;
    std::vector<Role> roles;
    std::vector<float> reportedMeter;
    bool active = false;
    bool processing = false;
    bool resetOnChange = true;
    std::vector<std::uint8_t> loaded;

    ~Instance() { delete plugin; }

    bool validId(clap_id id) const { return id < static_cast<clap_id>(roles.size()); }
    Role roleOf(clap_id id) const { return roles[id]; }

    // True unless the host says this is its audio thread: the calls that
    // belong to the main thread (they may allocate) are refused there.
    bool offAudioThread() const
    {
        return threadCheck == nullptr || !threadCheck->is_audio_thread(host);
    }
};

Instance* instanceOf(const clap_plugin_t* clap)
{
    return clap != nullptr ? static_cast<Instance*>(clap->plugin_data) : nullptr;
}

// The plain value a host's value stands for, and back.
float plainFromHost(Role role, double value)
{
    const auto plainValue = static_cast<float>(value);
    return role == Role::Bypass ? 1.0f - plainValue : plainValue;
}

double hostFromPlain(Role role, float plainValue)
{
    return role == Role::Bypass ? 1.0 - static_cast<double>(plainValue)
                                : static_cast<double>(plainValue);
}

// What the parameter would hold after the writer rounds, clamps and maps it.
float storablePlain(const ParameterDescriptor& descriptor, float plainValue)
{
    if (descriptor.kind == ParameterKind::Integer || descriptor.kind == ParameterKind::Choice)
        plainValue = std::round(plainValue);
    return descriptor.toPlain(descriptor.toNormalised(plainValue));
}

// The next parameter change in an event list, in the list's order; other
// events and changes the host may not make are passed over.
struct EventReader
{
    const Instance& instance;
    const clap_input_events_t* events;
    std::uint32_t count;
    std::uint32_t next = 0;

    EventReader(const Instance& owner, const clap_input_events_t* list)
        : instance(owner), events(list),
          count(list != nullptr && list->size != nullptr && list->get != nullptr ? list->size(list)
                                                                                 : 0u)
    {}

    bool operator()(TimedParameterChange& change)
    {
        while (next < count) {
            const clap_event_header_t* header = events->get(events, next++);
            if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID ||
                header->type != CLAP_EVENT_PARAM_VALUE ||
                header->size < sizeof(clap_event_param_value_t))
                continue;
            const auto* event = reinterpret_cast<const clap_event_param_value_t*>(header);
            if (!instance.validId(event->param_id) || std::isnan(event->value))
                continue;
            const Role role = instance.roleOf(event->param_id);
            if (role == Role::Meter)
                continue;
            change.offset = header->time > static_cast<std::uint32_t>(INT32_MAX)
                                ? INT32_MAX
                                : static_cast<std::int32_t>(header->time);
            change.index = static_cast<std::int32_t>(event->param_id);
            change.plainValue = plainFromHost(role, event->value);
            return true;
        }
        return false;
    }
};

void applyAll(Instance& instance, const clap_input_events_t* events)
{
    EventReader reader(instance, events);
    TimedParameterChange change;
    while (reader(change))
        instance.plugin->setParameterPlain(change.index, change.plainValue);
}

// Sends the meters that moved since they were last sent, as parameter value
// events at frame `time`. A full list keeps them for the next block.
void reportMeters(Instance& instance, const clap_output_events_t* out, std::uint32_t time)
{
    if (out == nullptr || out->try_push == nullptr)
        return;
    for (std::size_t index = 0; index < instance.roles.size(); ++index) {
        if (instance.roles[index] != Role::Meter)
            continue;
        const float value = instance.plugin->getParameterValue(static_cast<int>(index));
        if (value == instance.reportedMeter[index])
            continue;
        clap_event_param_value_t event{};
        event.header.size = sizeof event;
        event.header.time = time;
        event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        event.header.type = CLAP_EVENT_PARAM_VALUE;
        event.header.flags = 0;
        event.param_id = static_cast<clap_id>(index);
        event.cookie = nullptr;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = instance.plugin->getParameterPlain(static_cast<int>(index));
        if (!out->try_push(out, &event.header))
            return;
        instance.reportedMeter[index] = value;
    }
}

// The host's channel array for one side, or null unless it holds a buffer
// for every channel the plug-in has.
float* const* channelsOf(const clap_audio_buffer_t* buffers, std::uint32_t count, int channels)
{
    if (buffers == nullptr || count < 1 || buffers->data32 == nullptr ||
        buffers->channel_count < static_cast<std::uint32_t>(channels))
        return nullptr;
    for (int channel = 0; channel < channels; ++channel) {
        if (buffers->data32[channel] == nullptr)
            return nullptr;
    }
    return buffers->data32;
}

void fillTransport(AudioBlock& block, const clap_event_transport_t* transport)
{
    if (transport == nullptr)
        return;
    const std::uint32_t flags = transport->flags;
    block.hasTransport = true;
    block.isPlaying = (flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    block.isRecording = (flags & CLAP_TRANSPORT_IS_RECORDING) != 0;
    block.isCycleActive = (flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0;
    block.tempoValid = (flags & CLAP_TRANSPORT_HAS_TEMPO) != 0;
    block.ppqValid = (flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0;
    const auto beats = [](clap_beattime time) {
        return static_cast<double>(time) / static_cast<double>(CLAP_BEATTIME_FACTOR);
    };
    if (block.tempoValid)
        block.tempo = transport->tempo;
    if (block.ppqValid) {
        block.ppqPosition = beats(transport->song_pos_beats);
        block.barStartPosition = beats(transport->bar_start);
        block.cycleStart = beats(transport->loop_start_beats);
        block.cycleEnd = beats(transport->loop_end_beats);
    }
    if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0 && transport->tsig_denom > 0) {
        block.timeSigNumerator = transport->tsig_num;
        block.timeSigDenominator = transport->tsig_denom;
    }
}

void silence(const clap_process_t& process, int channels)
{
    float* const* outputs =
        channelsOf(process.audio_outputs, process.audio_outputs_count, channels);
    if (outputs == nullptr || process.frames_count > static_cast<std::uint32_t>(INT32_MAX))
        return;
    for (int channel = 0; channel < channels; ++channel)
        std::memset(outputs[channel], 0, sizeof(float) * process.frames_count);
}

// ---- The plug-in's callbacks ----

bool pluginInit(const clap_plugin_t* clap)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr)
        return false;
    const clap_host_t* host = instance->host;
    if (host->get_extension != nullptr) {
        const auto* check = static_cast<const clap_host_thread_check_t*>(
            host->get_extension(host, CLAP_EXT_THREAD_CHECK));
        if (check != nullptr && check->is_main_thread != nullptr &&
            check->is_audio_thread != nullptr)
            instance->threadCheck = check;
    }
    return true;
}

void pluginDestroy(const clap_plugin_t* clap)
{
    delete instanceOf(clap);
}

bool pluginActivate(const clap_plugin_t* clap, double sampleRate, std::uint32_t minFrames,
                    std::uint32_t maxFrames)
{
    Instance* instance = instanceOf(clap);
    // A rate that is no rate, or block sizes no host can mean, are refused
    // and change nothing; a rate the effect cannot work at is the effect's
    // to take as it takes it from every host.
    if (instance == nullptr || instance->active || !instance->offAudioThread() ||
        !std::isfinite(sampleRate) || sampleRate <= 0.0 || maxFrames < 1 ||
        maxFrames > static_cast<std::uint32_t>(INT32_MAX) || minFrames > maxFrames)
        return false;
    instance->plugin->setRate(sampleRate, static_cast<int>(maxFrames));
    instance->plugin->resume();
    instance->active = true;
    instance->processing = false;
    instance->resetOnChange = true;
    return true;
}

void pluginDeactivate(const clap_plugin_t* clap)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr)
        return;
    instance->active = false;
    instance->processing = false;
}

bool pluginStartProcessing(const clap_plugin_t* clap)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr || !instance->active)
        return false;
    instance->processing = true;
    return true;
}

void pluginStopProcessing(const clap_plugin_t* clap)
{
    Instance* instance = instanceOf(clap);
    if (instance != nullptr)
        instance->processing = false;
}

void pluginReset(const clap_plugin_t* clap)
{
    Instance* instance = instanceOf(clap);
    if (instance != nullptr)
        instance->plugin->requestReset();
}

clap_process_status pluginProcess(const clap_plugin_t* clap, const clap_process_t* process)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr || process == nullptr)
        return CLAP_PROCESS_ERROR;
    Plugin& plugin = *instance->plugin;
    // Out of order (not active, not started) or a block no host can mean:
    // the outputs are silenced so that nothing undefined is played.
    if (!instance->active || !instance->processing ||
        process->frames_count > static_cast<std::uint32_t>(INT32_MAX)) {
        silence(*process, outputChannels(plugin));
        return CLAP_PROCESS_ERROR;
    }

    const FlushToZeroScope flushToZero;
    if (process->frames_count == 0) {
        // No audio: the changes still count, as through flush.
        applyAll(*instance, process->in_events);
        reportMeters(*instance, process->out_events, 0);
        return CLAP_PROCESS_CONTINUE;
    }

    const auto frames = static_cast<int>(process->frames_count);
    float* const* inputs =
        channelsOf(process->audio_inputs, process->audio_inputs_count, inputChannels(plugin));
    float* const* outputs =
        channelsOf(process->audio_outputs, process->audio_outputs_count, outputChannels(plugin));
    const clap_event_transport_t* transport = process->transport;
    runBlockWithTimedChanges(
        plugin, inputs, outputs, frames, instance->resetOnChange,
        EventReader(*instance, process->in_events),
        [&plugin](const TimedParameterChange& change) {
            plugin.setParameterPlain(change.index, change.plainValue);
        },
        [transport](AudioBlock& block, int /*firstFrame*/) { fillTransport(block, transport); });
    instance->resetOnChange = false;
    reportMeters(*instance, process->out_events, process->frames_count - 1);
    return CLAP_PROCESS_CONTINUE;
}

void pluginOnMainThread(const clap_plugin_t* /*clap*/) {}

// ---- audio-ports ----

std::uint32_t audioPortsCount(const clap_plugin_t* clap, bool /*isInput*/)
{
    return instanceOf(clap) != nullptr ? 1u : 0u;
}

bool audioPortsGet(const clap_plugin_t* clap, std::uint32_t index, bool isInput,
                   clap_audio_port_info_t* info)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr || info == nullptr || index != 0)
        return false;
    const int channels =
        isInput ? inputChannels(*instance->plugin) : outputChannels(*instance->plugin);
    *info = clap_audio_port_info_t{};
    info->id = 0;
    copyText(info->name, sizeof info->name, isInput ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = static_cast<std::uint32_t>(channels);
    info->port_type = channels == 2 ? CLAP_PORT_STEREO : (channels == 1 ? CLAP_PORT_MONO : nullptr);
    info->in_place_pair = 0;
    return true;
}

const clap_plugin_audio_ports_t audioPorts = {audioPortsCount, audioPortsGet};

// ---- params ----

std::uint32_t paramsCount(const clap_plugin_t* clap)
{
    Instance* instance = instanceOf(clap);
    return instance != nullptr ? static_cast<std::uint32_t>(instance->roles.size()) : 0u;
}

bool paramsGetInfo(const clap_plugin_t* clap, std::uint32_t index, clap_param_info_t* info)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr || info == nullptr || !instance->validId(index))
        return false;
    const ParameterDescriptor& parameter = descriptorOf(*instance->plugin, static_cast<int>(index));
    const Role role = instance->roleOf(index);
    *info = clap_param_info_t{};
    info->id = index;
    info->cookie = nullptr;
    // The host's bypass is named as the host shows it; its value is the
    // on/off parameter turned round.
    copyText(info->name, sizeof info->name,
             role == Role::Bypass ? "Bypass" : parameter.name.c_str());
    info->module[0] = '\0';

    clap_param_info_flags flags = 0;
    if (parameter.kind != ParameterKind::Continuous)
        flags |= CLAP_PARAM_IS_STEPPED;
    if (role == Role::Meter)
        flags |= CLAP_PARAM_IS_READONLY;
    else if (parameter.automatable)
        flags |= CLAP_PARAM_IS_AUTOMATABLE;
    if (role == Role::Bypass)
        flags |= CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_STEPPED;
    info->flags = flags;

    const double low = hostFromPlain(role, parameter.minimum);
    const double high = hostFromPlain(role, parameter.maximum);
    info->min_value = low < high ? low : high;
    info->max_value = low < high ? high : low;
    info->default_value = hostFromPlain(role, storablePlain(parameter, parameter.defaultValue));
    return true;
}

bool paramsGetValue(const clap_plugin_t* clap, clap_id id, double* value)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr || value == nullptr || !instance->validId(id))
        return false;
    *value = hostFromPlain(instance->roleOf(id),
                           instance->plugin->getParameterPlain(static_cast<int>(id)));
    return true;
}

bool paramsValueToText(const clap_plugin_t* clap, clap_id id, double value, char* buffer,
                       std::uint32_t capacity)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr || buffer == nullptr || capacity == 0 || !instance->validId(id) ||
        std::isnan(value))
        return false;
    const int index = static_cast<int>(id);
    const ParameterDescriptor& parameter = descriptorOf(*instance->plugin, index);
    const float plainValue = storablePlain(parameter, plainFromHost(instance->roleOf(id), value));
    // The bypass reads in the on/off parameter's words for the host's own
    // value: "On" when the effect it sets is off.
    std::string text =
        instance->roleOf(id) == Role::Bypass
            ? parameter.formatValue(plainValue >= 0.5f ? 0.0f : 1.0f)
            : instance->plugin->parameterText(index, parameter.toNormalised(plainValue));
    // CLAP has no unit field: the unit goes into the text, unless the
    // effect's own text already ends with it.
    const std::string& unit = parameter.label;
    if (!unit.empty() && (text.size() < unit.size() ||
                          text.compare(text.size() - unit.size(), unit.size(), unit) != 0))
        text += " " + unit;
    copyText(buffer, capacity, text.c_str());
    return true;
}

bool paramsTextToValue(const clap_plugin_t* clap, clap_id id, const char* text, double* value)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr || text == nullptr || value == nullptr || !instance->validId(id))
        return false;
    const ParameterDescriptor& parameter = descriptorOf(*instance->plugin, static_cast<int>(id));
    float normalisedValue = 0.0f;
    if (!instance->plugin->parameterFromText(static_cast<int>(id), text, normalisedValue))
        return false;
    float plainValue = parameter.toPlain(normalisedValue);
    // A bypass text names the host's value (1 = bypassed), every other text
    // the plain value.
    const Role role = instance->roleOf(id);
    if (role == Role::Bypass)
        plainValue = plainFromHost(role, plainValue);
    *value = hostFromPlain(role, storablePlain(parameter, plainValue));
    return true;
}

void paramsFlush(const clap_plugin_t* clap, const clap_input_events_t* in,
                 const clap_output_events_t* out)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr)
        return;
    applyAll(*instance, in);
    // Changes before the first block after activation have nothing to glide
    // from, as through the events of that block.
    if (instance->active && instance->resetOnChange)
        instance->plugin->requestReset();
    reportMeters(*instance, out, 0);
}

const clap_plugin_params_t params = {paramsCount,       paramsGetInfo,     paramsGetValue,
                                     paramsValueToText, paramsTextToValue, paramsFlush};

// ---- state ----

bool stateSave(const clap_plugin_t* clap, const clap_ostream_t* stream)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr || stream == nullptr || stream->write == nullptr ||
        !instance->offAudioThread())
        return false;
    const std::vector<std::uint8_t>& chunk = instance->plugin->writeStateChunk();
    std::size_t written = 0;
    while (written < chunk.size()) {
        const std::int64_t result =
            stream->write(stream, chunk.data() + written, chunk.size() - written);
        if (result <= 0 || static_cast<std::uint64_t>(result) > chunk.size() - written)
            return false;
        written += static_cast<std::size_t>(result);
    }
    return true;
}

// A state larger than this is no state of ours: it is refused unread.
constexpr std::size_t largestState = 1u << 20;

bool stateLoad(const clap_plugin_t* clap, const clap_istream_t* stream)
{
    Instance* instance = instanceOf(clap);
    if (instance == nullptr || stream == nullptr || stream->read == nullptr ||
        !instance->offAudioThread())
        return false;
    std::vector<std::uint8_t>& bytes = instance->loaded;
    bytes.clear();
    std::uint8_t piece[4096];
    for (;;) {
        const std::int64_t result = stream->read(stream, piece, sizeof piece);
        if (result == 0)
            break;
        // A failed read, or a stream that claims more than it was asked
        // for, is refused with nothing applied.
        if (result < 0 || static_cast<std::uint64_t>(result) > sizeof piece ||
            bytes.size() + static_cast<std::size_t>(result) > largestState)
            return false;
        bytes.insert(bytes.end(), piece, piece + result);
    }
    // A damaged chunk is applied as far as it is valid and refused, exactly
    // as through the VST 2.4 and LV2 boundaries.
    return instance->plugin->readStateChunk(bytes.data(), bytes.size());
}

const clap_plugin_state_t state = {stateSave, stateLoad};

// ---- latency, tail ----

std::uint32_t latencyGet(const clap_plugin_t* clap)
{
    Instance* instance = instanceOf(clap);
    return instance != nullptr ? latencyOf(*instance->plugin) : 0u;
}

const clap_plugin_latency_t latency = {latencyGet};

std::uint32_t tailGet(const clap_plugin_t* clap)
{
    Instance* instance = instanceOf(clap);
    return instance != nullptr ? tailOf(*instance->plugin) : 0u;
}

const clap_plugin_tail_t tail = {tailGet};

const void* pluginGetExtension(const clap_plugin_t* clap, const char* id)
{
    if (instanceOf(clap) == nullptr || id == nullptr)
        return nullptr;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0)
        return &audioPorts;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &params;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0)
        return &state;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0)
        return &latency;
    if (std::strcmp(id, CLAP_EXT_TAIL) == 0)
        return &tail;
    return nullptr;
}

// ---- The factory ----

std::uint32_t factoryCount(const clap_plugin_factory_t* /*factory*/)
{
    return initCount.load() > 0 ? 1u : 0u;
}

const clap_plugin_descriptor_t* factoryDescriptor(const clap_plugin_factory_t* /*factory*/,
                                                  std::uint32_t index)
{
    return index == 0 && initCount.load() > 0 ? &pluginDescriptor : nullptr;
}

const clap_plugin_t* factoryCreate(const clap_plugin_factory_t* /*factory*/,
                                   const clap_host_t* host, const char* pluginId)
{
    if (initCount.load() <= 0 || host == nullptr || pluginId == nullptr ||
        !clap_version_is_compatible(host->clap_version) ||
        std::strcmp(pluginId, pluginDescriptor.id) != 0)
        return nullptr;
    auto* instance = new (std::nothrow) Instance;
    if (instance == nullptr)
        return nullptr;
    instance->plugin = createPlugin();
    if (instance->plugin == nullptr) {
        delete instance;
        return nullptr;
    }
    const Plugin& plugin = *instance->plugin;
    const ClapDescription& description = clapDescription();
    const auto count = static_cast<std::size_t>(plugin.numParameters());
    instance->roles.assign(count, Role::Setting);
    for (std::size_t index = 0; index < count; ++index) {
        const std::string& id = descriptorOf(plugin, static_cast<int>(index)).id;
        if (listed(description.meterIds, id))
            instance->roles[index] = Role::Meter;
        else if (description.powerId != nullptr && id == description.powerId)
            instance->roles[index] = Role::Bypass;
    }
    instance->reportedMeter.assign(count, std::numeric_limits<float>::quiet_NaN());
    instance->host = host;

    clap_plugin_t& clap = instance->clap;
    clap.desc = &pluginDescriptor;
    clap.plugin_data = instance;
    clap.init = pluginInit;
    clap.destroy = pluginDestroy;
    clap.activate = pluginActivate;
    clap.deactivate = pluginDeactivate;
    clap.start_processing = pluginStartProcessing;
    clap.stop_processing = pluginStopProcessing;
    clap.reset = pluginReset;
    clap.process = pluginProcess;
    clap.get_extension = pluginGetExtension;
    clap.on_main_thread = pluginOnMainThread;
    return &clap;
}

const clap_plugin_factory_t factory = {factoryCount, factoryDescriptor, factoryCreate};

// ---- The entry ----

// A host may initialise the entry more than once (one scanner, one loader);
// every init is matched by a deinit, and the factory serves while any init
// is outstanding.
bool entryInit(const char* /*pluginPath*/)
{
    if (initCount.fetch_add(1) == 0 && !describe()) {
        initCount.fetch_sub(1);
        return false;
    }
    return true;
}

void entryDeinit()
{
    int count = initCount.load();
    while (count > 0 && !initCount.compare_exchange_weak(count, count - 1)) {
    }
}

const void* entryGetFactory(const char* factoryId)
{
    if (factoryId == nullptr || initCount.load() <= 0 ||
        std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) != 0)
        return nullptr;
    return &factory;
}

} // namespace
} // namespace tamber

extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {
    {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR, CLAP_VERSION_REVISION},
    tamber::entryInit,
    tamber::entryDeinit,
    tamber::entryGetFactory};
