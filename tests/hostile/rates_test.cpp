// Every sample rate a host may choose, from nonsense (1000 Hz, processed as
// 44100 Hz) to 384 kHz, and every block size from 1 to 8192 frames, fixed or
// changing from block to block: the output is finite and under the ceiling,
// the latency is 133 frames, and the meters are published every 40 ms of the
// rate. Signals are short: this also runs under emulation.
#include "tests/hostile/hostile_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace hostile;

const double rates[] = {1000.0,  8000.0,  22050.0,  44100.0,  48000.0,
                        88200.0, 96000.0, 176400.0, 192000.0, 384000.0};
const int blockSizes[] = {1, 2, 7, 64, 127, 512, 4096, 8192};

// The rate the plug-in processes at: rates of 1000 Hz or less mean 44100.
double processingRate(double rate)
{
    return rate > 1000.0 ? rate : 44100.0;
}

// Frames between meter publications at a rate: 40 ms.
long meterPeriod(double rate)
{
    return std::lround(processingRate(rate) * 0.04);
}

// Block sizes for one run: fixed, or (size 0) a new random size every block.
struct Blocks
{
    int fixed;
    Random random{2024};
    int operator()() { return fixed > 0 ? fixed : random.between(1, 8192); }
};

// Hot programme material in "Maximize" at a -1 dB ceiling, 12 dB of drive:
// the limiter works hard all the time.
void limitHard(RawPlugin& plugin)
{
    plugin.set(GainMode, maximize);
    plugin.set(Threshold, thresholdDb(-12.0f));
    plugin.set(Ceiling, ceilingDb(-1.0f));
    plugin.set(Power, 1.0f);
}

TEST(HostileRates, FiniteAndUnderTheCeilingAtEveryRateAndBlockSize)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    limitHard(plugin);
    const float ceiling = gainOfDb(-1.0f);
    int runs = 0;
    for (double rate : rates) {
        std::vector<int> sizes(std::begin(blockSizes), std::end(blockSizes));
        sizes.push_back(0); // changing every block
        for (int size : sizes) {
            plugin.start(rate, size > 0 ? size : 8192);
            // 50 ms, and at least two blocks.
            const std::size_t frames = static_cast<std::size_t>(std::max<long>(
                std::lround(processingRate(rate) * 0.05), 2 * (size > 0 ? size : 4096)));
            std::vector<float> left = programme(frames, 2.0, static_cast<std::uint64_t>(rate));
            std::vector<float> right = programme(frames, 2.0, static_cast<std::uint64_t>(rate) + 1);
            std::vector<float> outLeft;
            std::vector<float> outRight;
            plugin.render(left, right, outLeft, outRight, Blocks{size});
            const float peak =
                std::max(peakOf(outLeft.data(), frames), peakOf(outRight.data(), frames));
            ASSERT_TRUE(allFinite(outLeft.data(), frames) && allFinite(outRight.data(), frames))
                << rate << " Hz, blocks of " << size;
            EXPECT_LE(peak, ceiling * 1.000001f) << rate << " Hz, blocks of " << size;
            EXPECT_GT(peak, ceiling * 0.7f) << rate << " Hz, blocks of " << size;
            ++runs;
        }
    }
    std::printf("%d runs: %zu rates x %zu block sizes, and changing sizes\n", runs,
                std::size(rates), std::size(blockSizes));
}

// An impulse comes out 133 frames later at every rate, processed or
// bypassed (the bypass delays the dry signal by the same amount, bit-exact).
TEST(HostileRates, LatencyIs133FramesAtEveryRate)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    EXPECT_EQ(plugin.effect->initialDelay, latencyFrames);
    plugin.set(GainMode, noGain);
    plugin.set(Threshold, thresholdDb(0.0f));
    plugin.set(Ceiling, ceilingDb(0.0f));
    for (double rate : rates) {
        for (float power : {1.0f, 0.0f}) {
            plugin.set(Power, power);
            plugin.start(rate, 64);
            std::vector<float> impulse(512, 0.0f);
            impulse[0] = 0.5f;
            std::vector<float> outLeft;
            std::vector<float> outRight;
            plugin.render(impulse, impulse, outLeft, outRight, [] { return 64; });
            std::size_t loudest = 0;
            for (std::size_t i = 0; i < outLeft.size(); ++i) {
                if (std::fabs(outLeft[i]) > std::fabs(outLeft[loudest]))
                    loudest = i;
            }
            EXPECT_EQ(loudest, static_cast<std::size_t>(latencyFrames))
                << rate << " Hz, power " << power;
            if (power == 0.0f) {
                EXPECT_EQ(outLeft[latencyFrames], 0.5f) << rate << " Hz bypassed";
            }
            EXPECT_NEAR(outLeft[latencyFrames], 0.5f, 0.05f) << rate << " Hz, power " << power;
        }
    }
}

