// Korvel's VST 3 module as a host meets it, through our raw host: the same
// output bits as the VST 2.4 library for the same settings, parameter
// changes at their sample offsets, the state shared by both formats, the
// bypass, the latency and meters, and the answers to bad and hostile input.
#include "effect/korvel.h"
#include "host/plugin_host.h"
#include "tests/support/format_compare.h"
#include "tests/support/signals.h"
#include "tests/vst3/vst3_raw_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace vst3;
using korvel_test::anyNonZero;
using korvel_test::expectSameBits;
using korvel_test::Stereo;
using korvel_test::testSignal;
using vst3test::MemoryStream;
using vst3test::ParamChanges;
using vst3test::Vst3Instance;
using vst3test::Vst3Module;

constexpr ParamID programId = 0x10000;
constexpr int programs = 6;
constexpr int parameters = 17;
const float nan = std::numeric_limits<float>::quiet_NaN();

const std::string& modulePath()
{
    static const std::string path = vst3test::modulePathInBundle(KORVEL_VST3_BUNDLE);
    return path;
}

Vst3Module& module()
{
    static Vst3Module loaded(modulePath());
    return loaded;
}

// Plain to normalised through the VST 2.4 library's own text entry, so the
// mapping is not the one under test.
float normalised(int index, float plainValue)
{
    static auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {44100.0, 64});
    const float before = vst->parameterValue(index);
    EXPECT_TRUE(vst->setParameterFromText(index, std::to_string(plainValue)));
    const float value = vst->parameterValue(index);
    vst->setParameterValue(index, before);
    return value;
}

using korvel_test::processVst;
using korvel_test::Settings;

// The host's value: the on/off parameter is the host's bypass.
double hostValue(int index, float value)
{
    return index == Korvel::Power ? 1.0 - double(value) : double(value);
}

void applyVst3(Vst3Instance& vst3, const Settings& settings)
{
    if (settings.program >= 0) {
        vst3.controller()->setParamNormalized(programId, settings.program / double(programs - 1));
        return;
    }
    for (const auto& [index, plainValue] : settings.values)
        vst3.controller()->setParamNormalized(
            ParamID(index), hostValue(index, korvel_test::normalisedValue(index, plainValue)));
}

ParamChanges changesOf(const Settings& settings, int32 offset = 0)
{
    ParamChanges changes;
    if (settings.program >= 0)
        changes.add(programId, offset, settings.program / double(programs - 1));
    for (const auto& [index, plainValue] : settings.values)
        changes.add(ParamID(index), offset,
                    hostValue(index, korvel_test::normalisedValue(index, plainValue)));
    return changes;
}

Stereo renderVst(double rate, int blockSize, const Settings& settings, const Stereo& input,
                 const Settings* midway = nullptr)
{
    return korvel_test::renderVst(KORVEL_PLUGIN_PATH, rate, blockSize, settings, input, midway);
}

// How a host hands over the settings made before it starts playing: to the
// controller before activation, or (as Ardour does) as changes at offset 0
// of the first block after it.
enum class Starting
{
    ToTheController,
    AsFirstChanges
};

// As renderVst, with the starting settings given as `starting` says and the
// midway change at offset 0 of the block that starts halfway.
Stereo renderVst3(double rate, int blockSize, const Settings& settings, const Stereo& input,
                  const Settings* midway = nullptr, Starting starting = Starting::ToTheController)
{
    Vst3Instance vst3(module(), rate, blockSize);
    ParamChanges startingChanges = changesOf(settings);
    if (starting == Starting::ToTheController)
        applyVst3(vst3, settings);
    vst3.activate();
    const int frames = int(input.left.size());
    const int half = midway != nullptr ? frames / 2 : frames;
    Stereo first{std::vector<float>(input.left.begin(), input.left.begin() + half),
                 std::vector<float>(input.right.begin(), input.right.begin() + half)};
    vst3.process(first.left, first.right, blockSize,
                 starting == Starting::AsFirstChanges ? &startingChanges : nullptr);
    if (midway == nullptr)
        return first;
    ParamChanges changes = changesOf(*midway);
    Stereo second{std::vector<float>(input.left.begin() + half, input.left.end()),
                  std::vector<float>(input.right.begin() + half, input.right.end())};
    vst3.process(second.left, second.right, blockSize, &changes);
    first.left.insert(first.left.end(), second.left.begin(), second.left.end());
    first.right.insert(first.right.end(), second.right.begin(), second.right.end());
    return first;
}

// The VST 2.4 library's chunk with these normalised values set.
std::vector<std::uint8_t> vstChunkOf(const std::vector<std::pair<int, float>>& values)
{
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    for (const auto& [index, value] : values)
        vst->setParameterValue(index, value);
    return vst->stateChunk();
}

// A block of 32-bit samples on one bus each way.
ProcessData blockOf(AudioBusBuffers& in, AudioBusBuffers& out, int32 frames)
{
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    return data;
}

// ---- The module and its class ----

TEST(Vst3Module, BundleHoldsTheModuleUnderEveryFolderNameHostsUse)
{
    EXPECT_EQ(access(modulePath().c_str(), R_OK), 0) << modulePath();
    for (const std::string& folder : std::vector<std::string>{KORVEL_VST3_FOLDERS}) {
        const std::string path =
            std::string(KORVEL_VST3_BUNDLE) + "/Contents/" + folder + "/korvel.so";
        EXPECT_NO_THROW(Vst3Module{path}) << path;
    }
}

