// A small VST 2.4 plug-in that the host tests drive: a delay of
// fakeLatency frames with a gain, a choice parameter, and two meters that it
// publishes with audioMasterAutomate. It logs what the host does to it, and
// the tests read the log through fakePluginLog().
//
// Built several times: FAKE_VARIANT selects a broken plug-in for the load
// failures a host must survive.
#include "tests/host/fake_plugin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifndef FAKE_VARIANT
#define FAKE_VARIANT FAKE_GOOD
#endif

namespace {

// One log for the loaded library, kept outside the instances, so the opcodes of a close can still
// be read after the instance is deleted. createFake() clears it, so it describes the most recent
// creation and what followed.
FakePluginLog pluginLog;

// Parameters: 0 Gain (-24..24 dB, linear in normalised value), 1 Mode
// (choice of two texts), 2 Gain Red. (meter, 0..24 dB), 3 Peak Hold
// (meter, -48..0 dB).
constexpr int parameterCount = 4;
const char* const parameterNames[parameterCount] = {"Gain", "Mode", "Gain Red.", "Peak Hold"};
const char* const parameterLabels[parameterCount] = {"dB", "", "dB", "dB"};
const char* const modeTexts[2] = {"Clean", "Warm"};
const char* const programNames[2] = {"Unity", "Boost"};
const float programGains[2] = {0.5f, 0.625f}; // 0 dB and +6 dB

// The state chunk: a tag and the four normalised values.
struct Chunk
{
    // Four bytes without a terminator, hence memcpy and memcmp instead of string functions. With
    // four-byte floats a chunk is 4 + 4 * 4 = 20 bytes.
    char tag[4];
    float values[parameterCount];
};

// One instance. The AEffect handed to the host is a member, and its object field points back here,
// so effClose frees the record together with its state.
struct Fake
{
    AEffect effect;
    audioMasterCallback host;
    float values[parameterCount];
    int program;
    float delay[2][fakeLatency];
    int delayPosition;
    // effGetChunk returns a pointer to this member, so the bytes stay valid until the instance
    // closes, and the next effGetChunk overwrites them.
    Chunk chunk;
};

Fake* fakeOf(AEffect* effect)
{
    return static_cast<Fake*>(effect->object);
}

void logOpcode(int opcode, VstIntPtr value, float opt)
{
    if (pluginLog.opcodeCount < FakePluginLog::capacity) {
        pluginLog.opcodes[pluginLog.opcodeCount] = opcode;
        pluginLog.values[pluginLog.opcodeCount] = static_cast<long>(value);
        pluginLog.floats[pluginLog.opcodeCount] = opt;
        ++pluginLog.opcodeCount;
    }
}

// The caller has checked index and text, and the buffer must hold 32 bytes. A gain of 0.375 gives
// 0.375 * 48 - 24 and reads "-6.0".
void displayText(const Fake& fake, int index, char* text)
{
    const float value = fake.values[index];
    switch (index) {
    case 0:
        std::snprintf(text, 32, "%.1f", static_cast<double>(value * 48.0f - 24.0f));
        break;
    case 1:
        std::snprintf(text, 32, "%s", modeTexts[value >= 0.5f ? 1 : 0]);
        break;
    case 2:
        std::snprintf(text, 32, "-%.1f", static_cast<double>(value * 24.0f));
        break;
    default:
        std::snprintf(text, 32, "%.1f", static_cast<double>(value * 48.0f - 48.0f));
        break;
    }
}

// A number with optional unit text after it; nothing else.
bool textToValue(int index, const char* text, float& normalised)
{
    if (index == 1) {
        for (int i = 0; i < 2; ++i) {
            if (std::strcmp(text, modeTexts[i]) == 0) {
                normalised = static_cast<float>(i);
                return true;
            }
        }
        return false;
    }
    char* end = nullptr;
    const double plain = std::strtod(text, &end);
    // An end still at the start means that no number was found, as with "loud". strtod also reads
    // "inf" and "nan", which are refused here.
    if (end == text || !std::isfinite(plain))
        return false;
    const double low = index == 3 ? -48.0 : (index == 2 ? 0.0 : -24.0);
    const double high = index == 3 ? 0.0 : 24.0;
    // For the gain, -6 becomes (-6 + 24) / 48 = 0.375. Numbers beyond the range are clamped to its
    // ends, not refused, so 100 gives 1.
    double t = (plain - low) / (high - low);
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    normalised = static_cast<float>(t);
    return true;
}

// strncpy writes no terminator when the text fills the limit, so one is set at that position; the
// destination therefore needs limit + 1 bytes. A null destination is skipped.
void copy(void* ptr, const char* text, std::size_t limit)
{
    if (ptr != nullptr) {
        std::strncpy(static_cast<char*>(ptr), text, limit);
        static_cast<char*>(ptr)[limit] = '\0';
    }
}

VstIntPtr dispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt)
{
    Fake& fake = *fakeOf(effect);
    // Logged before the switch, so unhandled opcodes are recorded too, as is effClose, after which
    // the instance is gone.
    logOpcode(opcode, value, opt);
    switch (opcode) {
    case effClose:
        delete &fake;
        return 0;
    case effSetSampleRate:
        pluginLog.sampleRate = opt;
        return 0;
    case effSetBlockSize:
        pluginLog.blockSize = static_cast<int>(value);
        return 0;
    case effMainsChanged:
        pluginLog.mainsOn = value != 0;
        return 0;
    case effSetProgram:
        if (value >= 0 && value < 2) {
            fake.program = static_cast<int>(value);
            fake.values[0] = programGains[value];
        }
        return 0;
    case effGetProgram:
        return fake.program;
    case effGetProgramName:
        copy(ptr, programNames[fake.program], kVstMaxProgNameLen);
        return 0;
    case effGetProgramNameIndexed:
        if (index < 0 || index >= 2)
            return 0;
        copy(ptr, programNames[index], kVstMaxProgNameLen);
        return 1;
    case effGetParamName:
    case effGetParamLabel:
    case effGetParamDisplay:
    case effString2Parameter: {
        if (index < 0 || index >= parameterCount || ptr == nullptr)
            return 0;
        char* text = static_cast<char*>(ptr);
        if (opcode == effGetParamName)
            copy(text, parameterNames[index], 31);
        else if (opcode == effGetParamLabel)
            copy(text, parameterLabels[index], 31);
        else if (opcode == effGetParamDisplay)
            displayText(fake, index, text);
        else {
            float normalised = 0.0f;
            if (!textToValue(index, text, normalised))
                return 0;
            fake.values[index] = normalised;
            return 1;
        }
        return 0;
    }
    case effGetChunk:
        if (ptr == nullptr)
            return 0;
        std::memcpy(fake.chunk.tag, "FAKE", 4);
        std::memcpy(fake.chunk.values, fake.values, sizeof(fake.values));
        *static_cast<void**>(ptr) = &fake.chunk;
        return sizeof(Chunk);
    case effSetChunk: {
        // The length is compared first, so the copy below reads exactly sizeof(Chunk) bytes. The
        // tag is checked on a local copy, so a refused chunk leaves the parameters as they were.
        if (ptr == nullptr || value != static_cast<VstIntPtr>(sizeof(Chunk)))
            return 0;
        Chunk incoming;
        std::memcpy(&incoming, ptr, sizeof(Chunk));
        if (std::memcmp(incoming.tag, "FAKE", 4) != 0)
            return 0;
        std::memcpy(fake.values, incoming.values, sizeof(fake.values));
        return 1;
    }
    case effGetEffectName:
        copy(ptr, "Fake", kVstMaxEffectNameLen);
        return 1;
    case effGetVendorString:
        copy(ptr, "Test Bench", kVstMaxVendorStrLen);
        return 1;
    case effGetVstVersion:
        return 2400;
    case effGetTailSize:
        return fakeLatency;
    case effCanDo:
        return ptr != nullptr && std::strcmp(static_cast<char*>(ptr), "receiveVstTimeInfo") == 0
                   ? 1
                   : 0;
    default:
        return 0;
    }
}

