// One VST 2.4 instance: the AEffect record the host holds, the effect it
// stands for, and the effect's way back to the host (automation, transport,
// outbound MIDI) over the host's callback. The record's object points here;
// the close request deletes the whole.
#pragma once

#include "framework/core/plugin.h"
#include "vst/vst2_interface.h"

namespace tamber {

// The outbound events as the host receives them: a VstEvents record whose
// pointer array really holds up to midiQueueSize entries.
struct OutboundEventList
{
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[Plugin::midiQueueSize];
};

// The record's callbacks for parameter values and audio: forwarded to the
// instance behind the record; a record without one, a negative index or an
// empty block is ignored (0 for a value).
void setParameterProc(AEffect* effect, VstInt32 index, float value);
float getParameterProc(AEffect* effect, VstInt32 index);
void processReplacingProc(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);

class Vst2Instance final : public HostPort
{
  public:
    // Takes the effect over and attaches itself to it; hostCallback may be
    // null (every request to the host is then left out). The record is
    // filled from the effect's identity, its object pointing here.
    Vst2Instance(Plugin* plugin, audioMasterCallback hostCallback);
    ~Vst2Instance();
    Vst2Instance(const Vst2Instance&) = delete;
    Vst2Instance& operator=(const Vst2Instance&) = delete;

    // The instance behind a record, or null for a null record or one
    // without object.
    static Vst2Instance* of(AEffect* effect);

    AEffect* record() { return &effect; }
    Plugin& plugin() { return *effectObject; }

    // Queues the MIDI events of a host event list for the next block; a full
    // queue drops the rest. Audio thread, before the block.
    void queueEvents(const VstEvents* events);

    // The body of the host's processReplacing callback; numFrames >= 1.
    void processBlock(float** inputs, float** outputs, int numFrames);

    // A request to the host's callback; 0 when the host gave none.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // audioMasterAutomate with the value.
    void parameterEdited(int index, float normalisedValue) override;
    // audioMasterGetTime, when the host answers it.
    void readTransport(AudioBlock& block) override;
    // audioMasterProcessEvents with the events as VST MIDI records.
    void sendMidi(const MidiEvent* events, int count) override;

  private:
    // effect:         the record handed to the host.
    // effectObject:   the effect; owned.
    // hostCallback:   the host's callback; null when the host gave none.
    // hostMidiEvents, hostEventList: the outbound events in the host's records.
    AEffect effect{};
    Plugin* effectObject;
    audioMasterCallback hostCallback;
    VstMidiEvent hostMidiEvents[Plugin::midiQueueSize];
    OutboundEventList hostEventList{};
};

} // namespace tamber
