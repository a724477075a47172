// The dispatcher, through the plug-in library as a host loads it.
#include "framework/vst2/dispatcher.h"

#include "tests/framework/test_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using tamber_test::Hook;

// One instance of a test plug-in for the length of a test.
struct Instance : tamber_test::TestInstance
{
    using TestInstance::TestInstance;

    // The size is the request's result and the address comes back through data. The bytes are
    // copied at once because the memory belongs to the plug-in, so a chunk can be compared with a
    // later one or given to another instance. A result of 0 gives an empty vector.
    std::vector<std::uint8_t> chunk()
    {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        return std::vector<std::uint8_t>(bytes, bytes + size);
    }
    // Processes silence in place: the same two arrays serve as inputs and outputs. It calls the
    // effect's own processReplacing entry, so whatever is pending, such as queued events or a
    // reset request, is dealt with as in a real host's block.
    void runBlock(int frames = 16)
    {
        std::vector<float> left(static_cast<std::size_t>(frames)), right(left);
        float* channels[] = {left.data(), right.data()};
        effect->processReplacing(effect, channels, channels, frames);
    }
};

// Every text row keeps its limit: the bytes written are the text and one NUL,
// at most limit + 1, and nothing after them changes.
TEST(Dispatcher, TextRowsKeepTheirLimits)
{
    struct Case
    {
        const char* name;
        const char* library;
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr result;
        const char* text; // null: nothing may be written
    };
    // The result does not tell whether text was written. Parameter texts and the current program
    // name answer 0 even when they succeed, while effect, vendor, product and indexed program
    // names answer 1. The failing rows use the first index past the list (6 for six programs, 17
    // for seventeen parameters) and -1, the two edges of the range check.
    const Case cases[] = {
        {"effect name", TEST_LIMITER_PLUGIN, effGetEffectName, 0, 1, "Korvel"},
        {"vendor", TEST_LIMITER_PLUGIN, effGetVendorString, 0, 1, "Brennick"},
        {"product", TEST_LIMITER_PLUGIN, effGetProductString, 0, 1, "Korvel"},
        {"parameter name", TEST_LIMITER_PLUGIN, effGetParamName, 1, 0, "Threshold"},
        {"parameter label", TEST_LIMITER_PLUGIN, effGetParamLabel, 12, 0, "LUFS"},
        {"empty label", TEST_LIMITER_PLUGIN, effGetParamLabel, 2, 0, ""},
        {"parameter display", TEST_LIMITER_PLUGIN, effGetParamDisplay, 0, 0, "-0.5"},
        {"choice display", TEST_LIMITER_PLUGIN, effGetParamDisplay, 2, 0, "Maximize"},
        {"current program", TEST_LIMITER_PLUGIN, effGetProgramName, 0, 0, "Transparent"},
        {"program by index", TEST_LIMITER_PLUGIN, effGetProgramNameIndexed, 3, 1, "Safety Net"},
        {"long program name, 24 + NUL", TEST_LIMITER_PLUGIN, effGetProgramNameIndexed, 5, 1,
         "Loudness Check, a name p"},
        {"program index past the list", TEST_LIMITER_PLUGIN, effGetProgramNameIndexed, 6, 0,
         nullptr},
        {"negative program index", TEST_LIMITER_PLUGIN, effGetProgramNameIndexed, -1, 0, nullptr},
        {"parameter index past the list", TEST_LIMITER_PLUGIN, effGetParamName, 17, 0, nullptr},
        {"negative parameter index", TEST_LIMITER_PLUGIN, effGetParamDisplay, -1, 0, nullptr},
        {"label past the list", TEST_LIMITER_PLUGIN, effGetParamLabel, 17, 0, nullptr},
        {"long effect name, 32 + NUL", TEST_INSTRUMENT_PLUGIN, effGetEffectName, 0, 1,
         "An instrument whose name runs pa"},
        {"long vendor, 64 + NUL", TEST_INSTRUMENT_PLUGIN, effGetVendorString, 0, 1,
         "A vendor whose name is longer than the sixty-four characters a h"},
        {"long product, 64 + NUL", TEST_INSTRUMENT_PLUGIN, effGetProductString, 0, 1,
         "An instrument whose name runs past 32 chars"},
        {"long parameter name, 31 + NUL", TEST_INSTRUMENT_PLUGIN, effGetParamName, 0, 0,
         "A parameter name of forty chara"},
        {"no programs: current is Default", TEST_INSTRUMENT_PLUGIN, effGetProgramName, 0, 0,
         "Default"},
        {"no programs: index 0 is Default", TEST_INSTRUMENT_PLUGIN, effGetProgramNameIndexed, 0, 1,
         "Default"},
        {"no programs: index 1 fails", TEST_INSTRUMENT_PLUGIN, effGetProgramNameIndexed, 1, 0,
         nullptr},
        {"integer display", TEST_INSTRUMENT_PLUGIN, effGetParamDisplay, 1, 0, "4"},
        {"toggle display", TEST_INSTRUMENT_PLUGIN, effGetParamDisplay, 2, 0, "Off"},
    };
    for (const Case& c : cases) {
        // A new instance for each row, since the library differs and the expected displays are
        // those of the default values.
        Instance instance(c.library);
        const korvel_test::GuardedText answer =
            instance.host.text(instance.effect, c.opcode, c.index);
        EXPECT_EQ(answer.result, c.result) << c.name;
        if (c.text == nullptr) {
            EXPECT_EQ(answer.written, 0) << c.name;
        } else {
            EXPECT_EQ(answer.text, c.text) << c.name;
            // The count includes the NUL: "Korvel" must write 7 bytes, and the empty label still
            // writes 1. A row that is cut, such as the 24-character program name, must write 25.
            EXPECT_EQ(answer.written, static_cast<int>(std::strlen(c.text)) + 1) << c.name;
        }
    }
}

