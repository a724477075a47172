// The audio path allocates nothing and locks nothing: every processReplacing
// and effProcessEvents call is watched while this program counts the heap
// allocations and lock calls made on the watching thread
// (allocation_watch.h).
#include "tests/hostile/allocation_watch.h"
#include "tests/hostile/hostile_common.h"
#ifdef KORVEL_CLAP_PATH
#include "tests/clap/clap_raw_host.h"
#endif

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace hostile;
using namespace allocation_watch;

// The audio side of a host: buffers made once, then effProcessEvents and
// processReplacing per block, watched.
class AudioSide
{
  public:
    explicit AudioSide(RawPlugin& instance) : plugin(instance)
    {
        signal = programme(96000, 1.5, 5);
        for (VstMidiEvent& event : notes) {
            event = VstMidiEvent{};
            event.type = kVstMidiType;
            event.byteSize = sizeof event;
        }
        notes[0].midiData[0] = static_cast<char>(0x90);
        notes[1].midiData[0] = static_cast<char>(0xB0);
        notes[1].deltaFrames = 3;
        events.numEvents = 2;
        events.events[0] = reinterpret_cast<VstEvent*>(&notes[0]);
        events.events[1] = reinterpret_cast<VstEvent*>(&notes[1]);
        for (auto* buffer : {&left, &right, &outLeft, &outRight})
            buffer->assign(8192, 0.0f);
    }

    // `frames` frames of programme (or silence) in blocks of blockSize.
    void run(long frames, int blockSize, bool silent = false)
    {
        for (long done = 0; done < frames; done += blockSize) {
            for (int i = 0; i < blockSize; ++i) {
                const float sample = silent ? 0.0f : signal[position];
                left[static_cast<std::size_t>(i)] = sample;
                right[static_cast<std::size_t>(i)] = 0.5f * sample;
                position = (position + 1) % signal.size();
            }
            watching = true;
            plugin.dispatch(effProcessEvents, 0, 0, &events);
            plugin.process(left.data(), right.data(), outLeft.data(), outRight.data(), blockSize);
            watching = false;
        }
    }

  private:
    struct TwoEvents
    {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[2];
    };

    RawPlugin& plugin;
    std::vector<float> signal;
    std::size_t position = 0;
    VstMidiEvent notes[2];
    TwoEvents events = {};
    std::vector<float> left, right, outLeft, outRight;
};

} // namespace

// Without this, zeros below would prove nothing: the counting must see an
// allocation the plug-in makes (its first state chunk grows its buffer) and a
// lock taken on the watching thread.
TEST(HostileAllocation, CountingSeesThePluginsAllocationsAndOurLocks)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    Watch watch;
    watching = true;
    void* data = nullptr;
    plugin.dispatch(effGetChunk, 0, 0, &data);
    std::mutex mutex;
    mutex.lock();
    mutex.unlock();
    watching = false;
    EXPECT_GT(watch.allocationsMade(), 0);
    EXPECT_GT(watch.locksTaken(), 0);
}

TEST(HostileAllocation, EveryPresetAtBothOsRates)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    AudioSide audio(plugin);
    for (int program = 0; program < programCount; ++program) {
        for (float osRate : {twoTimes, fourTimes}) {
            plugin.dispatch(effSetProgram, 0, program);
            plugin.set(OsRate, osRate);
            plugin.start(44100.0, 512);
            Watch watch;
            audio.run(22050, 512);
            EXPECT_EQ(watch.allocationsMade(), 0) << "program " << program << " os " << osRate;
            EXPECT_EQ(watch.locksTaken(), 0) << "program " << program << " os " << osRate;
        }
    }
}

// New rates and block sizes, each followed by mains on; and once without,
// so that the first block prepares on the audio thread.
TEST(HostileAllocation, RateChangesThenMainsOnAndPrepareOnTheFirstBlock)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    AudioSide audio(plugin);
    Watch watch;
    for (double rate : {44100.0, 96000.0, 22050.0, 192000.0, 1000.0, 48000.0}) {
        plugin.start(rate, 256);
        audio.run(8192, 256);
    }
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, 88200.0f);
    plugin.dispatch(effSetBlockSize, 0, 64);
    audio.run(8192, 64);
    audio.run(8192, 4096); // longer blocks than announced
    EXPECT_EQ(watch.allocationsMade(), 0);
    EXPECT_EQ(watch.locksTaken(), 0);
}

// Everything the audio thread does on its own: an OS Rate and a lookahead
// change with their fades and reconfiguration, a bypass ramp, falling asleep
// in silence and waking.
TEST(HostileAllocation, TransitionsBypassSleepAndWake)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    AudioSide audio(plugin);
    plugin.start(48000.0, 256);
    Watch watch;
    audio.run(4800, 256);
    plugin.set(OsRate, fourTimes);
    audio.run(9600, 256);
    plugin.set(Lookahead, 1.0f);
    audio.run(9600, 256);
    plugin.set(Power, 0.0f);
    audio.run(4800, 256);
    plugin.set(Power, 1.0f);
    audio.run(4800, 256);
    plugin.set(GainMode, loudnessMatch);
    audio.run(4800, 256);
    audio.run(48000, 256, true); // asleep long before the end
    audio.run(4800, 256);
    EXPECT_EQ(watch.allocationsMade(), 0);
    EXPECT_EQ(watch.locksTaken(), 0);
}

