// A null-ended list of parameter ids, as the format descriptions name the
// parameters a plug-in writes itself.
#pragma once

#include <cstring>

namespace tamber {

inline bool containsId(const char* const* ids, const char* id)
{
    for (const char* const* entry = ids; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strcmp(*entry, id) == 0)
            return true;
    }
    return false;
}

} // namespace tamber
