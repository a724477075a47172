#include "limiter_stage.h"

#include "float_vector.h"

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
        windows[c].clear();
        for (float& sample : delayLines[c].samples)
            sample = 0.0f;
        delayLines[c].position = 0;
    }
    frameCounter = 0;
}

namespace {

// The linked targets of processStage for Lanes samples at a time. The
// reciprocal is taken for every peak and kept only where the peak is above
// 1, which selects exactly what the branch selects.
template <typename Lanes>
inline void linkedTargets(const float* peakLeft, const float* peakRight, float link,
                          float* targetLeft, float* targetRight)
{
    using T = LaneTraits<Lanes>;
    const Lanes one = T::splat(1.0f);
    const Lanes left = T::load(peakLeft);
    const Lanes right = T::load(peakRight);
    const Lanes reciprocalLeft = one / left;
    const Lanes reciprocalRight = one / right;
    const Lanes targetL = left > one ? reciprocalLeft : one;
    const Lanes targetR = right > one ? reciprocalRight : one;
    const Lanes targetMin = T::lesserOf(targetR, targetL);
    const Lanes linkLanes = T::splat(link);
    T::store(targetLeft, targetL + (targetMin - targetL) * linkLanes);
    T::store(targetRight, targetR + (targetMin - targetR) * linkLanes);
}

// Scalar counterpart: vector conditionals do not apply to plain floats in
// the same spelling, so the selects are written out.
template <>
inline void linkedTargets<float>(const float* peakLeft, const float* peakRight, float link,
                                 float* targetLeft, float* targetRight)
{
    const float left = *peakLeft;
    const float right = *peakRight;
    const float reciprocalLeft = 1.0f / left;
    const float reciprocalRight = 1.0f / right;
    const float targetL = left > 1.0f ? reciprocalLeft : 1.0f;
    const float targetR = right > 1.0f ? reciprocalRight : 1.0f;
    const float targetMin = targetR < targetL ? targetR : targetL;
    *targetLeft = targetL + (targetMin - targetL) * link;
    *targetRight = targetR + (targetMin - targetR) * link;
}

} // namespace

