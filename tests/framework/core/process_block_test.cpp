// The block intake: preparation and reset hand-off, event order, transport,
// output clearing and flush-to-zero. The event sort and the flush-to-zero
// guard are tested on their own, the rest through the plug-in library.
#include "framework/core/process_block.h"

#include "framework/vst2/vst2_instance.h"
#include "tests/framework/test_host.h"
#include "tests/support/allocation_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

using tamber::MidiEvent;
using tamber_test::Hook;

// Builds a three-byte event whose data[1] carries a tag, so events with the same deltaFrames can
// still be told apart after a sort.
MidiEvent event(int deltaFrames, std::uint8_t tag)
{
    MidiEvent e;
    e.deltaFrames = deltaFrames;
    e.data[1] = tag;
    e.size = 3;
    return e;
}

// Offsets come from 0 to 7 while up to 39 events are drawn, so ties are frequent. std::stable_sort
// on a copy gives the reference order.
TEST(EventSort, MatchesAStableSort)
{
    // A fixed seed yields the same sequence on every run, so a failing round number can be
    // reproduced.
    std::mt19937 random(1215);
    for (int round = 0; round < 200; ++round) {
        // The range is 0 to 39, so some rounds may sort an empty list, for which data() may be
        // null.
        const int count = static_cast<int>(random() % 40);
        std::vector<MidiEvent> events;
        for (int i = 0; i < count; ++i)
            events.push_back(event(static_cast<int>(random() % 8), static_cast<std::uint8_t>(i)));
        std::vector<MidiEvent> expected = events;
        std::stable_sort(
            expected.begin(), expected.end(),
            [](const MidiEvent& a, const MidiEvent& b) { return a.deltaFrames < b.deltaFrames; });
        tamber::sortMidiEvents(events.data(), count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(events[static_cast<std::size_t>(i)].deltaFrames,
                      expected[static_cast<std::size_t>(i)].deltaFrames);
            // The tag is the insertion position. Comparing deltaFrames alone would also accept a
            // sort that swaps events with equal offsets.
            EXPECT_EQ(events[static_cast<std::size_t>(i)].data[1],
                      expected[static_cast<std::size_t>(i)].data[1])
                << "round " << round << " position " << i;
        }
    }
}

// A subnormal times one, computed where the compiler cannot fold it.
float subnormalProduct()
{
    // 1e-40f lies below the smallest normal float, about 1.18e-38. The volatile reads force the
    // multiplication to happen at run time, under whatever floating-point mode the thread has at
    // that moment.
    volatile float tiny = 1e-40f;
    volatile float one = 1.0f;
    return tiny * one;
}

TEST(FlushToZero, GuardFlushesAndRestoresNested)
{
    // An assertion, not an expectation: with the mode already on, the zeros below would prove
    // nothing about the guard.
    ASSERT_NE(subnormalProduct(), 0.0f) << "the test runs with flush-to-zero already on";
    {
        // The guard acts for its scope, so the braces decide when the mode is restored.
        const tamber::FlushToZeroScope outer;
        EXPECT_EQ(subnormalProduct(), 0.0f);
        {
            const tamber::FlushToZeroScope inner;
            EXPECT_EQ(subnormalProduct(), 0.0f);
        }
        EXPECT_EQ(subnormalProduct(), 0.0f); // the inner guard restores "on"
    }
    EXPECT_NE(subnormalProduct(), 0.0f);
}

// quietHost hands out the address of this object, so it has static storage and outlives every
// block that reads it.
VstTimeInfo quietTransport{};

// The events of the host's last audioMasterProcessEvents.
int outboundEvents = 0;

// A host that answers without allocating: a transport, and nothing else; it
// counts the events it is sent.
VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void* ptr, float)
{
    // The count is overwritten, not summed, so it describes the latest call alone.
    if (opcode == audioMasterProcessEvents && ptr != nullptr)
        outboundEvents = static_cast<const VstEvents*>(ptr)->numEvents;
    // audioMasterGetTime returns its answer as a pointer carried in the integer result. Other
    // opcodes get 0.
    return opcode == audioMasterGetTime ? reinterpret_cast<VstIntPtr>(&quietTransport) : 0;
}

