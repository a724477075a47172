// The block kernels of the true peak and the resamplers on signals at the
// edge of the normal range, where a vector unit that flushes subnormals (as
// 32-bit ARM's NEON does) could part from the scalar code: every block form
// must give the bits of its one-sample form, for block lengths around the
// lane widths, and write nothing outside its outputs. The program also runs
// with the wider lanes or NEON switched off (see four_lanes.cpp), so each
// instruction set's copy meets the same reference.
#include "oversampling.h"
#include "quad_path.h"
#include "true_peak.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Subnormals, the smallest normals and values whose products with the taps
// fall below them, both signs and both zeros, with an occasional full-scale
// sample so that the sums pass through every range.
std::vector<float> edgeSignal(size_t length, unsigned seed)
{
    const float values[] = {0.0f,     -0.0f,          1e-45f, -3e-39f, FLT_MIN,
                            -FLT_MIN, 1.5f * FLT_MIN, 2e-38f, -7e-38f, 1e-37f,
                            -3e-36f,  5e-35f,         0.5f,   -1.0f,   1.0f - FLT_EPSILON};
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, std::size(values) - 1);
    std::vector<float> signal(length);
    for (float& x : signal)
        x = values[pick(random)];
    return signal;
}

// An output with guard zones before and after it.
class Guarded
{
  public:
    explicit Guarded(size_t count) : cells(count + 2 * guard, sentinel()) {}
    float* data() { return cells.data() + guard; }
    bool guardsIntact() const
    {
        for (size_t i = 0; i < guard; ++i) {
            if (!isSentinel(cells[i]) || !isSentinel(cells[cells.size() - 1 - i]))
                return false;
        }
        return true;
    }

  private:
    static constexpr size_t guard = 16;
    static float sentinel()
    {
        const uint32_t bits = 0x7fc0dead;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    static bool isSentinel(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits == 0x7fc0dead;
    }
    std::vector<float> cells;
};

bool sameBits(const float* a, const float* b, int count)
{
    return count <= 0 || std::memcmp(a, b, sizeof(float) * static_cast<size_t>(count)) == 0;
}

// Around the widths of the lanes and of the arm64 kernels' pairs of groups
// (127 is an odd number of four-sample groups), up to the largest block.
const int awkwardLengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 127, 128, 129, 256, 512};

TEST(LaneKernels, TruePeakBlockMatchesTheStepAtTheEdgeOfTheNormalRange)
{
    TruePeakInterpolator byStep;
    byStep.design(8.0);
    TruePeakInterpolator byBlock = byStep;
    const std::vector<float> input = edgeSignal(4096, 3);
    size_t start = 0;
    for (int round = 0; round < 3; ++round) {
        for (int count : awkwardLengths) {
            Guarded centres(static_cast<size_t>(count));
            Guarded peaks(static_cast<size_t>(count));
            byBlock.processBlock(input.data() + start, centres.data(), peaks.data(), count);
            std::vector<float> expectedCentres(static_cast<size_t>(count));
            std::vector<float> expectedPeaks(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
                expectedCentres[static_cast<size_t>(i)] = byStep.process(
                    input[start + static_cast<size_t>(i)], expectedPeaks[static_cast<size_t>(i)]);
            ASSERT_TRUE(sameBits(expectedCentres.data(), centres.data(), count)) << count;
            ASSERT_TRUE(sameBits(expectedPeaks.data(), peaks.data(), count)) << count;
            ASSERT_TRUE(centres.guardsIntact() && peaks.guardsIntact()) << count;
            start += static_cast<size_t>(count);
        }
    }
    EXPECT_EQ(byBlock.position, byStep.position);
    EXPECT_EQ(std::memcmp(byBlock.history, byStep.history, sizeof byStep.history), 0);
}

TEST(LaneKernels, ResamplerBlocksMatchTheStepsAtTheEdgeOfTheNormalRange)
{
    LongHalfBandFilter stepLong;
    stepLong.design();
    LongHalfBandFilter blockLong = stepLong;
    QuadPath stepQuad;
    QuadPath blockQuad = stepQuad;
    const std::vector<float> input = edgeSignal(8192, 4);
    size_t start = 0;
    for (int round = 0; round < 2; ++round) {
        for (int frames : awkwardLengths) {
            const int count = 2 * frames; // 2x samples
            const float* in = input.data() + start;
            std::vector<float> expected(static_cast<size_t>(2 * count + 2));

            Guarded interpolated(static_cast<size_t>(count));
            for (int i = 0; i < frames; ++i)
                stepLong.interpolate(in[i], expected[2 * static_cast<size_t>(i)],
                                     expected[2 * static_cast<size_t>(i) + 1]);
            interpolateBlock(blockLong, in, interpolated.data(), frames);
            ASSERT_TRUE(sameBits(expected.data(), interpolated.data(), count)) << frames;
            ASSERT_TRUE(interpolated.guardsIntact()) << frames;

            Guarded decimated(static_cast<size_t>(frames));
            for (int i = 0; i < frames; ++i)
                expected[static_cast<size_t>(i)] = stepLong.decimate(in[2 * i], in[2 * i + 1]);
            decimateBlock(blockLong, in, decimated.data(), frames);
            ASSERT_TRUE(sameBits(expected.data(), decimated.data(), frames)) << frames;
            ASSERT_TRUE(decimated.guardsIntact()) << frames;

            Guarded quad(static_cast<size_t>(2 * count));
            for (int i = 0; i < count; i += 2)
                interpolateQuad(stepQuad.up, in[i], in[i + 1], expected.data() + 2 * i);
            interpolateQuadBlock(blockQuad.up, in, quad.data(), count);
            ASSERT_TRUE(sameBits(expected.data(), quad.data(), 2 * count)) << frames;
            ASSERT_TRUE(quad.guardsIntact()) << frames;

            Guarded twice(static_cast<size_t>(count));
            for (int i = 0; i < count; i += 2) {
                float first = 0.0f;
                float second = 0.0f;
                decimateQuad(stepQuad.down, quad.data() + 2 * i, first, second);
                expected[static_cast<size_t>(i)] = stepQuad.pending;
                expected[static_cast<size_t>(i) + 1] = first;
                stepQuad.pending = second;
            }
            decimateQuadBlock(blockQuad.down, blockQuad.pending, quad.data(), twice.data(), count);
            ASSERT_TRUE(sameBits(expected.data(), twice.data(), count)) << frames;
            ASSERT_TRUE(twice.guardsIntact()) << frames;
            start += static_cast<size_t>(count);
        }
    }
    EXPECT_EQ(std::memcmp(&stepLong, &blockLong, sizeof stepLong), 0);
    EXPECT_EQ(std::memcmp(&stepQuad.up, &blockQuad.up, sizeof stepQuad.up), 0);
    EXPECT_EQ(std::memcmp(&stepQuad.down, &blockQuad.down, sizeof stepQuad.down), 0);
}

} // namespace