TEST(Vst3Module, OneAudioEffectClassWithItsNamesAndCategory)
{
    IPluginFactory* factory = module().factory();
    ASSERT_NE(module().factory3(), nullptr);
    EXPECT_EQ(factory->countClasses(), 1);
    PFactoryInfo factoryInfo{};
    ASSERT_EQ(factory->getFactoryInfo(&factoryInfo), kResultOk);
    EXPECT_STREQ(factoryInfo.vendor, "Brennick");
    EXPECT_EQ(factoryInfo.flags & PFactoryInfo::kUnicode, PFactoryInfo::kUnicode);

    PClassInfo2 info{};
    ASSERT_EQ(module().factory3()->getClassInfo2(0, &info), kResultOk);
    EXPECT_STREQ(info.category, "Audio Module Class");
    EXPECT_STREQ(info.subCategories, "Fx|Dynamics");
    EXPECT_STREQ(info.name, "Korvel");
    EXPECT_STREQ(info.vendor, "Brennick");
    EXPECT_EQ(std::memcmp(info.cid, module().classId(), 16), 0);

    PClassInfoW wide{};
    ASSERT_EQ(module().factory3()->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_EQ(vst3test::text(wide.name), "Korvel");
    EXPECT_EQ(vst3test::text(wide.version), info.version);
    EXPECT_STREQ(wide.subCategories, "Fx|Dynamics");

    EXPECT_EQ(factory->getClassInfo(1, nullptr), kInvalidArgument);
    PClassInfo none{};
    EXPECT_EQ(factory->getClassInfo(1, &none), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(-1, &none), kInvalidArgument);
}

TEST(Vst3Module, CreatesOnlyItsClassAndKnownInterfaces)
{
    IPluginFactory* factory = module().factory();
    const auto iid = [](const Uid& uid) { return reinterpret_cast<FIDString>(uid.bytes); };
    char otherClass[16];
    std::memcpy(otherClass, module().classId(), 16);
    otherClass[15] ^= 1;
    const Uid unknown = makeUid(1, 2, 3, 4);
    void* object = &object;
    EXPECT_EQ(factory->createInstance(otherClass, iid(IComponent_iid), &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    object = &object;
    EXPECT_EQ(factory->createInstance(module().classId(), iid(unknown), &object), kNoInterface);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->createInstance(module().classId(), iid(IComponent_iid), nullptr),
              kInvalidArgument);
    EXPECT_EQ(factory->createInstance(nullptr, iid(IComponent_iid), &object), kNoInterface);

    // Asked for its processor or controller first, the class answers too, and
    // every role is the one object.
    for (const Uid* asked : {&IAudioProcessor_iid, &IEditController_iid, &FUnknown_iid}) {
        ASSERT_EQ(factory->createInstance(module().classId(), iid(*asked), &object), kResultOk);
        auto* unknownPart = static_cast<FUnknown*>(object);
        void* component = nullptr;
        ASSERT_EQ(unknownPart->queryInterface(IComponent_iid.bytes, &component), kResultOk);
        void* again = nullptr;
        EXPECT_EQ(static_cast<FUnknown*>(component)->queryInterface(asked->bytes, &again),
                  kResultOk);
        EXPECT_EQ(again, object);
        void* none = &none;
        EXPECT_EQ(unknownPart->queryInterface(unknown.bytes, &none), kNoInterface);
        EXPECT_EQ(none, nullptr);
        static_cast<FUnknown*>(again)->release();
        static_cast<FUnknown*>(component)->release();
        EXPECT_EQ(unknownPart->release(), 0u);
    }
}

// ---- Parameters ----

TEST(Vst3Parameters, TheSeventeenAsTheVstLibraryShowsThemAndTheProgramParameter)
{
    Vst3Instance vst3(module(), 44100.0, 256);
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {44100.0, 256});
    IEditController* controller = vst3.controller();
    ASSERT_EQ(controller->getParameterCount(), parameters + 1);
    const int meters[] = {Korvel::PeakLeft, Korvel::PeakRight,     Korvel::PeakHold,
                          Korvel::Loudness, Korvel::GainReduction, Korvel::Integrated,
                          Korvel::GrMeter};
    for (int index = 0; index < parameters; ++index) {
        ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(index, info), kResultOk);
        const std::string what = "parameter " + std::to_string(index);
        EXPECT_EQ(info.id, ParamID(index)) << what;
        EXPECT_EQ(info.unitId, kRootUnitId) << what;
        const bool meter =
            std::find(std::begin(meters), std::end(meters), index) != std::end(meters);
        if (index == Korvel::Power) {
            EXPECT_EQ(vst3test::text(info.title), "Bypass");
            EXPECT_EQ(info.flags, ParameterInfo::kIsBypass | ParameterInfo::kCanAutomate);
            EXPECT_EQ(info.stepCount, 1);
            EXPECT_EQ(info.defaultNormalizedValue, 1.0 - vst->parameterValue(index));
            continue;
        }
        EXPECT_EQ(vst3test::text(info.title), vst->parameterName(index)) << what;
        EXPECT_EQ(vst3test::text(info.units), vst->parameterLabel(index)) << what;
        EXPECT_EQ(info.defaultNormalizedValue, vst->parameterValue(index)) << what;
        EXPECT_EQ(info.flags, meter ? ParameterInfo::kIsReadOnly
                                    : ParameterInfo::kCanAutomate |
                                          (info.stepCount > 0 ? ParameterInfo::kIsList : 0))
            << what;
        EXPECT_EQ(controller->getParamNormalized(info.id), vst->parameterValue(index)) << what;
    }
    ParameterInfo gain{};
    controller->getParameterInfo(Korvel::GainMode, gain);
    EXPECT_EQ(gain.stepCount, 2);
    ParameterInfo osRate{};
    controller->getParameterInfo(Korvel::OsRate, osRate);
    EXPECT_EQ(osRate.stepCount, 1);

    ParameterInfo program{};
    ASSERT_EQ(controller->getParameterInfo(parameters, program), kResultOk);
    EXPECT_EQ(program.id, programId);
    EXPECT_EQ(program.stepCount, programs - 1);
    EXPECT_EQ(program.flags & ParameterInfo::kIsProgramChange, ParameterInfo::kIsProgramChange);
    EXPECT_EQ(program.unitId, kRootUnitId);

    ParameterInfo untouched{};
    untouched.id = 77;
    EXPECT_EQ(controller->getParameterInfo(parameters + 1, untouched), kInvalidArgument);
    EXPECT_EQ(controller->getParameterInfo(-1, untouched), kInvalidArgument);
    EXPECT_EQ(untouched.id, 77u);
}

