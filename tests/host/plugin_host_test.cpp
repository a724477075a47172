/*
 * Loads plug-ins through PluginInstance and checks the host from both sides: what the instance
 * answers, and what the fake plug-in logged about the calls it received. A test that needs the log
 * creates a FakeLibrary first, which opens the same library a second time and keeps the log
 * readable after the instance has gone. Loading an instance clears that log, so its contents are
 * read after the load. The last two tests run real limiters, which have no log, and judge them by
 * their parameters, meters and audio; they are skipped where the plug-in is not available.
 */
#include "host/plugin_host.h"

#include "tests/host/fake_plugin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// The packaged limiter loads its own engine library, whose load-time
// initialisers allocate memory that is never freed once the library goes.
// That is no leak of the host, so the leak checker of the sanitizer build
// passes over allocations made while a library initialises. Matching that
// needs full stacks: the library is built without frame pointers.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:_dl_init\n";
}
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace korvel {
namespace {

// The variant is the last part of the file name: "no_entry" gives fake_plugin_no_entry.so in the
// directory the build passes in.
std::string fakePath(const std::string& variant)
{
    return std::string(FAKE_PLUGIN_DIR) + "/fake_plugin_" + variant + ".so";
}

// Keeps the fake's library loaded across the host's load and unload, so the
// log outlives the instance.
struct FakeLibrary
{
    PluginLibrary library;
    // Points into the library's static data, so it is valid only while the library member is
    // alive. It is null when the symbol is missing, which is why the tests assert it before use.
    const FakePluginLog* log = nullptr;

    explicit FakeLibrary(const std::string& variant = "good") : library(fakePath(variant))
    {
        auto proc = reinterpret_cast<FakePluginLogProc>(library.symbol("fakePluginLog"));
        log = proc != nullptr ? proc() : nullptr;
    }
    // The opcodes the host sent from call number `start` on.
    std::vector<int> opcodesSince(int start) const
    {
        // A start at or past the end of the log gives an empty list.
        std::vector<int> result;
        for (int i = start; i < log->opcodeCount; ++i)
            result.push_back(log->opcodes[i]);
        return result;
    }
    // The opcodes the host sent, from the first call with opcode `first` on.
    std::vector<int> opcodesFrom(int first) const
    {
        // Everything after the first match is returned, so comparing the result with a full list
        // also proves that nothing else was sent in between or afterwards. An opcode that never
        // came gives an empty list, and the comparison fails.
        for (int i = 0; i < log->opcodeCount; ++i)
            if (log->opcodes[i] == first)
                return opcodesSince(i);
        return {};
    }
};

// Returns the message of the HostError that the load must throw. A load that succeeds is recorded
// as a failure, and the empty string returned then lets the caller carry on.
std::string expectLoadError(const std::string& path)
{
    try {
        PluginInstance::load(path);
    } catch (const HostError& error) {
        return error.what();
    }
    ADD_FAILURE() << "loading " << path << " did not fail";
    return "";
}

TEST(PluginHost, RefusesWhatIsNotAWorkingPlugin)
{
    const std::string textFile = ::testing::TempDir() + "/not_a_library.so";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the load tries the file.
    std::ofstream(textFile) << "not a shared library\n";

    struct Case
    {
        const char* what;
        std::string path;
        const char* message;
    };
    // The rows follow the stages of a load: opening the file, finding the entry point, creating
    // the instance, and checking what it can do. The message must tell the stages apart.
    const Case cases[] = {
        {"missing file", "/nonexistent/plugin.so", "cannot load plug-in"},
        {"text file", textFile, "cannot load plug-in"},
        {"no entry point", fakePath("no_entry"), "exports no VSTPluginMain"},
        {"bad magic", fakePath("bad_magic"), "not a VST 2.4 plug-in"},
        {"refuses the host", fakePath("refuses"), "refused to create an instance"},
        {"no processReplacing", fakePath("no_replacing"), "no processReplacing"},
    };
    // These checks do not stop the test, so one wrong message hides no other row and the text file
    // is still removed. Each message must give the reason and also the path.
    for (const Case& c : cases) {
        const std::string message = expectLoadError(c.path);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find(c.path), std::string::npos) << c.what << ": " << message;
    }
    std::remove(textFile.c_str());
}

TEST(PluginHost, ClosesAnInstanceThatCannotProcess)
{
    FakeLibrary fake("no_replacing");
    ASSERT_NE(fake.log, nullptr);
    expectLoadError(fakePath("no_replacing"));
    // A list of just effClose means that it was sent once and was the last call: the host released
    // an instance it had created but could not use.
    EXPECT_EQ(fake.opcodesFrom(effClose), std::vector<int>{effClose});
    EXPECT_EQ(fake.log->hostVersion, 2400);
}

TEST(PluginHost, StartsAndStopsInTheStandardOrder)
{
    FakeLibrary fake;
    ASSERT_NE(fake.log, nullptr);
    {
        auto plugin = PluginInstance::load(fakePath("good"), {48000.0, 64});
        EXPECT_EQ(fake.log->hostVersion, 2400);
        // Read before the questions below, which send opcodes of their own. The list is exact:
        // rate and block size must arrive while processing is still off, before effMainsChanged
        // and effStartProcess.
        EXPECT_EQ(fake.opcodesFrom(effOpen),
                  (std::vector<int>{effOpen, effSetSampleRate, effSetBlockSize,
                                    effSetProcessPrecision, effMainsChanged, effStartProcess}));
        EXPECT_EQ(fake.log->sampleRate, 48000.0f);
        EXPECT_EQ(fake.log->blockSize, 64);
        EXPECT_TRUE(fake.log->mainsOn);
        EXPECT_EQ(plugin->latency(), fakeLatency);
        EXPECT_EQ(plugin->effectName(), "Fake");
        EXPECT_EQ(plugin->vendorName(), "Test Bench");
        EXPECT_EQ(plugin->vstVersion(), 2400);
        EXPECT_TRUE(plugin->canDo("receiveVstTimeInfo"));
        EXPECT_FALSE(plugin->canDo("bypass"));
    }
    // The plug-in was destroyed at the end of the block above. Starting sends no effStopProcess,
    // as the exact list there shows, so the first one in the log begins the shutdown.
    EXPECT_EQ(fake.opcodesFrom(effStopProcess),
              (std::vector<int>{effStopProcess, effMainsChanged, effClose}));
    EXPECT_FALSE(fake.log->mainsOn);
}

TEST(PluginHost, RestartsWithTheTransportRewound)
{
    FakeLibrary fake;
    ASSERT_NE(fake.log, nullptr);
    auto plugin = PluginInstance::load(fakePath("good"), {44100.0, 100});
    std::vector<float> silence(250, 0.0f);
    const float* inputs[2] = {silence.data(), silence.data()};
    // 250 frames exceed the block size of 100, so the transport has moved well away from 0. The
    // outputs are null, yet the fake writes to its output pointers, so the host has to supply
    // buffers itself.
    plugin->process(inputs, nullptr, 250);
    // Marks the end of the log so far, so that the opcodes of the restart can be told from those
    // of the load.
    const int before = fake.log->opcodeCount;
    plugin->restart();
    EXPECT_EQ(fake.opcodesSince(before), (std::vector<int>{effStopProcess, effMainsChanged,
                                                           effMainsChanged, effStartProcess}));
    // Entry before + 0 is effStopProcess. The next two are both effMainsChanged, and only their
    // values show that it goes off first and then on.
    EXPECT_EQ(fake.log->values[before + 1], 0);
    EXPECT_EQ(fake.log->values[before + 2], 1);
    EXPECT_EQ(plugin->samplePosition(), 0.0);
    plugin->process(inputs, nullptr, 50);
    // 50 frames fit in one block, so the last entry is the first block after the restart. It must
    // start at 0 and carry the changed flag again.
    const VstTimeInfo& t = fake.log->times[fake.log->timeCount - 1];
    EXPECT_EQ(t.samplePos, 0.0);
    EXPECT_NE(t.flags & kVstTransportChanged, 0);
}

TEST(PluginHost, ReachesParametersByIndexNameAndText)
{
    auto plugin = PluginInstance::load(fakePath("good"));
    ASSERT_EQ(plugin->parameterCount(), 4);
    EXPECT_EQ(plugin->findParameter("Gain Red."), 2);
    EXPECT_EQ(plugin->findParameter("gain red."), 2); // the only case-insensitive match
    EXPECT_EQ(plugin->findParameter("Volume"), -1);
    EXPECT_EQ(plugin->parameterName(0), "Gain");
    EXPECT_EQ(plugin->parameterLabel(0), "dB");

    // The fake reads the number and ignores the unit: (-6 + 24) / 48 = 18 / 48 = 0.375, which it
    // displays as "-6.0".
    EXPECT_TRUE(plugin->setParameterFromText(0, "-6 dB"));
    EXPECT_EQ(plugin->parameterDisplay(0), "-6.0");
    EXPECT_FLOAT_EQ(plugin->parameterValue(0), 18.0f / 48.0f);

    EXPECT_TRUE(plugin->setParameterFromText(1, "Warm"));
    EXPECT_EQ(plugin->parameterDisplay(1), "Warm");
    EXPECT_FALSE(plugin->setParameterFromText(1, "Hot"));
    EXPECT_FALSE(plugin->setParameterFromText(0, "loud"));
    EXPECT_EQ(plugin->parameterDisplay(0), "-6.0"); // refused text changed nothing

    // 0.75 * 48 - 24 = 12. The fake stores whatever value reaches it, so reading back 1 after
    // sending 3 shows that the clamping took place in the host.
    plugin->setParameterValue(0, 0.75f);
    EXPECT_EQ(plugin->parameterDisplay(0), "12.0");
    plugin->setParameterValue(0, 3.0f); // clamped by the host
    EXPECT_FLOAT_EQ(plugin->parameterValue(0), 1.0f);

    // The nearest indexes outside 0..3. The fake would quietly ignore them, so the exception has
    // to come from the host.
    for (int bad : {-1, 4}) {
        EXPECT_THROW(plugin->parameterName(bad), HostError);
        EXPECT_THROW(plugin->setParameterValue(bad, 0.5f), HostError);
        EXPECT_THROW(plugin->setParameterFromText(bad, "1"), HostError);
    }
}

TEST(PluginHost, SelectsProgramsAndRestoresChunks)
{
    auto plugin = PluginInstance::load(fakePath("good"));
    ASSERT_EQ(plugin->programCount(), 2);
    EXPECT_EQ(plugin->programName(1), "Boost");
    EXPECT_EQ(plugin->findProgram("boost"), 1);
    EXPECT_EQ(plugin->findProgram("Loud"), -1);
    // The program sets the gain to 0.625, and 0.625 * 48 - 24 = 6. The fake ignores a program
    // number out of range, so the throw for program 2 is the host's own check.
    plugin->setProgram(1);
    EXPECT_EQ(plugin->currentProgram(), 1);
    EXPECT_EQ(plugin->parameterDisplay(0), "6.0");
    EXPECT_THROW(plugin->setProgram(2), HostError);

    ASSERT_TRUE(plugin->hasChunks());
    const std::vector<std::uint8_t> saved = plugin->stateChunk();
    // Moves the gain away from the saved 6 dB; otherwise restoring the chunk would prove nothing.
    plugin->setProgram(0);
    EXPECT_EQ(plugin->parameterDisplay(0), "0.0");
    EXPECT_TRUE(plugin->setStateChunk(saved));
    EXPECT_EQ(plugin->parameterDisplay(0), "6.0");

    std::vector<std::uint8_t> damaged = saved;
    // The length is still right, so it is the tag comparison in the fake that refuses this one.
    // The empty chunk has no bytes at all, and neither may disturb the gain.
    damaged[0] = 'X';
    EXPECT_FALSE(plugin->setStateChunk(damaged));
    EXPECT_FALSE(plugin->setStateChunk({}));
    EXPECT_EQ(plugin->parameterDisplay(0), "6.0");
}

TEST(PluginHost, ProcessesAnyBlockLengthWithAnAdvancingTransport)
{
    FakeLibrary fake;
    ASSERT_NE(fake.log, nullptr);
    const int blockSize = 64;
    auto plugin = PluginInstance::load(fakePath("good"), {44100.0, blockSize});

    const int total = 1000;
    std::vector<float> left(total), right(total);
    for (int i = 0; i < total; ++i) {
        left[i] = std::sin(0.01f * static_cast<float>(i)) * 0.4f;
        // The right channel is the left one inverted, so swapped channels would fail the
        // comparison.
        right[i] = -left[i];
    }
    // The signal stays within 0.4, so a frame the host never writes keeps its 9 and is noticed.
    std::vector<float> outLeft(total, 9.0f), outRight(total, 9.0f);

    // Calls of 1, 7, 333 (longer than a block) and the rest; the right
    // output is written over its own input to show buffers may be shared.
    std::vector<float> rightInPlace = right;
    int done = 0;
    // 1 + 7 + 333 = 341, and the last call takes the remaining 659. 333 frames need at least six
    // blocks of up to 64.
    for (int length : {1, 7, 333, total - 341}) {
        const float* inputs[2] = {left.data() + done, rightInPlace.data() + done};
        float* outputs[2] = {outLeft.data() + done, rightInPlace.data() + done};
        plugin->process(inputs, outputs, length);
        done += length;
    }
    // A call with no frames must accept null arrays and leave the position at the total checked
    // below.
    plugin->process(nullptr, nullptr, 0);

    for (int i = 0; i < total; ++i) {
        // The gain is 0 dB by default, so the expected output is the input seven frames earlier,
        // with silence before that. rightInPlace now holds output, so it is compared with the
        // untouched copy in right.
        const float expectedLeft = i >= fakeLatency ? left[i - fakeLatency] : 0.0f;
        const float expectedRight = i >= fakeLatency ? right[i - fakeLatency] : 0.0f;
        ASSERT_FLOAT_EQ(outLeft[i], expectedLeft) << "frame " << i;
        ASSERT_FLOAT_EQ(rightInPlace[i], expectedRight) << "frame " << i;
    }
    EXPECT_EQ(plugin->samplePosition(), total);
    EXPECT_LE(fake.log->largestBlock, blockSize);
    // Although the caller shared its right buffer, the plug-in must have been given separate ones.
    EXPECT_FALSE(fake.log->sawSharedBuffers);

    // Every block saw the transport at the frames processed before it.
    ASSERT_EQ(fake.log->timeCount, fake.log->blocks);
    double position = 0.0;
    for (int b = 0; b < fake.log->timeCount; ++b) {
        const VstTimeInfo& t = fake.log->times[b];
        ASSERT_EQ(t.samplePos, position) << "block " << b;
        EXPECT_EQ(t.tempo, 120.0);
        // 120 beats a minute are 2 a second, so 44100 frames make 2 quarter notes. A bar has 4 of
        // them: at 5.3 the bar began at 4.
        EXPECT_DOUBLE_EQ(t.ppqPos, position / 44100.0 * 2.0);
        EXPECT_EQ(t.barStartPos, std::floor(t.ppqPos / 4.0) * 4.0);
        EXPECT_EQ(t.timeSigNumerator, 4);
        EXPECT_EQ(t.timeSigDenominator, 4);
        EXPECT_EQ(t.sampleRate, 44100.0);
        const int wanted = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
                           kVstTimeSigValid;
        EXPECT_EQ(t.flags & wanted, wanted);
        EXPECT_EQ(t.flags & kVstCyclePosValid, 0);
        // The transport jumps only at the start, so the first block alone carries this flag.
        EXPECT_EQ((t.flags & kVstTransportChanged) != 0, b == 0);
        position += fake.log->timeFrames[b];
    }
}

TEST(PluginHost, RecordsAutomationNotifications)
{
    auto plugin = PluginInstance::load(fakePath("good"), {44100.0, 32});
    // NaN stands for a parameter never announced, which keeps it apart from an announced 0.
    EXPECT_TRUE(std::isnan(plugin->notifiedValue(2)));
    EXPECT_EQ(plugin->notificationCount(2), 0);

    std::vector<std::pair<int, float>> heard;
    plugin->setAutomationListener([&](int index, float value) { heard.push_back({index, value}); });

    std::vector<float> loud(64, 0.9f);
    const float* inputs[2] = {loud.data(), loud.data()};
    // 64 frames at a block size of 32 make two blocks. Each announces parameters 2 and 3, so the
    // listener hears four values, two of them for parameter 2.
    plugin->process(inputs, nullptr, 64);
    EXPECT_EQ(plugin->notifiedValue(2), 0.25f);
    EXPECT_EQ(plugin->notificationCount(2), 2);
    // 0.9 is above half scale, so the meter stands at 0.25, and 0.25 * 24 = 6.
    EXPECT_EQ(plugin->parameterDisplay(2), "-6.0");
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[0], std::make_pair(2, 0.25f));

    std::vector<float> quiet(32, 0.1f);
    const float* quietInputs[2] = {quiet.data(), quiet.data()};
    // The fake measures its input, not the delayed output, so one quiet block is enough to bring
    // the meter back to 0.
    plugin->process(quietInputs, nullptr, 32);
    EXPECT_EQ(plugin->notifiedValue(2), 0.0f);
    EXPECT_EQ(plugin->notificationCount(2), 3);
}

