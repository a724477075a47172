// A host's threads all at once: one thread processes audio while others set
// and read parameters, ask for display texts, type values, save and load
// state chunks and select programs, for several seconds. Run under
// ThreadSanitizer this proves there is no data race; in any build it proves
// the audio stays finite and under the highest ceiling throughout.
//
// KORVEL_THREADS_SECONDS sets the duration (3 s by default).
#include "tests/hostile/hostile_common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace hostile;

constexpr int blockFrames = 256;

// What each thread did, and what went wrong, counted for the checks at the
// end (assertions stay on the test's own thread).
struct Tally
{
    std::atomic<long> blocks{0};
    std::atomic<long> badBlocks{0};
    std::atomic<long> parameterCalls{0};
    std::atomic<long> badReads{0};
    std::atomic<long> texts{0};
    std::atomic<long> badTexts{0};
    std::atomic<long> chunksSaved{0};
    std::atomic<long> chunksRefused{0};
    std::atomic<long> programs{0};
};

// The audio thread: programme material at full scale in blocks of 256, with a
// MIDI note now and then (delivered just before its block, as hosts do).
void audioThread(RawPlugin& plugin, const std::atomic<bool>& stop, Tally& tally)
{
    // Programme scaled to peak at 0.99, so even the dry signal of a bypassed
    // block stays under full scale.
    std::vector<float> signal = programme(48000, 1.0, 7);
    const float signalPeak = peakOf(signal.data(), signal.size());
    for (float& sample : signal)
        sample *= 0.99f / signalPeak;
    std::vector<float> left(blockFrames);
    std::vector<float> right(blockFrames);
    std::vector<float> outLeft(blockFrames);
    std::vector<float> outRight(blockFrames);

    VstMidiEvent note = {};
    note.type = kVstMidiType;
    note.byteSize = sizeof note;
    note.deltaFrames = 17;
    note.midiData[0] = static_cast<char>(0x90);
    note.midiData[1] = 60;
    note.midiData[2] = 100;
    VstEvents events = {};
    events.numEvents = 1;
    events.events[0] = reinterpret_cast<VstEvent*>(&note);

    std::size_t position = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < blockFrames; ++i) {
            left[static_cast<std::size_t>(i)] = signal[position];
            right[static_cast<std::size_t>(i)] = -signal[(position + 1000) % signal.size()];
            position = (position + 1) % signal.size();
        }
        if (tally.blocks.load(std::memory_order_relaxed) % 8 == 0)
            plugin.dispatch(effProcessEvents, 0, 0, &events);
        plugin.process(left.data(), right.data(), outLeft.data(), outRight.data(), blockFrames);
        // Whatever the settings (bypassed, ramping, any ceiling up to 0 dB),
        // the output is finite and no louder than full scale.
        if (!allFinite(outLeft.data(), blockFrames) || !allFinite(outRight.data(), blockFrames) ||
            peakOf(outLeft.data(), blockFrames) > 1.000001f ||
            peakOf(outRight.data(), blockFrames) > 1.000001f)
            tally.badBlocks.fetch_add(1, std::memory_order_relaxed);
        tally.blocks.fetch_add(1, std::memory_order_relaxed);
    }
}

