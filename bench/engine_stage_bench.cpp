// Cost of each stage of the limiter engine, one sample at a time (the
// one-sample calls that processFrame makes) and over blocks (the block forms
// that processBlock runs), side by side in one run. Every stage is timed on
// its own, on the signal it sees inside the engine: loud programme at 48 kHz,
// driven as "Maximize" drives it, recorded once at each point of the chain.
// Rounds alternate between the two forms; the report gives the median
// nanoseconds per stereo frame (at the base rate) and the ratio.
//
//   korvel_engine_stage_bench [rounds]
//
// Built with -DKORVEL_STAGE_BENCH_FRAME_ONLY it times the one-sample calls
// alone, so the same file can time a tree that has no block forms.

#include "bench_support.h"
#include "lanes/lanes.h"
#include "limiter_engine.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// One second of programme is recorded, so frames equals the sample rate. The 2x vectors therefore
// hold 96000 samples per channel.
constexpr double sampleRate = 48000.0;
constexpr int frames = 48000;
// Base-rate frames handed to a block form per call in the single-stage loops. 48000 / 128 gives
// 375 whole pieces, so std::min shortens a piece only if one of these constants changes. The stack
// buffers of the block functions are sized from this value.
constexpr int piece = 128;

// Configured as the effect configures it with its default timing.
std::unique_ptr<LimiterEngine> makeEngine(bool quad)
{
    auto engine = std::make_unique<LimiterEngine>();
    LimiterSettings settings;
    // 14 frames at 48 kHz, about 0.29 ms.
    settings.lookaheadMs = 14.0 / 48.0;
    settings.fourTimes = quad;
    engine->configure(settings, sampleRate);
    return engine;
}

// The signal at every point of the chain, per channel.
struct Recording
{
    std::vector<float> input[2];     // base rate
    std::vector<float> twice[2];     // after interpolation, 2x
    std::vector<float> clipped[2];   // after the clipper (or the quad path), 2x
    std::vector<float> limited[2];   // after the main stage, 2x
    std::vector<float> decimated[2]; // base rate
    std::vector<float> centres[2];   // true-peak centre samples
    std::vector<float> peaks[2];     // true-peak estimates
};

// Runs the chain once, sample by sample, and stores what leaves each stage, so that a stage can
// later be timed alone on realistic input. The calls keep their state in one engine, so frames
// must go through in order and each stage must take the output of the one before. The safety stage
// is not run, because no later stage needs its output recorded.
Recording record(bool quad)
{
    auto engine = makeEngine(quad);
    Recording r;
    for (int c = 0; c < 2; ++c) {
        r.input[c] = bench::loudProgramme(c, frames, sampleRate,
                                          1.4125); // times the drive of "Maximize" at -3 dB
        // The loop below writes by index, so every vector needs its full length first: two samples
        // per frame at 2x, one at the base rate.
        for (auto* v : {&r.twice[c], &r.clipped[c], &r.limited[c]})
            v->resize(2 * frames);
        for (auto* v : {&r.decimated[c], &r.centres[c], &r.peaks[c]})
            v->resize(frames);
    }
    for (int n = 0; n < frames; ++n) {
        float a[2];
        float b[2];
        // One clip gain serves both channels and all samples of a frame, and it starts again from
        // 1 at the next frame.
        float clipGain = 1.0f;
        for (int c = 0; c < 2; ++c) {
            engine->upsamplers[c].interpolate(r.input[c][n], a[c], b[c]);
            // Frame n fills samples 2n and 2n + 1 at the doubled rate: frame 3 gives samples 6 and
            // 7. Every 2x vector here uses this layout.
            r.twice[c][2 * n] = a[c];
            r.twice[c][2 * n + 1] = b[c];
            if (quad) {
                // Captures the channel and the frame's clip gain by reference, so the quad path
                // can call the clipper with a sample alone.
                auto clip = [&](float x) { return engine->clipper.process(c, clipGain, x); };
                processQuadPath(engine->quadUpsamplers[c], engine->quadDownsamplers[c],
                                engine->pendingQuadOutput[c], a[c], b[c], clip);
            } else {
                a[c] = engine->clipper.process(c, clipGain, a[c]);
                b[c] = engine->clipper.process(c, clipGain, b[c]);
            }
            r.clipped[c][2 * n] = a[c];
            r.clipped[c][2 * n + 1] = b[c];
        }
        float u[2];
        float v[2];
        // The main stage takes both channels of one 2x sample together, so the frame needs two
        // calls: first the a pair, then the b pair, which is later in time. This is why the
        // clipping loop over the channels has to finish before the main stage starts.
        const float firstPeaks[2] = {std::fabs(a[0]), std::fabs(a[1])};
        engine->mainStage.process(a, firstPeaks, u);
        const float secondPeaks[2] = {std::fabs(b[0]), std::fabs(b[1])};
        engine->mainStage.process(b, secondPeaks, v);
        for (int c = 0; c < 2; ++c) {
            r.limited[c][2 * n] = u[c];
            r.limited[c][2 * n + 1] = v[c];
            r.decimated[c][n] = engine->downsamplers[c].decimate(u[c], v[c]);
            // The call returns the centre sample and writes the peak estimate through its second
            // argument. The safety stage is later fed both.
            r.centres[c][n] = engine->truePeak[c].process(r.decimated[c][n], r.peaks[c][n]);
        }
    }
    return r;
}

