// The block loops of LimiterStage::processBlock. Included three times by
// limiter_stage.cpp: for the baseline instruction set, inside its AVX region
// (three-operand forms and a one-instruction select shorten the recursion)
// and inside its NEON region; hence no include guard. Each copy's loops take
// a lane set, a struct that names:
//   Targets       the targets' lanes, several samples side by side;
//   Pair          a (left, right) pair of the recursion, in single
//   WidePair      and in double precision;
//   Minima        the window's scans (see lanes/minimum_window_lanes.h);
//   Pass          the straight passes over the block (the first average's
//                 changes, the split of the gain pairs, the averages'
//                 rings): float where the compiler is left to vectorise
//                 them;
//   Gain          the output gain;
// and widenChanges (see followSamples). The window's scans are
// MinimumWindowLanes: a region whose Minima are its own lanes includes
// lanes/minimum_window_lanes.h before this file. VectorStageLanes, below, is the set
// of the vector-extension types; NEON's is in limiter_stage.cpp.
// The selects are written selectLanes(mask, a, b), and moving a pair or
// changing its precision goes through overloads that each lane type has.
#include "lanes/lanes.h"
#include "limiter_stage.h"

#include <cstdint>

// A moving average's ring, oldest first, as pairs at the front of a linear
// buffer: the block's values follow it, so the value that leaves at sample n
// sits n pairs in and no index wraps. The ring from position to its end,
// then from its start, each a straight run, Lanes values at a time.
template <typename Lanes>
inline void unrollRing(const MovingAverage& left, const MovingAverage& right, float* line)
{
    using T = LaneTraits<Lanes>;
    const int32_t pieces[2][2] = {{left.position, left.length}, {0, left.position}};
    for (const auto& piece : pieces) {
        int32_t i = piece[0];
        if constexpr (T::width > 1)
            for (; i + T::width <= piece[1]; i += T::width, line += 2 * T::width)
                storeInterleaved(line, T::load(left.ring + i), T::load(right.ring + i));
        for (; i < piece[1]; ++i, line += 2) {
            line[0] = left.ring[i];
            line[1] = right.ring[i];
        }
    }
}

// The last length pairs of the line become the ring again, oldest at 0.
template <typename Lanes>
inline void rollRing(MovingAverage& left, MovingAverage& right, const float* line)
{
    using T = LaneTraits<Lanes>;
    int32_t i = 0;
    if constexpr (T::width > 1)
        for (; i + T::width <= left.length; i += T::width) {
            Lanes lefts;
            Lanes rights;
            loadDeinterleaved(line + 2 * i, lefts, rights);
            T::store(left.ring + i, lefts);
            T::store(right.ring + i, rights);
        }
    for (; i < left.length; ++i) {
        left.ring[i] = line[2 * i];
        right.ring[i] = line[2 * i + 1];
    }
    left.position = 0;
    right.position = 0;
}

