// Rounding float samples to the whole steps of an 8, 16 or 24-bit output,
// with TPDF dither or without, so that the file holds exactly what was
// decided here (and the render reads back the same whatever the block).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel {

class Quantiser
{
  public:
    // bits: 8, 16 or 24. The dither's noise comes from a generator started
    // from `seed`, so the same samples always round alike.
    Quantiser(int bits, bool dither, std::uint64_t seed = 0x4B6F7276656C2D64ULL);

    // Full scale (1.0) is 2^(bits-1) steps, as readers of the files take
    // it; the ends clip. A sample already on a step (digital silence, a
    // bypassed input of the same depth) stays on it: dither would only add
    // noise to it. The results are left-justified in 32 bits, as
    // libsndfile's integer writes take them.
    void round(const float* samples, int* steps, std::size_t count);

  private:
    double uniform();

    double scale;
    std::int64_t lowest;
    std::int64_t highest;
    std::int64_t justify;
    bool dither;
    std::uint64_t state;
};

} // namespace korvel
