// A source at another sample rate: the audio converted by libsoxr at its
// very high quality, lined up with the input (no delay), and as long as
// the input is at the new rate.
#pragma once

#include "tools/audio_source.h"

#include <cstdint>
#include <memory>
#include <vector>

struct soxr;

namespace korvel {

class ResampledSource : public Source
{
  public:
    // Throws RenderError when libsoxr cannot convert between the rates.
    ResampledSource(std::unique_ptr<Source> inner, double rate);
    ~ResampledSource() override;
    ResampledSource(const ResampledSource&) = delete;
    ResampledSource& operator=(const ResampledSource&) = delete;

    int read(float* left, float* right, int frames) override;
    std::int64_t replacedSamples() const override { return source->replacedSamples(); }

  private:
    std::unique_ptr<Source> source;
    struct soxr* resampler = nullptr;
    double ratio;
    // Input read but not yet taken by the resampler, interleaved.
    std::vector<float> pending;
    std::size_t pendingStart = 0;
    std::vector<float> inLeft, inRight, converted;
    bool inputEnded = false;
    std::int64_t framesIn = 0;
    std::int64_t framesOut = 0;
};

} // namespace korvel
