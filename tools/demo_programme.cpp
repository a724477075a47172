/*
 * Synthesises a 24-second stereo programme of drums, bass and pads by adding voices into two
 * sample buffers. makeDemoProgramme sizes the buffers first, then walks the bars and picks a set
 * of levels for each. addBar turns one bar into calls to the voice functions, and these hand the
 * Mixer a lambda that yields one sample per call. The noise is seeded from the position in the
 * programme, so the sample rate is the only input.
 */
#include "tools/demo_programme.h"

#include <cmath>
#include <cstdint>

namespace korvel {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double beatSeconds = 0.5; // 120 beats per minute
constexpr int beatsPerBar = 4;
constexpr int openingBars = 4;
constexpr int quietBars = 3;
constexpr int loudBars = 5;

// A linear congruential generator: the same noise on every machine.
struct Noise
{
    std::uint32_t state;
    double next()
    {
        // Unsigned arithmetic wraps modulo 2^32, which serves as the generator's modulus; a signed
        // type would overflow here.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits, 0 to 16777215, are scaled to run from -1 up to just under 1. The low
        // bits of such a generator repeat after short periods, so they are dropped.
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

// The level of every voice in one section, as linear gains.
struct SectionLevels
{
    double kick, snare, hats, bass, pad;
};

const SectionLevels opening = {0.8, 0.22, 0.07, 0.12, 0.0};
// Gains go by position, in the order of the fields above. A zero for kick, snare or pad makes
// addBar leave that voice out.
const SectionLevels quiet = {0.0, 0.0, 0.008, 0.02, 0.015};
const SectionLevels loud = {1.0, 0.35, 0.1, 0.18, 0.06};

// Bass notes (Hz), one per beat, for a two-bar phrase.
const double bassNotes[8] = {41.20, 41.20, 49.00, 55.00, 36.71, 36.71, 49.00, 46.25};
// Pad chords (Hz), one per bar.
const double padChords[2][3] = {{164.81, 196.00, 246.94}, {146.83, 185.00, 220.00}};

class Mixer
{
  public:
    Mixer(DemoProgramme& programme) : p(programme) {}

    // Adds a voice from startSeconds for durationSeconds; voice(t) returns
    // the sample at t seconds after the start; pan 0 is left, 1 right.
    template <typename Voice>
    void add(double startSeconds, double durationSeconds, double pan, Voice voice)
    {
        const long first = std::lround(startSeconds * p.sampleRate);
        const long count = std::lround(durationSeconds * p.sampleRate);
        // Constant power: the squares of the two gains add up to 2 at any pan. At the centre, 0.5,
        // both are 1; at 0 the left is about 1.41 and the right 0.
        const double leftGain = std::cos(pan * pi / 2.0) * std::sqrt(2.0);
        const double rightGain = std::sin(pan * pi / 2.0) * std::sqrt(2.0);
        for (long i = 0; i < count; ++i) {
            const long frame = first + i;
            if (frame >= static_cast<long>(p.left.size()))
                break;
            // Called once per frame, in order, and shared by both channels: the noise voices
            // advance on each call, so a second call for the right side would return a different
            // sample.
            const double sample = voice(static_cast<double>(i) / p.sampleRate);
            p.left[static_cast<std::size_t>(frame)] += static_cast<float>(sample * leftGain);
            p.right[static_cast<std::size_t>(frame)] += static_cast<float>(sample * rightGain);
        }
    }

  private:
    DemoProgramme& p;
};

void addKick(Mixer& mixer, double start, double level)
{
    // The phase is the integral of the pitch 45 + 105 * exp(-t / 0.04), since multiplying a
    // changing pitch by t would bend the sweep.
    mixer.add(start, 0.6, 0.5, [level](double t) {
        // A pitch falling from 150 to 45 Hz, and a click on the attack.
        const double phase = 2.0 * pi * (45.0 * t + 105.0 * 0.04 * (1.0 - std::exp(-t / 0.04)));
        return level * (std::sin(phase) * std::exp(-t / 0.15) + 0.5 * std::exp(-t / 0.002));
    });
}

void addSnare(Mixer& mixer, double start, double level, std::uint32_t seed)
{
    Noise noise{seed};
    // The lambda is mutable because it advances its own copy of the generator; the same seed gives
    // the same hit again.
    mixer.add(start, 0.4, 0.45, [level, noise](double t) mutable {
        return level * (0.6 * noise.next() * std::exp(-t / 0.1) +
                        0.5 * std::sin(2.0 * pi * 185.0 * t) * std::exp(-t / 0.06));
    });
}

void addHat(Mixer& mixer, double start, double level, std::uint32_t seed)
{
    Noise noise{seed};
    double previous = 0.0;
    mixer.add(start, 0.12, 0.65, [level, noise, previous](double t) mutable {
        // The difference of successive noise samples leaves the highs.
        const double white = noise.next();
        const double high = white - previous;
        previous = white;
        return level * 0.5 * high * std::exp(-t / 0.025);
    });
}

void addBass(Mixer& mixer, double start, double frequency, double level)
{
    mixer.add(start, 0.48, 0.5, [frequency, level](double t) {
        const double phase = 2.0 * pi * frequency * t;
        const double attack = std::fmin(1.0, t / 0.005);
        // Reaches zero at 0.48 s, the duration passed to add, so the note ends without a click.
        // Change both together.
        const double release = std::fmin(1.0, (0.48 - t) / 0.03);
        const double envelope = attack * release * (0.7 + 0.3 * std::exp(-t / 0.08));
        return level * envelope *
               (std::sin(phase) + 0.35 * std::sin(2.0 * phase) + 0.15 * std::sin(3.0 * phase));
    });
}

void addPad(Mixer& mixer, double start, const double* chord, double level)
{
    const double length = beatSeconds * beatsPerBar;
    for (int note = 0; note < 3; ++note) {
        for (int side = 0; side < 2; ++side) {
            // Detuned copies on the two sides give the chord its width.
            const double frequency = chord[note] * (side == 0 ? 0.997 : 1.003);
            mixer.add(start, length, side == 0 ? 0.1 : 0.9, [frequency, level, length](double t) {
                const double envelope =
                    std::fmin(1.0, t / 0.2) * std::fmin(1.0, (length - t) / 0.2);
                double saw = 0.0;
                for (int h = 1; h <= 6; ++h)
                    saw += std::sin(2.0 * pi * frequency * h * t) / h;
                return level * envelope * saw / 3.0;
            });
        }
    }
}

// No voice outlasts its bar: the last kick starts at 1.375 s and ends at 1.975 s of 2 s, so
// nothing from the opening rings into the quiet passage. Longer voices or later hits would break
// that.
void addBar(Mixer& mixer, int bar, const SectionLevels& levels)
{
    const double barStart = bar * beatSeconds * beatsPerBar;
    const auto seed = static_cast<std::uint32_t>(bar * 977 + 11);
    for (int beat = 0; beat < beatsPerBar; ++beat) {
        const double beatStart = barStart + beat * beatSeconds;
        if (levels.kick > 0.0 && (beat == 0 || beat == 2))
            addKick(mixer, beatStart, levels.kick);
        if (levels.kick > 0.0 && beat == 2)
            addKick(mixer, beatStart + 0.75 * beatSeconds, levels.kick * 0.8);
        if (levels.snare > 0.0 && (beat == 1 || beat == 3))
            addSnare(mixer, beatStart, levels.snare, seed + static_cast<std::uint32_t>(beat));
        for (int eighth = 0; eighth < 2; ++eighth) {
            const double accent = eighth == 0 ? 1.0 : 0.6;
            // Multiplying by 31 and adding 0 to 7 gives each hat of the bar its own seed.
            addHat(mixer, beatStart + eighth * beatSeconds / 2.0, levels.hats * accent,
                   seed * 31u + static_cast<std::uint32_t>(beat * 2 + eighth));
        }
        // Odd bars take the second half of the phrase: bar 5, beat 2 reads index 1 * 4 + 2 = 6,
        // which is 49.00 Hz.
        addBass(mixer, beatStart, bassNotes[(bar % 2) * 4 + beat], levels.bass);
    }
    if (levels.pad > 0.0)
        addPad(mixer, barStart, padChords[bar % 2], levels.pad);
}

} // namespace

DemoProgramme makeDemoProgramme(double sampleRate)
{
    DemoProgramme programme;
    programme.sampleRate = sampleRate;
    const int bars = openingBars + quietBars + loudBars;
    const double barSeconds = beatSeconds * beatsPerBar;
    const auto frames = static_cast<std::size_t>(std::lround(bars * barSeconds * sampleRate));
    // The buffers must have their full length before mixing, as Mixer::add drops frames past the
    // end and does not grow them.
    programme.left.assign(frames, 0.0f);
    programme.right.assign(frames, 0.0f);
    programme.quietStart = std::lround(openingBars * barSeconds * sampleRate);
    programme.quietEnd = std::lround((openingBars + quietBars) * barSeconds * sampleRate);
    programme.loudStart = programme.quietEnd;

    Mixer mixer(programme);
    for (int bar = 0; bar < bars; ++bar) {
        // Bars 0 to 3 are the opening, 4 to 6 quiet and 7 to 11 loud, matching the frame marks set
        // above.
        const SectionLevels& levels =
            bar < openingBars ? opening : (bar < openingBars + quietBars ? quiet : loud);
        addBar(mixer, bar, levels);
    }
    return programme;
}

} // namespace korvel
