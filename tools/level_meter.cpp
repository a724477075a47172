/*
 * Feeds audio to libebur128 and reads back whole-signal levels, while building a course of 100 ms
 * steps alongside. add() cuts its input at step boundaries and calls finishStep() at each one,
 * which stores the step's short-term loudness and true peak. levels() and course() only read what
 * has gathered, so they may be called between pieces. combinedLoudness() gates the blocks of
 * several meters together.
 */
#include "tools/level_meter.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace korvel {

struct LevelMeter::State
{
    ebur128_state* meter = nullptr;
    std::vector<float> interleaved;
    unsigned channels = 2;
    bool truePeaks = false;
    // The course: the steps done, and the one under way (its frames and
    // highest true peak so far). `blockEnergies` holds the mean square
    // (K-weighted) of the last 30 steps, a ring from `nextBlock`, whose
    // mean is the short-term loudness.
    std::vector<LevelStep> steps;
    // The constructor replaces this with the length for the actual rate.
    int framesPerStep = 4410;
    int stepFramesDone = 0;
    double stepPeak = 0.0;
    double blockEnergies[30] = {};
    int nextBlock = 0;
};

int stepFrames(double sampleRate)
{
    // Rounds to the nearest frame in whole numbers: 44100 gives 4410, and 11025 gives 11030 / 10 =
    // 1103. It has to agree with the library's own 100 ms blocks, or steps and blocks would drift
    // apart.
    return static_cast<int>((std::lround(sampleRate) + 5) / 10);
}

LevelMeter::LevelMeter(double sampleRate, bool loudnessOnly, int channels) : state(new State)
{
    // Any count other than 1 is measured as stereo.
    state->channels = channels == 1 ? 1 : 2;
    state->truePeaks = !loudnessOnly;
    // At least one frame, since a step of zero would keep the loop in add() from advancing.
    state->framesPerStep = std::max(1, stepFrames(sampleRate));
    state->meter =
        ebur128_init(state->channels, static_cast<unsigned long>(std::lround(sampleRate)),
                     loudnessOnly ? EBUR128_MODE_I
                                  : EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK |
                                        EBUR128_MODE_TRUE_PEAK);
    // The destructor does not run when a constructor throws, but there is no library state to free
    // here, and the unique_ptr releases State.
    if (state->meter == nullptr)
        throw std::runtime_error("cannot measure loudness at " +
                                 std::to_string(std::lround(sampleRate)) + " Hz");
}

LevelMeter::~LevelMeter()
{
    if (state->meter != nullptr)
        ebur128_destroy(&state->meter);
}

void LevelMeter::add(const float* left, const float* right, int frames)
{
    if (frames <= 0)
        return;
    std::vector<float>& buffer = state->interleaved;
    if (state->channels == 1) {
        // In mono `right` is never read.
        buffer.assign(left, left + frames);
    } else {
        buffer.resize(2 * static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            buffer[2 * static_cast<std::size_t>(i)] = left[i];
            buffer[2 * static_cast<std::size_t>(i) + 1] = right[i];
        }
    }
    // Fed up to each step's end, so that each step has its own true peak
    // and ends with its block's energy.
    State& s = *state;
    for (int done = 0; done < frames;) {
        // Takes what is left of the input or of the step, whichever is shorter. With steps of 4410
        // and pieces of 4096, the second piece is split into 314 frames that finish the first step
        // and 3782 that begin the next.
        const int count = std::min(frames - done, s.framesPerStep - s.stepFramesDone);
        if (ebur128_add_frames_float(s.meter,
                                     buffer.data() + static_cast<std::size_t>(done) * s.channels,
                                     static_cast<std::size_t>(count)) != EBUR128_SUCCESS)
            throw std::runtime_error("loudness measurement failed");
        if (s.truePeaks)
            for (unsigned channel = 0; channel < s.channels; ++channel) {
                double peak = 0.0;
                // The library gives the peak of the latest add call alone, which is why no call
                // may span two steps.
                if (ebur128_prev_true_peak(s.meter, channel, &peak) == EBUR128_SUCCESS)
                    s.stepPeak = std::fmax(s.stepPeak, peak);
            }
        done += count;
        s.stepFramesDone += count;
        if (s.stepFramesDone == s.framesPerStep)
            finishStep();
    }
}