// setParameter and getParameter on every index, bad ones and meters included,
// with values inside, outside and far outside 0..1 and NaN.
void parameterThread(RawPlugin& plugin, const std::atomic<bool>& stop, Tally& tally,
                     std::uint64_t seed)
{
    Random random{seed};
    while (!stop.load(std::memory_order_relaxed)) {
        const int index = random.between(-2, parameterCount + 2);
        float value = random.unit() * 1.6f - 0.3f;
        if (random.between(0, 50) == 0)
            value = NAN;
        plugin.set(index, value);
        const float read = plugin.get(random.between(-2, parameterCount + 2));
        if (!(read >= 0.0f && read <= 1.0f))
            tally.badReads.fetch_add(1, std::memory_order_relaxed);
        tally.parameterCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

// Display texts of every parameter and typed values, good and bad.
void textThread(RawPlugin& plugin, const std::atomic<bool>& stop, Tally& tally, std::uint64_t seed)
{
    static const char* const typed[] = {"-3",      "-0.5", "12",      "-100", "Maximize",
                                        "No Gain", "4x",   "2x",      "250",  "0.1",
                                        "nan",     "inf",  "garbage", "",     "1e40"};
    Random random{seed};
    while (!stop.load(std::memory_order_relaxed)) {
        const int index = random.between(-1, parameterCount);
        char text[256];
        std::memset(text, 'x', sizeof text);
        plugin.dispatch(effGetParamDisplay, index, 0, text);
        // A display text fits the host's field of 32 bytes with its end.
        if (index >= 0 && index < parameterCount && std::memchr(text, '\0', 32) == nullptr)
            tally.badTexts.fetch_add(1, std::memory_order_relaxed);
        char entry[32];
        std::strcpy(entry, typed[random.between(0, sizeof typed / sizeof typed[0] - 1)]);
        plugin.dispatch(effString2Parameter, random.between(-1, parameterCount), 0, entry);
        tally.texts.fetch_add(1, std::memory_order_relaxed);
    }
}

// State: chunks saved and loaded back (whole, or cut short), and programs
// selected. The chunk buffer belongs to the dispatcher, so a host makes one
// chunk request at a time: chunkCalls stands for that.
void stateThread(RawPlugin& plugin, const std::atomic<bool>& stop, Tally& tally,
                 std::mutex& chunkCalls, std::uint64_t seed)
{
    Random random{seed};
    std::vector<std::uint8_t> saved;
    while (!stop.load(std::memory_order_relaxed)) {
        {
            const std::lock_guard<std::mutex> oneChunkRequest(chunkCalls);
            void* data = nullptr;
            const VstIntPtr size = plugin.dispatch(effGetChunk, 0, 0, &data);
            if (data != nullptr && size > 0) {
                const auto* bytes = static_cast<const std::uint8_t*>(data);
                if (random.between(0, 1) == 0)
                    saved.assign(bytes, bytes + size);
                tally.chunksSaved.fetch_add(1, std::memory_order_relaxed);
            }
        }
        if (!saved.empty()) {
            std::vector<std::uint8_t> chunk = saved;
            if (random.between(0, 3) == 0)
                chunk.resize(
                    static_cast<std::size_t>(random.between(0, static_cast<int>(chunk.size()))));
            const std::lock_guard<std::mutex> oneChunkRequest(chunkCalls);
            if (plugin.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()),
                                chunk.data()) == 0)
                tally.chunksRefused.fetch_add(1, std::memory_order_relaxed);
        }
        plugin.dispatch(effSetProgram, 0, random.between(-1, programCount));
        tally.programs.fetch_add(1, std::memory_order_relaxed);
    }
}