// The meters are published at the end of the first block in which at least
// 40 ms of frames have passed since the last publication. A rising level
// (bypassed, so the output is exactly the input, 133 frames late) moves
// "Peak L" by more than its 1 dB step every period, so every publication
// sends it and the automation calls for it mark the publications.
TEST(HostileRates, MetersArePublishedEvery40MillisecondsAtEveryRate)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    plugin.set(Power, 0.0f);
    constexpr int intervals = 4;
    for (double rate : rates) {
        const long period = meterPeriod(rate);
        // Blocks of 2 and 64 frames publish by the same rule as those of 1
        // and 127 (every ceil(period / size) blocks), so the emulated runs
        // are spared them here; 0 is a new size every block.
        const int sizes[] = {1, 7, 127, 512, 4096, 8192, 0};
        for (int size : sizes) {
            plugin.start(rate, size > 0 ? size : 8192);
            // Fixed blocks publish every ceil(period / size) blocks; changing
            // ones (up to two periods long here) every one to three periods.
            const long shortest = size > 0 ? (period + size - 1) / size * size : period;
            const long longest = size > 0 ? shortest : 3 * period;
            const double dbPerFrame = 1.5 / static_cast<double>(shortest);
            const long frames = latencyFrames + intervals * longest;
            // Rising by a constant factor per frame (a recurrence: pow per
            // frame is slow under emulation), capped at -1 dB.
            std::vector<float> ramp(static_cast<std::size_t>(frames));
            const double factor = std::pow(10.0, dbPerFrame / 20.0);
            double level = std::pow(10.0, -46.0 / 20.0);
            for (float& sample : ramp) {
                sample = static_cast<float>(std::min(level, 0.89));
                level *= factor;
            }

            Random random{static_cast<std::uint64_t>(rate) + 5};
            const int largest = static_cast<int>(std::min<long>(8192, 2 * period));
            std::vector<float> in(8192);
            std::vector<float> out(8192);
            std::vector<long> publications; // frames processed at each publication
            long done = 0;
            long sent = plugin.automations(PeakLeft);
            bool wellSpaced = true;
            int firstBlock = 0;
            while (done < frames) {
                const int wanted = size > 0 ? size : random.between(1, largest);
                const int n = static_cast<int>(std::min<long>(wanted, frames - done));
                std::copy(ramp.begin() + done, ramp.begin() + done + n, in.begin());
                plugin.process(in.data(), in.data(), out.data(), out.data(), n);
                if (done == 0)
                    firstBlock = n;
                done += n;
                const long now = plugin.automations(PeakLeft);
                if (now == sent)
                    continue;
                if (!publications.empty()) {
                    // At least a period, and the block before had not reached it.
                    const long interval = done - publications.back();
                    if (interval < period || interval - n >= period)
                        wellSpaced = false;
                }
                publications.push_back(done);
                sent = now;
            }
            EXPECT_TRUE(wellSpaced) << rate << " Hz, blocks of " << size;
            // The first block publishes (a reset forces it), and then every
            // period of the ramp is sent.
            ASSERT_FALSE(publications.empty()) << rate << " Hz, blocks of " << size;
            EXPECT_EQ(publications.front(), firstBlock) << rate << " Hz, blocks of " << size;
            EXPECT_GE(publications.size(), static_cast<std::size_t>(intervals))
                << rate << " Hz, blocks of " << size;
        }
    }
}

} // namespace
