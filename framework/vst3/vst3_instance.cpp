// The VST 3 class's instance: one object that is the component, the audio
// processor, the edit controller and its unit information, driving the same
// tamber::Plugin as the other formats.
//
// Why one object: the processor and the controller then share the plug-in's
// parameter cells, so the controller never needs a message channel to learn
// what the processor holds, a restored state is at once what both see, and
// there is no peer connection for a host to get wrong. Hosts that create the
// controller from the component (asking the component for IEditController
// first) handle such a class; the ones that call initialize and terminate
// once per role get a count, not a second set-up.
//
// What differs from the VST 2.4 side:
//   - parameter changes arrive in the process call with sample offsets; the
//     block is split at the offsets, so a change takes effect at its own
//     frame, exactly as when a VST 2.4 host ends its block there, sets the
//     parameter and goes on (a change at offset 0 is a change before the
//     block);
//   - the on/off parameter is the host's bypass, inverted (bypass = 1 - on);
//   - the meters are read-only and go back to the host as output parameter
//     changes after every block in which they moved;
//   - the programs are a program list with a program-change parameter;
//   - the component state is the state chunk, byte for byte, so that a
//     session moves between the formats.
// Nothing here calls the host back: the latency is constant from creation,
// so there is never a reason to restart the component.
#include "framework/vst3/vst3_instance.h"

#include "framework/core/host_port.h"
#include "framework/core/timed_changes.h"
#include "framework/vst3/vst3_description.h"
#include "framework/vst3/vst3_text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace tamber {
namespace {

using namespace vst3;

constexpr int channels = 2;
// The state a host hands over is a chunk of a few hundred bytes; a stream
// longer than this is not one of ours and is refused unread.
constexpr std::size_t stateLimit = 1 << 20;
// The most parameter queues one process call is read from; a host sends one
// per parameter it changes, and there are far fewer parameters than this.
constexpr int maxQueues = 128;

// ---- Host parameters ----

// A host's normalised value as the plug-in takes it: clamped to 0..1 while
// still a double, so that no value (1e300, infinities) overflows a float on
// the way in. NaN stays NaN for the callers to refuse.
float normalisedFloat(double value)
{
    return std::isnan(value) ? std::numeric_limits<float>::quiet_NaN()
                             : static_cast<float>(std::min(std::max(value, 0.0), 1.0));
}

// A host's plain value, limited to what a float holds.
float plainFloat(double value)
{
    const double largest = std::numeric_limits<float>::max();
    return std::isnan(value) ? std::numeric_limits<float>::quiet_NaN()
                             : static_cast<float>(std::min(std::max(value, -largest), largest));
}

enum class Role
{
    None,    // no parameter of ours
    Input,   // an effect parameter the host sets
    Output,  // a meter: the plug-in writes it
    Bypass,  // the effect's on/off parameter, inverted
    Program, // the program-change parameter
};

// What the host tells of the transport, for the piece of a block at offset.
void readContext(const ProcessContext* context, int32 offset, AudioBlock& block)
{
    if (context == nullptr)
        return;
    const uint32 state = context->state;
    block.hasTransport = true;
    block.isPlaying = (state & ProcessContext::kPlaying) != 0;
    block.isRecording = (state & ProcessContext::kRecording) != 0;
    block.isCycleActive = (state & ProcessContext::kCycleActive) != 0;
    block.tempoValid = (state & ProcessContext::kTempoValid) != 0;
    block.ppqValid = (state & ProcessContext::kProjectTimeMusicValid) != 0;
    if (block.tempoValid)
        block.tempo = context->tempo;
    if (block.ppqValid)
        block.ppqPosition = context->projectTimeMusic;
    if ((state & ProcessContext::kBarPositionValid) != 0)
        block.barStartPosition = context->barPositionMusic;
    if ((state & ProcessContext::kCycleValid) != 0) {
        block.cycleStart = context->cycleStartMusic;
        block.cycleEnd = context->cycleEndMusic;
    }
    if ((state & ProcessContext::kTimeSigValid) != 0) {
        block.timeSigNumerator = context->timeSigNumerator;
        block.timeSigDenominator = context->timeSigDenominator;
    }
    block.samplePosition = static_cast<double>(context->projectTimeSamples) + offset;
}

// The component's and the controller's setState and getState share a
// signature, so each pair is implemented in a class of its own between the
// interface and the instance: the instance's virtual tables then hold the
// right one in each place.
//
// The component state is the plug-in's state chunk; the controller keeps
// nothing of its own, so its state is empty.
template <class Self> class ComponentStates : public IComponent
{
  public:
    tresult setState(IBStream* state) final
    {
        return static_cast<Self*>(this)->readComponentState(state);
    }
    tresult getState(IBStream* state) final
    {
        return static_cast<Self*>(this)->writeComponentState(state);
    }

  protected:
    ~ComponentStates() = default;
};

class ControllerStates : public IEditController
{
  public:
    tresult setState(IBStream* state) final
    {
        return state != nullptr ? kResultOk : kInvalidArgument;
    }
    tresult getState(IBStream* state) final
    {
        return state != nullptr ? kResultOk : kInvalidArgument;
    }