// The averages' running sums and the followers for count samples, the two
// channels as the two lanes of a pair. Each sum adds what enters minus what
// leaves.
//
// A release follower either rises or drops to what it follows. The drops
// come in runs (while the gain falls), so they are taken by a branch on
// the two lanes' comparison, which is nearly always guessed right: the
// select then stays off the chain that carries the follower from sample to
// sample, which is only its rise. Both ways give the same bits.
//
// The first average's changes (entering - leaving, in double) come from a
// pass before, or, where the lane set says widenChanges, from the first
// line itself: where widening a pair costs little, that costs less than
// storing the changes and reading them back.
template <typename Lanes>
inline void followSamples(FollowerState& state, const FollowerSteps& steps,
                          const double* firstChanges, const float* firstEntering,
                          const float* firstLeaving, const float* secondLeaving,
                          float* secondEntering, float* gainPairs, int count)
{
    using PairLanes = typename Lanes::Pair;
    using WidePairLanes = typename Lanes::WidePair;
    WidePairLanes firstSum, secondSum, firstReciprocal, secondReciprocal;
    convertPair(state.firstSum, firstSum);
    convertPair(state.secondSum, secondSum);
    convertPair(steps.firstReciprocal, firstReciprocal);
    convertPair(steps.secondReciprocal, secondReciprocal);
    PairLanes release1, release2, attack, releaseStep, attackStep;
    convertPair(state.release1, release1);
    convertPair(state.release2, release2);
    convertPair(state.attack, attack);
    convertPair(steps.release, releaseStep);
    convertPair(steps.attack, attackStep);
    // Every line steps on by its own pointer, which lets NEON's loads and
    // stores advance them for free.
    const float* const gainEnd = gainPairs + 2 * count;
    for (; gainPairs != gainEnd; gainPairs += 2) {
        WidePairLanes firstChange;
        if constexpr (Lanes::widenChanges) {
            PairLanes entering;
            PairLanes leaving;
            loadPair(entering, firstEntering);
            loadPair(leaving, firstLeaving);
            firstEntering += 2;
            firstLeaving += 2;
            firstChange = widenPair(entering) - widenPair(leaving);
        } else {
            loadPair(firstChange, firstChanges);
            firstChanges += 2;
        }
        firstSum += firstChange;
        const PairLanes average = narrowPair(firstSum * firstReciprocal);
        storePair(secondEntering, average);
        secondEntering += 2;
        PairLanes secondOld;
        loadPair(secondOld, secondLeaving);
        secondLeaving += 2;
        secondSum += widenPair(average) - widenPair(secondOld);
        const PairLanes smooth = narrowPair(secondSum * secondReciprocal);

        const PairLanes releaseRise = release1 + (smooth - release1) * releaseStep;
        const auto dropping = release1 > smooth;
        if (anyLane(dropping))
            release1 = selectLanes(dropping, smooth, releaseRise);
        else
            release1 = releaseRise;
        attack = attack + (smooth - attack) * attackStep;
        const PairLanes secondRise = release2 + (release1 - release2) * releaseStep;
        const auto following = release1 < release2;
        if (anyLane(following))
            release2 = selectLanes(following, release1, secondRise);
        else
            release2 = secondRise;
        storePair(gainPairs, selectLanes(attack < release2, attack, release2));
    }
    convertPair(firstSum, state.firstSum);
    convertPair(secondSum, state.secondSum);
    convertPair(release1, state.release1);
    convertPair(release2, state.release2);
    convertPair(attack, state.attack);
}

