/*
 * Joins the host's AEffect record to a Plugin in both directions. Calls from the host enter
 * through the free functions at the end or through dispatcherProc, find the instance by the
 * record's object pointer and go on to the effect. Calls from the effect arrive as HostPort
 * methods and leave through callHost. Inbound MIDI is queued before the block that uses it;
 * outbound MIDI is rebuilt in member arrays at each send.
 */
#include "framework/vst2/vst2_instance.h"

#include "framework/vst2/dispatcher.h"

#include <cstddef>
#include <cstring>

namespace tamber {

// sendMidi hands hostEventList to the host under a cast to VstEvents, so each field must lie at
// the same offset. Only the length of the pointer array may differ.
static_assert(offsetof(OutboundEventList, numEvents) == offsetof(VstEvents, numEvents) &&
                  offsetof(OutboundEventList, reserved) == offsetof(VstEvents, reserved) &&
                  offsetof(OutboundEventList, events) == offsetof(VstEvents, events),
              "the outbound list must read as a VstEvents record");

// plugin must not be null. The program count, channel counts and latency are copied into the
// record once, here; a later change in the effect would not show in it.
Vst2Instance::Vst2Instance(Plugin* plugin, audioMasterCallback callback)
    : effectObject(plugin), hostCallback(callback)
{
    // The host event records are written whole before each use; zeroing them
    // once keeps their unused fields defined.
    for (VstMidiEvent& event : hostMidiEvents)
        event = VstMidiEvent{};

    const PluginIdentity& identity = plugin->identity();
    const int numPrograms = static_cast<int>(plugin->programs().size());
    effect.magic = kEffectMagic;
    effect.dispatcher = dispatcherProc;
    // The accumulating callback is not offered; effFlagsCanReplacing below points the host to
    // processReplacing instead.
    effect.process = nullptr;
    effect.setParameter = setParameterProc;
    effect.getParameter = getParameterProc;
    // An effect without programs still reports one, which the dispatcher names "Default".
    effect.numPrograms = numPrograms > 0 ? numPrograms : 1;
    effect.numParams = plugin->numParameters();
    effect.numInputs = identity.numInputs;
    effect.numOutputs = identity.numOutputs;
    // effFlagsProgramChunks makes the host save and restore state through effGetChunk and
    // effSetChunk, not parameter by parameter.
    effect.flags = effFlagsCanReplacing | effFlagsProgramChunks;
    if (identity.isSynth)
        effect.flags |= effFlagsIsSynth;
    effect.initialDelay = identity.latencySamples;
    effect.ioRatio = 1.0f;
    effect.object = this;
    effect.uniqueID = identity.uniqueId;
    effect.version = identity.version;
    effect.processReplacing = processReplacingProc;
    effect.processDoubleReplacing = nullptr;

    // Last, so that the record and the callback are complete before the effect gets a way to call
    // the host.
    plugin->attachHost(this);
}

Vst2Instance::~Vst2Instance()
{
    // Cleared before the effect goes: a callback that comes in through the record during the
    // deletion then finds no instance and does nothing.
    effect.object = nullptr;
    delete effectObject;
}

Vst2Instance* Vst2Instance::of(AEffect* effect)
{
    if (effect == nullptr)
        return nullptr;
    // The constructor stored this as a Vst2Instance pointer, and a void pointer must be cast back
    // to that same type. Storing a HostPort pointer there instead would break this cast.
    return static_cast<Vst2Instance*>(effect->object);
}

void Vst2Instance::queueEvents(const VstEvents* events)
{
    if (events == nullptr)
        return;
    // The record declares two pointers but the host allocated numEvents of
    // them: each is read from its byte offset, not by indexing past the
    // declared array.
    const auto* pointers =
        reinterpret_cast<const unsigned char*>(events) + offsetof(VstEvents, events);
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* event;
        // Pointer i lies i pointer sizes into the array: with 8-byte pointers, the third (i = 2)
        // is at byte 16, already past the two declared.
        std::memcpy(&event, pointers + static_cast<std::size_t>(i) * sizeof event, sizeof event);
        // Events of other types, such as system exclusive, have another layout behind the common
        // header and are skipped without ending the loop.
        if (event == nullptr || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        // The status byte and two data bytes. char may be signed, so the cast restores the range:
        // a note-on status stored as -112 becomes 144.
        std::uint8_t data[3];
        for (int b = 0; b < 3; ++b)
            data[b] = static_cast<std::uint8_t>(midi->midiData[b]);
        if (!effectObject->queueMidiEvent(midi->deltaFrames, data))
            return;
    }
}

void Vst2Instance::processBlock(float** inputs, float** outputs, int numFrames)
{
    effectObject->processHostBlock(inputs, outputs, numFrames);
}

VstIntPtr Vst2Instance::callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                 float opt)
{
    if (hostCallback == nullptr)
        return 0;
    return hostCallback(&effect, opcode, index, value, ptr, opt);
}

