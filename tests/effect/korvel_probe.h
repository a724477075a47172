// A look inside a Korvel for the effect's own tests: the state a host never
// sees (engine configuration, smoothed gains, fade, sleep, meters), read
// only. Everything a host can see is tested through korvel.so instead.
#pragma once

#include "effect/korvel.h"

struct KorvelProbe
{
    Korvel& korvel;

    double processingRate() const { return korvel.processingRate; }
    const LimiterEngine& engine() const { return korvel.engine; }
    float drive() const { return korvel.drive; }
    float outputGain() const { return korvel.outputGain; }
    float bypassMix() const { return korvel.bypassMix; }
    GainMatch& gainMatch() const { return korvel.gainMatch; }
    const LoudnessMeter& loudness() const { return korvel.loudness; }
    const ReconfigurationFade& fade() const { return korvel.fade; }
    const SleepDetector& sleep() const { return korvel.sleep; }
    const MeterOutputs& meters() const { return korvel.meters; }
    bool pendingParameterReport() const { return korvel.pendingParameterReport; }
};
