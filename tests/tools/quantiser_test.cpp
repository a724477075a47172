#include "tools/quantiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace korvel {
namespace {

std::vector<int> rounded(int bits, bool dither, const std::vector<float>& samples)
{
    Quantiser quantiser(bits, dither);
    std::vector<int> steps(samples.size());
    quantiser.round(samples.data(), steps.data(), samples.size());
    for (int& step : steps)
        step /= 1 << (32 - bits);
    return steps;
}

TEST(Quantiser, RoundsToTheNearestStepAndClipsTheEnds)
{
    const std::vector<float> samples = {0.0f,  0.5f,       -1.0f,      1.0f, 2.0f,
                                        -3.0f, 1.6f / 128, 1.4f / 128, NAN,  INFINITY};
    EXPECT_EQ(rounded(8, false, samples),
              (std::vector<int>{0, 64, -128, 127, 127, -128, 2, 1, 0, 0}));
    EXPECT_EQ(rounded(16, false, {0.25f, -0.25f, 1.0f}), (std::vector<int>{8192, -8192, 32767}));
    EXPECT_EQ(rounded(24, false, {0.5f}), std::vector<int>{4194304});
}

// TPDF: whatever the signal, the error has no mean and a power of a
// quarter step squared (1/12 of rounding, 1/6 of noise), at most two steps
// either way; a sample on a step (silence, a bypassed input of the same
// depth) stays. Without dither, a constant rounds to one step: an error
// that depends on the signal, the distortion dither removes.
TEST(Quantiser, DithersWithTriangularNoiseOfOneStep)
{
    for (const double offset : {0.1, 0.3, 0.5, 0.8}) {
        std::vector<float> samples(200000, static_cast<float>((100.0 + offset) / 32768.0));
        const double exact = static_cast<double>(samples[0]) * 32768.0;
        const std::vector<int> steps = rounded(16, true, samples);
        double sum = 0.0;
        double squares = 0.0;
        for (int step : steps) {
            const double error = step - exact;
            ASSERT_LE(std::fabs(error), 2.0) << offset;
            sum += error;
            squares += error * error;
        }
        const double n = static_cast<double>(steps.size());
        EXPECT_NEAR(sum / n, 0.0, 0.01) << offset;
        EXPECT_NEAR(squares / n, 0.25, 0.01) << offset;
        EXPECT_EQ(rounded(16, true, samples), steps) << "the same dither every time";
        const std::vector<int> plain = rounded(16, false, samples);
        EXPECT_EQ(plain.front(), plain.back());
    }
    EXPECT_EQ(rounded(16, true, {0.0f, 0.5f, -0.25f}), (std::vector<int>{0, 16384, -8192}));
}

} // namespace
} // namespace korvel
