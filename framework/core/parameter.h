// One host parameter: how its plain value (decibels, milliseconds, a choice
// index) maps onto the normalised 0..1 value that the host sees, and how it is
// shown as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamber {

// How a parameter's plain value is mapped, shown and reported. The numbers are
// part of the contract: they are what an effect's table says.
enum class ParameterKind : std::int32_t
{
    Continuous = 0, // any value between the bounds, on a linear, skewed or logarithmic curve
    Integer = 1,    // a whole number between the bounds
    Toggle = 2,     // 0 (off) or 1 (on)
    Choice = 3,     // an index into `choices`
};

// A plain value, copied into the plug-in's list of parameters; never shared.
//
// kind:         how the value is mapped, shown and reported.
// id:           the key written into the state chunk; the only identity that
//               survives a change of parameter order.
// name:         display name reported to the host.
// label:        unit text reported to the host ("dB", "ms").
// minimum:      plain value at normalised 0 (may be above `maximum`).
// maximum:      plain value at normalised 1.
// defaultValue: plain value the parameter starts with.
// skew:         curve exponent of a Continuous mapping; 1 is linear.
// logarithmic:  a Continuous parameter uses the logarithmic curve, provided
//               both bounds are above 0.
// decimals:     digits after the decimal point in the generic display text.
// automatable:  the answer to the host's "can be automated" question.
// choices:      the texts of a Choice parameter, index 0 first.
struct ParameterDescriptor
{
    ParameterKind kind = ParameterKind::Continuous;
    std::string id;
    std::string name;
    std::string label;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    float skew = 1.0f;
    bool logarithmic = false;
    std::int32_t decimals = 2;
    bool automatable = true;
    std::vector<std::string> choices;

    // Normalised to plain. Values outside 0..1 are clamped first; Integer and
    // Choice results are whole numbers. Single precision throughout, so every
    // build maps alike.
    float toPlain(float normalisedValue) const;

    // Plain to normalised, clamped to 0..1. A Choice index is not rounded
    // first, so a fractional index gives a fractional position. NaN in gives
    // NaN out (or 0 for a Toggle): callers that store must check.
    float toNormalised(float plainValue) const;

    // The generic display text of a plain value (no unit), at most 63
    // characters. Used when the effect does not format the parameter itself.
    std::string formatValue(float plainValue) const;
};

// A Choice descriptor over `choices` (taken over), with an empty label and the
// default at `defaultIndex`.
ParameterDescriptor makeChoiceParameter(std::string id, std::string name,
                                        std::vector<std::string> choices, int defaultIndex);

} // namespace tamber
