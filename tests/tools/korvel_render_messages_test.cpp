// What korvel-render says about a render, and how it says a failure: the
// report of a bypassed plug-in, of an input with samples that are not
// numbers, errors as JSON, the version, and the right cause for each file
// of a parallel batch.
#include "tests/tools/render_tool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace render_tool;

// --set Power=Off: the output was the input, yet the report gave the
// plug-in's gain reduction, a clipped input failed the ceiling check, and
// a target named an unreachable loudness.
TEST(KorvelRender, BypassedRenderSaysSoAndATargetRefusesBypassOrNoGain)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    const std::string input = folder / "clipped.wav";
    writeAudio(input, 2, 44100, 2 * 44100, floatWav, [](long i, int c) {
        return std::max(-1.0f, std::min(1.0f, 2.0f * music(i, c, 44100.0, 1.0)));
    });
    const ToolRun run =
        runTool(folder, {input, folder / "out.wav", "--set", "Power=Off", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readAudio(folder / "out.wav").samples, readAudio(input).samples);
    Json report;
    ASSERT_TRUE(JsonReader(run.out).read(report)) << run.out;
    EXPECT_EQ(report["bypassed"].kind, Json::Bool);
    EXPECT_NE(run.out.find("\"bypassed\": true"), std::string::npos) << run.out;
    EXPECT_EQ(report["gainReduction"].kind, Json::Null);
    EXPECT_EQ(report["passes"].kind, Json::Null) << "no ceiling to check";

    const ToolRun text = runTool(folder, {input, folder / "out.wav", "--set", "Power=Off"});
    EXPECT_NE(text.out.find("Gain reduction        none: the plug-in is bypassed (Power Off)"),
              std::string::npos)
        << text.out;

    // "No Gain" with a target was switched to "Maximize" without a word.
    const ToolRun noGain = runTool(
        folder, {input, folder / "target.wav", "--set", "Gain=No Gain", "--target-lufs", "-16"});
    EXPECT_EQ(noGain.status, 2);
    EXPECT_NE(noGain.err.find("it cannot keep --set Gain=No Gain"), std::string::npos)
        << noGain.err;

    const ToolRun target = runTool(
        folder, {input, folder / "target.wav", "--set", "Power=Off", "--target-lufs", "-16"});
    EXPECT_EQ(target.status, 2);
    EXPECT_NE(target.err.find("--target-lufs and --true-peak need Power On"), std::string::npos)
        << target.err;
    EXPECT_EQ(std::count(target.err.begin(), target.err.end(), '\n'), 1) << target.err;
    EXPECT_FALSE(exists(folder / "target.wav"));
}

