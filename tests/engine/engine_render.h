// Rendering a LimiterEngine frame by frame, for the engine's tests.
#pragma once

#include "limiter_engine.h"

#include <vector>

struct Render
{
    std::vector<float> left;
    std::vector<float> right;
    std::vector<float> gains;
};

// Frames first .. first + frames - 1 of `signal(n, in)` through processFrame.
template <typename Signal>
Render run(LimiterEngine& engine, int frames, Signal signal, int first = 0)
{
    Render result;
    for (int n = first; n < first + frames; ++n) {
        float in[2];
        signal(n, in);
        float out[2];
        result.gains.push_back(engine.processFrame(in, out));
        result.left.push_back(out[0]);
        result.right.push_back(out[1]);
    }
    return result;
}