// A missing buffer does not change the result a request would otherwise give: program index 2
// exists and answers 1, index 9 does not and answers 0. Requests that need the data behind the
// pointer answer 0, apart from effProcessEvents, which answers 1 even without a list.
TEST(Dispatcher, NullPointersAreAnsweredWithoutWriting)
{
    Instance instance(TEST_LIMITER_PLUGIN);
    EXPECT_EQ(instance.dispatch(effGetEffectName), 1);
    EXPECT_EQ(instance.dispatch(effGetVendorString), 1);
    EXPECT_EQ(instance.dispatch(effGetProductString), 1);
    EXPECT_EQ(instance.dispatch(effGetProgramNameIndexed, 2), 1);
    EXPECT_EQ(instance.dispatch(effGetProgramNameIndexed, 9), 0);
    EXPECT_EQ(instance.dispatch(effGetProgramName), 0);
    EXPECT_EQ(instance.dispatch(effGetParamName, 0), 0);
    EXPECT_EQ(instance.dispatch(effGetParamDisplay, 0), 0);
    EXPECT_EQ(instance.dispatch(effGetChunk), 0);
    // 284 is the size of a valid limiter chunk, so only the null pointer can be the cause of the
    // refusal.
    EXPECT_EQ(instance.dispatch(effSetChunk, 0, 284), 0);
    EXPECT_EQ(instance.dispatch(effCanDo), 0);
    EXPECT_EQ(instance.dispatch(effString2Parameter, 0), 0);
    EXPECT_EQ(instance.dispatch(effGetInputProperties, 0), 0);
    EXPECT_EQ(instance.dispatch(effGetParameterProperties, 0), 0);
    EXPECT_EQ(instance.dispatch(effProcessEvents), 1);
}

