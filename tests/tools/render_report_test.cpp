/*
 * Checks loudness measurement and report formatting against values that can be worked out by hand
 * or read from libebur128. The measuring tests synthesise sine waves or silence, pass them through
 * a meter's add calls, and then read the totals, the combined loudness or the 100 ms course. The
 * formatting tests fill a RenderReport by hand, with no audio, and look for exact fragments in its
 * text and JSON forms. The silence test joins the two by putting measured levels into a report.
 * Each test builds its own meters and reports, so they share no state and can run in any order.
 */
#include "tools/render_report.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvel {
namespace {

// A 1 kHz sine in the left channel only: BS.1770 puts a full-scale one at
// -3.01 LUFS, so amplitude 0.1 (-20 dBFS) reads -23.0 LUFS, with no
// loudness range, and a true and sample peak of -20 dB.
TEST(LevelMeter, MeasuresASineInOneChannel)
{
    const double rate = 48000.0;
    // The frame count has to stay a multiple of 1000, because the loop below hands over 1000
    // frames each time without shortening the last piece: 480000 frames make exactly 480 calls.
    const int frames = static_cast<int>(rate) * 10;
    std::vector<float> left(frames), right(frames, 0.0f);
    for (int i = 0; i < frames; ++i)
        left[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / rate));

    LevelMeter meter(rate);
    for (int done = 0; done < frames; done += 1000) // fed in pieces
        meter.add(left.data() + done, right.data() + done, 1000);
    const Levels levels = meter.levels();
    EXPECT_NEAR(levels.integratedLufs, -23.0, 0.1);
    EXPECT_NEAR(levels.loudnessRangeLu, 0.0, 0.1);
    EXPECT_NEAR(levels.samplePeakDbfs, -20.0, 0.01);
    EXPECT_NEAR(levels.truePeakDbtp, -20.0, 0.1);
}

// An album's loudness gates the blocks of all its tracks together: a track
// 10 dB quieter than another of the same length pulls the album down by
// the mean of their powers (10·log10(0.55), -2.6 dB), not by the mean of
// their loudness values (-5 dB).
TEST(LevelMeter, MeasuresSeveralSignalsTogetherAsAnAlbum)
{
    const double rate = 48000.0;
    const int frames = static_cast<int>(rate) * 10;
    std::vector<float> loud(frames), quiet(frames);
    for (int i = 0; i < frames; ++i) {
        loud[i] = 0.1f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / rate));
        // Dividing the amplitude by the square root of 10 divides the power by 10, which is 10 dB.
        quiet[i] = static_cast<float>(loud[i] / std::sqrt(10.0));
    }
    LevelMeter first(rate, true);
    LevelMeter second(rate);
    first.add(loud.data(), loud.data(), frames);
    second.add(quiet.data(), quiet.data(), frames);
    const double alone = first.levels().integratedLufs;
    EXPECT_NEAR(second.levels().integratedLufs, alone - 10.0, 0.01);
    // The quiet blocks must survive the relative gate for this figure to hold. BS.1770 sets that
    // gate 10 LU below the ungated mean, here about 12.6 dB below the loud track, and the quiet
    // one lies only 10 dB below it. A much quieter second track would be gated out and the
    // expected value would change.
    EXPECT_NEAR(LevelMeter::combinedLoudness({&first, &second}), alone + 10.0 * std::log10(0.55),
                0.01);
    // Compared without a tolerance: combining a single meter must give the very number that meter
    // reports.
    EXPECT_EQ(LevelMeter::combinedLoudness({&first}), alone);
    EXPECT_TRUE(std::isinf(LevelMeter::combinedLoudness({})));
}

// The course, however it is fed, steps as libebur128's own short-term
// meter reads at each 100 ms, and holds each step's peak; a last step
// shorter than 100 ms is kept.
TEST(LevelMeter, FollowsTheCourseInStepsOf100Ms)
{
    const double rate = 44100.0;
    // 221500 frames: 50 full steps of 4410 and a remainder of 1000.
    const int frames = 44100 * 5 + 1000;
    std::vector<float> left(frames), right(frames);
    for (int i = 0; i < frames; ++i) {
        // Two steady seconds at 0.5, then a ramp from 0.05 to just under 0.15 that restarts every
        // second, so that neighbouring steps differ and a shifted course would show.
        const double gain = i < 2 * 44100 ? 0.5 : 0.05 + 0.1 * (i % 44100) / 44100.0;
        left[i] = static_cast<float>(gain * std::sin(2.0 * M_PI * 440.0 * i / rate));
        right[i] = 0.5f * left[i];
    }
    ebur128_state* reference = ebur128_init(2, 44100, EBUR128_MODE_S);
    std::vector<double> shortTerm;
    std::vector<float> interleaved(2 * 4410);
    // Stops before the 1000-frame remainder, so the reference holds 50 readings while the course
    // holds 51 steps.
    for (int start = 0; start + 4410 <= frames; start += 4410) {
        for (int i = 0; i < 4410; ++i) {
            interleaved[2 * i] = left[start + i];
            interleaved[2 * i + 1] = right[start + i];
        }
        ebur128_add_frames_float(reference, interleaved.data(), 4410);
        double value = 0.0;
        ebur128_loudness_shortterm(reference, &value);
        shortTerm.push_back(value);
    }
    ebur128_destroy(&reference);

    // One piece shorter than a step and not a divisor of it, one exactly a step long, and one that
    // spans more than 14 steps.
    for (const int piece : {1000, 4410, 65536}) {
        SCOPED_TRACE(piece);
        LevelMeter meter(rate);
        for (int done = 0; done < frames; done += piece)
            meter.add(left.data() + done, right.data() + done, std::min(piece, frames - done));
        const std::vector<LevelStep> course = meter.course();
        // Must stop the test on a mismatch, since the lines below index the course up to step 49.
        ASSERT_EQ(course.size(), shortTerm.size() + 1);
        for (std::size_t i = 0; i < shortTerm.size(); ++i)
            EXPECT_NEAR(course[i].shortTermLufs, shortTerm[i], 1e-3) << "step " << i;
        // Step 5 covers frames 22050 to 26459, inside the steady part. Step 49 covers 216090 to
        // 220499, where the ramp climbs from 0.14 to almost 0.15. The left channel sets both
        // peaks, the right being half as loud.
        EXPECT_NEAR(course[5].truePeakDbtp, 20.0 * std::log10(0.5), 0.1);
        EXPECT_NEAR(course[49].truePeakDbtp, 20.0 * std::log10(0.15), 0.1);
    }
}