// A NaN or infinity in a float input made its loudness and peaks -inf and
// a target refused it as silent: it is measured as the plug-in takes it,
// as 0, and the report counts what was replaced.
TEST(KorvelRender, NonFiniteInputSamplesAreTakenAsZeroAndCounted)
{
    Folder folder;
    const std::string input = folder / "nan.wav";
    writeAudio(input, 2, 44100, 2 * 44100, floatWav, [](long i, int c) {
        if (i == 1000)
            return c == 0 ? NAN : INFINITY;
        if (i == 2000 && c == 1)
            return -INFINITY;
        return music(i, c, 44100.0, 0.5);
    });
    const ToolRun run =
        runTool(folder, {input, folder / "out.wav", "--plugin", fakePlugin, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    Json report;
    ASSERT_TRUE(JsonReader(run.out).read(report)) << run.out;
    EXPECT_EQ(report["input"]["nonFiniteSamples"].number, 3.0);
    EXPECT_EQ(report["input"]["levels"]["integratedLufs"].kind, Json::Number);
    EXPECT_EQ(report["input"]["levels"]["truePeakDbtp"].kind, Json::Number);
    const Audio out = readAudio(folder / "out.wav");
    for (float sample : out.samples)
        ASSERT_TRUE(std::isfinite(sample));

    const ToolRun text = runTool(folder, {input, folder / "out.wav", "--plugin", fakePlugin});
    EXPECT_NE(text.out.find("3 samples not finite (NaN or infinity), taken as 0"),
              std::string::npos)
        << text.out;
}

// A WAV cut to half its length (its header still promising the whole)
// rendered without a word: the report warns.
TEST(KorvelRender, TruncatedWavIsRenderedWithAWarning)
{
    Folder folder;
    const std::string input = folder / "cut.wav";
    writeAudio(input, 2, 44100, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
               [](long i, int c) { return music(i, c, 44100.0, 0.5); });
    ASSERT_EQ(truncate(input.c_str(), 44 + 4 * 22050), 0);
    const ToolRun run =
        runTool(folder, {input, folder / "out.wav", "--plugin", fakePlugin, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    Json report;
    ASSERT_TRUE(JsonReader(run.out).read(report)) << run.out;
    ASSERT_EQ(report["input"]["warnings"].items.size(), 1u) << run.out;
    EXPECT_EQ(report["input"]["warnings"].items[0].text,
              "cut short: the header promises 176400 bytes of audio, 88200 are there (22050 frames "
              "rendered)");
    EXPECT_EQ(readAudio(folder / "out.wav").info.frames, 22050);

    const ToolRun whole = runTool(
        folder, {folder / "out.wav", folder / "again.wav", "--plugin", fakePlugin, "--json"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("\"warnings\": []"), std::string::npos) << "a whole file has none";
}

// --json printed nothing on failure; it prints an error object beside the
// line on stderr. --list --json printed text; --version was missing.
TEST(KorvelRender, JsonFailureIsAnErrorObjectListIsJsonAndVersionIsPrinted)
{
    Folder folder;
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{folder / "missing.wav", folder / "out.wav", "--json"}, 1},
        {{folder / "missing.wav", folder / "out.wav", "--json", "--bits", "12"}, 2},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(folder, c.arguments);
        EXPECT_EQ(run.status, c.status);
        Json error;
        ASSERT_TRUE(JsonReader(run.out).read(error)) << run.out;
        EXPECT_EQ(error["exitStatus"].number, c.status);
        EXPECT_EQ("korvel-render: " + error["error"].text + "\n", run.err);
    }
    // --list --json printed text.
    const ToolRun list = runTool(folder, {"--list", "--json", "--plugin", fakePlugin});
    EXPECT_EQ(list.status, 0) << list.err;
    Json listed;
    ASSERT_TRUE(JsonReader(list.out).read(listed)) << list.out;
    EXPECT_EQ(listed["presets"].kind, Json::Array);
    ASSERT_FALSE(listed["parameters"].items.empty()) << list.out;
    EXPECT_FALSE(listed["parameters"].items[0]["name"].text.empty()) << list.out;
    EXPECT_EQ(listed["parameters"].items[0]["range"].kind, Json::String) << list.out;

    const ToolRun version = runTool(folder, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("korvel-render ", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1) << version.out;
}

// Opus from 44.1 kHz was refused, with exit status 1 as if the render had
// failed. It is converted to 48 kHz (libsoxr), as --rate converts any
// output, lined up with the input and as long; a rate Opus cannot take is
// an option mistake.
TEST(KorvelRender, ConvertsTheSampleRateForOpusAndOnRequest)
{
    Folder folder;
    const std::string input = folder / "click.wav";
    writeAudio(input, 2, 44100, 44100, floatWav,
               [](long i, int) { return i == 22050 ? 0.5f : 0.0f; });
    const ToolRun run = runTool(
        folder, {input, folder / "out.wav", "--plugin", fakePlugin, "--rate", "48000", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Audio audio = readAudio(folder / "out.wav");
    EXPECT_EQ(audio.info.samplerate, 48000);
    EXPECT_EQ(audio.info.frames, 48000);
    EXPECT_EQ(loudestFrame(audio, 0), 24000) << "half a second in, as in the input";
    Json report;
    ASSERT_TRUE(JsonReader(run.out).read(report)) << run.out;
    EXPECT_EQ(report["input"]["sampleRate"].number, 48000);
    EXPECT_EQ(report["input"]["convertedFromRate"].number, 44100);

    if (canWrite(SF_FORMAT_OGG | SF_FORMAT_OPUS)) {
        writeAudio(folder / "tone.wav", 2, 44100, 44100, floatWav,
                   [](long i, int c) { return music(i, c, 44100.0, 0.5); });
        const ToolRun opus =
            runTool(folder, {folder / "tone.wav", folder / "out.opus", "--plugin", fakePlugin});
        ASSERT_EQ(opus.status, 0) << opus.err;
        EXPECT_NE(opus.out.find("44100 Hz converted to 48000 Hz"), std::string::npos) << opus.out;
        EXPECT_EQ(readAudio(folder / "out.opus").info.samplerate, 48000);
    }
    const ToolRun refused =
        runTool(folder, {input, folder / "no.opus", "--plugin", fakePlugin, "--rate", "44100"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("Opus takes 48000, 24000, 16000, 12000 or 8000 Hz, not --rate "
                               "44100"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(exists(folder / "no.opus"));
}

// libsndfile keeps a failed open's reason in one place for every thread:
// in a parallel batch an unreadable file could be reported with a missing
// file's "No such file or directory". Each file gets its own cause.
TEST(KorvelRenderBatch, EachFailedFileGetsItsOwnCause)
{
    Folder folder;
    std::vector<std::string> arguments;
    for (int i = 0; i < 12; ++i) {
        const std::string name = folder / ("f" + std::to_string(i) + ".wav");
        if (i % 2 == 0)
            std::ofstream(name) << "RIFF, but not audio\n";
        arguments.push_back(name);
    }
    for (const std::string& extra :
         {std::string("--out-dir"), folder / "out", std::string("--plugin"), fakePlugin,
          std::string("--jobs"), std::string("12")})
        arguments.push_back(extra);
    for (int run = 0; run < 5; ++run) {
        const ToolRun batch = runTool(folder, arguments);
        EXPECT_EQ(batch.status, 1);
        std::istringstream lines(batch.err);
        std::string line;
        int told = 0;
        while (std::getline(lines, line)) {
            const std::size_t at = line.find("/f");
            if (at == std::string::npos)
                continue;
            ++told;
            const int index = std::atoi(line.c_str() + at + 2);
            const bool missing = line.find("No such file or directory") != std::string::npos;
            EXPECT_EQ(missing, index % 2 == 1) << line;
        }
        EXPECT_EQ(told, 12) << batch.err;
    }
}

// --list showed Lookahead as "0.10 to 1.50 ms" at every rate, while the
// engine uses at most 62 or 66 frames; --set Lookahead=1.5 was made 0.69 ms
// at 96 kHz without a word, and at 352.8 and 384 kHz refused with "choose
// one of 0.10 ms ... 0.18 ms". The range is shown at the input's rate (or
// --rate's), and a longer value is taken and said to be capped.
TEST(KorvelRender, LookaheadIsShownAtTheInputsRateAndALongerOneIsCapped)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    struct Case
    {
        int rate;
        const char* range;
        const char* used; // with --set Lookahead=1.5
    };
    const Case cases[] = {
        {44100, "(0.10 to 1.50 ms)", nullptr},
        {96000, "(0.10 to 0.69 ms)", "0.69 ms"},
        {352800, "(0.10 to 0.19 ms)", "0.19 ms"},
        {384000, "(0.10 to 0.18 ms)", "0.18 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string input = folder / (std::to_string(c.rate) + ".wav");
        writeAudio(input, 2, c.rate, c.rate / 5, floatWav, [&](long i, int) {
            return static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / c.rate));
        });
        const ToolRun listed = runTool(folder, {"--list", input});
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find(c.range), std::string::npos) << listed.out;
        const ToolRun rated = runTool(folder, {"--list", "--rate", std::to_string(c.rate)});
        EXPECT_NE(rated.out.find(c.range), std::string::npos) << rated.out;

        const ToolRun run = runTool(folder, {input, folder / "out.wav", "--set", "Lookahead=1.5",
                                             "--single-pass", "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        Json report;
        ASSERT_TRUE(JsonReader(run.out).read(report)) << run.out;
        const Json& notes = report["notes"];
        if (c.used == nullptr) {
            EXPECT_TRUE(notes.items.empty()) << run.out;
            continue;
        }
        ASSERT_EQ(notes.items.size(), 1u) << run.out;
        EXPECT_EQ(notes.items[0].text, "Lookahead 1.5 ms is more than the plug-in can use at " +
                                           std::to_string(c.rate) + " Hz: it renders with " +
                                           c.used);
        EXPECT_NE(run.out.find("\"Lookahead\": {\"display\": \"" + std::string(c.used)),
                  std::string::npos)
            << run.out;
    }
}

// Reports showed "Threshold -0.0 dB" (the plug-in's own text for a value
// that rounds to zero from below) and "-INF" in the meter line while the
// tables write "-inf".
TEST(KorvelRender, ReportsWriteZeroWithoutASignAndSilenceAsInTheTables)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    const std::string input = folder / "quiet.wav";
    writeAudio(input, 2, 44100, 4410, floatWav, [](long, int) { return 0.0f; });
    const ToolRun run = runTool(folder, {input, folder / "out.wav", "--set", "Threshold=-0.04",
                                         "--set", "Ceiling=-0.04", "--single-pass"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Ceiling 0.0 dB, Threshold 0.0 dB"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("-0.0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Integrated -inf LUFS"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("INF"), std::string::npos) << run.out;
    const ToolRun listed = runTool(folder, {"--list", "--set", "Threshold=-0.04"});
    EXPECT_NE(listed.out.find("Threshold    0.0 dB"), std::string::npos) << listed.out;
}

// Inputs that cannot be read were told in libsndfile's own words ("System
// error : No such file or directory.", "Format not recognised." for a
// folder or an empty file, "SF_INFO struct incomplete"); a raw output could
// not be read back to be measured, and the render failed.
TEST(KorvelRender, UnreadableInputsAreToldInPlainWordsAndRawOutputIsMeasured)
{
    Folder folder;
    const std::string good = folder / "good.wav";
    writeAudio(good, 2, 44100, 4410, floatWav, [](long i, int) { return i % 100 * 0.001f; });
    ASSERT_EQ(mkdir((folder / "folder.wav").c_str(), 0777), 0);
    {
        std::ofstream empty(folder / "empty.wav");
    }
    {
        std::ofstream junk(folder / "junk.wav");
        junk << "RIFF, but nothing after it that a reader could use";
    }
    struct Case
    {
        const char* input;
        const char* says;
    };
    const Case cases[] = {
        {"missing.wav", "cannot read input '"},
        {"folder.wav", "it is a folder, not an audio file"},
        {"empty.wav", "the file is empty"},
        {"junk.wav", "not an audio format libsndfile reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const ToolRun run =
            runTool(folder, {folder / c.input, folder / "out.wav", "--plugin", fakePlugin});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        for (const char* raw : {"System error", "SF_INFO", "Format not recognised", "error :"})
            EXPECT_EQ(run.err.find(raw), std::string::npos) << run.err;
    }
    EXPECT_NE(runTool(folder, {folder / "missing.wav", folder / "out.wav"})
                  .err.find("'" + folder / "missing.wav" + "': No such file or directory"),
              std::string::npos);

    const ToolRun raw = runTool(
        folder, {good, folder / "out.raw", "--plugin", fakePlugin, "--bits", "16", "--json"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_NE(raw.out.find("\"measuredOn\": \"the written file, read back\""), std::string::npos)
        << raw.out;
}

} // namespace
