// The meter outputs: hold, decay, quantisation and when they are sent.
#include "effect/meter_outputs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace {

// A MeterOutputs at 44100 Hz and what it has sent, as a host's cells would
// hold it.
struct MeterRig
{
    MeterOutputs meters;
    std::vector<MeterOutputs::Meter> sentOrder;
    std::map<int, float> cells;
    float integratedLufs = -36.0f;

    MeterRig()
    {
        meters.prepare(44100.0);
        meters.reset();
    }

    // A block of `frames` with these levels as its largest values.
    void period(float peakLeft, float peakRight, float reduction = 0.0f, int frames = 1764)
    {
        meters.take(peakLeft, peakRight, reduction);
        publish(frames);
    }

    void publish(int frames)
    {
        MeterOutputs::Update updates[MeterOutputs::meterCount];
        const int count = meters.publish(frames, -36.0f, integratedLufs, updates);
        for (int i = 0; i < count; ++i) {
            sentOrder.push_back(updates[i].meter);
            cells[updates[i].meter] = updates[i].normalised;
        }
    }

    int sent(MeterOutputs::Meter meter) const
    {
        int count = 0;
        for (MeterOutputs::Meter m : sentOrder)
            count += m == meter ? 1 : 0;
        return count;
    }
    float cell(MeterOutputs::Meter meter) const { return cells.at(meter); }
};

TEST(MeterOutputs, FullScalePeaksHoldThenFall)
{
    MeterRig rig;
    rig.period(1.0f, 1.0f);
    EXPECT_EQ(rig.cell(MeterOutputs::PeakLeft), 1.0f);
    EXPECT_EQ(rig.cell(MeterOutputs::PeakRight), 1.0f);
    EXPECT_FLOAT_EQ(rig.cell(MeterOutputs::PeakHold), 1.0f);

    // Silence from here on: 20 dB/s down, so -48 dB after 2.4 s (60 periods
    // of 40 ms); the hold keeps 0 dB for 2 s and then takes the period's peak.
    int periodsToFloor = 0;
    int periodsHeld = 0;
    for (int p = 1; p <= 80; ++p) {
        rig.period(0.0f, 0.0f);
        if (periodsToFloor == 0 && rig.cell(MeterOutputs::PeakLeft) == 0.0f)
            periodsToFloor = p;
        if (rig.cell(MeterOutputs::PeakHold) == 1.0f)
            periodsHeld = p;
    }
    EXPECT_NEAR(periodsToFloor, 60, 1);
    EXPECT_NEAR(periodsHeld, 50, 1);
    EXPECT_EQ(rig.cell(MeterOutputs::PeakLeft), 0.0f);
    EXPECT_EQ(rig.cell(MeterOutputs::PeakHold), 0.0f);
}

TEST(MeterOutputs, QuietPeaksSitAtTheFloor)
{
    MeterRig rig;
    rig.period(0.001f, 0.0f); // -60 dBFS
    EXPECT_EQ(rig.cell(MeterOutputs::PeakLeft), 0.0f);
    EXPECT_EQ(rig.cell(MeterOutputs::PeakHold), 0.0f);
}

// Peak meters move in 1 dB steps and are sent only when the step changes; the
// hold is sent when it moves by a twentieth of a dB.
TEST(MeterOutputs, QuantisedPeakIsSentOncePerStep)
{
    MeterRig rig;
    rig.period(std::pow(10.0f, -6.4f / 20.0f), 0.0f);
    EXPECT_EQ(rig.cell(MeterOutputs::PeakLeft), 42.0f / 48.0f);
    EXPECT_NEAR(rig.cell(MeterOutputs::PeakHold), (48.0f - 6.4f) / 48.0f, 1e-5f);
    EXPECT_EQ(rig.sent(MeterOutputs::PeakLeft), 1);
    rig.period(std::pow(10.0f, -6.3f / 20.0f), 0.0f);
    EXPECT_NEAR(rig.cell(MeterOutputs::PeakHold), (48.0f - 6.3f) / 48.0f, 1e-5f);
    EXPECT_EQ(rig.sent(MeterOutputs::PeakLeft), 1);
    rig.period(std::pow(10.0f, -3.0f / 20.0f), 0.0f);
    EXPECT_EQ(rig.cell(MeterOutputs::PeakLeft), 45.0f / 48.0f);
    EXPECT_EQ(rig.sent(MeterOutputs::PeakLeft), 2);
}