  protected:
    ~ControllerStates() = default;
};

// One instance: see the comment at the top of the file.
//
// plugin:        the effect object; owned.
// references:    the reference count; the object deletes itself at 0.
// initialised:   initialize calls not yet matched by terminate.
// roles:         per parameter index, its role.
// bypassIndex:   index of the on/off parameter, or -1.
// lastSent:      per parameter index, the normalised value last reported in
//                the output changes; NaN when nothing was reported since
//                activation, so that the first block reports every meter.
class Instance final : public ComponentStates<Instance>,
                       public IAudioProcessor,
                       public ControllerStates,
                       public IUnitInfo,
                       private HostPort
{
  public:
    explicit Instance(Plugin* effect) : plugin(effect)
    {
        plugin->attachHost(this);
        const Vst3Description& description = vst3Description();
        const int count = plugin->numParameters();
        roles.assign(static_cast<std::size_t>(count), Role::Input);
        lastSent.assign(static_cast<std::size_t>(count), std::numeric_limits<float>::quiet_NaN());
        for (int index = 0; index < count; ++index) {
            const char* id = plugin->parameters()[static_cast<std::size_t>(index)].id.c_str();
            if (isVst3OutputId(description, id))
                roles[static_cast<std::size_t>(index)] = Role::Output;
            else if (description.powerId != nullptr && std::strcmp(id, description.powerId) == 0)
                bypassIndex = index;
        }
        if (bypassIndex >= 0)
            roles[static_cast<std::size_t>(bypassIndex)] = Role::Bypass;
    }

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // ---- FUnknown ----

    tresult queryInterface(const TUID iid, void** object) override
    {
        if (object == nullptr)
            return kInvalidArgument;
        void* found = nullptr;
        if (sameUid(iid, FUnknown_iid) || sameUid(iid, IPluginBase_iid) ||
            sameUid(iid, IComponent_iid))
            found = static_cast<IComponent*>(this);
        else if (sameUid(iid, IAudioProcessor_iid))
            found = static_cast<IAudioProcessor*>(this);
        else if (sameUid(iid, IEditController_iid))
            found = static_cast<IEditController*>(this);
        else if (sameUid(iid, IUnitInfo_iid))
            found = static_cast<IUnitInfo*>(this);
        *object = found;
        if (found == nullptr)
            return kNoInterface;
        addRef();
        return kResultOk;
    }

    uint32 addRef() override { return references.fetch_add(1, std::memory_order_relaxed) + 1; }

    uint32 release() override
    {
        const uint32 left = references.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    // ---- IPluginBase (shared by the component and the controller) ----

    tresult initialize(FUnknown* /*context*/) override
    {
        ++initialised;
        return kResultOk;
    }

    tresult terminate() override
    {
        if (initialised > 0)
            --initialised;
        return kResultOk;
    }

    // ---- IComponent ----

    tresult getControllerClassId(TUID /*classId*/) override
    {
        // The controller is this object: there is no class to create.
        return kNotImplemented;
    }

    tresult setIoMode(IoMode mode) override
    {
        return mode == kSimple || mode == kAdvanced || mode == kOfflineProcessing
                   ? kResultOk
                   : kInvalidArgument;
    }

    int32 getBusCount(MediaType type, BusDirection dir) override
    {
        return type == kAudio && (dir == kInput || dir == kOutput) ? 1 : 0;
    }

    tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
    {
        if (type != kAudio || (dir != kInput && dir != kOutput) || index != 0)
            return kInvalidArgument;
        bus.mediaType = kAudio;
        bus.direction = dir;
        bus.channelCount = channels;
        copyUtf16(bus.name, 128, dir == kInput ? "Input" : "Output");
        bus.busType = kMain;
        bus.flags = BusInfo::kDefaultActive;
        return kResultOk;
    }

    tresult getRoutingInfo(RoutingInfo& /*inInfo*/, RoutingInfo& /*outInfo*/) override
    {
        return kNotImplemented;
    }

    tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool /*state*/) override
    {
        // The one bus each way is always there; switching it is accepted
        // and changes nothing.
        if (type != kAudio || (dir != kInput && dir != kOutput) || index != 0)
            return kInvalidArgument;
        return kResultOk;
    }

    tresult setActive(TBool state) override
    {
        if (state != 0) {
            plugin->resume();
            startsFresh = true;
            std::fill(lastSent.begin(), lastSent.end(), std::numeric_limits<float>::quiet_NaN());
        }
        return kResultOk;
    }

    // IComponent::setState and getState: see ComponentState below.

    // ---- IAudioProcessor ----

    tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                               SpeakerArrangement* outputs, int32 numOuts) override
    {
        // One stereo bus each way is all there is; anything else is refused
        // and the buses stay as they are.
        if (numIns == 1 && numOuts == 1 && inputs != nullptr && outputs != nullptr &&
            inputs[0] == kStereo && outputs[0] == kStereo)
            return kResultTrue;
        return kResultFalse;
    }

    tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override
    {
        if ((dir != kInput && dir != kOutput) || index != 0)
            return kInvalidArgument;
        arr = kStereo;
        return kResultOk;
    }

    tresult canProcessSampleSize(int32 symbolicSampleSize) override
    {
        return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
    }

    uint32 getLatencySamples() override
    {
        return static_cast<uint32>(plugin->identity().latencySamples);
    }

    tresult setupProcessing(ProcessSetup& setup) override
    {
        if (setup.symbolicSampleSize != kSample32 || setup.maxSamplesPerBlock < 1)
            return kInvalidArgument;
        // The rate is taken as the host gives it; the effect treats a rate it
        // cannot work at as 44100 Hz. Real-time and offline runs process
        // alike, so the mode is not needed.
        plugin->setRate(setup.sampleRate, setup.maxSamplesPerBlock);
        return kResultOk;
    }

    tresult setProcessing(TBool /*state*/) override { return kResultOk; }

    tresult process(ProcessData& data) override;

    uint32 getTailSamples() override { return static_cast<uint32>(plugin->identity().tailSamples); }

    // ---- IEditController ----

    tresult setComponentState(IBStream* /*state*/) override
    {
        // The component is this object and has applied the state already.
        return kResultOk;
    }

    // IEditController::setState and getState: see ControllerState below.

    int32 getParameterCount() override
    {
        return plugin->numParameters() + (plugin->numPrograms() > 0 ? 1 : 0);
    }

    tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                  String128 string) override;
    tresult getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue getParamNormalized(ParamID id) override;
    tresult setParamNormalized(ParamID id, ParamValue value) override;

    tresult setComponentHandler(IComponentHandler* /*handler*/) override
    {
        // Accepted and not kept: nothing here calls the host back.
        return kResultOk;
    }

    IPlugView* createView(FIDString /*name*/) override { return nullptr; }

    // ---- IUnitInfo ----

    int32 getUnitCount() override { return 1; }

    tresult getUnitInfo(int32 unitIndex, UnitInfo& info) override
    {
        if (unitIndex != 0)
            return kInvalidArgument;
        info.id = kRootUnitId;
        info.parentUnitId = kNoParentUnitId;
        copyUtf16(info.name, 128, plugin->identity().effectName);
        info.programListId = plugin->numPrograms() > 0 ? vst3ProgramListId : kNoProgramListId;
        return kResultOk;
    }

    int32 getProgramListCount() override { return plugin->numPrograms() > 0 ? 1 : 0; }

    tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) override
    {
        if (listIndex != 0 || plugin->numPrograms() == 0)
            return kInvalidArgument;
        info.id = vst3ProgramListId;
        copyUtf16(info.name, 128, "Presets");
        info.programCount = plugin->numPrograms();
        return kResultOk;
    }

    tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) override
    {
        if (listId != vst3ProgramListId || programIndex < 0 ||
            programIndex >= plugin->numPrograms() || name == nullptr)
            return kInvalidArgument;
        copyUtf16(name, 128,
                  plugin->programs()[static_cast<std::size_t>(programIndex)].name.c_str());
        return kResultOk;
    }

    tresult getProgramInfo(ProgramListID /*listId*/, int32 /*programIndex*/,
                           CString /*attributeId*/, String128 /*attributeValue*/) override
    {
        return kResultFalse;
    }

    tresult hasProgramPitchNames(ProgramListID /*listId*/, int32 /*programIndex*/) override
    {
        return kResultFalse;
    }

    tresult getProgramPitchName(ProgramListID /*listId*/, int32 /*programIndex*/,
                                int16 /*midiPitch*/, String128 /*name*/) override
    {
        return kResultFalse;
    }

    UnitID getSelectedUnit() override { return kRootUnitId; }

    tresult selectUnit(UnitID unitId) override
    {
        return unitId == kRootUnitId ? kResultOk : kInvalidArgument;
    }

    tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 /*channel*/,
                         UnitID& unitId) override
    {
        if (type != kAudio || (dir != kInput && dir != kOutput) || busIndex != 0)
            return kInvalidArgument;
        unitId = kRootUnitId;
        return kResultOk;
    }

    tresult setUnitProgramData(int32 /*listOrUnitId*/, int32 /*programIndex*/,
                               IBStream* /*data*/) override
    {
        return kNotImplemented;
    }

    // ---- The two states ----
    tresult readComponentState(IBStream* state);
    tresult writeComponentState(IBStream* state);

  private:
    ~Instance() { delete plugin; }

    // ---- HostPort ----
    // The controller is this object and reads the parameter cells, so a
    // value the effect stores needs no notice (the meters go out with the
    // block's output changes). There is no event bus for outbound MIDI.
    void parameterEdited(int /*index*/, float /*normalisedValue*/) override {}
    // The transport of each piece of a block is filled in by process.
    void readTransport(AudioBlock& /*block*/) override {}
    void sendMidi(const MidiEvent* /*events*/, int /*count*/) override {}

    Role roleOf(ParamID id) const
    {
        if (id == vst3ProgramParameterId)
            return plugin->numPrograms() > 0 ? Role::Program : Role::None;
        if (id >= static_cast<ParamID>(plugin->numParameters()))
            return Role::None;
        return roles[id];
    }

    int programIndexOf(ParamValue value) const
    {
        const int last = plugin->numPrograms() - 1;
        const double clamped = std::min(std::max(value, 0.0), 1.0);
        return static_cast<int>(std::lround(clamped * last));
    }

    // A host value for parameter id, applied as the writers apply values
    // (NaN ignored, out of range clamped); meters and unknown ids are left
    // alone.
    void applyHostValue(ParamID id, ParamValue value);
    void reportMeters(IParameterChanges* changes);
    // The values a host set before it started playing arrive as changes at
    // the start of the first block after activation: the effect takes them
    // at once, as the other formats' hosts give them, not gliding to them.
    void takeStartingValues(IParameterChanges* changes)
    {
        if (startsFresh && changes != nullptr && changes->getParameterCount() > 0)
            plugin->requestReset();
    }

    Plugin* plugin;
    std::atomic<uint32> references{1};
    int initialised = 0;
    std::vector<Role> roles;
    int bypassIndex = -1;
    std::vector<float> lastSent;
    bool startsFresh = true;
};

