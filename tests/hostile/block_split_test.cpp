// How a host cuts the audio into blocks must not change a single bit of it:
// with fixed parameters and no silence (so no sleep, no fade, no loudness
// match following block-wise averages), "No Gain" and "Maximize" give the
// same output in blocks of 512, in one block, frame by frame, in random
// block sizes and in place.
#include "tests/hostile/hostile_common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace hostile;

struct Setting
{
    const char* name;
    float gainMode;
    float thresholdDb;
    float ceilingDb;
    float osRate;
};

const Setting settings[] = {
    {"No Gain", noGain, -6.0f, -1.0f, twoTimes},
    {"No Gain 4x", noGain, -9.0f, -0.5f, fourTimes},
    {"Maximize", maximize, -12.0f, -1.0f, twoTimes},
    {"Maximize 4x", maximize, -18.0f, -0.1f, fourTimes},
};

// The stereo output of the signal through a fresh start with the setting.
struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
};

template <typename NextBlock>
Rendered render(RawPlugin& plugin, const Setting& setting, const std::vector<float>& left,
                const std::vector<float>& right, NextBlock nextBlock, bool inPlace = false)
{
    plugin.set(GainMode, setting.gainMode);
    plugin.set(Threshold, thresholdDb(setting.thresholdDb));
    plugin.set(Ceiling, ceilingDb(setting.ceilingDb));
    plugin.set(OsRate, setting.osRate);
    plugin.start(44100.0, 512);
    Rendered out;
    if (inPlace)
        plugin.renderInPlace(left, right, out.left, out.right, nextBlock);
    else
        plugin.render(left, right, out.left, out.right, nextBlock);
    return out;
}

// The first frame at which two renderings differ in any bit, or -1.
long firstDifference(const Rendered& a, const Rendered& b)
{
    for (std::size_t i = 0; i < a.left.size(); ++i) {
        if (std::memcmp(&a.left[i], &b.left[i], sizeof(float)) != 0 ||
            std::memcmp(&a.right[i], &b.right[i], sizeof(float)) != 0)
            return static_cast<long>(i);
    }
    return -1;
}

TEST(HostileBlockSplit, AnyBlockSizesGiveBitIdenticalOutput)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    // Loud programme with its own stereo image; 0.5 s, never silent.
    const std::size_t frames = 22050;
    const std::vector<float> left = programme(frames, 1.5, 31);
    const std::vector<float> right = programme(frames, 1.2, 32);

    for (const Setting& setting : settings) {
        const Rendered reference = render(plugin, setting, left, right, [] { return 512; });
        // The limiter works: the output reaches its ceiling, min(T, C) in
        // "No Gain" and C in "Maximize".
        const float ceiling = setting.gainMode == noGain
                                  ? gainOfDb(std::min(setting.thresholdDb, setting.ceilingDb))
                                  : gainOfDb(setting.ceilingDb);
        EXPECT_GT(peakOf(reference.left.data(), frames), 0.9f * ceiling) << setting.name;

        const long whole = firstDifference(reference, render(plugin, setting, left, right, [&] {
                                               return static_cast<int>(frames);
                                           }));
        EXPECT_EQ(whole, -1) << setting.name << ", one block: first difference at frame " << whole;
        const long single =
            firstDifference(reference, render(plugin, setting, left, right, [] { return 1; }));
        EXPECT_EQ(single, -1) << setting.name << ", single frames: first difference at frame "
                              << single;
        // Hosts often process in place, handing the input buffers as outputs.
        const long inPlace =
            firstDifference(reference, render(
                                           plugin, setting, left, right, [] { return 512; }, true));
        EXPECT_EQ(inPlace, -1) << setting.name << ", in place: first difference at frame "
                               << inPlace;
        for (std::uint64_t seed : {101u, 202u, 303u}) {
            Random random{seed};
            const long mixed = firstDifference(reference, render(plugin, setting, left, right, [&] {
                                                   return random.between(1, 3000);
                                               }));
            EXPECT_EQ(mixed, -1) << setting.name << ", random sizes with seed " << seed
                                 << ": first difference at frame " << mixed;
        }
    }
}

} // namespace