// One row of the report: the same work in its two forms. Both functions have the same signature,
// so timeOnce can run either. byBlock is null in a frame-only build.
struct Stage
{
    std::string name;
    void (*byFrame)(LimiterEngine&, const Recording&);
    void (*byBlock)(LimiterEngine&, const Recording&);
};

// Every timed function ends by storing its sum here. A volatile write has to be carried out, so
// the compiler cannot discard the sum as unused and the work behind it along with it.
volatile float sink;

void frameInterpolation(LimiterEngine& e, const Recording& r)
{
    float sum = 0.0f;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < 2; ++c) {
            float a;
            float b;
            e.upsamplers[c].interpolate(r.input[c][n], a, b);
            sum += a + b;
        }
    sink = sum;
}

void frameClipper(LimiterEngine& e, const Recording& r)
{
    float sum = 0.0f;
    for (int n = 0; n < frames; ++n) {
        float clipGain = 1.0f;
        for (int c = 0; c < 2; ++c) {
            sum += e.clipper.process(c, clipGain, r.twice[c][2 * n]);
            sum += e.clipper.process(c, clipGain, r.twice[c][2 * n + 1]);
        }
        sum += clipGain;
    }
    sink = sum;
}

// Times interpolation to 4x, clipping and the return to 2x as one unit, since processQuadPath
// calls the clipper from inside. The local a and b are copies that it overwrites, so the recording
// stays intact for the next round.
void frameQuadPath(LimiterEngine& e, const Recording& r)
{
    float sum = 0.0f;
    for (int n = 0; n < frames; ++n) {
        float clipGain = 1.0f;
        for (int c = 0; c < 2; ++c) {
            float a = r.twice[c][2 * n];
            float b = r.twice[c][2 * n + 1];
            auto clip = [&](float x) { return e.clipper.process(c, clipGain, x); };
            processQuadPath(e.quadUpsamplers[c], e.quadDownsamplers[c], e.pendingQuadOutput[c], a,
                            b, clip);
            sum += a + b;
        }
        sum += clipGain;
    }
    sink = sum;
}

void frameMainStage(LimiterEngine& e, const Recording& r)
{
    float sum = 0.0f;
    // This loop counts 2x samples, so it makes 96000 calls, two per stereo frame. Taking the
    // magnitudes is part of the timed work here, as it is in blockMainStage.
    for (int n = 0; n < 2 * frames; ++n) {
        const float audio[2] = {r.clipped[0][n], r.clipped[1][n]};
        const float peaks[2] = {std::fabs(audio[0]), std::fabs(audio[1])};
        float out[2];
        sum += e.mainStage.process(audio, peaks, out) + out[0] + out[1];
    }
    sink = sum;
}

void frameDecimation(LimiterEngine& e, const Recording& r)
{
    float sum = 0.0f;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < 2; ++c)
            sum += e.downsamplers[c].decimate(r.limited[c][2 * n], r.limited[c][2 * n + 1]);
    sink = sum;
}

