/*
 * Measures stretches of the generated demo programme and compares them. The helpers take half-open
 * frame ranges, and the markers carried by the programme cut it into an opening, a quiet passage
 * and a loud one that runs to the end. The markers are asserted to be in order before they serve
 * as ranges, and a separate test demands identical samples from two calls.
 */
#include "tools/demo_programme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace korvel {
namespace {

double peakOf(const DemoProgramme& p, long from, long to)
{
    double peak = 0.0;
    for (long i = from; i < to; ++i)
        peak = std::max({peak, std::fabs(static_cast<double>(p.left[static_cast<std::size_t>(i)])),
                         std::fabs(static_cast<double>(p.right[static_cast<std::size_t>(i)]))});
    return peak;
}

double rmsDb(const DemoProgramme& p, long from, long to)
{
    double sum = 0.0;
    for (long i = from; i < to; ++i) {
        const double l = p.left[static_cast<std::size_t>(i)];
        const double r = p.right[static_cast<std::size_t>(i)];
        sum += (l * l + r * r) / 2.0;
    }
    // The sum is a mean power over both channels, hence 10 times the logarithm: a constant 0.1 on
    // both sides gives 0.01, or -20 dB. The range must not be empty, since its length divides the
    // sum.
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

TEST(DemoProgramme, HasItsPassagesAndPeaksAboveFullScale)
{
    const DemoProgramme p = makeDemoProgramme(44100.0);
    const long frames = static_cast<long>(p.left.size());
    ASSERT_EQ(p.right.size(), p.left.size());
    const double seconds = static_cast<double>(frames) / p.sampleRate;
    EXPECT_GE(seconds, 20.0);
    EXPECT_LE(seconds, 30.0);
    ASSERT_LT(0, p.quietStart);
    ASSERT_LT(p.quietStart, p.quietEnd);
    ASSERT_LE(p.quietEnd, p.loudStart);
    ASSERT_LT(p.loudStart, frames);

    const double opening = rmsDb(p, 0, p.quietStart);
    const double quiet = rmsDb(p, p.quietStart, p.quietEnd);
    const double loud = rmsDb(p, p.loudStart, frames);
    EXPECT_LT(quiet, opening - 15.0);
    EXPECT_GT(loud, opening + 2.0);

    EXPECT_GT(peakOf(p, 0, p.quietStart), 1.0);
    EXPECT_LT(peakOf(p, p.quietStart, p.quietEnd), 0.1);
    EXPECT_GT(peakOf(p, p.loudStart, frames), 1.2);

    // The channels differ (the hats and the pad are panned), so the limiter's
    // stereo link has something to do.
    EXPECT_NE(p.left, p.right);
    for (long i = 0; i < frames; ++i)
        ASSERT_TRUE(std::isfinite(p.left[static_cast<std::size_t>(i)])) << i;
}

TEST(DemoProgramme, IsTheSameOnEveryRun)
{
    const DemoProgramme a = makeDemoProgramme(48000.0);
    const DemoProgramme b = makeDemoProgramme(48000.0);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // 24 seconds at 48 kHz make 1,152,000 frames per channel.
    EXPECT_EQ(a.left.size(), static_cast<std::size_t>(24 * 48000));
}

} // namespace
} // namespace korvel
