// Text across the VST 3 interface: UTF-8 inside the plug-in, UTF-16 in
// the host's String128 fields and typed values, bounded byte strings in the
// factory records.
#pragma once

#include <cstddef>
#include <string>

namespace tamber {

// Writes utf8 as UTF-16 into destination, at most capacity - 1 code units
// and a terminating 0; a character that does not fit whole is left out, a
// malformed byte becomes U+FFFD. capacity >= 1.
void copyUtf16(char16_t* destination, std::size_t capacity, const char* utf8);

// The UTF-8 of a 0-terminated UTF-16 text, read up to maxUnits code units;
// an unpaired surrogate becomes U+FFFD. Null gives an empty text.
std::string utf8FromUtf16(const char16_t* text, std::size_t maxUnits);

// Copies at most capacity - 1 bytes of text and a terminating 0.
void copyBytes(char* destination, std::size_t capacity, const char* text);

} // namespace tamber