TEST(HostileThreads, AudioRunsWhileOtherThreadsChangeEverything)
{
    const double seconds = secondsFromEnvironment("KORVEL_THREADS_SECONDS", 3.0);
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    plugin.start(48000.0, blockFrames);

    std::atomic<bool> stop{false};
    Tally tally;
    std::mutex chunkCalls;
    std::vector<std::thread> threads;
    threads.emplace_back(audioThread, std::ref(plugin), std::cref(stop), std::ref(tally));
    for (std::uint64_t seed : {11u, 12u})
        threads.emplace_back(parameterThread, std::ref(plugin), std::cref(stop), std::ref(tally),
                             seed);
    threads.emplace_back(textThread, std::ref(plugin), std::cref(stop), std::ref(tally), 13u);
    for (std::uint64_t seed : {14u, 15u})
        threads.emplace_back(stateThread, std::ref(plugin), std::cref(stop), std::ref(tally),
                             std::ref(chunkCalls), seed);

    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true);
    for (std::thread& thread : threads)
        thread.join();

    std::printf("%zu threads for %.1f s: %ld blocks, %ld parameter calls, %ld text calls, "
                "%ld chunks saved, %ld programs selected\n",
                threads.size(), seconds, tally.blocks.load(), tally.parameterCalls.load(),
                tally.texts.load(), tally.chunksSaved.load(), tally.programs.load());
    EXPECT_GT(tally.blocks.load(), 0);
    EXPECT_GT(tally.parameterCalls.load(), 0);
    EXPECT_GT(tally.texts.load(), 0);
    EXPECT_GT(tally.chunksSaved.load(), 0);
    EXPECT_GT(tally.programs.load(), 0);
    EXPECT_EQ(tally.badBlocks.load(), 0) << "blocks not finite or above full scale";
    EXPECT_EQ(tally.badReads.load(), 0) << "getParameter answers outside 0..1";
    EXPECT_EQ(tally.badTexts.load(), 0) << "display texts without their end in 32 bytes";

    // Afterwards the instance is whole: a preset processes as it should.
    plugin.dispatch(effSetProgram, 0, 0);
    std::vector<float> left = programme(9600, 2.0, 3);
    std::vector<float> right = left;
    std::vector<float> outLeft;
    std::vector<float> outRight;
    plugin.render(left, right, outLeft, outRight, [] { return blockFrames; });
    EXPECT_TRUE(allFinite(outLeft.data(), outLeft.size()));
    EXPECT_LE(peakOf(outLeft.data(), outLeft.size()), gainOfDb(-0.5f) * 1.000001f);
    EXPECT_GT(peakOf(outLeft.data(), outLeft.size()), gainOfDb(-1.5f));
}

// Hosts select programs on one thread (the user's click) and ask which
// program is current, and its name, on another (a display refresh): the
// program index must not be a data race, and every answer names a program.
TEST(HostileThreads, ProgramQueriesRaceWithProgramChanges)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    plugin.start(44100.0, 128);
    static const char* const names[] = {"Transparent", "Loud & Proud", "Streaming -1",
                                        "Safety Net",  "Drum Punch",   "Loudness Check"};
    std::atomic<bool> stop{false};
    std::thread selector([&] {
        Random random{21};
        while (!stop.load(std::memory_order_relaxed))
            plugin.dispatch(effSetProgram, 0, random.between(0, programCount - 1));
    });
    long badAnswers = 0;
    for (int i = 0; i < 20000; ++i) {
        const VstIntPtr current = plugin.dispatch(effGetProgram);
        char name[32] = {};
        plugin.dispatch(effGetProgramName, 0, 0, name);
        bool known = false;
        for (const char* candidate : names)
            known = known || std::strcmp(name, candidate) == 0;
        if (current < 0 || current >= programCount || !known)
            ++badAnswers;
    }
    stop.store(true);
    selector.join();
    EXPECT_EQ(badAnswers, 0);
}

// A host's editor refreshes its display texts on its own thread, and may
// keep doing so while the host restarts the instance at another rate (off,
// new rate, on). The texts must not race with the preparation, and the
// lookahead always reads as a usable number of milliseconds.
TEST(HostileThreads, DisplayTextsRaceWithARestartAtANewRate)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    std::atomic<bool> stop{false};
    std::atomic<long> badTexts{0};
    std::thread editor([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            for (int index = 0; index < parameterCount; ++index) {
                char text[64] = {};
                plugin.dispatch(effGetParamDisplay, index, 0, text);
                if (index != Lookahead)
                    continue;
                const double milliseconds = std::strtod(text, nullptr);
                if (!(milliseconds >= 0.1 && milliseconds <= 1.5))
                    badTexts.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    for (int restart = 0; restart < 300; ++restart)
        plugin.start(restart % 3 == 0 ? 384000.0 : (restart % 3 == 1 ? 44100.0 : 8000.0), 256);
    stop.store(true);
    editor.join();
    EXPECT_EQ(badTexts.load(), 0);
}

} // namespace