namespace {

double toDb(double gain)
{
    // Half of full scale gives about -6.02 dB; zero is caught because it has no logarithm.
    return gain > 0.0 ? 20.0 * std::log10(gain) : -HUGE_VAL;
}

// BS.1770's loudness of a K-weighted mean square, and back.
double energyToLufs(double energy)
{
    return energy > 0.0 ? 10.0 * std::log10(energy) - 0.691 : -HUGE_VAL;
}

double lufsToEnergy(double lufs)
{
    // Silence, at -infinity, becomes zero energy, so it adds nothing to the mean.
    return std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10.0) : 0.0;
}

} // namespace

void LevelMeter::finishStep()
{
    State& s = *state;
    double block = -HUGE_VAL;
    // If this fails, `block` stays at -infinity and the step counts as silent.
    ebur128_loudness_window(s.meter, 100, &block);
    s.blockEnergies[s.nextBlock] = lufsToEnergy(block);
    s.nextBlock = (s.nextBlock + 1) % 30;
    double sum = 0.0;
    for (double energy : s.blockEnergies)
        sum += energy;
    // The sum is divided by 30 even before the ring is full, as though silence came before the
    // signal. A steady tone's first step therefore reads about 14.8 LU under its final value.
    s.steps.push_back(
        {static_cast<float>(energyToLufs(sum / 30.0)), static_cast<float>(toDb(s.stepPeak))});
    s.stepFramesDone = 0;
    s.stepPeak = 0.0;
}

std::vector<LevelStep> LevelMeter::course() const
{
    std::vector<LevelStep> steps = state->steps;
    // A step under way is added to the copy only, so more audio can still be fed and the step
    // completed later.
    if (state->stepFramesDone > 0) {
        double shortTerm = -HUGE_VAL;
        if (ebur128_loudness_shortterm(state->meter, &shortTerm) != EBUR128_SUCCESS)
            shortTerm = -HUGE_VAL;
        steps.push_back({static_cast<float>(shortTerm), static_cast<float>(toDb(state->stepPeak))});
    }
    return steps;
}

Levels LevelMeter::levels() const
{
    // Each reading starts at -infinity and is replaced only on success, so values that a
    // loudness-only meter does not measure stay there.
    Levels result = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    ebur128_state* meter = state->meter;
    double value = 0.0;
    if (ebur128_loudness_global(meter, &value) == EBUR128_SUCCESS)
        result.integratedLufs = value;
    if (ebur128_loudness_range(meter, &value) == EBUR128_SUCCESS)
        result.loudnessRangeLu = value;
    double truePeak = 0.0;
    double samplePeak = 0.0;
    for (unsigned channel = 0; channel < state->channels; ++channel) {
        if (ebur128_true_peak(meter, channel, &value) == EBUR128_SUCCESS)
            truePeak = std::fmax(truePeak, value);
        if (ebur128_sample_peak(meter, channel, &value) == EBUR128_SUCCESS)
            samplePeak = std::fmax(samplePeak, value);
    }
    // The higher of the channels' peaks, converted once at the end; a linear peak of 0 becomes
    // -infinity.
    result.truePeakDbtp = toDb(truePeak);
    result.samplePeakDbfs = toDb(samplePeak);
    return result;
}

// Averaging finished loudness values would ignore track lengths and gate each track by itself, so
// the library gets all the states at once. Both modes the constructor chooses include integrated
// loudness, so full and loudness-only meters can be mixed.
double LevelMeter::combinedLoudness(const std::vector<const LevelMeter*>& meters)
{
    std::vector<ebur128_state*> states;
    for (const LevelMeter* meter : meters)
        states.push_back(meter->state->meter);
    double value = 0.0;
    if (states.empty() ||
        ebur128_loudness_global_multiple(states.data(), states.size(), &value) != EBUR128_SUCCESS)
        return -HUGE_VAL;
    return value;
}

} // namespace korvel