void frameTruePeak(LimiterEngine& e, const Recording& r)
{
    float sum = 0.0f;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < 2; ++c) {
            float peak;
            sum += e.truePeak[c].process(r.decimated[c][n], peak) + peak;
        }
    sink = sum;
}

void frameSafetyStage(LimiterEngine& e, const Recording& r)
{
    float sum = 0.0f;
    for (int n = 0; n < frames; ++n) {
        const float audio[2] = {r.centres[0][n], r.centres[1][n]};
        const float peaks[2] = {r.peaks[0][n], r.peaks[1][n]};
        float out[2];
        sum += e.safetyStage.process(audio, peaks, out) + out[0] + out[1];
    }
    sink = sum;
}

// Starts from the recorded input only and lets the engine feed its own stages, so the result also
// includes whatever processFrame does between them.
void frameEngine(LimiterEngine& e, const Recording& r)
{
    float sum = 0.0f;
    for (int n = 0; n < frames; ++n) {
        const float in[2] = {r.input[0][n], r.input[1][n]};
        float out[2];
        sum += e.processFrame(in, out) + out[0] + out[1];
    }
    sink = sum;
}

#ifndef KORVEL_STAGE_BENCH_FRAME_ONLY

void blockInterpolation(LimiterEngine& e, const Recording& r)
{
    // Holds 2m samples for m input frames. Both channels write over the same buffer, as only its
    // first sample is read.
    float out[2 * piece];
    float sum = 0.0f;
    for (int n = 0; n < frames; n += piece) {
        const int m = std::min(piece, frames - n);
        for (int c = 0; c < 2; ++c) {
            interpolateBlock(e.upsamplers[c], r.input[c].data() + n, out, m);
            // One value per channel and piece goes into the sum, which keeps the extra additions
            // small beside the work being timed.
            sum += out[0];
        }
    }
    sink = sum;
}

void blockClipper(LimiterEngine& e, const Recording& r)
{
    float samples[2][2 * piece];
    float clipGains[piece];
    float sum = 0.0f;
    for (int n = 0; n < frames; n += piece) {
        const int m = std::min(piece, frames - n);
        // The gains are set back to 1 for every piece, matching the clipGain of 1 that
        // frameClipper starts each frame with.
        std::fill(clipGains, clipGains + m, 1.0f);
        for (int c = 0; c < 2; ++c)
            std::copy_n(r.twice[c].data() + 2 * n, 2 * m, samples[c]);
        // The clipper works in place, so it gets copies: the recording is const and later rounds
        // read it again. The copying falls inside the timed part.
        float* const clipped[2] = {samples[0], samples[1]};
        // There is one gain per base-rate frame, here covering two samples per channel. The last
        // argument is 1 for these two samples per gain, and 2 in blockQuadPath, where a gain
        // covers four.
        e.clipper.processBlock(clipped, 2 * m, clipGains, 1);
        sum += samples[0][0] + samples[1][0] + clipGains[0];
    }
    sink = sum;
}

void blockQuadPath(LimiterEngine& e, const Recording& r)
{
    // A piece grows from 128 frames to 256 samples at 2x and 512 at 4x, hence the factor of 4.
    float quad[2][4 * piece];
    float twice[2 * piece];
    float clipGains[piece];
    float sum = 0.0f;
    for (int n = 0; n < frames; n += piece) {
        const int m = std::min(piece, frames - n);
        std::fill(clipGains, clipGains + m, 1.0f);
        // Both channels are interpolated before the clipper runs, because it takes them together
        // with a shared row of gains. Only then can each be decimated.
        for (int c = 0; c < 2; ++c)
            interpolateQuadBlock(e.quadUpsamplers[c], r.twice[c].data() + 2 * n, quad[c], 2 * m);
        float* const clipped[2] = {quad[0], quad[1]};
        e.clipper.processBlock(clipped, 4 * m, clipGains, 2);
        for (int c = 0; c < 2; ++c) {
            // pendingQuadOutput belongs to the channel and lives in the engine, so it carries over
            // from one piece to the next. The count 2 * m is in 2x samples, as in the
            // interpolation call above.
            decimateQuadBlock(e.quadDownsamplers[c], e.pendingQuadOutput[c], quad[c], twice, 2 * m);
            sum += twice[0];
        }
        sum += clipGains[0];
    }
    sink = sum;
}

