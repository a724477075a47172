// The engine's 4x path in the tests: its two half-band filters and the 2x
// sample it holds back.
#pragma once

#include "oversampling.h"

#include <cstddef>
#include <vector>

struct QuadPath
{
    HalfBandFilter up;
    HalfBandFilter down;
    float pending = 0.0f;

    QuadPath()
    {
        up.design(30, 6.0);
        down.design(30, 6.0);
    }

    // Runs a 2x stream through the path with the given clip operation.
    template <typename Clip> std::vector<float> run(const std::vector<float>& input, Clip clip)
    {
        std::vector<float> output;
        for (size_t i = 0; i + 1 < input.size(); i += 2) {
            float a = input[i];
            float c = input[i + 1];
            processQuadPath(up, down, pending, a, c, clip);
            output.push_back(a);
            output.push_back(c);
        }
        return output;
    }
};