void setParameter(AEffect* effect, VstInt32 index, float value)
{
    // An index out of range is ignored. The value is stored as given, so a test sees what the host
    // really sent.
    if (index >= 0 && index < parameterCount)
        fakeOf(effect)->values[index] = value;
}

float getParameter(AEffect* effect, VstInt32 index)
{
    return index >= 0 && index < parameterCount ? fakeOf(effect)->values[index] : 0.0f;
}

void processReplacing(AEffect* effect, float** inputs, float** outputs, VstInt32 frames)
{
    Fake& fake = *fakeOf(effect);
    ++pluginLog.blocks;
    if (frames > pluginLog.largestBlock)
        pluginLog.largestBlock = frames;
    if (inputs[0] == outputs[0] || inputs[1] == outputs[1])
        pluginLog.sawSharedBuffers = true;

    if (fake.host != nullptr) {
        const auto* time = reinterpret_cast<const VstTimeInfo*>(
            fake.host(effect, audioMasterGetTime, 0, 0x3E00, nullptr, 0.0f));
        // Copied by value, so each block's transport can still be read after the host has moved
        // on. A null answer is not counted, which leaves timeCount behind blocks.
        if (time != nullptr && pluginLog.timeCount < FakePluginLog::capacity) {
            pluginLog.times[pluginLog.timeCount] = *time;
            pluginLog.timeFrames[pluginLog.timeCount] = frames;
            ++pluginLog.timeCount;
        }
    }

    // Normalised 0.5 is 0 dB and a factor of 1, so by default the output is the input delayed and
    // otherwise unchanged.
    const float gain = std::pow(10.0f, (fake.values[0] * 48.0f - 24.0f) / 20.0f);
    float peak = 0.0f;
    int position = fake.delayPosition;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            // The input is read before the output is written, so a channel may be processed in
            // place. The old sample leaves the ring before the new one takes its slot, to come out
            // fakeLatency frames later.
            const float in = inputs[c][i];
            peak = std::fmax(peak, std::fabs(in));
            outputs[c][i] = fake.delay[c][position] * gain;
            fake.delay[c][position] = in;
        }
        position = (position + 1) % fakeLatency;
    }
    fake.delayPosition = position;

    // The meters: 6 dB of "reduction" while the input is above half scale,
    // and the block's peak. Like a real plug-in, announce them to the host.
    fake.values[2] = peak > 0.5f ? 0.25f : 0.0f;
    // Silence is given the bottom of the scale, because log10(0) is minus infinity. A peak of 0.1
    // is -20 dB, stored as 28 / 48, about 0.583.
    const float peakDb = peak > 0.0f ? 20.0f * std::log10(peak) : -48.0f;
    fake.values[3] = std::fmin(1.0f, std::fmax(0.0f, (peakDb + 48.0f) / 48.0f));
    if (fake.host != nullptr) {
        // Both values are stored before this, so a host that reads the parameter inside the
        // callback gets the announced value. They are sent for each block, changed or not.
        fake.host(effect, audioMasterAutomate, 2, 0, nullptr, fake.values[2]);
        fake.host(effect, audioMasterAutomate, 3, 0, nullptr, fake.values[3]);
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) const FakePluginLog* fakePluginLog()
{
    return &pluginLog;
}

