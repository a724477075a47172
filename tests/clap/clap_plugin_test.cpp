// Korvel's CLAP module as a host meets it, through our raw host: the entry
// and factory, the extensions, the same output bits as the VST 2.4 library
// for the same settings (parameter events at their offsets included), the
// state shared with the other formats, bypass, latency, meters, and the
// answers to bad input.
#include "effect/korvel.h"
#include "host/plugin_host.h"
#include "tests/clap/clap_raw_host.h"
#include "tests/support/format_compare.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using claptest::ClapHost;
using claptest::ClapInstance;
using claptest::ClapModule;
using claptest::EventList;
using claptest::MemoryInput;
using claptest::MemoryOutput;
using claptest::OutputEvents;
using korvel_test::allFinite;
using korvel_test::anyNonZero;
using korvel_test::expectSameBits;
using korvel_test::FormatCase;
using korvel_test::FormatRun;
using korvel_test::korvelTable;
using korvel_test::normalisedValue;
using korvel_test::plainValuesOf;
using korvel_test::Settings;
using korvel_test::Stereo;
using korvel_test::testSignal;

Stereo renderVst(double rate, int blockSize, const Settings& settings, const Stereo& input,
                 const Settings* midway = nullptr)
{
    return korvel_test::renderVst(KORVEL_PLUGIN_PATH, rate, blockSize, settings, input, midway);
}

// A VST 2.4 chunk with settings no parameter event can make: a gain mode
// cell at 0.3 (plain 1, "No Gain" in processing), beside a threshold of
// -9 dB and a release of 40 ms.
std::vector<std::uint8_t> vstChunk()
{
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    vst->setParameterValue(Korvel::Threshold, normalisedValue(Korvel::Threshold, -9.0f));
    vst->setParameterValue(Korvel::GainMode, 0.3f);
    vst->setParameterValue(Korvel::Release, normalisedValue(Korvel::Release, 40.0f));
    return vst->stateChunk();
}

const char* const pluginId = "audio.korvel.korvel";

// The host's value of a plain value: Power is presented as the bypass.
double clapValue(int index, float plainValue)
{
    return index == Korvel::Power ? 1.0 - double(plainValue) : double(plainValue);
}

bool isMeter(int index)
{
    return (index >= Korvel::PeakLeft && index <= Korvel::Integrated) || index == Korvel::GrMeter;
}

void addEvents(EventList& events, const Settings& settings, std::uint32_t time = 0)
{
    for (const auto& [index, plainValue] : plainValuesOf(settings))
        events.add(time, clap_id(index), clapValue(index, plainValue));
}

void playVst(korvel::PluginInstance& vst, const Stereo& input, Stereo& output, int start,
             int frames)
{
    const float* inputs[2] = {input.left.data() + start, input.right.data() + start};
    float* outputs[2] = {output.left.data() + start, output.right.data() + start};
    vst.process(inputs, outputs, frames);
}

Stereo slice(const Stereo& signal, std::size_t from, std::size_t to)
{
    return {std::vector<float>(signal.left.begin() + long(from), signal.left.begin() + long(to)),
            std::vector<float>(signal.right.begin() + long(from), signal.right.begin() + long(to))};
}

void append(Stereo& to, const Stereo& more)
{
    to.left.insert(to.left.end(), more.left.begin(), more.left.end());
    to.right.insert(to.right.end(), more.right.begin(), more.right.end());
}

// How the settings reach the CLAP instance before the first block.
enum class Delivery
{
    FirstBlockEvents, // parameter events at offset 0 of the first block
    FlushBeforeStart, // params flush before activation
};

Stereo renderClap(ClapModule& module, double rate, int blockSize, const Settings& settings,
                  const Stereo& input, const Settings* midway = nullptr,
                  Delivery delivery = Delivery::FirstBlockEvents)
{
    ClapHost host;
    ClapInstance clap(module, host);
    EventList first;
    addEvents(first, settings);
    if (delivery == Delivery::FlushBeforeStart)
        clap.flush(first);
    clap.start(rate, std::uint32_t(blockSize));
    const std::size_t frames = input.left.size();
    const std::size_t half = midway != nullptr ? frames / 2 : frames;
    Stereo output = slice(input, 0, half);
    clap.render(output.left, output.right, blockSize,
                delivery == Delivery::FirstBlockEvents ? &first : nullptr);
    if (midway != nullptr) {
        EventList change;
        addEvents(change, *midway);
        Stereo rest = slice(input, half, frames);
        clap.render(rest.left, rest.right, blockSize, &change);
        append(output, rest);
    }
    return output;
}

class ClapPlugin : public ::testing::Test
{
  protected:
    ClapModule module{KORVEL_CLAP_PATH};
    ClapHost host;
};

// ---- Entry and factory ----

TEST_F(ClapPlugin, DescribesOnePluginWithItsIdentity)
{
    const clap_plugin_factory_t& factory = module.factory();
    ASSERT_EQ(factory.get_plugin_count(&factory), 1u);
    EXPECT_EQ(factory.get_plugin_descriptor(&factory, 1), nullptr);
    const clap_plugin_descriptor_t* descriptor = factory.get_plugin_descriptor(&factory, 0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(descriptor->clap_version));
    EXPECT_STREQ(descriptor->id, pluginId);
    EXPECT_STREQ(descriptor->name, "Korvel");
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH);
    EXPECT_EQ(descriptor->vendor, vst->vendorName());
    EXPECT_STRNE(descriptor->version, "");
    std::vector<std::string> features;
    for (const char* const* feature = descriptor->features; *feature != nullptr; ++feature)
        features.emplace_back(*feature);
    EXPECT_EQ(features,
              (std::vector<std::string>{"audio-effect", "limiter", "mastering", "stereo"}));
    EXPECT_EQ(module.entry().get_factory("clap.no-such-factory"), nullptr);
    EXPECT_EQ(module.entry().get_factory(nullptr), nullptr);
}