// Reads the whole stream, refusing one longer than any state of ours.
tresult readStream(IBStream* stream, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    char buffer[4096];
    for (;;) {
        int32 got = 0;
        const tresult result = stream->read(buffer, static_cast<int32>(sizeof buffer), &got);
        if (got < 0 || got > static_cast<int32>(sizeof buffer))
            return kInvalidArgument;
        if (bytes.size() + static_cast<std::size_t>(got) > stateLimit)
            return kResultFalse;
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (result != kResultOk || got == 0)
            return kResultOk;
    }
}

tresult Instance::readComponentState(IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    std::vector<std::uint8_t> bytes;
    const tresult read = readStream(state, bytes);
    if (read != kResultOk)
        return read;
    // A damaged chunk is applied as far as it is valid and refused, exactly
    // as through the other formats.
    return plugin->readStateChunk(bytes.data(), bytes.size()) ? kResultOk : kResultFalse;
}

tresult Instance::writeComponentState(IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;
    const std::vector<std::uint8_t>& chunk = plugin->writeStateChunk();
    std::size_t done = 0;
    while (done < chunk.size()) {
        int32 written = 0;
        const auto left = static_cast<int32>(chunk.size() - done);
        auto* bytes = const_cast<std::uint8_t*>(chunk.data() + done);
        if (state->write(bytes, left, &written) != kResultOk || written <= 0 || written > left)
            return kResultFalse;
        done += static_cast<std::size_t>(written);
    }
    return kResultOk;
}

// ---- Parameters ----

tresult Instance::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    if (paramIndex < 0 || paramIndex >= getParameterCount())
        return kInvalidArgument;
    info = ParameterInfo{};
    info.unitId = kRootUnitId;
    if (paramIndex == plugin->numParameters()) {
        info.id = vst3ProgramParameterId;
        copyUtf16(info.title, 128, "Program");
        copyUtf16(info.shortTitle, 128, "Program");
        info.stepCount = plugin->numPrograms() - 1;
        info.defaultNormalizedValue = 0.0;
        info.flags =
            ParameterInfo::kIsProgramChange | ParameterInfo::kIsList | ParameterInfo::kCanAutomate;
        return kResultOk;
    }

    const ParameterDescriptor& descriptor =
        plugin->parameters()[static_cast<std::size_t>(paramIndex)];
    info.id = static_cast<ParamID>(paramIndex);
    const Role role = roles[static_cast<std::size_t>(paramIndex)];
    if (role == Role::Bypass) {
        copyUtf16(info.title, 128, "Bypass");
        copyUtf16(info.shortTitle, 128, "Bypass");
        info.stepCount = 1;
        info.defaultNormalizedValue = 1.0 - descriptor.toNormalised(descriptor.defaultValue);
        info.flags = ParameterInfo::kIsBypass | ParameterInfo::kCanAutomate;
        return kResultOk;
    }
    copyUtf16(info.title, 128, descriptor.name.c_str());
    copyUtf16(info.shortTitle, 128, descriptor.name.c_str());
    copyUtf16(info.units, 128, descriptor.label.c_str());
    switch (descriptor.kind) {
    case ParameterKind::Toggle:
        info.stepCount = 1;
        break;
    case ParameterKind::Choice:
        info.stepCount = std::max<int32>(static_cast<int32>(descriptor.choices.size()) - 1, 0);
        info.flags |= ParameterInfo::kIsList;
        break;
    case ParameterKind::Integer:
        info.stepCount =
            static_cast<int32>(std::fabs(descriptor.maximum - descriptor.minimum) + 0.5f);
        break;
    case ParameterKind::Continuous:
    default:
        info.stepCount = 0;
        break;
    }
    info.defaultNormalizedValue = descriptor.toNormalised(descriptor.defaultValue);
    if (role == Role::Output)
        info.flags |= ParameterInfo::kIsReadOnly;
    else if (descriptor.automatable)
        info.flags |= ParameterInfo::kCanAutomate;
    return kResultOk;
}

