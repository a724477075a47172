// The block loop of SoftClipper::processBlock. Included twice by
// soft_clipper.cpp, once for the baseline instruction set and once inside
// its AVX region, so that each copy is compiled for the processor it
// serves; hence no include guard.

template <Recursion recursion> struct ClipperRun
{
    SoftClipper& clipper;
    float* const* samples;
    float* clipGains;
    int shift;

    ChannelPair b0, b1, b2, a1, a2;
    ChannelPair s1, s2;
    ChannelPair attack, release, envelope;
    ChannelPairMask run;
    FloatVector previous[2]; // lane 3: the last curve input
    double term[2];

    explicit ClipperRun(SoftClipper& owner, float* const* audio, float* gains, int gainShift)
        : clipper(owner), samples(audio), clipGains(gains), shift(gainShift)
    {
        const SoftClipper::Shelf& shelf = owner.shelf;
        b0 = ChannelPair{shelf.b0, shelf.b0};
        b1 = ChannelPair{shelf.b1, shelf.b1};
        b2 = ChannelPair{shelf.b2, shelf.b2};
        a1 = ChannelPair{shelf.a1, shelf.a1};
        a2 = ChannelPair{shelf.a2, shelf.a2};
        s1 = ChannelPair{owner.shelfState[0].s1, owner.shelfState[1].s1};
        s2 = ChannelPair{owner.shelfState[0].s2, owner.shelfState[1].s2};
        attack = ChannelPair{owner.driveAttack, owner.driveAttack};
        release = ChannelPair{owner.driveRelease, owner.driveRelease};
        envelope = ChannelPair{owner.driveEnvelope[0], owner.driveEnvelope[1]};
        run = ChannelPairMask{owner.zeroRun[0], owner.zeroRun[1]};
        for (int c = 0; c < 2; ++c) {
            previous[c] = LaneTraits<FloatVector>::splat(owner.previousInput[c]);
            term[c] = owner.previousIntegral[c];
        }
    }

    // The recursive part of process for sample i of both channels: the
    // shelf output, and the envelope afterwards.
    ChannelPair step(int i)
    {
        const ChannelPair input = {samples[0][i], samples[1][i]};
        const ChannelPair v = b0 * input + s1;
        s1 = s2 + b1 * input - a1 * v;
        s2 = b2 * input - a2 * v;
        if (recursion != Recursion::shelf) {
            const ChannelPair zero = {0.0f, 0.0f};
            const ChannelPair floor = {0.0001f, 0.0001f};
            const ChannelPair level = magnitudeOf(v);
            envelope += (level - envelope) * (level > envelope ? attack : release);
            envelope = envelope < floor ? zero : envelope;
            if (recursion == Recursion::envelopeAndZeroRun) {
                const ChannelPairMask runFull = {SoftClipper::zeroRunLimit - 2,
                                                 SoftClipper::zeroRunLimit - 2};
                const ChannelPairMask runCap = {SoftClipper::zeroRunLimit - 1,
                                                SoftClipper::zeroRunLimit - 1};
                const ChannelPairMask silent = input == zero;
                envelope = (silent & (run > runFull)) ? zero : envelope;
                const ChannelPairMask capped = run < runCap ? run : runCap;
                run = silent ? capped + 1 : ChannelPairMask{0, 0};
            }
        }
        return v;
    }

    template <typename Lanes> static Lanes driveOf(Lanes envelopes, float factor)
    {
        using T = LaneTraits<Lanes>;
        const Lanes scaled = envelopes * T::splat(factor);
        return scaled > T::splat(1.0f) ? scaled : T::splat(1.0f);
    }

    // The curve for samples i..i+3 of channel c, given their shelf outputs
    // and envelopes.
    void curveGroup(int c, int i, FloatVector v, FloatVector envelopes)
    {
        using T = LaneTraits<FloatVector>;
        FloatVector drive = T::splat(1.0f);
        if (recursion != Recursion::shelf) {
            drive = driveOf(envelopes, clipper.driveFactor);
            v = v * (T::splat(1.0f) / drive);
        }
        const FloatVector earlier = precedingLanes(previous[c], v);
        previous[c] = v;
        const FloatVector knee = T::splat(clipper.kneeStart);
        const MaskVector linear = (T::magnitude(v) <= knee) & (T::magnitude(earlier) <= knee);
        float* output = samples[c] + i;
        if (allLanes(linear)) {
            const FloatVector mid = (v + earlier) * T::splat(0.5f);
            T::store(output, recursion != Recursion::shelf ? drive * mid : mid);
            term[c] = 0.0;
            return;
        }
        for (int lane = 0; lane < 4; ++lane)
            output[lane] = clipper.curveStep(v[lane], earlier[lane], drive[lane], term[c],
                                             clipGains[(i + lane) >> shift]);
    }

    void curveSample(int c, int i, float v, float envelopeValue)
    {
        float drive = 1.0f;
        if (recursion != Recursion::shelf) {
            drive = driveOf(envelopeValue, clipper.driveFactor);
            v = v * (1.0f / drive);
        }
        const float before = previous[c][3];
        previous[c][3] = v;
        samples[c][i] = clipper.curveStep(v, before, drive, term[c], clipGains[i >> shift]);
    }

    void process(int count)
    {
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            ChannelPair v[4];
            ChannelPair envelopes[4];
            for (int k = 0; k < 4; ++k) {
                v[k] = step(i + k);
                envelopes[k] = envelope;
            }
            const FloatVector v01 = __builtin_shufflevector(v[0], v[1], 0, 1, 2, 3);
            const FloatVector v23 = __builtin_shufflevector(v[2], v[3], 0, 1, 2, 3);
            const FloatVector e01 = __builtin_shufflevector(envelopes[0], envelopes[1], 0, 1, 2, 3);
            const FloatVector e23 = __builtin_shufflevector(envelopes[2], envelopes[3], 0, 1, 2, 3);
            curveGroup(0, i, __builtin_shufflevector(v01, v23, 0, 2, 4, 6),
                       __builtin_shufflevector(e01, e23, 0, 2, 4, 6));
            curveGroup(1, i, __builtin_shufflevector(v01, v23, 1, 3, 5, 7),
                       __builtin_shufflevector(e01, e23, 1, 3, 5, 7));
        }
        for (; i < count; ++i) {
            const ChannelPair v = step(i);
            curveSample(0, i, v[0], envelope[0]);
            curveSample(1, i, v[1], envelope[1]);
        }
    }

    void finish()
    {
        for (int c = 0; c < 2; ++c) {
            clipper.shelfState[c].s1 = s1[c];
            clipper.shelfState[c].s2 = s2[c];
            clipper.previousInput[c] = previous[c][3];
            clipper.previousIntegral[c] = term[c];
            if (recursion != Recursion::shelf)
                clipper.driveEnvelope[c] = envelope[c];
            if (recursion == Recursion::envelopeAndZeroRun)
                clipper.zeroRun[c] = run[c];
        }
    }
};

template <Recursion recursion>
void clipLanes(SoftClipper& clipper, float* const samples[2], int count, float* clipGains,
               int shift)
{
    ClipperRun<recursion> run(clipper, samples, clipGains, shift);
    run.process(count);
    run.finish();
}
