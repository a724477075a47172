// The texts a host's generic editor shows, asked through korvel.so after
// setting each value the way a host does (typed text or a normalised value),
// and the texts of values that are not stored, which only the class answers.
#include "effect/korvel.h"
#include "tests/support/raw_plugin.h"

#include <gtest/gtest.h>

namespace {

using korvel_test::RawPlugin;

struct TypedCase
{
    int index;
    const char* typed; // text in the parameter's own units
    const char* shown;
};

TEST(KorvelDisplay, TypedValuesShowInTheEffectsUnits)
{
    const TypedCase cases[] = {
        {1, "-3", "-3.0 dB"}, {0, "-0.04", "-0.0 dB"}, // no minus-sign clean-up
        {3, "600", "600 ms"}, {4, "9.5", "9.5 ms"},    {4, "15", "15 ms"},
        {6, "0.04", "Off"},   {6, "5", "5.0 ms"},      {7, "75", "75 %"},
        {9, "-48", "-INF"},   {9, "-47.9", "-47.9"},   {11, "-0.04", "-0.0"},
        {12, "-36", "-INF"},  {14, "-14.2", "-14.2"},  {13, "0", "0.0"},
        {13, "3.24", "-3.2"}, {16, "1", "0.0"},        {16, "0.75", "-6.0"},
        {8, "1", "On"},       {8, "0", "Off"},         {2, "Loudness Match", "Loudness Match"},
        {15, "4x", "4x"},
    };
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const TypedCase& c : cases) {
        ASSERT_TRUE(plugin.type(c.index, c.typed)) << c.typed;
        EXPECT_EQ(plugin.display(c.index), c.shown) << "index " << c.index << " typed " << c.typed;
    }
}

// Gain mode and OS Rate are named from the normalised cell the way the
// pipeline decodes it, not by the choice's own rounding (which maps 0.3 to
// "Loudness Match").
TEST(KorvelDisplay, ChoicesNameTheModeThatProcesses)
{
    struct Case
    {
        int index;
        float normalised;
        const char* shown;
    };
    const Case cases[] = {
        {2, 0.0f, "No Gain"},  {2, 0.3f, "No Gain"},  {2, 0.5f, "Loudness Match"},
        {2, 0.7f, "Maximize"}, {2, 1.0f, "Maximize"}, {15, 0.0f, "2x"},
        {15, 0.49f, "2x"},     {15, 0.5f, "4x"},      {15, 1.0f, "4x"},
    };
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (const Case& c : cases) {
        plugin.set(c.index, c.normalised);
        EXPECT_EQ(plugin.display(c.index), c.shown) << c.index << " at " << c.normalised;
    }
}

// A host's automation lane asks for the text of values the parameter does
// not hold: the choices are named as the pipeline would decode those values.
TEST(KorvelDisplay, TextsOfValuesNotStored)
{
    Korvel korvel;
    korvel.setParameterValue(Korvel::GainMode, 1.0f);
    korvel.setParameterValue(Korvel::OsRate, 0.0f);
    EXPECT_EQ(korvel.parameterText(Korvel::GainMode, 0.3f), "No Gain");
    EXPECT_EQ(korvel.parameterText(Korvel::GainMode, 0.5f), "Loudness Match");
    EXPECT_EQ(korvel.parameterText(Korvel::OsRate, 0.5f), "4x");
    EXPECT_EQ(korvel.parameterText(Korvel::Threshold, 0.5f), "-12.0 dB");
    EXPECT_EQ(korvel.parameterDisplayText(Korvel::GainMode), "Maximize");
    EXPECT_EQ(korvel.parameterDisplayText(Korvel::OsRate), "2x");
}

// The lookahead text shows what the engine can use: at most 62 (4x) or 66
// (2x) frames at the processing rate.
TEST(KorvelDisplay, LookaheadShowsTheUsableLookahead)
{
    struct Case
    {
        double rate; // 0: never started, 44100 by default
        float osRate;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {0, 1.0f, "1.5", "1.41 ms"},     {0, 0.0f, "1.5", "1.50 ms"},
        {96000, 1.0f, "1.0", "0.65 ms"}, {96000, 0.0f, "0.5", "0.50 ms"},
        {44100, 0.0f, "0.3", "0.30 ms"},
    };
    for (const Case& c : cases) {
        RawPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        if (c.rate > 0)
            plugin.start(c.rate);
        plugin.set(15, c.osRate);
        ASSERT_TRUE(plugin.type(5, c.typed));
        EXPECT_EQ(plugin.display(5), c.shown) << c.rate << " Hz, " << c.typed;
    }
}

} // namespace
