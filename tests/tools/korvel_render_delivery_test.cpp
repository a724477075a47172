// Deliveries in formats that change the samples (lossy codecs, whole-step
// samples), checked as a listener gets them: the written file decoded by
// ffmpeg, not by the tool's own libsndfile, and measured by libebur128.
#include "tests/tools/render_tool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

// Bright noise and clipped drums (korvel_render_test.cpp).
void writeHarshMaterial(const std::string& brightNoise, const std::string& clippedDrums);

namespace {

using namespace render_tool;

// The file as ffmpeg decodes it, in float samples.
Audio decodedByFfmpeg(const Folder& folder, const std::string& path)
{
    const std::string decoded = folder / "decoded.wav";
    const std::string command = "ffmpeg -loglevel error -y -i " + shellQuoted(path) +
                                " -c:a pcm_f32le " + shellQuoted(decoded);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Audio audio = readAudio(decoded);
    std::remove(decoded.c_str());
    return audio;
}

// Drums with a bass under them: the limiter works hard at streaming
// loudness, and the codecs' ringing lifts the peaks it held.
void writeDrums(const std::string& path, int rate, int format)
{
    Noise noise;
    writeAudio(path, 2, rate, 6L * rate, format, [&](long i, int c) {
        const long beat = rate / 4;
        const double t = static_cast<double>(i % beat) / rate;
        const double kick =
            std::sin(2.0 * M_PI * (50.0 + 120.0 * std::exp(-t * 30.0)) * t) * std::exp(-t * 9.0);
        const double snare = (i / beat) % 2 == 1 ? noise.next() * std::exp(-t * 25.0) : 0.0;
        const double bass = 0.25 * std::sin(2.0 * M_PI * (c == 0 ? 55.0 : 55.3) * i / rate);
        return static_cast<float>(0.45 * (kick + 0.7 * snare + bass));
    });
}

TEST(KorvelRender, LossyAndIntegerOutputsMeetTheTargetAsDecoded)
{
    SKIP_WITHOUT_KORVEL();
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    Folder folder;
    writeDrums(folder / "drums.wav", 44100, floatWav);
    writeDrums(folder / "drums48.wav", 48000, floatWav);
    writeDrums(folder / "drums16.wav", 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeDrums(folder / "drums8.wav", 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);

    struct Case
    {
        const char* input;
        const char* output;
        double lufs; // 0: no loudness target, the Ceiling kept as a promise
        double truePeak;
    };
    const Case cases[] = {
        {"drums.wav", "out.mp3", -14.0, -1.0},      {"drums.wav", "out.mp3", -11.0, -2.0},
        {"drums48.wav", "out.opus", -14.0, -1.0},   {"drums.wav", "out.ogg", -16.0, -1.0},
        {"drums.wav", "from44k.opus", -16.0, -2.0}, // converted to 48 kHz
        {"drums16.wav", "out16.wav", -9.0, -1.0},   {"drums8.wav", "out8.wav", 0.0, -0.5},
        {"drums.wav", "promise.mp3", 0.0, -0.5},
    };
    for (const Case& c : cases) {
        const std::string out = folder / c.output;
        std::vector<std::string> arguments = {folder / c.input, out, "--json"};
        if (c.lufs != 0.0)
            arguments.insert(arguments.end(), {"--target-lufs", std::to_string(c.lufs),
                                               "--true-peak", std::to_string(c.truePeak)});
        else
            arguments.insert(arguments.end(), {"--set", "Threshold=-9"});
        const std::string what = std::string(c.output) + " at " + std::to_string(c.lufs) + " LUFS";
        const ToolRun run = runTool(folder, arguments);
        ASSERT_EQ(run.status, 0) << what << ": " << run.err;

        const Audio decoded = decodedByFfmpeg(folder, out);
        ASSERT_GT(decoded.info.frames, 0) << what;
        const double truePeak = truePeakDb(decoded);
        const double loudness = loudnessOf(decoded);
        EXPECT_LE(truePeak, c.truePeak) << what << "\n" << run.out;
        if (c.lufs != 0.0) {
            EXPECT_NEAR(loudness, c.lufs, 0.1) << what << "\n" << run.out;
        }

        // The report's figures are the file's, and it says so.
        Json report;
        ASSERT_TRUE(JsonReader(run.out).read(report)) << run.out;
        const Json& output = report["output"];
        EXPECT_EQ(output["measuredOn"].text, "the written file, read back") << what;
        EXPECT_NEAR(output["levels"]["truePeakDbtp"].number, truePeak, 0.02) << what;
        EXPECT_NEAR(output["levels"]["integratedLufs"].number, loudness, 0.02) << what;
    }
}

// Standard output cannot be read back: the search measures a copy written
// to a temporary file, which holds the same samples as the stream.
TEST(KorvelRender, StreamedIntegerOutputIsMeasuredOnATemporaryCopy)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    writeDrums(folder / "drums8.wav", 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    const std::string piped = folder / "piped.wav";
    const std::string command = shellQuoted(tool) + " " + shellQuoted(folder / "drums8.wav") +
                                " - --set Threshold=-9 --json 2>" +
                                shellQuoted(folder / "report.json") + " | cat >" +
                                shellQuoted(piped);
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Audio audio = readAudio(piped);
    EXPECT_LE(truePeakDb(audio), -0.5);
    Json report;
    ASSERT_TRUE(JsonReader(readFile(folder / "report.json")).read(report));
    EXPECT_EQ(report["output"]["measuredOn"].text,
              "the same render written to a temporary file, read back");
    EXPECT_NEAR(report["output"]["levels"]["truePeakDbtp"].number, truePeakDb(audio), 0.01);
}

} // namespace

namespace {

// The level of one frequency in a channel, in dB of full scale (a single
// DFT bin over a whole number of cycles).
double toneDb(const Audio& audio, double frequency, long from, long count)
{
    double re = 0.0;
    double im = 0.0;
    for (long i = 0; i < count; ++i) {
        const double phase =
            2.0 * M_PI * frequency * static_cast<double>(i) / audio.info.samplerate;
        re += audio.at(from + i, 0) * std::cos(phase);
        im += audio.at(from + i, 0) * std::sin(phase);
    }
    return 20.0 * std::log10(2.0 * std::hypot(re, im) / static_cast<double>(count));
}

// A dithered -80 dBFS sine in 16 bits, raised 10 dB and written in 16 bits
// again, came out with its 3rd harmonic at -39.8 dB (the input's at -54):
// it was rounded without dither. It is dithered now, unless told not to.
TEST(KorvelRender, SixteenBitOutputIsDitheredByDefault)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    Noise noise;
    const std::string input = folder / "quiet.wav";
    writeAudio(input, 2, 48000, 4 * 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, [&](long i, int) {
        const double sine =
            std::pow(10.0, -80.0 / 20.0) * std::sin(2.0 * M_PI * 1000.0 * i / 48000);
        const double tpdf = (noise.next() + noise.next()) / 2.0 / 32768.0;
        return static_cast<float>(sine + tpdf);
    });
    const std::vector<std::string> raise = {"--set", "Threshold=-10", "--set", "Ceiling=0",
                                            "--single-pass"};
    auto thirdHarmonic = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {input, folder / "out.wav"};
        arguments.insert(arguments.end(), raise.begin(), raise.end());
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ToolRun run = runTool(folder, arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        const Audio audio = readAudio(folder / "out.wav");
        EXPECT_EQ(audio.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        const long from = 48000; // past the limiter's settling
        const long count = 2 * 48000;
        return toneDb(audio, 3000.0, from, count) - toneDb(audio, 1000.0, from, count);
    };
    const double dithered = thirdHarmonic({});
    const double plain = thirdHarmonic({"--dither", "none"});
    // Dithered, the bin holds only noise, about -58 dB under the tone over
    // these two seconds; rounded plainly, the harmonic stands at about -42.
    EXPECT_LT(dithered, -52.0) << "rounding distortion left in the dithered output";
    EXPECT_GT(plain, dithered + 10.0) << "without dither the rounding distorts: the test shows it";
}

// --bits chooses the depth, dither makes no render differ from another,
// and a depth or dither a format cannot take is an option mistake.
TEST(KorvelRender, BitsChooseTheDepthAndDitherIsReproducible)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeAudio(input, 2, 44100, 44100, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 0.7); });
    struct Case
    {
        std::vector<std::string> options;
        const char* output;
        int format;
    };
    const Case cases[] = {
        {{"--bits", "16"}, "b16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {{"--bits", "8"}, "b8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {{"--bits", "24", "--dither", "none"}, "b24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {{"--bits", "32"}, "b32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
        {{}, "float.wav", floatWav},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {input, folder / c.output, "--plugin", fakePlugin};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(folder, arguments);
        ASSERT_EQ(run.status, 0) << c.output << ": " << run.err;
        EXPECT_EQ(readAudio(folder / c.output).info.format, c.format) << c.output;
    }
    // The same render, at another block size, has the same dither.
    const ToolRun again = runTool(folder, {input, folder / "again.wav", "--plugin", fakePlugin,
                                           "--bits", "16", "--block", "37"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(readAudio(folder / "again.wav").samples, readAudio(folder / "b16.wav").samples);
    const ToolRun plain = runTool(folder, {input, folder / "plain.wav", "--plugin", fakePlugin,
                                           "--bits", "16", "--dither", "none"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(readAudio(folder / "plain.wav").samples, readAudio(folder / "b16.wav").samples);

    const std::vector<std::vector<std::string>> refused = {
        {folder / "x.flac", "--bits", "32"},
        {folder / "x.mp3", "--bits", "16"},
        {folder / "x.wav", "--dither", "tpdf"}, // float out: nothing is rounded
        {folder / "x.wav", "--bits", "12"},
    };
    for (const std::vector<std::string>& options : refused) {
        std::vector<std::string> arguments = {input, "--plugin", fakePlugin};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ToolRun run = runTool(folder, arguments);
        EXPECT_EQ(run.status, 2) << options[1] << " " << options[2] << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(exists(options[0]));
    }
}

// Drums with hats, far over full scale: under the limiting -9.5 LUFS at
// -2 dBTP takes about 13 dB of drive, where each dB adds a few hundredths
// of a LU. The search stopped after 10 renders ("the target was not met")
// though the target was reachable; now it finds it, and says plainly when
// a target (-9 LUFS here) lies beyond full drive.
TEST(KorvelRender, SearchFindsAReachableTargetOnHarshMaterial)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    Noise noise;
    const std::string input = folder / "overs.wav";
    float frame = 0.0f; // both channels alike
    writeAudio(input, 2, 44100, 10 * 44100, floatWav, [&](long i, int c) {
        if (c == 1)
            return frame;
        const double t = static_cast<double>(i % 11025) / 44100.0;
        const double kick =
            std::sin(2.0 * M_PI * (50.0 + 100.0 * std::exp(-t * 30.0)) * t) * std::exp(-t * 8.0);
        const double snare = (i / 11025) % 2 == 1 ? noise.next() * std::exp(-t * 20.0) : 0.0;
        const double hat = 0.2 * noise.next() * std::exp(-std::fmod(t, 0.125) * 60.0);
        frame = static_cast<float>(1.6 * (kick + snare + hat));
        return frame;
    });
    const std::string out = folder / "out.wav";
    const ToolRun run =
        runTool(folder, {input, out, "--target-lufs", "-9.5", "--true-peak", "-2", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Audio audio = readAudio(out);
    EXPECT_NEAR(loudnessOf(audio), -9.5, 0.1) << run.out;
    EXPECT_LE(truePeakDb(audio), -2.0) << run.out;

    const ToolRun beyond =
        runTool(folder, {input, out, "--target-lufs", "-9", "--true-peak", "-2"});
    EXPECT_EQ(beyond.status, 1);
    EXPECT_NE(beyond.err.find("cannot reach -9.0 LUFS: the closest reachable loudness is -9."),
              std::string::npos)
        << beyond.err;
}

// A render that lowered the Ceiling to hold the true peak reported the
// Ceiling as set and saved it so: --state with --single-pass did not make
// the same file. The state holds what was rendered (and the limit held, so
// that a checked render from it does not lower the Ceiling again), and the
// report names both.
TEST(KorvelRender, SinglePassFromASavedStateRendersTheDeliveredFileAgain)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    writeHarshMaterial(folder / "bright.wav", folder / "drums.wav");
    // Quieter than the target, so that the drive is the plug-in's Threshold
    // (a gain in front of the plug-in is not part of its state).
    Noise noise;
    float last = 0.0f;
    writeAudio(folder / "quiet.wav", 2, 44100, 3 * 44100, floatWav, [&](long, int) {
        last = -0.8f * last + 0.6f * noise.next();
        return 0.1f * last;
    });
    struct Case
    {
        const char* input;
        std::vector<std::string> options;
    };
    const Case cases[] = {
        {"bright.wav", {"--preset", "Loud & Proud", "--set", "Ceiling=-1"}},
        {"quiet.wav", {"--target-lufs", "-14", "--true-peak", "-1"}},
    };
    for (const Case& c : cases) {
        const std::string state = folder / "s.state";
        std::vector<std::string> first = {folder / c.input, folder / "first.wav", "--save-state",
                                          state};
        first.insert(first.end(), c.options.begin(), c.options.end());
        const ToolRun delivered = runTool(folder, first);
        ASSERT_EQ(delivered.status, 0) << delivered.err;
        EXPECT_NE(delivered.out.find(", rendered at -1."), std::string::npos) << delivered.out;
        EXPECT_NE(delivered.out.find(" dB to hold the true peak"), std::string::npos)
            << delivered.out;

        for (const char* mode : {"--single-pass", "--json"}) {
            const ToolRun again =
                runTool(folder, {folder / c.input, folder / "again.wav", "--state", state, mode});
            ASSERT_EQ(again.status, 0) << again.err;
            // The samples, bit for bit: the files' headers hold the time
            // they were written.
            EXPECT_TRUE(readAudio(folder / "again.wav").samples ==
                        readAudio(folder / "first.wav").samples)
                << c.options[0] << " then " << mode;
        }
        EXPECT_LE(truePeakDb(readAudio(folder / "again.wav")), -1.0);
    }
}

// What the tool draws on a terminal (its stdout thrown away), sending it
// SIGINT once `interruptAt` shows when that is given.
std::string drawnOnATerminal(const std::vector<std::string>& arguments,
                             const std::string& interruptAt = "")
{
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execTool(arguments);
    }
    std::string shown;
    char buffer[4096];
    bool sent = false;
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the child has gone
        shown.append(buffer, static_cast<std::size_t>(n));
        if (!interruptAt.empty() && !sent && shown.find(interruptAt) != std::string::npos) {
            kill(child, SIGINT);
            sent = true;
        }
    }
    close(terminal);
    waitpid(child, nullptr, 0);
    return shown;
}

// The percentages a bar showed, in order.
std::vector<int> percentsShown(const std::string& shown)
{
    std::vector<int> percents;
    for (std::size_t at = shown.find("] "); at != std::string::npos; at = shown.find("] ", at + 1))
        percents.push_back(std::atoi(shown.c_str() + at + 2));
    return percents;
}

// The bar went backwards: 0 to 100 % for each render of one file, 100 down
// to 2 % and up again for an album. It moves only forward now, naming the
// render or the album's pass, and an interrupt ends it with a clean line.
TEST(KorvelRender, ProgressOnlyMovesForwardThroughThePasses)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    writeHarshMaterial(folder / "bright.wav", folder / "drums.wav");
    struct Case
    {
        std::vector<std::string> arguments;
        const char* passText;
    };
    const Case cases[] = {
        {{folder / "bright.wav", folder / "out.wav", "--preset", "Loud & Proud", "--set",
          "Ceiling=-1", "--block", "64"},
         "render 2"},
        {{folder / "bright.wav", folder / "drums.wav", "--out-dir", folder / "album", "--album",
          "--target-lufs", "-12", "--true-peak", "-1", "--block", "64"},
         "album pass 2, 2 files"},
    };
    for (const Case& c : cases) {
        const std::string shown = drawnOnATerminal(c.arguments);
        const std::vector<int> percents = percentsShown(shown);
        ASSERT_GT(percents.size(), 2u) << shown;
        for (std::size_t i = 1; i < percents.size(); ++i)
            ASSERT_GE(percents[i], percents[i - 1]) << "went back at " << i << " in\n" << shown;
        EXPECT_EQ(percents.back(), 100) << shown;
        EXPECT_NE(shown.find(c.passText), std::string::npos) << shown;
    }
    const std::string interrupted = drawnOnATerminal(
        {folder / "bright.wav", folder / "out2.wav", "--block", "64", "--set", "OS Rate=4x"},
        "Rendering [");
    EXPECT_NE(interrupted.find("\r\033[Kkorvel-render: interrupted\r\n"), std::string::npos)
        << interrupted;
    EXPECT_FALSE(exists(folder / "out2.wav"));
}

// --channels 1, for speech: the plug-in's stereo output mixed to mono,
// (left + right) / 2, and the file measured as the mono file it is, so that
// a delivery meets its target as a mono meter reads it.
TEST(KorvelRender, MonoOutputIsMixedAfterThePluginAndDeliveredAsMono)
{
    Folder folder;
    writeAudio(folder / "pair.wav", 2, 44100, 44100, floatWav,
               [](long, int c) { return c == 0 ? 0.5f : 0.1f; });
    const ToolRun mixed = runTool(folder, {folder / "pair.wav", folder / "mono.wav", "--plugin",
                                           fakePlugin, "--channels", "1"});
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    const Audio mono = readAudio(folder / "mono.wav");
    ASSERT_EQ(mono.info.channels, 1);
    EXPECT_FLOAT_EQ(mono.at(22050, 0), 0.3f);

    if (korvelPlugin().empty() || !haveFfmpeg())
        return;
    writeDrums(folder / "drums.wav", 44100, floatWav);
    for (const char* name : {"talk.mp3", "talk.wav"}) {
        const std::string out = folder / name;
        const ToolRun run = runTool(folder, {folder / "drums.wav", out, "--channels", "1",
                                             "--target-lufs", "-16", "--true-peak", "-1"});
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        const Audio decoded = decodedByFfmpeg(folder, out);
        ASSERT_EQ(decoded.info.channels, 1) << name;
        EXPECT_NEAR(loudnessOf(decoded), -16.0, 0.1) << name << "\n" << run.out;
        EXPECT_LE(truePeakDb(decoded), -1.0) << name << "\n" << run.out;
    }
}

// MP3 came out at 128 kbit/s and Vorbis at about 128 with no way to change
// them. MP3 is 320 kbit/s constant by default now, and --quality with
// --bitrate-mode choose another coding.
TEST(KorvelRender, LossyCodingDefaultsToDeliveryQualityAndCanBeChosen)
{
    Folder folder;
    if (!canWrite(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100))
        GTEST_SKIP() << "this libsndfile writes no MP3";
    const int seconds = 4;
    writeAudio(folder / "in.wav", 2, 44100, seconds * 44100L, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 0.5); });
    auto kilobitsPerSecond = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments = {folder / "in.wav", folder / "out.mp3", "--plugin",
                                              fakePlugin};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const ToolRun run = runTool(folder, arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        return static_cast<double>(readFile(folder / "out.mp3").size()) * 8.0 / 1000.0 / seconds;
    };
    EXPECT_NEAR(kilobitsPerSecond({}), 320.0, 20.0);
    EXPECT_LT(kilobitsPerSecond({"--quality", "3", "--bitrate-mode", "variable"}), 200.0);
}

} // namespace
