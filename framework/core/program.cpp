#include "framework/core/program.h"

#include "framework/core/plugin.h"

#include <algorithm>
#include <utility>

namespace tamber {

void Plugin::addProgram(const char* name, std::vector<float> values)
{
    programList.push_back(Program{name != nullptr ? name : "", std::move(values)});
}

void Plugin::setProgram(int index)
{
    if (index < 0 || index >= static_cast<int>(programList.size()))
        return;
    programIndex.store(index, std::memory_order_relaxed);

    const Program& program = programList[static_cast<std::size_t>(index)];
    const std::size_t count = std::min(descriptors.size(), program.values.size());
    for (std::size_t i = 0; i < count; ++i) {
        // A NaN in a program leaves its parameter as it is.
        setParameterPlain(static_cast<int>(i), program.values[i]);
    }

    // Only after every value is stored: the reset on the audio thread must see them all.
    requestReset();
}

} // namespace tamber
