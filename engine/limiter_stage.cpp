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

    // The recursive part, with the two channels as the two lanes of a pair:
    // they share nothing until the output link. Both channels' averages have
    // the same lengths and move in step, so they share one position.
    float channelGains[2][maxBlockSamples];
    MovingAverage* firstAverage = firstAverages;
    MovingAverage* secondAverage = secondAverages;
    float* firstRing[2] = {firstAverage[0].ring, firstAverage[1].ring};
    float* secondRing[2] = {secondAverage[0].ring, secondAverage[1].ring};
    int32_t firstPosition = firstAverage[0].position;
    int32_t secondPosition = secondAverage[0].position;
    const int32_t firstLength = firstAverage[0].length;
    const int32_t secondLength = secondAverage[0].length;
    const WideChannelPair firstReciprocal = {firstAverage[0].reciprocal,
                                             firstAverage[1].reciprocal};
    const WideChannelPair secondReciprocal = {secondAverage[0].reciprocal,
                                              secondAverage[1].reciprocal};
    WideChannelPair firstSum = {firstAverage[0].sum, firstAverage[1].sum};
    WideChannelPair secondSum = {secondAverage[0].sum, secondAverage[1].sum};
    ChannelPair release1 = {releaseFollower1[0], releaseFollower1[1]};
    ChannelPair release2 = {releaseFollower2[0], releaseFollower2[1]};
    ChannelPair attack = {attackFollower[0], attackFollower[1]};
    const ChannelPair releaseStep = {releaseCoeff, releaseCoeff};
    const ChannelPair attackStep = {attackCoeff, attackCoeff};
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
        ChannelPair minimum;
        for (int c = 0; c < 2; ++c) {
            const float older = suffixMinima[c][oldest & mask];
            minimum[c] = newerMinimum[c] < older ? newerMinimum[c] : older;
        }

        const ChannelPair firstOld = {firstRing[0][firstPosition], firstRing[1][firstPosition]};
        firstRing[0][firstPosition] = minimum[0];
        firstRing[1][firstPosition] = minimum[1];
        firstPosition = firstPosition + 1 >= firstLength ? 0 : firstPosition + 1;
        firstSum += __builtin_convertvector(minimum, WideChannelPair) -
                    __builtin_convertvector(firstOld, WideChannelPair);
        const ChannelPair average =
            __builtin_convertvector(firstSum * firstReciprocal, ChannelPair);

        const ChannelPair secondOld = {secondRing[0][secondPosition],
                                       secondRing[1][secondPosition]};
        secondRing[0][secondPosition] = average[0];
        secondRing[1][secondPosition] = average[1];
        secondPosition = secondPosition + 1 >= secondLength ? 0 : secondPosition + 1;
        secondSum += __builtin_convertvector(average, WideChannelPair) -
                     __builtin_convertvector(secondOld, WideChannelPair);
        const ChannelPair smooth =
            __builtin_convertvector(secondSum * secondReciprocal, ChannelPair);

        const ChannelPair releaseRise = release1 + (smooth - release1) * releaseStep;
        release1 = release1 > smooth ? smooth : releaseRise;
        attack = attack + (smooth - attack) * attackStep;
        const ChannelPair secondRise = release2 + (release1 - release2) * releaseStep;
        release2 = release1 < release2 ? release1 : secondRise;
        const ChannelPair gain = attack < release2 ? attack : release2;
        channelGains[0][n] = gain[0];
        channelGains[1][n] = gain[1];
    }
    for (int c = 0; c < 2; ++c) {
        windows[c].newerMinimum = newerMinimum[c];
        windows[c].oldest = oldest;
        windows[c].split = split;
        firstAverage[c].position = firstPosition;
        secondAverage[c].position = secondPosition;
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