// Expected values come from the two tables in the test effect: 133 and 1810 are the limiter's tail
// and version, and the MIDI channel counts follow the flags in each identity, 0 without MIDI and
// 16 with it. Index 16 is the last limiter parameter and 17 the first that does not exist.
TEST(Dispatcher, FixedAnswers)
{
    Instance limiter(TEST_LIMITER_PLUGIN);
    Instance instrument(TEST_INSTRUMENT_PLUGIN);
    struct Case
    {
        const char* name;
        // A reference, so all rows share the two instances above, which must outlive the table.
        Instance& instance;
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr value;
        VstIntPtr result;
    };
    const Case cases[] = {
        {"VST version", limiter, effGetVstVersion, 0, 0, 2400},
        {"tail size", limiter, effGetTailSize, 0, 0, 133},
        {"vendor version", limiter, effGetVendorVersion, 0, 0, 1810},
        {"effect category", limiter, effGetPlugCategory, 0, 0, kPlugCategEffect},
        {"synth category", instrument, effGetPlugCategory, 0, 0, kPlugCategSynth},
        {"32-bit processing", limiter, effSetProcessPrecision, 0, kVstProcessPrecision32, 1},
        {"64-bit processing", limiter, effSetProcessPrecision, 0, kVstProcessPrecision64, 0},
        {"no MIDI input", limiter, effGetNumMidiInputChannels, 0, 0, 0},
        {"no MIDI output", limiter, effGetNumMidiOutputChannels, 0, 0, 0},
        {"MIDI input", instrument, effGetNumMidiInputChannels, 0, 0, 16},
        {"MIDI output", instrument, effGetNumMidiOutputChannels, 0, 0, 16},
        {"automatable", limiter, effCanBeAutomated, 16, 0, 1},
        {"not automatable", instrument, effCanBeAutomated, 2, 0, 0},
        {"automatable past the list", limiter, effCanBeAutomated, 17, 0, 0},
        {"current program", limiter, effGetProgram, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.instance.dispatch(c.opcode, c.index, c.value), c.result) << c.name;
}

// Requests the plug-in does not serve answer 0 and leave the state as it was.
TEST(Dispatcher, UnservedRequestsChangeNothing)
{
    Instance instance(TEST_LIMITER_PLUGIN);
    // Moves a parameter away from its default first, so a request that restored defaults would
    // show as a changed chunk.
    instance.effect->setParameter(instance.effect, 4, 0.3f);
    const std::vector<std::uint8_t> before = instance.chunk();
    // The setParameter call above is itself reported as a hook. Clearing here lets the final check
    // demand that no hook ran at all.
    instance.host.clearRecords();
    // Both named opcodes and bare numbers are sent, including a negative one, so the dispatcher
    // has to answer 0 for values it has no case for.
    const VstInt32 opcodes[] = {effOpen,
                                effSetProgramName,
                                effGetVu,
                                effEditGetRect,
                                effEditOpen,
                                effEditClose,
                                effEditIdle,
                                effIdentify,
                                effGetNumProgramCategories,
                                effCopyProgram,
                                effConnectInput,
                                effConnectOutput,
                                effOfflineNotify,
                                effSetSpeakerArrangement,
                                effSetBlockSizeAndSampleRate,
                                effSetBypass,
                                effGetErrorText,
                                effVendorSpecific,
                                effIdle,
                                effKeysRequired,
                                effGetMidiKeyName,
                                effBeginSetProgram,
                                effEndSetProgram,
                                effStartProcess,
                                effStopProcess,
                                effBeginLoadProgram,
                                80,
                                1000,
                                -1};
    for (VstInt32 opcode : opcodes) {
        // Filled anew for each opcode, with index, value and opt set too, so that a 0 cannot be
        // put down to missing arguments. The word would also show up as the program's name if
        // effSetProgramName took effect, which the check for "Transparent" below rules out.
        char text[256] = "Renamed";
        EXPECT_EQ(instance.dispatch(opcode, 1, 1, text, 1.0f), 0) << opcode;
    }
    EXPECT_EQ(instance.chunk(), before);
    EXPECT_EQ(instance.dispatch(effGetProgram), 0);
    EXPECT_EQ(instance.host.text(instance.effect, effGetProgramName).text, "Transparent");
    EXPECT_TRUE(instance.host.hooks.empty());

    // A record without an object answers nothing.
    AEffect orphan = *instance.effect;
    // Only the copied record loses its object. The instance keeps its own and can still be closed
    // at the end of the test. The same request on an intact record answers 2400, so 0 here comes
    // from the missing object.
    orphan.object = nullptr;
    EXPECT_EQ(orphan.dispatcher(&orphan, effGetVstVersion, 0, 0, nullptr, 0.0f), 0);
}

// In VST 2.4 a capability is answered 1 for yes, -1 for no and 0 for unknown. The four event
// capabilities follow the receivesMidi and sendsMidi flags of the identity, so the limiter denies
// them and the instrument confirms them. Matching is case-sensitive: "ReceiveVstTimeInfo" is
// unknown although "receiveVstTimeInfo" is confirmed.
TEST(Dispatcher, Capabilities)
{
    struct Case
    {
        const char* capability;
        VstIntPtr limiter;
        VstIntPtr instrument;
    };
    const Case cases[] = {
        {"receiveVstEvents", -1, 1},  {"receiveVstMidiEvent", -1, 1},
        {"sendVstEvents", -1, 1},     {"sendVstMidiEvent", -1, 1},
        {"receiveVstTimeInfo", 1, 1}, {"bypass", -1, -1},
        {"offline", -1, -1},          {"", 0, 0},
        {"midiProgramNames", 0, 0},   {"ReceiveVstTimeInfo", 0, 0},
    };
    Instance limiter(TEST_LIMITER_PLUGIN);
    Instance instrument(TEST_INSTRUMENT_PLUGIN);
    for (const Case& c : cases) {
        // The request takes its text through a non-const pointer, so the literal is copied into a
        // string the test owns.
        std::string text = c.capability;
        EXPECT_EQ(limiter.dispatch(effCanDo, 0, 0, &text[0]), c.limiter) << c.capability;
        EXPECT_EQ(instrument.dispatch(effCanDo, 0, 0, &text[0]), c.instrument) << c.capability;
    }
}

// Both directions have two pins, and the names count from 1 while the index counts from 0. The
// first pin's flags exceed the second's by the bit of value 2, with which VST 2.4 marks the first
// pin of a stereo pair. Indices 2 and -1 are just outside the range.
TEST(Dispatcher, PinProperties)
{
    struct Case
    {
        VstInt32 opcode;
        VstInt32 index;
        VstIntPtr result;
        const char* label;
        const char* shortLabel;
        VstInt32 flags;
    };
    const Case cases[] = {
        {effGetOutputProperties, 0, 1, "Out 1", "Out1", 3},
        {effGetOutputProperties, 1, 1, "Out 2", "Out2", 1},
        {effGetOutputProperties, 2, 0, nullptr, nullptr, 0},
        {effGetInputProperties, 0, 1, "In 1", "In1", 3},
        {effGetInputProperties, 1, 1, "In 2", "In2", 1},
        {effGetInputProperties, -1, 0, nullptr, nullptr, 0},
    };
    Instance instance(TEST_LIMITER_PLUGIN);
    for (const Case& c : cases) {
        VstPinProperties properties;
        // A non-zero fill makes untouched bytes visible. A refused request must leave the first
        // byte at 0xA5, while an answered one must have cleared the record up to the end, which
        // the check of future[47] below shows.
        std::memset(&properties, 0xA5, sizeof properties);
        EXPECT_EQ(instance.dispatch(c.opcode, c.index, 0, &properties), c.result) << c.index;
        if (c.result == 0) {
            EXPECT_EQ(reinterpret_cast<unsigned char*>(&properties)[0], 0xA5);
            // The refused rows have null labels, so the string comparisons below must not be
            // reached.
            continue;
        }
        EXPECT_STREQ(properties.label, c.label);
        EXPECT_STREQ(properties.shortLabel, c.shortLabel);
        EXPECT_EQ(properties.flags, c.flags);
        EXPECT_EQ(properties.arrangementType, 0);
        EXPECT_EQ(properties.future[47], 0);
    }
}

// Integer and Choice parameters report no integer range (hosts that read one
// send plain indices to setParameter); only a Toggle is a switch.
TEST(Dispatcher, ParameterProperties)
{
    struct Case
    {
        const char* library;
        VstInt32 index;
        VstInt32 flags;
        const char* label;
        const char* shortLabel;
    };
    const Case cases[] = {
        {TEST_LIMITER_PLUGIN, 0, 0, "Ceiling", "Ceiling"},
        {TEST_LIMITER_PLUGIN, 1, 0, "Threshold", "Thresho"},
        {TEST_LIMITER_PLUGIN, 2, 0, "Gain", "Gain"},
        {TEST_LIMITER_PLUGIN, 8, kVstParameterIsSwitch, "Power", "Power"},
        {TEST_LIMITER_PLUGIN, 15, 0, "OS Rate", "OS Rate"},
        {TEST_INSTRUMENT_PLUGIN, 1, 0, "Steps", "Steps"},
        {TEST_INSTRUMENT_PLUGIN, 2, kVstParameterIsSwitch, "Enable", "Enable"},
    };
    for (const Case& c : cases) {
        Instance instance(c.library);
        VstParameterProperties properties;
        // Without this fill, fields the plug-in forgot to set could be zero by chance and pass the
        // checks below.
        std::memset(&properties, 0xA5, sizeof properties);
        EXPECT_EQ(instance.dispatch(effGetParameterProperties, c.index, 0, &properties), 1);
        EXPECT_EQ(properties.flags, c.flags) << c.label;
        EXPECT_STREQ(properties.label, c.label);
        EXPECT_STREQ(properties.shortLabel, c.shortLabel);
        EXPECT_EQ(properties.minInteger, 0) << c.label;
        EXPECT_EQ(properties.maxInteger, 0) << c.label;
        EXPECT_EQ(properties.stepInteger, 0) << c.label;
        EXPECT_EQ(properties.stepFloat, 0.0f) << c.label;
        EXPECT_EQ(properties.categoryLabel[0], 0) << c.label;
    }
    Instance instance(TEST_LIMITER_PLUGIN);
    // Left uninitialised because only the results are checked for the two indices outside the
    // list.
    VstParameterProperties properties;
    EXPECT_EQ(instance.dispatch(effGetParameterProperties, 17, 0, &properties), 0);
    EXPECT_EQ(instance.dispatch(effGetParameterProperties, -1, 0, &properties), 0);
}

// The rows share one instance and depend on their order: a refused text must leave the value that
// the accepted row before it set. Choice names must match exactly, including case, and the plain
// index "2" is not taken as a choice. For the threshold, spaces and the unit are accepted, and
// -3.5 in the range -24 to 0 gives (-3.5 + 24) / 24 = 0.8541667.
TEST(Dispatcher, TypedValues)
{
    struct Case
    {
        VstInt32 index;
        const char* text;
        VstIntPtr result;
        float normalisedAfter;
    };
    // The gain mode starts at its third choice, so 0.5, the middle of three, proves that the first
    // row changed it. Index 17 has no parameter and reads as 0.
    const Case cases[] = {
        {2, "Loudness Match", 1, 0.5f}, {2, "loudness match", 0, 0.5f}, {2, "2", 0, 0.5f},
        {1, " -3.5 dB", 1, 0.8541667f}, {1, "abc", 0, 0.8541667f},      {17, "1", 0, 0.0f},
    };
    Instance instance(TEST_LIMITER_PLUGIN);
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(instance.dispatch(effString2Parameter, c.index, 0, &text[0]), c.result) << c.text;
        EXPECT_NEAR(instance.effect->getParameter(instance.effect, c.index), c.normalisedAfter,
                    1e-6f)
            << c.text;
    }
    // Reads the threshold back as text, which shows that the refused "abc" also left the displayed
    // value alone.
    EXPECT_EQ(instance.host.text(instance.effect, effGetParamDisplay, 1).text, "-3.5");
}

