// Korvel's LV2 library as a host meets it, through our raw host: the same
// output bits as the VST 2.4 library for the same settings, the state chunk
// shared by both formats, the latency and meter outputs, and the answers to
// bad input.
#include "effect/korvel.h"
#include "host/plugin_host.h"
#include "tests/lv2/lv2_raw_host.h"
#include "tests/support/format_compare.h"

#include "lv2/atom/atom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using korvel_test::anyNonZero;
using korvel_test::expectSameBits;
using korvel_test::Stereo;
using korvel_test::testSignal;
using lv2test::Lv2Instance;
using lv2test::parameterPort;
using lv2test::RawLv2Host;
using lv2test::StoredValue;

const char* const pluginUri = "https://korvel.audio/plugins/korvel";

using korvel_test::plainValuesOf;
using korvel_test::Settings;

const Korvel& table()
{
    return korvel_test::korvelTable();
}

float normalised(int index, float plainValue)
{
    return korvel_test::normalisedValue(index, plainValue);
}

// Writes only the ports named in the settings; the others keep what they held. The plug-in is not
// called here, so the new values count from the next run().
void applyLv2(Lv2Instance& lv2, const Settings& settings)
{
    for (const auto& [index, plainValue] : plainValuesOf(settings))
        lv2.control(parameterPort(index)) = plainValue;
}

Stereo renderVst(double rate, int blockSize, const Settings& settings, const Stereo& input,
                 const Settings* midway = nullptr)
{
    return korvel_test::renderVst(KORVEL_PLUGIN_PATH, rate, blockSize, settings, input, midway);
}

// The LV2 counterpart of renderVst, with the same order of steps and the same split. It copies
// each half because Lv2Instance::process overwrites the vectors it is given, while the input has
// to stay intact for the other render.
Stereo renderLv2(RawLv2Host& host, double rate, int blockSize, const Settings& settings,
                 const Stereo& input, const Settings* midway = nullptr)
{
    Lv2Instance lv2(host, rate, blockSize);
    applyLv2(lv2, settings);
    lv2.activate();
    const int frames = int(input.left.size());
    const int half = midway != nullptr ? frames / 2 : frames;
    Stereo first{std::vector<float>(input.left.begin(), input.left.begin() + half),
                 std::vector<float>(input.right.begin(), input.right.begin() + half)};
    lv2.process(first.left, first.right, blockSize);
    if (midway == nullptr)
        return first;
    applyLv2(lv2, *midway);
    Stereo second{std::vector<float>(input.left.begin() + half, input.left.end()),
                  std::vector<float>(input.right.begin() + half, input.right.end())};
    // Blocks are counted afresh in this call, so the change always falls on a block boundary. With
    // 6000 frames in blocks of 37, the first half ends in a short block of 6 frames and this half
    // starts with a full one.
    lv2.process(second.left, second.right, blockSize);
    first.left.insert(first.left.end(), second.left.begin(), second.left.end());
    first.right.insert(first.right.end(), second.right.begin(), second.right.end());
    return first;
}

// GoogleTest builds a new fixture for each test, so each one gets its own host with its own URI
// table.
class Lv2Plugin : public ::testing::Test
{
  protected:
    RawLv2Host host{KORVEL_LV2_PATH};
};

TEST_F(Lv2Plugin, DescribesOnePluginUnderItsUri)
{
    EXPECT_STREQ(host.descriptor()->URI, pluginUri);
    // A host lists plug-ins by raising the index until it gets null, so null at index 1 means the
    // library holds exactly one.
    EXPECT_EQ(host.descriptorAt(1), nullptr);
    EXPECT_NE(host.stateInterface(), nullptr);
}

// The same settings give the same bits as the VST 2.4 library, whatever the
// rate and block size; programs arrive as their values in the control ports,
// as an LV2 preset sets them.
TEST_F(Lv2Plugin, OutputMatchesTheVstLibraryBitForBit)
{
    const Stereo input = testSignal(12000);
    for (const korvel_test::FormatRun& run : korvel_test::formatRuns) {
        for (const korvel_test::FormatCase& c : korvel_test::formatCases()) {
            const std::string what = korvel_test::describeRun(c.name, run);
            const Stereo vst = renderVst(run.rate, run.blockSize, c.settings, input, c.change);
            const Stereo lv2 =
                renderLv2(host, run.rate, run.blockSize, c.settings, input, c.change);
            ASSERT_TRUE(anyNonZero(vst)) << what;
            expectSameBits(vst, lv2, what);
        }
    }
}

