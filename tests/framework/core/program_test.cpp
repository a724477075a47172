// Programs: selection, values, and the reset they ask for.
#include "framework/core/program.h"

#include "tests/framework/test_effect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using tamber_test::TestEffect;
using tamber_test::Variant;

// Takes a snapshot of the normalised values in index order, for exact comparison before and after
// an operation.
std::vector<float> cells(const TestEffect& effect)
{
    std::vector<float> values;
    for (int i = 0; i < effect.numParameters(); ++i)
        values.push_back(effect.getParameterValue(i));
    return values;
}

TEST(Programs, SelectingAProgramWritesEveryValueThenRequestsOneReset)
{
    TestEffect effect(Variant::Limiter);
    effect.setProgram(3); // "Safety Net": threshold 0, "No Gain", release 30, link 100

    EXPECT_EQ(effect.currentProgram(), 3);
    ASSERT_EQ(effect.changes.size(), 17u);
    // Each of the 17 parameters is announced once, in index order, as a pair of index and plain
    // value.
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(effect.changes[static_cast<std::size_t>(i)].first, i);
        EXPECT_NEAR(effect.changes[static_cast<std::size_t>(i)].second,
                    effect.programs()[3].values[static_cast<std::size_t>(i)], 1e-3f)
            << "parameter " << i;
    }
    EXPECT_FLOAT_EQ(effect.getParameterPlain(1), 0.0f);
    EXPECT_FLOAT_EQ(effect.getParameterValue(2), 0.0f);
    EXPECT_TRUE(effect.resetsAtNextBlock());
}

TEST(Programs, InvalidIndicesChangeNothing)
{
    TestEffect effect(Variant::Limiter);
    effect.setParameterPlain(1, -12.0f);
    // Drops the record of the write just above, so an entry found in the loop can only come from
    // setProgram.
    effect.changes.clear();
    const std::vector<float> before = cells(effect);
    for (int index : {6, -1, 1000}) {
        effect.setProgram(index);
        EXPECT_EQ(effect.currentProgram(), 0) << index;
        EXPECT_EQ(cells(effect), before) << index;
        EXPECT_FALSE(effect.resetsAtNextBlock()) << index;
        EXPECT_TRUE(effect.changes.empty()) << index;
    }

    // Without any programs, even index 0 is out of range and must not request a reset.
    TestEffect empty(Variant::Bare);
    empty.setProgram(0);
    EXPECT_FALSE(empty.resetsAtNextBlock());
}

TEST(Programs, ReselectingUndoesLaterChanges)
{
    TestEffect effect(Variant::Limiter);
    effect.setProgram(1);
    const std::vector<float> programOne = cells(effect);
    effect.setParameterValue(0, 0.1f);
    effect.setParameterValue(2, 0.3f);
    // Program 1 is already current. Selecting it again must still write its values and not return
    // early.
    effect.setProgram(1);
    EXPECT_EQ(cells(effect), programOne);
}

TEST(Programs, ValuesApplyOnlyWhereBothExist)
{
    TestEffect effect(Variant::Bare);
    tamber::ParameterDescriptor percent;
    // With this range a plain value of 20 reads back as 0.2 normalised.
    percent.maximum = 100;
    for (int i = 0; i < 3; ++i)
        effect.addParameter(percent);
    effect.addProgram("short", {10});
    effect.addProgram("long", {20, 30, 40, 50, 60});
    effect.addProgram("empty", {});
    effect.addProgram("nan", {std::nanf(""), 70});

    // Five values meet three parameters: 20, 30 and 40 are applied, 50 and 60 are dropped.
    effect.setProgram(1);
    EXPECT_EQ(cells(effect), (std::vector<float>{0.2f, 0.3f, 0.4f}));
    // Only the first parameter has a value here and becomes 0.1. The other two keep what "long"
    // left, 0.3 and 0.4.
    effect.setProgram(0);
    EXPECT_EQ(cells(effect), (std::vector<float>{0.1f, 0.3f, 0.4f}));

    // A valid program with no values still asks for the reset.
    EXPECT_TRUE(effect.resetsAtNextBlock()); // the request of the last selection
    effect.changes.clear();
    effect.setProgram(2);
    EXPECT_EQ(effect.currentProgram(), 2);
    EXPECT_TRUE(effect.resetsAtNextBlock());
    EXPECT_TRUE(effect.changes.empty());

    // A NaN value leaves its parameter as it was.
    effect.setProgram(3);
    EXPECT_EQ(cells(effect), (std::vector<float>{0.1f, 0.7f, 0.4f}));
    // The program with no values added no record after the clear, so the single one belongs to the
    // 70. The skipped NaN is not announced either.
    EXPECT_EQ(effect.changes.size(), 1u);
}

} // namespace
