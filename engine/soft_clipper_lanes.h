// The block loop of SoftClipper::processBlock. Included by soft_clipper.cpp
// once for the baseline instruction set and again inside each of its
// regions for another (AVX on x86_64, NEON on 32-bit ARM), so that each copy
// is compiled for the processor it serves; hence no include guard.
//
// The loop is written once over a lane set, which names the types it steps
// (Pair, PairMask and Counts: the channel pair of the recursions, its
// comparisons and its counters; Quad and QuadMask: four samples of a
// channel for the curve) and supplies the operations whose spelling, or
// whose best instructions, differ between the vector-extension types and
// NEON's own: making pairs, loading the inputs and a stretch's pairs,
// magnitudes, reciprocals, tests of masks, clearing lanes and writing one,
// and for the four-lane bent group quotients and the conversions to and
// from double lanes. Selects are selectLanes(mask, a, b), which every lane
// type provides. bentInLanes says whether a group where the curve bends is
// computed four lanes at a time or by curveStep, one sample after another,
// and bentApart whether curveStep's loop runs out of the loop's line.

#include "lanes/lanes.h"
#include "soft_clipper.h"

#include <cstdint>
#include <cstring>

using Recursion = SoftClipper::Recursion;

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
    static constexpr bool bentApart = false;

    static Pair pair(float left, float right) { return Pair{left, right}; }
    static PairMask noLanes() { return PairMask{0, 0}; }
    static Counts counts(int32_t left, int32_t right) { return Counts{left, right}; }
    // value, with +0 in the lanes of mask.
    static Pair zeroWhere(PairMask mask, Pair value) { return selectLanes(mask, Pair{}, value); }
    // Samples 0..3 of both channels, and sample k of them as a pair. They
    // are loaded as the steps take them.
    struct Inputs
    {
        const float* left;
        const float* right;
    };
    static Inputs inputs(const float* left, const float* right) { return Inputs{left, right}; }
    static Pair input(const Inputs& inputs, int k) { return Pair{inputs.left[k], inputs.right[k]}; }
    static Quad reciprocal(Quad value) { return LaneTraits<Quad>::splat(1.0f) / value; }
    static Quad quotient(Quad a, Quad b) { return a / b; }
    // The bent group's four lanes in double, and what it does with them
    // beyond arithmetic. Without AVX a four-double vector has no register
    // to travel in, so they pass by reference.
    using Wide = DoubleVector;
    static void widen(Quad value, Wide& wide) { wide = __builtin_convertvector(value, Wide); }
    static Quad narrow(const Wide& wide) { return __builtin_convertvector(wide, Quad); }
    // into = mask ? a : b
    template <typename Mask>
    static void selectWide(const Mask& mask, const Wide& a, const Wide& b, Wide& into)
    {
        into = mask ? a : b;
    }
    static void zeroWide(Wide& into) { into = Wide{0.0, 0.0, 0.0, 0.0}; }
    static void magnitudeOfWide(Wide& value) { takeMagnitude(value); }
    // into = {first, value[0], value[1], value[2]}
    static void shiftedIn(double first, const Wide& value, Wide& into)
    {
        into = Wide{first, value[0], value[1], value[2]};
    }
    static double lastOf(const Wide& value) { return value[3]; }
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

    // The recursion's coefficients and state, (left, right) pairs. process
    // runs on a copy in a local, which the compiler keeps in registers; it
    // would write members back to memory and read them again around every
    // store of the loop, any of which might alias them as far as it knows.
    struct Chain
    {
        Pair b0, b1, b2, a1, a2;
        Pair attack, release;
        Pair s1, s2;
        // The drive envelope before its floor: the envelope proper is zero
        // where this is below the floor (or a long run of zeros has cleared
        // it), and this value elsewhere.
        Pair rising;
        PairMask zerosCleared; // a long run of zeros cleared the envelope
        Counts run;
    };

    // The curve's constants, output and state, kept in a local of process
    // likewise.
    struct Curve
    {
        float kneeStart;
        float driveFactor;
        float* output[2];
        Quad previous[2]; // lane 3: the last curve input
        double term[2];   // the antiderivative term of previous[c][3]
        // clipIntegral's constants, as it computes them.
        double start; // the knee's start and end
        double end;
        double kneeDivisor;   // 6 (end - start)
        double saturatedBase; // -(end - start)^2 / 6
        double saturation;    // the saturation level
    };

    Chain chainState;
    Curve curveState;

    explicit ClipperRun(SoftClipper& owner, float* const* audio, float* gains, int gainShift)
        : clipper(owner), samples(audio), clipGains(gains), shift(gainShift)
    {
        const SoftClipper::Shelf& shelf = owner.shelf;
        chainState.b0 = Lanes::pair(shelf.b0, shelf.b0);
        chainState.b1 = Lanes::pair(shelf.b1, shelf.b1);
        chainState.b2 = Lanes::pair(shelf.b2, shelf.b2);
        chainState.a1 = Lanes::pair(shelf.a1, shelf.a1);
        chainState.a2 = Lanes::pair(shelf.a2, shelf.a2);
        chainState.s1 = Lanes::pair(owner.shelfState[0].s1, owner.shelfState[1].s1);
        chainState.s2 = Lanes::pair(owner.shelfState[0].s2, owner.shelfState[1].s2);
        chainState.attack = Lanes::pair(owner.driveAttack, owner.driveAttack);
        chainState.release = Lanes::pair(owner.driveRelease, owner.driveRelease);
        chainState.rising = Lanes::pair(owner.driveEnvelope[0], owner.driveEnvelope[1]);
        chainState.zerosCleared = Lanes::noLanes();
        chainState.run = Lanes::counts(owner.zeroRun[0], owner.zeroRun[1]);
        curveState.kneeStart = owner.kneeStart;
        curveState.driveFactor = owner.driveFactor;
        curveState.start = static_cast<double>(owner.kneeStart);
        curveState.end = static_cast<double>(owner.kneeEnd);
        const double kneeSpan = curveState.end - curveState.start;
        curveState.kneeDivisor = 6.0 * (curveState.end - curveState.start);
        curveState.saturatedBase = -(kneeSpan * kneeSpan) / 6.0;
        curveState.saturation = static_cast<double>(owner.saturationLevel);
        for (int c = 0; c < 2; ++c) {
            curveState.output[c] = audio[c];
            curveState.previous[c] = LaneTraits<Quad>::splat(owner.previousInput[c]);
            curveState.term[c] = owner.previousIntegral[c];
        }
    }

    // Whether the envelope is cleared to zero, and the envelope itself.
    static PairMask cleared(const Chain& chain)
    {
        const Pair floor = Lanes::pair(0.0001f, 0.0001f);
        const PairMask belowFloor = chain.rising < floor;
        return recursion == Recursion::envelopeAndZeroRun ? belowFloor | chain.zerosCleared
                                                          : belowFloor;
    }
    static Pair envelope(const Chain& chain)
    {
        return Lanes::zeroWhere(cleared(chain), chain.rising);
    }

    // The recursive part of process for one sample of both channels: the
    // shelf output, and the envelope afterwards.
    //
    // The envelope's step is e + (level - e) * (level > e ? attack :
    // release), with e the envelope of the step before; the comparison
    // chooses the coefficient, and one product follows, as the bits are
    // those of choosing between the two products. From a cleared envelope
    // (e = 0) the step is level * (level > 0 ? attack : release), which
    // needs nothing of the step before; so the floor's test chooses between
    // the two outcomes beside the chain that carries the envelope from step
    // to step rather than on it. And as the envelope stays above its floor
    // (or below it) for long stretches, that choice is a branch, nearly
    // always guessed right, not a select that the next step would wait for;
    // the restarted envelope is only computed where it is taken.
    static Pair step(Chain& chain, Pair input)
    {
        const Pair v = chain.b0 * input + chain.s1;
        chain.s1 = chain.s2 + chain.b1 * input - chain.a1 * v;
        chain.s2 = chain.b2 * input - chain.a2 * v;
        if (recursion != Recursion::shelf) {
            const Pair zero = Lanes::pair(0.0f, 0.0f);
            const Pair level = magnitudeOf(v);
            const Pair rising = chain.rising;
            const Pair moved = rising + (level - rising) * selectLanes(level > rising, chain.attack,
                                                                       chain.release);
            const PairMask restart = cleared(chain);
            if (anyLane(restart)) {
                const Pair restarted =
                    level * selectLanes(level > zero, chain.attack, chain.release);
                chain.rising = selectLanes(restart, restarted, moved);
            } else {
                chain.rising = moved;
            }
            if (recursion == Recursion::envelopeAndZeroRun) {
                const Counts runFull =
                    Lanes::counts(SoftClipper::zeroRunLimit - 2, SoftClipper::zeroRunLimit - 2);
                const Counts runCap =
                    Lanes::counts(SoftClipper::zeroRunLimit - 1, SoftClipper::zeroRunLimit - 1);
                const PairMask silent = input == zero;
                const Counts run = chain.run;
                chain.zerosCleared = silent & (run > runFull);
                const Counts capped = selectLanes(run < runCap, run, runCap);
                chain.run = selectLanes(silent, capped + 1, Lanes::counts(0, 0));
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
    void curveGroup(Curve& curve, int c, int i, Quad v, Quad envelopes) const
    {
        using T = LaneTraits<Quad>;
        Quad drive = T::splat(1.0f);
        if (recursion != Recursion::shelf) {
            drive = driveOf(envelopes, curve.driveFactor);
            v = v * Lanes::reciprocal(drive);
        }
        const Quad earlier = precedingLanes(curve.previous[c], v);
        curve.previous[c] = v;
        const Quad knee = T::splat(curve.kneeStart);
        const QuadMask linear = (T::magnitude(v) <= knee) & (T::magnitude(earlier) <= knee);
        float* output = curve.output[c] + i;
        if (allLanes(linear)) {
            const Quad mid = (v + earlier) * T::splat(0.5f);
            T::store(output, recursion != Recursion::shelf ? drive * mid : mid);
            curve.term[c] = 0.0;
            return;
        }
        if constexpr (Lanes::bentInLanes)
            bentGroup(curve, c, i, v, earlier, drive, linear);
        else if constexpr (Lanes::bentApart)
            bentSamplesApart(curve.term[c], output, i, v, earlier, drive);
        else
            bentSamples(curve.term[c], output, i, v, earlier, drive);
    }

    // curveStep for each sample of a group where the curve bends somewhere,
    // in order.
    void bentSamples(double& term, float* output, int i, Quad v, Quad earlier, Quad drive) const
    {
        for (int lane = 0; lane < 4; ++lane)
            output[lane] = clipper.curveStep(v[lane], earlier[lane], drive[lane], term,
                                             clipGains[(i + lane) >> shift]);
    }

    // The same, out of the loop's line, for lane sets whose loop holds much
    // in registers: inlined, the registers curveStep's branches take would
    // be spilled and reloaded around every group, bent or not.
    __attribute__((noinline)) void bentSamplesApart(double& term, float* output, int i, Quad v,
                                                    Quad earlier, Quad drive) const
    {
        bentSamples(term, output, i, v, earlier, drive);
    }

    // clipIntegral for four values at once: every piece is computed and the
    // comparisons of clipIntegral choose among them.
    using Wide = typename Lanes::Wide;
    void integralLanes(const Curve& curve, const Wide& z, Wide& integral) const
    {
        const double start = curve.start;
        const double end = curve.end;
        Wide magnitude = z;
        Lanes::magnitudeOfWide(magnitude);
        const Wide over = magnitude - start;
        const Wide knee = -(over * over * over) / curve.kneeDivisor;
        const Wide saturated =
            curve.saturatedBase + curve.saturation * (magnitude - end) - (z * z - end * end) / 2.0;
        Wide bent;
        Lanes::selectWide(magnitude < end, knee, saturated, bent);
        Wide zero;
        Lanes::zeroWide(zero);
        Lanes::selectWide(magnitude <= start, zero, bent, integral);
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
    void bentGroup(Curve& curve, int c, int i, Quad v, Quad earlier, Quad drive,
                   QuadMask linear) const
    {
        using T = LaneTraits<Quad>;
        const Quad mid = (v + earlier) * T::splat(0.5f);
        Wide current;
        Wide before;
        Lanes::widen(v, current);
        Lanes::widen(earlier, before);
        Wide integral;
        integralLanes(curve, current, integral);
        Wide termBefore;
        Lanes::shiftedIn(curve.term[c], integral, termBefore);
        const Wide difference = current - before;
        const Wide quotient = (integral - termBefore) / difference;
        const Wide midpoint = (current + before) / 2.0;
        Wide curved;
        Lanes::widen(curveLanes(Lanes::narrow(midpoint)), curved);
        curved -= midpoint;
        Wide distance = difference;
        Lanes::magnitudeOfWide(distance);
        Wide correction;
        Lanes::selectWide(distance > 0.000001, quotient, curved, correction);
        curve.term[c] = Lanes::lastOf(integral);
        const Quad y = mid + Lanes::narrow(correction);
        const Quad shaped = selectLanes(linear, mid, y);
        T::store(curve.output[c] + i, recursion != Recursion::shelf ? drive * shaped : shaped);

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

    void curveSample(Curve& curve, int c, int i, float v, float envelopeValue) const
    {
        float drive = 1.0f;
        if (recursion != Recursion::shelf) {
            drive = driveOf(envelopeValue, clipper.driveFactor);
            v = v * (1.0f / drive);
        }
        const float before = curve.previous[c][3];
        Lanes::replaceLast(curve.previous[c], v);
        curve.output[c][i] =
            clipper.curveStep(v, before, drive, curve.term[c], clipGains[i >> shift]);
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
    void curvePairs(Curve& curve, const Stretch& done, int i) const
    {
        Quad shelfOutputs[2];
        Quad envelopes[2];
        loadDeinterleaved(done.shelfPairs + 2 * i, shelfOutputs[0], shelfOutputs[1]);
        loadDeinterleaved(done.envelopePairs + 2 * i, envelopes[0], envelopes[1]);
        curveGroup(curve, 0, done.start + i, shelfOutputs[0], envelopes[0]);
        curveGroup(curve, 1, done.start + i, shelfOutputs[1], envelopes[1]);
    }

    // The rest of a stretch's curve from sample i on.
    void finishCurve(Curve& curve, const Stretch& done, int i) const
    {
        for (; i + 4 <= done.count; i += 4)
            curvePairs(curve, done, i);
        for (; i < done.count; ++i)
            for (int c = 0; c < 2; ++c)
                curveSample(curve, c, done.start + i, done.shelfPairs[2 * i + c],
                            done.envelopePairs[2 * i + c]);
    }

    void process(int count)
    {
        Chain chain = chainState;
        Curve curve = curveState;
        const float* const left = samples[0];
        const float* const right = samples[1];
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
                const typename Lanes::Inputs inputs =
                    Lanes::inputs(left + start + i, right + start + i);
                // Unrolled, the four inputs and outputs stay in registers
                // rather than in arrays indexed by k.
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k) {
                    const Pair v = step(chain, Lanes::input(inputs, k));
                    const Pair envelopes = envelope(chain);
                    std::memcpy(now.shelfPairs + 2 * (i + k), &v, sizeof(ChannelPair));
                    std::memcpy(now.envelopePairs + 2 * (i + k), &envelopes, sizeof(ChannelPair));
                }
                if (start > 0) {
                    curvePairs(curve, before, curved);
                    curved += 4;
                }
            }
            for (; i < now.count; ++i) {
                const int n = start + i;
                const Pair v = step(chain, Lanes::pair(left[n], right[n]));
                const Pair envelopes = envelope(chain);
                std::memcpy(now.shelfPairs + 2 * i, &v, sizeof(ChannelPair));
                std::memcpy(now.envelopePairs + 2 * i, &envelopes, sizeof(ChannelPair));
            }
            if (start > 0)
                finishCurve(curve, before, curved);
            current ^= 1;
        }
        finishCurve(curve, stretches[current ^ 1], 0);
        chainState = chain;
        curveState = curve;
    }

    void finish()
    {
        for (int c = 0; c < 2; ++c) {
            clipper.shelfState[c].s1 = chainState.s1[c];
            clipper.shelfState[c].s2 = chainState.s2[c];
            clipper.previousInput[c] = curveState.previous[c][3];
            clipper.previousIntegral[c] = curveState.term[c];
            if (recursion != Recursion::shelf)
                clipper.driveEnvelope[c] = envelope(chainState)[c];
            if (recursion == Recursion::envelopeAndZeroRun)
                clipper.zeroRun[c] = chainState.run[c];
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
