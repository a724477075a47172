// The meter parameters: hold, decay, quantisation and when they are sent.
// The accumulators the pipeline fills are set directly, and publishMeters is
// called as the pipeline calls it at the end of a block.
#include "effect/korvel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Records the audioMasterAutomate calls of the instance under test.
std::vector<std::pair<int, float>>* recorded = nullptr;

VstIntPtr recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt)
{
    if (opcode == audioMasterAutomate && recorded != nullptr)
        recorded->emplace_back(index, opt);
    return 0;
}

struct MeterRig
{
    std::unique_ptr<Korvel> korvel = std::make_unique<Korvel>();
    AEffect record{};
    std::vector<std::pair<int, float>> calls;

    MeterRig()
    {
        korvel->effect = &record;
        korvel->hostCallback = &recordingHost;
        recorded = &calls;
        korvel->prepare(44100.0, 512);
    }
    ~MeterRig() { recorded = nullptr; }

    // One publication period with these levels as the period's largest values.
    void period(float peakLeft, float peakRight, float reduction = 0.0f, int frames = 1764)
    {
        korvel->peakLeftAccum = peakLeft;
        korvel->peakRightAccum = peakRight;
        korvel->reductionAccum = reduction;
        korvel->publishMeters(frames);
    }

    int sent(int index) const
    {
        int count = 0;
        for (const auto& call : calls)
            count += call.first == index ? 1 : 0;
        return count;
    }
    float cell(int index) const { return korvel->getParameterValue(index); }
};

TEST(KorvelMeters, FullScalePeaksHoldThenFall)
{
    MeterRig rig;
    rig.period(1.0f, 1.0f);
    EXPECT_EQ(rig.cell(Korvel::PeakLeft), 1.0f);
    EXPECT_EQ(rig.cell(Korvel::PeakRight), 1.0f);
    EXPECT_FLOAT_EQ(rig.korvel->peakHoldDb, 0.0f);
    EXPECT_FLOAT_EQ(rig.cell(Korvel::PeakHold), 1.0f);

    // Silence from here on: 20 dB/s down, so -48 dB after 2.4 s (60 periods
    // of 40 ms); the hold keeps 0 dB for 2 s and then takes the period's peak.
    int periodsToFloor = 0;
    int periodsHeld = 0;
    for (int p = 1; p <= 80; ++p) {
        rig.period(0.0f, 0.0f);
        if (periodsToFloor == 0 && rig.korvel->peakLeftDb <= -48.0f)
            periodsToFloor = p;
        if (rig.korvel->peakHoldDb == 0.0f)
            periodsHeld = p;
    }
    EXPECT_NEAR(periodsToFloor, 60, 1);
    EXPECT_NEAR(periodsHeld, 50, 1);
    EXPECT_EQ(rig.korvel->peakHoldDb, -48.0f);
    EXPECT_EQ(rig.cell(Korvel::PeakLeft), 0.0f);
    EXPECT_EQ(rig.cell(Korvel::PeakHold), 0.0f);
}

TEST(KorvelMeters, QuietPeaksSitAtTheFloor)
{
    MeterRig rig;
    rig.period(0.001f, 0.0f); // -60 dBFS
    EXPECT_EQ(rig.korvel->peakLeftDb, -48.0f);
    EXPECT_EQ(rig.cell(Korvel::PeakLeft), 0.0f);
}

// Peak meters move in 1 dB steps and are sent only when the step changes.
TEST(KorvelMeters, QuantisedPeakIsSentOncePerStep)
{
    MeterRig rig;
    rig.period(std::pow(10.0f, -6.4f / 20.0f), 0.0f);
    EXPECT_NEAR(rig.korvel->peakLeftDb, -6.4f, 1e-4f);
    EXPECT_EQ(rig.cell(Korvel::PeakLeft), 42.0f / 48.0f);
    EXPECT_EQ(rig.sent(Korvel::PeakLeft), 1);
    rig.period(std::pow(10.0f, -6.3f / 20.0f), 0.0f);
    EXPECT_NEAR(rig.korvel->peakLeftDb, -6.3f, 1e-4f);
    EXPECT_EQ(rig.sent(Korvel::PeakLeft), 1);
    rig.period(std::pow(10.0f, -3.0f / 20.0f), 0.0f);
    EXPECT_EQ(rig.cell(Korvel::PeakLeft), 45.0f / 48.0f);
    EXPECT_EQ(rig.sent(Korvel::PeakLeft), 2);
}