TEST(Dispatcher, ChunksTravelBetweenInstances)
{
    Instance source(TEST_LIMITER_PLUGIN);
    source.dispatch(effSetProgram, 0, 2);
    // Index 2 is a choice with positions at 0, 0.5 and 1, so 0.3 lies between two of them.
    // Whatever value the source reports for it, the target must report the same after the load.
    source.effect->setParameter(source.effect, 2, 0.3f);
    const std::vector<std::uint8_t> chunk = source.chunk();
    // Stops the test on a wrong size, as the steps below hand these bytes and their size to
    // another instance.
    ASSERT_EQ(chunk.size(), 284u);

    Instance target(TEST_LIMITER_PLUGIN);
    // A negative size and one far too short are both refused. The bytes themselves are valid, so
    // the size alone must cause it, and the empty hook list below shows that no part of the chunk
    // was applied first.
    EXPECT_EQ(target.dispatch(effSetChunk, 0, -1, const_cast<std::uint8_t*>(chunk.data())), 0);
    EXPECT_EQ(target.dispatch(effSetChunk, 0, 11, const_cast<std::uint8_t*>(chunk.data())), 0);
    EXPECT_TRUE(target.host.hooks.empty());
    // Index 1 asks for a single program's chunk where 0 asks for the whole bank. The chunk was
    // fetched with index 0 and must load all the same.
    EXPECT_EQ(target.dispatch(effSetChunk, 1, static_cast<VstIntPtr>(chunk.size()),
                              const_cast<std::uint8_t*>(chunk.data())),
              1);
    // Saving again must give identical bytes, and the loop below compares the parameters exactly,
    // with no tolerance, so a value may not drift on its way through a chunk.
    EXPECT_EQ(target.chunk(), chunk);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(target.effect->getParameter(target.effect, i),
                  source.effect->getParameter(source.effect, i));

    // The load asks for one reset, made before the next block.
    target.host.clearRecords();
    target.runBlock();
    // A second block shows that the reset request is used up by the first: two blocks, but one
    // reset.
    target.runBlock();
    ASSERT_EQ(target.host.hooksOf(Hook::Reset).size(), 1u);
    EXPECT_EQ(target.host.hooks[1].hook, Hook::Reset); // after the first block's prepare
}