// A host may initialise the entry more than once; the factory serves until
// the last init is matched by its deinit, and again after a new init.
TEST_F(ClapPlugin, EntryInitIsCounted)
{
    const clap_plugin_entry_t& entry = module.entry();
    const clap_plugin_factory_t& factory = module.factory();
    ASSERT_TRUE(module.init());
    module.deinit();
    EXPECT_NE(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr) << "one init still outstanding";
    {
        ClapInstance stillServed(module, host);
    }

    module.deinit();
    EXPECT_EQ(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), nullptr);
    EXPECT_EQ(factory.create_plugin(&factory, host.record(), pluginId), nullptr);
    entry.deinit(); // one more than the inits: ignored
    ASSERT_TRUE(module.init());
    EXPECT_EQ(entry.get_factory(CLAP_PLUGIN_FACTORY_ID), &factory);
    ClapInstance again(module, host);
    EXPECT_NE(again.plugin(), nullptr);
}

TEST_F(ClapPlugin, FactoryRefusesWhatItCannotCreate)
{
    const clap_plugin_factory_t& factory = module.factory();
    EXPECT_EQ(factory.create_plugin(&factory, host.record(), "audio.korvel.other"), nullptr);
    EXPECT_EQ(factory.create_plugin(&factory, host.record(), nullptr), nullptr);
    EXPECT_EQ(factory.create_plugin(&factory, nullptr, pluginId), nullptr);
    clap_host_t oldHost = *host.record();
    oldHost.clap_version = {0, 9, 0};
    EXPECT_EQ(factory.create_plugin(&factory, &oldHost, pluginId), nullptr);
}

// ---- Ports, latency, tail ----

TEST_F(ClapPlugin, OneStereoPortEachWayAndTheLatencyFromCreationOn)
{
    ClapInstance clap(module, host);
    for (const bool isInput : {true, false}) {
        ASSERT_EQ(clap.audioPorts().count(clap.plugin(), isInput), 1u);
        clap_audio_port_info_t info{};
        ASSERT_TRUE(clap.audioPorts().get(clap.plugin(), 0, isInput, &info));
        EXPECT_EQ(info.channel_count, 2u);
        EXPECT_STREQ(info.port_type, CLAP_PORT_STEREO);
        EXPECT_NE(info.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
        EXPECT_EQ(info.in_place_pair, info.id);
        EXPECT_FALSE(clap.audioPorts().get(clap.plugin(), 1, isInput, &info));
        EXPECT_FALSE(clap.audioPorts().get(clap.plugin(), 0, isInput, nullptr));
    }
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH);
    EXPECT_EQ(clap.latency().get(clap.plugin()), 133u) << "before activation";
    EXPECT_EQ(int(clap.tail().get(clap.plugin())), vst->tailSize());
    clap.start(48000.0, 256);
    EventList longest;
    longest.add(0, Korvel::OsRate, 1.0);
    longest.add(0, Korvel::Lookahead, 1.5);
    Stereo signal = testSignal(2048);
    clap.render(signal.left, signal.right, 256, &longest);
    EXPECT_EQ(clap.latency().get(clap.plugin()), 133u) << "at the longest setting";
    EXPECT_EQ(host.latencyChanges, 0);
    EXPECT_EQ(host.restarts, 0);
}

// ---- Parameters ----

TEST_F(ClapPlugin, ParametersAreTheSeventeenByIndexInTheirOwnUnits)
{
    ClapInstance clap(module, host);
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH);
    ASSERT_EQ(clap.params().count(clap.plugin()), 17u);
    for (int index = 0; index < 17; ++index) {
        const tamber::ParameterDescriptor& parameter =
            korvelTable().parameters()[std::size_t(index)];
        clap_param_info_t info{};
        ASSERT_TRUE(clap.params().get_info(clap.plugin(), std::uint32_t(index), &info));
        const std::string what = parameter.name;
        EXPECT_EQ(info.id, clap_id(index)) << what;
        EXPECT_EQ(info.name, index == Korvel::Power ? "Bypass" : vst->parameterName(index)) << what;
        const bool stepped = parameter.kind != tamber::ParameterKind::Continuous;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, stepped) << what;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_READONLY) != 0, isMeter(index)) << what;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_AUTOMATABLE) != 0, !isMeter(index)) << what;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, index == Korvel::Power) << what;
        EXPECT_EQ(info.min_value, double(parameter.minimum)) << what;
        EXPECT_EQ(info.max_value, double(parameter.maximum)) << what;
        // The default as the parameter stores it.
        const float stored = parameter.toPlain(parameter.toNormalised(parameter.defaultValue));
        EXPECT_EQ(info.default_value, clapValue(index, stored)) << what;
        EXPECT_EQ(clap.value(clap_id(index)), clapValue(index, stored)) << what;
    }
    clap_param_info_t info{};
    EXPECT_FALSE(clap.params().get_info(clap.plugin(), 17, &info));
    EXPECT_FALSE(clap.params().get_info(clap.plugin(), 0, nullptr));
    double value = 0.0;
    EXPECT_FALSE(clap.params().get_value(clap.plugin(), 17, &value));
    EXPECT_FALSE(clap.params().get_value(clap.plugin(), CLAP_INVALID_ID, &value));
    EXPECT_FALSE(clap.params().get_value(clap.plugin(), 0, nullptr));
}

