// The raw input of one channel, read as late as the engine's output arrives,
// so that the bypass and the dry/processed mix line up sample for sample.
#pragma once

#include "engine/lanes/delay_ring.h"

#include <cstdint>

class DryDelay
{
  public:
    static constexpr int32_t delayFrames = 133; // the engine's latency
    static constexpr int32_t capacity = 256;

    // Forgets the audio: the next delayFrames outputs are silence.
    void clear() { ring.clear(); }

    // count frames of in, written to out delayFrames frames late. in and out
    // must not overlap.
    void process(const float* in, float* out, int32_t count)
    {
        ring.delayBlock(in, out, delayFrames, count);
    }

  private:
    DelayRing<capacity> ring;
};
