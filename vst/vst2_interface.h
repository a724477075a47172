// The VST 2.4 plug-in binary interface, as both sides of it see it: the effect
// record, the callback types, the dispatcher and host opcodes, and the records
// exchanged through them. Written from the published binary layout; the
// static_asserts at the end pin the sizes and offsets that a host relies on,
// for 64-bit and 32-bit targets alike.
//
// The names keep the interface's own spelling so that code on either side of
// the boundary reads like the interface it speaks.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using VstInt16 = std::int16_t;
using VstInt32 = std::int32_t;
using VstIntPtr = std::intptr_t;

// Declared ahead of its definition because the callback types below take a pointer to it, while
// the record itself holds members of those types.
struct AEffect;

// The host's callback, handed to VSTPluginMain and called by the plug-in.
using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                          VstIntPtr value, void* ptr, float opt);

using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                            VstIntPtr value, void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs,
                                    VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);

// The signature of the exported entry point.
using VstPluginMainProc = AEffect* (*)(audioMasterCallback hostCallback);

// Compare this as an integer, not as text: a little-endian machine stores its bytes in memory as
// 50 74 73 56.
constexpr VstInt32 kEffectMagic = 0x56737450; // 'VstP'

// The effect record. The field order and widths are the binary contract.
struct AEffect {
    VstInt32 magic;
    // On a 64-bit target four bytes of padding follow magic to align this pointer, putting it at
    // offset 8. On a 32-bit target it follows directly at 4.
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // the old accumulating callback; unused
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    // On a 64-bit target this field ends at 60, and four bytes of padding bring resvd1 to 64.
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    // The latency the plug-in declares, in sample frames: 480 at 48 kHz is 10 ms. A plug-in that
    // changes it while loaded tells the host with audioMasterIOChanged.
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    // Belongs to the plug-in, typically pointing to its own instance so that the plain function
    // callbacks can find it again. The next field is the host's counterpart.
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    // Overwrites the output buffers instead of adding to them; effFlagsCanReplacing announces it.
    AEffectProcessProc processReplacing;
    // To be called only when effFlagsCanDoubleReplacing is set.
    AEffectProcessDoubleProc processDoubleReplacing;
    // Brings the record to its full size: 136 + 56 = 192 bytes on a 64-bit target, 88 + 56 = 144
    // on a 32-bit one. Growing the record any other way breaks the contract.
    char future[56];
};