// Texts are the VST 2.4 display with its unit, for any value the host asks
// about, without changing the parameter; typed texts are read as the VST 2.4
// library reads them.
TEST_F(ClapPlugin, TextsAreTheEffectsOwn)
{
    ClapInstance clap(module, host);
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH);
    struct Case
    {
        int index;
        float plainValue;
    };
    const Case cases[] = {
        {Korvel::Ceiling, -0.25f}, {Korvel::Threshold, -12.0f}, {Korvel::GainMode, 1.0f},
        {Korvel::GainMode, 0.0f},  {Korvel::Attack, 10.0f},     {Korvel::Release, 250.0f},
        {Korvel::Lookahead, 1.1f}, {Korvel::Link, 33.0f},       {Korvel::Hold, 0.0f},
        {Korvel::OsRate, 1.0f},    {Korvel::PeakLeft, -12.5f},  {Korvel::GrMeter, 0.5f}};
    for (const Case& c : cases) {
        vst->setParameterValue(c.index, normalisedValue(c.index, c.plainValue));
        // The display with its unit, once.
        std::string expected = vst->parameterDisplay(c.index);
        const std::string unit = vst->parameterLabel(c.index);
        if (!unit.empty() && expected.find(unit) == std::string::npos)
            expected += " " + unit;
        EXPECT_EQ(clap.text(clap_id(c.index), clapValue(c.index, c.plainValue)), expected)
            << korvelTable().parameters()[std::size_t(c.index)].name;
    }
    EXPECT_EQ(clap.value(Korvel::Ceiling), -0.5) << "asking for a text changes nothing";
    EXPECT_EQ(clap.text(Korvel::Ceiling, -6.0), "-6.0 dB");
    EXPECT_EQ(clap.text(Korvel::Link, 50.0), "50 %");
    EXPECT_EQ(clap.text(Korvel::GainMode, 1.0), "Loudness Match");
    EXPECT_EQ(clap.text(Korvel::Loudness, -36.0), "-INF LUFS");

    struct Typed
    {
        int index;
        const char* text;
        double value; // NaN: refused
    };
    const double refused = std::numeric_limits<double>::quiet_NaN();
    const Typed typed[] = {
        {Korvel::Ceiling, "-6 dB", -6.0},    {Korvel::Ceiling, "+4", 0.0},
        {Korvel::GainMode, "Maximize", 2.0}, {Korvel::GainMode, "maximize", refused},
        {Korvel::OsRate, "4x", 1.0},         {Korvel::Power, "1", 1.0},
        {Korvel::Power, "0", 0.0},           {Korvel::Threshold, "loud", refused},
        {Korvel::Threshold, "nan", refused}, {Korvel::Threshold, "", refused},
    };
    for (const Typed& t : typed) {
        double value = -1234.0;
        const bool taken =
            clap.params().text_to_value(clap.plugin(), clap_id(t.index), t.text, &value);
        EXPECT_EQ(taken, !std::isnan(t.value)) << t.text;
        if (taken) {
            EXPECT_EQ(value, t.value) << t.text;
        }
    }
    double value = 0.0;
    EXPECT_FALSE(clap.params().text_to_value(clap.plugin(), 0, nullptr, &value));
    EXPECT_FALSE(clap.params().text_to_value(clap.plugin(), 17, "1", &value));
    EXPECT_FALSE(clap.params().text_to_value(clap.plugin(), 0, "-1", nullptr));

    char small[4];
    ASSERT_TRUE(clap.params().value_to_text(clap.plugin(), Korvel::Ceiling, -0.5, small, 4));
    EXPECT_STREQ(small, "-0.");
    EXPECT_FALSE(clap.params().value_to_text(clap.plugin(), Korvel::Ceiling, -0.5, small, 0));
    EXPECT_FALSE(clap.params().value_to_text(clap.plugin(), Korvel::Ceiling, -0.5, nullptr, 4));
    EXPECT_EQ(clap.text(17, 0.0), "<refused>");
    EXPECT_EQ(clap.text(Korvel::Ceiling, std::numeric_limits<double>::quiet_NaN()), "<refused>");
}

// ---- Output against the VST 2.4 library ----

// The same settings give the same bits as the VST 2.4 library, whatever the
// rate and block size; programs arrive as their values, as a host applies a
// parameter set; the settings come as events at the first block's start, or
// through flush before activation.
TEST_F(ClapPlugin, OutputMatchesTheVstLibraryBitForBit)
{
    const Stereo input = testSignal(12000);
    for (const FormatRun& run : korvel_test::formatRuns) {
        for (const FormatCase& c : korvel_test::formatCases()) {
            const std::string what = korvel_test::describeRun(c.name, run);
            const Stereo vst = renderVst(run.rate, run.blockSize, c.settings, input, c.change);
            ASSERT_TRUE(anyNonZero(vst)) << what;
            expectSameBits(vst,
                           renderClap(module, run.rate, run.blockSize, c.settings, input, c.change),
                           what + ", first block's events");
            expectSameBits(vst,
                           renderClap(module, run.rate, run.blockSize, c.settings, input, c.change,
                                      Delivery::FlushBeforeStart),
                           what + ", flush");
        }
    }
}