// ---- State ----

class Lv2State : public Lv2Plugin
{
  protected:
    // The base class builds the host before these members are set. Mapping through that same host
    // matters, because the plug-in gets its numbers from the same table and equal URIs must yield
    // equal numbers.
    LV2_URID chunkKey = host.map(std::string(pluginUri) + "#chunk");
    LV2_URID chunkType = host.map(LV2_ATOM__Chunk);

    // Builds what a host would hand back on restore: a single property under the chunk key. The
    // type is a parameter so that a test can pass a wrong one.
    std::map<LV2_URID, StoredValue> stateOf(const std::vector<std::uint8_t>& bytes, LV2_URID type)
    {
        return {{chunkKey, StoredValue{bytes, type, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE}}};
    }

    // Saves the instance's state and checks the type and flags on the way. It returns a value, so
    // it cannot use the ASSERT macros; a missing chunk is recorded as a failure and returned as an
    // empty vector.
    std::vector<std::uint8_t> savedChunk(Lv2Instance& lv2)
    {
        std::map<LV2_URID, StoredValue> saved;
        EXPECT_EQ(host.save(lv2.handle(), saved), LV2_STATE_SUCCESS);
        const auto found = saved.find(chunkKey);
        if (found == saved.end()) {
            ADD_FAILURE() << "no chunk saved";
            return {};
        }
        EXPECT_EQ(found->second.type, chunkType);
        // The mask checks that both flags are set and ignores any others.
        EXPECT_EQ(found->second.flags & (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE),
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        return found->second.bytes;
    }

    // A VST 2.4 chunk with settings that LV2 ports cannot express: a gain
    // mode cell at 0.3 (plain 1, "No Gain" in processing).
    std::vector<std::uint8_t> vstChunk()
    {
        auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
        vst->setParameterValue(Korvel::Threshold, normalised(Korvel::Threshold, -9.0f));
        // Passed as a raw normalised value, unlike the neighbouring lines, because converting from
        // a plain value could not produce this in-between position.
        vst->setParameterValue(Korvel::GainMode, 0.3f);
        vst->setParameterValue(Korvel::Release, normalised(Korvel::Release, 40.0f));
        return vst->stateChunk();
    }
};

// Settings move between the formats: a VST 2.4 chunk restored into the LV2
// instance is saved back byte for byte and plays like the VST instance.
TEST_F(Lv2State, ChunkMovesBetweenTheFormatsUnchanged)
{
    const std::vector<std::uint8_t> chunk = vstChunk();
    ASSERT_EQ(chunk.size(), 284u);

    Lv2Instance lv2(host, 48000.0, 256);
    lv2.activate();
    // No block has run yet, so the first run() meets both the restored settings and the ports'
    // default values.
    ASSERT_EQ(host.restore(lv2.handle(), stateOf(chunk, chunkType)), LV2_STATE_SUCCESS);
    EXPECT_EQ(savedChunk(lv2), chunk);

    // The ports still hold the defaults the host put there; the restored
    // settings win over them.
    const Stereo input = testSignal(6000);
    Stereo played = input;
    lv2.process(played.left, played.right, 256);

    auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    ASSERT_TRUE(vst->setStateChunk(chunk));
    vst->restart();
    Stereo expected = input;
    const float* inputs[2] = {input.left.data(), input.right.data()};
    float* outputs[2] = {expected.left.data(), expected.right.data()};
    vst->process(inputs, outputs, 6000);
    expectSameBits(expected, played, "restored from a VST 2.4 chunk");

    // A port the host moves afterwards takes effect again.
    lv2.control(parameterPort(Korvel::Threshold)) = -20.0f;
    lv2.run(64);
    auto again = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
    // The chunk is read back through a VST instance, so the test needs no knowledge of the layout
    // of its bytes. The comparison then happens in normalised values, with a small tolerance for
    // rounding.
    ASSERT_TRUE(again->setStateChunk(savedChunk(lv2)));
    EXPECT_NEAR(again->parameterValue(Korvel::Threshold), normalised(Korvel::Threshold, -20.0f),
                1e-6f);
}

// Damaged or foreign state is refused as effSetChunk refuses it: a wrong
// type or a missing property changes nothing; a cut chunk keeps what came
// before the cut, exactly as the VST 2.4 library does.
TEST_F(Lv2State, DamagedStateIsRefusedAsByTheVstLibrary)
{
    const std::vector<std::uint8_t> chunk = vstChunk();
    std::vector<std::uint8_t> badMagic = chunk;
    badMagic[0] = 'X';
    const std::vector<std::uint8_t> cut(chunk.begin(), chunk.begin() + 60);
    const std::vector<std::uint8_t> tooShort(chunk.begin(), chunk.begin() + 11);
    struct Case
    {
        const char* name;
        std::map<LV2_URID, StoredValue> state;
        LV2_State_Status status;
        bool vstAccepts;
        // Points at vectors declared before the table, which therefore outlive it. An empty vector
        // means the VST side is given nothing and stays at its defaults.
        const std::vector<std::uint8_t>* vstBytes; // what the VST side is given
    };
    const std::vector<std::uint8_t> none;
    // "No chunk at all" and "empty" differ on purpose: for the first the host's retrieve returns
    // null, for the second a valid pointer with size 0, and each has its own status.
    const Case cases[] = {
        {"wrong type", stateOf(chunk, host.map(LV2_ATOM__String)), LV2_STATE_ERR_BAD_TYPE, false,
         &none},
        {"no chunk at all", {}, LV2_STATE_ERR_NO_PROPERTY, false, &none},
        {"wrong magic", stateOf(badMagic, chunkType), LV2_STATE_ERR_UNKNOWN, false, &badMagic},
        {"shorter than a header", stateOf(tooShort, chunkType), LV2_STATE_ERR_UNKNOWN, false,
         &tooShort},
        {"cut inside the entries", stateOf(cut, chunkType), LV2_STATE_ERR_UNKNOWN, false, &cut},
        {"empty", stateOf({}, chunkType), LV2_STATE_ERR_UNKNOWN, false, &none},
    };
    for (const Case& c : cases) {
        Lv2Instance lv2(host, 48000.0, 256);
        lv2.activate();
        EXPECT_EQ(host.restore(lv2.handle(), c.state), c.status) << c.name;

        auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
        if (!c.vstBytes->empty()) {
            EXPECT_EQ(vst->setStateChunk(*c.vstBytes), c.vstAccepts) << c.name;
        }
        // Checks what a refused restore leaves behind, not just its status. Where the VST side got
        // no bytes, the LV2 instance must still save the default chunk; for the cut chunk both
        // must have kept the same part.
        EXPECT_EQ(savedChunk(lv2), vst->stateChunk()) << c.name;
    }
}

// A chunk that carries only the values given, by id, as a host or an older
// version may hand one over.
std::vector<std::uint8_t> chunkOf(const std::vector<std::pair<int, float>>& values)
{
    std::vector<std::uint8_t> chunk = {'T', 'A', 'M', 'B', 2, 0, 0, 0, std::uint8_t(values.size()),
                                       0,   0,   0};
    const auto appendFloat = [&chunk](float value) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &value, 4); // little-endian machines only, as the tests run
        chunk.insert(chunk.end(), bytes, bytes + 4);
    };
    for (const auto& [index, plainValue] : values) {
        const std::string& id = table().parameters()[std::size_t(index)].id;
        chunk.push_back(std::uint8_t(id.size()));
        chunk.insert(chunk.end(), id.begin(), id.end());
        appendFloat(plainValue);
        appendFloat(normalised(index, plainValue));
    }
    chunk.insert(chunk.end(), 4, 0); // no extra state
    return chunk;
}