// effSetProgram answers 0 whether or not it succeeds, so the outcome has to be read back with
// effGetProgram.
TEST(Dispatcher, ProgramSelection)
{
    Instance instance(TEST_LIMITER_PLUGIN);
    EXPECT_EQ(instance.dispatch(effSetProgram, 0, 3), 0);
    EXPECT_EQ(instance.dispatch(effGetProgram), 3);
    EXPECT_EQ(instance.host.text(instance.effect, effGetProgramName).text, "Safety Net");
    // One announcement for each of the seventeen parameters, including those that keep their
    // value, such as the ceiling, which is -0.5 both by default and in this program.
    EXPECT_EQ(instance.host.hooksOf(Hook::ParameterChanged).size(), 17u);

    instance.host.clearRecords();
    // The programs run from 0 to 5, so 6 is the first index past them. Together with -1 and a
    // value beyond the signed 32-bit range it must leave program 3 selected and announce no
    // parameter.
    instance.dispatch(effSetProgram, 0, 6);
    instance.dispatch(effSetProgram, 0, -1);
    instance.dispatch(effSetProgram, 0, (VstIntPtr{1} << 31) + 1);
    EXPECT_EQ(instance.dispatch(effGetProgram), 3);
    EXPECT_TRUE(instance.host.hooks.empty());
}

