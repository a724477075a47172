#include "framework/core/process_block.h"

#include "framework/core/plugin.h"

#include <algorithm>

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
#include <xmmintrin.h>
#endif

namespace tamber {

// ---- Flush to zero ----
// x86: MXCSR flush-to-zero (bit 15) for results and denormals-are-zero (bit 6)
// for operands. ARM: the FZ bit (24) of FPCR (64-bit) or FPSCR (32-bit), which
// covers operands and results alike. On 32-bit ARM also the DN bit (25): a
// NaN result is then the default NaN, as the NEON unit always gives it, so
// the VFP and the NEON copies of a block loop answer alike.

FlushToZeroScope::FlushToZeroScope()
{
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
    const unsigned int state = _mm_getcsr();
    savedState = state;
    _mm_setcsr(state | 0x8040u);
#elif defined(__aarch64__)
    std::uint64_t state;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(state) : : "memory");
    savedState = static_cast<std::uintptr_t>(state);
    __asm__ __volatile__("msr fpcr, %0" : : "r"(state | (std::uint64_t{1} << 24)) : "memory");
#elif defined(__arm__) && defined(__ARM_FP)
    std::uint32_t state;
    __asm__ __volatile__("vmrs %0, fpscr" : "=r"(state) : : "memory");
    savedState = state;
    __asm__ __volatile__("vmsr fpscr, %0"
                         :
                         : "r"(state | (std::uint32_t{1} << 24) | (std::uint32_t{1} << 25))
                         : "memory");
#endif
}

FlushToZeroScope::~FlushToZeroScope()
{
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
    _mm_setcsr(static_cast<unsigned int>(savedState));
#elif defined(__aarch64__)
    const std::uint64_t state = savedState;
    __asm__ __volatile__("msr fpcr, %0" : : "r"(state) : "memory");
#elif defined(__arm__) && defined(__ARM_FP)
    const std::uint32_t state = static_cast<std::uint32_t>(savedState);
    __asm__ __volatile__("vmsr fpscr, %0" : : "r"(state) : "memory");
#endif
}

// ---- Events ----

void sortMidiEvents(MidiEvent* events, int count)
{
    for (int i = 1; i < count; ++i) {
        const MidiEvent event = events[i];
        int j = i;
        // Strictly greater: an equal offset stops the move, which keeps the
        // host's order among simultaneous events.
        while (j > 0 && events[j - 1].deltaFrames > event.deltaFrames) {
            events[j] = events[j - 1];
            --j;
        }
        events[j] = event;
    }
}

std::uint8_t midiMessageSize(std::uint8_t statusByte)
{
    if (statusByte >= 0xC0 && statusByte <= 0xDF)
        return 2; // program change, channel pressure
    if (statusByte < 0xF0)
        return 3; // other channel messages, and running-status data bytes
    if (statusByte == 0xF1 || statusByte == 0xF3)
        return 2; // time code quarter frame, song select
    if (statusByte == 0xF2)
        return 3; // song position
    return 1;     // system exclusive start and the one-byte system messages
}

bool Plugin::queueMidiEvent(std::int32_t deltaFrames, const std::uint8_t data[3])
{
    if (midiInCount >= midiQueueSize)
        return false;
    MidiEvent& queued = midiIn[midiInCount++];
    queued.deltaFrames = std::max<std::int32_t>(deltaFrames, 0);
    for (int b = 0; b < 3; ++b)
        queued.data[b] = data[b];
    queued.size = midiMessageSize(queued.data[0]);
    return true;
}

bool Plugin::sendMidiEvent(const MidiEvent& event)
{
    if (midiOutCount >= midiQueueSize)
        return false;
    midiOut[midiOutCount++] = event;
    return true;
}

// ---- The block ----

void Plugin::processHostBlock(float* const* inputs, float* const* outputs, int numFrames)
{
    const FlushToZeroScope flushToZero;
    AudioBlock block = beginBlock(inputs, outputs, numFrames);
    runBlock(block);
}

AudioBlock Plugin::beginBlock(float* const* inputs, float* const* outputs, int numFrames)
{
    if (!prepared) {
        prepare(announcedRate, announcedBlockSize > 0 ? announcedBlockSize : numFrames);
        prepared = true;
    }
    if (resetPending.exchange(false, std::memory_order_acq_rel))
        reset();
    if (numFrames > announcedBlockSize)
        announcedBlockSize = numFrames;

    sortMidiEvents(midiIn, midiInCount);
    for (int i = 0; i < midiInCount; ++i) {
        if (midiIn[i].deltaFrames >= numFrames)
            midiIn[i].deltaFrames = numFrames - 1;
    }

    AudioBlock block;
    block.inputs = inputs;
    block.outputs = outputs;
    block.numInputs = pluginIdentity.numInputs;
    block.numOutputs = pluginIdentity.numOutputs;
    block.numFrames = numFrames;
    block.events = midiIn;
    block.numEvents = midiInCount;
    block.sampleRate = announcedRate;
    if (hostPort != nullptr)
        hostPort->readTransport(block);
    return block;
}

void Plugin::runBlock(AudioBlock& block)
{
    // An output that is also an input (the host processes in place) keeps
    // its samples; every other output starts from silence.
    if (block.outputs != nullptr) {
        for (int channel = 0; channel < block.numOutputs; ++channel) {
            float* buffer = block.outputs[channel];
            if (buffer == nullptr)
                continue;
            bool inPlace = false;
            if (block.inputs != nullptr) {
                for (int input = 0; input < block.numInputs && !inPlace; ++input)
                    inPlace = block.inputs[input] == buffer;
            }
            if (!inPlace)
                std::fill(buffer, buffer + block.numFrames, 0.0f);
        }
    }

    midiOutCount = 0;
    process(block);
    midiInCount = 0;

    const int outbound = midiOutCount;
    midiOutCount = 0;
    if (outbound > 0 && hostPort != nullptr && pluginIdentity.sendsMidi)
        hostPort->sendMidi(midiOut, outbound);
}

} // namespace tamber