// Changes timed inside a block act from their own frame: the result is the
// VST 2.4 library's with the block cut at the change points and the values
// set in between. Several changes at one frame all count; a change timed
// before the one before it (out of order) acts where that one does; one
// timed past the block acts from its last frame.
TEST_F(ClapPlugin, TimedChangesActFromTheirOwnFrame)
{
    const int block = 4096;
    const Stereo input = testSignal(3 * block);
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, block});
    Stereo expected = input;
    playVst(*vst, input, expected, 0, block);
    const auto set = [&vst](int index, float plainValue) {
        vst->setParameterValue(index, normalisedValue(index, plainValue));
    };
    set(Korvel::Threshold, -9.0f); // at 0
    playVst(*vst, input, expected, block, 1000);
    set(Korvel::Ceiling, -2.0f); // at 1000
    set(Korvel::Release, 80.0f);
    playVst(*vst, input, expected, block + 1000, 1);
    set(Korvel::Power, 0.0f); // at 1001, and the host's late "at 500" with it
    set(Korvel::Link, 10.0f);
    playVst(*vst, input, expected, block + 1001, block - 1002);
    set(Korvel::Threshold, -1.0f); // timed past the block
    playVst(*vst, input, expected, 2 * block - 1, 1);
    playVst(*vst, input, expected, 2 * block, block);

    ClapInstance clap(module, host);
    clap.start(48000.0, block);
    Stereo played = input;
    EventList second;
    second.add(0, Korvel::Threshold, -9.0);
    second.add(1000, Korvel::Ceiling, -2.0);
    second.add(1000, Korvel::Release, 80.0);
    second.add(1001, Korvel::Power, 1.0);
    second.add(500, Korvel::Link, 10.0);
    second.add(block + 20, Korvel::Threshold, -1.0);
    float* left = played.left.data();
    float* right = played.right.data();
    std::vector<float> copy = played.left, copyRight = played.right;
    ASSERT_EQ(clap.process(copy.data(), copyRight.data(), left, right, block),
              CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(clap.process(copy.data() + block, copyRight.data() + block, left + block,
                           right + block, block, &second),
              CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(clap.process(copy.data() + 2 * block, copyRight.data() + 2 * block, left + 2 * block,
                           right + 2 * block, block),
              CLAP_PROCESS_CONTINUE);
    expectSameBits(expected, played, "changes at 0, 1000, 1001 and past the block");
    EXPECT_EQ(clap.value(Korvel::Threshold), -1.0);
}

// A host sending a change at every frame: the block is cut at the first 64
// change points, and the changes after them act from the last cut, so the
// work stays bounded and the last value holds.
TEST_F(ClapPlugin, AChangeAtEveryFrameCutsABlockAtMost64Times)
{
    const int block = 512;
    const Stereo input = testSignal(2 * block);
    const auto ceilingAt = [](int frame) { return -0.5f - float(frame % 97) / 10.0f; };

    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {44100.0, block});
    Stereo expected = input;
    playVst(*vst, input, expected, 0, block);
    for (int frame = 0; frame < block; ++frame) {
        vst->setParameterValue(Korvel::Ceiling, normalisedValue(Korvel::Ceiling, ceilingAt(frame)));
        if (frame < 64)
            playVst(*vst, input, expected, block + frame, 1);
    }
    playVst(*vst, input, expected, block + 64, block - 64);

    ClapInstance clap(module, host);
    clap.start(44100.0, block);
    EventList everyFrame;
    for (int frame = 0; frame < block; ++frame)
        everyFrame.add(std::uint32_t(frame), Korvel::Ceiling, ceilingAt(frame));
    Stereo first = slice(input, 0, block);
    clap.render(first.left, first.right, block);
    Stereo second = slice(input, block, 2 * block);
    clap.render(second.left, second.right, block, &everyFrame);
    append(first, second);
    expectSameBits(expected, first, "a change at every frame");
    const tamber::ParameterDescriptor& ceiling = korvelTable().parameters()[Korvel::Ceiling];
    EXPECT_EQ(clap.value(Korvel::Ceiling),
              double(ceiling.toPlain(ceiling.toNormalised(ceilingAt(block - 1)))));
}

// ---- State ----

// Settings move between the formats: a VST 2.4 chunk (the LV2 state's bytes
// too) loaded into the CLAP instance is saved back byte for byte, in any
// pieces the stream hands out, and plays as the VST instance does; what the
// CLAP instance saves the VST 2.4 library takes.
TEST_F(ClapPlugin, StateMovesBetweenTheFormatsUnchanged)
{
    const std::vector<std::uint8_t> chunk = vstChunk();
    ASSERT_EQ(chunk.size(), 284u);
    const Stereo input = testSignal(6000);

    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    ASSERT_TRUE(vst->setStateChunk(chunk));
    vst->restart();
    Stereo expected = input;
    playVst(*vst, input, expected, 0, 6000);

    for (const std::size_t piece : {std::size_t(1) << 16, std::size_t(7), std::size_t(1)}) {
        const std::string what = "read " + std::to_string(piece) + " bytes at a time";
        ClapInstance clap(module, host);
        clap.start(48000.0, 256);
        ASSERT_TRUE(clap.load(chunk, piece)) << what;
        EXPECT_EQ(clap.save(), chunk) << what;
        Stereo played = input;
        clap.render(played.left, played.right, 256);
        expectSameBits(expected, played, what);
    }

    ClapInstance clap(module, host);
    EventList moved;
    moved.add(0, Korvel::Ceiling, -3.0);
    moved.add(0, Korvel::Power, 1.0);
    clap.flush(moved);
    MemoryOutput trickle;
    trickle.piece = 5; // a stream that takes five bytes a call
    ASSERT_TRUE(clap.state().save(clap.plugin(), &trickle.stream));
    auto other = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH);
    ASSERT_TRUE(other->setStateChunk(trickle.bytes));
    EXPECT_EQ(other->parameterValue(Korvel::Ceiling), normalisedValue(Korvel::Ceiling, -3.0f));
    EXPECT_EQ(other->parameterValue(Korvel::Power), 0.0f);
}

