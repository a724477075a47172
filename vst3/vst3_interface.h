// The part of the VST 3 binary interface that Korvel's module and its test
// host use, declared from the published interface documentation: the
// interfaces as C++ classes of pure virtual functions in their documented
// order, the records they exchange, the result codes and constants.
//
// The layout is the one hosts on Linux expect:
//   - every interface is a C++ class whose only data is its virtual table
//     pointer; no destructor is declared, so the table holds exactly the
//     documented methods, FUnknown's three first;
//   - calls use the platform's ordinary C++ convention (there is no
//     stdcall on Linux);
//   - records have natural alignment (no packing), so a 64-bit integer or a
//     double sits on an 8-byte boundary on 32-bit ARM too;
//   - interface and class ids are 16 bytes holding four 32-bit words, each
//     most significant byte first (not the COM order used on Windows);
//   - strings of the String128 kind are UTF-16 in host byte order.
// The static_asserts at the end pin the record layouts of every supported
// processor (x86_64, aarch64, 32-bit ARM).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vst3 {

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using tresult = std::int32_t;
using TBool = std::uint8_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16;
using String128 = TChar[128];
using CString = const char8*;
using FIDString = const char8*;
using TUID = char[16];

using ParamID = uint32;
using ParamValue = double;
using SampleRate = double;
using Sample32 = float;
using Sample64 = double;
using SpeakerArrangement = uint64;
using MediaType = int32;
using BusDirection = int32;
using BusType = int32;
using IoMode = int32;
using UnitID = int32;
using ProgramListID = int32;

// ---- Result codes (the values on Linux) ----
constexpr tresult kNoInterface = -1;
// Success is zero, so a result must be compared with a code: used as a plain condition, a success
// reads as false.
constexpr tresult kResultOk = 0;
constexpr tresult kResultTrue = 0;
// A plain "no" rather than an error, yet it is not zero, so a test against kResultOk treats it
// like a failure.
constexpr tresult kResultFalse = 1;
constexpr tresult kInvalidArgument = 2;
constexpr tresult kNotImplemented = 3;
constexpr tresult kInternalError = 4;
constexpr tresult kNotInitialized = 5;
constexpr tresult kOutOfMemory = 6;

// An id as the documentation writes it: four 32-bit words.
struct Uid
{
    char bytes[16];
};

// Shifts each word down byte by byte, so the result does not depend on the processor's byte order:
// 0x22888DDB becomes the bytes 22, 88, 8D, DB. Being constexpr, it lets the ids below be
// compile-time constants.
constexpr Uid makeUid(uint32 a, uint32 b, uint32 c, uint32 d)
{
    return Uid{{static_cast<char>(a >> 24), static_cast<char>(a >> 16), static_cast<char>(a >> 8),
                static_cast<char>(a), static_cast<char>(b >> 24), static_cast<char>(b >> 16),
                static_cast<char>(b >> 8), static_cast<char>(b), static_cast<char>(c >> 24),
                static_cast<char>(c >> 16), static_cast<char>(c >> 8), static_cast<char>(c),
                static_cast<char>(d >> 24), static_cast<char>(d >> 16), static_cast<char>(d >> 8),
                static_cast<char>(d)}};
}

// Takes a plain pointer because ids arrive both as TUID and as FIDString. A null id matches
// nothing; any other must point to 16 readable bytes. memcmp is needed since an id may contain
// zero bytes, where a string comparison would stop.
inline bool sameUid(const void* id, const Uid& uid)
{
    return id != nullptr && std::memcmp(id, uid.bytes, sizeof uid.bytes) == 0;
}

// ---- Base interfaces ----

class FUnknown
{
  public:
    // On success the object pointer carries a reference of its own, which the caller gives back
    // with release(). The array parameter is really a pointer, so the compiler does not check that
    // 16 bytes are there.
    virtual tresult queryInterface(const TUID iid, void** object) = 0;
    virtual uint32 addRef() = 0;
    // Returns the count that is left; an object that is counted goes away when it reaches zero, so
    // the pointer must not be used after the caller's last release().
    virtual uint32 release() = 0;