// Nothing on the audio path allocates: not the event sort, the transport,
// the output clearing nor the outbound events, with both queues full.
TEST(ProcessBlock, AllocatesNothing)
{
    // The instance gets the plug-in, and the test keeps the pointer to queue events and to read
    // resetCount afterwards.
    auto* effect = new tamber_test::TestEffect(tamber_test::Variant::Instrument);
    tamber::Vst2Instance instance(effect, quietHost);
    quietTransport.flags = kVstTempoValid | kVstPpqPosValid | kVstTransportPlaying;

    std::vector<float> left(512, 0.5f), right(512, 0.5f), outLeft(512), outRight(512);
    float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    // This runs before counting begins, so whatever preparation allocates is not held against the
    // audio path.
    instance.processBlock(inputs, outputs, 512); // the first block prepares

    // A full inbound queue, in reverse order for the sort.
    for (int i = 0; i < tamber::Plugin::midiQueueSize; ++i) {
        // Offsets fall from 1000 by one each time, so every neighbouring pair is out of order and
        // the sort has real work to do.
        const MidiEvent e = event(1000 - i, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(effect->queueMidiEvent(e.deltaFrames, e.data));
    }
    // The reset is requested here so that the counted block also covers the reset hand-off. The
    // later total of 1 shows that the preparing block made no reset of its own.
    effect->requestReset();

    long allocations = 0;
    {
        // The counter lives just around the one call. Its result is copied out before the scope
        // ends, so allocations made by the test macros cannot enter the count.
        const korvel_test::AllocationCount count;
        instance.processBlock(inputs, outputs, 512);
        allocations = count.allocations();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(effect->resetCount, 1);
    // The last sample has passed through, which shows the block really did its work and did not
    // reach zero allocations by returning early.
    EXPECT_EQ(outLeft[511], 0.5f);
    EXPECT_EQ(outboundEvents, tamber::Plugin::midiQueueSize) << "every event echoed to the host";
}

// One instance of the limiter test plug-in, with stereo buffers.
struct Instance : tamber_test::TestInstance
{
    // The buffers are members so that a test can read the outputs after run() has returned.
    std::vector<float> left, right, outLeft, outRight;

    explicit Instance(const char* library = TEST_LIMITER_PLUGIN) : TestInstance(library) {}
    // A block with separate outputs prefilled with junk.
    void run(int frames, float inputValue = 0.25f)
    {
        const auto size = static_cast<std::size_t>(frames);
        left.assign(size, inputValue);
        // The right channel is the negated left, so swapped or duplicated channels show up in a
        // comparison.
        right.assign(size, -inputValue);
        // 99 is far from any input used here, so a sample that was neither cleared nor written
        // stands out.
        outLeft.assign(size, 99.0f);
        outRight.assign(size, 99.0f);
        float* inputs[] = {left.data(), right.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        // The block enters through the function pointer in the AEffect record, the way a host
        // calls it.
        effect->processReplacing(effect, inputs, outputs, frames);
    }
};

// Neither a sample rate nor a block size is dispatched, so 44100 and 128 are the framework's own
// defaults. The block of 64 frames does not lower the 128.
TEST(ProcessBlock, FirstBlockPreparesWithTheDefaults)
{
    Instance instance;
    instance.run(64);
    ASSERT_EQ(instance.host.hooks.size(), 2u);
    EXPECT_EQ(instance.host.hooks[0].hook, Hook::Prepare);
    EXPECT_EQ(instance.host.hooks[0].sampleRate, 44100.0);
    EXPECT_EQ(instance.host.hooks[0].maxBlockSize, 128);
    EXPECT_EQ(instance.host.hooks[1].hook, Hook::Process);
    // A second block under unchanged settings must not prepare again, so the count stays at 1.
    instance.run(64);
    EXPECT_EQ(instance.host.hooksOf(Hook::Prepare).size(), 1u);
}

// With a block size of 0 there is no usable maximum, so the length of the first block, 37, is what
// prepare receives.
TEST(ProcessBlock, BlockSizeZeroPreparesWithTheBlockItself)
{
    Instance instance;
    instance.dispatch(effSetBlockSize, 0, 0);
    instance.run(37);
    ASSERT_EQ(instance.host.hooksOf(Hook::Prepare).size(), 1u);
    EXPECT_EQ(instance.host.hooksOf(Hook::Prepare)[0].maxBlockSize, 37);
}

// The block of 512 exceeds the default of 128 but causes no prepare by itself: the second and last
// report already carries the 96000 rate. The length is remembered, so that prepare gets 512
// although the block that triggers it has 64 frames.
TEST(ProcessBlock, LongerBlocksRaiseTheBlockSize)
{
    Instance instance;
    instance.run(16);
    instance.run(512);
    instance.run(64);
    instance.dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f); // asks for a new prepare
    instance.run(64);
    const std::vector<tamber_test::HookReport> prepares = instance.host.hooksOf(Hook::Prepare);
    ASSERT_EQ(prepares.size(), 2u);
    EXPECT_EQ(prepares[1].sampleRate, 96000.0);
    EXPECT_EQ(prepares[1].maxBlockSize, 512);
}

TEST(ProcessBlock, ProgramChangeResetsOnceBeforeTheNextBlock)
{
    Instance instance;
    instance.run(16);
    instance.dispatch(effSetProgram, 0, 2);
    // Clearing after the dispatch matters: a reset run directly inside effSetProgram would be
    // wiped here, and the count below would be 2 instead of 3.
    instance.host.clearRecords();
    instance.run(16);
    instance.run(16);
    ASSERT_EQ(instance.host.hooks.size(), 3u);
    EXPECT_EQ(instance.host.hooks[0].hook, Hook::Reset);
    EXPECT_EQ(instance.host.hooks[1].hook, Hook::Process);
    EXPECT_EQ(instance.host.hooks[2].hook, Hook::Process);
}

// Offsets 7, 3, 3, 900 go into a block of 256 frames. Sorted they are 3, 3, 7, 900, and the last
// is clamped to the final frame, 255. The two events at 3 keep their arrival order, which gives
// the tags 1, 2, 0, 3.
TEST(ProcessBlock, EventsArriveSortedInsideTheBlockAndGoBackOut)
{
    Instance instance(TEST_INSTRUMENT_PLUGIN);
    VstMidiEvent events[4] = {};
    const int offsets[] = {7, 3, 3, 900};
    std::vector<VstEvent*> pointers;
    for (int i = 0; i < 4; ++i) {
        events[i].type = kVstMidiType;
        events[i].byteSize = sizeof(VstMidiEvent);
        events[i].deltaFrames = offsets[i];
        events[i].midiData[0] = static_cast<char>(0x90);
        // The second MIDI byte records the arrival position, which expectedOrder refers to below.
        events[i].midiData[1] = static_cast<char>(i);
        events[i].midiData[2] = 100;
        pointers.push_back(reinterpret_cast<VstEvent*>(&events[i]));
    }
    // Has the same leading members as VstEvents but room for four pointers, and reaches the
    // plug-in as an untyped pointer.
    struct
    {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[4];
    } list = {4, 0, {pointers[0], pointers[1], pointers[2], pointers[3]}};
    instance.dispatch(effProcessEvents, 0, 0, &list);

    std::vector<MidiEvent> seen;
    // The events are copied inside the hook because the block only points at them, and the checks
    // run after the block is over.
    instance.host.onProcess = [&](const tamber::AudioBlock& block) {
        seen.assign(block.events, block.events + block.numEvents);
    };
    instance.run(256);

    const int expectedOffsets[] = {3, 3, 7, 255};
    const int expectedOrder[] = {1, 2, 0, 3};
    ASSERT_EQ(seen.size(), 4u);
    ASSERT_EQ(instance.host.outboundEvents.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].deltaFrames, expectedOffsets[i]);
        EXPECT_EQ(seen[i].data[1], expectedOrder[i]);
        // The test instrument echoes each event; the host gets full records.
        const VstMidiEvent& out = instance.host.outboundEvents[i];
        EXPECT_EQ(out.type, kVstMidiType);
        // The full VstMidiEvent: six 32-bit fields, four MIDI bytes and four single-byte fields
        // make 24 + 4 + 4 = 32.
        EXPECT_EQ(out.byteSize, 32);
        EXPECT_EQ(out.deltaFrames, expectedOffsets[i]);
        // midiData holds plain char, which may be signed. Without the cast, 0x90 would compare as
        // -112.
        EXPECT_EQ(static_cast<unsigned char>(out.midiData[0]), 0x90);
        EXPECT_EQ(out.midiData[1], expectedOrder[i]);
        EXPECT_EQ(out.midiData[2], 100);
        EXPECT_EQ(out.midiData[3], 0);
        EXPECT_EQ(out.flags, 0);
        EXPECT_EQ(out.noteLength, 0);
    }
    // Sent once: the next block has nothing to send.
    instance.run(16);
    EXPECT_EQ(instance.host.outboundEvents.size(), 4u);
}

