#include "tools/background_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korvel {
namespace {

// Measured on its own thread, in pieces of any size, a signal gives the
// same figures as when measured in place.
TEST(BackgroundMeter, MeasuresAsTheMeterItselfDoes)
{
    const double rate = 48000.0;
    const int frames = 5 * 48000 + 123;
    std::vector<float> left(frames), right(frames);
    for (int i = 0; i < frames; ++i) {
        const double t = i / rate;
        left[static_cast<std::size_t>(i)] = static_cast<float>(
            0.6 * std::sin(2.0 * M_PI * 997.0 * t) * (0.5 + 0.5 * std::sin(2.0 * M_PI * t)));
        right[static_cast<std::size_t>(i)] =
            static_cast<float>(0.4 * std::sin(2.0 * M_PI * 12000.0 * t + 0.3));
    }
    LevelMeter direct(rate);
    direct.add(left.data(), right.data(), frames);
    const Levels expected = direct.levels();

    for (int piece : {1, 511, 16384, 70000}) {
        BackgroundMeter meter(rate);
        for (int done = 0; done < frames; done += piece) {
            const int count = std::min(piece, frames - done);
            meter.add(left.data() + done, right.data() + done, count);
        }
        const Levels got = meter.levels();
        EXPECT_EQ(got.integratedLufs, expected.integratedLufs) << piece;
        EXPECT_EQ(got.loudnessRangeLu, expected.loudnessRangeLu) << piece;
        EXPECT_EQ(got.truePeakDbtp, expected.truePeakDbtp) << piece;
        EXPECT_EQ(got.samplePeakDbfs, expected.samplePeakDbfs) << piece;
    }
}

// A render that fails part way drops its meters without waiting for them.
TEST(BackgroundMeter, StopsWhenDroppedUnread)
{
    std::vector<float> silence(100000, 0.0f);
    BackgroundMeter meter(44100.0);
    meter.add(silence.data(), silence.data(), 100000);
}

TEST(BackgroundMeter, GivesSilenceForNothing)
{
    BackgroundMeter meter(44100.0);
    const Levels levels = meter.levels();
    EXPECT_TRUE(std::isinf(levels.samplePeakDbfs));
}

} // namespace
} // namespace korvel