// Damaged state is refused as the VST 2.4 library refuses it: a cut chunk
// keeps what came before the cut, exactly as there; a stream that fails, or
// a state far too large to be ours, changes nothing.
TEST_F(ClapPlugin, DamagedStateIsRefusedAsByTheVstLibrary)
{
    const std::vector<std::uint8_t> chunk = vstChunk();
    std::vector<std::uint8_t> badMagic = chunk;
    badMagic[0] = 'X';
    korvel_test::Random random(25);
    std::vector<std::uint8_t> noise(300);
    for (std::uint8_t& byte : noise)
        byte = std::uint8_t(random.next());
    std::vector<std::uint8_t> noisyEntries = chunk;
    for (std::size_t i = 12; i < noisyEntries.size(); i += 3)
        noisyEntries[i] = std::uint8_t(random.next());
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"shorter than a header", {chunk.begin(), chunk.begin() + 11}},
        {"cut inside the entries", {chunk.begin(), chunk.begin() + 60}},
        {"wrong magic", badMagic},
        {"random bytes", noise},
        {"random bytes in the entries", noisyEntries},
    };
    for (const Case& c : cases) {
        ClapInstance clap(module, host);
        clap.start(48000.0, 256);
        EXPECT_FALSE(clap.load(c.bytes)) << c.name;
        auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
        if (!c.bytes.empty()) {
            EXPECT_FALSE(vst->setStateChunk(c.bytes)) << c.name;
        }
        EXPECT_EQ(clap.save(), vst->stateChunk()) << c.name;
        Stereo played = testSignal(512);
        clap.render(played.left, played.right, 256);
        EXPECT_TRUE(korvel_test::allFinite(played.left.data(), played.left.size())) << c.name;
    }

    ClapInstance clap(module, host);
    const std::vector<std::uint8_t> before = clap.save();
    MemoryInput failing(chunk);
    failing.piece = 100;
    failing.failAfter = 100;
    EXPECT_FALSE(clap.state().load(clap.plugin(), &failing.stream)) << "stream failing midway";
    std::vector<std::uint8_t> huge = chunk;
    huge.resize(std::size_t(3) << 20);
    EXPECT_FALSE(clap.load(huge)) << "3 MiB";
    EXPECT_EQ(clap.save(), before);

    MemoryOutput full;
    full.piece = 50;
    full.failAfter = 100;
    EXPECT_FALSE(clap.state().save(clap.plugin(), &full.stream)) << "stream failing midway";
    clap_ostream_t noWriter{nullptr, nullptr};
    EXPECT_FALSE(clap.state().save(clap.plugin(), &noWriter));
    EXPECT_FALSE(clap.state().save(clap.plugin(), nullptr));
    EXPECT_FALSE(clap.state().load(clap.plugin(), nullptr));
}

// State belongs to the main thread: a host that says the call comes from its
// audio thread is refused, and nothing changes.
TEST_F(ClapPlugin, StateIsRefusedOnTheAudioThread)
{
    ClapInstance clap(module, host);
    const std::vector<std::uint8_t> before = clap.save();
    host.audioThread = true;
    MemoryOutput output;
    EXPECT_FALSE(clap.state().save(clap.plugin(), &output.stream));
    EXPECT_FALSE(clap.load(vstChunk()));
    EXPECT_FALSE(clap.activate(48000.0, 1, 256));
    host.audioThread = false;
    EXPECT_EQ(clap.save(), before);

    ClapHost bare;
    bare.offerThreadCheck = false;
    bare.audioThread = true; // never asked
    ClapInstance unchecked(module, bare);
    EXPECT_TRUE(unchecked.load(vstChunk()));
}

// ---- Bypass and meters ----

// The host's bypass drives Power through the effect's crossfade: the output
// is the VST 2.4 library's with Power switched off at the same frame, still
// delayed by the latency.
TEST_F(ClapPlugin, TheHostsBypassIsPowerOff)
{
    const Stereo input = testSignal(8192);
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {44100.0, 1024});
    Stereo expected = input;
    playVst(*vst, input, expected, 0, 3000);
    vst->setParameterValue(Korvel::Power, 0.0f);
    playVst(*vst, input, expected, 3000, 8192 - 3000);

    ClapInstance clap(module, host);
    clap.start(44100.0, 1024);
    Stereo played = input;
    Stereo first = slice(played, 0, 3000);
    clap.render(first.left, first.right, 1024);
    Stereo rest = slice(played, 3000, 8192);
    EventList bypass;
    bypass.add(0, Korvel::Power, 1.0);
    clap.render(rest.left, rest.right, 1024, &bypass);
    append(first, rest);
    expectSameBits(expected, first, "bypassed after 3000 frames");
    EXPECT_EQ(clap.value(Korvel::Power), 1.0);
    EXPECT_EQ(clap.text(Korvel::Power, 1.0), "On") << "bypassed";
    EXPECT_EQ(clap.text(Korvel::Power, 0.0), "Off");
    EXPECT_EQ(clap.latency().get(clap.plugin()), 133u);
    // Long after the fade, the output is the input 133 frames late.
    for (int i = 7000; i < 8192; ++i)
        ASSERT_EQ(first.left[std::size_t(i)], input.left[std::size_t(i - 133)]) << i;
}