// Ceiling and threshold ports moved after activation and before a restore:
// the restore's own values win, and every change it did not carry still
// takes effect in the next block. A refused restore changes nothing.
TEST_F(Lv2State, ARestoreDropsNoPendingPortChangeItDidNotReplace)
{
    const std::vector<std::uint8_t> chunk = vstChunk();
    std::vector<std::uint8_t> badMagic = chunk;
    badMagic[0] = 'X';
    // Cut inside the second entry: only the ceiling was applied.
    const std::vector<std::uint8_t> cutAfterCeiling(chunk.begin(), chunk.begin() + 40);
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> chunk;
        LV2_State_Status status;
        Settings meant;
    };
    const Case cases[] = {
        {"refused (wrong magic)",
         badMagic,
         LV2_STATE_ERR_UNKNOWN,
         {-1, {{Korvel::Ceiling, -9.0f}, {Korvel::Threshold, -20.0f}}}},
        {"carrying only the threshold",
         chunkOf({{Korvel::Threshold, -6.0f}}),
         LV2_STATE_SUCCESS,
         {-1, {{Korvel::Ceiling, -9.0f}, {Korvel::Threshold, -6.0f}}}},
        {"carrying only the ceiling",
         chunkOf({{Korvel::Ceiling, -0.5f}}),
         LV2_STATE_SUCCESS,
         {-1, {{Korvel::Ceiling, -0.5f}, {Korvel::Threshold, -20.0f}}}},
        {"cut after the ceiling",
         cutAfterCeiling,
         LV2_STATE_ERR_UNKNOWN,
         {-1, {{Korvel::Ceiling, -0.5f}, {Korvel::Threshold, -20.0f}}}},
    };
    const Stereo input = testSignal(6000);
    for (const Case& c : cases) {
        Lv2Instance lv2(host, 48000.0, 256);
        lv2.activate();
        lv2.control(parameterPort(Korvel::Ceiling)) = -9.0f;
        lv2.control(parameterPort(Korvel::Threshold)) = -20.0f;
        EXPECT_EQ(host.restore(lv2.handle(), stateOf(c.chunk, chunkType)), c.status) << c.name;
        Stereo played = input;
        lv2.process(played.left, played.right, 256);
        expectSameBits(renderVst(48000.0, 256, c.meant, input), played, c.name);
    }
}

