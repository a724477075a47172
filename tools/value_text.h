// Numbers typed by people: read strictly, the same in every locale, and
// written back so that nothing is lost.
#pragma once

#include <optional>
#include <string>

namespace korvel {

// A decimal number with an optional sign and exponent and nothing else: no
// spaces, no comma for a point, no trailing text. Always a point, whatever
// the locale. "inf" and "nan" are not numbers here.
std::optional<double> parseNumber(const std::string& text);

// A number followed by nothing, or by `unit` (any letter case, with or
// without one space before it): "-6", "-6dB", "-6 db" in dB.
std::optional<double> parseNumberInUnit(const std::string& text, const std::string& unit);

// A number as the plug-in shows it: a number with or without its unit, or
// -INF / INF for the ends of a meter's scale.
std::optional<double> parseDisplayNumber(const std::string& text, const std::string& unit);

// A whole number from `lowest` to `highest`, nothing else.
std::optional<long> parseWholeNumber(const std::string& text, long lowest, long highest);

// The shortest text that reads back as the same double, with a point.
std::string numberText(double value);

} // namespace korvel
