#include "framework/core/parameter_text.h"

#include "framework/core/plugin.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tamber {

namespace {

// The generic texts are built in a buffer of this size: at most 63 characters.
constexpr std::size_t textBufferSize = 64;

// Nearest index of a list of `count` entries, halves away from zero; NaN and
// values below the list give 0, values beyond it the last entry.
int nearestIndex(float value, int count)
{
    if (!(value > 0.0f))
        return 0;
    if (value >= static_cast<float>(count - 1))
        return count - 1;
    return static_cast<int>(std::lround(value));
}

// A negative value that prints as zero ("-0.00") is shown without its sign.
void dropSignOfZero(char* text)
{
    if (text[0] != '-')
        return;
    for (const char* c = text + 1; *c != '\0'; ++c) {
        if (*c != '0' && *c != '.')
            return;
    }
    std::memmove(text, text + 1, std::strlen(text));
}

} // namespace

std::string ParameterDescriptor::formatValue(float plainValue) const
{
    char text[textBufferSize] = {};
    switch (kind) {
    case ParameterKind::Integer: {
        // Clamped into int first, so a huge bound cannot make the conversion undefined.
        long rounded = 0;
        if (plainValue >= static_cast<float>(INT_MAX))
            rounded = INT_MAX;
        else if (plainValue <= static_cast<float>(INT_MIN))
            rounded = INT_MIN;
        else if (!std::isnan(plainValue))
            rounded = std::lround(plainValue);
        std::snprintf(text, sizeof text, "%d", static_cast<int>(rounded));
        break;
    }
    case ParameterKind::Choice:
        if (choices.empty())
            return std::string();
        return choices[static_cast<std::size_t>(
                           nearestIndex(plainValue, static_cast<int>(choices.size())))]
            .substr(0, textBufferSize - 1);
    case ParameterKind::Toggle:
        return plainValue >= 0.5f ? "On" : "Off";
    case ParameterKind::Continuous:
    default:
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals),
                      static_cast<double>(plainValue));
        dropSignOfZero(text);
        break;
    }
    return std::string(text);
}

bool parsePlainValue(const ParameterDescriptor& descriptor, const char* text, float& plainValue)
{
    if (text == nullptr)
        return false;
    if (descriptor.kind == ParameterKind::Choice) {
        for (std::size_t k = 0; k < descriptor.choices.size(); ++k) {
            if (descriptor.choices[k] == text) {
                plainValue = static_cast<float>(k);
                return true;
            }
        }
        return false;
    }
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    if (end == text || std::isnan(number))
        return false;
    // Beyond the float range the value saturates; the mapping then clamps it.
    if (number > static_cast<double>(FLT_MAX))
        plainValue = INFINITY;
    else if (number < -static_cast<double>(FLT_MAX))
        plainValue = -INFINITY;
    else
        plainValue = static_cast<float>(number);
    return true;
}

std::string Plugin::parameterText(int index, float normalisedValue)
{
    if (index < 0 || index >= numParameters() || std::isnan(normalisedValue))
        return std::string();
    // As the writers do: the effect only ever sees values of the range.
    normalisedValue =
        normalisedValue < 0.0f ? 0.0f : (normalisedValue > 1.0f ? 1.0f : normalisedValue);
    const ParameterDescriptor& descriptor = descriptors[static_cast<std::size_t>(index)];
    const float plainValue = descriptor.toPlain(normalisedValue);
    std::string text;
    if (formatParameterValue(index, text, plainValue, normalisedValue))
        return text;
    return descriptor.formatValue(plainValue);
}

std::string Plugin::parameterDisplayText(int index)
{
    return parameterText(index, getParameterValue(index));
}

bool Plugin::parameterFromText(int index, const char* text, float& normalisedValue) const
{
    if (index < 0 || index >= numParameters())
        return false;
    float plainValue = 0.0f;
    if (!parsePlainValue(descriptors[static_cast<std::size_t>(index)], text, plainValue))
        return false;
    const float t = normalisedForPlain(index, plainValue);
    if (std::isnan(t))
        return false;
    normalisedValue = t;
    return true;
}

bool Plugin::setParameterFromText(int index, const char* text)
{
    float normalisedValue = 0.0f;
    if (!parameterFromText(index, text, normalisedValue))
        return false;
    setParameterValue(index, normalisedValue);
    return true;
}

} // namespace tamber