TEST(LevelMeter, ReportsSilenceAsMinusInfinity)
{
    std::vector<float> silence(44100, 0.0f);
    LevelMeter meter(44100.0);
    meter.add(silence.data(), silence.data(), 44100);
    const Levels levels = meter.levels();
    EXPECT_TRUE(std::isinf(levels.integratedLufs) && levels.integratedLufs < 0.0);
    EXPECT_TRUE(std::isinf(levels.truePeakDbtp) && levels.truePeakDbtp < 0.0);

    RenderReport report;
    report.input = levels;
    report.output = levels;
    EXPECT_NE(formatReportText(report).find("-inf LUFS"), std::string::npos);
    // JSON has no number for infinity, so the value that reads "-inf" in the text becomes null
    // here.
    EXPECT_NE(formatReportJson(report).find("\"integratedLufs\": null"), std::string::npos);
}

TEST(RenderReport, EscapesTextInJson)
{
    EXPECT_EQ(jsonString("plain"), "\"plain\"");
    EXPECT_EQ(jsonString("a \"b\" c\\d"), "\"a \\\"b\\\" c\\\\d\"");
    EXPECT_EQ(jsonString("line\nnext\ttab\x01"), "\"line\\nnext\\ttab\\u0001\"");
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows, and would read \x9fe as one value. The UTF-8 bytes are expected to pass through
    // unescaped.
    EXPECT_EQ(jsonString("Gr\xc3\xb6\xc3\x9f"
                         "e"),
              "\"Gr\xc3\xb6\xc3\x9f"
              "e\"");
}

TEST(RenderReport, ShowsMetersWithTheirUnitsOnce)
{
    RenderReport report;
    // The second value already ends in its unit, so the label must not be added again; the first
    // has none and gets it.
    report.meters = {{"Integrated", "-12.1", "LUFS"}, {"Ceiling", "-0.5 dB", "dB"}};
    const std::string text = formatReportText(report);
    EXPECT_NE(text.find("Integrated -12.1 LUFS, Ceiling -0.5 dB\n"), std::string::npos) << text;
}

TEST(RenderReport, ListsTheRendersADeliveryTook)
{
    RenderReport report;
    report.target = {-30.0, -1.0};
    // Each pass's leading number, such as -26.5, is expected as gain in front with the threshold
    // at 0.00 dB. The separate summary line repeats the last pass's gain, -26.40 dB.
    report.passes = {{{-26.5, -0.5}, -30.11, -26.68}, {{-26.4, -0.5}, -30.0, -26.57}};
    const std::string text = formatReportText(report);
    EXPECT_NE(text.find("Target                -30.0 LUFS, true peak at most -1.0 dBTP\n"
                        "Passes                1: Threshold 0.00 dB, Ceiling -0.50 dB, gain in "
                        "front -26.50 dB -> -30.11 LUFS, -26.68 dBTP\n"
                        "                      2: Threshold 0.00 dB, Ceiling -0.50 dB, gain in "
                        "front -26.40 dB -> -30.00 LUFS, -26.57 dBTP\n"
                        "Gain in front         -26.40 dB: the target is quieter than the material "
                        "at no drive; a saved state does not hold it\n"),
              std::string::npos)
        << text;
    const std::string json = formatReportJson(report);
    EXPECT_NE(json.find("\"target\": {\"integratedLufs\": -30.00, \"truePeakDbtp\": -1.00}"),
              std::string::npos)
        << json;
    // The closing bracket in the expected text pins this pass as the last of the array. Passes
    // carry three decimals, the target above two.
    EXPECT_NE(json.find("{\"thresholdDb\": 0.000, \"ceilingDb\": -0.500, \"gainInFrontDb\": "
                        "-26.400, \"integratedLufs\": -30.000, \"truePeakDbtp\": -26.570}]"),
              std::string::npos)
        << json;
}

// The summary padded names by bytes: "08 Étude.wav" stood one column off,
// a Japanese name eight.
TEST(RenderReport, PadsByTheColumnsTextTakes)
{
    // 13 bytes but 12 columns, as the accented letter takes two bytes.
    EXPECT_EQ(displayWidth("08 \xC3\x89tude.wav"), 12u);
    EXPECT_EQ(displayWidth("\xE6\x9B\xB2.wav"), 6u) << "a wide character takes two";
    // Three columns in five bytes, so three spaces fill the width of 6; counting bytes would add
    // just one.
    EXPECT_EQ(padRight("\xC3\x89t\xC3\xA9", 6), "\xC3\x89t\xC3\xA9   ");
    EXPECT_EQ(padLeft("\xE6\x9B\xB2", 4), "  \xE6\x9B\xB2");
}

} // namespace
} // namespace korvel
