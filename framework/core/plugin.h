// The framework's base class: one object per plug-in instance, owning
// everything a host can see of it, in no format's terms. An effect derives
// from it, declares its identity, parameters and programs in its constructor
// and overrides the hooks; one boundary per format (framework/vst2,
// framework/lv2, ...) turns its host's calls into the operations below.
//
// How a boundary drives an instance:
//   - create it with createPlugin() (null: refuse the instance); attach a
//     HostPort of its own if its host can hear automation, give transport or
//     take MIDI; delete it through the Plugin pointer;
//   - describe it from identity(), parameters() and programs();
//   - the host's sample rate and largest block go to setRate; switching on
//     is resume(), off suspend();
//   - parameter values in and out as normalised (setParameterValue,
//     getParameterValue) or plain values (setParameterPlain,
//     getParameterPlain); texts through parameterText and
//     parameterDisplayText, typed texts through parameterFromText and
//     setParameterFromText; programs through setProgram and currentProgram;
//   - the host's saved state is writeStateChunk and readStateChunk; a
//     format with settings of its own asks for a reset with requestReset;
//   - inbound MIDI is queued with queueMidiEvent before the block;
//   - every audio block runs on the audio thread inside a FlushToZeroScope:
//     beginBlock, then runBlock (processHostBlock does all three). The port
//     is asked for the transport inside beginBlock and handed the outbound
//     MIDI at the end of runBlock.
// Bad requests (an index out of range, NaN, a null text) change nothing; a
// damaged chunk is applied as far as it is valid; each function says what it
// answers.
#pragma once

#include "framework/core/host_port.h"
#include "framework/core/parameter.h"
#include "framework/core/process_block.h"
#include "framework/core/program.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tamber {

class Plugin;

// Defined once by the effect (one line: return new (std::nothrow) Effect;).
// Every boundary calls it for every instance its host asks for; a null
// result refuses the instance.
Plugin* createPlugin();

// Who the plug-in is and what it connects, as every format reports it.
//
// effectName:     effect name, also the product name.
// vendorName:     vendor name.
// uniqueId:       the plug-in's numeric id.
// version:        the effect's version number.
// isSynth:        instrument rather than effect.
// numInputs, numOutputs: audio channels.
// receivesMidi, sendsMidi: MIDI in and out.
// latencySamples: the constant delay of the output, in samples.
// tailSamples:    samples of output after the input falls silent.
struct PluginIdentity
{
    const char* effectName = "";
    const char* vendorName = "";
    std::int32_t uniqueId = 0;
    std::int32_t version = 0;
    bool isSynth = false;
    std::int32_t numInputs = 2;
    std::int32_t numOutputs = 2;
    bool receivesMidi = false;
    bool sendsMidi = false;
    std::int32_t latencySamples = 0;
    std::int32_t tailSamples = 0;
};

class Plugin
{
  public:
    static constexpr int midiQueueSize = 1024;

    Plugin() = default;
    // Frees every parameter cell. Deleting the effect through a Plugin
    // pointer runs the whole chain; this is how a boundary disposes of the
    // instance.
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // ---- Hooks, in the order of the virtual table ----

    // Get ready for this sample rate and for blocks of at most maxBlockSize
    // frames. Runs on the host's main thread (resume) or on the audio thread
    // (first block after a rate or size change), so it must not allocate:
    // every buffer is sized by the constructor.
    virtual void prepare(double /*sampleRate*/, int /*maxBlockSize*/) {}

    // Forget the audio, keep the settings. Runs at resume and on the audio
    // thread before the first block after a program change, state load or
    // requestReset.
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

    // Fill `text` with the display text of parameter `index` at this value
    // (given both ways; it need not be the stored one) and return true, or
    // return false to get the descriptor's generic text. index is valid.
    virtual bool formatParameterValue(int /*index*/, std::string& /*text*/, float /*plainValue*/,
                                      float /*normalisedValue*/)
    {
        return false;
    }

    // ---- Identity ----

    const PluginIdentity& identity() const { return pluginIdentity; }

    // ---- The host ----

    // The port this instance reaches its host through, or null for none. The
    // port must outlive the instance or be detached first. Before the first
    // block, on the thread that created the instance.
    void attachHost(HostPort* port) { hostPort = port; }

    // Tells the host the stored value of parameter `index` through the port;
    // nothing without a port or for a bad index.
    void automateParameter(int index);

    // ---- Parameters ----

    // One descriptor per parameter; the position is the index.
    const std::vector<ParameterDescriptor>& parameters() const { return descriptors; }
    int numParameters() const { return static_cast<int>(descriptors.size()); }

    // The writers: clamp the normalised value to 0..1, store it, then call
    // parameterChanged with the plain value of what was stored. A bad index or
    // a NaN stores nothing and calls no hook. Any thread.
    void setParameterValue(int index, float normalisedValue);
    // A plain value: Integer and Choice parameters take the nearest whole
    // value, then as setParameterValue.
    void setParameterPlain(int index, float plainValue);

    // The stored normalised value, or 0 for a bad index. Any thread.
    float getParameterValue(int index) const;
    // The plain value of what is stored, or 0 for a bad index. Any thread.
    float getParameterPlain(int index) const;

    // ---- Parameter text ----

    // The display text of a normalised value of parameter `index` (no unit):
    // the effect's formatParameterValue first, then the generic text. A
    // value outside 0..1 is the nearest end's text; a bad index or NaN has
    // the empty text.
    std::string parameterText(int index, float normalisedValue);
    // parameterText of the stored value.
    std::string parameterDisplayText(int index);

