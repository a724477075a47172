// The framework's base class: one object per plug-in instance, owning
// everything the host can see of it. An effect derives from it, fills the
// identity, parameters and programs in its constructor, and overrides the
// hooks. The host never sees the class, only the AEffect record whose
// callbacks forward here.
#pragma once

#include "framework/core/parameter.h"
#include "framework/core/process_block.h"
#include "framework/core/program.h"
#include "vst/vst2_interface.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tamber {

class Plugin;

// Defined once by the effect (one line: return new (std::nothrow) Effect;).
// VSTPluginMain calls it for every instance the host asks for; a null result
// refuses the instance.
Plugin* createPlugin();

// The outbound events as the host receives them: a VstEvents record whose
// pointer array really holds up to midiQueueSize entries.
struct OutboundEventList
{
    VstInt32 numEvents;
    VstIntPtr reserved;
    VstEvent* events[1024];
};

class Plugin
{
  public:
    static constexpr int midiQueueSize = 1024;

    Plugin();
    // Frees every parameter cell. Deleting the effect through a Plugin
    // pointer runs the whole chain; this is how the host's close request
    // disposes of the instance.
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // ---- Hooks, in the order of the virtual table ----

    // Get ready for this sample rate and for blocks of at most maxBlockSize
    // frames. Runs on the dispatcher thread (mains on) or on the audio thread
    // (first block after a rate or size change), so it must not allocate:
    // every buffer is sized by the constructor.
    virtual void prepare(double /*sampleRate*/, int /*maxBlockSize*/) {}

    // Forget the audio, keep the settings. Runs at mains on and on the audio
    // thread before the first block after a program change or state load.
    virtual void reset() {}

    // One host block of at least one frame, on the audio thread. Allocates,
    // locks and throws nothing.
    virtual void process(AudioBlock& block) = 0;

    // The cell of parameter `index` has just been written; plainValue is the
    // plain value of what was stored. Runs on whichever thread wrote it.
    virtual void parameterChanged(int /*index*/, float /*plainValue*/) {}

    // Append bytes of the effect's own to a state chunk being written; `extra`
    // arrives empty.
    virtual void saveExtraState(std::vector<std::uint8_t>& /*extra*/) {}

    // The extra bytes of a chunk being applied, when there are any and they
    // lie wholly inside the chunk. The bytes belong to the host: copy, do not
    // keep the pointer.
    virtual void loadExtraState(const std::uint8_t* /*data*/, std::size_t /*size*/) {}

    // A chunk has been applied; extraSize is what loadExtraState received, or
    // 0 when it was not called.
    virtual void stateLoaded(std::size_t /*extraSize*/) {}

    // Fill `text` with the display text of plainValue and return true, or
    // return false to get the descriptor's generic text.
    virtual bool formatParameterValue(int /*index*/, std::string& /*text*/, float /*plainValue*/)
    {
        return false;
    }

    // ---- Parameters ----

    // Appends a copy of the descriptor and a new cell holding its normalised
    // default. Only during construction. Returns the new index (0, 1, 2 ...).
    int addParameter(const ParameterDescriptor& descriptor);

    // The writers: clamp the normalised value to 0..1, store it, then call
    // parameterChanged with the plain value of what was stored. A bad index or
    // a NaN stores nothing and calls no hook. Any thread.
    void setParameterValue(int index, float normalisedValue);
    void setParameterPlain(int index, float plainValue);

    // The stored normalised value, or 0 for a bad index. Any thread.
    float getParameterValue(int index) const;
    // The plain value of what is stored, or 0 for a bad index. Any thread.
    float getParameterPlain(int index) const;

    int numParameters() const { return static_cast<int>(parameters.size()); }

    // Tells the host the stored value of parameter `index` (audioMasterAutomate).
    // Nothing happens before the record is attached or without a host callback.
    void automateParameter(int index);

    // The display text of the parameter's current value: the effect's
    // formatParameterValue first, then the generic text. index must be valid.
    std::string parameterDisplayText(int index);

    // A choice text (exact) or a leading number sets the parameter. Returns
    // false and changes nothing for a bad index, a missing text, no match, no
    // number, or NaN.
    bool setParameterFromText(int index, const char* text);

    // ---- Programs ----

    // Appends a program. Only during construction.
    void addProgram(const char* name, std::vector<float> values);

    // Applies program `index` (values in index order, then a reset request);
    // a bad index changes nothing. Dispatcher thread.
    void setProgram(int index);

    // ---- State ----

    // Fills chunkBuffer with the current settings and returns it. The bytes
    // stay valid until the next call or the end of the instance.
    const std::vector<std::uint8_t>& writeStateChunk();