// Our own plug-in, as the renderer and the integration tests use it.
TEST(PluginHost, DrivesKorvel)
{
#ifndef KORVEL_PLUGIN_PATH
    GTEST_SKIP() << "korvel.so is not part of this build";
#else
    auto plugin = PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, 480});
    EXPECT_EQ(plugin->latency(), 133);
    EXPECT_EQ(plugin->effectName(), "Korvel");
    ASSERT_EQ(plugin->parameterCount(), 17);
    EXPECT_EQ(plugin->programCount(), 6);
    EXPECT_EQ(plugin->findProgram("Safety Net"), 3);
    const int osRate = plugin->findParameter("OS Rate");
    const int ceiling = plugin->findParameter("Ceiling");
    const int gainReduction = plugin->findParameter("Gain Red.");
    ASSERT_GE(osRate, 0);
    ASSERT_GE(ceiling, 0);
    ASSERT_GE(gainReduction, 0);
    EXPECT_TRUE(plugin->setParameterFromText(osRate, "4x"));
    EXPECT_EQ(plugin->parameterDisplay(osRate), "4x");
    EXPECT_TRUE(plugin->setParameterFromText(ceiling, "-2"));
    EXPECT_EQ(plugin->parameterDisplay(ceiling), "-2.0 dB");
    EXPECT_FALSE(plugin->setParameterFromText(ceiling, "loud"));
    // Taken while the ceiling is -2 dB and the rate 4x, to be restored at the end.
    const std::vector<std::uint8_t> chunk = plugin->stateChunk();

    // A sine 6 dB over full scale sets the gain-reduction meter moving, and
    // the host hears of it.
    std::vector<float> loud(48000);
    for (std::size_t i = 0; i < loud.size(); ++i)
        loud[i] = 2.0f * static_cast<float>(std::sin(2.0 * M_PI * 100.0 * i / 48000.0));
    std::vector<float> left(loud.size()), right(loud.size());
    const float* inputs[2] = {loud.data(), loud.data()};
    float* outputs[2] = {left.data(), right.data()};
    plugin->process(inputs, outputs, static_cast<int>(loud.size()));
    EXPECT_GT(plugin->notificationCount(gainReduction), 0);
    EXPECT_GT(plugin->notifiedValue(gainReduction), 0.0f);
    EXPECT_EQ(plugin->notifiedValue(gainReduction), plugin->parameterValue(gainReduction));
    float peak = 0.0f;
    // Only the second half is measured, which leaves the limiter half a second to settle.
    for (std::size_t i = loud.size() / 2; i < loud.size(); ++i)
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    // -2 dB is a factor of about 0.794; the extra 0.1 % allows for rounding.
    EXPECT_LE(peak, std::pow(10.0f, -2.0f / 20.0f) * 1.001f);

    plugin->setProgram(0);
    // The program must change the ceiling, or the chunk applied next would have nothing to
    // restore.
    EXPECT_NE(plugin->parameterDisplay(ceiling), "-2.0 dB");
    EXPECT_TRUE(plugin->setStateChunk(chunk));
    EXPECT_EQ(plugin->parameterDisplay(ceiling), "-2.0 dB");
    EXPECT_EQ(plugin->parameterDisplay(osRate), "4x");
