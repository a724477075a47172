#include "oversampling.h"

#include <cmath>

void designLongHalfBand(LongHalfBandFilter& filter)
{
    constexpr double pi = 3.141592653589793;
    constexpr double halfPi = 1.5707963267948966;
    constexpr double beta = 8.0;
    constexpr double besselOfBeta = 427.56411572180474; // I0(8)
    constexpr int seriesLength = 30;

    double taps[LongHalfBandFilter::tapCount];
    double sum = 0.0;
    for (int i = 0; i < LongHalfBandFilter::tapCount; ++i) {
        const double offset = 2.0 * i - 31.0;
        const double ideal = std::sin(offset * halfPi) / (offset * pi);
        const double relative = offset / 31.0;
        const double inside = 1.0 - relative * relative;
        const double argument = beta * std::sqrt(inside > 0.0 ? inside : 0.0);
        taps[i] = ideal * (besselI0(argument, seriesLength) / besselOfBeta);
        sum += taps[i];
    }
    for (int i = 0; i < LongHalfBandFilter::tapCount; ++i)
        filter.taps[i] = static_cast<float>(taps[i] * 0.5 / sum);
}