// An output that shares its buffer with the input must not be cleared, or the input would be lost
// before the effect reads it. A separate output is cleared first, so the effect never meets the
// junk value.
TEST(ProcessBlock, SeparateOutputsStartSilentInPlaceOutputsKeepTheirInput)
{
    Instance instance;
    float left[8], right[8], separate[8];
    std::fill(left, left + 8, 0.5f);
    std::fill(right, right + 8, -0.5f);
    std::fill(separate, separate + 8, 99.0f);
    float* inputs[] = {left, right};
    float* outputs[] = {left, separate}; // left in place, right to its own buffer

    std::vector<float> seenLeft, seenRight;
    // The hook runs before the effect writes its result: it sees 0 in the separate buffer, which
    // holds -0.5 once the call returns.
    instance.host.onProcess = [&](const tamber::AudioBlock& block) {
        seenLeft.assign(block.outputs[0], block.outputs[0] + block.numFrames);
        seenRight.assign(block.outputs[1], block.outputs[1] + block.numFrames);
    };
    instance.effect->processReplacing(instance.effect, inputs, outputs, 8);
    EXPECT_EQ(seenLeft, std::vector<float>(8, 0.5f));
    EXPECT_EQ(seenRight, std::vector<float>(8, 0.0f));
    EXPECT_EQ(std::vector<float>(separate, separate + 8), std::vector<float>(8, -0.5f));

    // Without inputs every output is cleared; null outputs are passed over.
    instance.host.onProcess = nullptr;
    std::fill(separate, separate + 8, 99.0f);
    // The recording hook had to be removed first, since it reads outputs[0], which is null here.
    float* partial[] = {nullptr, separate};
    instance.effect->processReplacing(instance.effect, nullptr, partial, 8);
    EXPECT_EQ(std::vector<float>(separate, separate + 8), std::vector<float>(8, 0.0f));
}

