#include "tools/level_meter.h"

#include <ebur128.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace korvel {

struct LevelMeter::State
{
    ebur128_state* meter = nullptr;
    std::vector<float> interleaved;
    unsigned channels = 2;
};

LevelMeter::LevelMeter(double sampleRate, bool loudnessOnly, int channels) : state(new State)
{
    state->channels = channels == 1 ? 1 : 2;
    state->meter =
        ebur128_init(state->channels, static_cast<unsigned long>(std::lround(sampleRate)),
                     loudnessOnly ? EBUR128_MODE_I
                                  : EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK |
                                        EBUR128_MODE_TRUE_PEAK);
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
        buffer.assign(left, left + frames);
    } else {
        buffer.resize(2 * static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            buffer[2 * static_cast<std::size_t>(i)] = left[i];
            buffer[2 * static_cast<std::size_t>(i) + 1] = right[i];
        }
    }
    if (ebur128_add_frames_float(state->meter, buffer.data(), static_cast<std::size_t>(frames)) !=
        EBUR128_SUCCESS)
        throw std::runtime_error("loudness measurement failed");
}

namespace {

double toDb(double gain)
{
    return gain > 0.0 ? 20.0 * std::log10(gain) : -HUGE_VAL;
}

} // namespace

Levels LevelMeter::levels() const
{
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
    result.truePeakDbtp = toDb(truePeak);
    result.samplePeakDbfs = toDb(samplePeak);
    return result;
}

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