// Display texts and typed values go through the effect's own formatting and
// parsing: what the VST 2.4 library shows and reads for the same value.
TEST(Vst3Parameters, TextsAreTheVstLibrarysTexts)
{
    Vst3Instance vst3(module(), 48000.0, 256);
    vst3.activate(); // the lookahead's text depends on the rate prepared
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    IEditController* controller = vst3.controller();
    for (int index = 0; index < parameters; ++index) {
        // Values between a list's steps too: their text names the choice
        // that would be processing.
        for (const float value : {0.0f, 0.1f, 0.25f, 0.3f, 0.5f, 0.6f, 0.77f, 1.0f}) {
            vst->setParameterValue(index, value);
            String128 shown{};
            ASSERT_EQ(
                controller->getParamStringByValue(ParamID(index), hostValue(index, value), shown),
                kResultOk);
            const std::string what =
                "parameter " + std::to_string(index) + " at " + std::to_string(value);
            if (index == Korvel::Power) {
                // "On" when the effect is off.
                EXPECT_EQ(vst3test::text(shown),
                          vst->parameterDisplay(index) == "On" ? "Off" : "On")
                    << what;
                continue;
            }
            EXPECT_EQ(vst3test::text(shown), vst->parameterDisplay(index)) << what;

            // The text typed back gives what the VST 2.4 library takes from it.
            const std::string typed = vst->parameterDisplay(index);
            String128 entry{};
            for (std::size_t i = 0; i < typed.size(); ++i)
                entry[i] = char16(typed[i]);
            ParamValue read = -1.0;
            const bool vstReads = vst->setParameterFromText(index, typed);
            EXPECT_EQ(controller->getParamValueByString(ParamID(index), entry, read) == kResultOk,
                      vstReads)
                << what;
            if (vstReads) {
                EXPECT_EQ(float(read), vst->parameterValue(index)) << what;
            }
        }
    }
    String128 name{};
    ASSERT_EQ(controller->getParamStringByValue(programId, 0.2, name), kResultOk);
    EXPECT_EQ(vst3test::text(name), vst->programName(1));
    ParamValue value = -1.0;
    String128 typed{};
    const std::string third = vst->programName(3);
    for (std::size_t i = 0; i < third.size(); ++i)
        typed[i] = char16(third[i]);
    ASSERT_EQ(controller->getParamValueByString(programId, typed, value), kResultOk);
    EXPECT_DOUBLE_EQ(value, 0.6);
}

TEST(Vst3Parameters, ThePresetsAreAProgramListOnTheRootUnit)
{
    Vst3Instance vst3(module(), 44100.0, 256);
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {44100.0, 256});
    IUnitInfo* units = vst3.units();
    ASSERT_EQ(units->getUnitCount(), 1);
    UnitInfo unit{};
    ASSERT_EQ(units->getUnitInfo(0, unit), kResultOk);
    EXPECT_EQ(unit.id, kRootUnitId);
    EXPECT_EQ(unit.parentUnitId, kNoParentUnitId);
    ASSERT_EQ(units->getProgramListCount(), 1);
    ProgramListInfo list{};
    ASSERT_EQ(units->getProgramListInfo(0, list), kResultOk);
    EXPECT_EQ(list.id, unit.programListId);
    ASSERT_EQ(list.programCount, programs);
    for (int p = 0; p < programs; ++p) {
        String128 name{};
        ASSERT_EQ(units->getProgramName(list.id, p, name), kResultOk);
        EXPECT_EQ(vst3test::text(name), vst->programName(p));
    }
    String128 name{};
    EXPECT_EQ(units->getProgramName(list.id, programs, name), kInvalidArgument);
    EXPECT_EQ(units->getProgramName(list.id + 1, 0, name), kInvalidArgument);
    EXPECT_EQ(units->getProgramListInfo(1, list), kInvalidArgument);
    EXPECT_EQ(units->getUnitInfo(1, unit), kInvalidArgument);

    // Selecting a program as Ardour does (index / (count - 1)) sets its
    // values, as the VST 2.4 library's program change does.
    vst3.controller()->setParamNormalized(programId, 4.0 / 5.0);
    vst->setProgram(4);
    EXPECT_EQ(vst3.state(), vst->stateChunk());
    EXPECT_DOUBLE_EQ(vst3.controller()->getParamNormalized(programId), 0.8);
}

// ---- Audio ----