void Vst2Instance::parameterEdited(int index, float normalisedValue)
{
    callHost(audioMasterAutomate, index, 0, nullptr, normalisedValue);
}

void Vst2Instance::readTransport(AudioBlock& block)
{
    // The value argument is a mask of the fields wanted, and the answer is the address of the
    // host's VstTimeInfo as an integer. On 0 the block is left exactly as it came in.
    const VstIntPtr answer = callHost(audioMasterGetTime, 0,
                                      kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
                                          kVstCyclePosValid | kVstTimeSigValid,
                                      nullptr, 0.0f);
    if (answer == 0)
        return;
    const auto* time = reinterpret_cast<const VstTimeInfo*>(answer);
    const VstInt32 flags = time->flags;
    block.hasTransport = true;
    block.isPlaying = (flags & kVstTransportPlaying) != 0;
    block.isRecording = (flags & kVstTransportRecording) != 0;
    block.isCycleActive = (flags & kVstTransportCycleActive) != 0;
    block.tempoValid = (flags & kVstTempoValid) != 0;
    block.ppqValid = (flags & kVstPpqPosValid) != 0;
    // A field is copied only if the host marked it valid; otherwise the block keeps the value it
    // had.
    if (block.tempoValid)
        block.tempo = time->tempo;
    if (block.ppqValid)
        block.ppqPosition = time->ppqPos;
    if ((flags & kVstBarsValid) != 0)
        block.barStartPosition = time->barStartPos;
    if ((flags & kVstCyclePosValid) != 0) {
        block.cycleStart = time->cycleStartPos;
        block.cycleEnd = time->cycleEndPos;
    }
    if ((flags & kVstTimeSigValid) != 0) {
        block.timeSigNumerator = time->timeSigNumerator;
        block.timeSigDenominator = time->timeSigDenominator;
    }
    // The sample position has no validity flag, so it is taken whenever the host answers.
    block.samplePosition = time->samplePos;
}

// count must not exceed Plugin::midiQueueSize, the length of both arrays written here.
void Vst2Instance::sendMidi(const MidiEvent* events, int count)
{
    if (hostCallback == nullptr)
        return;
    for (int i = 0; i < count; ++i) {
        VstMidiEvent& record = hostMidiEvents[i];
        record = VstMidiEvent{};
        record.type = kVstMidiType;
        record.byteSize = static_cast<VstInt32>(sizeof(VstMidiEvent));
        record.deltaFrames = events[i].deltaFrames;
        for (int b = 0; b < 3; ++b)
            record.midiData[b] = static_cast<char>(events[i].data[b]);
        // The list points into hostMidiEvents. Both are members rather than locals, so a host that
        // reads the events after the call still finds them, until the next send overwrites them.
        hostEventList.events[i] = reinterpret_cast<VstEvent*>(&record);
    }
    hostEventList.numEvents = count;
    hostEventList.reserved = 0;
    callHost(audioMasterProcessEvents, 0, 0, reinterpret_cast<VstEvents*>(&hostEventList), 0.0f);
}

// Only negative indices are stopped here; one beyond the last parameter is passed on to the Plugin
// as it is.
void setParameterProc(AEffect* effect, VstInt32 index, float value)
{
    Vst2Instance* instance = Vst2Instance::of(effect);
    if (instance == nullptr || index < 0)
        return;
    instance->plugin().setParameterValue(index, value);
}

float getParameterProc(AEffect* effect, VstInt32 index)
{
    Vst2Instance* instance = Vst2Instance::of(effect);
    if (instance == nullptr || index < 0)
        return 0.0f;
    return instance->plugin().getParameterValue(index);
}

void processReplacingProc(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames)
{
    Vst2Instance* instance = Vst2Instance::of(effect);
    // Keeps processBlock's rule of at least one frame; for 0 frames the output buffers are not
    // touched.
    if (instance == nullptr || sampleFrames < 1)
        return;
    instance->processBlock(inputs, outputs, sampleFrames);
}

} // namespace tamber
