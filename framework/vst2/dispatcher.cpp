/*
 * Answers the host's requests by opcode. dispatcherProc finds the instance behind the record, then
 * serves the opcode in its switch, directly or through a helper above it. Indices and pointers
 * from the host are checked before the plug-in's tables are read, and a request that fails the
 * check gets 0. Nothing is stored here: answers come from the Plugin and its identity, the same
 * source that fills the record, so the two have to agree. After effClose neither the instance nor
 * its record exists any more.
 */
#include "framework/vst2/dispatcher.h"

#include "framework/vst2/vst2_instance.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tamber {

namespace {

// Text limits, in characters before the terminating NUL.
constexpr int programNameLimit = 24;
// Shared by a parameter's label, display text and name; the host's buffer needs 32 bytes, 31
// characters and the NUL.
constexpr int parameterTextLimit = 31;
constexpr int effectNameLimit = 32;
// Also bounds the product string, which is the same effectName that effGetEffectName cuts at 32
// characters.
constexpr int vendorTextLimit = 64;
// copyBoundedText adds a NUL after the limit, so the label field must hold 64 bytes and the short
// one 8.
constexpr int propertiesLabelLimit = 63;
constexpr int propertiesShortLabelLimit = 7;

// Answered for the program name when the effect declares no programs.
constexpr const char* defaultProgramName = "Default";

// The check to make before descriptorAt. With 5 parameters, 0 to 4 pass, while -1 and 5 fail.
bool isParameterIndex(const Plugin& plugin, VstInt32 index)
{
    return index >= 0 && index < plugin.numParameters();
}

// Requires an index that passed isParameterIndex: the cast turns a negative one into a huge
// offset, and nothing here stops it.
const ParameterDescriptor& descriptorAt(const Plugin& plugin, VstInt32 index)
{
    return plugin.parameters()[static_cast<std::size_t>(index)];
}

// The answer is the text; the return value is 0 in every case. A current program outside the list
// gives the empty text, so the host does not go on showing what its buffer held before.
VstIntPtr copyProgramName(const Plugin& plugin, char* text)
{
    if (text == nullptr)
        return 0;
    const int count = static_cast<int>(plugin.programs().size());
    // Read once: another thread may select a program meanwhile.
    const int current = plugin.currentProgram();
    if (count == 0)
        copyBoundedText(text, defaultProgramName, programNameLimit);
    else if (current < 0 || current >= count)
        copyBoundedText(text, "", programNameLimit);
    else
        copyBoundedText(text, plugin.programs()[static_cast<std::size_t>(current)].name.c_str(),
                        programNameLimit);
    return 0;
}

// Here the return value matters: 1 says that the program exists, even when text is null and no
// name can be copied. Without declared programs index 0 alone exists, in line with the single
// program that the record then reports.
VstIntPtr copyIndexedProgramName(const Plugin& plugin, VstInt32 index, char* text)
{
    const int count = static_cast<int>(plugin.programs().size());
    const char* name = nullptr;
    if (count == 0 && index == 0)
        name = defaultProgramName;
    else if (index >= 0 && index < count)
        name = plugin.programs()[static_cast<std::size_t>(index)].name.c_str();
    if (name == nullptr)
        return 0;
    if (text != nullptr)
        copyBoundedText(text, name, programNameLimit);
    return 1;
}

VstIntPtr fillPinProperties(VstInt32 index, void* ptr, VstInt32 pinCount, const char* word)
{
    if (index < 0 || ptr == nullptr || index >= pinCount)
        return 0;
    auto* properties = static_cast<VstPinProperties*>(ptr);
    // Clears the fields that are not set below, so the host reads no leftovers of its own buffer.
    std::memset(properties, 0, sizeof *properties);
    // A label too long for its field is cut, as snprintf cuts it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif
    // Pins are counted from 1 for the user: index 0 with the word "In" gives "In 1" and the short
    // label "In1".
    std::snprintf(properties->label, sizeof properties->label, "%s %d", word, index + 1);
    std::snprintf(properties->shortLabel, sizeof properties->shortLabel, "%s%d", word, index + 1);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // The stereo flag goes on the first pin of a pair, and only if the second exists. With 3 pins,
    // pin 0 is marked stereo, pin 1 is its partner, and pin 2 stays a plain active pin.
    const bool firstOfPair = index % 2 == 0 && index + 1 < pinCount;
    properties->flags = firstOfPair ? kVstPinIsActive | kVstPinIsStereo : kVstPinIsActive;
    return 1;
}

// Integer and Choice parameters report no integer range: hosts that read
// one send plain indices to setParameter, which takes normalised values, so
// most choices could not be reached from their generic editors. Without it
// they show a 0..1 control whose display text names the value.
VstIntPtr fillParameterProperties(const Plugin& plugin, VstInt32 index, void* ptr)
{
    if (!isParameterIndex(plugin, index) || ptr == nullptr)
        return 0;
    auto* properties = static_cast<VstParameterProperties*>(ptr);
    std::memset(properties, 0, sizeof *properties);
    const ParameterDescriptor& descriptor = descriptorAt(plugin, index);
    copyBoundedText(properties->label, descriptor.name.c_str(), propertiesLabelLimit);
    // The short label is the start of the same name: "Resonance" becomes "Resonan", 7 characters.
    copyBoundedText(properties->shortLabel, descriptor.name.c_str(), propertiesShortLabelLimit);
    if (descriptor.kind == ParameterKind::Toggle)
        properties->flags = kVstParameterIsSwitch;
    return 1;
}

// Three answers: 1 for yes, -1 for a definite no, and 0 for a capability that is not known here or
// a null string.
VstIntPtr canDo(const Plugin& plugin, const char* capability)
{
    if (capability == nullptr)
        return 0;
    const PluginIdentity& identity = plugin.identity();
    // A synth takes MIDI even if its identity does not set receivesMidi.
    // effGetNumMidiInputChannels applies the same rule, so change both together.
    const bool receives = identity.isSynth || identity.receivesMidi;
    if (std::strcmp(capability, "receiveVstEvents") == 0 ||
        std::strcmp(capability, "receiveVstMidiEvent") == 0)
        return receives ? 1 : -1;
    if (std::strcmp(capability, "sendVstEvents") == 0 ||
        std::strcmp(capability, "sendVstMidiEvent") == 0)
        return identity.sendsMidi ? 1 : -1;
    if (std::strcmp(capability, "receiveVstTimeInfo") == 0)
        return 1;
    if (std::strcmp(capability, "bypass") == 0 || std::strcmp(capability, "offline") == 0)
        return -1;
    return 0;
}

} // namespace

