/*
 * Renders generated audio through the fake plug-in and compares the measured levels. MemorySource
 * hands renderThrough() the same tone each time, so a difference between two renders can come only
 * from the block size or the plug-in's settings. Each render takes a fresh source, because reading
 * uses a source up, while the first test keeps one plug-in instance throughout to show that
 * nothing carries over from render to render.
 */
#include "tools/render_session.h"

#include "tools/render_common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace korvel {
namespace {

// A signal held in memory, read from the start.
class MemorySource : public Source
{
  public:
    explicit MemorySource(std::vector<float> samples) : signal(std::move(samples))
    {
        sampleRate = 44100.0;
        totalFrames = static_cast<std::int64_t>(signal.size());
        name = "memory";
    }
    // The one signal goes to both sides. The count is cut to what is left, so a call at the end
    // copies nothing and returns 0, which marks the end of a source.
    int read(float* left, float* right, int frames) override
    {
        const int count = static_cast<int>(
            std::min<std::int64_t>(frames, static_cast<std::int64_t>(signal.size()) - position));
        std::copy_n(signal.begin() + position, count, left);
        std::copy_n(signal.begin() + position, count, right);
        position += count;
        return count;
    }

  private:
    std::vector<float> signal;
    std::int64_t position = 0;
};

// A sine whose peak switches every 10000 frames between 0.7 and 0.14 (0.7 * 0.2), so that the
// signal has loud and quiet stretches.
std::vector<float> tone(int frames)
{
    std::vector<float> samples(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        samples[static_cast<std::size_t>(i)] =
            static_cast<float>(0.7 * std::sin(0.03 * i) * (i % 20000 < 10000 ? 1.0 : 0.2));
    return samples;
}

// One instance renders again and again with the same result, and a change
// of settings between renders shows in the next one: what a search over
// settings needs.
TEST(RenderSession, RendersAgainWithTheSameInstance)
{
    auto plugin =
        PluginInstance::load(std::string(FAKE_PLUGIN_DIR) + "/fake_plugin_good.so", {44100.0, 256});
    MemorySource first(tone(100000));
    const RenderResult a = renderThrough(*plugin, first, nullptr, 256, nullptr);
    MemorySource second(tone(100000));
    // 100000 frames make 1000 whole blocks of 100, but 390 blocks of 256 and a rest of 160. The
    // levels must match exactly all the same.
    const RenderResult b = renderThrough(*plugin, second, nullptr, 100, nullptr);
    EXPECT_EQ(a.frames, 100000);
    EXPECT_EQ(b.frames, 100000);
    EXPECT_EQ(a.latencyFrames, 7);
    EXPECT_EQ(a.output.integratedLufs, b.output.integratedLufs);
    EXPECT_EQ(a.output.truePeakDbtp, b.output.truePeakDbtp);
    EXPECT_NEAR(a.output.integratedLufs, a.input.integratedLufs, 0.01) << "the fake is at 0 dB";

    plugin->setParameterFromText(0, "-6");
    MemorySource third(tone(100000));
    const RenderResult c = renderThrough(*plugin, third, nullptr, 256, nullptr);
    EXPECT_NEAR(c.output.integratedLufs - a.output.integratedLufs, -6.0, 0.01);
    EXPECT_EQ(c.input.integratedLufs, a.input.integratedLufs);
}

TEST(RenderSession, RefusesASourceWithoutAudio)
{
    auto plugin = PluginInstance::load(std::string(FAKE_PLUGIN_DIR) + "/fake_plugin_good.so");
    MemorySource empty({});
    EXPECT_THROW(renderThrough(*plugin, empty, nullptr, 512, nullptr), RenderError);
}

} // namespace
} // namespace korvel