// A host that ignores lv2:integer may put 1.4 or 0.6 in the gain mode port:
// the mode processed is the nearest one, and it is the one saved.
TEST_F(Lv2State, AFractionalGainModeProcessesTheModeItSaves)
{
    const Stereo input = testSignal(6000);
    for (const float given : {0.4f, 0.6f, 1.4f, 1.6f}) {
        const std::string what = "gain mode port at " + std::to_string(given);
        const float mode = std::round(given);
        Lv2Instance lv2(host, 48000.0, 256);
        lv2.control(parameterPort(Korvel::GainMode)) = given;
        lv2.activate();
        Stereo played = input;
        lv2.process(played.left, played.right, 256);
        expectSameBits(renderVst(48000.0, 256, {-1, {{Korvel::GainMode, mode}}}, input), played,
                       what);

        auto reloaded = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 256});
        ASSERT_TRUE(reloaded->setStateChunk(savedChunk(lv2))) << what;
        EXPECT_EQ(reloaded->parameterValue(Korvel::GainMode), normalised(Korvel::GainMode, mode))
            << what;
    }
}

TEST_F(Lv2State, WithoutUridMapTheInstanceWorksButKeepsNoState)
{
    // This host passes a feature list holding only the terminating null, so the plug-in has no way
    // to turn URIs into numbers.
    RawLv2Host bare(KORVEL_LV2_PATH, false);
    Lv2Instance lv2(bare, 44100.0, 128);
    lv2.activate();
    Stereo signal = testSignal(1000);
    lv2.process(signal.left, signal.right, 128);
    EXPECT_TRUE(anyNonZero(signal));
    std::map<LV2_URID, StoredValue> saved;
    EXPECT_EQ(bare.save(lv2.handle(), saved), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_TRUE(saved.empty());
    // The map is empty, yet the expected answer is the missing feature and not the missing
    // property, so that check has to come first.
    EXPECT_EQ(bare.restore(lv2.handle(), saved), LV2_STATE_ERR_NO_FEATURE);
}

// ---- Output ports ----

TEST_F(Lv2Plugin, LatencyReads133FromConnectionOn)
{
    Lv2Instance lv2(host, 44100.0, 64);
    // So far only instantiate and connect_port have run, and only the latter is given the port's
    // address, so the value has to be written on connection.
    EXPECT_EQ(lv2.control(lv2test::latencyPort), 133.0f) << "before activation";
    lv2.activate();
    lv2.run(0);
    EXPECT_EQ(lv2.control(lv2test::latencyPort), 133.0f) << "after an empty run";
    // Raises settings that might be expected to lengthen the delay. The reported latency must stay
    // fixed, so a host never has to realign its tracks.
    lv2.control(parameterPort(Korvel::OsRate)) = 1.0f;
    lv2.control(parameterPort(Korvel::Lookahead)) = 1.5f;
    lv2.run(64);
    EXPECT_EQ(lv2.control(lv2test::latencyPort), 133.0f) << "at the longest setting";
}

TEST_F(Lv2Plugin, MetersMoveWithTheSignalAndRestWithout)
{
    Lv2Instance lv2(host, 48000.0, 480);
    // None of the host's default control values is -48, so this reading must come from the
    // plug-in.
    EXPECT_EQ(lv2.control(parameterPort(Korvel::PeakLeft)), -48.0f) << "resting value on connect";
    EXPECT_EQ(lv2.control(parameterPort(Korvel::GrMeter)), 1.0f);
    lv2.activate();
    // One second of signal, played as 100 blocks of 480 frames. The ports are then read as the
    // last block left them.
    Stereo signal = testSignal(48000);
    lv2.process(signal.left, signal.right, 480);

    const float peakLeft = lv2.control(parameterPort(Korvel::PeakLeft));
    EXPECT_GT(peakLeft, -6.0f);
    EXPECT_LE(peakLeft, 0.0f);
    // The bound is lower than for the left channel because the right one carries only 0.8 of the
    // wave.
    EXPECT_GT(lv2.control(parameterPort(Korvel::PeakRight)), -12.0f);
    EXPECT_GT(lv2.control(parameterPort(Korvel::Loudness)), -20.0f);
    // The two reduction outputs move in opposite directions as the limiter works: this one rises
    // above 1 while the next falls below it.
    EXPECT_GT(lv2.control(parameterPort(Korvel::GainReduction)), 1.0f);
    EXPECT_LT(lv2.control(parameterPort(Korvel::GrMeter)), 1.0f);
    EXPECT_GT(lv2.control(parameterPort(Korvel::Integrated)), -36.0f);
}

// ---- Bad input ----

TEST_F(Lv2Plugin, AnEmptyRunLeavesTheAudioUntouched)
{
    Lv2Instance lv2(host, 44100.0, 64);
    lv2.activate();
    // Ports 0 and 1 are the inputs, 2 and 3 the outputs. Filling the outputs with a non-zero value
    // makes even a write of silence visible.
    for (int port = 0; port < 4; ++port)
        std::fill(lv2.audio(port), lv2.audio(port) + 64, 0.25f);
    lv2.run(0);
    for (int port = 2; port < 4; ++port)
        EXPECT_EQ(lv2.audio(port)[0], 0.25f);
}

// Ports the host never connected: a missing control keeps its value, a
// missing audio buffer silences the block instead of being written through.
TEST_F(Lv2Plugin, UnconnectedPortsAreSafe)
{
    const Stereo input = testSignal(2048);
    const Stereo reference = renderLv2(host, 44100.0, 256, {}, input);

    Lv2Instance controlsMissing(host, 44100.0, 256);
    // The constructor has already connected these ports, so null takes the connection away again.
    // The result can match the reference only if the plug-in's own starting values equal the
    // defaults the host writes.
    for (int index = 0; index < int(lv2test::parameterCount); ++index)
        controlsMissing.connect(parameterPort(index), nullptr);
    controlsMissing.connect(lv2test::latencyPort, nullptr);
    controlsMissing.activate();
    Stereo played = input;
    controlsMissing.process(played.left, played.right, 256);
    expectSameBits(reference, played, "no control ports connected");

    for (int missing = 0; missing < 4; ++missing) {
        Lv2Instance lv2(host, 44100.0, 256);
        lv2.connect(std::uint32_t(missing), nullptr);
        lv2.activate();
        std::fill(lv2.audio(0), lv2.audio(0) + 256, 0.5f);
        std::fill(lv2.audio(1), lv2.audio(1) + 256, 0.5f);
        lv2.run(256);
        for (int output = 2; output < 4; ++output) {
            // The missing output has no buffer the plug-in knows of, so only outputs still
            // connected are looked at.
            if (output != missing) {
                EXPECT_EQ(lv2.audio(output)[100], 0.0f) << "audio port " << missing << " missing";
            }
        }
    }
}

// NaN leaves a control where it was; values beyond the range act as the
// nearest bound, as through the VST 2.4 writer.
TEST_F(Lv2Plugin, ControlValuesOutOfRangeAreClampedAndNanIgnored)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        Settings given;
        Settings meant;
    };
    // The given values go through the LV2 ports and the meant ones through the VST library. For
    // example, 1e9 for parameter 3 must sound like 2000, and 0 for parameter 5 like 0.1. An empty
    // list means the defaults, which NaN must leave in place.
    const Case cases[] = {
        {"NaN everywhere",
         {-1, {{0, nan}, {1, nan}, {2, nan}, {3, nan}, {5, nan}, {8, nan}, {15, nan}}},
         {}},
        {"above the range",
         {-1, {{0, 20.0f}, {1, 3.0f}, {3, 1e9f}, {15, 7.0f}, {2, inf}}},
         {-1, {{0, 0.0f}, {1, 0.0f}, {3, 2000.0f}, {15, 1.0f}, {2, 2.0f}}}},
        {"below the range",
         {-1, {{0, -100.0f}, {4, -inf}, {5, 0.0f}, {7, -5.0f}, {2, -3.0f}}},
         {-1, {{0, -12.0f}, {4, 1.0f}, {5, 0.1f}, {7, 0.0f}, {2, 0.0f}}}},
    };
    const Stereo input = testSignal(4096);
    for (const Case& c : cases) {
        const Stereo given = renderLv2(host, 44100.0, 512, c.given, input);
        const Stereo meant = renderVst(44100.0, 512, c.meant, input);
        expectSameBits(meant, given, c.name);
    }

    // A NaN arriving later leaves the value that was set before it.
    const Settings threshold{-1, {{1, -15.0f}}};
    const Settings nanThreshold{-1, {{1, nan}}};
    // The NaN reaches the port at frame 2048, after four blocks of 512. The VST render keeps -15
    // throughout, so any effect of the NaN shows up in the second half.
    expectSameBits(renderVst(44100.0, 512, threshold, input),
                   renderLv2(host, 44100.0, 512, threshold, input, &nanThreshold),
                   "NaN after a value");
}

