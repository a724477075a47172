// The meter outputs written into their parameter cells and reported to the
// host.
#include "effect/korvel.h"

static_assert(Korvel::PeakLeft + MeterOutputs::GainReduction == Korvel::GainReduction &&
                  Korvel::PeakLeft + MeterOutputs::Integrated == Korvel::Integrated,
              "the meters' parameters follow their order");

void Korvel::publishMeters(int32_t frames)
{
    MeterOutputs::Update updates[MeterOutputs::meterCount];
    const int count =
        meters.publish(frames, loudness.shortTermLoudness(), loudness.integratedLoudness, updates);
    for (int i = 0; i < count; ++i) {
        // Integrated, at offset 5, lands on index 14, but index 15 is the OsRate setting, so
        // GrMeter is addressed by its own index, 16.
        const int index = updates[i].meter == MeterOutputs::GrMeter
                              ? static_cast<int>(GrMeter)
                              : PeakLeft + static_cast<int>(updates[i].meter);
        // The cell is written before the report, so a host reading the parameter back finds the
        // new value.
        if (index < numParameters()) {
            setParameterValue(index, updates[i].normalised);
            automateParameter(index);
        }
    }
}