// 1 / value, lane by lane; NEON's lanes have their own (in VFP, as NEON
// has no division).
template <typename Lanes> inline Lanes reciprocalLanes(Lanes value)
{
    return LaneTraits<Lanes>::splat(1.0f) / value;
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
    const Lanes reciprocalLeft = reciprocalLanes(left);
    const Lanes reciprocalRight = reciprocalLanes(right);
    const Lanes targetL = selectLanes(left > one, reciprocalLeft, one);
    const Lanes targetR = selectLanes(right > one, reciprocalRight, one);
    const Lanes targetMin = T::lesserOf(targetR, targetL);
    const Lanes linkLanes = T::splat(link);
    const Lanes linkedLeft = targetL + (targetMin - targetL) * linkLanes;
    const Lanes linkedRight = targetR + (targetMin - targetR) * linkLanes;
    storeInterleaved(targetPairs, linkedLeft, linkedRight);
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

// What enters a moving average minus what leaves it, in double.
template <typename Lanes>
inline void differences(const float* entering, const float* leaving, double* changes, int count)
{
    int i = 0;
    if constexpr (LaneTraits<Lanes>::width > 1) {
        using T = LaneTraits<Lanes>;
        for (; i + T::width <= count; i += T::width)
            storeWidenedDifferences(changes + i, T::load(entering + i), T::load(leaving + i));
    }
    for (; i < count; ++i)
        changes[i] = static_cast<double>(entering[i]) - static_cast<double>(leaving[i]);
}

// The first step of LimiterStage::processBlock for count samples: the
// linked targets, their sliding minima and the first average's changes,
// with the averages' rings unrolled at the front of firstLine and
// secondLine. Everything it calls is compiled into it, for the copy's
// instruction set.
template <typename Lanes>
[[gnu::flatten]] inline void beginSamples(LimiterStage& stage, const float* const peaks[2],
                                          int count, float* firstLine, double* firstChanges,
                                          float* secondLine)
{
    using TargetLanes = typename Lanes::Targets;
    float targets[2 * LimiterStage::maxBlockSamples];
    int i = 0;
    constexpr int width = LaneTraits<TargetLanes>::width;
    // A copy the compiler can keep in a register (see endSamples).
    const float link = stage.link;
    for (; i + width <= count; i += width)
        linkedTargets<TargetLanes>(peaks[0] + i, peaks[1] + i, link, targets + 2 * i);
    for (; i < count; ++i)
        linkedTargets<float>(peaks[0] + i, peaks[1] + i, link, targets + 2 * i);

    int64_t span = stage.windowLength;
    if (span < 1)
        span = 1;
    if (span > LimiterStage::windowCapacity - 1)
        span = LimiterStage::windowCapacity - 1;

    const int32_t firstLength = stage.firstAverages[0].length;
    unrollRing<typename Lanes::Pass>(stage.firstAverages[0], stage.firstAverages[1], firstLine);
    unrollRing<typename Lanes::Pass>(stage.secondAverages[0], stage.secondAverages[1], secondLine);
    MinimumWindowLanes<typename Lanes::Minima>::pushBlock(stage.window, stage.frameCounter, targets,
                                                          count, span, firstLine + 2 * firstLength);
    if constexpr (!Lanes::widenChanges)
        differences<typename Lanes::Pass>(firstLine + 2 * firstLength, firstLine, firstChanges,
                                          2 * count);
}

// The channel gains of count pairs apart, into left and right, and the
// smaller of the two into lesser.
template <typename Lanes>
inline void splitGains(const float* gainPairs, float* left, float* right, float* lesser, int count)
{
    int n = 0;
    if constexpr (LaneTraits<Lanes>::width > 1) {
        using T = LaneTraits<Lanes>;
        for (; n + T::width <= count; n += T::width) {
            Lanes lefts;
            Lanes rights;
            loadDeinterleaved(gainPairs + 2 * n, lefts, rights);
            T::store(left + n, lefts);
            T::store(right + n, rights);
            T::store(lesser + n, T::lesserOf(rights, lefts));
        }
    }
    for (; n < count; ++n) {
        const float leftGain = gainPairs[2 * n];
        const float rightGain = gainPairs[2 * n + 1];
        left[n] = leftGain;
        right[n] = rightGain;
        lesser[n] = rightGain < leftGain ? rightGain : leftGain;
    }
}

// The linked output gain times the delayed audio, Lanes samples at a time.
template <typename Lanes>
inline void applyGain(const float* channelGain, const float* gainMin, const float* delayed,
                      float link, float* out)
{
    using T = LaneTraits<Lanes>;
    const Lanes gain = T::load(channelGain);
    T::store(out, (gain + (T::load(gainMin) - gain) * T::splat(link)) * T::load(delayed));
}

// The last step of LimiterStage::processBlock for count samples: the
// output link of the channel gains (gainPairs) times the delayed audio into
// out, the smaller gain of each sample into gains, and the block's audio
// into the delay lines.
template <typename Lanes>
inline void endSamples(LimiterStage& stage, const float* const audio[2], const float* gainPairs,
                       int count, float* const out[2], float* gains)
{
    using GainLanes = typename Lanes::Gain;
    float channelGains[2][LimiterStage::maxBlockSamples];
    splitGains<typename Lanes::Pass>(gainPairs, channelGains[0], channelGains[1], gains, count);
    // A copy the compiler can keep in a register: as far as it knows, the
    // outputs could overlap the member.
    const float outputLink = stage.link;
    constexpr int width = LaneTraits<GainLanes>::width;
    for (int c = 0; c < 2; ++c) {
        // The gain meets the delayed audio where it lies, in the ring or in
        // the block's own input.
        LimiterStage::DelayLine& line = stage.delayLines[c];
        const DelayedRuns runs = line.runs(stage.lookaheadLength, audio[c], count);
        for (int r = 0; r < 3; ++r) {
            const int begin = runs.begin[r];
            const int length = runs.begin[r + 1] - begin;
            const float* delayed = runs.source[r];
            const float* channelGain = channelGains[c] + begin;
            const float* gainMin = gains + begin;
            float* target = out[c] + begin;
            const float* const lanesEnd = delayed + length / width * width;
            const float* const end = delayed + length;
            for (; delayed != lanesEnd;
                 delayed += width, channelGain += width, gainMin += width, target += width)
                applyGain<GainLanes>(channelGain, gainMin, delayed, outputLink, target);
            for (; delayed != end; ++delayed, ++channelGain, ++gainMin, ++target)
                applyGain<float>(channelGain, gainMin, delayed, outputLink, target);
        }
        line.keep(audio[c], count);
    }
    stage.frameCounter += count;
}

// The lane set of the vector-extension types: the baseline's lanes for the
// targets and output gains, the pairs as ChannelPair, the window's scans as
// this build's WindowLanes.
struct VectorStageLanes
{
    using Targets = BaselineLanes;
    using Pair = ChannelPair;
    using WidePair = WideChannelPair;
    using Minima = WindowLanes;
    using Pass = float;
    using Gain = BaselineLanes;
    static constexpr bool widenChanges = false;
};