TEST_F(Lv2Plugin, InPlaceBuffersGiveTheSameBits)
{
    const Stereo input = testSignal(3000);
    const Stereo separate = renderLv2(host, 48000.0, 300, {}, input);

    Lv2Instance lv2(host, 48000.0, 300);
    // Each output now shares its input's buffer, so the plug-in has to read a frame before it
    // overwrites it.
    lv2.connect(2, lv2.audio(0));
    lv2.connect(3, lv2.audio(1));
    lv2.activate();
    Stereo inPlace = input;
    // Lv2Instance::process would copy from the output buffers, which are no longer connected, so
    // the blocks are moved by hand. 3000 frames make exactly ten blocks of 300.
    for (int start = 0; start < 3000; start += 300) {
        std::copy_n(input.left.begin() + start, 300, lv2.audio(0));
        std::copy_n(input.right.begin() + start, 300, lv2.audio(1));
        lv2.run(300);
        std::copy_n(lv2.audio(0), 300, inPlace.left.begin() + start);
        std::copy_n(lv2.audio(1), 300, inPlace.right.begin() + start);
    }
    expectSameBits(separate, inPlace, "in place");
}

// A rate the effect cannot work at is taken as 44100 Hz, as through
// effSetSampleRate.
TEST_F(Lv2Plugin, UnknownSampleRatesPlayAt44100)
{
    const Stereo input = testSignal(3000);
    const Stereo reference = renderLv2(host, 44100.0, 500, {}, input);
    // Zero, a negative rate, NaN and infinity each have to be caught, and a plain "not above zero"
    // test would let infinity through.
    for (double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity()})
        expectSameBits(reference, renderLv2(host, rate, 500, {}, input),
                       "rate " + std::to_string(rate));
}

} // namespace
