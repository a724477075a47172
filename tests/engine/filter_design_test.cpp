/*
 * Checks the filter designs against reference numbers and against properties their tables must
 * have, such as mirrored taps and a fixed sum. The tests build up from the Bessel series to the
 * Kaiser window that divides by it, then to the half-band and true-peak tables, so a broken series
 * shows up in the first tests as well as in the later ones. The last test is about state: a filter
 * that has stored samples is designed again and must then act like a new one.
 */
#include "filter_design.h"
#include "oversampling.h"
#include "true_peak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

constexpr double pi = 3.141592653589793;

// Six significant digits, as the reference values are quoted.
void expectSixDigits(float actual, double expected)
{
    // The tolerance is relative, about 1.5e-6 for 0.300649, so tiny outer taps are held as tightly
    // as large ones. An expected value of zero would leave no tolerance at all.
    EXPECT_NEAR(static_cast<double>(actual), expected, std::fabs(expected) * 5e-6) << expected;
}

TEST(BesselI0, ThirtyTermsMatchTheKnownValueAtEight)
{
    EXPECT_NEAR(besselI0(8.0, 30), 427.56411572180474, 1e-9);
    EXPECT_EQ(besselI0(0.0, 30), 1.0);
    // One term is just the leading 1 of the series, whatever the argument.
    EXPECT_EQ(besselI0(5.0, 1), 1.0);
}

TEST(KaiserWindow, IsOneAtTheCentreAndOneOverI0AtTheEdges)
{
    EXPECT_DOUBLE_EQ(kaiserWindow(0.0, 7.0, 6.0, 30), 1.0);
    EXPECT_DOUBLE_EQ(kaiserWindow(7.0, 7.0, 6.0, 30), 1.0 / besselI0(6.0, 30));
    EXPECT_DOUBLE_EQ(kaiserWindow(-7.0, 7.0, 6.0, 30), 1.0 / besselI0(6.0, 30));
    // Outside the window the argument is held at zero rather than going NaN.
    EXPECT_DOUBLE_EQ(kaiserWindow(9.0, 7.0, 6.0, 30), 1.0 / besselI0(6.0, 30));
}

TEST(DesignHalfBand, EngineDesignMatchesReferenceTaps)
{
    HalfBandFilter filter;
    filter.design(30, 6.0);
    const double expected[8] = {-0.000675681, 0.0127063,  -0.0626797, 0.300649,
                                0.300649,     -0.0626797, 0.0127063,  -0.000675681};
    double sum = 0.0;
    for (int i = 0; i < 8; ++i) {
        expectSixDigits(filter.taps[i], expected[i]);
        EXPECT_EQ(filter.taps[i], filter.taps[7 - i]);
        sum += static_cast<double>(filter.taps[i]);
    }
    EXPECT_NEAR(sum, 0.5, 1e-7);
}

TEST(DesignHalfBand, ShortSeriesLeavesTheSincUnwindowed)
{
    HalfBandFilter filter;
    // With one term the Bessel function is 1 everywhere, so the window divides 1 by 1 and drops
    // out.
    filter.design(1, 6.0);
    // -1/(7 pi), 1/(5 pi), -1/(3 pi), 1/pi, mirrored, scaled to sum 0.5.
    const double raw[8] = {-1 / (7 * pi), 1 / (5 * pi),  -1 / (3 * pi), 1 / pi,
                           1 / pi,        -1 / (3 * pi), 1 / (5 * pi),  -1 / (7 * pi)};
    // The raw taps sum to about 0.4608, so 1/pi = 0.3183 becomes about 0.3454.
    double rawSum = 0.0;
    for (double tap : raw)
        rawSum += tap;
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(static_cast<double>(filter.taps[i]), raw[i] * 0.5 / rawSum, 1e-7);
}

TEST(DesignTruePeakInterpolator, EngineDesignMatchesReferenceEntries)
{
    TruePeakInterpolator filter;
    filter.design(8.0);
    const struct
    {
        int entry;
        double value;
    } references[] = {{0, -5.62914e-05}, {23, 0.635604},    {24, -4.06010e-05},
                      {47, 0.599493},    {48, 1.04531e-05}, {71, -0.300476}};
    for (const auto& reference : references)
        expectSixDigits(filter.coefficients[reference.entry], reference.value);
}

TEST(DesignTruePeakInterpolator, DesignsSumToOneAndQuarterDesignPeaksAtTap24)
{
    TruePeakInterpolator filter;
    filter.design(8.0);
    // Three rows of 24: half of the mirrored half-sample filter, then the two halves of the
    // quarter filter.
    const float* halfRow = filter.coefficients;
    const float* symmetric = filter.coefficients + 24;
    const float* antisymmetric = filter.coefficients + 48;

    // Rebuild A from its symmetric and antisymmetric halves.
    double quarter[48];
    double quarterSum = 0.0;
    double halfSum = 0.0;
    for (int n = 0; n < 24; ++n) {
        // Tap 24 comes from n = 23 as 0.599493 + 0.300476 = 0.899969, and tap 23 as 0.299017.
        quarter[n] = static_cast<double>(symmetric[n]) + static_cast<double>(antisymmetric[n]);
        quarter[47 - n] = static_cast<double>(symmetric[n]) - static_cast<double>(antisymmetric[n]);
        halfSum += 2.0 * static_cast<double>(halfRow[n]);
    }
    int largest = 0;
    for (int i = 0; i < 48; ++i) {
        quarterSum += quarter[i];
        if (quarter[i] > quarter[largest])
            largest = i;
    }
    EXPECT_NEAR(quarterSum, 1.0, 1e-6);
    EXPECT_NEAR(halfSum, 1.0, 1e-6);
    EXPECT_EQ(largest, 24);
}

TEST(Designs, RedesignClearsTheHistory)
{
    TruePeakInterpolator used;
    used.design(8.0);
    float peak = 0.0f;
    // Leaves nonzero samples in the history, which would leak into the comparison below if design
    // kept them.
    for (int i = 0; i < 30; ++i)
        used.process(0.7f, peak);
    used.design(8.0);

    TruePeakInterpolator fresh;
    fresh.design(8.0);
    float usedPeak = 0.0f;
    float freshPeak = 0.0f;
    for (int i = 0; i < 30; ++i) {
        const float input = i == 0 ? 1.0f : 0.0f;
        EXPECT_EQ(used.process(input, usedPeak), fresh.process(input, freshPeak));
        EXPECT_EQ(usedPeak, freshPeak);
    }

    HalfBandFilter halfBand;
    halfBand.design(30, 6.0);
    halfBand.interpolationDown[3] = 0.5f;
    halfBand.odd[9] = 0.25f;
    halfBand.decimationPosition = 5;
    halfBand.design(30, 6.0);
    HalfBandFilter clean;
    clean.design(30, 6.0);
    // Comparing bytes covers the taps, both histories and the position at once.
    EXPECT_EQ(std::memcmp(&halfBand, &clean, sizeof clean), 0);
}

} // namespace