void blockMainStage(LimiterEngine& e, const Recording& r)
{
    float magnitudes[2][2 * piece];
    float out[2][2 * piece];
    float gains[2 * piece];
    float sum = 0.0f;
    // Here n and m count 2x samples, so a step of 256 covers the same 128 frames as a piece
    // elsewhere.
    for (int n = 0; n < 2 * frames; n += 2 * piece) {
        const int m = std::min(2 * piece, 2 * frames - n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < m; ++i)
                magnitudes[c][i] = std::fabs(r.clipped[c][n + i]);
        const float* const audio[2] = {r.clipped[0].data() + n, r.clipped[1].data() + n};
        const float* const peaks[2] = {magnitudes[0], magnitudes[1]};
        float* const target[2] = {out[0], out[1]};
        e.mainStage.processBlock(audio, peaks, target, gains, m);
        sum += gains[0] + out[0][0] + out[1][0];
    }
    sink = sum;
}

void blockDecimation(LimiterEngine& e, const Recording& r)
{
    float out[piece];
    float sum = 0.0f;
    for (int n = 0; n < frames; n += piece) {
        const int m = std::min(piece, frames - n);
        for (int c = 0; c < 2; ++c) {
            decimateBlock(e.downsamplers[c], r.limited[c].data() + 2 * n, out, m);
            sum += out[0];
        }
    }
    sink = sum;
}

void blockTruePeak(LimiterEngine& e, const Recording& r)
{
    float centres[piece];
    float peaks[piece];
    float sum = 0.0f;
    for (int n = 0; n < frames; n += piece) {
        const int m = std::min(piece, frames - n);
        for (int c = 0; c < 2; ++c) {
            e.truePeak[c].processBlock(r.decimated[c].data() + n, centres, peaks, m);
            sum += centres[0] + peaks[0];
        }
    }
    sink = sum;
}

void blockSafetyStage(LimiterEngine& e, const Recording& r)
{
    float out[2][piece];
    float gains[piece];
    float sum = 0.0f;
    for (int n = 0; n < frames; n += piece) {
        const int m = std::min(piece, frames - n);
        const float* const audio[2] = {r.centres[0].data() + n, r.centres[1].data() + n};
        // The peaks come straight from the true-peak recording, so unlike in blockMainStage there
        // are no magnitudes to compute.
        const float* const peaks[2] = {r.peaks[0].data() + n, r.peaks[1].data() + n};
        float* const target[2] = {out[0], out[1]};
        e.safetyStage.processBlock(audio, peaks, target, gains, m);
        sum += gains[0] + out[0][0] + out[1][0];
    }
    sink = sum;
}

void blockEngine(LimiterEngine& e, const Recording& r)
{
    float out[2][512];
    float gains[512];
    float sum = 0.0f;
    // Uses longer blocks than the single stages. 48000 is not a multiple of 512: 93 full blocks
    // cover 47616 frames and the last one has 384, so std::min matters here.
    for (int n = 0; n < frames; n += 512) {
        const int m = std::min(512, frames - n);
        const float* const in[2] = {r.input[0].data() + n, r.input[1].data() + n};
        float* const target[2] = {out[0], out[1]};
        e.processBlock(in, target, gains, m);
        sum += gains[0] + out[0][0] + out[1][0];
    }
    sink = sum;
}

#endif

// Returns nanoseconds per base-rate frame, whatever rate the stage runs at: 0.0024 s of CPU time
// over 48000 frames gives 50 ns.
double timeOnce(void (*run)(LimiterEngine&, const Recording&), const LimiterEngine& start,
                LimiterEngine& scratch, const Recording& r)
{
    // Each run begins from the same freshly configured state, so no run inherits filter or gain
    // history from another. The assignment comes before the clock is read and is not counted.
    scratch = start;
    const double begin = bench::threadSeconds();
    run(scratch, r);
    return 1e9 * (bench::threadSeconds() - begin) / frames;
}

} // namespace

