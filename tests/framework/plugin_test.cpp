// The base class's own operations: parameter writes and reads, automation
// reports and switching on.
#include "framework/core/plugin.h"

#include "tests/framework/test_effect.h"

#include <gtest/gtest.h>

#include <limits>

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
    // The announced value follows from the clamped one, not from the input: 0.5 gives -24 + 0.5 *
    // 24 = -12, and 1.5 is first limited to 1, which gives 0.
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

// The limiter has parameters 0 to 16, so 17 is the first index past the end. Writes there are
// dropped without an announcement.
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

TEST(Plugin, ResumePreparesOnceAndResetsEveryTime)
{
    TestEffect effect(Variant::Limiter);
    // Stands for events left in the queue. The reset in resume must discard them, so that old
    // notes do not sound after switching on.
    effect.midiInCount = 5;
    effect.resume();
    effect.resume();
    EXPECT_EQ(effect.prepareCount, 1);
    EXPECT_EQ(effect.lastPrepareRate, 44100.0);
    EXPECT_EQ(effect.lastPrepareBlockSize, 128);
    // The second resume finds the effect prepared and skips that step, but resets again.
    EXPECT_EQ(effect.resetCount, 2);
    EXPECT_EQ(effect.midiInCount, 0);

    // What the host's sample-rate request does: the next resume prepares again.
    effect.sampleRate = 48000.0;
    effect.prepared = false;
    effect.resetPending.store(true);
    effect.resume();
    EXPECT_EQ(effect.prepareCount, 2);
    EXPECT_EQ(effect.lastPrepareRate, 48000.0);
    EXPECT_TRUE(effect.resetPending.load()); // resume leaves the request to the audio path
}

// Holds every argument of one host callback, so the test can check the whole call afterwards.
struct AutomationCall
{
    AEffect* effect;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    void* ptr;
    float opt;
};
// Global because the host callback is a plain function without a context pointer. A test that uses
// it has to clear it first.
std::vector<AutomationCall> automationCalls;

VstIntPtr recordingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                        void* ptr, float opt)
{
    automationCalls.push_back({effect, opcode, index, value, ptr, opt});
    return 0;
}

TEST(Plugin, AutomateParameterReportsTheStoredValueOnceAttached)
{
    automationCalls.clear();
    TestEffect effect(Variant::Limiter);
    effect.setParameterValue(3, 0.25f);
    effect.automateParameter(3); // not attached: no callback, no record
    effect.hostCallback = recordingHost;
    effect.automateParameter(3); // no record yet
    EXPECT_TRUE(automationCalls.empty());

    // Only the address matters here: the host receives it to identify the plug-in, so an empty
    // record is enough.
    AEffect record{};
    effect.effect = &record;
    effect.automateParameter(3);
    effect.automateParameter(17); // not a parameter
    // One entry proves that the two early calls and the one for index 17 never reached the host.
    ASSERT_EQ(automationCalls.size(), 1u);
    const AutomationCall& call = automationCalls[0];
    EXPECT_EQ(call.effect, &record);
    EXPECT_EQ(call.opcode, audioMasterAutomate);
    EXPECT_EQ(call.index, 3);
    EXPECT_EQ(call.value, 0);
    EXPECT_EQ(call.ptr, nullptr);
    // The host gets the normalised value in opt, unlike the change announcements, which carry the
    // plain one.
    EXPECT_EQ(call.opt, 0.25f);
}

} // namespace
