// korvel-render with several inputs and an output folder: each track alone
// or as an album, several at once, a failing file among good ones.
#include "tests/tools/render_tool.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace render_tool;

// Three short tracks of different loudness and character, one at 48 kHz.
void writeTracks(const Folder& folder)
{
    Noise noise;
    writeAudio(folder / "loud.wav", 2, 44100, 3 * 44100, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 0.95); });
    writeAudio(folder / "quiet.wav", 2, 44100, 3 * 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
               [](long i, int c) { return music(i, c, 44100.0, 0.12); });
    float smooth = 0.0f;
    writeAudio(folder / "dense.flac", 1, 48000, 3 * 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
               [&](long, int) {
                   smooth = 0.8f * smooth + 0.15f * noise.next();
                   return smooth;
               });
}

Json readJson(const std::string& text)
{
    Json json;
    EXPECT_TRUE(JsonReader(text).read(json)) << text;
    return json;
}

// The loudness of several files measured together, as an album's is.
double albumLoudness(const std::vector<std::string>& paths)
{
    std::vector<ebur128_state*> states;
    for (const std::string& path : paths) {
        const Audio audio = readAudio(path);
        ebur128_state* state =
            ebur128_init(static_cast<unsigned>(audio.info.channels),
                         static_cast<unsigned long>(audio.info.samplerate), EBUR128_MODE_I);
        ebur128_add_frames_float(state, audio.samples.data(),
                                 static_cast<std::size_t>(audio.info.frames));
        states.push_back(state);
    }
    double loudness = 0.0;
    ebur128_loudness_global_multiple(states.data(), states.size(), &loudness);
    for (ebur128_state*& state : states)
        ebur128_destroy(&state);
    return loudness;
}

std::string settingsOf(const Json& track)
{
    std::string text;
    for (const auto& setting : track["report"]["plugin"]["settings"].members)
        text += setting.first + "=" + setting.second["display"].text + " ";
    return text;
}