// The same settings give the same bits as the VST 2.4 library, whatever the
// rate and block size; a change halfway arrives at offset 0 of a block.
TEST(Vst3Audio, OutputMatchesTheVstLibraryBitForBit)
{
    std::vector<korvel_test::FormatCase> cases = korvel_test::formatCases();
    // A program change arrives as the program-change parameter's value.
    static const Settings thirdProgram{2, {}};
    cases.push_back({"program changed midway", cases[1].settings, &thirdProgram});
    const Stereo input = testSignal(12000);
    for (const korvel_test::FormatRun& run : korvel_test::formatRuns) {
        for (const korvel_test::FormatCase& c : cases) {
            const std::string what = korvel_test::describeRun(c.name, run);
            const Stereo vst = renderVst(run.rate, run.blockSize, c.settings, input, c.change);
            const Stereo vst3 = renderVst3(run.rate, run.blockSize, c.settings, input, c.change);
            ASSERT_TRUE(anyNonZero(vst)) << what;
            expectSameBits(vst, vst3, what);
            const Stereo fromChanges = renderVst3(run.rate, run.blockSize, c.settings, input,
                                                  c.change, Starting::AsFirstChanges);
            expectSameBits(vst, fromChanges, what + ", starting values as first changes");
        }
    }
}

// A change at a sample offset takes effect at that frame: the block is
// played as a VST 2.4 host plays it when it ends its block there and sets
// the parameter. Offsets outside the block count from its first or last
// frame; the points of a queue may come in any order.
TEST(Vst3Audio, ChangesTakeEffectAtTheirSampleOffsets)
{
    const float lowThreshold = normalised(Korvel::Threshold, -14.0f);
    const float lowCeiling = normalised(Korvel::Ceiling, -4.0f);
    const float highThreshold = normalised(Korvel::Threshold, -2.0f);
    const Stereo input = testSignal(4 * 512);

    ParamChanges changes;
    changes.add(Korvel::Threshold, 100, lowThreshold);
    changes.add(Korvel::Threshold, 300, highThreshold);
    changes.add(Korvel::Ceiling, 300, lowCeiling);
    changes.add(Korvel::Power, 450, 1.0);   // bypassed from frame 450
    changes.add(Korvel::Link, 9000, 0.0);   // past the end: the last frame
    changes.add(Korvel::Hold, -20, 0.9);    // before the start: the first frame
    changes.add(Korvel::Release, 200, 0.9); // out of order: each point at its
    changes.add(Korvel::Release, 120, 0.1); // own offset, and of two at one
    changes.add(Korvel::Release, 200, 0.2); // offset the later

    Vst3Instance vst3(module(), 44100.0, 512);
    vst3.activate();
    Stereo played = input;
    vst3.process(played.left, played.right, 512, &changes);

    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {44100.0, 512});
    vst->restart();
    Stereo expected = input;
    vst->setParameterValue(Korvel::Hold, 0.9f);
    processVst(*vst, input, expected, 0, 100);
    vst->setParameterValue(Korvel::Threshold, lowThreshold);
    processVst(*vst, input, expected, 100, 120);
    vst->setParameterValue(Korvel::Release, 0.1f);
    processVst(*vst, input, expected, 120, 200);
    vst->setParameterValue(Korvel::Release, 0.2f);
    processVst(*vst, input, expected, 200, 300);
    vst->setParameterValue(Korvel::Threshold, highThreshold);
    vst->setParameterValue(Korvel::Ceiling, lowCeiling);
    processVst(*vst, input, expected, 300, 450);
    vst->setParameterValue(Korvel::Power, 0.0f);
    processVst(*vst, input, expected, 450, 511);
    vst->setParameterValue(Korvel::Link, 0.0f);
    processVst(*vst, input, expected, 511, 512);
    processVst(*vst, input, expected, 512, 4 * 512);
    expectSameBits(expected, played, "changes inside the first block");
}

// Two queues with a point at every frame, one on the even frames and one on
// the odd: the block is cut at each of the first 64 change points, taking
// the points of both queues in frame order, and every point after the last
// cut takes effect there, each queue ending at its last point.
TEST(Vst3Audio, ChangesOfManyQueuesCutTheBlockAtMost64Times)
{
    const Stereo input = testSignal(2 * 512);
    const auto thresholdAt = [](int frame) {
        return normalised(Korvel::Threshold, -2.0f - 0.1f * static_cast<float>(frame));
    };
    const auto releaseAt = [](int frame) { return 0.1 + 0.001 * frame; };
    constexpr int lastPoint = 199;

    ParamChanges changes;
    for (int frame = 0; frame <= lastPoint; frame += 2)
        changes.add(Korvel::Threshold, frame, thresholdAt(frame));
    for (int frame = 1; frame <= lastPoint; frame += 2)
        changes.add(Korvel::Release, frame, releaseAt(frame));

    Vst3Instance vst3(module(), 44100.0, 512);
    vst3.activate();
    Stereo played = input;
    vst3.process(played.left, played.right, 512, &changes);

    // The points at the first frame of the first block after activation are
    // starting values: the effect starts there, as a VST 2.4 effect does with
    // the values set before it was switched on.
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {44100.0, 512});
    vst->setParameterValue(Korvel::Threshold, thresholdAt(0));
    vst->restart();
    Stereo expected = input;
    processVst(*vst, input, expected, 0, 1);
    for (int frame = 1; frame < 64; ++frame) {
        if (frame % 2 == 0)
            vst->setParameterValue(Korvel::Threshold, thresholdAt(frame));
        else
            vst->setParameterValue(Korvel::Release, float(releaseAt(frame)));
        processVst(*vst, input, expected, frame, frame + 1);
    }
    vst->setParameterValue(Korvel::Threshold, thresholdAt(lastPoint - 1));
    vst->setParameterValue(Korvel::Release, float(releaseAt(lastPoint)));
    processVst(*vst, input, expected, 64, 512);
    processVst(*vst, input, expected, 512, 2 * 512);
    ASSERT_TRUE(anyNonZero(expected));
    expectSameBits(expected, played, "a point at every frame");
}

