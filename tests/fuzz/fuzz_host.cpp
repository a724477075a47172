#include "tests/fuzz/fuzz_host.h"

namespace fuzz {

const VstTimeInfo* transport = nullptr;

VstIntPtr hostCallback(AEffect* /*effect*/, VstInt32 opcode, VstInt32 /*index*/,
                       VstIntPtr /*value*/, void* /*ptr*/, float /*opt*/)
{
    switch (opcode) {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(transport);
    default:
        return 0; // automation and outbound events are accepted and ignored
    }
}

} // namespace fuzz
