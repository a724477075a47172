/*
 * Pins down how numbers given as text are read and written. The tables pair each text with the
 * value expected, or with an empty optional where the text must be refused, and the messages name
 * the text that failed. Writing is tested through reading, so the two must stay in step.
 */
#include "tools/value_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <optional>
#include <string>

namespace korvel {
namespace {

TEST(ValueText, NumbersAreReadStrictly)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };
    // Stray spaces, commas and letters make the whole text invalid, and so do infinity, nan,
    // hexadecimal and 1e999, which is beyond the range of a double.
    const Case cases[] = {
        {"-6", -6.0}, {"+1.5", 1.5}, {"0.25", 0.25}, {"1e-1", 0.1}, {".5", 0.5}, {"-6abc", {}},
        {"-6,5", {}}, {"-6 ", {}},   {" -6", {}},    {"", {}},      {"+-3", {}}, {"--3", {}},
        {"inf", {}},  {"nan", {}},   {"0x10", {}},   {"1e999", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseNumber(c.text), c.value) << "'" << c.text << "'";
}

TEST(ValueText, TakesOnlyItsOwnUnitAndNothingAfterIt)
{
    struct Case
    {
        const char* text;
        const char* unit;
        std::optional<double> value;
    };
    // The unit may be left out, its case is ignored, and at most one space may precede it. An
    // empty unit accepts a bare number only.
    const Case cases[] = {
        {"-6", "dB", -6.0}, {"-6dB", "dB", -6.0},  {"-6 db", "dB", -6.0}, {"40 MS", "ms", 40.0},
        {"1 s", "ms", {}},  {"-6 LUFS", "dB", {}}, {"-6  dB", "dB", {}},  {"-6 dB x", "dB", {}},
        {"dB", "dB", {}},   {"75 %", "%", 75.0},   {"3", "", 3.0},        {"3 dB", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseNumberInUnit(c.text, c.unit), c.value) << "'" << c.text << "' in " << c.unit;
}

// A locale with a decimal comma changes neither reading nor writing (where
// such a locale is installed; elsewhere this runs in the C locale).
TEST(ValueText, IgnoresTheLocale)
{
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(parseNumber("-6.5"), -6.5);
    EXPECT_EQ(parseNumber("-6,5"), std::nullopt);
    EXPECT_EQ(numberText(-6.5), "-6.5");
    // The locale belongs to the whole process and would otherwise carry over into later tests.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(ValueText, WritesNumbersThatReadBackExactly)
{
    // 0.1 and 1/3 have no exact binary form, so they come back equal only if enough digits are
    // written.
    for (double value : {0.1, -6.0, 1.0 / 3.0, 2000.0, -1e-7})
        EXPECT_EQ(parseNumber(numberText(value)), value) << numberText(value);
}

TEST(ValueText, ReadsDisplaysAndWholeNumbers)
{
    EXPECT_EQ(parseDisplayNumber("-12.0 dB", "dB"), -12.0);
    // A display may show minus infinity, which parseNumber() refuses.
    EXPECT_EQ(parseDisplayNumber("-INF", "dB"), -INFINITY);
    EXPECT_EQ(parseDisplayNumber("Off", "ms"), std::nullopt);
    EXPECT_EQ(parseWholeNumber("512", 1, 65536), 512);
    for (const char* bad : {"0", "65537", "5x", "", "-1", "1.0"})
        EXPECT_EQ(parseWholeNumber(bad, 1, 65536), std::nullopt) << bad;
}

} // namespace
} // namespace korvel
