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
        windows[c].head = 0;
        windows[c].tail = 0;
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

    // The recursive part, one channel at a time: the channels share nothing
    // until the output link.
    float channelGains[2][maxBlockSamples];
    for (int c = 0; c < 2; ++c) {
        MinimumWindow& window = windows[c];
        int32_t head = window.head;
        int32_t tail = window.tail;
        MovingAverage& first = firstAverages[c];
        MovingAverage& second = secondAverages[c];
        int32_t firstPosition = first.position;
        int32_t secondPosition = second.position;
        double firstSum = first.sum;
        double secondSum = second.sum;
        float release1 = releaseFollower1[c];
        float release2 = releaseFollower2[c];
        float attack = attackFollower[c];
        const float* target = targets[c];
        float* gain = channelGains[c];
        for (int n = 0; n < count; ++n) {
            const int64_t stamp = frameCounter + n;
            const float value = target[n];
            while (head != tail) {
                const int32_t newest = (tail - 1) & (windowCapacity - 1);
                if (window.values[newest] < value)
                    break;
                tail = newest;
            }
            window.values[tail] = value;
            window.stamps[tail] = stamp;
            tail = (tail + 1) & (windowCapacity - 1);
            const int64_t expiry = stamp - span;
            while (window.stamps[head] <= expiry)
                head = (head + 1) & (windowCapacity - 1);
            const float minimum = window.values[head];

            const float firstOld = first.ring[firstPosition];
            first.ring[firstPosition] = minimum;
            if (++firstPosition >= first.length)
                firstPosition = 0;
            firstSum += static_cast<double>(minimum) - static_cast<double>(firstOld);
            const float average = static_cast<float>(firstSum * first.reciprocal);

            const float secondOld = second.ring[secondPosition];
            second.ring[secondPosition] = average;
            if (++secondPosition >= second.length)
                secondPosition = 0;
            secondSum += static_cast<double>(average) - static_cast<double>(secondOld);
            const float smooth = static_cast<float>(secondSum * second.reciprocal);

            const float releaseRise = release1 + (smooth - release1) * releaseCoeff;
            release1 = release1 > smooth ? smooth : releaseRise;
            attack = attack + (smooth - attack) * attackCoeff;
            const float secondRise = release2 + (release1 - release2) * releaseCoeff;
            release2 = release1 < release2 ? release1 : secondRise;
            gain[n] = attack < release2 ? attack : release2;
        }
        window.head = head;
        window.tail = tail;
        first.position = firstPosition;
        second.position = secondPosition;
        first.sum = firstSum;
        second.sum = secondSum;
        releaseFollower1[c] = release1;
        releaseFollower2[c] = release2;
        attackFollower[c] = attack;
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
