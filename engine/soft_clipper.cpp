#include "soft_clipper.h"

#include "engine_kernels.h"

#include "lanes/lanes.h"

#include <cmath>

void SoftClipper::design(double headroomDb, int32_t rateFactor, bool driveOn, double sampleRate)
{
    // A quadratic knee from 1.0 that saturates at r.
    const double r = std::pow(10.0, headroomDb / 20.0);
    kneeStart = 1.0f;
    kneeEnd = static_cast<float>(2.0 * r - 1.0);
    saturationLevel = static_cast<float>(r);
    curvature = static_cast<float>(1.0 / (2.0 * (2.0 * r - 2.0)));

    driveActive = driveOn;

    const double factor = rateFactor;
    driveAttack = static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * 0.005 * factor)));
    driveRelease = static_cast<float>(1.0 - std::exp(-1.0 / (sampleRate * 0.2 * factor)));
    driveFactor = 0.8912509f;

    // The shelf's corner and slope depend only on the oversampling factor:
    // at 2x it lifts the top octave to undo the two-point average, at 4x
    // much less is needed.
    double gainExponent = 0.3492;
    double slope = 0.954022;
    double corner = 2.2419410485665914;
    if (rateFactor == 4) {
        gainExponent = 0.1032175;
        slope = 1.06726;
        corner = 1.415155543550751;
    }
    const double amplitude = std::pow(10.0, gainExponent);
    const double cosine = std::cos(corner);
    const double k = 2.0 * std::sqrt(amplitude) * std::sin(corner) / slope;
    const double a0 = (amplitude + 1.0) - (amplitude - 1.0) * cosine + k;
    shelf.b0 =
        static_cast<float>(amplitude * ((amplitude + 1.0) + (amplitude - 1.0) * cosine + k) / a0);
    shelf.b1 = static_cast<float>(-2.0 * amplitude *
                                  ((amplitude - 1.0) + (amplitude + 1.0) * cosine) / a0);
    shelf.b2 =
        static_cast<float>(amplitude * ((amplitude + 1.0) + (amplitude - 1.0) * cosine - k) / a0);
    shelf.a1 = static_cast<float>(2.0 * ((amplitude - 1.0) - (amplitude + 1.0) * cosine) / a0);
    shelf.a2 = static_cast<float>(((amplitude + 1.0) - (amplitude - 1.0) * cosine - k) / a0);

    for (int c = 0; c < 2; ++c) {
        driveEnvelope[c] = 0.0f;
        zeroRun[c] = 0;
        shelfState[c] = ShelfState{};
        previousInput[c] = 0.0f;
        previousIntegral[c] = 0.0;
    }
}

namespace {

#include "soft_clipper_lanes.h"

} // namespace

#if defined(KORVEL_WIDE_LANES)
// The same loop in AVX encodings: three-operand forms spare the register
// copies that the two-operand SSE forms need, and no fused multiply-add
// comes with them, so every lane rounds as before.
KORVEL_WIDE_LANES_BEGIN

#include "soft_clipper_lanes.h"

KORVEL_WIDE_LANES_END
#endif

#if defined(KORVEL_NEON_LANES)
// The same loop in NEON, whose lane types GCC would otherwise leave in VFP,
// one scalar operation per lane: the channel pair in one 64-bit register,
// the curve's four samples in one 128-bit register. The doubles of a bent
// group stay VFP code, as they are outside.
KORVEL_NEON_LANES_BEGIN

#include "soft_clipper_lanes.h"

struct NeonClipperLanes
{
    using Pair = NeonPair;
    using PairMask = NeonPairMask;
    using Counts = NeonCounts;
    using Quad = NeonFloats;
    using QuadMask = NeonMask;

#if defined(__aarch64__)
    // Doubles have vector lanes here, and the four-lane form of a bent group
    // costs less than curveStep's branches for each of its samples.
    static constexpr bool bentInLanes = true;
    static constexpr bool bentApart = false;
    using Wide = NeonQuadDoubles;
    static Quad quotient(Quad a, Quad b)
    {
        return {vdivq_f32(a.lanes, b.lanes)};
    }
    static void widen(Quad value, Wide& wide)
    {
        wide = {vcvt_f64_f32(vget_low_f32(value.lanes)), vcvt_high_f64_f32(value.lanes)};
    }
    static Quad narrow(const Wide& wide)
    {
        return {vcvt_high_f32_f64(vcvt_f32_f64(wide.low), wide.high)};
    }
    static void selectWide(NeonQuadDoublesMask mask, const Wide& a, const Wide& b, Wide& into)
    {
        into = {vbslq_f64(mask.low, a.low, b.low), vbslq_f64(mask.high, a.high, b.high)};
    }
    static void zeroWide(Wide& into)
    {
        into = {vdupq_n_f64(0.0), vdupq_n_f64(0.0)};
    }
    static void magnitudeOfWide(Wide& value)
    {
        value = {vabsq_f64(value.low), vabsq_f64(value.high)};
    }
    static void shiftedIn(double first, const Wide& value, Wide& into)
    {
        into = {vextq_f64(vdupq_n_f64(first), value.low, 1), vextq_f64(value.low, value.high, 1)};
    }
    static double lastOf(const Wide& value)
    {
        return vgetq_lane_f64(value.high, 1);
    }
#else
    // The four-lane form of a bent group computes every piece of the curve
    // in VFP doubles for all four samples; curveStep computes only the
    // pieces each sample needs, and that costs less. Out of line, it leaves
    // the loop's registers to the loop.
    static constexpr bool bentInLanes = false;
    static constexpr bool bentApart = true;
    using Wide = DoubleVector;
#endif

