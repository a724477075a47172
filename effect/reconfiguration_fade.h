// The reconfiguration fade around a lookahead or OS Rate change, which only a
// reconfiguration of the engine (clearing its audio) can make: the processed
// signal fades out, waits while the freshly configured engine refills, and
// fades back in. A change must hold for a while before it starts, so that a
// knob swept through many values costs one fade, not one per value.
#pragma once

#include <cstdint>

class ReconfigurationFade
{
  public:
    enum class State : int32_t
    {
        Idle = 0,
        FadingOut = 1,
        Waiting = 2,
        FadingIn = 3,
    };

    static constexpr int32_t fadeOutFrames = 64;
    static constexpr int32_t waitingFrames = 141; // silent, while the engine refills
    static constexpr int32_t fadeInFrames = 128;

    // Idle at full gain, no change pending.
    void reset() { *this = ReconfigurationFade{}; }

    // Once per block, before its frames: `changed` says whether the wanted
    // settings differ from those the engine runs. A change that has held for
    // debounceFrames starts the fade; one undone earlier is forgotten. A
    // running fade reconfigures from the settings of its own time anyway.
    void watch(bool changed, int32_t frames, int32_t debounceFrames);

    // While fading out: the frames up to and including the one after which
    // the engine is reconfigured (1..fadeOutFrames). A piece of frames given
    // to process() must not run past it, so that the next piece starts on
    // the new configuration.
    int32_t framesUntilReconfiguration() const;

    // Steps the fade over count frames, writing each frame's gain (0..1) to
    // gains. Returns true when the last frame has faded out: the owner
    // reconfigures the engine now, and the wait begins.
    bool process(float* gains, int32_t count);

    State state() const { return transition; }
    bool idle() const { return transition == State::Idle; }
    // The gain after the last frame stepped.
    float gain() const { return fadeGain; }
    // Frames over which a pending change has held, 0 when none is pending.
    int32_t pendingFrames() const { return changeFrames; }

  private:
    // transition:   the fade's phase.
    // fadeGain:     gain on the processed signal, 0..1, after the last frame.
    // waitFrames:   frames left in Waiting.
    // changeFrames: frames over which a pending change has held.
    State transition = State::Idle;
    float fadeGain = 1.0f;
    int32_t waitFrames = 0;
    int32_t changeFrames = 0;
};