TEST(Vst3Audio, ABypassedInstanceKeepsItsLatencyAndSavesPowerOff)
{
    const Stereo input = testSignal(6000);
    const Settings bypassed{-1, {{Korvel::Power, 0.0f}}};
    const Stereo dry = renderVst(48000.0, 256, bypassed, input);
    Vst3Instance vst3(module(), 48000.0, 256);
    vst3.controller()->setParamNormalized(Korvel::Power, 1.0); // the host's bypass button
    vst3.activate();
    Stereo played = input;
    vst3.process(played.left, played.right, 256);
    expectSameBits(dry, played, "bypassed");
    for (int i = 0; i < 133; ++i)
        ASSERT_EQ(played.left[std::size_t(i)], 0.0f) << "frame " << i << " of the delayed dry path";
    EXPECT_EQ(played.left[133], input.left[0]);
    EXPECT_EQ(vst3.processor()->getLatencySamples(), 133u);
    EXPECT_EQ(vst3.controller()->getParamNormalized(Korvel::Power), 1.0);

    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    ASSERT_TRUE(vst->setStateChunk(vst3.state()));
    EXPECT_EQ(vst->parameterValue(Korvel::Power), 0.0f) << "the state keeps Power off";
}

TEST(Vst3Audio, LatencyIs133FromCreationOnAndTheTailAsReported)
{
    Vst3Instance vst3(module(), 44100.0, 64);
    EXPECT_EQ(vst3.processor()->getLatencySamples(), 133u);
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {44100.0, 64});
    EXPECT_EQ(vst3.processor()->getTailSamples(), uint32(vst->tailSize()));
    vst3.controller()->setParamNormalized(Korvel::OsRate, 1.0);
    vst3.controller()->setParamNormalized(Korvel::Lookahead, 1.0);
    vst3.activate();
    std::vector<float> left(64, 0.5f), right(64, 0.5f);
    vst3.process(left, right, 64);
    EXPECT_EQ(vst3.processor()->getLatencySamples(), 133u) << "at the longest setting";
    ProcessSetup setup{kOffline, kSample32, 4096, 192000.0};
    EXPECT_EQ(vst3.processor()->setupProcessing(setup), kResultOk);
    EXPECT_EQ(vst3.processor()->getLatencySamples(), 133u) << "at another rate";
}

// The meters go to the host as output changes, read-only parameters only,
// after the blocks in which they moved.
TEST(Vst3Audio, MetersAreReportedInTheOutputChanges)
{
    Vst3Instance vst3(module(), 48000.0, 480);
    vst3.activate();
    Stereo signal = testSignal(48000);
    std::vector<float> outLeft(480), outRight(480);
    ASSERT_EQ(vst3.processBlock(signal.left.data(), signal.right.data(), outLeft.data(),
                                outRight.data(), 480),
              kResultOk);
    const int meters[] = {Korvel::PeakLeft, Korvel::PeakRight,     Korvel::PeakHold,
                          Korvel::Loudness, Korvel::GainReduction, Korvel::Integrated,
                          Korvel::GrMeter};
    EXPECT_EQ(vst3.outputChanges.changed(), int(std::size(meters)))
        << "the first block reports all";
    for (const auto& queue : vst3.outputChanges.queues) {
        ParameterInfo info{};
        ASSERT_LT(queue.id, ParamID(parameters));
        vst3.controller()->getParameterInfo(int32(queue.id), info);
        EXPECT_EQ(info.flags & ParameterInfo::kIsReadOnly, ParameterInfo::kIsReadOnly) << queue.id;
    }
    vst3.process(signal.left, signal.right, 480);
    const double peak = vst3.outputChanges.last(Korvel::PeakLeft);
    const double reduction = vst3.controller()->getParamNormalized(Korvel::GainReduction);
    EXPECT_TRUE(std::isnan(peak) ||
                peak == vst3.controller()->getParamNormalized(Korvel::PeakLeft));
    EXPECT_GT(vst3.controller()->getParamNormalized(Korvel::PeakLeft), 0.5);
    EXPECT_GT(reduction, 0.0);

    // A host passing the reported values back to its controller changes
    // nothing.
    EXPECT_EQ(vst3.controller()->setParamNormalized(Korvel::PeakLeft, 0.0), kResultOk);
    EXPECT_GT(vst3.controller()->getParamNormalized(Korvel::PeakLeft), 0.5);

    // Steady silence settles the meters: nothing more is reported.
    std::vector<float> silence(480, 0.0f);
    for (int block = 0; block < 2000 && vst3.outputChanges.changed() > 0; ++block)
        vst3.processBlock(silence.data(), silence.data(), outLeft.data(), outRight.data(), 480);
    EXPECT_EQ(vst3.outputChanges.changed(), 0);
}

TEST(Vst3Audio, InPlaceBuffersGiveTheSameBits)
{
    const Stereo input = testSignal(3000);
    const Stereo separate = renderVst3(48000.0, 300, {}, input);
    Vst3Instance vst3(module(), 48000.0, 300);
    vst3.activate();
    Stereo inPlace = input;
    for (int start = 0; start < 3000; start += 300) {
        float* left = inPlace.left.data() + start;
        float* right = inPlace.right.data() + start;
        ASSERT_EQ(vst3.processBlock(left, right, left, right, 300), kResultOk);
    }
    expectSameBits(separate, inPlace, "in place");
}

