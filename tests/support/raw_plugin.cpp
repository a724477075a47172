/*
 * Drives a plug-in through its bare AEffect record. The constructor loads the library, obtains the
 * effect and stores itself in effect->user, which is how the static callback finds the object
 * again. Start, type and chunk go through dispatch, which does not check effect for null, so a
 * test must not go on after a failed load. Automation calls from the plug-in are counted and
 * logged in callback, and read back by automations and automationLog.
 */
#include "tests/support/raw_plugin.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvel_test {

namespace {

constexpr unsigned char guardByte = 0xA5;
constexpr std::size_t guardedBufferSize = 256;

} // namespace

GuardedText askText(AEffect* effect, VstInt32 opcode, VstInt32 index)
{
    unsigned char buffer[guardedBufferSize];
    std::memset(buffer, guardByte, sizeof buffer);
    GuardedText answer;
    answer.result = effect->dispatcher(effect, opcode, index, 0, buffer, 0.0f);
    answer.written = 0;
    for (std::size_t i = 0; i < sizeof buffer; ++i) {
        // Keeps the last changed byte, so bytes written after the terminator count too: "Gain"
        // with its terminator gives 5.
        if (buffer[i] != guardByte)
            answer.written = static_cast<int>(i) + 1;
    }
    // The guard is not zero, so a terminator found here came from the plug-in; without one,
    // reading the buffer as a string would run past its end.
    const void* end = std::memchr(buffer, '\0', sizeof buffer);
    if (answer.written == 0)
        answer.text.clear(); // nothing answered: no text, not an unterminated one
    else if (end != nullptr)
        answer.text = reinterpret_cast<const char*>(buffer);
    else
        answer.text = "<unterminated>";
    return answer;
}

RawPlugin::RawPlugin(const std::string& path)
{
    try {
        library.emplace(path);
        effect = library->entryPoint()(&RawPlugin::callback);
    } catch (const korvel::HostError& error) {
        ADD_FAILURE() << error.what();
        return;
    }
    if (effect == nullptr) {
        ADD_FAILURE() << "VSTPluginMain of " << path << " returned null";
        return;
    }
    effect->user = this;
}

RawPlugin::~RawPlugin()
{
    // Null after a failed load. Otherwise processing is switched off before effClose, after which
    // the effect must not be used.
    if (effect != nullptr) {
        dispatch(effMainsChanged, 0, 0);
        dispatch(effClose);
    }
}

VstIntPtr RawPlugin::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

void RawPlugin::start(double rate, int blockSize)
{
    // Switched off first, so that rate and block size never change while processing is on; this
    // also lets a test call start again.
    dispatch(effMainsChanged, 0, 0);
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    dispatch(effSetBlockSize, 0, blockSize);
    dispatch(effMainsChanged, 0, 1);
}

bool RawPlugin::type(int index, const char* value)
{
    return dispatch(effString2Parameter, index, 0, const_cast<char*>(value)) == 1;
}

std::vector<std::uint8_t> RawPlugin::chunk()
{
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
    if (data == nullptr || size <= 0)
        return {};
    // The block belongs to the plug-in, so its bytes are copied out.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

void RawPlugin::process(float* inLeft, float* inRight, float* outLeft, float* outRight, int frames)
{
    float* inputs[2] = {inLeft, inRight};
    float* outputs[2] = {outLeft, outRight};
    effect->processReplacing(effect, inputs, outputs, frames);
}

std::pair<std::vector<float>, std::vector<float>>
RawPlugin::render(const std::vector<float>& left, const std::vector<float>& right, int blockSize)
{
    std::pair<std::vector<float>, std::vector<float>> out;
    render(left, right, out.first, out.second, [blockSize] { return blockSize; });
    return out;
}

long RawPlugin::automations(int index) const
{
    if (index < 0 || index >= countedIndices)
        return 0;
    return automateCounts[index].load(std::memory_order_relaxed);
}

std::vector<Automation> RawPlugin::automationLog() const
{
    const long count = logged.load(std::memory_order_relaxed);
    if (count > logCapacity)
        ADD_FAILURE() << count << " automation calls, more than the log holds (" << logCapacity
                      << ")";
    // logged counts calls, not stored entries, and may exceed logCapacity; the copy stops at the
    // end of the array.
    return std::vector<Automation>(log, log + (count < logCapacity ? count : logCapacity));
}

VstIntPtr RawPlugin::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*,
                              float opt)
{
    // Answered before effect is examined, because a plug-in may ask for the version during
    // creation, before effect->user is set.
    if (opcode == audioMasterVersion)
        return 2400;
    if (effect == nullptr || effect->user == nullptr)
        return 0;
    auto& self = *static_cast<RawPlugin*>(effect->user);
    if (opcode == audioMasterAutomate) {
        if (index >= 0 && index < countedIndices)
            self.automateCounts[index].fetch_add(1, std::memory_order_relaxed);
        // Each call claims its own slot, so concurrent calls never write the same entry. Calls
        // beyond the capacity still raise the count, which is how automationLog notices the
        // overflow.
        const long slot = self.logged.fetch_add(1, std::memory_order_relaxed);
        if (slot < logCapacity)
            self.log[slot] = Automation{index, opt};
    }
    if (opcode == audioMasterGetTime)
        return reinterpret_cast<VstIntPtr>(&self.timeInfo);
    return 0;
}

} // namespace korvel_test
