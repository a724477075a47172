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

    StepPair b0, b1, b2, a1, a2;
    StepPair s1, s2;
    StepPair attack, release;
    // The drive envelope before its floor: the envelope proper is zero
    // where this is below the floor (or a long run of zeros has cleared
    // it), and this value elsewhere.
    StepPair rising;
    StepPairMask zerosCleared; // a long run of zeros cleared the envelope
    StepPairMask run;
    FloatVector previous[2]; // lane 3: the last curve input
    double term[2];

    explicit ClipperRun(SoftClipper& owner, float* const* audio, float* gains, int gainShift)
        : clipper(owner), samples(audio), clipGains(gains), shift(gainShift)
    {
        const SoftClipper::Shelf& shelf = owner.shelf;
        b0 = StepPair{shelf.b0, shelf.b0};
        b1 = StepPair{shelf.b1, shelf.b1};
        b2 = StepPair{shelf.b2, shelf.b2};
        a1 = StepPair{shelf.a1, shelf.a1};
        a2 = StepPair{shelf.a2, shelf.a2};
        s1 = StepPair{owner.shelfState[0].s1, owner.shelfState[1].s1};
        s2 = StepPair{owner.shelfState[0].s2, owner.shelfState[1].s2};
        attack = StepPair{owner.driveAttack, owner.driveAttack};
        release = StepPair{owner.driveRelease, owner.driveRelease};
        rising = StepPair{owner.driveEnvelope[0], owner.driveEnvelope[1]};
        zerosCleared = StepPairMask{0, 0};
        run = StepPairMask{owner.zeroRun[0], owner.zeroRun[1]};
        for (int c = 0; c < 2; ++c) {
            previous[c] = LaneTraits<FloatVector>::splat(owner.previousInput[c]);
            term[c] = owner.previousIntegral[c];
        }
    }

    // Whether the envelope is cleared to zero, and the envelope itself.
    StepPairMask cleared() const
    {
        const StepPair floor = {0.0001f, 0.0001f};
        const StepPairMask belowFloor = rising < floor;
        return recursion == Recursion::envelopeAndZeroRun ? belowFloor | zerosCleared : belowFloor;
    }
    StepPair envelope() const
    {
        const StepPair zero = {0.0f, 0.0f};
        return cleared() ? zero : rising;
    }

    // The recursive part of process for sample i of both channels: the
    // shelf output, and the envelope afterwards.
    //
    // The envelope's step is e + (level - e) * (level > e ? attack :
    // release), with e the envelope of the step before. From a cleared
    // envelope (e = 0) that is level * (level > 0 ? attack : release), which
    // needs nothing of the step before; so both outcomes are computed and
    // the floor's test only chooses between them, beside the chain that
    // carries the envelope from step to step rather than on it. And as the
    // envelope stays above its floor (or below it) for long stretches, that
    // choice is a branch, nearly always guessed right, not a select that
    // the next step would wait for.
    StepPair step(int i)
    {
        const StepPair input = {samples[0][i], samples[1][i]};
        const StepPair v = b0 * input + s1;
        s1 = s2 + b1 * input - a1 * v;
        s2 = b2 * input - a2 * v;
        if (recursion != Recursion::shelf) {
            const StepPair zero = {0.0f, 0.0f};
            const StepPair level = magnitudeOf(v);
            const StepPair difference = level - rising;
            const StepPair moved =
                rising + (level > rising ? difference * attack : difference * release);
            const StepPair restarted = level > zero ? level * attack : level * release;
            const StepPairMask restart = cleared();
            if (anyLane(restart))
                rising = restart ? restarted : moved;
            else
                rising = moved;
            if (recursion == Recursion::envelopeAndZeroRun) {
                const StepPairMask runFull = {SoftClipper::zeroRunLimit - 2,
                                              SoftClipper::zeroRunLimit - 2};
                const StepPairMask runCap = {SoftClipper::zeroRunLimit - 1,
                                             SoftClipper::zeroRunLimit - 1};
                const StepPairMask silent = input == zero;
                zerosCleared = silent & (run > runFull);
                const StepPairMask capped = run < runCap ? run : runCap;
                run = silent ? capped + 1 : StepPairMask{0, 0};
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
        if (vectorRegisters) {
            bentGroup(c, i, v, earlier, drive, linear);
            return;
        }
        for (int lane = 0; lane < 4; ++lane)
            output[lane] = clipper.curveStep(v[lane], earlier[lane], drive[lane], term[c],
                                             clipGains[(i + lane) >> shift]);
    }

    // clipIntegral for four values at once: every piece is computed and the
    // comparisons of clipIntegral choose among them.
    void integralLanes(const DoubleVector& z, DoubleVector& integral) const
    {
        const double start = static_cast<double>(clipper.kneeStart);
        const double end = static_cast<double>(clipper.kneeEnd);
        const double kneeSpan = end - start;
        DoubleVector magnitude = z;
        takeMagnitude(magnitude);
        const DoubleVector over = magnitude - start;
        const DoubleVector knee = -(over * over * over) / (6.0 * (end - start));
        const DoubleVector saturated =
            -(kneeSpan * kneeSpan) / 6.0 +
            static_cast<double>(clipper.saturationLevel) * (magnitude - end) -
            (z * z - end * end) / 2.0;
        const DoubleVector zero = {0.0, 0.0, 0.0, 0.0};
        const DoubleVector bent = magnitude < end ? knee : saturated;
        integral = magnitude <= start ? zero : bent;
    }

    // clipCurve for four values at once, likewise.
    FloatVector curveLanes(FloatVector z) const
    {
        using T = LaneTraits<FloatVector>;
        const FloatVector magnitude = T::magnitude(z);
        const FloatVector sign = z < T::splat(0.0f) ? T::splat(-1.0f) : T::splat(1.0f);
        const FloatVector over = magnitude - clipper.kneeStart;
        const FloatVector knee = sign * (magnitude - clipper.curvature * (over * over));
        const FloatVector bent =
            magnitude < clipper.kneeEnd ? knee : sign * T::splat(clipper.saturationLevel);
        return magnitude <= clipper.kneeStart ? z : bent;
    }

    // curveStep for the four samples of a group where the curve bends
    // somewhere, without a branch on the audio. The term a sample's step
    // takes is the antiderivative term of the sample before it, which is
    // zero wherever that sample lies below the knee, as curveStep leaves it
    // there; so the four lanes need nothing of one another.
    void bentGroup(int c, int i, FloatVector v, FloatVector earlier, FloatVector drive,
                   MaskVector linear)
    {
        using T = LaneTraits<FloatVector>;
        const FloatVector mid = (v + earlier) * T::splat(0.5f);
        const DoubleVector current = __builtin_convertvector(v, DoubleVector);
        const DoubleVector before = __builtin_convertvector(earlier, DoubleVector);
        DoubleVector integral;
        integralLanes(current, integral);
        const DoubleVector termBefore = {term[c], integral[0], integral[1], integral[2]};
        const DoubleVector difference = current - before;
        const DoubleVector quotient = (integral - termBefore) / difference;
        const DoubleVector midpoint = (current + before) / 2.0;
        const DoubleVector curved =
            __builtin_convertvector(curveLanes(__builtin_convertvector(midpoint, FloatVector)),
                                    DoubleVector) -
            midpoint;
        DoubleVector distance = difference;
        takeMagnitude(distance);
        const DoubleVector correction = distance > 0.000001 ? quotient : curved;
        term[c] = integral[3];
        const FloatVector y = mid + __builtin_convertvector(correction, FloatVector);
        const FloatVector shaped = linear ? mid : y;
        T::store(samples[c] + i, recursion != Recursion::shelf ? drive * shaped : shaped);

        // The clip gain: the smallest ratio the curve applied where it bent.
        const FloatVector magnitude = T::magnitude(v);
        const FloatVector yMagnitude = T::magnitude(y);
        const MaskVector lowered =
            ~linear & (magnitude > T::splat(1e-9f)) & (yMagnitude < magnitude);
        const FloatVector ratio =
            lowered ? yMagnitude / magnitude : T::splat(__builtin_inff()); // inf lowers nothing
        for (int lane = 0; lane < 4; ++lane) {
            float& gain = clipGains[(i + lane) >> shift];
            gain = ratio[lane] < gain ? ratio[lane] : gain;
        }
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

    // The recursion runs through a stretch, keeping each sample's shelf
    // output and envelope as (left, right) pairs, and the curve follows one
    // stretch behind: every four steps of the recursion come with the curve
    // of one group of four of the stretch before, per channel. The
    // recursion's chain leaves most of each cycle idle, and the curve, which
    // needs nothing of it, fills that; and whether a group bends is known as
    // soon as its values are loaded, so a wrong guess of that branch costs a
    // few cycles rather than the recursion's work queued behind it.
    static constexpr int stretch = 64;

    struct Stretch
    {
        int start = 0;
        int count = 0;
        float shelfPairs[2 * stretch];
        float envelopePairs[2 * stretch];
    };

    // The curve for samples i..i+3 of a stretch, both channels.
    void curvePairs(const Stretch& done, int i)
    {
        using T = LaneTraits<FloatVector>;
        const FloatVector v01 = T::load(done.shelfPairs + 2 * i);
        const FloatVector v23 = T::load(done.shelfPairs + 2 * i + 4);
        const FloatVector e01 = T::load(done.envelopePairs + 2 * i);
        const FloatVector e23 = T::load(done.envelopePairs + 2 * i + 4);
        curveGroup(0, done.start + i, __builtin_shufflevector(v01, v23, 0, 2, 4, 6),
                   __builtin_shufflevector(e01, e23, 0, 2, 4, 6));
        curveGroup(1, done.start + i, __builtin_shufflevector(v01, v23, 1, 3, 5, 7),
                   __builtin_shufflevector(e01, e23, 1, 3, 5, 7));
    }

    // The rest of a stretch's curve from sample i on.
    void finishCurve(const Stretch& done, int i)
    {
        for (; i + 4 <= done.count; i += 4)
            curvePairs(done, i);
        for (; i < done.count; ++i)
            for (int c = 0; c < 2; ++c)
                curveSample(c, done.start + i, done.shelfPairs[2 * i + c],
                            done.envelopePairs[2 * i + c]);
    }

    void process(int count)
    {
        Stretch stretches[2];
        int current = 0;
        for (int start = 0; start < count; start += stretch) {
            Stretch& now = stretches[current];
            const Stretch& before = stretches[current ^ 1];
            now.start = start;
            now.count = count - start < stretch ? count - start : stretch;
            // Only the last stretch can be shorter, so the one before has
            // at least as many groups as this one has.
            int curved = 0;
            int i = 0;
            for (; i + 4 <= now.count; i += 4) {
                for (int k = 0; k < 4; ++k) {
                    const StepPair v = step(start + i + k);
                    const StepPair envelopes = envelope();
                    std::memcpy(now.shelfPairs + 2 * (i + k), &v, sizeof(ChannelPair));
                    std::memcpy(now.envelopePairs + 2 * (i + k), &envelopes, sizeof(ChannelPair));
                }
                if (start > 0) {
                    curvePairs(before, curved);
                    curved += 4;
                }
            }
            for (; i < now.count; ++i) {
                const StepPair v = step(start + i);
                const StepPair envelopes = envelope();
                std::memcpy(now.shelfPairs + 2 * i, &v, sizeof(ChannelPair));
                std::memcpy(now.envelopePairs + 2 * i, &envelopes, sizeof(ChannelPair));
            }
            if (start > 0)
                finishCurve(before, curved);
            current ^= 1;
        }
        finishCurve(stretches[current ^ 1], 0);
    }

    void finish()
    {
        for (int c = 0; c < 2; ++c) {
            clipper.shelfState[c].s1 = s1[c];
            clipper.shelfState[c].s2 = s2[c];
            clipper.previousInput[c] = previous[c][3];
            clipper.previousIntegral[c] = term[c];
            if (recursion != Recursion::shelf)
                clipper.driveEnvelope[c] = envelope()[c];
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