// Not static, so that every variant compiles it without unused-function
// warnings; only the variants with an entry point reach it.
AEffect* createFake(audioMasterCallback host)
{
    pluginLog = FakePluginLog{};
    // Asked before the variants part ways, so a refusing one has its host's version on record as
    // well. There is no instance yet, hence the null effect.
    if (host != nullptr)
        pluginLog.hostVersion =
            static_cast<int>(host(nullptr, audioMasterVersion, 0, 0, nullptr, 0));
    if (FAKE_VARIANT == FAKE_REFUSES)
        return nullptr;
    if (FAKE_VARIANT == FAKE_BAD_MAGIC) {
        // A host cannot close a record it does not recognise, so this one
        // is never allocated.
        static AEffect notAnEffect = {};
        notAnEffect.magic = 0x12345678;
        return &notAnEffect;
    }
    // nothrow turns a failed allocation into a null return instead of an exception leaving a C
    // entry point. The braces zero the record, so the delay starts silent and fields not set below
    // are null or 0.
    Fake* fake = new (std::nothrow) Fake{};
    if (fake == nullptr)
        return nullptr;
    fake->host = host;
    fake->values[0] = 0.5f;
    AEffect& e = fake->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatcher;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.numPrograms = 2;
    e.numParams = parameterCount;
    e.numInputs = 2;
    e.numOutputs = 2;
    e.flags = effFlagsProgramChunks;
    if (FAKE_VARIANT != FAKE_NO_REPLACING) {
        e.flags |= effFlagsCanReplacing;
        e.processReplacing = processReplacing;
    }
    e.initialDelay = fakeLatency;
    e.ioRatio = 1.0f;
    // fakeOf() relies on this pointer, so it must be set before the host makes its first
    // dispatcher call.
    e.object = fake;
    e.uniqueID = 0x46616b65;
    e.version = 1;
    return &e;
}

#if FAKE_VARIANT != FAKE_NO_ENTRY
__attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    return createFake(host);
}
#else
// Gives the library an export of its own, so that it can load and the failure is the lookup of
// VSTPluginMain.
__attribute__((visibility("default"))) int notAPlugin()
{
    return 0;
}
#endif

} // extern "C"