TEST(Vst3Audio, UnknownSampleRatesPlayAt44100)
{
    const Stereo input = testSignal(3000);
    const Stereo reference = renderVst3(44100.0, 500, {}, input);
    for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()})
        expectSameBits(reference, renderVst3(rate, 500, {}, input), "rate " + std::to_string(rate));
}

// ---- State ----

// Settings move between the formats: a VST 2.4 chunk restored into the VST 3
// instance is saved back byte for byte and plays like the VST instance, and
// the VST 3 state restores into the VST 2.4 library.
TEST(Vst3State, StateMovesBetweenTheFormatsUnchanged)
{
    const std::vector<std::uint8_t> chunk =
        vstChunkOf({{Korvel::Threshold, normalised(Korvel::Threshold, -9.0f)},
                    {Korvel::GainMode, 0.3f},
                    {Korvel::Release, normalised(Korvel::Release, 40.0f)}});
    ASSERT_EQ(chunk.size(), 284u);

    Vst3Instance vst3(module(), 48000.0, 256);
    ASSERT_EQ(vst3.setState(chunk), kResultOk);
    EXPECT_EQ(vst3.state(), chunk);
    vst3.activate();
    const Stereo input = testSignal(6000);
    Stereo played = input;
    vst3.process(played.left, played.right, 256);

    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    ASSERT_TRUE(vst->setStateChunk(chunk));
    vst->restart();
    Stereo expected = input;
    processVst(*vst, input, expected, 0, 6000);
    expectSameBits(expected, played, "restored from a VST 2.4 chunk");

    vst3.controller()->setParamNormalized(Korvel::Threshold, 0.25);
    auto again = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    ASSERT_TRUE(again->setStateChunk(vst3.state()));
    EXPECT_EQ(again->parameterValue(Korvel::Threshold), 0.25f);
    EXPECT_EQ(again->stateChunk(), vst3.state());

    // A stream that hands out a few bytes at a time is read to its end.
    Vst3Instance slow(module(), 48000.0, 256);
    MemoryStream stream(chunk);
    stream.readLimit = 7;
    EXPECT_EQ(slow.component()->setState(&stream), kResultOk);
    EXPECT_EQ(slow.state(), chunk);
}

// Damaged state is refused as the VST 2.4 library refuses it, and applied as
// far as it is valid, exactly as there; random bytes and randomly damaged
// chunks never get more or less than they do there.
TEST(Vst3State, DamagedStateIsAnsweredAsByTheVstLibrary)
{
    const std::vector<std::uint8_t> chunk =
        vstChunkOf({{Korvel::Threshold, 0.2f}, {Korvel::Ceiling, 0.4f}, {Korvel::Link, 0.9f}});
    std::vector<std::uint8_t> badMagic = chunk;
    badMagic[0] = 'X';
    korvel_test::Random random(24);
    std::vector<std::vector<std::uint8_t>> damaged = {
        badMagic, {chunk.begin(), chunk.begin() + 60}, {chunk.begin(), chunk.begin() + 11}, {}};
    for (int i = 0; i < 60; ++i) {
        std::vector<std::uint8_t> bytes(std::size_t(random.between(0, 400)));
        for (auto& byte : bytes)
            byte = std::uint8_t(random.next());
        damaged.push_back(bytes);
        std::vector<std::uint8_t> flipped = chunk;
        for (int flips = random.between(1, 4); flips > 0; --flips)
            flipped[std::size_t(random.between(0, int(chunk.size()) - 1))] =
                std::uint8_t(random.next());
        flipped.resize(std::size_t(random.between(1, int(chunk.size()))));
        damaged.push_back(flipped);
    }

    Vst3Instance vst3(module(), 48000.0, 256);
    vst3.activate();
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    vst->restart();
    const Stereo input = testSignal(256);
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const auto& bytes = damaged[i];
        const bool vstAccepts = !bytes.empty() && vst->setStateChunk(bytes);
        EXPECT_EQ(vst3.setState(bytes) == kResultOk, vstAccepts) << "case " << i;
        ASSERT_EQ(vst3.state(), vst->stateChunk()) << "case " << i;
        // Both play on alike from whatever was applied.
        Stereo played = input;
        vst3.process(played.left, played.right, 256);
        Stereo expected = input;
        processVst(*vst, input, expected, 0, 256);
        expectSameBits(expected, played, "after case " + std::to_string(i));
    }

    // No stream, an oversized one, a failing writer.
    const std::vector<std::uint8_t> before = vst3.state();
    EXPECT_EQ(vst3.component()->setState(nullptr), kInvalidArgument);
    EXPECT_EQ(vst3.component()->getState(nullptr), kInvalidArgument);
    std::vector<std::uint8_t> huge = chunk;
    huge.resize(3u << 20, 0);
    MemoryStream hugeStream(huge);
    EXPECT_NE(vst3.component()->setState(&hugeStream), kResultOk);
    MemoryStream failing;
    failing.failWrites = true;
    EXPECT_EQ(vst3.component()->getState(&failing), kResultFalse);
    EXPECT_EQ(vst3.state(), before);
}

// ---- Bad and hostile requests ----