// Program changes, chunk saves and chunk loads from another thread while
// the audio thread processes: the resets they ask for run on the audio
// thread and must not allocate either. Only the audio thread is counted.
TEST(HostileAllocation, ProgramChangesAndChunkLoadsFromAnotherThread)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    AudioSide audio(plugin);
    plugin.start(44100.0, 128);

    // The dispatcher thread changes the settings, then lets the audio thread
    // run two blocks before the next change, so nearly every change meets
    // its own reset on the audio thread however the threads are scheduled.
    constexpr long changeCount = 40;
    std::atomic<long> changes{0};
    std::atomic<long> blocks{0};
    std::atomic<bool> finished{false};
    std::thread dispatcher([&] {
        Random random{99};
        std::vector<std::uint8_t> chunk;
        for (long change = 0; change < changeCount; ++change) {
            if (change % 2 == 0) {
                plugin.dispatch(effSetProgram, 0, random.between(0, programCount - 1));
                plugin.set(OsRate, random.between(0, 1) == 0 ? twoTimes : fourTimes);
            } else {
                void* data = nullptr;
                const VstIntPtr size = plugin.dispatch(effGetChunk, 0, 0, &data);
                if (data != nullptr && size > 0)
                    chunk.assign(static_cast<std::uint8_t*>(data),
                                 static_cast<std::uint8_t*>(data) + size);
                plugin.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data());
            }
            changes.fetch_add(1);
            const long seen = blocks.load();
            while (blocks.load() < seen + 2)
                std::this_thread::yield();
        }
        finished.store(true);
    });

    // Each reset ends in a report of the input parameters ("Ceiling" among
    // them), so the reports count the resets the audio thread carried out.
    const long reportsBefore = plugin.automations(Ceiling);
    Watch watch;
    while (!finished.load()) {
        audio.run(128, 128);
        blocks.fetch_add(1);
    }
    dispatcher.join();
    EXPECT_EQ(changes.load(), changeCount);
    EXPECT_GE(plugin.automations(Ceiling) - reportsBefore, changeCount / 2);
    EXPECT_EQ(watch.allocationsMade(), 0);
    EXPECT_EQ(watch.locksTaken(), 0);
}

#ifdef KORVEL_CLAP_PATH
// The CLAP module's audio path: blocks cut at timed parameter changes, the
// host's bypass with its fade, meters sent as output events, changes through
// flush and blocks of no frames, all on the watched thread.
TEST(HostileAllocation, ClapBlocksWithTimedChangesBypassAndMeters)
{
    claptest::ClapModule module(KORVEL_CLAP_PATH);
    claptest::ClapHost host;
    claptest::ClapInstance clap(module, host);
    clap.start(48000.0, 512);

    claptest::EventList changes[2];
    for (int list = 0; list < 2; ++list) {
        const double threshold = list == 0 ? -9.0 : -3.0;
        changes[list].add(0, Threshold, threshold);
        changes[list].add(100, Ceiling, list == 0 ? -2.0 : -0.5);
        changes[list].add(101, Release, list == 0 ? 40.0 : 15.0);
        changes[list].add(300, Power, list == 0 ? 1.0 : 0.0); // the host's bypass
        changes[list].add(511, OsRate, list == 0 ? 1.0 : 0.0);
        changes[list].add(5000, Lookahead, list == 0 ? 1.0 : 0.3);
    }
    claptest::EventList none;
    claptest::OutputEvents out;
    const std::vector<float> signal = programme(48000, 1.5, 7);
    std::vector<float> left(512), right(512), outLeft(512), outRight(512);

    Watch watch;
    for (int block = 0; block < 90; ++block) {
        const auto start = static_cast<std::size_t>(block % 90) * 512;
        for (std::size_t i = 0; i < 512; ++i) {
            left[i] = signal[start + i];
            right[i] = 0.5f * signal[start + i];
        }
        const claptest::EventList& events = block % 15 == 0 ? changes[block / 15 % 2] : none;
        watching = true;
        clap.process(left.data(), right.data(), outLeft.data(), outRight.data(), 512, &events,
                     &out);
        if (block % 20 == 7) {
            clap.flush(changes[1], &out);
            clap.process(left.data(), right.data(), outLeft.data(), outRight.data(), 0, &events,
                         &out);
        }
        watching = false;
        out.received.clear();
    }
    EXPECT_EQ(watch.allocationsMade(), 0);
    EXPECT_EQ(watch.locksTaken(), 0);
}
#endif
