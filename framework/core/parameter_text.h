// Parameter values as text: the generic display texts (ParameterDescriptor::
// formatValue) and the reading of typed values (Plugin::setParameterFromText).
#pragma once

#include "framework/core/parameter.h"

namespace tamber {

// Reads the plain value a typed text asks for: for a Choice parameter the
// index of the choice text it equals exactly (case matters, no trimming); for
// every other kind the number at its start as strtod reads it, whatever
// follows (a unit, spaces). False for a missing text, no match, no number or
// NaN; plainValue is then untouched.
bool parsePlainValue(const ParameterDescriptor& descriptor, const char* text, float& plainValue);

} // namespace tamber