void LimiterStage::processBlock(const float* const audio[2], const float* const peaks[2],
                                float* const out[2], float* gains, int count)
{
    float targets[2][maxBlockSamples];
    int i = 0;
    for (; i + 4 <= count; i += 4)
        linkedTargets<FloatVector>(peaks[0] + i, peaks[1] + i, link, targets[0] + i,
                                   targets[1] + i);
    for (; i < count; ++i)
        linkedTargets<float>(peaks[0] + i, peaks[1] + i, link, targets[0] + i, targets[1] + i);

    int64_t span = windowLength;
    if (span < 1)
        span = 1;
    if (span > windowCapacity - 1)
        span = windowCapacity - 1;

    // The recursive part, both channels side by side: they share nothing
    // until the output link, so their chains overlap.
    float channelGains[2][maxBlockSamples];
    MovingAverage* firstAverage = firstAverages;
    MovingAverage* secondAverage = secondAverages;
    int32_t firstPosition[2] = {firstAverage[0].position, firstAverage[1].position};
    int32_t secondPosition[2] = {secondAverage[0].position, secondAverage[1].position};
    double firstSum[2] = {firstAverage[0].sum, firstAverage[1].sum};
    double secondSum[2] = {secondAverage[0].sum, secondAverage[1].sum};
    float release1[2] = {releaseFollower1[0], releaseFollower1[1]};
    float release2[2] = {releaseFollower2[0], releaseFollower2[1]};
    float attack[2] = {attackFollower[0], attackFollower[1]};
    const float releaseStep = releaseCoeff;
    const float attackStep = attackCoeff;
    // Both windows see the same stamps and span, so they split alike: one
    // bookkeeping for the two, and one rebuild pass over both.
    constexpr int64_t mask = windowCapacity - 1;
    float* values[2] = {windows[0].values, windows[1].values};
    float* suffixMinima[2] = {windows[0].suffixMinima, windows[1].suffixMinima};
    float newerMinimum[2] = {windows[0].newerMinimum, windows[1].newerMinimum};
    int64_t oldest = windows[0].oldest;
    int64_t split = windows[0].split;
    for (int n = 0; n < count; ++n) {
        const int64_t stamp = frameCounter + n;
        float minima[2];
        const int64_t start = stamp - span + 1;
        oldest = start > oldest ? start : oldest;
        for (int c = 0; c < 2; ++c) {
            const float target = targets[c][n];
            values[c][stamp & mask] = target;
            newerMinimum[c] = target < newerMinimum[c] ? target : newerMinimum[c];
        }
        if (oldest >= split) {
            float left = __builtin_inff();
            float right = __builtin_inff();
            for (int64_t k = stamp; k >= oldest; --k) {
                const float valueLeft = values[0][k & mask];
                const float valueRight = values[1][k & mask];
                left = valueLeft < left ? valueLeft : left;
                right = valueRight < right ? valueRight : right;
                suffixMinima[0][k & mask] = left;
                suffixMinima[1][k & mask] = right;
            }
            split = stamp + 1;
            newerMinimum[0] = newerMinimum[1] = __builtin_inff();
        }
        for (int c = 0; c < 2; ++c) {
            const float older = suffixMinima[c][oldest & mask];
            minima[c] = newerMinimum[c] < older ? newerMinimum[c] : older;
        }
        for (int c = 0; c < 2; ++c) {
            const float minimum = minima[c];

            MovingAverage& first = firstAverage[c];
            const float firstOld = first.ring[firstPosition[c]];
            first.ring[firstPosition[c]] = minimum;
            firstPosition[c] = firstPosition[c] + 1 >= first.length ? 0 : firstPosition[c] + 1;
            firstSum[c] += static_cast<double>(minimum) - static_cast<double>(firstOld);
            const float average = static_cast<float>(firstSum[c] * first.reciprocal);

            MovingAverage& second = secondAverage[c];
            const float secondOld = second.ring[secondPosition[c]];
            second.ring[secondPosition[c]] = average;
            secondPosition[c] = secondPosition[c] + 1 >= second.length ? 0 : secondPosition[c] + 1;
            secondSum[c] += static_cast<double>(average) - static_cast<double>(secondOld);
            const float smooth = static_cast<float>(secondSum[c] * second.reciprocal);

            const float releaseRise = release1[c] + (smooth - release1[c]) * releaseStep;
            release1[c] = release1[c] > smooth ? smooth : releaseRise;
            attack[c] = attack[c] + (smooth - attack[c]) * attackStep;
            const float secondRise = release2[c] + (release1[c] - release2[c]) * releaseStep;
            release2[c] = release1[c] < release2[c] ? release1[c] : secondRise;
            channelGains[c][n] = attack[c] < release2[c] ? attack[c] : release2[c];
        }
    }
    for (int c = 0; c < 2; ++c) {
        windows[c].newerMinimum = newerMinimum[c];
        windows[c].oldest = oldest;
        windows[c].split = split;
        firstAverage[c].position = firstPosition[c];
        secondAverage[c].position = secondPosition[c];
        firstAverage[c].sum = firstSum[c];
        secondAverage[c].sum = secondSum[c];
        releaseFollower1[c] = release1[c];
        releaseFollower2[c] = release2[c];
        attackFollower[c] = attack[c];
    }

    for (int n = 0; n < count; ++n) {
        const float left = channelGains[0][n];
        const float right = channelGains[1][n];
        gains[n] = right < left ? right : left;
    }
    for (int c = 0; c < 2; ++c) {
        StageDelayLine& line = delayLines[c];
        int32_t position = line.position;
        const float* gain = channelGains[c];
        for (int n = 0; n < count; ++n) {
            line.samples[position] = audio[c][n];
            const float delayed = line.samples[static_cast<uint32_t>(position - lookaheadLength) &
                                               (delayCapacity - 1)];
            position = (position + 1) & (delayCapacity - 1);
            out[c][n] = (gain[n] + (gains[n] - gain[n]) * link) * delayed;
        }
        line.position = position;
    }
    frameCounter += count;
}
