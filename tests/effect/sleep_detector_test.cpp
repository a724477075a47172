// When the DSP may sleep and what wakes it.
#include "effect/sleep_detector.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const float values[SleepDetector::valueCount] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f,
                                                 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};

// Frames of one-frame blocks until settle() asks for sleep, or -1 within
// `limit` frames. `snapshotAt(n)` gives the first smoothed value after frame n.
template <typename Snapshot>
int framesUntilSleep(SleepDetector& detector, bool quiet, int64_t tail, Snapshot snapshotAt,
                     int limit = 20000)
{
    for (int n = 1; n <= limit; ++n) {
        detector.countSilence(true, 1);
        float snapshot[SleepDetector::snapshotSize] = {};
        snapshot[0] = snapshotAt(n);
        if (detector.settle(quiet, tail, snapshot, 1))
            return n;
    }
    return -1;
}

TEST(SleepDetector, SleepsAfterTheTailAndSteadyFrames)
{
    const auto still = [](int) { return 0.5f; };
    SleepDetector detector;
    // The frame that completes the tail is the first steady one.
    EXPECT_EQ(framesUntilSleep(detector, true, 300, still), 300 + 8192 - 1);

    detector.reset();
    EXPECT_EQ(framesUntilSleep(detector, false, 300, still, 10000), -1) << "not quiet";
    detector.reset();
    const auto moving = [](int n) {
        return n < 5000 ? 0.5f - static_cast<float>(n) * 1e-5f : 0.4f;
    };
    EXPECT_EQ(framesUntilSleep(detector, true, 300, moving), 5000 + 8192)
        << "steady from the first frame whose values stood still";

    // Non-silent input restarts the silence count, and with it the tail.
    detector.reset();
    EXPECT_EQ(framesUntilSleep(detector, true, 300, still, 1000), -1);
    detector.countSilence(false, 64);
    EXPECT_EQ(detector.silentFrames(), 0);
    EXPECT_EQ(framesUntilSleep(detector, true, 300, still), 300 + 8192 - 1);
}

TEST(SleepDetector, OnlySilenceWithTheSavedValuesKeepsItAsleep)
{
    SleepDetector detector;
    EXPECT_FALSE(detector.staysAsleep(true, values)) << "awake to begin with";
    detector.fallAsleep(values);
    ASSERT_TRUE(detector.asleep());
    EXPECT_TRUE(detector.staysAsleep(true, values));
    EXPECT_TRUE(detector.asleep());

    EXPECT_FALSE(detector.staysAsleep(false, values)) << "a sound wakes it";
    EXPECT_FALSE(detector.asleep());

    detector.fallAsleep(values);
    float changed[SleepDetector::valueCount];
    std::copy(values, values + SleepDetector::valueCount, changed);
    changed[3] = 0.41f;
    EXPECT_FALSE(detector.staysAsleep(true, changed)) << "a changed parameter wakes it";
    EXPECT_FALSE(detector.asleep());
    detector.fallAsleep(changed);
    EXPECT_TRUE(detector.staysAsleep(true, changed)) << "the new values are the saved ones";
}

} // namespace
