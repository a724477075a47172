// The raw input of one channel, read as late as the engine's output arrives,
// so that the bypass and the dry/processed mix line up sample for sample.
#pragma once

#include <cstdint>

class DryDelay
{
  public:
    static constexpr int32_t delayFrames = 133; // the engine's latency
    static constexpr int32_t capacity = 256;

    // Forgets the audio: the next delayFrames outputs are silence.
    void clear() { *this = DryDelay{}; }

    // count frames of in, written to out delayFrames frames late. in and out
    // may be the same array.
    void process(const float* in, float* out, int32_t count)
    {
        int32_t writePosition = position;
        for (int32_t j = 0; j < count; ++j) {
            const float sample = in[j];
            out[j] = samples[(writePosition + capacity - delayFrames) & (capacity - 1)];
            samples[writePosition] = sample;
            writePosition = (writePosition + 1) & (capacity - 1);
        }
        position = writePosition;
    }

  private:
    // samples:  the last `capacity` inputs, a ring.
    // position: where the next input goes.
    float samples[capacity] = {};
    int32_t position = 0;
};
