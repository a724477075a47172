// The built-in programme that `korvel-render --demo` renders: drums and bass
// at 120 beats per minute, with a moderate opening, a quiet passage and a
// loud close whose peaks go above full scale. Synthesised from fixed seeds,
// so every run produces the same samples.
#pragma once

#include <vector>

namespace korvel {

// sampleRate: frames per second; left, right: the two channels, equal
// lengths. quietStart/quietEnd and loudStart: where the passages begin and
// end, in frames (the opening runs from 0 to quietStart, the loud close
// from loudStart to the end).
struct DemoProgramme
{
    double sampleRate = 44100.0;
    std::vector<float> left;
    std::vector<float> right;
    long quietStart = 0;
    long quietEnd = 0;
    long loudStart = 0;
};

// About 24 seconds at the given rate.
DemoProgramme makeDemoProgramme(double sampleRate = 44100.0);

} // namespace korvel