// korvel_engine_stage_bench [ROUNDS [LANES]]: LANES "four" or "eight" runs
// the block loops as a processor without AVX, or without AVX-512F, would.
int main(int argc, char** argv)
{
    // atoi gives 0 for text that does not start with a number, so such an argument is turned away
    // by the check below.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    if (rounds < 1) {
        std::fprintf(stderr, "korvel_engine_stage_bench: rounds must be a positive count\n");
        return 2;
    }
    const std::string lanes = argc > 2 ? argv[2] : "all";
    if (lanes != "all" && lanes != "four" && lanes != "eight") {
        std::fprintf(stderr, "korvel_engine_stage_bench: lanes must be all, four or eight\n");
        return 2;
    }
#if defined(KORVEL_WIDE_LANES)
    // "four" turns both switches off, "eight" leaves only the wide lanes on, and "all" allows
    // both. This has to happen before any engine is made or timed.
    allowWideLanes(lanes != "four");
    allowBroadLanes(lanes == "all");
#endif
    std::printf("lanes: %s\n", lanes.c_str());
#ifdef KORVEL_STAGE_BENCH_FRAME_ONLY
    // A typed null pointer that fills the byBlock slot. The macro drops its argument, so the table
    // below compiles although the block functions do not exist in this build.
    const auto none = static_cast<void (*)(LimiterEngine&, const Recording&)>(nullptr);
#define KORVEL_BLOCK(function) none
#else
#define KORVEL_BLOCK(function) function
#endif
    // Each mode gets its own recording, because the choice of clipper path changes the signal that
    // every later stage sees.
    for (bool quad : {false, true}) {
        const Recording r = record(quad);
        // This engine is configured but never processes audio. It serves as the template that
        // timeOnce copies into scratch.
        const auto start = makeEngine(quad);
        auto scratch = makeEngine(quad);
        std::vector<Stage> stages = {
            {"1x -> 2x interpolation", frameInterpolation, KORVEL_BLOCK(blockInterpolation)},
            quad ? Stage{"quad path with clipper", frameQuadPath, KORVEL_BLOCK(blockQuadPath)}
                 : Stage{"soft clipper", frameClipper, KORVEL_BLOCK(blockClipper)},
            {"main stage (two calls)", frameMainStage, KORVEL_BLOCK(blockMainStage)},
            {"2x -> 1x decimation", frameDecimation, KORVEL_BLOCK(blockDecimation)},
            {"true-peak interpolation", frameTruePeak, KORVEL_BLOCK(blockTruePeak)},
            {"safety stage", frameSafetyStage, KORVEL_BLOCK(blockSafetyStage)},
            {"whole engine", frameEngine, KORVEL_BLOCK(blockEngine)},
        };
        std::printf("%s, %d rounds, median ns per stereo frame\n", quad ? "4x" : "2x", rounds);
        std::printf("%-26s %10s %10s %8s\n", "stage", "by frame", "by block", "ratio");
        for (const Stage& stage : stages) {
            std::vector<double> byFrame;
            std::vector<double> byBlock;
            std::vector<double> ratios;
            for (int round = 0; round < rounds; ++round) {
                const double f = timeOnce(stage.byFrame, *start, *scratch, r);
                // The 0.0 only keeps the vectors equally long. It is not printed, since the report
                // tests byBlock again.
                const double b = stage.byBlock ? timeOnce(stage.byBlock, *start, *scratch, r) : 0.0;
                byFrame.push_back(f);
                byBlock.push_back(b);
                // Below 1 means the block form is cheaper. The report takes the median of these
                // per-round ratios, which can differ from the quotient of the two printed medians:
                // frame times 50, 100, 50 and block times 20, 40, 30 give ratios 0.4, 0.4, 0.6 and
                // so 0.4, while the medians 30 and 50 would give 0.6.
                ratios.push_back(b / f);
            }
            if (stage.byBlock)
                std::printf("%-26s %10.1f %10.1f %8.3f\n", stage.name.c_str(),
                            bench::median(byFrame), bench::median(byBlock), bench::median(ratios));
            else
                std::printf("%-26s %10.1f %10s %8s\n", stage.name.c_str(), bench::median(byFrame),
                            "-", "-");
        }
    }
    return 0;
}