TEST(ProcessBlock, Transport)
{
    // ppqPos is filled in without its valid flag, so the 12.0 must not reach the block. samplePos
    // has no flag among those tested and is passed on regardless.
    VstTimeInfo tempoOnly{};
    tempoOnly.tempo = 97.5;
    tempoOnly.ppqPos = 12.0;
    tempoOnly.samplePos = 4410.0;
    tempoOnly.flags = kVstTempoValid;

    VstTimeInfo full{};
    full.tempo = 140.0;
    full.ppqPos = 33.5;
    full.barStartPos = 32.0;
    full.cycleStartPos = 16.0;
    full.cycleEndPos = 48.0;
    full.timeSigNumerator = 7;
    full.timeSigDenominator = 8;
    full.samplePos = 123456.0;
    full.flags = kVstTransportPlaying | kVstTransportRecording | kVstTransportCycleActive |
                 kVstTempoValid | kVstPpqPosValid | kVstBarsValid | kVstCyclePosValid |
                 kVstTimeSigValid;

    struct Case
    {
        // The name is appended to each check, because all cases share the same expectations. A
        // null answer stands for a host without transport information.
        const char* name;
        const VstTimeInfo* answer;
        tamber::AudioBlock expected;
    };
    // A default-constructed block is the expectation when the host answers null, so the defaults
    // of AudioBlock are part of what is tested.
    tamber::AudioBlock defaults;
    tamber::AudioBlock withTempo;
    withTempo.hasTransport = true;
    withTempo.tempoValid = true;
    withTempo.tempo = 97.5;
    withTempo.samplePosition = 4410.0;
    tamber::AudioBlock everything;
    everything.hasTransport = everything.isPlaying = everything.isRecording = true;
    everything.isCycleActive = everything.tempoValid = everything.ppqValid = true;
    everything.tempo = 140.0;
    everything.ppqPosition = 33.5;
    everything.barStartPosition = 32.0;
    everything.cycleStart = 16.0;
    everything.cycleEnd = 48.0;
    everything.samplePosition = 123456.0;
    everything.timeSigNumerator = 7;
    everything.timeSigDenominator = 8;
    const Case cases[] = {
        {"host answers null", nullptr, defaults},
        {"tempo only", &tempoOnly, withTempo},
        {"everything", &full, everything},
    };

    for (const Case& c : cases) {
        Instance instance;
        instance.host.timeInfo = c.answer;
        tamber::AudioBlock seen;
        // This copies the whole block, but only plain values are compared later. Its pointers are
        // not followed after the call.
        instance.host.onProcess = [&](const tamber::AudioBlock& block) { seen = block; };
        instance.run(32);
        ASSERT_EQ(instance.host.timeRequestMasks.size(), 1u) << c.name;
        // The mask asks for five items: ppq 0x200, tempo 0x400, bars 0x800, cycle 0x1000 and time
        // signature 0x2000, together 0x3E00.
        EXPECT_EQ(instance.host.timeRequestMasks[0], 0x3E00) << c.name;
        const tamber::AudioBlock& e = c.expected;
        EXPECT_EQ(seen.hasTransport, e.hasTransport) << c.name;
        EXPECT_EQ(seen.isPlaying, e.isPlaying) << c.name;
        EXPECT_EQ(seen.isRecording, e.isRecording) << c.name;
        EXPECT_EQ(seen.isCycleActive, e.isCycleActive) << c.name;
        EXPECT_EQ(seen.tempoValid, e.tempoValid) << c.name;
        EXPECT_EQ(seen.ppqValid, e.ppqValid) << c.name;
        EXPECT_EQ(seen.tempo, e.tempo) << c.name;
        EXPECT_EQ(seen.ppqPosition, e.ppqPosition) << c.name;
        EXPECT_EQ(seen.barStartPosition, e.barStartPosition) << c.name;
        EXPECT_EQ(seen.cycleStart, e.cycleStart) << c.name;
        EXPECT_EQ(seen.cycleEnd, e.cycleEnd) << c.name;
        EXPECT_EQ(seen.samplePosition, e.samplePosition) << c.name;
        EXPECT_EQ(seen.timeSigNumerator, e.timeSigNumerator) << c.name;
        EXPECT_EQ(seen.timeSigDenominator, e.timeSigDenominator) << c.name;
        // These values do not depend on the host's answer, so they are compared with constants in
        // each case.
        EXPECT_EQ(seen.numFrames, 32) << c.name;
        EXPECT_EQ(seen.numInputs, 2) << c.name;
        EXPECT_EQ(seen.numOutputs, 2) << c.name;
        EXPECT_EQ(seen.sampleRate, 44100.0) << c.name;
    }
}

// Subnormal samples meet the effect's arithmetic as zero, and the caller's
// floating-point mode is the same after the block as before it, whichever it was.
TEST(ProcessBlock, FlushToZeroHoldsForTheBlockOnly)
{
    Instance instance;
    ASSERT_NE(subnormalProduct(), 0.0f);
    // The channels carry 1e-40f and -1e-40f. A flushed negative may come out as -0.0f, which still
    // compares equal to 0.0f.
    instance.run(8, 1e-40f);
    EXPECT_EQ(instance.outLeft, std::vector<float>(8, 0.0f));
    EXPECT_EQ(instance.outRight, std::vector<float>(8, 0.0f));
    EXPECT_NE(subnormalProduct(), 0.0f);

    // A control run: a normal level passes unchanged, so the zeros above come from flushing and
    // not from a silent effect.
    instance.run(8, 0.25f);
    EXPECT_EQ(instance.outLeft, std::vector<float>(8, 0.25f));

    // Now the caller has the mode on already. The block must put back what it found, so the
    // product is still 0 afterwards.
    const tamber::FlushToZeroScope callerFlushes;
    instance.run(8, 1e-40f);
    EXPECT_EQ(subnormalProduct(), 0.0f);
}

} // namespace