// AEffect::flags
enum VstAEffectFlags : VstInt32 {
    // These are bits to be combined: an editor, replacing and chunks together make 1 + 16 + 32 =
    // 49. The gaps between them are not free for new meanings.
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Dispatcher opcodes: host to plug-in.
enum AEffectOpcodes : VstInt32 {
    // The numbers cross the binary boundary, so none may be changed or reused. The meaning of
    // index, value, ptr, opt and the result depends on the opcode.
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    effGetVu = 9,
    // The rate travels in opt as a float, while the block size of the next opcode travels in
    // value.
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    // A value of 1 switches processing on and 0 switches it off. Sample rate and block size are
    // set while it is off.
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditDraw = 16,
    effEditMouse = 17,
    effEditKey = 18,
    effEditIdle = 19,
    effEditTop = 20,
    effEditSleep = 21,
    effIdentify = 22,
    // ptr is the address of a pointer, which the plug-in aims at memory of its own; the result is
    // the size in bytes. effSetChunk takes the data itself in ptr and its size in value. For both,
    // index 0 means the whole bank and 1 the current program.
    effGetChunk = 23,
    effSetChunk = 24,
    // ptr leads to a VstEvents list for the block processed next, so it is sent before that
    // process call.
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetNumProgramCategories = 28,
    effGetProgramNameIndexed = 29,
    effCopyProgram = 30,
    effConnectInput = 31,
    effConnectOutput = 32,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effGetCurrentPosition = 36,
    effGetDestinationBuffer = 37,
    effOfflineNotify = 38,
    effOfflinePrepare = 39,
    effOfflineRun = 40,
    effProcessVarIo = 41,
    effSetSpeakerArrangement = 42,
    effSetBlockSizeAndSampleRate = 43,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetErrorText = 46,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    // ptr names the ability as text. A positive answer means yes, a negative one no, and zero that
    // the plug-in does not know.
    effCanDo = 51,
    effGetTailSize = 52,
    effIdle = 53,
    effGetIcon = 54,
    effSetViewPosition = 55,
    effGetParameterProperties = 56,
    effKeysRequired = 57,
    effGetVstVersion = 58,
    effEditKeyDown = 59,
    effEditKeyUp = 60,
    effSetEditKnobMode = 61,
    effGetMidiProgramName = 62,
    effGetCurrentMidiProgram = 63,
    effGetMidiProgramCategory = 64,
    effHasMidiProgramsChanged = 65,
    effGetMidiKeyName = 66,
    effBeginSetProgram = 67,
    effEndSetProgram = 68,
    effGetSpeakerArrangement = 69,
    effShellGetNextPlugin = 70,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetTotalSampleToProcess = 73,
    effSetPanLaw = 74,
    effBeginLoadBank = 75,
    effBeginLoadProgram = 76,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Host callback opcodes: plug-in to host.
enum AudioMasterOpcodes : VstInt32 {
    // Reports a parameter the plug-in changed itself, with its number in index and its normalised
    // value in opt.
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    // The result is a pointer to a VstTimeInfo carried in a VstIntPtr, and it can be null. value
    // holds the VstTimeInfoFlags of the fields wanted.
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetInputLatency = 18,
    audioMasterGetOutputLatency = 19,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetAutomationState = 24,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterVendorSpecific = 35,
    audioMasterCanDo = 37,
    audioMasterGetLanguage = 38,
    audioMasterGetDirectory = 41,
    audioMasterUpdateDisplay = 42,
    // Opens a user's gesture on the parameter in index; audioMasterEndEdit closes it, with the
    // audioMasterAutomate calls in between.
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

// Text limits of the interface, each without the terminating NUL.
enum VstStringConstants : VstInt32 {
    // The label arrays in the records below are exactly as long as their limits, with no byte
    // added, so a terminated label there holds at most 63 characters and a short label 7.
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
};

enum VstPlugCategory : VstInt32 {
    // The answer to effGetPlugCategory; zero is also what a dispatcher returns for an opcode it
    // does not handle.
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
};

enum VstProcessPrecision : VstInt32 {
    // Sent in value with effSetProcessPrecision; the 64-bit choice goes with
    // processDoubleReplacing.
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64 = 1,
};

// One event as the host delivers it; the concrete kinds share this header.
struct VstEvent {
    VstInt32 type;
    VstInt32 byteSize; // size of the record after the first two fields
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};

enum VstEventTypes : VstInt32 {
    // Read the type before casting a VstEvent pointer to a concrete record, since only the leading
    // fields are common to the kinds.
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// A list of events; the array is declared with two entries but really holds
// numEvents pointers.
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved;
    // Size an allocation by the real count, not by sizeof: on a 64-bit target five events need 16
    // + 5 * 8 = 56 bytes, where sizeof gives 32.
    VstEvent* events[2];
};

struct VstMidiEvent {
    VstInt32 type;
    // For this record 24, its 32 bytes less the two 4-byte fields at the front.
    VstInt32 byteSize;
    // Position in the coming block, counted in frames from its start, so the event can take effect
    // inside the block.
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    // A short message fills up to three bytes, for example 0x90, 60, 100 for a note on, and the
    // fourth is spare.
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

enum VstMidiEventFlags : VstInt32 {
    kVstMidiEventIsRealtime = 1 << 0,
};

struct VstTimeInfo {
    // Counted in samples, while ppqPos and the bar and cycle positions count quarter notes: at a
    // steady 120 BPM and 48 kHz, sample 96000 is two seconds or 4.0 quarters.
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    // Check the matching valid bit here before using an optional field, since one the host did not
    // fill in may hold anything.
    VstInt32 flags;
};

enum VstTimeInfoFlags : VstInt32 {
    // The low bits describe the transport, and those from kVstNanosValid up say which fields are
    // filled. Playing with a known position and tempo gives 2 + 512 + 1024 = 1538.
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    // Counts only when kVstPinUseSpeaker is set in flags.
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

struct VstParameterProperties {
    // The flags tell which groups of fields hold: the float steps, the integer range and the
    // integer steps each have a bit of their own.
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    // The four 16-bit fields from here take eight bytes together, so categoryLabel starts at 104 +
    // 8 = 112 with no padding.
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[24];
    char future[16];
};

enum VstParameterFlags : VstInt32 {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

} // extern "C"

// The layout a host compiled against the published interface expects.
static_assert(sizeof(VstEvent) == 32, "VstEvent layout");
// Equal in size to VstEvent, so a MIDI event can be passed through a VstEvent pointer.
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent layout");
static_assert(offsetof(VstMidiEvent, midiData) == 24, "VstMidiEvent layout");
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo layout");
// Eight doubles come first, 8 * 8 = 64 bytes, so the integers start here on every target.
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64, "VstTimeInfo layout");
static_assert(offsetof(VstTimeInfo, flags) == 84, "VstTimeInfo layout");
static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties layout");
static_assert(offsetof(VstPinProperties, shortLabel) == 72, "VstPinProperties layout");
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, flags) == 76, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, shortLabel) == 96, "VstParameterProperties layout");
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112,
              "VstParameterProperties layout");

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// Pointer width moves almost every field of the effect record, so each width has its own set of
// checks. A failure here means a host would read the wrong fields.
static_assert(sizeof(AEffect) == 192, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, dispatcher) == 8, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, numPrograms) == 40, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, flags) == 56, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, resvd1) == 64, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, initialDelay) == 80, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, ioRatio) == 92, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, object) == 96, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, uniqueID) == 112, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, processReplacing) == 120, "AEffect layout (64-bit)");
static_assert(offsetof(AEffect, processDoubleReplacing) == 128, "AEffect layout (64-bit)");
static_assert(sizeof(VstEvents) == 32, "VstEvents layout (64-bit)");
#elif UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(AEffect) == 144, "AEffect layout (32-bit)");
static_assert(offsetof(AEffect, dispatcher) == 4, "AEffect layout (32-bit)");
static_assert(offsetof(AEffect, numPrograms) == 20, "AEffect layout (32-bit)");
static_assert(offsetof(AEffect, flags) == 36, "AEffect layout (32-bit)");
static_assert(offsetof(AEffect, resvd1) == 40, "AEffect layout (32-bit)");
static_assert(offsetof(AEffect, initialDelay) == 48, "AEffect layout (32-bit)");
static_assert(offsetof(AEffect, ioRatio) == 60, "AEffect layout (32-bit)");
static_assert(offsetof(AEffect, object) == 64, "AEffect layout (32-bit)");
static_assert(offsetof(AEffect, uniqueID) == 72, "AEffect layout (32-bit)");
static_assert(offsetof(AEffect, processReplacing) == 80, "AEffect layout (32-bit)");
static_assert(offsetof(AEffect, processDoubleReplacing) == 84, "AEffect layout (32-bit)");
// Pointers of four bytes need no padding: 4 + 4 + 2 * 4 = 16.
static_assert(sizeof(VstEvents) == 16, "VstEvents layout (32-bit)");
#else
#error "unsupported pointer width"
#endif
