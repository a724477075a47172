// The fade around a reconfiguration: when it starts, how it steps, and where
// the engine is reconfigured, for any split of the frames into pieces.
#include "effect/reconfiguration_fade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using State = ReconfigurationFade::State;

TEST(ReconfigurationFade, AChangeStartsTheFadeOnlyOnceItHasHeld)
{
    ReconfigurationFade fade;
    fade.watch(true, 3000, 4410);
    EXPECT_EQ(fade.state(), State::Idle);
    EXPECT_EQ(fade.pendingFrames(), 3000);
    fade.watch(false, 512, 4410); // undone: forgotten
    EXPECT_EQ(fade.pendingFrames(), 0);
    fade.watch(true, 4000, 4410);
    EXPECT_EQ(fade.state(), State::Idle);
    fade.watch(true, 410, 4410);
    EXPECT_EQ(fade.state(), State::FadingOut);
    EXPECT_EQ(fade.pendingFrames(), 0);
    // A running fade counts nothing: it reconfigures from the settings of its time.
    fade.watch(true, 9000, 4410);
    EXPECT_EQ(fade.pendingFrames(), 0);

    fade.reset();
    EXPECT_EQ(fade.state(), State::Idle);
    EXPECT_EQ(fade.gain(), 1.0f);
}

// Out in 64 frames, 141 frames of silence, in over 128 frames: the gain of
// every frame, and the one reconfiguration after frame 64, whatever the pieces.
TEST(ReconfigurationFade, StepsTheSameForAnyPieces)
{
    std::vector<float> expected;
    for (int k = 1; k <= 64; ++k)
        expected.push_back(1.0f - static_cast<float>(k) / 64.0f);
    expected.insert(expected.end(), 141, 0.0f);
    for (int k = 1; k <= 128; ++k)
        expected.push_back(static_cast<float>(k) / 128.0f);
    expected.insert(expected.end(), 20, 1.0f);

    for (int piece : {1, 7, 64, 128, 500}) {
        ReconfigurationFade fade;
        fade.watch(true, 4410, 4410);
        std::vector<float> gains;
        std::vector<int> reconfigurations;
        while (gains.size() < expected.size()) {
            int count = piece;
            if (fade.state() == State::FadingOut && fade.framesUntilReconfiguration() < count)
                count = fade.framesUntilReconfiguration();
            count = std::min<int>(count, static_cast<int>(expected.size() - gains.size()));
            std::vector<float> out(static_cast<size_t>(count), -1.0f);
            const bool idleBefore = fade.idle();
            if (fade.process(out.data(), count))
                reconfigurations.push_back(static_cast<int>(gains.size()) + count);
            if (idleBefore) { // idle stays idle at full gain
                EXPECT_EQ(out, std::vector<float>(static_cast<size_t>(count), 1.0f));
            }
            gains.insert(gains.end(), out.begin(), out.end());
        }
        EXPECT_EQ(gains, expected) << "pieces of " << piece;
        EXPECT_EQ(reconfigurations, std::vector<int>{64}) << "pieces of " << piece;
        EXPECT_EQ(fade.state(), State::Idle);
    }
}

} // namespace