TEST(Dispatcher, SampleRateAndMains)
{
    Instance instance(TEST_LIMITER_PLUGIN);
    // Switching off an instance that was never switched on reaches none of the effect's hooks.
    instance.dispatch(effMainsChanged, 0, 0);
    EXPECT_TRUE(instance.host.hooks.empty());

    // The rate travels in opt, not in value. Setting it reports nothing by itself: the two hooks
    // counted below both come from the mains-on that follows, first prepare and then reset.
    instance.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    instance.dispatch(effMainsChanged, 0, 1);
    ASSERT_EQ(instance.host.hooks.size(), 2u);
    EXPECT_EQ(instance.host.hooks[0].hook, Hook::Prepare);
    EXPECT_EQ(instance.host.hooks[0].sampleRate, 48000.0);
    // No block size has been sent yet, so this is the size the plug-in assumes until the host
    // names one.
    EXPECT_EQ(instance.host.hooks[0].maxBlockSize, 128);
    EXPECT_EQ(instance.host.hooks[1].hook, Hook::Reset);

    instance.host.clearRecords();
    instance.dispatch(effSetBlockSize, 0, 256);
    // A second mains-on without an off in between prepares and resets again. It picks up the new
    // block size and keeps the rate set earlier, so the two settings are remembered independently.
    instance.dispatch(effMainsChanged, 0, 1);
    ASSERT_EQ(instance.host.hooks.size(), 2u);
    EXPECT_EQ(instance.host.hooks[0].sampleRate, 48000.0);
    EXPECT_EQ(instance.host.hooks[0].maxBlockSize, 256);
}

