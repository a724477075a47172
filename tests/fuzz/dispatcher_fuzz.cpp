// Arbitrary host requests, in sequence, on a fresh instance per input: the
// dispatcher with any opcode but effClose, any index, value, option and text,
// parameter writes and reads, and blocks of audio in between, as a confused
// or hostile host might send them. Closing at the end checks for leaks.
#include "tests/fuzz/fuzz_host.h"
#include "tests/fuzz/fuzz_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzz::Reader;

// A VstEvents record over fuzz bytes: 7 bytes per event (kind, offset, three
// data bytes, one unused), with null entries and SysEx among them.
struct FuzzEvents
{
    std::vector<VstMidiEvent> events;
    std::vector<VstEvent*> pointers;
    std::unique_ptr<unsigned char[]> storage;

    FuzzEvents(Reader& reader, std::size_t count)
    {
        // The events get their final size before any address is taken. Growing the vector later
        // would leave the pointers dangling.
        events.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            VstMidiEvent& event = events[i];
            // One byte decides both type and presence: kind 8 is a SysEx event, 7 a null entry and
            // 28 both, so null wins.
            const std::uint8_t kind = reader.byte();
            event.type = kind % 4 == 0 ? kVstSysExType : kVstMidiType;
            event.byteSize = sizeof(VstMidiEvent);
            // The offset is a multiple of 8 between -262144 and 262136, so it can be negative or
            // far past the block.
            event.deltaFrames = reader.value<std::int16_t>() * 8;
            for (int b = 0; b < 3; ++b)
                event.midiData[b] = static_cast<char>(reader.byte());
            reader.byte();
            pointers.push_back(kind % 7 == 0 ? nullptr : reinterpret_cast<VstEvent*>(&event));
        }
        // The record ends in an array of pointers, so its size is computed from the position of
        // that array. Two extra slots stay null because the allocation is zeroed.
        const std::size_t bytes =
            offsetof(VstEvents, events) + sizeof(VstEvent*) * (pointers.size() + 2);
        storage.reset(new unsigned char[bytes]());
        auto* list = reinterpret_cast<VstEvents*>(storage.get());
        // Null entries are counted too, so the reader of the list has to expect them.
        list->numEvents = static_cast<VstInt32>(pointers.size());
        if (!pointers.empty())
            std::memcpy(storage.get() + offsetof(VstEvents, events), pointers.data(),
                        sizeof(VstEvent*) * pointers.size());
    }
    // The record and the events it points to belong to this object and are valid only while it
    // lives.
    VstEvents* list() { return reinterpret_cast<VstEvents*>(storage.get()); }
};

// Sends 1 to 1024 frames of one constant sample, negated on the right. The sample may have any
// bits, NaN included, and the output is not inspected.
void runBlock(AEffect* effect, Reader& reader)
{
    const int frames = 1 + reader.value<std::uint16_t>() % 1024;
    const bool inPlace = reader.byte() % 2 == 0;
    const float sample = reader.value<float>();
    std::vector<float> left(static_cast<std::size_t>(frames), sample);
    std::vector<float> right(static_cast<std::size_t>(frames), -sample);
    std::vector<float> outLeft(left.size()), outRight(left.size());
    float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {outLeft.data(), outRight.data()};
    effect->processReplacing(effect, inputs, inPlace ? inputs : outputs, frames);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Reader reader{data, size};
    // It is static because fuzz::transport may still point to it after this function returns.
    static VstTimeInfo time{};
    // The transport of the previous input is withdrawn before the instance is created, so every
    // input starts without one.
    fuzz::transport = nullptr;

    AEffect* effect = VSTPluginMain(fuzz::hostCallback);
    if (effect == nullptr)
        std::abort();

    for (int request = 0; request < 64 && !reader.done(); ++request) {
        const std::uint8_t kind = reader.byte();
        // The top 16 values of kind are set aside for calls other than the dispatcher. Of these,
        // 0xF6 to 0xFF do nothing.
        if (kind >= 0xF0) {
            switch (kind & 0x0F) {
            case 0:
            case 1:
            case 2:
                runBlock(effect, reader);
                break;
            case 3: {
                // A signed byte gives indices from -128 to 127, so negative ones occur as well.
                const VstInt32 index = reader.value<std::int8_t>();
                effect->setParameter(effect, index, reader.value<float>());
                break;
            }
            case 4:
                effect->getParameter(effect, reader.value<std::int8_t>());
                break;
            case 5: // a transport from the fuzz bytes, or none
                time.samplePos = reader.value<double>();
                time.tempo = reader.value<double>();
                time.ppqPos = reader.value<double>();
                time.timeSigNumerator = reader.value<std::int32_t>();
                time.flags = reader.value<std::int32_t>();
                // While the transport is set, it points to the very record just changed, so the
                // host's next answer shows the new values.
                fuzz::transport = reader.byte() % 2 == 0 ? &time : nullptr;
                break;
            default:
                break;
            }
            continue;
        }

        // Kinds 0 to 239 are left here. Opcodes 0 to 47 are reached by three of them and 48 to 95
        // by two: 10, 106 and 202 all give 10.
        const VstInt32 opcode = kind % 96;
        // Closing ends the life of the instance, which the following requests still use. It is
        // sent once, after the loop.
        if (opcode == effClose)
            continue;
        const VstInt32 index = reader.value<std::int16_t>();
        const VstIntPtr value = reader.value<std::int32_t>();
        const float opt = reader.value<float>();
        const std::uint8_t pointerKind = reader.byte();
        const std::vector<std::uint8_t> text = reader.bytes(reader.byte());

        // One in eight values sends a null pointer with any opcode, including those that normally
        // need a record.
        if (pointerKind % 8 == 0) {
            effect->dispatcher(effect, opcode, index, value, nullptr, opt);
        } else if (opcode == effGetChunk) {
            void* chunk = nullptr;
            effect->dispatcher(effect, opcode, index, value, &chunk, opt);
        } else if (opcode == effSetChunk) {
            // The host's promise: value is the number of bytes at ptr.
            std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[text.size() + 1]);
            if (!text.empty())
                std::memcpy(bytes.get(), text.data(), text.size());
            const VstIntPtr length = static_cast<VstIntPtr>(text.size());
            // A negative value is passed on as it is, and any other is replaced by the true
            // length: with 3 bytes of text, -5 stays -5 but 1000 becomes 3.
            effect->dispatcher(effect, opcode, index, value < 0 ? value : length, bytes.get(), opt);
        } else if (opcode == effProcessEvents) {
            // Up to 1199 events are sent. They are freed at the end of this branch, right after
            // the call.
            FuzzEvents events(reader,
                              static_cast<std::size_t>(reader.value<std::uint16_t>() % 1200));
            effect->dispatcher(effect, opcode, index, value, events.list(), opt);
        } else {
            // Room for any record a request fills, holding the text, terminated.
            alignas(8) char buffer[512] = {};
            // The text has at most 255 bytes and the buffer 512 zeroed ones, so a terminator
            // always follows.
            if (!text.empty())
                std::memcpy(buffer, text.data(), text.size());
            effect->dispatcher(effect, opcode, index, value, buffer, opt);
        }
    }

    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return 0;
}