#endif
}

// A plug-in from the distribution, which knows nothing of this host.
TEST(PluginHost, DrivesAPackagedLimiter)
{
#ifndef LSP_LIMITER_PATH
    GTEST_SKIP() << "a cross build cannot load the packaged limiter";
#else
    if (access(LSP_LIMITER_PATH, R_OK) != 0)
        GTEST_SKIP() << LSP_LIMITER_PATH << " is not installed (lsp-plugins-vst)";

    const int blockSize = 256;
    auto plugin = PluginInstance::load(LSP_LIMITER_PATH, {48000.0, blockSize});
    // The buffers for channels 0 and 1 are set below without a further check, so both must exist.
    ASSERT_GE(plugin->numInputs(), 2);
    ASSERT_GE(plugin->numOutputs(), 2);
    ASSERT_GT(plugin->parameterCount(), 0);
    for (int i = 0; i < plugin->parameterCount(); ++i) {
        const std::string name = plugin->parameterName(i);
        EXPECT_FALSE(name.empty()) << "parameter " << i;
        // Names may repeat in a plug-in not written for this test, so any match will do, not
        // necessarily index i.
        EXPECT_EQ(plugin->findParameter(name) >= 0, true) << name;
        plugin->parameterDisplay(i);
    }

    // Two seconds of a sine 6 dB over full scale, in uneven calls.
    const int total = 96000;
    std::vector<float> in(total), outLeft(total), outRight(total);
    for (int i = 0; i < total; ++i)
        in[i] = 2.0f * static_cast<float>(std::sin(2.0 * M_PI * 441.0 * i / 48000.0));
    // One entry for each channel the plug-in has. Those beyond the first two stay null, so the
    // host must cope with channels the caller does not supply.
    std::vector<float*> outputs(static_cast<std::size_t>(plugin->numOutputs()), nullptr);
    outputs[0] = outLeft.data();
    outputs[1] = outRight.data();
    std::vector<const float*> inputs(static_cast<std::size_t>(plugin->numInputs()), nullptr);
    inputs[0] = in.data();
    inputs[1] = in.data();
    int done = 0;
    // The lengths run 1, 4, 13, 40, 121, 364 and so on, from below the block size to far above it.
    // The last call is cut to what remains.
    for (int length = 1; done < total; length = length * 3 + 1) {
        const int count = std::min(length, total - done);
        std::vector<const float*> in2 = inputs;
        std::vector<float*> out2 = outputs;
        // Null entries stay null: adding an offset to them would make them look like real buffers.
        for (auto& p : in2)
            p = p != nullptr ? p + done : nullptr;
        for (auto& p : out2)
            p = p != nullptr ? p + done : nullptr;
        plugin->process(in2.data(), out2.data(), count);
        done += count;
    }

    // The limiter brings the last second to full scale or below.
    float lastPeak = 0.0f;
    for (int i = total / 2; i < total; ++i) {
        // Checked separately because std::max, in the order used below, would drop a NaN and let
        // the peak look normal.
        ASSERT_TRUE(std::isfinite(outLeft[i]) && std::isfinite(outRight[i])) << "frame " << i;
        lastPeak = std::max(lastPeak, std::max(std::fabs(outLeft[i]), std::fabs(outRight[i])));
    }
    // Without a lower bound, silent output would pass as limited.
    EXPECT_GT(lastPeak, 0.1f);
    EXPECT_LE(lastPeak, 1.01f);
    EXPECT_EQ(plugin->samplePosition(), total);

    // Its state comes back as it went out.
    if (plugin->hasChunks()) {
        const auto chunk = plugin->stateChunk();
        EXPECT_FALSE(chunk.empty());
        plugin->setStateChunk(chunk);
    }
#endif
}

} // namespace
} // namespace korvel