    // Reads a typed text: a choice text (exact) or a leading number, in the
    // parameter's plain unit. True with the normalised value it asks for;
    // false, with normalisedValue untouched, for a bad index, a missing text,
    // no match, no number, or NaN.
    bool parameterFromText(int index, const char* text, float& normalisedValue) const;
    // parameterFromText, then stores the value. False changes nothing.
    bool setParameterFromText(int index, const char* text);

    // ---- Programs ----

    const std::vector<Program>& programs() const { return programList; }
    int numPrograms() const { return static_cast<int>(programList.size()); }

    // Applies program `index` (values in index order, then a reset request);
    // a bad index changes nothing. Host's main thread.
    void setProgram(int index);

    // The program last applied (0 before any). Any thread.
    int currentProgram() const { return programIndex.load(std::memory_order_relaxed); }

    // ---- State ----

    // Fills a buffer with the current settings and returns it. The bytes
    // stay valid until the next call or the end of the instance.
    const std::vector<std::uint8_t>& writeStateChunk();

    // Applies a chunk as far as it is valid; never reads outside
    // data[0 .. size). True when it was applied to the end. When `applied`
    // is given, it ends with one entry per parameter, true for each value
    // the chunk set (a refused chunk sets none, a cut or partial one some).
    // A chunk that was read requests a reset.
    bool readStateChunk(const void* data, std::size_t size, std::vector<bool>* applied = nullptr);

    // ---- Rate and activation (host's main thread, audio stopped) ----

    // The host's sample rate in Hz and the largest block it announces; the
    // effect prepares for them at the next resume or block. Any values are
    // taken: the effect decides what it can work at.
    void setRate(double sampleRate, int maxBlockSize);
    double sampleRate() const { return announcedRate; }
    // The largest block announced or seen.
    int maxBlockSize() const { return announcedBlockSize; }

    // The host switched the instance on: prepare if needed, reset, drop the
    // MIDI queued meanwhile.
    void resume();
    // The host switched the instance off. It keeps everything; the next
    // resume resets.
    void suspend() {}

    // The audio path resets before its next block. Any thread.
    void requestReset() { resetPending.store(true, std::memory_order_release); }

    // ---- The audio block (audio thread) ----

    // Appends a short MIDI message (data: status byte and up to two data
    // bytes, three bytes readable) at a frame offset of the next block;
    // negative offsets count as 0, offsets past the block as its last frame.
    // False when the queue is full: the event is dropped.
    bool queueMidiEvent(std::int32_t deltaFrames, const std::uint8_t data[3]);

    // Prepares when the rate or block size changed, carries out a requested
    // reset, raises the block size to numFrames, orders the inbound events
    // and returns the block with the transport the port gives (the defaults
    // without a port). numFrames >= 1.
    AudioBlock beginBlock(float* const* inputs, float* const* outputs, int numFrames);
    // Clears the outputs that are not also inputs, processes the block,
    // empties the inbound queue and hands the outbound one to the port.
    void runBlock(AudioBlock& block);

    // One whole block for a boundary with nothing to do between the steps:
    // a FlushToZeroScope around beginBlock and runBlock. numFrames >= 1.
    void processHostBlock(float* const* inputs, float* const* outputs, int numFrames);

  protected:
    // ---- For the effect's constructor ----

    void setIdentity(const PluginIdentity& identity) { pluginIdentity = identity; }

    // The attached port, or null: for an effect that knows its boundary.
    HostPort* host() const { return hostPort; }

    // Appends a copy of the descriptor and a new cell holding its normalised
    // default. Returns the new index (0, 1, 2 ...).
    int addParameter(const ParameterDescriptor& descriptor);

    // Appends a program.
    void addProgram(const char* name, std::vector<float> values);

    // ---- For the effect's process ----

    // Queues an outbound event for the host, delivered after the block.
    // False when the queue is full.
    bool sendMidiEvent(const MidiEvent& event);

  private:
    // Stores an already clamped, non-NaN normalised value and announces it.
    void storeParameter(int index, float normalisedValue);
    // The normalised value that a plain value stores, or NaN when it stores
    // nothing. index is valid.
    float normalisedForPlain(int index, float plainValue) const;

    // pluginIdentity: as the effect declared it.
    // hostPort:       the boundary's port; null until attached.
    // descriptors:    one per parameter; the position is the index.
    // parameterValues: one cell per descriptor, same index, holding the
    //                 normalised value 0..1; each cell is a separate allocation
    //                 whose address never changes, read and written relaxed.
    // programList:    the presets.
    // programIndex:   index of the program last applied; one thread may select
    //                 while another asks, so it is read and written relaxed.
    // announcedRate:  Hz, as last set by the host.
    // announcedBlockSize: frames: the largest block announced by the host or seen.
    // prepared:       prepare has run for the current rate and block size.
    // resetPending:   a program change or state load asks the audio path to
    //                 reset; raised with a release store after all values are
    //                 stored, taken down with an acquire-release exchange.
    // chunkBuffer:    the last state chunk written; its capacity is kept.
    // midiIn, midiInCount: inbound queue for the next block.
    // midiOut, midiOutCount: outbound queue of the block being processed.
    PluginIdentity pluginIdentity;
    HostPort* hostPort = nullptr;
    std::vector<ParameterDescriptor> descriptors;
    std::vector<std::atomic<float>*> parameterValues;
    std::vector<Program> programList;
    std::atomic<std::int32_t> programIndex{0};
    double announcedRate = 44100.0;
    std::int32_t announcedBlockSize = 128;
    bool prepared = false;
    std::atomic<bool> resetPending{false};
    std::vector<std::uint8_t> chunkBuffer;
    MidiEvent midiIn[midiQueueSize];
    std::int32_t midiInCount = 0;
    MidiEvent midiOut[midiQueueSize];
    std::int32_t midiOutCount = 0;
};

} // namespace tamber
