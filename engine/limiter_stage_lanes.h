// The block loops of LimiterStage::processBlock. Included twice by
// limiter_stage.cpp, once for the baseline instruction set and once inside
// its AVX region (three-operand forms and a one-instruction select shorten
// the recursion); hence no include guard.

// The averages' running sums and the followers for count samples, the two
// channels as the two lanes of a pair. Each sum adds what enters minus what
// leaves; the first average's differences come from a pass before.
//
// A release follower either rises or drops to what it follows. The drops
// come in runs (while the gain falls), so they are taken by a branch on
// the two lanes' comparison, which is nearly always guessed right: the
// select then stays off the chain that carries the follower from sample to
// sample, which is only its rise. Both ways give the same bits.
inline void followSamples(FollowerState& state, const FollowerSteps& steps,
                          const double* firstChanges, const float* secondLeaving,
                          float* secondEntering, float* gainPairs, int count)
{
    WideChannelPair firstSum = state.firstSum;
    WideChannelPair secondSum = state.secondSum;
    ChannelPair release1 = state.release1;
    ChannelPair release2 = state.release2;
    ChannelPair attack = state.attack;
    const WideChannelPair firstReciprocal = steps.firstReciprocal;
    const WideChannelPair secondReciprocal = steps.secondReciprocal;
    const ChannelPair releaseStep = steps.release;
    const ChannelPair attackStep = steps.attack;
    for (int n = 0; n < count; ++n) {
        WideChannelPair firstChange;
        std::memcpy(&firstChange, firstChanges + 2 * n, sizeof firstChange);
        firstSum += firstChange;
        const ChannelPair average = narrowPair(firstSum * firstReciprocal);
        std::memcpy(secondEntering + 2 * n, &average, sizeof average);
        ChannelPair secondOld;
        std::memcpy(&secondOld, secondLeaving + 2 * n, sizeof secondOld);
        secondSum += widenPair(average) - widenPair(secondOld);
        const ChannelPair smooth = narrowPair(secondSum * secondReciprocal);

        const ChannelPair releaseRise = release1 + (smooth - release1) * releaseStep;
        const ChannelPairMask dropping = release1 > smooth;
        if (anyLane(dropping))
            release1 = dropping ? smooth : releaseRise;
        else
            release1 = releaseRise;
        attack = attack + (smooth - attack) * attackStep;
        const ChannelPair secondRise = release2 + (release1 - release2) * releaseStep;
        const ChannelPairMask following = release1 < release2;
        if (anyLane(following))
            release2 = following ? release1 : secondRise;
        else
            release2 = secondRise;
        const ChannelPair gain = attack < release2 ? attack : release2;
        std::memcpy(gainPairs + 2 * n, &gain, sizeof gain);
    }
    state.firstSum = firstSum;
    state.secondSum = secondSum;
    state.release1 = release1;
    state.release2 = release2;
    state.attack = attack;
}

// The linked targets of process for Lanes samples at a time, as
// (left, right) pairs. The reciprocal is taken for every peak and kept only
// where the peak is above 1, which selects exactly what the branch selects.
// The divisions are what this step waits for, so the AVX copy takes eight
// samples at a time.
template <typename Lanes>
inline void linkedTargets(const float* peakLeft, const float* peakRight, float link,
                          float* targetPairs)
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
    const Lanes linkedLeft = targetL + (targetMin - targetL) * linkLanes;
    const Lanes linkedRight = targetR + (targetMin - targetR) * linkLanes;
    if constexpr (T::width == 4) {
        T::store(targetPairs, __builtin_shufflevector(linkedLeft, linkedRight, 0, 4, 1, 5));
        T::store(targetPairs + 4, __builtin_shufflevector(linkedLeft, linkedRight, 2, 6, 3, 7));
    } else {
        T::store(targetPairs, __builtin_shufflevector(linkedLeft, linkedRight, 0, 8, 1, 9, 2, 10,
                                                      3, 11));
        T::store(targetPairs + 8, __builtin_shufflevector(linkedLeft, linkedRight, 4, 12, 5, 13,
                                                          6, 14, 7, 15));
    }
}

// Scalar counterpart: vector conditionals do not apply to plain floats in
// the same spelling, so the selects are written out.
template <>
inline void linkedTargets<float>(const float* peakLeft, const float* peakRight, float link,
                                 float* targetPairs)
{
    const float left = *peakLeft;
    const float right = *peakRight;
    const float reciprocalLeft = 1.0f / left;
    const float reciprocalRight = 1.0f / right;
    const float targetL = left > 1.0f ? reciprocalLeft : 1.0f;
    const float targetR = right > 1.0f ? reciprocalRight : 1.0f;
    const float targetMin = targetR < targetL ? targetR : targetL;
    targetPairs[0] = targetL + (targetMin - targetL) * link;
    targetPairs[1] = targetR + (targetMin - targetR) * link;
}

// The first step of LimiterStage::processBlock for count samples: the
// linked targets, their sliding minima and the first average's changes,
// with the averages' rings unrolled at the front of firstLine and
// secondLine. Everything it calls is compiled into it, for the copy's
// instruction set.
[[gnu::flatten]] inline void beginSamples(LimiterStage& stage, const float* const peaks[2],
                                          int count, float* firstLine, double* firstChanges,
                                          float* secondLine)
{
    float targets[2 * LimiterStage::maxBlockSamples];
    int i = 0;
    constexpr int width = LaneTraits<TargetLanes>::width;
    for (; i + width <= count; i += width)
        linkedTargets<TargetLanes>(peaks[0] + i, peaks[1] + i, stage.link, targets + 2 * i);
    for (; i < count; ++i)
        linkedTargets<float>(peaks[0] + i, peaks[1] + i, stage.link, targets + 2 * i);

    int64_t span = stage.windowLength;
    if (span < 1)
        span = 1;
    if (span > LimiterStage::windowCapacity - 1)
        span = LimiterStage::windowCapacity - 1;

    const int32_t firstLength = stage.firstAverages[0].length;
    unrollRing(stage.firstAverages[0], stage.firstAverages[1], firstLine);
    unrollRing(stage.secondAverages[0], stage.secondAverages[1], secondLine);
    stage.window.pushBlock(stage.frameCounter, targets, count, span, firstLine + 2 * firstLength);
    differences(firstLine + 2 * firstLength, firstLine, firstChanges, 2 * count);
}
