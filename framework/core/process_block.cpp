#include "framework/core/process_block.h"

#include "framework/core/plugin.h"
#include "framework/vst2/dispatcher.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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

void Plugin::queueMidiEvents(const VstEvents* events)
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
        std::memcpy(&event, pointers + static_cast<std::size_t>(i) * sizeof event, sizeof event);
        if (event == nullptr || event->type != kVstMidiType)
            continue;
        if (midiInCount >= midiQueueSize)
            return;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        MidiEvent& queued = midiIn[midiInCount++];
        queued.deltaFrames = std::max<std::int32_t>(midi->deltaFrames, 0);
        for (int b = 0; b < 3; ++b)
            queued.data[b] = static_cast<std::uint8_t>(midi->midiData[b]);
        queued.size = midiMessageSize(queued.data[0]);
    }
}

// ---- The block ----

void Plugin::processHostBlock(float** inputs, float** outputs, int numFrames)
{
    const FlushToZeroScope flushToZero;
    AudioBlock block = beginBlock(inputs, outputs, numFrames);
    readHostTransport(block);
    runBlock(block);
    sendOutboundEvents();
}

AudioBlock Plugin::beginBlock(float* const* inputs, float* const* outputs, int numFrames)
{
    if (!prepared) {
        prepare(sampleRate, blockSize > 0 ? blockSize : numFrames);
        prepared = true;
    }
    if (resetPending.exchange(false, std::memory_order_acq_rel))
        reset();
    if (numFrames > blockSize)
        blockSize = numFrames;

    sortMidiEvents(midiIn, midiInCount);
    for (int i = 0; i < midiInCount; ++i) {
        if (midiIn[i].deltaFrames >= numFrames)
            midiIn[i].deltaFrames = numFrames - 1;
    }

    AudioBlock block;
    block.inputs = inputs;
    block.outputs = outputs;
    block.numInputs = numInputs;
    block.numOutputs = numOutputs;
    block.numFrames = numFrames;
    block.events = midiIn;
    block.numEvents = midiInCount;
    block.sampleRate = sampleRate;
    return block;
}

void Plugin::readHostTransport(AudioBlock& block)
{
    if (hostCallback == nullptr || effect == nullptr)
        return;
    const VstIntPtr answer = hostCallback(effect, audioMasterGetTime, 0,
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
    block.samplePosition = time->samplePos;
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
}

void Plugin::sendOutboundEvents()
{
    const int count = std::min<int>(midiOutCount, midiQueueSize);
    midiOutCount = 0;
    if (count <= 0 || hostCallback == nullptr || effect == nullptr || !sendsMidi)
        return;
    for (int i = 0; i < count; ++i) {
        VstMidiEvent& record = hostMidiEvents[i];
        record = VstMidiEvent{};
        record.type = kVstMidiType;
        record.byteSize = static_cast<VstInt32>(sizeof(VstMidiEvent));
        record.deltaFrames = midiOut[i].deltaFrames;
        for (int b = 0; b < 3; ++b)
            record.midiData[b] = static_cast<char>(midiOut[i].data[b]);
        hostEventList.events[i] = reinterpret_cast<VstEvent*>(&record);
    }
    hostEventList.numEvents = count;
    hostEventList.reserved = 0;
    hostCallback(effect, audioMasterProcessEvents, 0, 0,
                 reinterpret_cast<VstEvents*>(&hostEventList), 0.0f);
}

} // namespace tamber
