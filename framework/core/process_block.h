// What the effect sees of one host block, and the pieces of the audio intake
// that stand on their own: the event ordering and the flush-to-zero guard.
#pragma once

#include <cstdint>

namespace tamber {

// One short MIDI message.
//
// deltaFrames: frame offset inside the block; never negative once queued.
// data:        status byte, data byte 1, data byte 2, as received.
// size:        meaningful bytes in `data`, 1 to 3, derived from the status byte.
struct MidiEvent
{
    std::int32_t deltaFrames = 0;
    std::uint8_t data[3] = {};
    std::uint8_t size = 0;
};

// Handed to Plugin::process for one block. Built afresh on the stack for every
// block and owns nothing: the buffers are the host's, the events the plug-in's
// inbound queue. Valid only during the call.
//
// inputs, outputs:       the host's channel arrays as received (inputs may be
//                        null). An output buffer that is not also an input
//                        arrives filled with zeros.
// numInputs, numOutputs: the plug-in's channel counts.
// numFrames:             frames in this block, at least 1.
// events, numEvents:     inbound MIDI, ordered by offset (stable), every offset
//                        inside the block.
// sampleRate:            Hz.
// hasTransport:          the host answered the time request for this block.
// isPlaying, isRecording, isCycleActive: the host's transport flags.
// tempoValid, ppqValid:  `tempo` and `ppqPosition` came from the host.
// tempo:                 beats per minute; 120 when not delivered.
// ppqPosition:           quarter notes at the block start; 0 when not delivered.
// barStartPosition:      quarter notes at the start of the bar; 0 when not delivered.
// cycleStart, cycleEnd:  quarter notes of the loop; 0 when not delivered.
// samplePosition:        the host's sample position of the block start; 0
//                        without transport information.
// timeSigNumerator, timeSigDenominator: 4/4 when not delivered.
struct AudioBlock
{
    float* const* inputs = nullptr;
    float* const* outputs = nullptr;
    std::int32_t numInputs = 0;
    std::int32_t numOutputs = 0;
    std::int32_t numFrames = 0;
    const MidiEvent* events = nullptr;
    std::int32_t numEvents = 0;
    double sampleRate = 44100.0;
    bool hasTransport = false;
    bool isPlaying = false;
    bool isRecording = false;
    bool isCycleActive = false;
    bool tempoValid = false;
    bool ppqValid = false;
    double tempo = 120.0;
    double ppqPosition = 0.0;
    double barStartPosition = 0.0;
    double cycleStart = 0.0;
    double cycleEnd = 0.0;
    double samplePosition = 0.0;
    std::int32_t timeSigNumerator = 4;
    std::int32_t timeSigDenominator = 4;
};

// Orders events by offset, keeping the host's order among equal offsets. In
// place, allocation-free: an insertion sort, cheap for the short and mostly
// ordered queues hosts deliver.
void sortMidiEvents(MidiEvent* events, int count);

// The number of meaningful bytes (1 to 3) of a short MIDI message with this
// status byte.
std::uint8_t midiMessageSize(std::uint8_t statusByte);

// While alive, subnormal operands and results of this thread's floating-point
// arithmetic are taken as zero; the thread's previous mode comes back when it
// goes out of scope, whatever the path. On processors this build does not
// know, it changes nothing.
class FlushToZeroScope
{
  public:
    FlushToZeroScope();
    ~FlushToZeroScope();
    FlushToZeroScope(const FlushToZeroScope&) = delete;
    FlushToZeroScope& operator=(const FlushToZeroScope&) = delete;

  private:
    // the control word as the caller left it (MXCSR, FPCR or FPSCR)
    std::uintptr_t savedState = 0;
};

} // namespace tamber
