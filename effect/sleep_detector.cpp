/*
 * Detects stillness by exact comparison with stored values, so a NaN never counts as unchanged,
 * and settle relies on countSilence having already counted the block.
 */
#include "effect/sleep_detector.h"

bool SleepDetector::staysAsleep(bool silent, const float values[valueCount])
{
    if (sleeping && silent) {
        bool unchanged = true;
        for (int i = 0; i < valueCount; ++i) {
            if (savedValues[i] != values[i])
                unchanged = false;
        }
        if (unchanged)
            return true;
    }
    sleeping = false;
    return false;
}

void SleepDetector::countSilence(bool silent, int32_t frames)
{
    silentCount = silent ? silentCount + frames : 0;
}

bool SleepDetector::settle(bool quiet, int64_t tailFrames, const float snapshot[snapshotSize],
                           int32_t frames)
{
    bool steady = true;
    for (int i = 0; i < snapshotSize; ++i) {
        if (snapshot[i] != lastSnapshot[i])
            steady = false;
        // Stored even after a mismatch, so the next block is compared with this one.
        lastSnapshot[i] = snapshot[i];
    }
    // Blocks of 512 frames reach 8192 at the sixteenth in a row; one failed condition restarts at
    // zero.
    steadyCount = (quiet && silentCount >= tailFrames && steady) ? steadyCount + frames : 0;
    return steadyCount >= steadyThreshold;
}

void SleepDetector::fallAsleep(const float values[valueCount])
{
    sleeping = true;
    for (int i = 0; i < valueCount; ++i)
        savedValues[i] = values[i];
}
