// Display texts and typed values.
#include "framework/core/parameter_text.h"

#include "tests/framework/test_effect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using tamber::ParameterDescriptor;
using tamber::ParameterKind;
using tamber_test::TestEffect;
using tamber_test::Variant;

// Sets the number of decimals in place of the curve settings, which stay at their defaults because
// formatting starts from a plain value.
ParameterDescriptor make(ParameterKind kind, float minimum, float maximum, int decimals = 2)
{
    ParameterDescriptor descriptor;
    descriptor.kind = kind;
    descriptor.minimum = minimum;
    descriptor.maximum = maximum;
    descriptor.decimals = decimals;
    return descriptor;
}

// Shared by the formatting and typing tests. Its three texts sit at plain 0, 1 and 2, which are
// normalised 0, 0.5 and 1.
const ParameterDescriptor gainMode =
    tamber::makeChoiceParameter("gainmode", "Gain", {"No Gain", "Loudness Match", "Maximize"}, 2);

// The sign is judged after rounding: -0.001 with two decimals becomes zero and must not read
// "-0.00", while -0.5 keeps its minus. A choice index is rounded and then held inside the list, so
// 1.4 picks entry 1 and 9 picks the last. With no texts at all the result is an empty string.
TEST(ParameterText, GenericFormatting)
{
    struct Case
    {
        const char* name;
        ParameterDescriptor descriptor;
        float plain;
        const char* text;
    };
    const Case cases[] = {
        {"negative zero loses its sign", make(ParameterKind::Continuous, -1, 1), -0.001f, "0.00"},
        {"negative value keeps it", make(ParameterKind::Continuous, -1, 1), -0.5f, "-0.50"},
        {"decimals from the descriptor", make(ParameterKind::Continuous, -12, 0, 1), -0.5f, "-0.5"},
        {"no decimals", make(ParameterKind::Continuous, 10, 2000, 0), 599.6f, "600"},
        {"negative zero without decimals", make(ParameterKind::Continuous, -1, 1, 0), -0.4f, "0"},
        {"integer rounds half away from zero", make(ParameterKind::Integer, -10, 10), -2.5f, "-3"},
        {"integer shows no decimals", make(ParameterKind::Integer, 0, 10), 7.0f, "7"},
        {"toggle on", make(ParameterKind::Toggle, 0, 1), 1.0f, "On"},
        {"toggle off", make(ParameterKind::Toggle, 0, 1), 0.0f, "Off"},
        {"choice by rounded index", gainMode, 1.4f, "Loudness Match"},
        {"choice beyond the list", gainMode, 9.0f, "Maximize"},
        {"choice below the list", gainMode, -3.0f, "No Gain"},
        {"choice without texts", tamber::makeChoiceParameter("c", "C", {}, 0), 0.0f, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.descriptor.formatValue(c.plain), c.text) << c.name;

    // The text is cut at 63 characters, as the 64-byte buffer cuts it.
    EXPECT_EQ(make(ParameterKind::Continuous, 0, 1, 80).formatValue(0.5f).size(), 63u);
}

// Both parameters hold the same value and range, so any difference in their texts comes from the
// effect. It answers for formattedIndex only; the other parameter falls back to the generic
// formatting.
TEST(ParameterText, DisplayAsksTheEffectFirst)
{
    TestEffect effect(Variant::Bare);
    effect.addParameter(make(ParameterKind::Continuous, -24, 0, 1));
    effect.addParameter(make(ParameterKind::Continuous, -24, 0, 1));
    effect.setParameterPlain(0, -6.0f);
    effect.setParameterPlain(1, -6.0f);
    effect.formattedIndex = 1;
    effect.formattedText = "own text";
    EXPECT_EQ(effect.parameterDisplayText(0), "-6.0");
    EXPECT_EQ(effect.parameterDisplayText(1), "own text");

    // Any value has its text, whatever is stored; a bad index has none.
    EXPECT_EQ(effect.parameterText(0, 0.25f), "-18.0");
    // The second argument is normalised: for parameter 0 above, 0.25 of -24..0 is -18. The
    // effect's own text still takes precedence here.
    EXPECT_EQ(effect.parameterText(1, 0.25f), "own text");
    EXPECT_EQ(effect.parameterText(2, 0.25f), "");
    EXPECT_EQ(effect.parameterText(-1, 0.25f), "");
    // Beyond the range the effect hears the nearest end; NaN has no text.
    EXPECT_EQ(effect.parameterText(0, INFINITY), "0.0");
    // The argument is clamped to 0 before it is mapped, which gives the minimum.
    EXPECT_EQ(effect.parameterText(0, -1e30f), "-24.0");
    EXPECT_EQ(effect.parameterText(0, NAN), "");
    // The stored -6 is still shown, so asking for the texts of other values has not written to the
    // parameter.
    EXPECT_EQ(effect.parameterDisplayText(0), "-6.0");
}

TEST(ParameterText, TypedValues)
{
    TestEffect effect(Variant::Bare);
    effect.addParameter(make(ParameterKind::Continuous, -24, 0)); // 0
    effect.addParameter(make(ParameterKind::Toggle, 0, 1));       // 1
    effect.addParameter(gainMode);                                // 2

    struct Case
    {
        const char* name;
        int index;
        const char* text;
        bool accepted;
        float normalisedAfter; // of the parameter `index`, accepted or not
    };
    // The rows run in order on one effect, and a refused row expects the value left by the row
    // before it: "abc" finds the 1.0 that "100" stored. "Loudness Match" moves the choice to 0.5,
    // so a wrongly accepted "Maximize " or "2" would show up as 1.0. Choice texts must match
    // exactly. Index 3 does not exist and reads as 0.
    const Case cases[] = {
        {"number with a unit", 0, "-6 dB", true, 0.75f},
        {"leading space and unit", 0, " -3.5dB", true, 0.854167f},
        {"beyond the range clamps", 0, "100", true, 1.0f},
        {"letters only", 0, "abc", false, 1.0f},
        {"nan is no value", 0, "nan", false, 1.0f},
        {"infinity clamps", 0, "-inf", true, 0.0f},
        {"toggle from 0.7", 1, "0.7", true, 1.0f},
        {"toggle from 0.2", 1, "0.2", true, 0.0f},
        {"toggle from 1", 1, "1", true, 1.0f},
        {"toggle text is not parsed", 1, "Off", false, 1.0f},
        {"choice text", 2, "Loudness Match", true, 0.5f},
        {"choice text in other case", 2, "loudness match", false, 0.5f},
        {"choice with trailing space", 2, "Maximize ", false, 0.5f},
        {"choice by number", 2, "2", false, 0.5f},
        {"missing text", 2, nullptr, false, 0.5f},
        {"index past the end", 3, "1", false, 0.0f},
    };
    for (const Case& c : cases) {
        // The list of changes is not cleared between rows, so each row compares against its own
        // starting count.
        const std::size_t changesBefore = effect.changes.size();
        // Reading a text gives the value it asks for and stores nothing.
        const float storedBefore = effect.getParameterValue(c.index);
        // A value outside 0..1, so that a refused text can be seen to leave the output untouched.
        float read = -1.0f;
        EXPECT_EQ(effect.parameterFromText(c.index, c.text, read), c.accepted) << c.name;
        if (c.accepted)
            EXPECT_NEAR(read, c.normalisedAfter, 1e-5f) << c.name;
        else
            EXPECT_EQ(read, -1.0f) << c.name;
        EXPECT_EQ(effect.getParameterValue(c.index), storedBefore) << c.name;
        EXPECT_EQ(effect.changes.size(), changesBefore) << c.name;

        // Runs after the read-only checks, because this call stores the value. It must accept the
        // same texts as parameterFromText.
        EXPECT_EQ(effect.setParameterFromText(c.index, c.text), c.accepted) << c.name;
        EXPECT_NEAR(effect.getParameterValue(c.index), c.normalisedAfter, 1e-5f) << c.name;
        // An accepted text is announced exactly once and a refused one not at all.
        EXPECT_EQ(effect.changes.size(), changesBefore + (c.accepted ? 1 : 0)) << c.name;
    }
}

} // namespace
