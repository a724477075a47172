// The host's requests that are neither audio nor parameter values.
#pragma once

#include "vst/vst2_interface.h"

namespace tamber {

// The record's dispatcher: answers from the instance found through
// effect->object; with no object every request answers 0.
VstIntPtr dispatcherProc(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                         void* ptr, float opt);

// Copies at most maxCharacters characters of source (up to its NUL) into
// destination and terminates it: at most maxCharacters + 1 bytes are written,
// the rest of the buffer stays as it was. A null source gives the empty text.
void copyBoundedText(char* destination, const char* source, int maxCharacters);

} // namespace tamber