tresult Instance::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    const Role role = roleOf(id);
    if (role == Role::None || string == nullptr || std::isnan(valueNormalized))
        return kInvalidArgument;
    if (role == Role::Program) {
        copyUtf16(string, 128,
                  plugin->programs()[static_cast<std::size_t>(programIndexOf(valueNormalized))]
                      .name.c_str());
        return kResultOk;
    }
    const ParameterDescriptor& descriptor = plugin->parameters()[static_cast<std::size_t>(id)];
    const float normalised = normalisedFloat(valueNormalized);
    std::string text;
    if (role == Role::Bypass) {
        // The host's own value, in the on/off parameter's words: "On" when
        // the effect it sets is off.
        const float power = descriptor.toPlain(normalisedFloat(1.0 - valueNormalized));
        text = descriptor.formatValue(power >= 0.5f ? 0.0f : 1.0f);
    } else {
        text = plugin->parameterText(static_cast<int>(id), normalised);
    }
    copyUtf16(string, 128, text.c_str());
    return kResultOk;
}

tresult Instance::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    const Role role = roleOf(id);
    if (role == Role::None || string == nullptr)
        return kInvalidArgument;
    const std::string text = utf8FromUtf16(string, 128);
    if (role == Role::Program) {
        for (int index = 0; index < plugin->numPrograms(); ++index) {
            if (text == plugin->programs()[static_cast<std::size_t>(index)].name.c_str()) {
                const int last = plugin->numPrograms() - 1;
                valueNormalized = last > 0 ? static_cast<double>(index) / last : 0.0;
                return kResultOk;
            }
        }
        return kResultFalse;
    }
    float normalised = 0.0f;
    if (!plugin->parameterFromText(static_cast<int>(id), text.c_str(), normalised))
        return kResultFalse;
    valueNormalized = normalised;
    return kResultOk;
}

ParamValue Instance::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
    const Role role = roleOf(id);
    if (role == Role::None || std::isnan(valueNormalized))
        return valueNormalized;
    if (role == Role::Program)
        return programIndexOf(valueNormalized);
    const ParameterDescriptor& descriptor = plugin->parameters()[static_cast<std::size_t>(id)];
    if (role == Role::Bypass) // 1 when the on/off parameter it sets is off
        return descriptor.toPlain(normalisedFloat(1.0 - valueNormalized)) >= 0.5f ? 0.0 : 1.0;
    return descriptor.toPlain(normalisedFloat(valueNormalized));
}

ParamValue Instance::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
    const Role role = roleOf(id);
    if (role == Role::None || std::isnan(plainValue))
        return 0.0;
    if (role == Role::Program) {
        const int last = plugin->numPrograms() - 1;
        return last > 0 ? std::min(std::max(plainValue / last, 0.0), 1.0) : 0.0;
    }
    const float normalised =
        plugin->parameters()[static_cast<std::size_t>(id)].toNormalised(plainFloat(plainValue));
    return std::isnan(normalised) ? 0.0 : normalised;
}

ParamValue Instance::getParamNormalized(ParamID id)
{
    switch (roleOf(id)) {
    case Role::None:
        return 0.0;
    case Role::Program: {
        const int last = plugin->numPrograms() - 1;
        const int current = plugin->currentProgram();
        return last > 0 && current >= 0 ? static_cast<double>(current) / last : 0.0;
    }
    case Role::Bypass:
        return 1.0 - static_cast<double>(plugin->getParameterValue(static_cast<int>(id)));
    case Role::Input:
    case Role::Output:
    default:
        return plugin->getParameterValue(static_cast<int>(id));
    }
}

tresult Instance::setParamNormalized(ParamID id, ParamValue value)
{
    const Role role = roleOf(id);
    if (role == Role::None || std::isnan(value))
        return kInvalidArgument;
    // A host passes the meters' reported values back to its controller:
    // they are the plug-in's own and stay as the effect wrote them.
    if (role != Role::Output)
        applyHostValue(id, value);
    return kResultOk;
}

