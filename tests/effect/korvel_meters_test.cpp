// The meter outputs as a host sees them: written into the meter parameters'
// cells and reported to the host through the port.
#include "effect/korvel.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Records the parameters the instance under test reports.
struct RecordingPort final : tamber::HostPort
{
    std::vector<std::pair<int, float>> calls;

    void parameterEdited(int index, float normalisedValue) override
    {
        calls.emplace_back(index, normalisedValue);
    }
    void readTransport(tamber::AudioBlock& /*block*/) override {}
    void sendMidi(const tamber::MidiEvent* /*events*/, int /*count*/) override {}
};

TEST(KorvelMeters, PublicationsReachTheMeterParameters)
{
    auto korvel = std::make_unique<Korvel>();
    RecordingPort port;
    std::vector<std::pair<int, float>>& calls = port.calls;
    korvel->attachHost(&port);
    korvel->prepare(44100.0, 512);

    auto run = [&](float level, int frames) {
        std::vector<float> left(static_cast<size_t>(frames), level);
        std::vector<float> right = left;
        std::vector<float> outLeft(left.size()), outRight(left.size());
        float* inputs[] = {left.data(), right.data()};
        float* outputs[] = {outLeft.data(), outRight.data()};
        korvel->processHostBlock(inputs, outputs, frames);
    };

    // The first block after a reset sends every meter, quantised ones first,
    // after the input parameters the reset brought in.
    run(0.0f, 1);
    std::vector<int> meters;
    for (const auto& call : calls) {
        if (call.first >= Korvel::PeakLeft && call.first != Korvel::OsRate)
            meters.push_back(call.first);
    }
    EXPECT_EQ(meters, (std::vector<int>{Korvel::PeakLeft, Korvel::PeakRight, Korvel::Loudness,
                                        Korvel::GrMeter, Korvel::PeakHold, Korvel::GainReduction,
                                        Korvel::Integrated}));
    EXPECT_EQ(korvel->getParameterValue(Korvel::PeakLeft), 0.0f);
    EXPECT_EQ(korvel->getParameterValue(Korvel::GrMeter), 1.0f);

    // Loud audio shows on the peak meters, the gain reduction and the
    // cells' automation agrees with the cells.
    calls.clear();
    for (int b = 0; b < 20; ++b)
        run(0.9f, 512);
    EXPECT_GT(korvel->getParameterValue(Korvel::PeakLeft), 40.0f / 48.0f);
    EXPECT_GT(korvel->getParameterValue(Korvel::GainReduction), 0.0f);
    EXPECT_LT(korvel->getParameterValue(Korvel::GrMeter), 1.0f);
    bool peakSent = false;
    for (const auto& call : calls) {
        if (call.first == Korvel::PeakLeft) {
            peakSent = true;
            EXPECT_GE(call.second, 0.0f);
            EXPECT_LE(call.second, 1.0f);
        }
    }
    EXPECT_TRUE(peakSent);
}

} // namespace