TEST(KorvelMeters, GainReductionInBothForms)
{
    MeterRig rig;
    rig.period(0.5f, 0.5f, 1.0f - std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_NEAR(rig.korvel->reductionDb, 6.0f, 1e-4f);
    EXPECT_NEAR(rig.cell(Korvel::GainReduction), 0.25f, 1e-5f);
    EXPECT_EQ(rig.cell(Korvel::GrMeter), 1.0f - 12.0f / 48.0f);

    // No reduction: the meter falls at 30 dB/s to 0 and 1.0.
    for (int p = 0; p < 10; ++p)
        rig.period(0.5f, 0.5f, 0.0f);
    EXPECT_EQ(rig.korvel->reductionDb, 0.0f);
    // The unquantised cell keeps the last value sent, which rounding in the
    // 30 dB/s fall may leave a hair above 0 (less than one resolution step).
    EXPECT_LT(rig.cell(Korvel::GainReduction), 0.05f / 24.0f);
    EXPECT_EQ(rig.cell(Korvel::GrMeter), 1.0f);
}

// Host blocks longer than 40 ms publish every block, with the block's real
// duration as the time step of the decay.
TEST(KorvelMeters, LongBlocksPublishEveryBlock)
{
    MeterRig rig;
    rig.period(1.0f, 1.0f, 0.0f, 4096);
    const size_t before = rig.calls.size();
    rig.period(0.0f, 0.0f, 0.0f, 4096);
    EXPECT_GT(rig.calls.size(), before);
    EXPECT_NEAR(rig.korvel->peakLeftDb, -20.0f * 4096.0f / 44100.0f, 1e-4f); // about 93 ms
    EXPECT_EQ(rig.korvel->meterCountdown, rig.korvel->meterPeriod);

    // Shorter blocks wait until 40 ms have passed.
    MeterRig shortBlocks;
    shortBlocks.period(1.0f, 1.0f, 0.0f, 1764);
    const size_t published = shortBlocks.calls.size();
    shortBlocks.korvel->publishMeters(1000);
    EXPECT_EQ(shortBlocks.calls.size(), published);
    shortBlocks.period(0.0f, 0.0f, 0.0f, 764);
    EXPECT_GT(shortBlocks.calls.size(), published);
}

TEST(KorvelMeters, IntegratedIsSentWhenItMovesATwentiethOfAnLu)
{
    MeterRig rig;
    rig.korvel->loudness.integratedLoudness = -14.0f;
    rig.period(0.5f, 0.5f);
    EXPECT_EQ(rig.sent(Korvel::Integrated), 1);
    EXPECT_NEAR(rig.cell(Korvel::Integrated), 22.0f / 36.0f, 1e-6f);
    rig.korvel->loudness.integratedLoudness = -14.04f;
    rig.period(0.5f, 0.5f);
    EXPECT_EQ(rig.sent(Korvel::Integrated), 1);
    rig.korvel->loudness.integratedLoudness = -14.1f;
    rig.period(0.5f, 0.5f);
    EXPECT_EQ(rig.sent(Korvel::Integrated), 2);
    EXPECT_NEAR(rig.cell(Korvel::Integrated), 21.9f / 36.0f, 1e-6f);
}

// After a reset every cache is stale, so the first publication sends all
// seven meters, quantised ones first.
TEST(KorvelMeters, FirstPublicationAfterResetSendsEveryMeter)
{
    MeterRig rig;
    rig.period(0.0f, 0.0f);
    rig.calls.clear();
    rig.korvel->reset();
    rig.period(0.0f, 0.0f, 0.0f, 1);
    std::vector<int> order;
    for (const auto& call : rig.calls)
        order.push_back(call.first);
    EXPECT_EQ(order, (std::vector<int>{9, 10, 12, 16, 11, 13, 14}));
}

} // namespace
