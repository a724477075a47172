// The meter outputs: peak levels with hold and decay, gain reduction and
// loudness, published about 25 times a second as normalised values, each
// only when it has moved enough to show.
#pragma once

#include <cstdint>

class MeterOutputs
{
  public:
    // The meters, in the order of their parameters; GrMeter's parameter is
    // one further on.
    enum Meter : int
    {
        PeakLeft = 0,
        PeakRight = 1,
        PeakHold = 2,
        Loudness = 3,
        GainReduction = 4,
        Integrated = 5,
        GrMeter = 6,
        meterCount = 7,
    };

    // A meter's new normalised value (0..1), to be written into its cell.
    struct Update
    {
        Meter meter;
        float normalised;
    };

    // Publication period for this rate (40 ms, at least one frame).
    void prepare(double sampleRate);
    // Meters at rest; the next publication sends every meter.
    void reset();

    // The largest output magnitudes of each channel and the largest gain
    // reduction (1 - engine gain) of some frames; kept until the next
    // publication.
    void take(float peakLeft, float peakRight, float reduction);

    // After a block of `frames`: when a period has passed, moves the meters
    // on by the time since the last publication (so long blocks decay at the
    // right speed) and writes the meters that changed to updates, quantised
    // ones first. Returns how many it wrote (0..meterCount).
    int publish(int32_t frames, float shortTermLufs, float integratedLufs,
                Update updates[meterCount]);

    int32_t periodFrames() const { return meterPeriod; }

  private:
    // rate:        processing rate, Hz.
    // meterPeriod: frames between publications, at least 1.
    double rate = 44100.0;
    int32_t meterPeriod = 1764;

    // countdown:              frames left until the next publication.
    // peakLeftAccum, peakRightAccum: largest magnitude per channel since the
    //                         last publication.
    // reductionAccum:         largest 1 - engine gain since then.
    // peakLeftDb, peakRightDb: decaying peak meters, dB, -48..0.
    // peakHoldDb:             held peak, dB; holdTimer: seconds since it was set.
    // reductionDb:            decaying gain-reduction meter, dB, 0..24.
    // published[m]:           last value sent for meter m (normalised for the
    //                         quantised meters, dB or LUFS for the others);
    //                         -1000 matches nothing.
    struct State
    {
        int32_t countdown = 0;
        float peakLeftAccum = 0.0f;
        float peakRightAccum = 0.0f;
        float reductionAccum = 0.0f;
        float peakLeftDb = -48.0f;
        float peakRightDb = -48.0f;
        float peakHoldDb = -48.0f;
        float holdTimer = 0.0f;
        float reductionDb = 0.0f;
        float published[meterCount] = {-1000.0f, -1000.0f, -1000.0f, -1000.0f,
                                       -1000.0f, -1000.0f, -1000.0f};
    };
    State state;

    bool setQuantised(Meter meter, int32_t steps, bool inverted, float value, float minimum,
                      float maximum, Update& update);
};