void Instance::applyHostValue(ParamID id, ParamValue value)
{
    if (std::isnan(value))
        return;
    switch (roleOf(id)) {
    case Role::Input:
        plugin->setParameterValue(static_cast<int>(id), normalisedFloat(value));
        break;
    case Role::Bypass:
        plugin->setParameterValue(static_cast<int>(id), normalisedFloat(1.0 - value));
        break;
    case Role::Program:
        plugin->setProgram(programIndexOf(value));
        break;
    case Role::Output:
    case Role::None:
    default:
        break;
    }
}

// ---- Processing ----

// One point of a host's queue: from frame offset on, parameter id holds the
// normalised value.
struct HostChange
{
    int32 offset = 0;
    ParamID id = 0;
    ParamValue value = 0.0;
};

// The points of all the host's queues as one series in offset order: the
// next change is the earliest of the queues' next points, and at one offset
// the queue the host lists first goes first. Offsets are clamped into the
// block (a block of no frames has only frame 0), so that they compare as
// they take effect. A queue is meant to be in offset order and is then read
// point after point; one that is not (a host fault) is searched for its next
// point each time, so that every point still takes effect at its own offset
// and, of two at one offset, the later one last. Allocates nothing.
class QueueMerge
{
  public:
    QueueMerge(IParameterChanges* changes, int32 frames) : lastFrame(std::max(frames, 1) - 1)
    {
        const int32 count = changes != nullptr ? changes->getParameterCount() : 0;
        for (int32 q = 0; q < count && queueCount < maxQueues; ++q) {
            IParamValueQueue* queue = changes->getParameterData(q);
            if (queue == nullptr)
                continue;
            Cursor& cursor = cursors[queueCount];
            cursor = Cursor{};
            cursor.queue = queue;
            cursor.id = queue->getParameterId();
            cursor.points = queue->getPointCount();
            cursor.inOrder = inOrder(cursor);
            if (advance(cursor))
                ++queueCount;
        }
    }

    // The next change, false when every queue is used up.
    bool operator()(HostChange& change)
    {
        Cursor* earliest = nullptr;
        for (int q = 0; q < queueCount; ++q) {
            Cursor& cursor = cursors[q];
            if (cursor.queue != nullptr &&
                (earliest == nullptr || cursor.offset < earliest->offset))
                earliest = &cursor;
        }
        if (earliest == nullptr)
            return false;
        change.offset = earliest->offset;
        change.id = earliest->id;
        change.value = earliest->value;
        if (!advance(*earliest))
            earliest->queue = nullptr;
        return true;
    }

  private:
    // queue:   the host's queue, null once all its points are taken.
    // points:  how many points it holds.
    // inOrder: whether its readable points come in offset order.
    // index, offset, value: the point read last, not yet handed out; index
    //          is -1 before the first.
    struct Cursor
    {
        IParamValueQueue* queue = nullptr;
        ParamID id = 0;
        int32 points = 0;
        bool inOrder = true;
        int32 index = -1;
        int32 offset = 0;
        ParamValue value = 0.0;
    };

    // Point `index` of the cursor's queue, its offset clamped; false when the
    // queue cannot give it.
    bool read(const Cursor& cursor, int32 index, int32& offset, ParamValue& value) const
    {
        if (cursor.queue->getPoint(index, offset, value) != kResultOk)
            return false;
        offset = std::min(std::max(offset, 0), lastFrame);
        return true;
    }

    bool inOrder(const Cursor& cursor) const
    {
        int32 previous = 0;
        for (int32 index = 0; index < cursor.points; ++index) {
            int32 offset = 0;
            ParamValue value = 0.0;
            if (!read(cursor, index, offset, value))
                continue;
            if (offset < previous)
                return false;
            previous = offset;
        }
        return true;
    }

