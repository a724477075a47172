#include "framework/core/plugin.h"

namespace tamber {

static_assert(std::atomic<float>::is_always_lock_free,
              "parameter cells are read on the audio thread and must never lock");
static_assert(std::atomic<bool>::is_always_lock_free,
              "the reset request is taken on the audio thread and must never lock");
static_assert(offsetof(OutboundEventList, numEvents) == offsetof(VstEvents, numEvents) &&
                  offsetof(OutboundEventList, reserved) == offsetof(VstEvents, reserved) &&
                  offsetof(OutboundEventList, events) == offsetof(VstEvents, events),
              "the outbound list must read as a VstEvents record");

Plugin::Plugin() : hostEventList{}
{
    // The host event records are written whole before each use; zeroing them
    // once keeps their unused fields defined.
    for (VstMidiEvent& event : hostMidiEvents)
        event = VstMidiEvent{};
}

Plugin::~Plugin()
{
    for (std::atomic<float>* cell : parameterValues)
        delete cell;
}

void Plugin::automateParameter(int index)
{
    if (hostCallback == nullptr || effect == nullptr || index < 0 || index >= numParameters())
        return;
    hostCallback(effect, audioMasterAutomate, index, 0, nullptr, getParameterValue(index));
}

void Plugin::resume()
{
    if (!prepared) {
        prepare(sampleRate, blockSize);
        prepared = true;
    }
    reset();
    midiInCount = 0;
}

} // namespace tamber
