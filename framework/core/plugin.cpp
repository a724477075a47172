/*
 * Covers teardown, the automation report and activation. setRate just records the host's figures
 * and drops `prepared`; the next resume, or beginBlock if audio comes first, then runs prepare.
 */
#include "framework/core/plugin.h"

namespace tamber {

static_assert(std::atomic<float>::is_always_lock_free,
              "parameter cells are read on the audio thread and must never lock");
static_assert(std::atomic<bool>::is_always_lock_free,
              "the reset request is taken on the audio thread and must never lock");

Plugin::~Plugin()
{
    for (std::atomic<float>* cell : parameterValues)
        delete cell;
}

void Plugin::automateParameter(int index)
{
    if (hostPort == nullptr || index < 0 || index >= numParameters())
        return;
    hostPort->parameterEdited(index, getParameterValue(index));
}

void Plugin::setRate(double sampleRate, int maxBlockSize)
{
    announcedRate = sampleRate;
    announcedBlockSize = maxBlockSize;
    prepared = false;
}

void Plugin::resume()
{
    if (!prepared) {
        prepare(announcedRate, announcedBlockSize);
        prepared = true;
    }
    // Follows prepare, so the hook sees the current rate. A pending requestReset stays raised and
    // resets again at the first block.
    reset();
    midiInCount = 0;
}

} // namespace tamber