    // Moves the cursor to its queue's next point in (offset, index) order;
    // false when none is left.
    bool advance(Cursor& cursor) const
    {
        int32 offset = 0;
        ParamValue value = 0.0;
        if (cursor.inOrder) {
            for (int32 index = cursor.index + 1; index < cursor.points; ++index) {
                if (read(cursor, index, offset, value)) {
                    cursor.index = index;
                    cursor.offset = offset;
                    cursor.value = value;
                    return true;
                }
            }
            return false;
        }
        const bool started = cursor.index >= 0;
        int32 found = -1;
        int32 foundOffset = 0;
        ParamValue foundValue = 0.0;
        for (int32 index = 0; index < cursor.points; ++index) {
            if (!read(cursor, index, offset, value))
                continue;
            const bool after = !started || offset > cursor.offset ||
                               (offset == cursor.offset && index > cursor.index);
            if (after && (found < 0 || offset < foundOffset)) {
                found = index;
                foundOffset = offset;
                foundValue = value;
            }
        }
        if (found < 0)
            return false;
        cursor.index = found;
        cursor.offset = foundOffset;
        cursor.value = foundValue;
        return true;
    }

    Cursor cursors[maxQueues];
    int queueCount = 0;
    int32 lastFrame;
};

void Instance::reportMeters(IParameterChanges* changes)
{
    if (changes == nullptr)
        return;
    for (int index = 0; index < plugin->numParameters(); ++index) {
        const auto slot = static_cast<std::size_t>(index);
        if (roles[slot] != Role::Output)
            continue;
        const float value = plugin->getParameterValue(index);
        if (value == lastSent[slot])
            continue;
        const ParamID id = static_cast<ParamID>(index);
        int32 queueIndex = 0;
        IParamValueQueue* queue = changes->addParameterData(id, queueIndex);
        int32 pointIndex = 0;
        if (queue != nullptr && queue->addPoint(0, value, pointIndex) == kResultOk)
            lastSent[slot] = value;
    }
}

// The channel pointers of a bus, or null when the bus cannot be used.
Sample32** busChannels(AudioBusBuffers* buses, int32 count)
{
    if (buses == nullptr || count < 1 || buses[0].numChannels < channels)
        return nullptr;
    return buses[0].channelBuffers32;
}

tresult Instance::process(ProcessData& data)
{
    if (data.symbolicSampleSize != kSample32 || data.numSamples < 0)
        return kInvalidArgument;
    const FlushToZeroScope flushToZero;
    const int32 frames = data.numSamples;
    IParameterChanges* changes = data.inputParameterChanges;
    const auto apply = [this](const HostChange& change) {
        applyHostValue(change.id, change.value);
    };
    // Asked for before any audio runs, so the reset comes before the first
    // piece, after the changes at its start.
    takeStartingValues(changes);

    Sample32** in = busChannels(data.inputs, data.numInputs);
    Sample32** out = busChannels(data.outputs, data.numOutputs);
    if (frames == 0 || out == nullptr) {
        // Nothing to play (a host passing on parameter changes alone): the
        // changes still count, each parameter taking its last point.
        QueueMerge merge(changes, frames);
        HostChange change;
        while (merge(change))
            apply(change);
        return kResultOk;
    }

    const ProcessContext* context = data.processContext;
    runBlockWithTimedChanges<HostChange>(
        *plugin, in, out, static_cast<int>(frames), false, QueueMerge(changes, frames), apply,
        [context](AudioBlock& block, int firstFrame) { readContext(context, firstFrame, block); });
    startsFresh = false;
    data.outputs[0].silenceFlags = 0;
    reportMeters(data.outputParameterChanges);
    return kResultOk;
}

} // namespace

tresult createVst3Instance(Plugin* plugin, FIDString iid, void** object)
{
    *object = nullptr;
    if (plugin->identity().numInputs != channels || plugin->identity().numOutputs != channels) {
        delete plugin;
        return kInternalError;
    }
    auto* instance = new (std::nothrow) Instance(plugin);
    if (instance == nullptr) {
        delete plugin;
        return kOutOfMemory;
    }
    const tresult result = instance->queryInterface(iid, object);
    instance->release(); // the reference queryInterface took, or none
    return result;
}

} // namespace tamber
