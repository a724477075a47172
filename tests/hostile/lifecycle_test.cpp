// Hosts create and destroy instances by the hundred while they scan and
// load projects, and run several instances at once on different threads.
// Creation, use and closing leak nothing (the sanitizer builds check every
// byte; here the heap in use must not grow), and instances share nothing.
#include "tests/hostile/hostile_common.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace hostile;

VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// One cycle as a scanning host makes it: create, open, announce, switch on,
// process a block, switch off, close. Answers whether the block was finite.
bool cycle(VstPluginMainProc entry, const std::vector<float>& signal)
{
    AEffect* effect = entry(quietHost);
    if (effect == nullptr)
        return false;
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, 256, nullptr, 0.0f);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    std::vector<float> left(signal);
    std::vector<float> right(signal);
    float* channels[2] = {left.data(), right.data()};
    effect->processReplacing(effect, channels, channels, static_cast<VstInt32>(signal.size()));
    const bool finite =
        allFinite(left.data(), left.size()) && allFinite(right.data(), right.size());
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0.0f);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return finite;
}

TEST(HostileLifecycle, AThousandCyclesLeakNothing)
{
    korvel::PluginLibrary library(KORVEL_PLUGIN_PATH);
    const VstPluginMainProc entry = library.entryPoint();
    const std::vector<float> signal = programme(256, 1.0, 41);

    // The first cycle may leave lasting allocations of the C library (its
    // formatting and locale tables); the other 999 must not add any.
    ASSERT_TRUE(cycle(entry, signal));
    const std::size_t heapBefore = mallinfo2().uordblks;
    int finite = 1;
    for (int i = 1; i < 1000; ++i)
        finite += cycle(entry, signal) ? 1 : 0;
    const std::size_t heapAfter = mallinfo2().uordblks;
    EXPECT_EQ(finite, 1000);
    EXPECT_LT(heapAfter, heapBefore + 16384)
        << "heap in use grew by " << heapAfter - heapBefore << " bytes over 999 cycles";
}

// A host that scans loads and unloads the library itself again and again.
TEST(HostileLifecycle, LibraryLoadsAndUnloadsRepeatedly)
{
    const std::vector<float> signal = programme(128, 1.0, 43);
    for (int i = 0; i < 50; ++i) {
        korvel::PluginLibrary library(KORVEL_PLUGIN_PATH);
        EXPECT_TRUE(cycle(library.entryPoint(), signal));
        EXPECT_NO_THROW(library.close());
    }
}

// One instance's output, from a fresh start with its own settings.
struct Job
{
    float gainMode;
    float osRate;
    float thresholdDecibels;
    std::uint64_t seed;
    std::vector<float> outLeft;
    std::vector<float> outRight;

    void run(RawPlugin& plugin)
    {
        plugin.set(GainMode, gainMode);
        plugin.set(OsRate, osRate);
        plugin.set(Threshold, hostile::thresholdDb(thresholdDecibels));
        plugin.start(44100.0, 256);
        const std::vector<float> left = programme(44100, 1.5, seed);
        const std::vector<float> right = programme(44100, 1.5, seed + 1);
        plugin.render(left, right, outLeft, outRight, [] { return 256; });
    }
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(HostileLifecycle, TwoInstancesOnTwoThreadsSoundAsEachAlone)
{
    Job alone[2] = {{maximize, twoTimes, -12.0f, 51, {}, {}},
                    {noGain, fourTimes, -3.0f, 61, {}, {}}};
    for (Job& job : alone) {
        RawPlugin plugin;
        ASSERT_TRUE(plugin.loaded());
        job.run(plugin);
    }

    Job together[2] = {alone[0], alone[1]};
    RawPlugin first;
    RawPlugin second;
    ASSERT_TRUE(first.loaded() && second.loaded());
    std::thread other([&] { together[1].run(second); });
    together[0].run(first);
    other.join();

    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(sameBits(together[i].outLeft, alone[i].outLeft)) << "instance " << i;
        EXPECT_TRUE(sameBits(together[i].outRight, alone[i].outRight)) << "instance " << i;
    }
}

} // namespace
