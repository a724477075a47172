// The base class's own operations: parameter writes and reads, what it tells
// the host through its port, switching on and the event queues.
#include "framework/core/plugin.h"

#include "tests/framework/test_effect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace {

using tamber_test::TestEffect;
using tamber_test::Variant;

TEST(Plugin, SetParameterValueClampsStoresAndAnnouncesThePlainValue)
{
    struct Case
    {
        const char* name;
        float normalised;
        float stored;
        float announced; // plain value of "threshold" (-24..0 dB)
    };
    const Case cases[] = {
        {"inside", 0.5f, 0.5f, -12.0f},
        {"above 1", 1.5f, 1.0f, 0.0f},
        {"below 0", -0.25f, 0.0f, -24.0f},
        {"plus infinity", std::numeric_limits<float>::infinity(), 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        TestEffect effect(Variant::Limiter);
        effect.setParameterValue(1, c.normalised);
        EXPECT_EQ(effect.getParameterValue(1), c.stored) << c.name;
        ASSERT_EQ(effect.changes.size(), 1u) << c.name;
        EXPECT_EQ(effect.changes[0], std::make_pair(1, c.announced)) << c.name;
    }
}

TEST(Plugin, BadIndicesAreIgnoredAndReadAsZero)
{
    TestEffect effect(Variant::Limiter);
    effect.setParameterValue(17, 0.5f);
    effect.setParameterValue(-1, 0.5f);
    EXPECT_TRUE(effect.changes.empty());
    EXPECT_EQ(effect.getParameterValue(-1), 0.0f);
    EXPECT_EQ(effect.getParameterValue(17), 0.0f);
    EXPECT_EQ(effect.getParameterPlain(17), 0.0f);
}

// A port that records what the plug-in tells its host.
struct RecordingPort final : tamber::HostPort
{
    std::vector<std::pair<int, float>> edits;
    std::vector<tamber::MidiEvent> sent;
    int transportReads = 0;

    void parameterEdited(int index, float normalisedValue) override
    {
        edits.emplace_back(index, normalisedValue);
    }
    void readTransport(tamber::AudioBlock& block) override
    {
        ++transportReads;
        block.hasTransport = true;
        block.tempo = 90.0;
    }
    void sendMidi(const tamber::MidiEvent* events, int count) override
    {
        sent.insert(sent.end(), events, events + count);
    }
};

TEST(Plugin, ResumePreparesOnceAndResetsEveryTime)
{
    TestEffect effect(Variant::Instrument);
    RecordingPort port;
    effect.attachHost(&port);
    const std::uint8_t noteOn[3] = {0x90, 60, 100};
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(effect.queueMidiEvent(i, noteOn));
    effect.resume();
    effect.resume();
    EXPECT_EQ(effect.prepareCount, 1);
    EXPECT_EQ(effect.lastPrepareRate, 44100.0);
    EXPECT_EQ(effect.lastPrepareBlockSize, 128);
    EXPECT_EQ(effect.resetCount, 2);
    effect.processHostBlock(nullptr, nullptr, 16);
    EXPECT_TRUE(port.sent.empty()) << "resume drops the events queued before it";

    // What a host's rate change does: the next resume prepares again, and a
    // pending reset request is left to the audio path.
    effect.setRate(48000.0, 256);
    effect.requestReset();
    effect.resume();
    EXPECT_EQ(effect.prepareCount, 2);
    EXPECT_EQ(effect.lastPrepareRate, 48000.0);
    EXPECT_EQ(effect.lastPrepareBlockSize, 256);
    EXPECT_EQ(effect.resetCount, 3);
    EXPECT_TRUE(effect.resetsAtNextBlock());
}

TEST(Plugin, AutomateParameterReportsTheStoredValueOnceAttached)
{
    TestEffect effect(Variant::Limiter);
    effect.setParameterValue(3, 0.25f);
    effect.automateParameter(3); // no port: nothing to tell
    RecordingPort port;
    effect.attachHost(&port);
    effect.automateParameter(3);
    effect.automateParameter(17); // not a parameter
    effect.automateParameter(-1);
    EXPECT_EQ(port.edits, (std::vector<std::pair<int, float>>{{3, 0.25f}}));
}

// The block asks the port for the transport and hands it the outbound
// events, only for a plug-in that sends MIDI.
TEST(Plugin, TheBlockReachesThePort)
{
    for (const Variant variant : {Variant::Instrument, Variant::Limiter}) {
        TestEffect effect(variant);
        RecordingPort port;
        effect.attachHost(&port);
        const std::uint8_t message[3] = {0xB0, 7, 99};
        ASSERT_TRUE(effect.queueMidiEvent(40, message));
        ASSERT_TRUE(effect.queueMidiEvent(-3, message));
        tamber::AudioBlock block = effect.beginBlock(nullptr, nullptr, 32);
        EXPECT_EQ(port.transportReads, 1);
        EXPECT_TRUE(block.hasTransport);
        EXPECT_EQ(block.tempo, 90.0);
        effect.runBlock(block);
        if (variant == Variant::Limiter) {
            EXPECT_TRUE(port.sent.empty());
            continue;
        }
        // Ordered by offset, inside the block.
        ASSERT_EQ(port.sent.size(), 2u);
        EXPECT_EQ(port.sent[0].deltaFrames, 0);
        EXPECT_EQ(port.sent[1].deltaFrames, 31);
        EXPECT_EQ(port.sent[1].data[2], 99);
        EXPECT_EQ(port.sent[1].size, 3);
    }
}

TEST(Plugin, TheInboundQueueHoldsAFixedNumberOfEvents)
{
    TestEffect effect(Variant::Instrument);
    const std::uint8_t clock[3] = {0xF8, 0, 0};
    for (int i = 0; i < tamber::Plugin::midiQueueSize; ++i)
        ASSERT_TRUE(effect.queueMidiEvent(0, clock));
    EXPECT_FALSE(effect.queueMidiEvent(0, clock));
    effect.processHostBlock(nullptr, nullptr, 1);
    EXPECT_TRUE(effect.queueMidiEvent(0, clock)) << "a block empties the queue";
}

} // namespace