// destination must not be null; callers test the host's pointer first.
void copyBoundedText(char* destination, const char* source, int maxCharacters)
{
    int length = 0;
    if (source != nullptr) {
        // The limit is tested before source is read, so no character beyond it is touched.
        // "Default" with a limit of 24 stops at its NUL after 7 characters, and length is then the
        // index of the terminator.
        while (length < maxCharacters && source[length] != '\0') {
            destination[length] = source[length];
            ++length;
        }
    }
    destination[length] = '\0';
}

VstIntPtr dispatcherProc(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                         void* ptr, float opt)
{
    Vst2Instance* instance = Vst2Instance::of(effect);
    if (instance == nullptr)
        return 0;
    Plugin& plugin = instance->plugin();
    const PluginIdentity& identity = plugin.identity();
    // What ptr points to depends on the opcode: a text, a chunk, an event list or a properties
    // record. text is meaningful only in the cases that deal with text.
    char* text = static_cast<char*>(ptr);

    switch (opcode) {
    case effClose:
        // The record is a member of the instance, so this frees effect too, and plugin and
        // identity now refer to a deleted object. Nothing may be read from them before the return.
        delete instance;
        return 0;
    case effSetProgram:
        // Values outside the 32-bit range name no program.
        if (value >= 0 && value <= 0x7FFFFFFF)
            plugin.setProgram(static_cast<int>(value));
        return 0;
    case effGetProgram:
        return plugin.currentProgram();
    case effGetProgramName:
        return copyProgramName(plugin, text);
    case effGetParamLabel:
        if (isParameterIndex(plugin, index) && text != nullptr)
            copyBoundedText(text, descriptorAt(plugin, index).label.c_str(), parameterTextLimit);
        return 0;
    case effGetParamDisplay:
        if (isParameterIndex(plugin, index)) {
            const std::string display = plugin.parameterDisplayText(index);
            if (text != nullptr)
                copyBoundedText(text, display.c_str(), parameterTextLimit);
        }
        return 0;
    case effGetParamName:
        if (isParameterIndex(plugin, index) && text != nullptr)
            copyBoundedText(text, descriptorAt(plugin, index).name.c_str(), parameterTextLimit);
        return 0;
    // setRate takes the rate and the block size together, while the host sends them one at a time.
    // This request and the next each pass the other value back unchanged.
    case effSetSampleRate:
        plugin.setRate(static_cast<double>(opt), plugin.maxBlockSize());
        return 0;
    case effSetBlockSize:
        plugin.setRate(plugin.sampleRate(), static_cast<std::int32_t>(value));
        return 0;
    case effMainsChanged:
        if (value != 0)
            plugin.resume();
        else
            plugin.suspend();
        return 0;
    // The host gets an address, not a copy: the pointer to the bytes is written to where ptr
    // points, and the size is returned. The host reads the bytes after this call, so the vector
    // must outlive it.
    case effGetChunk: {
        if (ptr == nullptr)
            return 0;
        const std::vector<std::uint8_t>& chunk = plugin.writeStateChunk();
        *static_cast<void**>(ptr) = const_cast<std::uint8_t*>(chunk.data());
        return static_cast<VstIntPtr>(chunk.size());
    }
    case effSetChunk:
        // A negative size would turn into an enormous one: nothing to read.
        if (value < 0)
            return 0;
        return plugin.readStateChunk(ptr, static_cast<std::size_t>(value)) ? 1 : 0;
    // Answers 1 whatever becomes of the events, even if the list is null or a full queue drops
    // some.
    case effProcessEvents:
        instance->queueEvents(static_cast<const VstEvents*>(ptr));
        return 1;
    case effCanBeAutomated:
        if (!isParameterIndex(plugin, index))
            return 0;
        return descriptorAt(plugin, index).automatable ? 1 : 0;
    case effString2Parameter:
        if (!isParameterIndex(plugin, index) || text == nullptr)
            return 0;
        return plugin.setParameterFromText(index, text) ? 1 : 0;
    case effGetProgramNameIndexed:
        return copyIndexedProgramName(plugin, index, text);
    case effGetInputProperties:
        return fillPinProperties(index, ptr, identity.numInputs, "In");
    case effGetOutputProperties:
        return fillPinProperties(index, ptr, identity.numOutputs, "Out");
    case effGetPlugCategory:
        return identity.isSynth ? kPlugCategSynth : kPlugCategEffect;
    case effGetEffectName:
        if (text != nullptr)
            copyBoundedText(text, identity.effectName, effectNameLimit);
        return 1;
    case effGetVendorString:
        if (text != nullptr)
            copyBoundedText(text, identity.vendorName, vendorTextLimit);
        return 1;
    case effGetProductString:
        if (text != nullptr)
            copyBoundedText(text, identity.effectName, vendorTextLimit);
        return 1;
    case effGetVendorVersion:
        return identity.version;
    case effCanDo:
        return canDo(plugin, text);
    case effGetTailSize:
        return identity.tailSamples;
    case effGetParameterProperties:
        return fillParameterProperties(plugin, index, ptr);
    // Version 2.4 in the interface's notation, 2.4 times 1000.
    case effGetVstVersion:
        return 2400;
    // Only 32-bit processing is accepted, because the record has no processDoubleReplacing
    // function to call.
    case effSetProcessPrecision:
        return value == kVstProcessPrecision32 ? 1 : 0;
    case effGetNumMidiInputChannels:
        return identity.isSynth || identity.receivesMidi ? 16 : 0;
    case effGetNumMidiOutputChannels:
        return identity.sendsMidi ? 16 : 0;
    default:
        // Everything else, the editor requests included (there is no editor),
        // is answered 0 and changes nothing.
        return 0;
    }
}

} // namespace tamber
