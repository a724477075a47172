/*
 * Converts parameter values between plain and normalised form and keeps each plug-in parameter as
 * one atomic normalised float. The descriptor supplies both mappings; the plug-in's setters check
 * and clamp their input, then meet in storeParameter, which writes the cell and reports the plain
 * value through parameterChanged. The getters load the same cell and map it back on demand.
 * Descriptors and cells are parallel lists, so the index addParameter returns is valid for both.
 */
#include "framework/core/parameter.h"

#include "framework/core/plugin.h"

#include <cmath>
#include <utility>

namespace tamber {

namespace {

// NaN passes through: comparisons with it are false.
float clampUnit(float value)
{
    if (value > 1.0f)
        return 1.0f;
    if (value < 0.0f)
        return 0.0f;
    return value;
}

// The curve takes the ratio and logarithm of the bounds, so both must be above 0; otherwise the
// flag is ignored and the skew mapping applies.
bool usesLogarithmicCurve(const ParameterDescriptor& descriptor)
{
    return descriptor.kind == ParameterKind::Continuous && descriptor.logarithmic &&
           descriptor.minimum > 0.0f && descriptor.maximum > 0.0f;
}

} // namespace

float ParameterDescriptor::toPlain(float normalisedValue) const
{
    const float t = clampUnit(normalisedValue);
    switch (kind) {
    case ParameterKind::Integer:
        return std::round(minimum + t * (maximum - minimum));
    case ParameterKind::Choice: {
        const int count = static_cast<int>(choices.size());
        if (count < 2)
            return 0.0f;
        // Four choices at t = 0.5 give 1.5, which rounds to index 2.
        const float index = std::round(t * static_cast<float>(count - 1));
        // Written as a negation so that NaN, which clampUnit lets through, also gives index 0.
        if (!(index > 0.0f))
            return 0.0f;
        if (index > static_cast<float>(count - 1))
            return static_cast<float>(count - 1);
        return index;
    }
    case ParameterKind::Toggle:
        return t >= 0.5f ? 1.0f : 0.0f;
    case ParameterKind::Continuous:
    default:
        // Equal steps of t multiply by equal factors: from 20 to 20000, t = 0.5 gives 20 *
        // sqrt(1000), about 632.
        if (usesLogarithmicCurve(*this))
            return minimum * powf(maximum / minimum, t);
        if (skew == 1.0f)
            return minimum + t * (maximum - minimum);
        // With bounds 0 and 100 and skew 0.5, t = 0.5 becomes 0.5 squared, so 25; toNormalised
        // raises 0.25 to 0.5 and returns to 0.5.
        return minimum + (maximum - minimum) * powf(t, 1.0f / skew);
    }
}

float ParameterDescriptor::toNormalised(float plainValue) const
{
    if (kind == ParameterKind::Choice) {
        const int count = static_cast<int>(choices.size());
        if (count < 2)
            return 0.0f;
        return clampUnit(plainValue / static_cast<float>(count - 1));
    }
    if (kind == ParameterKind::Toggle)
        return plainValue >= 0.5f ? 1.0f : 0.0f;
    // Equal bounds would make either division below divide by zero.
    if (maximum == minimum)
        return 0.0f;

    // The bounds may be reversed, so they are sorted for clamping only; the mapping keeps their
    // direction.
    const float low = std::fmin(minimum, maximum);
    const float high = std::fmax(minimum, maximum);
    float v = plainValue;
    if (v < low)
        v = low;
    if (v > high)
        v = high;

    if (usesLogarithmicCurve(*this))
        return clampUnit(logf(v / minimum) / logf(maximum / minimum));
    // Reversed bounds make both differences negative: minimum 10, maximum 0 and v = 7.5 give -2.5
    // / -10 = 0.25.
    const float position = (v - minimum) / (maximum - minimum);
    if (kind == ParameterKind::Integer || skew == 1.0f)
        return clampUnit(position);
    return clampUnit(powf(position, skew));
}

ParameterDescriptor makeChoiceParameter(std::string id, std::string name,
                                        std::vector<std::string> choices, int defaultIndex)
{
    ParameterDescriptor descriptor;
    descriptor.kind = ParameterKind::Choice;
    descriptor.id = std::move(id);
    descriptor.name = std::move(name);
    descriptor.minimum = 0.0f;
    // The size must be read before the list is moved away below.
    descriptor.maximum = choices.empty() ? 0.0f : static_cast<float>(choices.size() - 1);
    descriptor.defaultValue = static_cast<float>(defaultIndex);
    descriptor.choices = std::move(choices);
    return descriptor;
}

int Plugin::addParameter(const ParameterDescriptor& descriptor)
{
    // The cell is created before either list grows, so the two lists always
    // have the same length.
    float initial = clampUnit(descriptor.toNormalised(descriptor.defaultValue));
    // The setters refuse NaN, so a NaN default must not enter the cell here either.
    if (std::isnan(initial))
        initial = 0.0f;
    auto* cell = new std::atomic<float>(initial);
    descriptors.push_back(descriptor);
    parameterValues.push_back(cell);
    return static_cast<int>(descriptors.size()) - 1;
}

// Callers pass a checked index and a clamped, non-NaN value. The store comes first, so a
// parameterChanged that reads the cell finds the new value; relaxed order makes only that one
// float atomic and publishes no other data.
void Plugin::storeParameter(int index, float normalisedValue)
{
    parameterValues[static_cast<std::size_t>(index)]->store(normalisedValue,
                                                            std::memory_order_relaxed);
    parameterChanged(index, descriptors[static_cast<std::size_t>(index)].toPlain(normalisedValue));
}

void Plugin::setParameterValue(int index, float normalisedValue)
{
    if (index < 0 || index >= numParameters() || std::isnan(normalisedValue))
        return;
    storeParameter(index, clampUnit(normalisedValue));
}

float Plugin::normalisedForPlain(int index, float plainValue) const
{
    // A whole-numbered parameter takes the nearest whole value, the one it
    // reports and saves: a fractional choice index would otherwise leave a
    // position between two entries, which processing decodes to the one and
    // the state saves as the other.
    const ParameterDescriptor& descriptor = descriptors[static_cast<std::size_t>(index)];
    // With three choices, 1.4 becomes 1 and is stored as 0.5, not 0.7.
    if (descriptor.kind == ParameterKind::Integer || descriptor.kind == ParameterKind::Choice)
        plainValue = std::round(plainValue);
    return clampUnit(descriptor.toNormalised(plainValue));
}

void Plugin::setParameterPlain(int index, float plainValue)
{
    if (index < 0 || index >= numParameters() || std::isnan(plainValue))
        return;
    const float t = normalisedForPlain(index, plainValue);
    // A valid number can still map to NaN, for instance when a bound of the descriptor is NaN.
    if (std::isnan(t))
        return;
    storeParameter(index, t);
}

float Plugin::getParameterValue(int index) const
{
    if (index < 0 || index >= numParameters())
        return 0.0f;
    return parameterValues[static_cast<std::size_t>(index)]->load(std::memory_order_relaxed);
}

float Plugin::getParameterPlain(int index) const
{
    if (index < 0 || index >= numParameters())
        return 0.0f;
    // The result is the mapped value: an Integer from 0 to 10 stored at 0.33 reads as 3.
    return descriptors[static_cast<std::size_t>(index)].toPlain(getParameterValue(index));
}

} // namespace tamber