    static Pair pair(float left, float right)
    {
        return NeonPair::of(left, right);
    }
    static PairMask noLanes()
    {
        return {vdup_n_u32(0)};
    }
    static Counts counts(int32_t left, int32_t right)
    {
        return NeonCounts::of(left, right);
    }
    static Pair zeroWhere(PairMask mask, Pair value)
    {
        return zeroPairLanes(mask, value);
    }
    // Samples 0..3 of both channels, in two loads and a zip; sample k's
    // pair is a half of one of the zip's results.
    using Inputs = float32x4x2_t;
    static Inputs inputs(const float* left, const float* right)
    {
        return zippedChannels(left, right);
    }
    static Pair input(const Inputs& inputs, int k)
    {
        return pairOfZip(inputs, k);
    }
    static Quad reciprocal(Quad value)
    {
        return reciprocalLanes(value);
    }
    static void replaceLast(Quad& value, float last)
    {
        value = withLastLane(value, last);
    }
};

KORVEL_NEON_LANES_END
#endif

const ClipperKernels baselineClipperKernels = {
    {clipLanes<VectorLanes, Recursion::shelf>, clipLanes<VectorLanes, Recursion::envelope>,
     clipLanes<VectorLanes, Recursion::envelopeAndZeroRun>}};
#if defined(KORVEL_WIDE_LANES)
const ClipperKernels avxClipperKernels = {
    {wide_lanes::clipLanes<wide_lanes::VectorLanes, Recursion::shelf>,
     wide_lanes::clipLanes<wide_lanes::VectorLanes, Recursion::envelope>,
     wide_lanes::clipLanes<wide_lanes::VectorLanes, Recursion::envelopeAndZeroRun>}};
#endif
#if defined(KORVEL_NEON_LANES)
const ClipperKernels neonClipperKernels = {
    {neon_lanes::clipLanes<neon_lanes::NeonClipperLanes, Recursion::shelf>,
     neon_lanes::clipLanes<neon_lanes::NeonClipperLanes, Recursion::envelope>,
     neon_lanes::clipLanes<neon_lanes::NeonClipperLanes, Recursion::envelopeAndZeroRun>}};
#endif

namespace {

// clipLanes in the copy of the instruction set this processor runs.
template <Recursion recursion>
void clipWith(SoftClipper& clipper, float* const samples[2], int count, float* clipGains, int shift)
{
    engineKernels().clipper->clip[static_cast<int>(recursion)](clipper, samples, count, clipGains,
                                                               shift);
}

} // namespace

// The recursions (shelf and drive envelope) run with the two channels side
// by side, four samples at a time; the curve then takes those four samples
// of each channel at once: its input, the two-point mean and the test for
// the linear region need no recursion. A group of four where the curve
// bends somewhere takes the four-lane bent form where the lanes are vector
// registers, and curveStep, one sample at a time, in order, elsewhere (32-bit
// ARM, NEON or not, whose VFP divisions the four lanes would not spare).
// The exact-zero count matters only after 2047 zeros in a row, so unless
// the block can reach that it is settled afterwards from the block's
// trailing zeros.
void SoftClipper::processBlock(float* const samples[2], int count, float* clipGains,
                               int samplesPerGainShift)
{
    if (count <= 0)
        return;
    if (!driveActive) {
        clipWith<Recursion::shelf>(*this, samples, count, clipGains, samplesPerGainShift);
        return;
    }
    bool reachesLimit = false;
    int32_t runAfter[2];
    for (int c = 0; c < 2; ++c) {
        reachesLimit = reachesLimit || zeroRun[c] >= zeroRunLimit - count;
        int trailing = 0;
        while (trailing < count && samples[c][count - 1 - trailing] == 0.0f)
            ++trailing;
        const int32_t extended = trailing == count ? zeroRun[c] + count : trailing;
        runAfter[c] = extended < zeroRunLimit ? extended : zeroRunLimit;
    }
    if (reachesLimit) {
        clipWith<Recursion::envelopeAndZeroRun>(*this, samples, count, clipGains,
                                                samplesPerGainShift);
        return;
    }
    clipWith<Recursion::envelope>(*this, samples, count, clipGains, samplesPerGainShift);
    zeroRun[0] = runAfter[0];
    zeroRun[1] = runAfter[1];
}