// Builds a short message with all three data bytes filled, even for messages that use fewer. The
// default last byte 0x7F lets a test check that unused bytes are carried along too.
VstMidiEvent midi(VstInt32 deltaFrames, unsigned char status, unsigned char data1 = 0x40,
                  unsigned char data2 = 0x7F)
{
    VstMidiEvent event{};
    event.type = kVstMidiType;
    event.byteSize = sizeof(VstMidiEvent);
    event.deltaFrames = deltaFrames;
    event.midiData[0] = static_cast<char>(status);
    event.midiData[1] = static_cast<char>(data1);
    event.midiData[2] = static_cast<char>(data2);
    return event;
}

// A VstEvents record with room for any number of pointers.
struct EventList
{
    std::vector<VstEvent*> pointers;
    std::unique_ptr<unsigned char[]> storage;

    explicit EventList(std::vector<VstEvent*> events) : pointers(std::move(events))
    {
        // Room for at least two pointers keeps the block as large as the declared record even for
        // a short list. With 8-byte pointers, 1100 events need 8800 bytes after the offset.
        const std::size_t bytes = offsetof(VstEvents, events) +
                                  sizeof(VstEvent*) * std::max<std::size_t>(2, pointers.size());
        storage.reset(new unsigned char[bytes]());
        auto* list = reinterpret_cast<VstEvents*>(storage.get());
        list->numEvents = static_cast<VstInt32>(pointers.size());
        // Copied by byte offset, because indexing the declared array past its length would be out
        // of bounds.
        std::memcpy(reinterpret_cast<unsigned char*>(list) + offsetof(VstEvents, events),
                    pointers.data(), sizeof(VstEvent*) * pointers.size());
    }
    VstEvents* get() { return reinterpret_cast<VstEvents*>(storage.get()); }
};