// In a per-track batch with --target-lufs, a silent track failed and was
// not written, while --album wrote it: it is written, rendered as set, with
// a note.
TEST(KorvelRenderBatch, SilentTrackIsWrittenAsSetWithANote)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    writeAudio(folder / "silence.wav", 2, 44100, 44100, floatWav, [](long, int) { return 0.0f; });
    writeAudio(folder / "tone.wav", 2, 44100, 3 * 44100, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 0.5); });
    const std::string out = folder / "out";
    const ToolRun run = runTool(folder, {folder / "silence.wav", folder / "tone.wav", "--out-dir",
                                         out, "--target-lufs", "-16", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    const Json summary = readJson(run.out);
    ASSERT_EQ(summary["tracks"].items.size(), 2u) << run.out;
    const Json& silent = summary["tracks"].items[0];
    EXPECT_EQ(silent["error"].kind, Json::Null) << run.out;
    ASSERT_EQ(silent["report"]["notes"].items.size(), 1u) << run.out;
    EXPECT_EQ(silent["report"]["notes"].items[0].text,
              "silent (or too short to measure): rendered as set, not to the loudness target");
    EXPECT_EQ(readAudio(out + "/silence.wav").info.frames, 44100);
    EXPECT_NEAR(loudnessOf(readAudio(out + "/tone.wav")), -16.0, 0.1);
}

TEST(KorvelRenderBatch, RefusesMistakesInTheOptionsWithOneLine)
{
    Folder folder;
    mkdir((folder / "a").c_str(), 0755);
    mkdir((folder / "b").c_str(), 0755);
    for (const char* name : {"a/x.wav", "b/x.wav", "a/y.wav"})
        writeAudio(folder / name, 2, 44100, 4410, floatWav, [](long, int) { return 0.1f; });
    const std::string out = folder / "out";
    struct Case
    {
        std::vector<std::string> arguments;
        const char* message;
    };
    // An album of 1,030 tracks failed 6 of them ("too many pending files")
    // after rendering the rest: the limit is told before anything is read.
    std::vector<std::string> hugeAlbum = {"--out-dir", out, "--album"};
    for (int i = 0; i < 1001; ++i)
        hugeAlbum.push_back(folder / ("t" + std::to_string(i) + ".wav"));
    const Case cases[] = {
        {hugeAlbum, "--album masters at most 1000 tracks at once, and 1001 were given"},
        {{folder / "a/x.wav", folder / "a/y.wav", folder / "b/x.wav"}, "need --out-dir DIR"},
        {{folder / "a/x.wav", folder / "b/x.wav", "--out-dir", out}, "would both be written to"},
        {{folder / "a/x.wav", folder / "a/x.wav", "--out-dir", out}, "would both be written to"},
        {{folder / "a/x.wav", folder / "a/y.wav", "--out-dir", folder / "a"},
         "writing it would destroy it"},
        {{folder / "a/x.wav", folder / "b/x.wav", "--album"}, "--album renders several files"},
        {{folder / "a/x.wav", "--out-dir", out, "--save-state", folder / "a/./x.wav", "--album"},
         "writing it would destroy it"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(folder, c.arguments);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(exists(out)) << c.message;
    }
    EXPECT_EQ(readAudio(folder / "a/x.wav").info.frames, 4410) << "the input survives";
}

// A file that cannot be read, or holds what the renderer does not take,
// is reported on its own line; the others are written, each as a render
// of it alone would write it, and nothing half-written is left.
TEST(KorvelRenderBatch, ReportsAFailingFileAndWritesTheOthers)
{
    Folder folder;
    writeTracks(folder);
    std::ofstream(folder / "text.wav") << "not audio\n";
    writeAudio(folder / "surround.wav", 6, 44100, 4410, floatWav, [](long, int) { return 0.1f; });
    const std::string out = folder / "masters";
    const std::vector<std::string> names = {"loud.wav", "text.wav", "quiet.wav", "surround.wav",
                                            "dense.flac"};
    std::vector<std::string> arguments;
    for (const std::string& name : names)
        arguments.push_back(folder / name);
    for (const char* extra : {"--out-dir", "", "--plugin", "", "--json", "--jobs", "2"})
        arguments.push_back(extra);
    arguments[names.size() + 1] = out;
    arguments[names.size() + 3] = fakePlugin;

    const ToolRun run = runTool(folder, arguments);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_NE(run.err.find("cannot read input '" + folder / "text.wav" + "'"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("has 6 channels"), std::string::npos) << run.err;

    EXPECT_EQ(entriesOf(out), (std::set<std::string>{"loud.wav", "quiet.wav", "dense.flac"}));
    for (const char* name : {"loud.wav", "quiet.wav", "dense.flac"}) {
        const std::string alone = folder / (std::string("alone-") + name);
        ASSERT_EQ(runTool(folder, {folder / name, alone, "--plugin", fakePlugin}).status, 0);
        EXPECT_TRUE(readAudio(out + "/" + name).samples == readAudio(alone).samples) << name;
    }

    const Json summary = readJson(run.out);
    ASSERT_EQ(summary["tracks"].items.size(), names.size());
    EXPECT_EQ(summary["failed"].number, 2.0);
    EXPECT_EQ(summary["tracks"].items[1]["written"].kind, Json::Bool);
    // It failed before any render: "renders": 1 said otherwise.
    EXPECT_EQ(summary["tracks"].items[1]["renders"].kind, Json::Null);
    EXPECT_EQ(summary["tracks"].items[0]["renders"].number, 1.0);
    EXPECT_NE(summary["tracks"].items[1]["error"].text.find("cannot read input"),
              std::string::npos);
    EXPECT_EQ(summary["tracks"].items[2]["report"]["output"]["path"].text, out + "/quiet.wav");
    EXPECT_NE(summary["albumLevels"]["output"]["integratedLufs"].kind, Json::Null);

    // As text: a line per track, the failures among them, and the album.
    const ToolRun text = runTool(folder, {folder / "quiet.wav", folder / "text.wav", "--out-dir",
                                          out, "--plugin", fakePlugin});
    EXPECT_EQ(text.status, 1);
    for (const char* line : {"\nquiet.wav ", "\ntext.wav              failed: cannot read input",
                             "\nAlbum ", "1 of 2 files failed"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << " missing in\n" << text.out;
}

TEST(KorvelRenderBatch, MastersAnAlbumToTargetWithOneSetOfSettings)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    writeTracks(folder);
    const std::vector<std::string> names = {"loud.wav", "quiet.wav", "dense.flac"};
    std::vector<std::string> outputs;
    for (const std::string& name : names)
        outputs.push_back(folder / ("album/" + name));

    auto master = [&](const std::string& jobs, const std::string& dir) {
        std::vector<std::string> arguments;
        for (const std::string& name : names)
            arguments.push_back(folder / name);
        for (const std::string& extra :
             {std::string("--album"), std::string("--target-lufs"), std::string("-8"),
              std::string("--true-peak"), std::string("-1"), std::string("--json"),
              std::string("--jobs"), jobs, std::string("--out-dir"), folder / dir,
              std::string("--save-state"), folder / (dir + ".state")})
            arguments.push_back(extra);
        return runTool(folder, arguments);
    };
    const ToolRun run = master("1", "album");
    ASSERT_EQ(run.status, 0) << run.err;

    // The album as a whole on target, every track under the true-peak limit.
    EXPECT_NEAR(albumLoudness(outputs), -8.0, 0.1) << run.out;
    for (const std::string& output : outputs)
        EXPECT_LE(truePeakDb(readAudio(output)), -1.0) << output;

    // One set of settings, and the tracks' levels kept in their order.
    const Json summary = readJson(run.out);
    ASSERT_EQ(summary["tracks"].items.size(), 3u);
    const Json& passes = summary["passes"];
    ASSERT_FALSE(passes.items.empty());
    EXPECT_LE(passes.items.size(), 4u) << run.out;
    for (const Json& track : summary["tracks"].items)
        EXPECT_EQ(settingsOf(track), settingsOf(summary["tracks"].items[0])) << run.out;
    auto loudness = [&](int track, const char* side) {
        return summary["tracks"]
            .items[static_cast<std::size_t>(track)]["report"][side]["levels"]["integratedLufs"]
            .number;
    };
    EXPECT_GT(loudness(0, "input"), loudness(1, "input"));
    EXPECT_GT(loudness(0, "output"), loudness(1, "output"));
    // The quiet track stays clear of the limiter: it moves by the drive and
    // the Ceiling alone, as every track would without limiting.
    const Json& used = passes.items.back();
    EXPECT_NEAR(loudness(1, "output") - loudness(1, "input"),
                -used["thresholdDb"].number + used["ceilingDb"].number, 0.1)
        << run.out;

    // Rendered two at a time: the same bits (the float WAV's header holds
    // the time it was written, so the samples are compared).
    ASSERT_EQ(master("2", "album2").status, 0);
    for (const std::string& name : names)
        EXPECT_TRUE(readAudio(folder / ("album2/" + name)).samples ==
                    readAudio(folder / ("album/" + name)).samples)
            << name;
    EXPECT_EQ(readFile(folder / "album2.state"), readFile(folder / "album.state"));

    // The saved state holds the album's settings: a track rendered alone
    // with it, once, is the album's track.
    const ToolRun alone = runTool(folder, {folder / "loud.wav", folder / "alone.wav", "--state",
                                           folder / "album.state", "--single-pass"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_TRUE(readAudio(folder / "alone.wav").samples == readAudio(outputs[0]).samples);

    // An album that cannot reach its target (here of one track, which is
    // quicker to search): one line, and nothing written.
    const ToolRun unreachable = runTool(folder, {folder / "quiet.wav", "--album", "--target-lufs",
                                                 "-1", "--out-dir", folder / "unreachable/"});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_NE(unreachable.err.find("cannot reach -1.0 LUFS: the closest reachable loudness is "),
              std::string::npos)
        << unreachable.err;
    EXPECT_EQ(std::count(unreachable.err.begin(), unreachable.err.end(), '\n'), 1);
    EXPECT_FALSE(exists(folder / "unreachable"));
}

// An album is renamed into place only when its search is done, while
// several threads render: an interrupt at any moment leaves all of it or
// none, and no temporary file.
TEST(KorvelRenderBatch, InterruptedAlbumLeavesAllOrNothing)
{
    Folder folder;
    std::vector<std::string> inputs;
    for (const char* name : {"one.wav", "two.wav", "three.wav"}) {
        inputs.push_back(folder / name);
        writeAudio(inputs.back(), 2, 44100, 20 * 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                   [](long i, int c) { return music(i, c, 44100.0, 0.5); });
    }
    const std::string out = folder / "out";
    const std::set<std::string> all = {"one.wav", "three.wav", "two.wav"};
    int interruptedWhilePending = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::system(("rm -rf " + shellQuoted(out)).c_str());
        const Interrupted run = interruptTool({inputs[0], inputs[1], inputs[2], "--out-dir", out,
                                               "--album", "--jobs", "2", "--plugin", fakePlugin},
                                              out, signal, signal == SIGINT ? 0 : 30);
        const int status = run.status;
        const std::set<std::string> left = entriesOf(out);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), signal);
            EXPECT_TRUE(left.empty() || left == all)
                << left.size() << " files after signal " << signal << ", first "
                << (left.empty() ? "" : *left.begin());
            interruptedWhilePending += left.empty() ? 1 : 0;
        } else {
            EXPECT_EQ(left, all);
        }
    }
    EXPECT_GT(interruptedWhilePending, 0) << "no interrupt came while files were pending";
}

} // namespace
