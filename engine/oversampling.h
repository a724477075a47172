#pragma once

#include "filter_design.h"

#include <cstdint>
#include <cstring>

// Polyphase half-band resamplers, one channel of one frame per call.
//
// 1x <-> 2x: a 63-tap half-band low-pass. The interpolator represents its
// input 15.5 frames late and the decimator adds another 15.5, so a round
// trip delays by exactly 31 frames.
//
// 2x <-> 4x (the quad path around the soft clipper): a 15-tap half-band
// low-pass each way (7 2x samples together) and a one-sample realignment, so
// the quad path delays the 2x stream by 8 samples, that is 4 whole frames.

// A half-band low-pass with oddTapCount non-zero off-centre taps, for the
// offsets -(oddTapCount - 1) ... +(oddTapCount - 1) in steps of 2 (tap i at
// offset 2i - (oddTapCount - 1)); symmetric, tap i == tap oddTapCount - 1 -
// i, so only the first half is read. The centre tap (0.5) and the
// even-offset taps (0) are implicit.
// The histories are mirrored rings of oddTapCount samples (each written at
// p and p + oddTapCount), so every window is contiguous:
//   interpolationDown / interpolationUp: the input, written at a falling and
//       at a rising position (the rising one is oddTapCount - 1 - position),
//       read newest first and oldest first, so that the symmetric halves line
//       up;
//   evenDown / evenUp: the same pair for the decimator's first samples;
//   odd: the decimator's second samples, falling position.
template <int oddTapCount> struct HalfBand
{
    static constexpr int tapCount = oddTapCount;
    static constexpr int halfTapCount = oddTapCount / 2;

    float taps[tapCount] = {};
    float interpolationDown[2 * tapCount] = {};
    float interpolationUp[2 * tapCount] = {};
    int32_t interpolationPosition = 0;
    float evenDown[2 * tapCount] = {};
    float evenUp[2 * tapCount] = {};
    float odd[2 * tapCount] = {};
    int32_t decimationPosition = 0;

    // Fills the taps (double precision, stored in float) and clears the
    // history. Each length has a design of its own: the 63-tap filter a fixed
    // one (design()), the 15-tap filter one with the Kaiser window's series
    // length and beta as arguments (design(seriesLength, beta)).
    void design();
    void design(int seriesLength, double beta);

    // Forget the audio, keep the taps.
    void clear();

    // One input sample in, two samples at twice the rate out: first (the
    // filtered phase, earlier in time), second (the plain delayed sample,
    // x[n - halfTapCount + 1]).
    void interpolate(float input, float& first, float& second);

    // Two samples at twice the rate in (first, second), one sample out.
    float decimate(float first, float second);
};

// 1x <-> 2x: 63 taps.
using LongHalfBandFilter = HalfBand<32>;

// 2x <-> 4x, the quad path around the soft clipper: 15 taps.
using HalfBandFilter = HalfBand<8>;