// The meters go to the host as parameter value events of the block, each
// when it moves; the host's own settings are not echoed. A full output list
// keeps a meter for a later block.
TEST_F(ClapPlugin, MetersGoOutAsParameterEvents)
{
    ClapInstance clap(module, host);
    clap.start(48000.0, 480);
    OutputEvents out;
    EventList settings;
    settings.add(0, Korvel::Threshold, -12.0);
    Stereo signal = testSignal(48000);
    clap.render(signal.left, signal.right, 480, &settings, &out);

    std::vector<double> last(17, std::numeric_limits<double>::quiet_NaN());
    for (const clap_event_param_value_t& event : out.received) {
        ASSERT_EQ(event.header.type, CLAP_EVENT_PARAM_VALUE);
        ASSERT_EQ(event.header.space_id, CLAP_CORE_EVENT_SPACE_ID);
        ASSERT_LT(event.header.time, 480u);
        ASSERT_TRUE(isMeter(int(event.param_id))) << "id " << event.param_id;
        last[event.param_id] = event.value;
    }
    for (int index = 0; index < 17; ++index) {
        if (isMeter(index)) {
            EXPECT_EQ(last[std::size_t(index)], clap.value(clap_id(index))) << "meter " << index;
        }
    }
    EXPECT_GT(last[Korvel::PeakLeft], -6.0);
    EXPECT_GT(last[Korvel::GainReduction], 1.0);
    EXPECT_LT(last[Korvel::GrMeter], 1.0);

    // The same meters as the VST 2.4 library shows.
    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 480});
    vst->setParameterValue(Korvel::Threshold, normalisedValue(Korvel::Threshold, -12.0f));
    vst->restart();
    Stereo input = testSignal(48000);
    Stereo output = input;
    playVst(*vst, input, output, 0, 48000);
    EXPECT_EQ(float(last[Korvel::Loudness]), korvelTable().parameters()[Korvel::Loudness].toPlain(
                                                 vst->parameterValue(Korvel::Loudness)));

    OutputEvents none;
    none.capacity = 0;
    Stereo more = testSignal(4800);
    clap.render(more.left, more.right, 480, nullptr, &none);
    EXPECT_GT(none.refused, 0);
    OutputEvents later;
    std::vector<float> quiet(480, 0.0f), quietRight(480, 0.0f);
    clap.process(quiet.data(), quietRight.data(), quiet.data(), quietRight.data(), 480, nullptr,
                 &later);
    EXPECT_FALSE(later.received.empty()) << "what the full list refused comes later";
}

// ---- Bad input ----

TEST_F(ClapPlugin, CallsOutOfOrderAreRefusedAndPlayNothing)
{
    ClapInstance clap(module, host);
    std::vector<float> in(64, 0.5f), inRight(64, 0.5f), out(64, 0.25f), outRight(64, 0.25f);
    EXPECT_EQ(clap.process(in.data(), inRight.data(), out.data(), outRight.data(), 64),
              CLAP_PROCESS_ERROR)
        << "before activation";
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FALSE(clap.startProcessing()) << "start before activation";
    ASSERT_TRUE(clap.activate(44100.0, 1, 64));
    EXPECT_FALSE(clap.activate(48000.0, 1, 64)) << "activated twice";
    std::fill(out.begin(), out.end(), 0.25f);
    EXPECT_EQ(clap.process(in.data(), inRight.data(), out.data(), outRight.data(), 64),
              CLAP_PROCESS_ERROR)
        << "before start_processing";
    EXPECT_EQ(outRight[63], 0.0f);
    ASSERT_TRUE(clap.startProcessing());
    EXPECT_EQ(clap.process(in.data(), inRight.data(), out.data(), outRight.data(), 64),
              CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(clap.plugin()->get_extension(clap.plugin(), "clap.no-such-extension"), nullptr);
    EXPECT_EQ(clap.plugin()->get_extension(clap.plugin(), nullptr), nullptr);
}

// Rates that are no rate and block sizes no host means are refused, and the
// instance can be activated properly afterwards; a rate the effect cannot
// work at plays as the VST 2.4 library plays it there.
TEST_F(ClapPlugin, ActivationRefusesWhatNoHostMeans)
{
    struct Case
    {
        const char* name;
        double rate;
        std::uint32_t minFrames, maxFrames;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"rate 0", 0.0, 1, 512},
        {"rate -1", -1.0, 1, 512},
        {"rate NaN", nan, 1, 512},
        {"rate infinite", inf, 1, 512},
        {"no frames at most", 48000.0, 0, 0},
        {"min above max", 48000.0, 600, 512},
        {"max beyond any block", 48000.0, 1, 0x80000000u},
    };
    for (const Case& c : cases) {
        ClapInstance clap(module, host);
        EXPECT_FALSE(clap.activate(c.rate, c.minFrames, c.maxFrames)) << c.name;
        EXPECT_FALSE(clap.startProcessing()) << c.name;
        EXPECT_TRUE(clap.activate(48000.0, 1, 512)) << c.name;
    }
    const Stereo input = testSignal(4000);
    expectSameBits(renderVst(1e9, 512, {}, input), renderClap(module, 1e9, 512, {}, input),
                   "at 1e9 Hz");
}

