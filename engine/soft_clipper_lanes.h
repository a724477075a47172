// The block loop of SoftClipper::processBlock. Included by soft_clipper.cpp
// once for the baseline instruction set and again inside each of its
// regions for another (AVX on x86_64, NEON on 32-bit ARM), so that each copy
// is compiled for the processor it serves; hence no include guard.
//
// The loop is written once over a lane set, which names the types it steps
// (Pair, PairMask and Counts: the channel pair of the recursions, its
// comparisons and its counters; Quad and QuadMask: four samples of a
// channel for the curve) and supplies the few operations whose spelling
// differs between the vector-extension types and NEON's own: making a pair,
// loading a stretch's pairs as channels, the conversions to and from double
// lanes, a quotient, and writing a lane. Selects are selectLanes(mask, a,
// b), which every lane type provides. bentInLanes says whether a group
// where the curve bends is computed four lanes at a time or by curveStep,
// one sample after another.

// The vector-extension lane set: the channel pair as StepPair, four samples
// of a channel as FloatVector.
struct VectorLanes
{
    using Pair = StepPair;
    using PairMask = StepPairMask;
    using Counts = StepPairMask;
    using Quad = FloatVector;
    using QuadMask = MaskVector;

    // In vector registers the four lanes of a bent group cost little more
    // than one; where each lane is a scalar operation of its own (32-bit
    // ARM), curveStep's branches spare the pieces a sample does not need.
    static constexpr bool bentInLanes = vectorRegisters;

    static Pair pair(float left, float right) { return Pair{left, right}; }
    static PairMask noLanes() { return PairMask{0, 0}; }
    static Counts counts(int32_t left, int32_t right) { return Counts{left, right}; }
    // The left and the right samples of four (left, right) pairs, the
    // first two in low and the others in high.
    static Quad lefts(Quad low, Quad high)
    {
        return __builtin_shufflevector(low, high, 0, 2, 4, 6);
    }
    static Quad rights(Quad low, Quad high)
    {
        return __builtin_shufflevector(low, high, 1, 3, 5, 7);
    }
    static Quad quotient(Quad a, Quad b) { return a / b; }
    static void widen(Quad value, DoubleVector& wide)
    {
        wide = __builtin_convertvector(value, DoubleVector);
    }
    static Quad narrow(const DoubleVector& wide) { return __builtin_convertvector(wide, Quad); }
    static void replaceLast(Quad& value, float last) { value[3] = last; }
};

