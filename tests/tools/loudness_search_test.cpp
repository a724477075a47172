#include "tools/loudness_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace korvel {
namespace {

// A limiter as the search sees it: loudness less Ceiling as a function of
// the drive, flattening as the drive grows; true peak over the Ceiling by
// `excess`.
struct Model
{
    double inputLufs;
    double excess;
    double bend = 4.0; // smaller: flatter under heavy limiting
    double loudness(const PassSettings& s) const
    {
        const double unlimited = inputLufs + s.driveDb;
        const double knee = -12.0;
        const double shaped =
            unlimited < knee ? unlimited : knee + bend * std::log1p((unlimited - knee) / bend);
        return shaped + s.ceilingDb;
    }
};

SearchState run(LoudnessSearch& search, const Model& model)
{
    while (search.state() == SearchState::Searching) {
        const PassSettings s = search.next();
        search.measured(model.loudness(s), s.ceilingDb + model.excess);
    }
    return search.state();
}

TEST(LoudnessSearch, MeetsTargetsInAFewRenders)
{
    struct Case
    {
        double inputLufs, excess, target;
    };
    const Case cases[] = {
        {-20.0, 0.3, -14.0}, {-20.0, 0.0, -9.0}, {-10.0, 0.4, -23.0},
        {-30.0, 0.1, -16.0}, {-6.0, -2.0, -8.0},
    };
    for (const Case& c : cases) {
        const Model model{c.inputLufs, c.excess};
        LoudnessSearch search({c.target, -1.0}, c.inputLufs, -0.5, 24.0, -12.0, 0.05);
        ASSERT_EQ(run(search, model), SearchState::Done) << c.target;
        const Pass& last = search.passes().back();
        EXPECT_NEAR(last.loudnessLufs, c.target, 0.05);
        EXPECT_LE(last.truePeakDbtp, -1.0);
        EXPECT_LE(search.passes().size(), 4u) << c.inputLufs << " to " << c.target;
        // A target quieter than no drive gives is met by a gain in front.
        EXPECT_EQ(last.settings.preGainDb() < 0.0, c.target < model.loudness({0.0, -1.0}))
            << c.target;
    }
}

// Harsh material under heavy limiting: the loudness grows by a few
// hundredths of a LU per dB of drive, and the target lies at 22 dB. The
// search stepped 2 dB at a time and gave up after 10 renders; it goes to
// full drive and comes back.
TEST(LoudnessSearch, FindsATargetReachableOnlyUnderHeavyLimiting)
{
    const Model model{-20.0, 0.0, 0.3};
    const double target = model.loudness({22.0, -2.0});
    LoudnessSearch search({target, -2.0}, -20.0, -2.0, 24.0, -12.0, 0.05);
    ASSERT_EQ(run(search, model), SearchState::Done);
    EXPECT_NEAR(search.passes().back().loudnessLufs, target, 0.05);
    EXPECT_LE(search.passes().size(), 7u);

    // Beyond full drive, it says so without spending ten renders on it.
    LoudnessSearch beyond({model.loudness({24.0, -2.0}) + 0.2, -2.0}, -20.0, -2.0, 24.0, -12.0,
                          0.05);
    ASSERT_EQ(run(beyond, model), SearchState::LoudnessUnreachable);
    EXPECT_LE(beyond.passes().size(), 5u);
}

TEST(LoudnessSearch, LowersOnlyTheCeilingWithoutALoudnessTarget)
{
    LoudnessSearch search({std::nullopt, -1.0}, 0.0, -1.0, 24.0, -12.0, 0.05);
    ASSERT_EQ(run(search, Model{-20.0, 0.37}), SearchState::Done);
    ASSERT_EQ(search.passes().size(), 2u);
    EXPECT_EQ(search.passes()[0].settings.ceilingDb, -1.0);
    // The first peak is -1 + 0.37 = -0.63. The Ceiling drops by that 0.37 and a further 0.01,
    // which puts the next peak at -1.01, under the limit.
    EXPECT_NEAR(search.passes()[1].settings.ceilingDb, -1.38, 1e-9);
    EXPECT_EQ(search.passes()[1].settings.driveDb, search.passes()[0].settings.driveDb);
}

TEST(LoudnessSearch, StopsAtWhatCannotBeReached)
{
    // Full drive gives -40 + 24 = -16, which at a Ceiling of -1 is -17, far short of -3.
    LoudnessSearch tooLoud({-3.0, -1.0}, -40.0, -1.0, 24.0, -12.0, 0.05);
    ASSERT_EQ(run(tooLoud, Model{-40.0, 0.0}), SearchState::LoudnessUnreachable);
    EXPECT_EQ(tooLoud.passes().back().settings.driveDb, 24.0);
    EXPECT_NEAR(tooLoud.closestLufs(), tooLoud.passes().back().loudnessLufs, 1e-9);

    // Meeting -11.9 with an excess of 0.5 would need a Ceiling of -12.4, below the -12 allowed.
    LoudnessSearch peakTooLow({std::nullopt, -11.9}, 0.0, -0.5, 24.0, -12.0, 0.05);
    EXPECT_EQ(run(peakTooLow, Model{-20.0, 0.5}), SearchState::TruePeakUnreachable);
    // A limit under the lowest Ceiling is refused by the constructor, before a render.
    LoudnessSearch underRange({std::nullopt, -13.0}, 0.0, -0.5, 24.0, -12.0, 0.05);
    EXPECT_EQ(underRange.state(), SearchState::TruePeakUnreachable);
}

} // namespace
} // namespace korvel
