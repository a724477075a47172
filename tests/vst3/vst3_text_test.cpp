// Text across the VST 3 interface: UTF-8 inside, UTF-16 in the host's
// fields, with the bounds and damaged input a host can hand over.
#include "framework/vst3/vst3_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Vst3Text, Utf8AndUtf16RoundTripWithinTheField)
{
    struct Case
    {
        const char* utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"Loud & Proud", u"Loud & Proud"},
        {"-3.0 dB \xC2\xB5s", u"-3.0 dB \u00B5s"},         // two bytes
        {"\xE2\x82\xAC 5", u"\u20AC 5"},                   // three bytes
        {"G \xF0\x9D\x84\x9E clef", u"G \U0001D11E clef"}, // four bytes: a surrogate pair
    };
    // Each text goes out to UTF-16 and back, so an error in either direction shows. The field is
    // as long as a String128.
    for (const Case& c : cases) {
        char16_t field[128];
        tamber::copyUtf16(field, 128, c.utf8);
        EXPECT_EQ(std::u16string(field), c.utf16) << c.utf8;
        EXPECT_EQ(tamber::utf8FromUtf16(field, 128), c.utf8) << c.utf8;
    }
}

TEST(Vst3Text, BoundsAreKeptAndDamageBecomesReplacements)
{
    char16_t small[4];
    // Four units hold three characters and the terminator.
    tamber::copyUtf16(small, 4, "abcdef");
    EXPECT_EQ(std::u16string(small), u"abc");
    // "ab", the pair's two units and the terminator would need five units, one more than there
    // are.
    tamber::copyUtf16(small, 4, "ab\xF0\x9D\x84\x9E");
    EXPECT_EQ(std::u16string(small), u"ab") << "a pair that does not fit is left out whole";
    tamber::copyUtf16(small, 1, "abc");
    EXPECT_EQ(small[0], 0);
    tamber::copyUtf16(small, 4, nullptr);
    EXPECT_EQ(small[0], 0);

    char16_t field[16];
    // The literal is split because a hex escape takes in every hex digit after it: "\xFFb" would
    // be read as one escape. 0xFF never starts a sequence, and the final 0xC3 lacks its second
    // byte.
    tamber::copyUtf16(field, 16,
                      "a\xFF"
                      "b\xC3");
    EXPECT_EQ(std::u16string(field), u"a\uFFFDb\uFFFD");
    // Each damaged sequence yields one replacement, not one per byte, and the x that cuts the
    // first short survives.
    tamber::copyUtf16(field, 16,
                      "\xE2\x82"
                      "x\xC0\xAF");
    EXPECT_EQ(std::u16string(field), u"\uFFFDx\uFFFD") << "cut and overlong sequences";

    // A high surrogate without its low half, and a low one without its high half, each become
    // U+FFFD, which is EF BF BD in UTF-8.
    const char16_t lone[] = {u'a', 0xD834, u'b', 0xDD1E, 0};
    EXPECT_EQ(tamber::utf8FromUtf16(lone, 16), "a\xEF\xBF\xBD"
                                               "b\xEF\xBF\xBD");
    // With no terminator, the bound alone must stop the reading, so z stays out.
    const char16_t unterminated[] = {u'x', u'y', u'z'};
    EXPECT_EQ(tamber::utf8FromUtf16(unterminated, 2), "xy");
    EXPECT_EQ(tamber::utf8FromUtf16(nullptr, 8), "");

    char bytes[4];
    tamber::copyBytes(bytes, sizeof bytes, "Korvel");
    EXPECT_STREQ(bytes, "Kor");
}

} // namespace
