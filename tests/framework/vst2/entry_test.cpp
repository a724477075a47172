// The entry point and the record, through the plug-in library as a host loads it.
#include "framework/vst2/entry.h"

#include "tests/framework/test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using tamber_test::Hook;
using tamber_test::TestHost;

// The loop stops at the first non-zero byte, and a size of zero gives true. Going by bytes lets
// one helper check a reserved area whatever its type is.
bool allZero(const void* bytes, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

TEST(Entry, RecordOfTheLimiter)
{
    TestHost host(TEST_LIMITER_PLUGIN);
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(host.versionQuestions, 1);
    EXPECT_EQ(effect->magic, 0x56737450);
    EXPECT_EQ(effect->flags, 48);
    EXPECT_EQ(effect->numInputs, 2);
    EXPECT_EQ(effect->numOutputs, 2);
    EXPECT_EQ(effect->numParams, 17);
    EXPECT_EQ(effect->numPrograms, 6);
    EXPECT_EQ(effect->initialDelay, 133);
    EXPECT_EQ(effect->ioRatio, 1.0f);
    EXPECT_EQ(effect->uniqueID, 0x4B763771);
    EXPECT_EQ(effect->version, 1810);
    EXPECT_NE(effect->dispatcher, nullptr);
    EXPECT_NE(effect->setParameter, nullptr);
    EXPECT_NE(effect->getParameter, nullptr);
    EXPECT_NE(effect->processReplacing, nullptr);
    EXPECT_NE(effect->object, nullptr);
    EXPECT_EQ(effect->process, nullptr);
    EXPECT_EQ(effect->processDoubleReplacing, nullptr);
    // Everything else stays zero.
    EXPECT_EQ(effect->resvd1, 0);
    EXPECT_EQ(effect->resvd2, 0);
    EXPECT_EQ(effect->realQualities, 0);
    EXPECT_EQ(effect->offQualities, 0);
    EXPECT_EQ(effect->user, nullptr);
    // The size is taken from the member itself, so the check follows the record's declaration if
    // that reserved area changes.
    EXPECT_TRUE(allZero(effect->future, sizeof effect->future));
    // The constructor may not call the host: nothing is attached yet.
    EXPECT_TRUE(host.hooks.empty());
    host.close(effect);
}

TEST(Entry, InstrumentWithoutProgramsReportsOneProgram)
{
    TestHost host(TEST_INSTRUMENT_PLUGIN);
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    // The sum is 304: the 48 expected of the limiter above, plus 256.
    EXPECT_EQ(effect->flags, 16 | 32 | 256);
    EXPECT_EQ(effect->numPrograms, 1);
    EXPECT_EQ(effect->numParams, 4);
    host.close(effect);
}

TEST(Entry, RefusedInstances)
{
    TestHost host(TEST_LIMITER_PLUGIN);
    // A host that answers zero to the version question gets no instance. The question must still
    // be asked exactly once, with no retry.
    host.versionAnswer = 0;
    EXPECT_EQ(host.create(), nullptr);
    EXPECT_EQ(host.versionQuestions, 1);

    // An effect that cannot be created gives null, not a record without an object.
    TestHost refusing(TEST_REFUSING_PLUGIN);
    EXPECT_EQ(refusing.create(), nullptr);
    // Without a host callback the refusal must come out the same, so it cannot depend on the
    // host's answer.
    EXPECT_EQ(refusing.create(false), nullptr);
}

TEST(Entry, InstanceWithoutHostCallbackWorks)
{
    TestHost host(TEST_LIMITER_PLUGIN);
    AEffect* effect = host.create(false);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(host.versionQuestions, 0);

    effect->setParameter(effect, 1, 0.5f);
    EXPECT_EQ(effect->getParameter(effect, 1), 0.5f);
    float left[4] = {0.5f, -0.5f, 0.25f, 1.0f};
    float right[4] = {1, 2, 3, 4};
    float outLeft[4], outRight[4];
    float* inputs[] = {left, right};
    float* outputs[] = {outLeft, outRight};
    effect->processReplacing(effect, inputs, outputs, 4);
    // The bytes are compared, so the samples must pass unchanged and not merely come close. They
    // must also appear at once, although the record announces a delay of 133 samples.
    EXPECT_EQ(0, std::memcmp(outLeft, left, sizeof left));
    EXPECT_EQ(0, std::memcmp(outRight, right, sizeof right));
    EXPECT_TRUE(host.automations.empty());
    EXPECT_TRUE(host.timeRequestMasks.empty());
    host.close(effect);
}

TEST(Entry, ParameterCallbacksIgnoreBadRequests)
{
    TestHost host(TEST_LIMITER_PLUGIN);
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    effect->setParameter(effect, 0, 0.25f);
    // The first write is cleared from the records here, so the hooks counted below come only from
    // the later calls.
    host.clearRecords();

    // The limiter has 17 parameters, so indices run from 0 to 16 and 17 is the first one past the
    // end.
    effect->setParameter(effect, 17, 0.5f);
    effect->setParameter(effect, -1, 0.5f);
    effect->setParameter(effect, 0, std::nanf(""));
    EXPECT_EQ(effect->getParameter(effect, 17), 0.0f);
    EXPECT_EQ(effect->getParameter(effect, -1), 0.0f);
    // The stored 0.25 must survive the NaN written just before, and that write must not trigger a
    // ParameterChanged hook either.
    EXPECT_EQ(effect->getParameter(effect, 0), 0.25f);
    EXPECT_TRUE(host.hooksOf(Hook::ParameterChanged).empty());

    // A value above the range is clamped, not dropped: 2.0 is stored as 1.0 and reported in one
    // change, whose plain value is 0.0.
    effect->setParameter(effect, 0, 2.0f);
    EXPECT_EQ(effect->getParameter(effect, 0), 1.0f);
    ASSERT_EQ(host.hooksOf(Hook::ParameterChanged).size(), 1u);
    EXPECT_EQ(host.hooksOf(Hook::ParameterChanged)[0].plainValue, 0.0f);
    host.close(effect);
}

TEST(Entry, EmptyBlockLeavesOutputsAlone)
{
    TestHost host(TEST_LIMITER_PLUGIN);
    AEffect* effect = host.create();
    ASSERT_NE(effect, nullptr);
    float input[2] = {1, 2};
    // The values 7 and 8 differ from the input, so a copy of the input or a cleared buffer would
    // show up in the checks below.
    float output[2] = {7, 8};
    float* inputs[] = {input, input};
    float* outputs[] = {output, output};
    effect->processReplacing(effect, inputs, outputs, 0);
    effect->processReplacing(effect, inputs, outputs, -3);
    EXPECT_EQ(output[0], 7.0f);
    EXPECT_EQ(output[1], 8.0f);
    EXPECT_TRUE(host.hooks.empty()); // not even prepared
    host.close(effect);
}

} // namespace
