// Deliveries in formats that change the samples (lossy codecs, whole-step
// samples), checked as a listener gets them: the written file decoded by
// ffmpeg, not by the tool's own libsndfile, and measured by libebur128.
#include "tests/tools/render_tool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace render_tool;

bool haveFfmpeg()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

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
        {"drums.wav", "out.mp3", -14.0, -1.0},    {"drums.wav", "out.mp3", -11.0, -2.0},
        {"drums48.wav", "out.opus", -14.0, -1.0}, {"drums.wav", "out.ogg", -16.0, -1.0},
        {"drums16.wav", "out16.wav", -9.0, -1.0}, {"drums8.wav", "out8.wav", 0.0, -0.5},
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
