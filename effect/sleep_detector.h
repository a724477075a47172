// Decides when the DSP may stop running: after silence in, once everything
// that could still sound (the engine's tail, a fade, a bypass ramp) is over
// and every smoothed value has stood still for a while. Asleep, blocks of
// silence cost nothing; the first non-zero sample or a changed input
// parameter wakes it for that very block.
#pragma once

#include <cstdint>

class SleepDetector
{
  public:
    // Smoothed values compared from block to block (the engine's followers,
    // drive and output gain).
    static constexpr int snapshotSize = 14;
    // Input-parameter values kept while asleep.
    static constexpr int valueCount = 10;
    // Steady frames after the tail before sleeping.
    static constexpr int64_t steadyThreshold = 8192;

    // Awake, nothing counted, no snapshot to compare with.
    void reset() { *this = SleepDetector{}; }

    // At the start of a block: true when asleep, the block is silent and the
    // input parameters are those saved on falling asleep; the owner then
    // skips the block. Otherwise the detector is awake.
    bool staysAsleep(bool silent, const float values[valueCount]);

    // Counts consecutive silent frames in (a non-silent block restarts it).
    void countSilence(bool silent, int32_t frames);

    // At the end of a processed block: `quiet` says whether nothing can sound
    // any more but the engine's tail of tailFrames; `snapshot` holds the
    // smoothed values after the block. True when the plug-in should fall
    // asleep now; the owner then calls fallAsleep.
    bool settle(bool quiet, int64_t tailFrames, const float snapshot[snapshotSize], int32_t frames);

    // Sleeps, keeping the input-parameter values to compare with.
    void fallAsleep(const float values[valueCount]);

    bool asleep() const { return sleeping; }
    int64_t silentFrames() const { return silentCount; }

  private:
    // silentCount:  consecutive frames of exact zeros on both inputs.
    // steadyCount:  consecutive frames counted toward sleeping.
    // sleeping:     the DSP is not running; outputs are silence.
    // savedValues:  input-parameter values when falling asleep.
    // lastSnapshot: the smoothed values after the previous block; -1 matches
    //               no real value, so the first block after a reset is not steady.
    int64_t silentCount = 0;
    int64_t steadyCount = 0;
    bool sleeping = false;
    float savedValues[valueCount] = {};
    float lastSnapshot[snapshotSize] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f,
                                        -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
};
