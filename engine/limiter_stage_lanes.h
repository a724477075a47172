// The follower loop of LimiterStage::followBlock. Included twice by
// limiter_stage.cpp, once for the baseline instruction set and once inside
// its AVX region (three-operand forms and a one-instruction select shorten
// the recursion); hence no include guard.

// The averages' running sums and the followers for count samples, the two
// channels as the two lanes of a pair. Each sum adds what enters minus what
// leaves; the first average's differences come from a pass before.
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
        const ChannelPair average =
            __builtin_convertvector(firstSum * firstReciprocal, ChannelPair);
        std::memcpy(secondEntering + 2 * n, &average, sizeof average);
        ChannelPair secondOld;
        std::memcpy(&secondOld, secondLeaving + 2 * n, sizeof secondOld);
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
        std::memcpy(gainPairs + 2 * n, &gain, sizeof gain);
    }
    state.firstSum = firstSum;
    state.secondSum = secondSum;
    state.release1 = release1;
    state.release2 = release2;
    state.attack = attack;
}