// Deactivated and activated again at another rate, an instance plays as a
// fresh one at that rate, with the settings it kept.
TEST_F(ClapPlugin, ReactivationAtAnotherRatePlaysAsAFreshInstance)
{
    const Settings settings{-1, {{Korvel::Threshold, -10.0f}, {Korvel::OsRate, 1.0f}}};
    const Stereo input = testSignal(6000);
    ClapInstance clap(module, host);
    EventList first;
    addEvents(first, settings);
    clap.start(44100.0, 512);
    Stereo warmUp = input;
    clap.render(warmUp.left, warmUp.right, 512, &first);
    clap.stop();
    clap.start(96000.0, 300);
    Stereo played = input;
    clap.render(played.left, played.right, 300);
    expectSameBits(renderVst(96000.0, 300, settings, input), played, "activated again at 96 kHz");
}

// A block of no frames plays nothing and leaves the buffers alone; its
// changes still count. Missing or empty event lists are no events.
TEST_F(ClapPlugin, EmptyBlocksAndMissingListsAreSafe)
{
    ClapInstance clap(module, host);
    clap.start(44100.0, 256);
    std::vector<float> in(256, 0.5f), inRight(256, 0.5f), out(256, 0.25f), outRight(256, 0.25f);
    EventList change;
    change.add(0, Korvel::Ceiling, -6.0);
    EXPECT_EQ(clap.process(in.data(), inRight.data(), out.data(), outRight.data(), 0, &change),
              CLAP_PROCESS_CONTINUE);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(clap.value(Korvel::Ceiling), -6.0);

    float* inputs[2] = {in.data(), inRight.data()};
    float* outputs[2] = {out.data(), outRight.data()};
    clap_audio_buffer_t input{inputs, nullptr, 2, 0, 0};
    clap_audio_buffer_t output{outputs, nullptr, 2, 0, 0};
    clap_process_t call{};
    call.steady_time = -1;
    call.frames_count = 256;
    call.audio_inputs = &input;
    call.audio_outputs = &output;
    call.audio_inputs_count = 1;
    call.audio_outputs_count = 1;
    call.in_events = nullptr;
    call.out_events = nullptr;
    EXPECT_EQ(clap.process(call), CLAP_PROCESS_CONTINUE) << "no lists at all";
    clap_input_events_t hollow{nullptr, nullptr, nullptr};
    call.in_events = &hollow;
    EXPECT_EQ(clap.process(call), CLAP_PROCESS_CONTINUE) << "a list without functions";
    EventList lying;
    lying.addRaw(nullptr); // get answers null
    call.in_events = lying.list();
    EXPECT_EQ(clap.process(call), CLAP_PROCESS_CONTINUE) << "a list with a null event";
    EXPECT_TRUE(korvel_test::allFinite(out.data(), out.size()));
}

// Buffers the host did not connect: a missing input plays silence, a
// missing output is not written; neither crashes or stops the instance.
TEST_F(ClapPlugin, UnconnectedBuffersAreSafe)
{
    ClapInstance clap(module, host);
    clap.start(44100.0, 128);
    std::vector<float> in(128, 0.5f), inRight(128, 0.5f), out(128, 0.25f), outRight(128, 0.25f);
    float* inputs[2] = {in.data(), inRight.data()};
    float* outputs[2] = {out.data(), outRight.data()};
    float* halfInputs[2] = {in.data(), nullptr};
    struct Case
    {
        const char* name;
        clap_audio_buffer_t input;
        std::uint32_t inputCount;
        bool outputWritten;
        clap_audio_buffer_t output;
        std::uint32_t outputCount;
        float expected; // first output sample afterwards
    };
    const clap_audio_buffer_t good{inputs, nullptr, 2, 0, 0};
    const clap_audio_buffer_t goodOut{outputs, nullptr, 2, 0, 0};
    const Case cases[] = {
        {"no input port", good, 0, true, goodOut, 1, 0.0f},
        {"input without channels", {inputs, nullptr, 0, 0, 0}, 1, true, goodOut, 1, 0.0f},
        {"input without buffers", {nullptr, nullptr, 2, 0, 0}, 1, true, goodOut, 1, 0.0f},
        {"mono input", {inputs, nullptr, 1, 0, 0}, 1, true, goodOut, 1, 0.0f},
        {"one input channel missing", {halfInputs, nullptr, 2, 0, 0}, 1, true, goodOut, 1, 0.0f},
        {"no output port", good, 1, false, goodOut, 0, 0.25f},
        {"output without buffers", good, 1, false, {nullptr, nullptr, 2, 0, 0}, 1, 0.25f},
        {"output without channels", good, 1, false, {outputs, nullptr, 0, 0, 0}, 1, 0.25f},
    };
    for (const Case& c : cases) {
        std::fill(out.begin(), out.end(), 0.25f);
        std::fill(outRight.begin(), outRight.end(), 0.25f);
        clap_audio_buffer_t input = c.input;
        clap_audio_buffer_t output = c.output;
        clap_process_t call{};
        call.frames_count = 128;
        call.audio_inputs = c.inputCount > 0 ? &input : nullptr;
        call.audio_outputs = c.outputCount > 0 ? &output : nullptr;
        call.audio_inputs_count = c.inputCount;
        call.audio_outputs_count = c.outputCount;
        EXPECT_EQ(clap.process(call), CLAP_PROCESS_CONTINUE) << c.name;
        EXPECT_EQ(out[0], c.expected) << c.name;
        EXPECT_EQ(outRight[127], c.expected) << c.name;
    }
    // Connected again, it plays.
    Stereo signal = testSignal(4096);
    clap.render(signal.left, signal.right, 128);
    EXPECT_TRUE(anyNonZero(signal));
}

