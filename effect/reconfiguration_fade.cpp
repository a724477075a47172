/*
 * Runs a small state machine that ramps a gain to zero, signals the moment to reconfigure, holds
 * silence and ramps back. watch() starts it once per block, framesUntilReconfiguration() tells the
 * caller how long the next piece may be, and process() advances it frame by frame.
 */
#include "effect/reconfiguration_fade.h"

namespace {

// Both steps are powers of two, so the ramps land exactly on 0 and 1 without accumulated rounding.
constexpr float fadeOutStep = 1.0f / ReconfigurationFade::fadeOutFrames;
constexpr float fadeInStep = 1.0f / ReconfigurationFade::fadeInFrames;

} // namespace

void ReconfigurationFade::watch(bool changed, int32_t frames, int32_t debounceFrames)
{
    if (!changed) {
        changeFrames = 0;
        return;
    }
    if (transition != State::Idle)
        return;
    changeFrames += frames;
    if (changeFrames >= debounceFrames) {
        transition = State::FadingOut;
        changeFrames = 0;
    }
}

int32_t ReconfigurationFade::framesUntilReconfiguration() const
{
    // The fade steps exactly as process() will step it.
    float gain = fadeGain;
    // Counting starts at 1 to include the frame that reaches zero; from full gain the result is
    // 64.
    int32_t frames = 1;
    while (!(gain - fadeOutStep <= 0.0f) && frames < fadeOutFrames) {
        gain -= fadeOutStep;
        ++frames;
    }
    return frames;
}

bool ReconfigurationFade::process(float* gains, int32_t count)
{
    bool reconfigure = false;
    for (int32_t j = 0; j < count; ++j) {
        switch (transition) {
        case State::Idle:
            break;
        case State::FadingOut:
            fadeGain -= fadeOutStep;
            if (fadeGain <= 0.0f) {
                fadeGain = 0.0f;
                // The loop carries on into Waiting if frames remain, and the result is still true.
                reconfigure = true;
                waitFrames = waitingFrames;
                transition = State::Waiting;
            }
            break;
        case State::Waiting:
            --waitFrames;
            if (waitFrames <= 0)
                transition = State::FadingIn;
            break;
        case State::FadingIn:
            fadeGain += fadeInStep;
            if (fadeGain >= 1.0f) {
                fadeGain = 1.0f;
                transition = State::Idle;
            }
            break;
        }
        gains[j] = fadeGain;
    }
    return reconfigure;
}