TEST(Dispatcher, MidiEventsAreQueuedWithTheirSizes)
{
    VstMidiEvent events[] = {
        midi(-5, 0x90), // note on
        midi(1, 0xC3),  // program change
        midi(2, 0xF2),  // song position
        midi(3, 0xF8),  // clock
        midi(4, 0xF3),  // song select
        midi(5, 0x40),  // a running-status data byte
    };
    VstEvent sysex{};
    sysex.type = kVstSysExType;
    // A null pointer and a system-exclusive event sit between the first and second MIDI events.
    // They must be skipped without ending the list, so 8 pointers give 6 queued events.
    std::vector<VstEvent*> pointers = {reinterpret_cast<VstEvent*>(&events[0]), nullptr, &sysex};
    for (int i = 1; i < 6; ++i)
        pointers.push_back(reinterpret_cast<VstEvent*>(&events[i]));
    EventList list(pointers);

    Instance instance(TEST_INSTRUMENT_PLUGIN);
    std::vector<tamber::MidiEvent> seen;
    // The block is valid only during the callback, so its events are copied out for the checks
    // that follow.
    instance.host.onProcess = [&](const tamber::AudioBlock& block) {
        seen.assign(block.events, block.events + block.numEvents);
    };
    EXPECT_EQ(instance.dispatch(effProcessEvents, 0, 0, list.get()), 1);
    instance.runBlock(16);

    // Sizes follow from the status byte: 3 for a note, 2 for a program change or song select, 1
    // for a clock. A first byte below 0x80 is no status and counts as 3.
    const int sizes[] = {3, 2, 3, 1, 2, 3};
    // The first event was sent at -5 and is moved to the start of the block; the others keep their
    // offsets and order.
    const int offsets[] = {0, 1, 2, 3, 4, 5};
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(seen[i].size, sizes[i]) << i;
        EXPECT_EQ(seen[i].deltaFrames, offsets[i]) << i;
        EXPECT_EQ(seen[i].data[0], static_cast<unsigned char>(events[i].midiData[0])) << i;
        // Holds for the shorter messages as well: the size says how many bytes count, but all
        // three are copied.
        EXPECT_EQ(seen[i].data[2], 0x7F) << i;
    }
}

TEST(Dispatcher, FullQueueDropsTheRest)
{
    std::vector<VstMidiEvent> events;
    // The first data byte numbers the events modulo 128, so the checks can tell which of them were
    // kept.
    for (int i = 0; i < 1100; ++i)
        events.push_back(midi(0, 0x90, static_cast<unsigned char>(i % 128)));
    // The addresses are taken only once the vector is complete, since growing it could move the
    // events and leave the pointers dangling.
    std::vector<VstEvent*> pointers;
    for (VstMidiEvent& event : events)
        pointers.push_back(reinterpret_cast<VstEvent*>(&event));
    EventList list(pointers);

    Instance instance(TEST_INSTRUMENT_PLUGIN);
    std::vector<tamber::MidiEvent> seen;
    instance.host.onProcess = [&](const tamber::AudioBlock& block) {
        seen.assign(block.events, block.events + block.numEvents);
    };
    EXPECT_EQ(instance.dispatch(effProcessEvents, 0, 0, list.get()), 1);
    // The queue is already full here, so none of this list fits, yet the request still answers 1:
    // the host is not told of dropped events.
    EXPECT_EQ(instance.dispatch(effProcessEvents, 0, 0, list.get()), 1);
    instance.runBlock();
    ASSERT_EQ(seen.size(), 1024u);
    // The last event kept is number 1023 of the first list, as 1023 = 7 * 128 + 127. Had newer
    // events replaced older ones, the last would be number 1099, with 75 as its data byte.
    EXPECT_EQ(seen[1023].data[1], 1023 % 128);

    // The queue empties after every block and at every mains-on.
    instance.runBlock();
    EXPECT_TRUE(seen.empty());
    instance.dispatch(effProcessEvents, 0, 0, list.get());
    // Comes after the events are queued and before a block runs, so the next block must start with
    // an empty queue.
    instance.dispatch(effMainsChanged, 0, 1);
    instance.runBlock();
    EXPECT_TRUE(seen.empty());
}

} // namespace