// Parameter events a host should not send: NaN is ignored, values out of
// range are clamped, unknown ids, meters, other event types, other spaces and
// records too short for a parameter value are passed over. The result is the
// VST 2.4 library's with the values clamped.
TEST_F(ClapPlugin, BadParameterEventsChangeOnlyWhatIsValid)
{
    clap_event_param_value_t otherSpace{};
    otherSpace.header = {sizeof otherSpace, 0, 7, CLAP_EVENT_PARAM_VALUE, 0};
    otherSpace.param_id = Korvel::Ceiling;
    otherSpace.value = -12.0;
    clap_event_param_value_t tooShort = otherSpace;
    tooShort.header = {sizeof(clap_event_header_t) + 4, 0, CLAP_CORE_EVENT_SPACE_ID,
                       CLAP_EVENT_PARAM_VALUE, 0};
    clap_event_param_mod_t modulation{};
    modulation.header = {sizeof modulation, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0};
    modulation.param_id = Korvel::Ceiling;
    modulation.amount = -10.0;

    EventList events;
    events.add(0, Korvel::Threshold, std::numeric_limits<double>::quiet_NaN());
    events.add(0, Korvel::Ceiling, 5.0);                                     // above 0 dB: 0 dB
    events.add(0, Korvel::Attack, -std::numeric_limits<double>::infinity()); // 10 ms
    events.add(0, Korvel::Release, 1e300);                                   // 250 ms
    events.add(0, Korvel::GainMode, 7.0);                                    // Maximize
    events.add(0, 17, -1.0);
    events.add(0, CLAP_INVALID_ID, -1.0);
    events.add(0, Korvel::PeakLeft, -3.0); // a meter: the host cannot set it
    events.addRaw(&otherSpace.header);
    events.addRaw(&tooShort.header);
    events.addRaw(&modulation.header);

    const Stereo input = testSignal(6000);
    ClapInstance clap(module, host);
    clap.start(48000.0, 500);
    Stereo played = input;
    clap.render(played.left, played.right, 500, &events);
    EXPECT_EQ(clap.value(Korvel::Threshold), -3.0);
    EXPECT_EQ(clap.value(Korvel::Ceiling), 0.0);
    EXPECT_EQ(clap.value(Korvel::GainMode), 2.0);
    const Settings clamped{-1,
                           {{Korvel::Ceiling, 0.0f},
                            {Korvel::Attack, 10.0f},
                            {Korvel::Release, 250.0f},
                            {Korvel::GainMode, 2.0f}}};
    expectSameBits(renderVst(48000.0, 500, clamped, input), played, "clamped values");
}

// The main thread's calls (state saved and loaded, values, texts) while the
// audio thread plays blocks with timed changes: nothing may race, and the
// audio stays finite. Both threads make a fixed number of calls.
TEST_F(ClapPlugin, MainThreadCallsRaceWithProcessing)
{
    ClapInstance clap(module, host);
    clap.start(48000.0, 256);
    const std::vector<std::uint8_t> chunk = vstChunk();
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        EventList changes;
        changes.add(0, Korvel::Threshold, -6.0);
        changes.add(100, Korvel::Power, 1.0);
        changes.add(200, Korvel::Power, 0.0);
        OutputEvents out;
        Stereo signal = testSignal(256);
        Stereo output = signal;
        for (int block = 0; block < 400; ++block) {
            out.received.clear();
            clap.process(signal.left.data(), signal.right.data(), output.left.data(),
                         output.right.data(), 256, block % 4 == 0 ? &changes : nullptr, &out);
            if (!allFinite(output.left.data(), 256) || !allFinite(output.right.data(), 256))
                finite = false;
        }
    });
    for (int call = 0; call < 200; ++call) {
        EXPECT_TRUE(clap.load(chunk));
        EXPECT_EQ(clap.save().size(), chunk.size());
        clap.value(Korvel::PeakLeft);
        clap.text(Korvel::Lookahead, 1.0);
    }
    audio.join();
    EXPECT_TRUE(finite);
    ASSERT_TRUE(clap.load(chunk));
    EXPECT_EQ(clap.save(), chunk);
}

// Many instances in one process share nothing: each plays as one alone.
TEST_F(ClapPlugin, ManyInstancesPlayAlike)
{
    const Stereo input = testSignal(2048);
    const Stereo alone = renderClap(module, 44100.0, 256, {}, input);
    std::vector<std::unique_ptr<ClapInstance>> instances;
    for (int i = 0; i < 48; ++i) {
        instances.push_back(std::make_unique<ClapInstance>(module, host));
        instances.back()->start(44100.0, 256);
    }
    std::vector<Stereo> played(instances.size(), input);
    for (std::size_t start = 0; start < 2048; start += 256) {
        for (std::size_t i = 0; i < instances.size(); ++i) {
            Stereo& signal = played[i];
            std::vector<float> inLeft(input.left.begin() + long(start),
                                      input.left.begin() + long(start) + 256);
            std::vector<float> inRight(input.right.begin() + long(start),
                                       input.right.begin() + long(start) + 256);
            instances[i]->process(inLeft.data(), inRight.data(), &signal.left[start],
                                  &signal.right[start], 256);
        }
    }
    for (std::size_t i = 0; i < instances.size(); ++i)
        expectSameBits(alone, played[i], "instance " + std::to_string(i));
}

} // namespace