template <typename Lanes, Recursion recursion> struct ClipperRun
{
    using Pair = typename Lanes::Pair;
    using PairMask = typename Lanes::PairMask;
    using Counts = typename Lanes::Counts;
    using Quad = typename Lanes::Quad;
    using QuadMask = typename Lanes::QuadMask;

    SoftClipper& clipper;
    float* const* samples;
    float* clipGains;
    int shift;

    Pair b0, b1, b2, a1, a2;
    Pair s1, s2;
    Pair attack, release;
    // The drive envelope before its floor: the envelope proper is zero
    // where this is below the floor (or a long run of zeros has cleared
    // it), and this value elsewhere.
    Pair rising;
    PairMask zerosCleared; // a long run of zeros cleared the envelope
    Counts run;
    Quad previous[2]; // lane 3: the last curve input
    double term[2];

    explicit ClipperRun(SoftClipper& owner, float* const* audio, float* gains, int gainShift)
        : clipper(owner), samples(audio), clipGains(gains), shift(gainShift)
    {
        const SoftClipper::Shelf& shelf = owner.shelf;
        b0 = Lanes::pair(shelf.b0, shelf.b0);
        b1 = Lanes::pair(shelf.b1, shelf.b1);
        b2 = Lanes::pair(shelf.b2, shelf.b2);
        a1 = Lanes::pair(shelf.a1, shelf.a1);
        a2 = Lanes::pair(shelf.a2, shelf.a2);
        s1 = Lanes::pair(owner.shelfState[0].s1, owner.shelfState[1].s1);
        s2 = Lanes::pair(owner.shelfState[0].s2, owner.shelfState[1].s2);
        attack = Lanes::pair(owner.driveAttack, owner.driveAttack);
        release = Lanes::pair(owner.driveRelease, owner.driveRelease);
        rising = Lanes::pair(owner.driveEnvelope[0], owner.driveEnvelope[1]);
        zerosCleared = Lanes::noLanes();
        run = Lanes::counts(owner.zeroRun[0], owner.zeroRun[1]);
        for (int c = 0; c < 2; ++c) {
            previous[c] = LaneTraits<Quad>::splat(owner.previousInput[c]);
            term[c] = owner.previousIntegral[c];
        }
    }

    // Whether the envelope is cleared to zero, and the envelope itself.
    PairMask cleared() const
    {
        const Pair floor = Lanes::pair(0.0001f, 0.0001f);
        const PairMask belowFloor = rising < floor;
        return recursion == Recursion::envelopeAndZeroRun ? belowFloor | zerosCleared : belowFloor;
    }
    Pair envelope() const
    {
        const Pair zero = Lanes::pair(0.0f, 0.0f);
        return selectLanes(cleared(), zero, rising);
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
    Pair step(int i)
    {
        const Pair input = Lanes::pair(samples[0][i], samples[1][i]);
        const Pair v = b0 * input + s1;
        s1 = s2 + b1 * input - a1 * v;
        s2 = b2 * input - a2 * v;
        if (recursion != Recursion::shelf) {
            const Pair zero = Lanes::pair(0.0f, 0.0f);
            const Pair level = magnitudeOf(v);
            const Pair difference = level - rising;
            const Pair moved =
                rising + selectLanes(level > rising, difference * attack, difference * release);
            const Pair restarted = selectLanes(level > zero, level * attack, level * release);
            const PairMask restart = cleared();
            if (anyLane(restart))
                rising = selectLanes(restart, restarted, moved);
            else
                rising = moved;
            if (recursion == Recursion::envelopeAndZeroRun) {
                const Counts runFull =
                    Lanes::counts(SoftClipper::zeroRunLimit - 2, SoftClipper::zeroRunLimit - 2);
                const Counts runCap =
                    Lanes::counts(SoftClipper::zeroRunLimit - 1, SoftClipper::zeroRunLimit - 1);
                const PairMask silent = input == zero;
                zerosCleared = silent & (run > runFull);
                const Counts capped = selectLanes(run < runCap, run, runCap);
                run = selectLanes(silent, capped + 1, Lanes::counts(0, 0));
            }
        }
        return v;
    }

    template <typename Values> static Values driveOf(Values envelopes, float factor)
    {
        using T = LaneTraits<Values>;
        const Values scaled = envelopes * T::splat(factor);
        return T::greaterOf(scaled, T::splat(1.0f));
    }

    // The curve for samples i..i+3 of channel c, given their shelf outputs
    // and envelopes.
    void curveGroup(int c, int i, Quad v, Quad envelopes)
    {
        using T = LaneTraits<Quad>;
        Quad drive = T::splat(1.0f);
        if (recursion != Recursion::shelf) {
            drive = driveOf(envelopes, clipper.driveFactor);
            v = v * Lanes::quotient(T::splat(1.0f), drive);
        }
        const Quad earlier = precedingLanes(previous[c], v);
        previous[c] = v;
        const Quad knee = T::splat(clipper.kneeStart);
        const QuadMask linear = (T::magnitude(v) <= knee) & (T::magnitude(earlier) <= knee);
        float* output = samples[c] + i;
        if (allLanes(linear)) {
            const Quad mid = (v + earlier) * T::splat(0.5f);
            T::store(output, recursion != Recursion::shelf ? drive * mid : mid);
            term[c] = 0.0;
            return;
        }
        if (Lanes::bentInLanes) {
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
    Quad curveLanes(Quad z) const
    {
        using T = LaneTraits<Quad>;
        const Quad magnitude = T::magnitude(z);
        const Quad start = T::splat(clipper.kneeStart);
        const Quad sign = selectLanes(z < T::splat(0.0f), T::splat(-1.0f), T::splat(1.0f));
        const Quad over = magnitude - start;
        const Quad knee = sign * (magnitude - T::splat(clipper.curvature) * (over * over));
        const Quad bent = selectLanes(magnitude < T::splat(clipper.kneeEnd), knee,
                                      sign * T::splat(clipper.saturationLevel));
        return selectLanes(magnitude <= start, z, bent);
    }

    // curveStep for the four samples of a group where the curve bends
    // somewhere, without a branch on the audio. The term a sample's step
    // takes is the antiderivative term of the sample before it, which is
    // zero wherever that sample lies below the knee, as curveStep leaves it
    // there; so the four lanes need nothing of one another.
    void bentGroup(int c, int i, Quad v, Quad earlier, Quad drive, QuadMask linear)
    {
        using T = LaneTraits<Quad>;
        const Quad mid = (v + earlier) * T::splat(0.5f);
        DoubleVector current;
        DoubleVector before;
        Lanes::widen(v, current);
        Lanes::widen(earlier, before);
        DoubleVector integral;
        integralLanes(current, integral);
        const DoubleVector termBefore = {term[c], integral[0], integral[1], integral[2]};
        const DoubleVector difference = current - before;
        const DoubleVector quotient = (integral - termBefore) / difference;
        const DoubleVector midpoint = (current + before) / 2.0;
        DoubleVector curved;
        Lanes::widen(curveLanes(Lanes::narrow(midpoint)), curved);
        curved -= midpoint;
        DoubleVector distance = difference;
        takeMagnitude(distance);
        const DoubleVector correction = distance > 0.000001 ? quotient : curved;
        term[c] = integral[3];
        const Quad y = mid + Lanes::narrow(correction);
        const Quad shaped = selectLanes(linear, mid, y);
        T::store(samples[c] + i, recursion != Recursion::shelf ? drive * shaped : shaped);

        // The clip gain: the smallest ratio the curve applied where it bent.
        const Quad magnitude = T::magnitude(v);
        const Quad yMagnitude = T::magnitude(y);
        const QuadMask lowered = ~linear & (magnitude > T::splat(1e-9f)) & (yMagnitude < magnitude);
        const Quad ratio = selectLanes(lowered, Lanes::quotient(yMagnitude, magnitude),
                                       T::splat(__builtin_inff())); // inf lowers nothing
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
        Lanes::replaceLast(previous[c], v);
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
        using T = LaneTraits<Quad>;
        const Quad v01 = T::load(done.shelfPairs + 2 * i);
        const Quad v23 = T::load(done.shelfPairs + 2 * i + 4);
        const Quad e01 = T::load(done.envelopePairs + 2 * i);
        const Quad e23 = T::load(done.envelopePairs + 2 * i + 4);
        curveGroup(0, done.start + i, Lanes::lefts(v01, v23), Lanes::lefts(e01, e23));
        curveGroup(1, done.start + i, Lanes::rights(v01, v23), Lanes::rights(e01, e23));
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
                    const Pair v = step(start + i + k);
                    const Pair envelopes = envelope();
                    std::memcpy(now.shelfPairs + 2 * (i + k), &v, sizeof(ChannelPair));
                    std::memcpy(now.envelopePairs + 2 * (i + k), &envelopes, sizeof(ChannelPair));
                }
                if (start > 0) {
                    curvePairs(before, curved);
                    curved += 4;
                }
            }
            for (; i < now.count; ++i) {
                const Pair v = step(start + i);
                const Pair envelopes = envelope();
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

template <typename Lanes, Recursion recursion>
void clipLanes(SoftClipper& clipper, float* const samples[2], int count, float* clipGains,
               int shift)
{
    ClipperRun<Lanes, recursion> run(clipper, samples, clipGains, shift);
    run.process(count);
    run.finish();
}
