// Arbitrary bytes as a state chunk (effSetChunk), then the round trip: the
// chunk the plug-in writes after applying anything must apply again and
// come back unchanged.
#include "tests/fuzz/fuzz_host.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<std::uint8_t> getChunk(AEffect* effect)
{
    void* data = nullptr;
    const VstIntPtr size = effect->dispatcher(effect, effGetChunk, 0, 0, &data, 0.0f);
    if (size <= 0 || data == nullptr)
        std::abort();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static AEffect* effect = VSTPluginMain(fuzz::hostCallback);
    if (effect == nullptr)
        std::abort();

    // The bytes stay exactly as long as the fuzzer made them, so any read past
    // their end is seen.
    effect->dispatcher(effect, effSetChunk, 0, static_cast<VstIntPtr>(size),
                       const_cast<std::uint8_t*>(data), 0.0f);

    const std::vector<std::uint8_t> written = getChunk(effect);
    std::vector<std::uint8_t> copy = written;
    if (effect->dispatcher(effect, effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data(),
                           0.0f) != 1)
        std::abort();
    if (getChunk(effect) != written)
        std::abort();

    // Every cell must hold a finite normalised value whatever was applied.
    for (VstInt32 i = 0; i < effect->numParams; ++i) {
        const float value = effect->getParameter(effect, i);
        if (!(value >= 0.0f && value <= 1.0f))
            std::abort();
    }
    return 0;
}