    // Applies a chunk as far as it is valid; never reads outside
    // data[0 .. size). True when it was applied to the end. When `applied`
    // is given, it ends with one entry per parameter, true for each value
    // the chunk set (a refused chunk sets none, a cut or partial one some).
    bool readStateChunk(const void* data, std::size_t size, std::vector<bool>* applied = nullptr);

    // ---- Host side ----

    // The host switched the instance on: prepare if needed, reset, drop the
    // events queued meanwhile. Dispatcher thread, with audio stopped.
    void resume();

    // Appends the MIDI events of a host event list to the inbound queue; a
    // full queue drops the rest. Audio thread, before the block.
    void queueMidiEvents(const VstEvents* events);

    // The body of the host's processReplacing callback; numFrames >= 1.
    void processHostBlock(float** inputs, float** outputs, int numFrames);

    // ---- The work around every block, whatever the host's format ----
    // A boundary calls, on the audio thread and inside a FlushToZeroScope:
    // beginBlock, then fills in what its host tells of the transport, then
    // runBlock. numFrames >= 1.

    // Prepares when the rate or block size changed, carries out a requested
    // reset, raises blockSize to numFrames, orders the inbound events and
    // returns the block with the transport defaults.
    AudioBlock beginBlock(float* const* inputs, float* const* outputs, int numFrames);
    // Clears the outputs that are not also inputs, processes the block and
    // empties the inbound queue; the outbound queue holds what process added.
    void runBlock(AudioBlock& block);

    // ---- Members ----
    // effect:         the record handed to the host; null until attached.
    // hostCallback:   the host's callback; null until attached or when the host gave none.
    // effectName:     effect name, also answered as the product string.
    // vendorName:     vendor string.
    // uniqueId:       unique id reported in the record.
    // version:        reported in the record and as vendor version.
    // isSynth:        instrument rather than effect.
    // numInputs, numOutputs: audio channels.
    // receivesMidi, sendsMidi: MIDI capabilities answered to the host.
    // initialDelay:   latency in samples, reported in the record.
    // tailSize:       samples, answered to the tail-size request.
    // parameters:     one descriptor per host parameter; the position is the index.
    // parameterValues: one cell per descriptor, same index, holding the
    //                 normalised value 0..1; each cell is a separate allocation
    //                 whose address never changes, read and written relaxed.
    // programs:       the presets.
    // currentProgram: index of the program last applied; one thread may select
    //                 while another asks, so it is read and written relaxed.
    // sampleRate:     Hz, as last set by the host.
    // blockSize:      frames: the largest block announced by the host or seen.
    // prepared:       prepare has run for the current rate and block size.
    // resetPending:   a program change or state load asks the audio path to
    //                 reset; raised with a release store after all values are
    //                 stored, taken down with an acquire-release exchange.
    // chunkBuffer:    the last state chunk written; its capacity is kept.
    // midiIn, midiInCount: inbound queue for the next block.
    // midiOut, midiOutCount: outbound queue; during process an effect appends
    //                 by writing midiOut[midiOutCount++], never past midiQueueSize.
    // hostMidiEvents, hostEventList: the outbound queue in the host's records.
    AEffect* effect = nullptr;
    audioMasterCallback hostCallback = nullptr;
    const char* effectName = "";
    const char* vendorName = "";
    std::int32_t uniqueId = 0;
    std::int32_t version = 0;
    bool isSynth = false;
    std::int32_t numInputs = 2;
    std::int32_t numOutputs = 2;
    bool receivesMidi = false;
    bool sendsMidi = false;
    std::int32_t initialDelay = 0;
    std::int32_t tailSize = 0;
    std::vector<ParameterDescriptor> parameters;
    std::vector<std::atomic<float>*> parameterValues;
    std::vector<Program> programs;
    std::atomic<std::int32_t> currentProgram{0};
    double sampleRate = 44100.0;
    std::int32_t blockSize = 128;
    bool prepared = false;
    std::atomic<bool> resetPending{false};
    std::vector<std::uint8_t> chunkBuffer;
    MidiEvent midiIn[midiQueueSize];
    std::int32_t midiInCount = 0;
    MidiEvent midiOut[midiQueueSize];
    VstMidiEvent hostMidiEvents[midiQueueSize];
    OutboundEventList hostEventList;
    std::int32_t midiOutCount = 0;

  private:
    // Stores an already clamped, non-NaN normalised value and announces it.
    void storeParameter(int index, float normalisedValue);
    void readHostTransport(AudioBlock& block);
    void sendOutboundEvents();
};

} // namespace tamber