  protected:
    // Protected, so an object cannot be deleted through an interface pointer and has to be let go
    // by release(). Not virtual, because a virtual destructor would add entries to the table and
    // shift the methods that derived interfaces declare. The interfaces below repeat this for the
    // same reasons.
    ~FUnknown() = default;
};
constexpr Uid FUnknown_iid = makeUid(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

// The life cycle shared by components and controllers: initialize() comes before other use of the
// object, and terminate() before its last release.
class IPluginBase : public FUnknown
{
  public:
    virtual tresult initialize(FUnknown* context) = 0;
    virtual tresult terminate() = 0;

  protected:
    ~IPluginBase() = default;
};
constexpr Uid IPluginBase_iid = makeUid(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

// seek modes
constexpr int32 kIBSeekSet = 0;
constexpr int32 kIBSeekCur = 1;
constexpr int32 kIBSeekEnd = 2;

// The stream through which states are saved and loaded. The side that asks for a state to be saved
// or loaded supplies the stream, and the other side reads or writes at its current position.
class IBStream : public FUnknown
{
  public:
    // The count moved is reported apart from the result code and can be smaller than numBytes, so
    // a reader checks numBytesRead before using the buffer.
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
    // pos is counted from the place that mode names, so it may be negative with kIBSeekCur or
    // kIBSeekEnd; the new absolute position goes to result.
    virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
    virtual tresult tell(int64* pos) = 0;

  protected:
    ~IBStream() = default;
};
constexpr Uid IBStream_iid = makeUid(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

// ---- Factory ----

struct PFactoryInfo
{
    static constexpr int32 kNoFlags = 0;
    static constexpr int32 kClassesDiscardable = 1 << 0;
    static constexpr int32 kLicenseCheck = 1 << 1;
    // Bit 2 is left out: the value here is 8, not 4. Renumbering the flags in sequence would
    // change what the other side reads.
    static constexpr int32 kComponentNonDiscardable = 1 << 3;
    static constexpr int32 kUnicode = 1 << 4;

    // Fixed arrays inside the record, terminator included, so longer text has to be cut when it is
    // filled in. 64 + 256 + 128 bytes put flags at 448 and the record's end at 452.
    char8 vendor[64];
    char8 url[256];
    char8 email[128];
    int32 flags;
};

// The largest int32, given as a class's cardinality when the number of its instances is not
// limited.
constexpr int32 kManyInstances = 0x7FFFFFFF;

struct PClassInfo
{
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
};

// Starts with the same fields as PClassInfo, in the same places, and adds 4 + 128 + 3 * 64 bytes:
// 116 + 324 = 440.
struct PClassInfo2
{
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char8 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char8 vendor[64];
    char8 version[64];
    char8 sdkVersion[64];
};

// Only name, vendor, version and sdkVersion are UTF-16 here; category and subCategories stay
// 8-bit. The name therefore takes 128 bytes, from 52 to 180, and the later fields do not line up
// with those of PClassInfo2.
struct PClassInfoW
{
    TUID cid;
    int32 cardinality;
    char8 category[32];
    char16 name[64];
    uint32 classFlags;
    char8 subCategories[128];
    char16 vendor[64];
    char16 version[64];
    char16 sdkVersion[64];
};

// A host walks the classes by index, from 0 to countClasses() - 1, takes the cid from the record
// filled in, and passes it to createInstance().
class IPluginFactory : public FUnknown
{
  public:
    virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 countClasses() = 0;
    virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
    // Both ids are typed as strings but hold 16 raw bytes with no terminator, so string functions
    // must not be used on them. FUnknown_iid, for example, begins with zero bytes and would look
    // empty. The object handed back carries a reference for the caller.
    virtual tresult createInstance(FIDString cid, FIDString iid, void** object) = 0;

  protected:
    ~IPluginFactory() = default;
};
constexpr Uid IPluginFactory_iid = makeUid(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

// Single inheritance puts new methods after the inherited ones in the table, so an object of this
// interface also serves callers that know only IPluginFactory. A method added to a base interface
// would move the slots of those derived from it.
class IPluginFactory2 : public IPluginFactory
{
  public:
    virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;

  protected:
    ~IPluginFactory2() = default;
};
constexpr Uid IPluginFactory2_iid = makeUid(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

class IPluginFactory3 : public IPluginFactory2
{
  public:
    virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    virtual tresult setHostContext(FUnknown* context) = 0;

  protected:
    ~IPluginFactory3() = default;
};
constexpr Uid IPluginFactory3_iid = makeUid(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

// ---- Component ----

constexpr MediaType kAudio = 0;
constexpr MediaType kEvent = 1;
constexpr BusDirection kInput = 0;
constexpr BusDirection kOutput = 1;
constexpr BusType kMain = 0;
constexpr BusType kAux = 1;
constexpr IoMode kSimple = 0;
constexpr IoMode kAdvanced = 1;
constexpr IoMode kOfflineProcessing = 2;

// The name takes 256 bytes from offset 12, so busType sits at 268 and the record ends at 276, with
// no padding.
struct BusInfo
{
    static constexpr uint32 kDefaultActive = 1 << 0;
    static constexpr uint32 kIsControlVoltage = 1 << 1;

    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo
{
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// The processing half of a plug-in: its buses, its activation and its saved state. The audio calls
// are in IAudioProcessor, which is asked for through queryInterface().
class IComponent : public IPluginBase
{
  public:
    // Fills the caller's 16 bytes with the class id of the separate edit controller, which the
    // host then creates through the factory.
    virtual tresult getControllerClassId(TUID classId) = 0;
    virtual tresult setIoMode(IoMode mode) = 0;
    virtual int32 getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    // Activation brackets processing: setupProcessing() is called while the component is inactive,
    // then setActive(1), then setProcessing(1), and the last two are undone in reverse order.
    virtual tresult setActive(TBool state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;

  protected:
    ~IComponent() = default;
};
constexpr Uid IComponent_iid = makeUid(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);

// ---- Audio processing ----

constexpr int32 kRealtime = 0;
constexpr int32 kPrefetch = 1;
constexpr int32 kOffline = 2;
constexpr int32 kSample32 = 0;
constexpr int32 kSample64 = 1;

// One bit per speaker, so the number of bits set in an arrangement is its channel count.
constexpr SpeakerArrangement kSpeakerL = 1 << 0;
constexpr SpeakerArrangement kSpeakerR = 1 << 1;
constexpr SpeakerArrangement kSpeakerC = 1 << 2;
constexpr SpeakerArrangement kEmpty = 0;
// Mono is the centre speaker, value 4, and not the left one; stereo is 1 | 2 = 3. A one-channel
// arrangement of kSpeakerL does not compare equal to kMono.
constexpr SpeakerArrangement kMono = kSpeakerC;
constexpr SpeakerArrangement kStereo = kSpeakerL | kSpeakerR;

// Three 32-bit fields end at 12, and four bytes of padding bring sampleRate to 16.
// maxSamplesPerBlock is the upper bound for numSamples in later process() calls, so buffers can be
// sized from it beforehand.
struct ProcessSetup
{
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};

struct AudioBusBuffers
{
    int32 numChannels;
    // One bit per channel, bit 0 for the first: 3 marks both channels of a stereo bus as silent.
    uint64 silenceFlags;
    // symbolicSampleSize says which member is in use: channelBuffers32 for kSample32,
    // channelBuffers64 for kSample64. On 32-bit ARM the pointer ends at 20, and the 8-byte
    // alignment of silenceFlags pads the record to 24.
    union
    {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};

// The changes of one parameter within one block. Sample offsets count from the block's start and
// values are normalized, from 0 to 1.
class IParamValueQueue : public FUnknown
{
  public:
    virtual ParamID getParameterId() = 0;
    virtual int32 getPointCount() = 0;
    virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;
    virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;

  protected:
    ~IParamValueQueue() = default;
};

// One queue for each parameter changed in the block. The queues belong to this list:
// getParameterData() lends a pointer that the caller does not release and does not keep after
// process().
class IParameterChanges : public FUnknown
{
  public:
    virtual int32 getParameterCount() = 0;
    virtual IParamValueQueue* getParameterData(int32 index) = 0;
    // The id is passed by reference, which is an address in the binary call; declaring it by value
    // would break the call without a compiler error.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;

  protected:
    ~IParameterChanges() = default;
};

// An incomplete type is enough, since ProcessData holds only pointers to it.
class IEventList; // no event buses: never called

struct Chord
{
    std::uint8_t keyNote;
    std::uint8_t rootNote;
    int16 chordMask;
};

struct FrameRate
{
    uint32 framesPerSecond;
    uint32 flags;
};

// state mixes transport bits (playing, cycle, recording) with bits that say which fields are
// filled in. tempo, for example, is meaningful only when state & kTempoValid is not zero;
// sampleRate and projectTimeSamples have no such bit.
struct ProcessContext
{
    static constexpr uint32 kPlaying = 1 << 1;
    static constexpr uint32 kCycleActive = 1 << 2;
    static constexpr uint32 kRecording = 1 << 3;
    static constexpr uint32 kSystemTimeValid = 1 << 8;
    static constexpr uint32 kProjectTimeMusicValid = 1 << 9;
    static constexpr uint32 kTempoValid = 1 << 10;
    static constexpr uint32 kBarPositionValid = 1 << 11;
    static constexpr uint32 kCycleValid = 1 << 12;
    static constexpr uint32 kTimeSigValid = 1 << 13;
    static constexpr uint32 kSmpteValid = 1 << 14;
    static constexpr uint32 kClockValid = 1 << 15;
    static constexpr uint32 kContTimeValid = 1 << 17;
    static constexpr uint32 kChordValid = 1 << 18;

    uint32 state;
    double sampleRate;
    int64 projectTimeSamples;
    int64 systemTime;
    int64 continousTimeSamples;
    double projectTimeMusic;
    double barPositionMusic;
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo;
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};

// What one process() call works on. The parameter changes and processContext may be null and need
// a check first. numSamples may be 0, when a host only delivers parameter changes; there is then
// no audio to touch, but the changes still count.
struct ProcessData
{
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};

// Arrangements and the setup are agreed while processing is off; process() is then called for each
// block, usually on a real-time thread, where it must not wait or allocate.
class IAudioProcessor : public FUnknown
{
  public:
    // The two pointers are arrays of numIns and numOuts entries, one arrangement per bus. When the
    // answer is not kResultTrue, the host can ask getBusArrangement() what is in force.
    virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                       SpeakerArrangement* outputs, int32 numOuts) = 0;
    virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;
    virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;
    // A delay in samples that the host makes up for. When it changes, the host learns of it
    // through restartComponent() with kLatencyChanged.
    virtual uint32 getLatencySamples() = 0;
    virtual tresult setupProcessing(ProcessSetup& setup) = 0;
    virtual tresult setProcessing(TBool state) = 0;
    virtual tresult process(ProcessData& data) = 0;
    virtual uint32 getTailSamples() = 0;

  protected:
    ~IAudioProcessor() = default;
};
constexpr Uid IAudioProcessor_iid = makeUid(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

// ---- Edit controller ----

struct ParameterInfo
{
    static constexpr int32 kNoFlags = 0;
    static constexpr int32 kCanAutomate = 1 << 0;
    static constexpr int32 kIsReadOnly = 1 << 1;
    static constexpr int32 kIsWrapAround = 1 << 2;
    static constexpr int32 kIsList = 1 << 3;
    static constexpr int32 kIsHidden = 1 << 4;
    // The flags jump from bit 4 to bits 15 and 16, so these two cannot be derived by counting on.
    static constexpr int32 kIsProgramChange = 1 << 15;
    static constexpr int32 kIsBypass = 1 << 16;

    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // The number of steps between states, not of states: 0 is continuous, 1 is a switch, and 3
    // gives four states at 0, 1/3, 2/3 and 1.
    int32 stepCount;
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// restartComponent flags
constexpr int32 kReloadComponent = 1 << 0;
// The flags are bits and can be joined in one call: kParamValuesChanged | kLatencyChanged is 4 | 8
// = 12.
constexpr int32 kIoChanged = 1 << 1;
constexpr int32 kParamValuesChanged = 1 << 2;
constexpr int32 kLatencyChanged = 1 << 3;

// Implemented by the host and called by the controller. An edit by the user is one beginEdit(),
// any number of performEdit() calls and one endEdit() for the same id, so the host can record it
// as one gesture.
class IComponentHandler : public FUnknown
{
  public:
    virtual tresult beginEdit(ParamID id) = 0;
    virtual tresult performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult endEdit(ParamID id) = 0;
    virtual tresult restartComponent(int32 flags) = 0;

  protected:
    ~IComponentHandler() = default;
};
constexpr Uid IComponentHandler_iid = makeUid(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);

class IPlugView; // no editor: createView answers null

// The parameter half of a plug-in. Values cross this interface normalized, from 0 to 1;
// normalizedParamToPlain() and plainParamToNormalized() convert to and from the parameter's own
// scale.
class IEditController : public IPluginBase
{
  public:
    // Receives the state written by the component's getState(), so that the controller shows the
    // same values; setState() and getState() below carry the controller's own data instead.
    virtual tresult setComponentState(IBStream* state) = 0;
    virtual tresult setState(IBStream* state) = 0;
    virtual tresult getState(IBStream* state) = 0;
    virtual int32 getParameterCount() = 0;
    virtual tresult getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // The caller provides room for 128 UTF-16 units, terminator included, and the text must fit
    // within them.
    virtual tresult getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                          String128 string) = 0;
    virtual tresult getParamValueByString(ParamID id, TChar* string,
                                          ParamValue& valueNormalized) = 0;
    virtual ParamValue normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue getParamNormalized(ParamID id) = 0;
    virtual tresult setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult setComponentHandler(IComponentHandler* handler) = 0;
    virtual IPlugView* createView(FIDString name) = 0;

  protected:
    ~IEditController() = default;
};
constexpr Uid IEditController_iid = makeUid(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);

// ---- Units and program lists ----

constexpr UnitID kRootUnitId = 0;
// Minus one, because 0 is already the id of the root unit.
constexpr UnitID kNoParentUnitId = -1;
constexpr ProgramListID kNoProgramListId = -1;

struct UnitInfo
{
    UnitID id;
    UnitID parentUnitId;
    String128 name;
    ProgramListID programListId;
};

struct ProgramListInfo
{
    ProgramListID id;
    String128 name;
    int32 programCount;
};

// Groups parameters into a tree of units and names the programs of their lists. Units and lists
// are enumerated by index, but the program calls take the list's id from ProgramListInfo, which
// need not equal its index.
class IUnitInfo : public FUnknown
{
  public:
    virtual int32 getUnitCount() = 0;
    virtual tresult getUnitInfo(int32 unitIndex, UnitInfo& info) = 0;
    virtual int32 getProgramListCount() = 0;
    virtual tresult getProgramListInfo(int32 listIndex, ProgramListInfo& info) = 0;
    virtual tresult getProgramName(ProgramListID listId, int32 programIndex, String128 name) = 0;
    virtual tresult getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                   String128 attributeValue) = 0;
    virtual tresult hasProgramPitchNames(ProgramListID listId, int32 programIndex) = 0;
    virtual tresult getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                        String128 name) = 0;
    virtual UnitID getSelectedUnit() = 0;
    virtual tresult selectUnit(UnitID unitId) = 0;
    virtual tresult getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                 UnitID& unitId) = 0;
    virtual tresult setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) = 0;

  protected:
    ~IUnitInfo() = default;
};
constexpr Uid IUnitInfo_iid = makeUid(0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);

// ---- Module entry points ----
// extern "C" IPluginFactory* GetPluginFactory();
// extern "C" bool ModuleEntry(void* sharedLibraryHandle);
// extern "C" bool ModuleExit();
using GetFactoryProc = IPluginFactory* (*)();
using ModuleEntryProc = bool (*)(void*);
using ModuleExitProc = bool (*)();

// ---- Layout checks ----
// The offsets follow from natural alignment on every supported processor;
// these catch a declaration that drifts from the documented field order.
static_assert(sizeof(PFactoryInfo) == 452, "PFactoryInfo");
static_assert(sizeof(PClassInfo) == 116, "PClassInfo");
static_assert(sizeof(PClassInfo2) == 440, "PClassInfo2");
// Checks offsets as well as the size, because two fields of equal size that changed places would
// leave the size as it was.
static_assert(offsetof(PClassInfoW, name) == 52 && offsetof(PClassInfoW, classFlags) == 180 &&
                  offsetof(PClassInfoW, subCategories) == 184 && sizeof(PClassInfoW) == 696,
              "PClassInfoW");
static_assert(offsetof(BusInfo, name) == 12 && offsetof(BusInfo, busType) == 268 &&
                  sizeof(BusInfo) == 276,
              "BusInfo");
static_assert(offsetof(ProcessSetup, sampleRate) == 16 && sizeof(ProcessSetup) == 24,
              "ProcessSetup");
static_assert(offsetof(AudioBusBuffers, silenceFlags) == 8 &&
                  offsetof(AudioBusBuffers, channelBuffers32) == 16 &&
                  sizeof(AudioBusBuffers) == 24,
              "AudioBusBuffers");
static_assert(offsetof(ParameterInfo, stepCount) == 772 &&
                  offsetof(ParameterInfo, defaultNormalizedValue) == 776 &&
                  offsetof(ParameterInfo, flags) == 788 && sizeof(ParameterInfo) == 792,
              "ParameterInfo");
static_assert(offsetof(UnitInfo, programListId) == 264 && sizeof(UnitInfo) == 268, "UnitInfo");
static_assert(sizeof(ProgramListInfo) == 264, "ProgramListInfo");
// Ties the 32-bit tail down: chord takes 4 bytes from 88, smpteOffsetSubframes 4 from 92 and
// frameRate 8 from 96, which leads to 104.
static_assert(offsetof(ProcessContext, sampleRate) == 8 &&
                  offsetof(ProcessContext, timeSigNumerator) == 80 &&
                  offsetof(ProcessContext, chord) == 88 &&
                  offsetof(ProcessContext, samplesToNextClock) == 104,
              "ProcessContext");
// Five 32-bit fields end at 20. With 4-byte pointers inputs follows at once; with 8-byte pointers
// it is aligned to 24.
static_assert(offsetof(ProcessData, inputs) == 20 || offsetof(ProcessData, inputs) == 24,
              "ProcessData");

} // namespace vst3