// Sum of taps[k] x (newest[k] + oldest[k]) over count taps (a multiple of
// 4), in four interleaved partial sums added pairwise at the end: a fixed
// order that every target computes alike and that maps onto vector lanes.
template <int count>
inline float symmetricDotProduct(const float* taps, const float* newest, const float* oldest)
{
    static_assert(count % 4 == 0, "four partial sums");
    float partial[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < count; k += 4)
        for (int lane = 0; lane < 4; ++lane)
            partial[lane] += taps[k + lane] * (newest[k + lane] + oldest[k + lane]);
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

// The 32 taps of the 63-tap filter: Kaiser window, beta 8, 30 series terms.
template <> void HalfBand<32>::design();

// The 8 taps of the 15-tap filter (unit gain at DC together with the
// implicit centre tap). With a series length below 2 the sinc is left
// unwindowed. The engine uses 30 terms, beta 6.
template <> void HalfBand<8>::design(int seriesLength, double beta);

// 2x to 4x: the two 2x samples a (first) and c (second) become four 4x
// samples in time order.
void interpolateQuad(HalfBandFilter& filter, float a, float c, float out[4]);

// 4x to 2x: four 4x samples in time order become two 2x samples.
void decimateQuad(HalfBandFilter& filter, const float in[4], float& first, float& second);

// The whole quad path of one channel: 2x to 4x, clip each 4x sample in time
// order with clip(float) -> float, back to 2x, then realign by one 2x sample
// through pending (the second decimated sample of the previous frame is the
// first sample handed on now). a and c are replaced by the output pair.
template <typename Clip>
void processQuadPath(HalfBandFilter& up, HalfBandFilter& down, float& pending, float& a, float& c,
                     Clip&& clip);

// Block forms of the filters above: frames consecutive samples at once, each
// output computed with exactly the arithmetic of the one-sample call, and the
// filter left in exactly the state that many one-sample calls leave. Every
// block call takes at most maxBlockSamples input samples.
constexpr int maxBlockSamples = 1024;

// interpolate() for each input: output[2i] is the first, output[2i + 1] the
// second 2x sample of input[i].
void interpolateBlock(LongHalfBandFilter& filter, const float* input, float* output, int frames);

// decimate() for each pair input[2i], input[2i + 1].
void decimateBlock(LongHalfBandFilter& filter, const float* input, float* output, int frames);

// 2x to 4x over a stream of 2x samples: the 4x samples 2i and 2i + 1 come
// from input[i]; the same as interpolateQuad on each pair.
void interpolateQuadBlock(HalfBandFilter& filter, const float* input, float* output, int count);

// 4x to 2x and the realignment of processQuadPath: count 2x samples out of
// 2 x count 4x samples, the first of them the pending sample.
void decimateQuadBlock(HalfBandFilter& filter, float& pending, const float* input, float* output,
                       int count);

// ---------------------------------------------------------------------------

template <int oddTapCount> inline void HalfBand<oddTapCount>::clear()
{
    std::memset(interpolationDown, 0, sizeof interpolationDown);
    std::memset(interpolationUp, 0, sizeof interpolationUp);
    interpolationPosition = 0;
    std::memset(evenDown, 0, sizeof evenDown);
    std::memset(evenUp, 0, sizeof evenUp);
    std::memset(odd, 0, sizeof odd);
    decimationPosition = 0;
}

template <int oddTapCount>
inline void HalfBand<oddTapCount>::interpolate(float input, float& first, float& second)
{
    const int32_t position = (interpolationPosition == 0 ? tapCount : interpolationPosition) - 1;
    interpolationPosition = position;
    const int32_t rising = tapCount - 1 - position;
    interpolationDown[position] = input;
    interpolationDown[position + tapCount] = input;
    interpolationUp[rising] = input;
    interpolationUp[rising + tapCount] = input;

    // newest[k] = x[n - k], oldest[k] = x[n - (tapCount - 1) + k]
    const float* newest = interpolationDown + position;
    const float* oldest = interpolationUp + rising + 1;
    const float sum = symmetricDotProduct<halfTapCount>(taps, newest, oldest);
    first = 2.0f * sum;
    second = newest[halfTapCount - 1];
}

template <int oddTapCount> inline float HalfBand<oddTapCount>::decimate(float first, float second)
{
    const int32_t position = (decimationPosition == 0 ? tapCount : decimationPosition) - 1;
    decimationPosition = position;
    const int32_t rising = tapCount - 1 - position;
    evenDown[position] = first;
    evenDown[position + tapCount] = first;
    evenUp[rising] = first;
    evenUp[rising + tapCount] = first;

    // The odd ring still holds the second sample of halfTapCount calls
    // earlier at position + halfTapCount: it sits at the filter's centre.
    const float centre = odd[position + halfTapCount];
    odd[position] = second;
    odd[position + tapCount] = second;

    const float* newest = evenDown + position;
    const float* oldest = evenUp + rising + 1;
    const float sum = symmetricDotProduct<halfTapCount>(taps, newest, oldest);
    return 0.5f * centre + sum;
}

inline void interpolateQuad(HalfBandFilter& filter, float a, float c, float out[4])
{
    filter.interpolate(a, out[0], out[1]);
    filter.interpolate(c, out[2], out[3]);
}

inline void decimateQuad(HalfBandFilter& filter, const float in[4], float& first, float& second)
{
    first = filter.decimate(in[0], in[1]);
    second = filter.decimate(in[2], in[3]);
}

template <typename Clip>
inline void processQuadPath(HalfBandFilter& up, HalfBandFilter& down, float& pending, float& a,
                            float& c, Clip&& clip)
{
    float samples[4];
    interpolateQuad(up, a, c, samples);
    for (float& sample : samples)
        sample = clip(sample);
    float first = 0.0f;
    float second = 0.0f;
    decimateQuad(down, samples, first, second);
    a = pending;
    c = first;
    pending = second;
}
