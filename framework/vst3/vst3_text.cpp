/*
 * Converts between UTF-8 and UTF-16 one code point at a time, and copies byte strings into bounded
 * fields. In one direction each decoded code point becomes one or two UTF-16 units; in the other,
 * surrogate pairs are joined first and the result is encoded as one to four bytes. Malformed input
 * costs a replacement character and decoding carries on after it. The functions share no state.
 */
#include "framework/vst3/vst3_text.h"

#include <cstdint>

namespace tamber {

namespace {

constexpr char32_t replacement = 0xFFFD;

// Decodes one character at text[*position] and moves past it.
char32_t decodeUtf8(const unsigned char* text, std::size_t& position)
{
    const unsigned char lead = text[position++];
    if (lead < 0x80)
        return lead;
    // Counts the continuation bytes that must follow the lead byte.
    int length = 0;
    char32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 3;
        value = lead & 0x07;
    } else {
        // A stray continuation byte or a lead of 0xF8 and above uses up just itself, so decoding
        // resumes at the next byte.
        return replacement;
    }
    for (int i = 0; i < length; ++i) {
        // The terminating 0 fails this test too, so a sequence cut off by the end of the text
        // stops on it and the caller's loop ends there.
        const unsigned char next = text[position];
        if ((next & 0xC0) != 0x80)
            return replacement; // the byte starts the next character
        value = (value << 6) | (next & 0x3F);
        ++position;
    }
    // Indexed by length, this rejects overlong forms: C0 AF decodes to 0x2F, below the 0x80 that
    // two bytes must reach.
    const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return replacement;
    return value;
}

// Expects a valid code point, which utf8FromUtf16 ensures by replacing lone surrogates. U+20AC
// becomes E2 82 AC.
void appendUtf8(std::string& text, char32_t value)
{
    if (value < 0x80) {
        text += static_cast<char>(value);
    } else if (value < 0x800) {
        text += static_cast<char>(0xC0 | (value >> 6));
        text += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        text += static_cast<char>(0xE0 | (value >> 12));
        text += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (value >> 18));
        text += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (value & 0x3F));
    }
}

} // namespace

void copyUtf16(char16_t* destination, std::size_t capacity, const char* utf8)
{
    std::size_t written = 0;
    if (utf8 != nullptr) {
        const auto* text = reinterpret_cast<const unsigned char*>(utf8);
        std::size_t position = 0;
        while (text[position] != 0) {
            const char32_t value = decodeUtf8(text, position);
            const std::size_t units = value >= 0x10000 ? 2 : 1;
            // One unit stays reserved for the terminator; capacity is unsigned, so it must be at
            // least 1. Stopping here keeps a surrogate pair from being split.
            if (written + units > capacity - 1)
                break;
            if (units == 2) {
                // U+1F600 gives offset 0xF600, hence D83D DE00.
                const char32_t offset = value - 0x10000;
                destination[written++] = static_cast<char16_t>(0xD800 + (offset >> 10));
                destination[written++] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
            } else {
                destination[written++] = static_cast<char16_t>(value);
            }
        }
    }
    destination[written] = 0;
}

std::string utf8FromUtf16(const char16_t* text, std::size_t maxUnits)
{
    std::string result;
    if (text == nullptr)
        return result;
    for (std::size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        const char16_t unit = text[i];
        char32_t value = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate in the last permitted unit counts as unpaired, because nothing past
            // maxUnits is read.
            const char16_t low = i + 1 < maxUnits ? text[i + 1] : char16_t(0);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                value = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
                ++i;
            } else {
                // The following unit is not skipped, so it is converted on its own next.
                value = replacement;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            value = replacement;
        }
        appendUtf8(result, value);
    }
    return result;
}

void copyBytes(char* destination, std::size_t capacity, const char* text)
{
    std::size_t length = 0;
    if (text != nullptr) {
        // The cut is by bytes and may fall inside a UTF-8 character.
        while (length + 1 < capacity && text[length] != '\0') {
            destination[length] = text[length];
            ++length;
        }
    }
    destination[length] = '\0';
}

} // namespace tamber