// Every request the plug-in cannot serve is refused and changes nothing:
// the state and the output stay what they would have been.
TEST(Vst3Hostile, BadRequestsAreRefusedWithoutChange)
{
    const Stereo input = testSignal(4096);
    const Stereo reference = renderVst3(44100.0, 512, {}, input);

    Vst3Instance vst3(module(), 44100.0, 512);
    IAudioProcessor* processor = vst3.processor();
    IComponent* component = vst3.component();
    IEditController* controller = vst3.controller();
    const std::vector<std::uint8_t> state = vst3.state();

    SpeakerArrangement mono = kMono, stereo = kStereo, surround = 0x3F;
    SpeakerArrangement two[2] = {kStereo, kStereo};
    EXPECT_EQ(processor->setBusArrangements(&mono, 1, &mono, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 1, &surround, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(two, 2, &stereo, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(processor->setBusArrangements(&stereo, 0, &stereo, 1), kResultFalse);
    SpeakerArrangement arrangement = 0;
    EXPECT_EQ(processor->getBusArrangement(kInput, 0, arrangement), kResultOk);
    EXPECT_EQ(arrangement, kStereo);
    EXPECT_EQ(processor->getBusArrangement(kOutput, 1, arrangement), kInvalidArgument);
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
    ProcessSetup doubles{kRealtime, kSample64, 512, 48000.0};
    EXPECT_EQ(processor->setupProcessing(doubles), kInvalidArgument);
    ProcessSetup noBlock{kRealtime, kSample32, 0, 48000.0};
    EXPECT_EQ(processor->setupProcessing(noBlock), kInvalidArgument);

    EXPECT_EQ(component->getBusCount(kAudio, kInput), 1);
    EXPECT_EQ(component->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(component->getBusCount(kAudio, 7), 0);
    BusInfo bus{};
    ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 2);
    EXPECT_EQ(bus.busType, kMain);
    EXPECT_EQ(component->getBusInfo(kAudio, kInput, 1, bus), kInvalidArgument);
    EXPECT_EQ(component->getBusInfo(kEvent, kInput, 0, bus), kInvalidArgument);
    EXPECT_EQ(component->activateBus(kEvent, kInput, 0, 1), kInvalidArgument);
    EXPECT_EQ(component->setIoMode(9), kInvalidArgument);

    EXPECT_EQ(controller->setParamNormalized(4242, 0.5), kInvalidArgument);
    EXPECT_EQ(controller->setParamNormalized(Korvel::Threshold, nan), kInvalidArgument);
    EXPECT_EQ(controller->setParamNormalized(programId, nan), kInvalidArgument);
    EXPECT_EQ(controller->getParamNormalized(4242), 0.0);
    String128 shown{};
    EXPECT_EQ(controller->getParamStringByValue(4242, 0.5, shown), kInvalidArgument);
    EXPECT_EQ(controller->getParamStringByValue(Korvel::Ceiling, nan, shown), kInvalidArgument);
    EXPECT_EQ(controller->getParamStringByValue(Korvel::Ceiling, 0.5, nullptr), kInvalidArgument);
    ParamValue value = 0.25;
    const char16 words[] = u"loud";
    EXPECT_EQ(controller->getParamValueByString(Korvel::Ceiling, const_cast<char16*>(words), value),
              kResultFalse);
    EXPECT_EQ(controller->getParamValueByString(programId, const_cast<char16*>(words), value),
              kResultFalse);
    EXPECT_EQ(controller->getParamValueByString(4242, const_cast<char16*>(words), value),
              kInvalidArgument);
    EXPECT_EQ(controller->getParamValueByString(Korvel::Ceiling, nullptr, value), kInvalidArgument);
    EXPECT_EQ(value, 0.25);
    EXPECT_EQ(controller->plainParamToNormalized(Korvel::Ceiling, nan), 0.0);

    // Values far outside 0..1 (and beyond a float) read as the nearest bound.
    const double inf = std::numeric_limits<double>::infinity();
    String128 atBound{};
    for (const ParamID id : {ParamID(Korvel::GainMode), ParamID(Korvel::OsRate),
                             ParamID(Korvel::Lookahead), ParamID(Korvel::Power), programId}) {
        for (const double far : {1e300, inf, -1e300, -inf}) {
            ASSERT_EQ(controller->getParamStringByValue(id, far, shown), kResultOk) << id;
            controller->getParamStringByValue(id, far > 0 ? 1.0 : 0.0, atBound);
            EXPECT_EQ(vst3test::text(shown), vst3test::text(atBound)) << id << " at " << far;
            EXPECT_EQ(controller->normalizedParamToPlain(id, far),
                      controller->normalizedParamToPlain(id, far > 0 ? 1.0 : 0.0))
                << id << " at " << far;
        }
    }
    EXPECT_EQ(controller->plainParamToNormalized(Korvel::Ceiling, 1e300), 1.0);
    EXPECT_EQ(controller->plainParamToNormalized(Korvel::Ceiling, -inf), 0.0);
    EXPECT_EQ(controller->createView("editor"), nullptr);
    EXPECT_EQ(vst3.state(), state);

    // Far outside 0..1 a value is the nearest bound, as through VST 2.4.
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {44100.0, 512});
    for (const double far : {1e300, -1e300, inf, -inf}) {
        EXPECT_EQ(controller->setParamNormalized(Korvel::Threshold, far), kResultOk);
        vst->setParameterValue(Korvel::Threshold, far > 0 ? 1.0f : 0.0f);
        EXPECT_EQ(vst3.state(), vst->stateChunk()) << far;
    }
    controller->setParamNormalized(Korvel::Threshold,
                                   korvel_test::normalisedValue(Korvel::Threshold, -3.0f));
    ASSERT_EQ(vst3.state(), state);

    // Changes no parameter of ours carries, NaN, or aimed at a meter, and a
    // block of doubles, are all ignored; the output is the reference's.
    vst3.activate();
    ParamChanges changes;
    changes.add(4242, 0, 0.5);
    changes.add(programId + 1, 0, 0.5);
    changes.add(Korvel::Threshold, 0, nan);
    changes.add(Korvel::Power, 10, nan);
    changes.add(Korvel::PeakLeft, 0, 1.0);
    changes.add(programId, 3, nan);
    Stereo played = input;
    std::vector<float> outLeft(512), outRight(512);
    AudioBusBuffers inBus{}, outBus{};
    ProcessData doublesData = blockOf(inBus, outBus, 512);
    doublesData.symbolicSampleSize = kSample64;
    EXPECT_EQ(processor->process(doublesData), kInvalidArgument);
    vst3.process(played.left, played.right, 512, &changes);
    expectSameBits(reference, played, "after refused requests");
}

TEST(Vst3Hostile, EmptyAndBrokenBlocksAreSafe)
{
    Vst3Instance vst3(module(), 44100.0, 256);
    vst3.activate();
    std::vector<float> in(256, 0.25f), out(256, 0.75f);

    // 0 frames: the audio stays untouched, the changes still count.
    ParamChanges changes;
    changes.add(Korvel::Threshold, 0, 0.125);
    EXPECT_EQ(vst3.processBlock(in.data(), in.data(), out.data(), out.data(), 0, &changes),
              kResultOk);
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(vst3.controller()->getParamNormalized(Korvel::Threshold), 0.125);
    EXPECT_EQ(vst3.processBlock(in.data(), in.data(), out.data(), out.data(), -5),
              kInvalidArgument);
    EXPECT_EQ(out[0], 0.75f);

    // No buses, no channel arrays, a mono bus, a missing channel.
    AudioBusBuffers inBus{}, outBus{};
    ProcessData data = blockOf(inBus, outBus, 256);
    data.numInputs = data.numOutputs = 0;
    EXPECT_EQ(vst3.processor()->process(data), kResultOk);
    data.numInputs = data.numOutputs = 1;
    inBus.numChannels = 2;
    outBus.numChannels = 2;
    EXPECT_EQ(vst3.processor()->process(data), kResultOk);
    float* outputs[2] = {out.data(), nullptr};
    outBus.channelBuffers32 = outputs;
    EXPECT_EQ(vst3.processor()->process(data), kResultOk) << "no input channels, one output";
    EXPECT_EQ(out[100], 0.0f) << "silence in, silence out";
    float* inputs[2] = {in.data(), in.data()};
    inBus.channelBuffers32 = inputs;
    inBus.numChannels = 1;
    std::fill(out.begin(), out.end(), 0.75f);
    EXPECT_EQ(vst3.processor()->process(data), kResultOk) << "mono input bus";
    EXPECT_EQ(out[100], 0.0f);
    outBus.numChannels = 1;
    std::fill(out.begin(), out.end(), 0.75f);
    EXPECT_EQ(vst3.processor()->process(data), kResultOk) << "mono output bus";
    EXPECT_EQ(out[100], 0.75f) << "an output bus it cannot fill is left alone";
}

// Calls in an order no host should use, and the orders Ardour uses: the
// scanner's setProcessing(0) and setActive(0) without an activation, two
// initialize and terminate calls, processing before activation, set-up
// while active. None of them crashes or leaves the instance unusable.
TEST(Vst3Hostile, CallsOutOfOrderLeaveAWorkingInstance)
{
    const Uid componentIid = IComponent_iid;
    void* object = nullptr;
    ASSERT_EQ(module().factory()->createInstance(
                  module().classId(), reinterpret_cast<FIDString>(componentIid.bytes), &object),
              kResultOk);
    auto* component = static_cast<IComponent*>(object);
    EXPECT_EQ(component->terminate(), kResultOk);
    void* found = nullptr;
    ASSERT_EQ(component->queryInterface(IAudioProcessor_iid.bytes, &found), kResultOk);
    auto* processor = static_cast<IAudioProcessor*>(found);
    EXPECT_EQ(processor->setProcessing(0), kResultOk);
    EXPECT_EQ(component->setActive(0), kResultOk);
    EXPECT_EQ(processor->getLatencySamples(), 133u);

    std::vector<float> in(128, 0.5f), out(128, 1.0f);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {out.data(), out.data()};
    AudioBusBuffers inBus{2, 0, {inputs}}, outBus{2, 0, {outputs}};
    ProcessData data = blockOf(inBus, outBus, 128);
    EXPECT_EQ(processor->process(data), kResultOk) << "before any set-up";
    for (float sample : out)
        ASSERT_TRUE(std::isfinite(sample));

    EXPECT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(component->initialize(nullptr), kResultOk);
    EXPECT_EQ(component->setActive(1), kResultOk);
    ProcessSetup setup{kRealtime, kSample32, 1024, 96000.0};
    EXPECT_EQ(processor->setupProcessing(setup), kResultOk) << "while active";
    data.numSamples = 1024;
    std::vector<float> longIn(1024, 0.5f), longOut(1024, 1.0f);
    inputs[0] = inputs[1] = longIn.data();
    outputs[0] = outputs[1] = longOut.data();
    EXPECT_EQ(processor->process(data), kResultOk);
    EXPECT_EQ(component->setActive(1), kResultOk) << "twice";
    EXPECT_EQ(processor->process(data), kResultOk);
    for (float sample : longOut)
        ASSERT_TRUE(std::isfinite(sample));
    EXPECT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk);
    EXPECT_EQ(component->terminate(), kResultOk) << "once more than initialised";
    processor->release();
    EXPECT_EQ(component->release(), 0u);
}

} // namespace
