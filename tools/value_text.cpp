/*
 * Converts between text and numbers with from_chars and to_chars, which ignore the locale. The
 * readers return no value instead of throwing, and demand that the whole text is used up. The two
 * that know units strip the unit and hand the rest to the strict parser, so its rules hold for
 * them too.
 */
#include "tools/value_text.h"

#include "tools/render_common.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace korvel {

std::optional<double> parseNumber(const std::string& text)
{
    // from_chars reads the C locale's format whatever the process locale,
    // but takes no leading plus sign.
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    // Keeps out "inf" and "nan", which from_chars would accept; "-inf" gets past this and is
    // caught by the isfinite test.
    if (begin == end ||
        !(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '-' || *begin == '.'))
        return std::nullopt;
    // Having skipped the plus, "+-5" would otherwise read as -5.
    if (*begin == '-' && text[0] == '+')
        return std::nullopt;
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> parseNumberInUnit(const std::string& text, const std::string& unit)
{
    if (std::optional<double> plain = parseNumber(text))
        return plain;
    // Text no longer than the unit has no room for a digit.
    if (unit.empty() || text.size() <= unit.size())
        return std::nullopt;
    const std::string tail = text.substr(text.size() - unit.size());
    if (lowerCase(tail) != lowerCase(unit))
        return std::nullopt;
    std::string number = text.substr(0, text.size() - unit.size());
    // Just one space is dropped: "-6  dB" leaves "-6 ", which parseNumber refuses.
    if (!number.empty() && number.back() == ' ')
        number.pop_back();
    return parseNumber(number);
}

std::optional<double> parseDisplayNumber(const std::string& text, const std::string& unit)
{
    std::string number = text;
    // The unit must match in letter case here, unlike in parseNumberInUnit, but any number of
    // spaces may precede it.
    if (!unit.empty() && number.size() > unit.size() &&
        number.compare(number.size() - unit.size(), unit.size(), unit) == 0) {
        number.erase(number.size() - unit.size());
        while (!number.empty() && number.back() == ' ')
            number.pop_back();
    }
    const std::string lower = lowerCase(number);
    if (lower == "-inf")
        return -std::numeric_limits<double>::infinity();
    if (lower == "inf" || lower == "+inf")
        return std::numeric_limits<double>::infinity();
    return parseNumber(number);
}

std::optional<long> parseWholeNumber(const std::string& text, long lowest, long highest)
{
    long value = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, value);
    // A number too large for long sets ec, so it is refused rather than clamped. A leading plus is
    // refused as well.
    if (text.empty() || result.ec != std::errc() || result.ptr != end || value < lowest ||
        value > highest)
        return std::nullopt;
    return value;
}

std::string numberText(double value)
{
    // The shortest form of a double needs at most 24 characters, so the conversion cannot run out
    // of room.
    char buffer[64];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace korvel