TEST(MeterOutputs, GainReductionInBothForms)
{
    MeterRig rig;
    rig.period(0.5f, 0.5f, 1.0f - std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_NEAR(rig.cell(MeterOutputs::GainReduction), 0.25f, 1e-5f); // 6 dB of 24
    EXPECT_EQ(rig.cell(MeterOutputs::GrMeter), 1.0f - 12.0f / 48.0f);

    // No reduction: the meter falls at 30 dB/s to 0 and 1.0.
    for (int p = 0; p < 10; ++p)
        rig.period(0.5f, 0.5f, 0.0f);
    // The unquantised cell keeps the last value sent, which rounding in the
    // 30 dB/s fall may leave a hair above 0 (less than one resolution step).
    EXPECT_LT(rig.cell(MeterOutputs::GainReduction), 0.05f / 24.0f);
    EXPECT_EQ(rig.cell(MeterOutputs::GrMeter), 1.0f);
}

// Blocks longer than 40 ms publish every block, with the block's real
// duration as the time step of the decay.
TEST(MeterOutputs, LongBlocksPublishEveryBlock)
{
    MeterRig rig;
    rig.period(1.0f, 1.0f, 0.0f, 4096);
    const size_t before = rig.sentOrder.size();
    rig.period(0.0f, 0.0f, 0.0f, 4096);
    EXPECT_GT(rig.sentOrder.size(), before);
    // 12 dB of reduction, then a block of about 93 ms falls 30 dB/s of it.
    rig.period(0.0f, 0.0f, 1.0f - std::pow(10.0f, -12.0f / 20.0f), 4096);
    rig.period(0.0f, 0.0f, 0.0f, 4096);
    EXPECT_NEAR(rig.cell(MeterOutputs::GainReduction) * 24.0f, 12.0f - 30.0f * 4096.0f / 44100.0f,
                1e-4f);
    // The next publication is a whole period after the long block.
    const size_t published = rig.sentOrder.size();
    rig.period(0.0f, 0.0f, 0.0f, 1763);
    EXPECT_EQ(rig.sentOrder.size(), published);
    rig.period(0.0f, 0.0f, 0.0f, 1);
    EXPECT_GT(rig.sentOrder.size(), published);

    // Shorter blocks wait until 40 ms have passed.
    MeterRig shortBlocks;
    shortBlocks.period(1.0f, 1.0f, 0.0f, 1764);
    const size_t first = shortBlocks.sentOrder.size();
    shortBlocks.publish(1000);
    EXPECT_EQ(shortBlocks.sentOrder.size(), first);
    shortBlocks.period(0.0f, 0.0f, 0.0f, 764);
    EXPECT_GT(shortBlocks.sentOrder.size(), first);
}

TEST(MeterOutputs, IntegratedIsSentWhenItMovesATwentiethOfAnLu)
{
    MeterRig rig;
    rig.integratedLufs = -14.0f;
    rig.period(0.5f, 0.5f);
    EXPECT_EQ(rig.sent(MeterOutputs::Integrated), 1);
    EXPECT_NEAR(rig.cell(MeterOutputs::Integrated), 22.0f / 36.0f, 1e-6f);
    rig.integratedLufs = -14.04f;
    rig.period(0.5f, 0.5f);
    EXPECT_EQ(rig.sent(MeterOutputs::Integrated), 1);
    rig.integratedLufs = -14.1f;
    rig.period(0.5f, 0.5f);
    EXPECT_EQ(rig.sent(MeterOutputs::Integrated), 2);
    EXPECT_NEAR(rig.cell(MeterOutputs::Integrated), 21.9f / 36.0f, 1e-6f);
}

// After a reset every cache is stale, so the first publication sends all
// seven meters, quantised ones first, whatever they show.
TEST(MeterOutputs, FirstPublicationAfterResetSendsEveryMeter)
{
    MeterRig rig;
    rig.period(0.0f, 0.0f);
    rig.sentOrder.clear();
    rig.period(0.0f, 0.0f);
    EXPECT_TRUE(rig.sentOrder.empty());
    rig.meters.reset();
    rig.period(0.0f, 0.0f, 0.0f, 1);
    using M = MeterOutputs;
    EXPECT_EQ(rig.sentOrder,
              (std::vector<M::Meter>{M::PeakLeft, M::PeakRight, M::Loudness, M::GrMeter,
                                     M::PeakHold, M::GainReduction, M::Integrated}));
}

} // namespace
