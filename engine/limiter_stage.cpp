#include "limiter_stage.h"

namespace {

// As if the average had always seen a gain of 1.0.
void resetAverage(MovingAverage& average, int32_t requestedLength)
{
    int32_t length = requestedLength;
    if (length < 1)
        length = 1;
    if (length > MovingAverage::capacity)
        length = MovingAverage::capacity;
    average.length = length;
    average.reciprocal = 1.0 / length;
    average.position = 0;
    for (int32_t i = 0; i < length; ++i)
        average.ring[i] = 1.0f;
    average.sum = length;
}

} // namespace

void LimiterStage::resetStage()
{
    for (int c = 0; c < 2; ++c) {
        resetAverage(firstAverages[c], firstAverageLength);
        resetAverage(secondAverages[c], secondAverageLength);
        releaseFollower1[c] = 1.0f;
        releaseFollower2[c] = 1.0f;
        attackFollower[c] = 1.0f;
        windows[c].head = 0;
        windows[c].tail = 0;
        for (float& sample : delayLines[c].samples)
            sample = 0.0f;
        delayLines[c].position = 0;
    }
    frameCounter = 0;
}
