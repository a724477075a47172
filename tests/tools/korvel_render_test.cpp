// korvel-render as its users run it: a separate process, files in and out.
// The fake plug-in (a 7-frame delay with a gain) shows the tool's own work
// exactly; korvel.so, where it is built next to the tool, shows the renders
// that matter: ceiling, alignment, state.
#include "tests/host/fake_plugin.h"
#include "tests/tools/render_tool.h"

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace render_tool;

// --- Errors ---------------------------------------------------------------------

TEST(KorvelRender, FailsWithOneLineAndLeavesNoOutput)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    // A plain ramp repeating every seven frames, from 0.0 to 0.6. This input is valid, so a case
    // that uses it can fail only over its other argument.
    writeAudio(input, 2, 44100, 4410, floatWav, [](long i, int) { return 0.1f * (i % 7); });
    const std::string text = folder / "text.wav";
    std::ofstream(text) << "not audio\n";
    const std::string empty = folder / "empty.wav";
    // A readable WAV with two channels and no frames. It reaches the "holds no audio" refusal,
    // while text.wav above is turned away earlier because it cannot be decoded at all.
    writeAudio(empty, 2, 44100, 0, floatWav, [](long, int) { return 0.0f; });
    const std::string quad = folder / "quad.wav";
    writeAudio(quad, 4, 44100, 100, floatWav, [](long, int) { return 0.0f; });
    const std::string garbageState = folder / "garbage.state";
    std::ofstream(garbageState) << "not a state chunk";
    const std::string out = folder / "out.wav";
    const std::string badMagic = std::string(FAKE_PLUGIN_DIR) + "/fake_plugin_bad_magic.so";

    struct Case
    {
        // Label for the failure messages; the loop below runs each case with the same checks, so
        // the label is what tells them apart.
        const char* what;
        std::vector<std::string> arguments;
        // A part of the error line, not the whole of it. The prefix and the number of lines are
        // checked separately for each case.
        const char* message;
        // In this table 2 goes with a mistake in the command line (an unknown name, an unparsable
        // value, a missing argument) and 1 with a file or plug-in that was named properly but
        // cannot be used.
        int status;
    };
    // The preset index 2 is the first one past the end: the fake has presets 0 (Unity) and 1
    // (Boost). The choice and number messages likewise depend on the fake's Mode and Gain
    // parameters, so a change to the fake must be carried over here.
    const Case cases[] = {
        {"missing input", {folder / "missing.wav", out}, "cannot read input", 1},
        {"unreadable input", {text, out}, "cannot read input", 1},
        {"empty input", {empty, out}, "holds no audio", 1},
        {"four channels", {quad, out}, "has 4 channels; only mono and stereo", 1},
        {"unknown format", {input, out, "--format", "m4a"}, "unknown format 'm4a'", 2},
        {"unknown preset", {input, out, "--preset", "Loud"}, "unknown preset 'Loud'", 2},
        {"preset index out of range", {input, out, "--preset", "2"}, "unknown preset '2'", 2},
        {"unknown parameter", {input, out, "--set", "Volume=3"}, "unknown parameter 'Volume'", 2},
        {"bad choice text", {input, out, "--set", "Mode=Hot"}, "choose one of Clean, Warm", 2},
        {"unparsable value", {input, out, "--set", "Gain=loud"}, "expected a number in dB", 2},
        {"empty value", {input, out, "--set", "Gain="}, "expected a number", 2},
        {"setting without a value", {input, out, "--set", "Gain"}, "NAME=VALUE", 2},
        {"missing plug-in", {input, out, "--plugin", folder / "none.so"}, "cannot load plug-in", 1},
        {"not a VST 2.4 plug-in", {input, out, "--plugin", badMagic}, "not a VST 2.4 plug-in", 1},
        {"missing state file", {input, out, "--state", folder / "none.state"}, "state file", 1},
        {"refused state file", {input, out, "--state", garbageState}, "refused", 1},
        {"bad block size", {input, out, "--block", "0"}, "--block", 2},
        {"unknown option", {input, out, "--loud"}, "unknown option '--loud'", 2},
        {"missing output", {input}, "missing input or output", 2},
    };
    // Taken after the fixtures are written and before the first run. The cases share the folder,
    // so a file left by one of them makes the later ones fail too; the first failure reported is
    // the one to look at.
    const std::set<std::string> before = folder.entries();
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // Cases that test plug-in loading bring their own --plugin; the others get the fake.
        // Without it the tool would search for korvel.so, and the result would depend on the
        // machine.
        if (std::find(arguments.begin(), arguments.end(), "--plugin") == arguments.end()) {
            arguments.push_back("--plugin");
            arguments.push_back(fakePlugin);
        }
        const ToolRun run = runTool(folder, arguments);
        EXPECT_EQ(run.status, c.status) << c.what;
        // Exactly one newline means one finished line: a second message, or a line without its
        // end, fails here.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
        // rfind with position 0 can match only at the very start, so this asks whether the line
        // begins with the tool's name.
        EXPECT_EQ(run.err.rfind("korvel-render: ", 0), 0u) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_TRUE(run.out.empty()) << c.what;
        EXPECT_EQ(folder.entries(), before) << c.what << ": output or a temporary file was left";
    }
}

// The old file holds plain text rather than audio, which is enough because only its bytes are
// compared. An output opened or truncated before the input had been read would show up as a
// changed or empty file.
TEST(KorvelRender, LeavesAnExistingOutputAloneWhenItFails)
{
    Folder folder;
    const std::string out = folder / "out.wav";
    std::ofstream(out) << "earlier render";
    const ToolRun run = runTool(folder, {folder / "missing.wav", out, "--plugin", fakePlugin});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(readFile(out), "earlier render");
}

// However the output is spelled (the same name, ./name, a symlink, a hard
// link), a file the render reads is never the file it writes.
TEST(KorvelRender, OutputNamingTheInputIsRefusedAndTheInputSurvives)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeAudio(input, 2, 44100, 4410, floatWav, [](long i, int) { return 0.1f * (i % 7); });
    const std::string state = folder / "in.state";
    // A real render makes the state file, so the --state cases below start from a chunk that the
    // plug-in itself wrote. They must then be refused for the clash of names and not for a bad
    // state.
    ASSERT_EQ(runTool(folder,
                      {input, folder / "first.wav", "--plugin", fakePlugin, "--save-state", state})
                  .status,
              0);
    // The three links test different things. A symlink is seen through by resolving the path, but
    // a hard link is a second name with nothing to resolve: only the device and inode numbers show
    // that it is the same file.
    ASSERT_EQ(symlink(input.c_str(), (folder / "link.wav").c_str()), 0);
    ASSERT_EQ(link(input.c_str(), (folder / "hard.wav").c_str()), 0);
    ASSERT_EQ(symlink(state.c_str(), (folder / "link.state").c_str()), 0);
    // Names the same file with a different string, so comparing the arguments as text would miss
    // it.
    const std::string dotted = folder.path + "/./in.wav";
    // Read once, before the first case. Each case compares with these bytes, so damage done by one
    // stays visible in the following ones.
    const std::string inputBytes = readFile(input);
    const std::string stateBytes = readFile(state);

    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
    };
    // In the last case the file "same" does not exist yet, so there is no inode to compare and the
    // clash has to be found from the names alone. The state cases cover both directions: the
    // output over the state that is read, and the saved state over it through a symlink.
    const Case cases[] = {
        {"output is the input", {input, input}},
        {"output is ./input", {input, dotted}},
        {"output is a symlink to the input", {input, folder / "link.wav"}},
        {"output is a hard link to the input", {input, folder / "hard.wav"}},
        {"input is a symlink to the output", {folder / "link.wav", input}},
        {"--save-state is the input", {input, folder / "out.wav", "--save-state", input}},
        {"--save-state is a hard link to the input",
         {input, folder / "out.wav", "--save-state", folder / "hard.wav"}},
        {"output is the state file", {input, state, "--state", state}},
        {"--save-state is the state file (symlink)",
         {input, folder / "out.wav", "--state", state, "--save-state", folder / "link.state"}},
        {"output and --save-state are one file",
         {input, folder / "same", "--save-state", folder / "same"}},
    };
    const std::set<std::string> before = folder.entries();
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--plugin", fakePlugin});
        const ToolRun run = runTool(folder, arguments);
        // Status 2 marks these as command-line mistakes, which is why the case table carries no
        // status of its own.
        EXPECT_EQ(run.status, 2) << c.what;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find("would destroy"), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(readFile(input), inputBytes) << c.what;
        EXPECT_EQ(readFile(state), stateBytes) << c.what;
        // Besides temporary files this rules out a half-done job: in the --save-state cases
        // out.wav is a legitimate output, yet it must not appear either.
        EXPECT_EQ(folder.entries(), before) << c.what;
    }
}

// An interrupt at any moment leaves no temporary file, and the existing OUT
// and state file either both as they were or (when the render had already
// finished) both new: the audio file is never left half-written behind a
// committed state file.
TEST(KorvelRender, InterruptedRenderLeavesNoPartialFileAndKeepsExistingOnes)
{
    Folder folder;
    // The render uses --demo and so needs no input file. The folder should hold just these two
    // names after each round, and a leftover temporary file shows up as a third.
    const std::string out = folder / "out.wav";
    const std::string state = folder / "out.state";
    const std::set<std::string> expected = {"out.state", "out.wav"};
    struct Moment
    {
        int signal;
        int afterPartialMs; // -1: at once, before any file exists
    };
    // The delays run from before any file exists to well into the render or past its end,
    // depending on the machine's speed. The checks below therefore accept either outcome and do
    // not expect a given moment to hit a given stage.
    const Moment moments[] = {
        {SIGINT, -1}, {SIGTERM, 0}, {SIGHUP, 20}, {SIGINT, 150}, {SIGHUP, 400}};
    // Counts the rounds that really hit the interesting window. Without it the test would pass on
    // a machine where each render finished before its signal, having shown nothing about clean-up.
    int interruptedWhilePending = 0;
    for (const Moment& moment : moments) {
        // Both files are written anew each round, since a round that finished in time has replaced
        // them with a real render and state.
        std::ofstream(out) << "earlier render";
        std::ofstream(state) << "earlier state";
        const Interrupted run =
            interruptTool({"--demo", out, "--save-state", state, "--plugin", fakePlugin},
                          folder.path, moment.signal, moment.afterPartialMs);
        const int status = run.status;
        const bool pending = run.pending;
        const std::string what = "signal " + std::to_string(moment.signal) + " after " +
                                 std::to_string(moment.afterPartialMs) + " ms";
        EXPECT_EQ(folder.entries(), expected) << what;
        // The tool is expected to end by the signal itself, not by an exit code, so that a calling
        // shell or script can see that it was interrupted.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), moment.signal) << what;
            // The signal may land after both files were renamed into place
            // and before the process ended: then both are new. Never one
            // without the other.
            const bool outKept = readFile(out) == "earlier render";
            const bool stateKept = readFile(state) == "earlier state";
            EXPECT_EQ(outKept, stateKept) << what;
            // Adds one only if temporary files were pending when the signal was sent and the old
            // output survived; a render that still managed to commit its files does not count.
            interruptedWhilePending += pending && outKept ? 1 : 0;
        } else {
            // The signal came too late and the render ended normally. Then success must be
            // complete: exit status 0 and both old files replaced.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
            EXPECT_NE(readFile(out), "earlier render") << what;
            EXPECT_NE(readFile(state), "earlier state") << what;
        }
    }
    EXPECT_GT(interruptedWhilePending, 0) << "no interrupt came while files were pending";
}

// --- Renders through the fake -------------------------------------------------

// The fake delays by 7 frames: impulses at the start, the middle and the last
// frame come out where they went in, and the file keeps its length, at any
// block size.
TEST(KorvelRender, CompensatesLatencyAtEveryBlockSize)
{
    Folder folder;
    const long frames = 5000;
    const std::string input = folder / "in.wav";
    // The last impulse is the hard one. Put in at frame 4999, it leaves the 7-frame delay at 5006,
    // after the input has run out, so the tool must feed 7 more frames of silence and drop the
    // first 7 that come out. The two channels differ in value and sign, so swapped channels would
    // show.
    writeAudio(input, 2, 48000, frames, floatWav, [&](long i, int c) {
        return (i == 0 || i == 1234 || i == frames - 1) ? (c == 0 ? 0.5f : -0.25f) : 0.0f;
    });
    // 1 and 5 are shorter than the 7-frame delay, so the frames to drop span several blocks; 7
    // equals it; 512 leaves a short last block (5000 = 9 × 512 + 392); 65536 is longer than the
    // whole file.
    for (const char* block : {"1", "5", "7", "512", "65536"}) {
        const std::string out = folder / (std::string("out-") + block + ".wav");
        const ToolRun run = runTool(folder, {input, out, "--plugin", fakePlugin, "--block", block});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.empty()) << "stderr is not a terminal, so no progress: " << run.err;
        const Audio audio = readAudio(out);
        ASSERT_EQ(audio.info.frames, frames) << "block " << block;
        ASSERT_EQ(audio.info.channels, 2);
        // Exact comparison is possible because 0.5 and -0.25 have exact float values and the
        // fake's default gain is 0 dB. An impulse one frame off fails twice, at the frame it left
        // and at the one it moved to.
        for (long i = 0; i < frames; ++i) {
            const bool impulse = i == 0 || i == 1234 || i == frames - 1;
            ASSERT_EQ(audio.at(i, 0), impulse ? 0.5f : 0.0f) << "block " << block << " frame " << i;
            ASSERT_EQ(audio.at(i, 1), impulse ? -0.25f : 0.0f)
                << "block " << block << " frame " << i;
        }
    }
}

// Without --plugin the tool takes the first korvel.so of: its own folder,
// <prefix>/lib/vst beside its <prefix>/bin (where the packages put it),
// VST_PATH, ~/.vst, /usr/local/lib/vst and /usr/lib/vst; the report names
// the file loaded, and when there is none one line names where it looked.
TEST(KorvelRender, FindsThePluginWhereThePackageAndTheHostsPutIt)
{
    Folder folder;
    // Paths as the tool sees its own, with no doubled slash.
    char* canonical = realpath(folder.path.c_str(), nullptr);
    ASSERT_NE(canonical, nullptr);
    const std::string root = canonical;
    std::free(canonical);
    const auto at = [&](const std::string& name) { return root + "/" + name; };
    const std::string input = at("in.wav");
    writeAudio(input, 2, 48000, 4800, floatWav, [](long i, int) { return i == 100 ? 0.5f : 0.0f; });
    // The tool alone in <prefix>/bin, so that nothing lies next to it.
    ASSERT_EQ(std::system(("mkdir -p " + shellQuoted(at("prefix/bin")) + " " +
                           shellQuoted(at("home")) + " && cp " + shellQuoted(tool) + " " +
                           shellQuoted(at("prefix/bin/korvel-render")))
                              .c_str()),
              0);
    // Installs the fake under the name korvel.so in a folder below the root, creating the folder
    // first. The search goes by file name, so the fake serves as well as the real plug-in and
    // needs no build of it.
    const auto place = [&](const std::string& where) {
        const std::string target = at(where);
        return std::system(("mkdir -p " + shellQuoted(target) + " && cp " +
                            shellQuoted(fakePlugin) + " " + shellQuoted(target + "/korvel.so"))
                               .c_str()) == 0;
    };
    // Runs the copy with HOME and VST_PATH of ours (the rest of the
    // environment kept: an emulated build needs its own): its JSON report's
    // plug-in path, or the error line.
    const auto render = [&](const std::string& vstPath, std::string& error) {
        const std::string err = at("err.txt");
        // VST_PATH is first removed, so the caller's own value cannot leak in, and is set again
        // only if the case gives one. HOME points into the test folder for the same reason: a
        // plug-in in the developer's ~/.vst must not be found.
        const std::string command = "env -u VST_PATH HOME=" + shellQuoted(at("home")) +
                                    (vstPath.empty() ? "" : " VST_PATH=" + shellQuoted(vstPath)) +
                                    " " + shellQuoted(at("prefix/bin/korvel-render")) + " " +
                                    shellQuoted(input) + " " + shellQuoted(at("out.wav")) +
                                    " --single-pass --json >" + shellQuoted(at("out.txt")) + " 2>" +
                                    shellQuoted(err) + " </dev/null";
        const int status = std::system(command.c_str());
        error = readFile(err);
        Json report;
        // A failed run or unreadable report gives an empty string, which equals no plug-in path.
        // Callers pass the error text along in their failure message.
        if (status != 0 || !JsonReader(readFile(at("out.txt"))).read(report))
            return std::string();
        return report["plugin"]["path"].text;
    };
    std::string error;
    // A copy in a system folder would be found when the private places are empty, so the "none
    // anywhere" part can run only on a machine without one. The later cases need no such guard,
    // because the places they fill come ahead of the system folders.
    const bool systemWide = access("/usr/local/lib/vst/korvel.so", F_OK) == 0 ||
                            access("/usr/lib/vst/korvel.so", F_OK) == 0;
    if (!systemWide) {
        EXPECT_EQ(render(at("nowhere"), error), "");
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        for (const std::string& looked :
             {at("prefix/bin"), at("prefix/lib/vst"), at("nowhere"), at("home/.vst"),
              std::string("/usr/local/lib/vst"), std::string("/usr/lib/vst")})
            EXPECT_NE(error.find(looked), std::string::npos) << looked << ": " << error;
    }
    // Each place found when it is the first that holds one, the others left
    // in place from the cases before.
    ASSERT_TRUE(place("home/.vst"));
    // The places are filled from the lowest priority to the highest, and nothing is taken away in
    // between. Each render must therefore prefer the newest copy over those placed before it,
    // which proves the order and not just that each place is searched. Placing them in another
    // order would lose that.
    EXPECT_EQ(render("", error), at("home/.vst/korvel.so")) << error;
    ASSERT_TRUE(place("second"));
    // VST_PATH lists two folders here, and "first" does not exist. The search must go on to the
    // second entry, and must prefer it to the copy still lying in ~/.vst.
    EXPECT_EQ(render(at("first:") + at("second"), error), at("second/korvel.so")) << error;
    ASSERT_TRUE(place("prefix/lib/vst"));
    EXPECT_EQ(render(at("second"), error), at("prefix/lib/vst/korvel.so")) << error;
    ASSERT_TRUE(place("prefix/bin"));
    EXPECT_EQ(render(at("second"), error), at("prefix/bin/korvel.so")) << error;
}

// A packaged limiter announces its latency only after its first block; the
// render still lines up.
TEST(KorvelRender, LinesUpAPluginThatReportsItsLatencyLate)
{
    const std::string limiter = "/usr/lib/vst/lsp-plugins/limiter-stereo.so";
    if (access(limiter.c_str(), R_OK) != 0)
        GTEST_SKIP() << limiter << " is not installed (lsp-plugins-vst)";
    Folder folder;
    const std::string input = folder / "in.wav";
    writeAudio(input, 2, 48000, 48000, floatWav,
               [](long i, int) { return i == 10000 ? 0.5f : 0.0f; });
    // The limiter's engine library leaks from its load-time initialisers;
    // a sanitizer build of the tool must not fail for that.
    const ToolRun run = runTool(folder, {input, folder / "out.wav", "--plugin", limiter, "--json"},
                                "ASAN_OPTIONS=detect_leaks=0");
    ASSERT_EQ(run.status, 0) << run.err;
    Json report;
    ASSERT_TRUE(JsonReader(run.out).read(report)) << run.out;
    // Makes sure the case tests something: with no latency reported, the impulse could line up
    // without any compensation.
    EXPECT_GT(report["plugin"]["latencyFrames"].number, 0);
    const Audio audio = readAudio(folder / "out.wav");
    ASSERT_EQ(audio.info.frames, 48000);
    // Only the position is compared, not the value, as a real limiter may change the level or
    // spread the impulse a little.
    EXPECT_EQ(loudestFrame(audio, 0), 10000);
    EXPECT_EQ(loudestFrame(audio, 1), 10000);
}

TEST(KorvelRender, ChoosesTheOutputFormat)
{
    Folder folder;
    const std::string flac = folder / "in.flac";
    // Mono and 16-bit on purpose: the cases below check that the output becomes stereo and that
    // the 16-bit depth is carried over into another container.
    writeAudio(flac, 1, 44100, 22050, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
               [](long i, int) { return 0.3f * static_cast<float>(std::sin(0.05 * i)); });

    struct Case
    {
        const char* what;
        std::string out;
        std::vector<std::string> options;
        // The container and the sample encoding together, as libsndfile reports them when the
        // written file is read back.
        int format;
    };
    // The two out.wav cases share one path, so the AIFF render also replaces the WAV written
    // before it. The file keeps its .wav name while holding AIFF data, which is why the format is
    // read from the contents.
    const Case cases[] = {
        {"the input's format for an unknown extension",
         folder / "out.audio",
         {},
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"the extension's format", folder / "out.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"--format over the extension",
         folder / "out.wav",
         {"--format", "aiff"},
         SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"ogg", folder / "out.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {flac, c.out, "--plugin", fakePlugin};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(folder, arguments);
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        const Audio audio = readAudio(c.out);
        EXPECT_EQ(audio.info.format, c.format) << c.what;
        EXPECT_EQ(audio.info.channels, 2) << c.what;
        EXPECT_EQ(audio.info.samplerate, 44100) << c.what;
        // Vorbis is lossy, so samples can be compared only for the 16-bit PCM outputs. There they
        // must match exactly: the fake's default gain is 0 dB, and going to float and back must
        // not shift or dither a 16-bit value.
        if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
            // Mono plays on both sides; 16-bit in, 16-bit out, unchanged.
            const Audio in = readAudio(flac);
            ASSERT_EQ(audio.info.frames, in.info.frames) << c.what;
            for (long i = 0; i < in.info.frames; ++i) {
                ASSERT_EQ(audio.at(i, 0), in.at(i, 0)) << c.what << " frame " << i;
                ASSERT_EQ(audio.at(i, 1), in.at(i, 0)) << c.what << " frame " << i;
            }
        }
    }
}

// A codec stays in its own container: MP3 in, WAV out gets plain samples.
TEST(KorvelRender, DecodesCompressedInputIntoPlainSamples)
{
    Folder folder;
    const std::string mp3 = folder / "in.mp3";
    const int mp3Format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    // MP3 support depends on how libsndfile was built. Without it the input cannot even be made,
    // so the test is skipped and not failed.
    if (!canWrite(mp3Format, 44100))
        GTEST_SKIP() << "this libsndfile writes no MP3";
    writeAudio(mp3, 2, 44100, 44100, mp3Format,
               [](long i, int c) { return music(i, c, 44100.0, 0.5); });
    const ToolRun run = runTool(folder, {mp3, folder / "out.wav", "--plugin", fakePlugin});
    ASSERT_EQ(run.status, 0) << run.err;
    const Audio audio = readAudio(folder / "out.wav");
    // MP3 has no sample depth to carry over, so the tool has to choose one; this fixes the choice
    // at 24 bits.
    EXPECT_EQ(audio.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // Only a lower bound, because MP3 coding works in whole frames and may pad the 44100 frames
    // written.
    EXPECT_GT(audio.info.frames, 40000);
}

// OUT named .mp3 from WAV input once got WAV data; audio that libsndfile
// cannot write is refused rather than written in another format.
TEST(KorvelRender, WritesTheFormatTheExtensionNames)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeAudio(input, 2, 48000, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
               [](long i, int c) { return music(i, c, 48000.0, 0.5); });
    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        // Expected container and encoding. The input is 16-bit WAV, so the containers that hold
        // plain samples should keep 16 bits, while MP3 and Opus bring their own encoding.
        int format;
    };
    const Case cases[] = {
        {"out.mp3", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
        {"out.opus", {}, SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"out.audio", {"--format", "opus"}, SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"out.au", {}, SF_FORMAT_AU | SF_FORMAT_PCM_16},
        // These three once got WAV data.
        {"out.w64", {}, SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"out.caf", {}, SF_FORMAT_CAF | SF_FORMAT_PCM_16},
        {"out.rf64", {}, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
    };
    for (const Case& c : cases) {
        // What can be written depends on the libsndfile build, so a format it lacks is passed over
        // here. The .m4a case below checks how the tool answers for a format it cannot write.
        if (!canWrite(c.format))
            continue; // this libsndfile cannot: see the refusal below
        std::vector<std::string> arguments = {input, folder / c.name, "--plugin", fakePlugin};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(folder, arguments);
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const Audio audio = readAudio(folder / c.name);
        // The mask drops the byte-order bits, which libsndfile may report for some containers and
        // which the table does not list.
        EXPECT_EQ(audio.info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format) << c.name;
        EXPECT_GT(audio.info.frames, 40000) << c.name;
    }
    const std::set<std::string> before = folder.entries();
    const ToolRun m4a = runTool(folder, {input, folder / "out.m4a", "--plugin", fakePlugin});
    // Refused as a command-line mistake, and the unchanged folder listing shows that not even an
    // empty out.m4a was made.
    EXPECT_EQ(m4a.status, 2);
    EXPECT_NE(m4a.err.find("cannot write .m4a files"), std::string::npos) << m4a.err;
    EXPECT_EQ(folder.entries(), before);
}

// A shell pipeline in the folder; the exit status of korvel-render, which
// stands first or in the middle, is PIPESTATUS's.
ToolRun runPipeline(const Folder& folder, const std::string& before, const std::string& arguments,
                    const std::string& after)
{
    const std::string err = folder / "stderr.txt";
    const std::string status = folder / "status.txt";
    // PIPESTATUS belongs to bash, while std::system runs plain sh, hence the inner bash -c and the
    // second layer of quoting. With "cat in | " in front, cat has index 0 and the tool index 1;
    // with nothing in front the tool has index 0. So the text put before it must hold no more than
    // one command and its pipe.
    const std::string command =
        "bash -c " + shellQuoted(before + shellQuoted(tool) + " " + arguments + " 2>" +
                                 shellQuoted(err) + after + "; echo ${PIPESTATUS[" +
                                 (before.empty() ? "0" : "1") + "]} >" + shellQuoted(status));
    std::system(command.c_str());
    // The output field stays empty because stdout goes into the pipeline; a caller that wants it
    // has to send it to a file in the last stage.
    ToolRun run{std::atoi(readFile(status).c_str()), "", readFile(err)};
    // Both helper files are removed so that they do not turn up in a later listing of the folder.
    std::remove(err.c_str());
    std::remove(status.c_str());
    return run;
}

// "-" reads a WAV stream from standard input and writes one to a pipe; a
// format that needs to go back to finish its header is refused on a pipe.
TEST(KorvelRender, StreamsThroughStandardInputAndOutput)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeAudio(input, 2, 44100, 30000, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
               [](long i, int c) { return music(i, c, 44100.0, 0.5); });
    // The same render from file to file, kept as the reference for the piped one.
    ASSERT_EQ(runTool(folder, {input, folder / "file.wav", "--plugin", fakePlugin}).status, 0);

    const std::string plugin = " --plugin " + shellQuoted(fakePlugin);
    const ToolRun piped = runPipeline(folder, "cat " + shellQuoted(input) + " | ", "- -" + plugin,
                                      " | cat >" + shellQuoted(folder / "piped.wav"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    // With audio on standard output the report has to move to stderr, or its text would be mixed
    // into the WAV data.
    EXPECT_NE(piped.err.find("Integrated loudness"), std::string::npos)
        << "the report goes to stderr: " << piped.err;
    const Audio file = readAudio(folder / "file.wav");
    const Audio streamed = readAudio(folder / "piped.wav");
    EXPECT_EQ(streamed.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    // Sample for sample the same as the file render: reading from and writing to a pipe may change
    // how the audio travels, not what comes out.
    EXPECT_EQ(streamed.samples, file.samples);

    const ToolRun raw = runPipeline(folder, "", shellQuoted(input) + " - --format raw" + plugin,
                                    " | cat >" + shellQuoted(folder / "out.raw"));
    ASSERT_EQ(raw.status, 0) << raw.err;
    // Raw output has no header, so its size follows from the audio alone: 30000 frames × 2
    // channels × 3 bytes for 24-bit samples = 180000 bytes. A stray header or a line of the report
    // in the stream would change it.
    EXPECT_EQ(readFile(folder / "out.raw").size(), 30000u * 2 * 3);

    const std::string flac = folder / "in.flac";
    writeAudio(flac, 2, 44100, 1000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
               [](long, int) { return 0.1f; });
    const ToolRun flacOut =
        runPipeline(folder, "", shellQuoted(input) + " - --format flac" + plugin, " | cat");
    // The output format is chosen on the command line, so this is status 2. The FLAC stream on
    // standard input below gives 1, because there the data that arrives is at fault.
    EXPECT_EQ(flacOut.status, 2);
    EXPECT_NE(flacOut.err.find("cannot be written to a pipe"), std::string::npos) << flacOut.err;
    const ToolRun flacIn = runPipeline(folder, "cat " + shellQuoted(flac) + " | ",
                                       "- " + shellQuoted(folder / "x.wav") + plugin, "");
    EXPECT_EQ(flacIn.status, 1);
    EXPECT_NE(flacIn.err.find("standard input takes a WAV or AU stream"), std::string::npos)
        << flacIn.err;
    EXPECT_FALSE(exists(folder / "x.wav"));
}

TEST(KorvelRender, SavesAndLoadsStateAndReportsJson)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeAudio(input, 2, 44100, 44100, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 0.9); });
    const std::string state = folder / "boost.state";
    // The gain is set here and saved; the next run gets it from the state file alone, and the
    // third runs on the defaults. Comparing the three shows both that the state carries the
    // setting and that the setting matters.
    const ToolRun saved = runTool(folder, {input, folder / "a.wav", "--plugin", fakePlugin, "--set",
                                           "Gain=6", "--save-state", state, "--json"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_TRUE(exists(state));
    const ToolRun loaded =
        runTool(folder, {input, folder / "b.wav", "--plugin", fakePlugin, "--state", state});
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    const ToolRun plain = runTool(folder, {input, folder / "c.wav", "--plugin", fakePlugin});
    ASSERT_EQ(plain.status, 0) << plain.err;

    const Audio a = readAudio(folder / "a.wav");
    const Audio b = readAudio(folder / "b.wav");
    const Audio c = readAudio(folder / "c.wav");
    EXPECT_EQ(a.samples, b.samples);
    // Without this the equality above would prove little: two renders that both ignored the gain
    // would also be equal.
    EXPECT_NE(a.samples, c.samples);
    // 6 dB is a factor of 10^(6/20) = 1.9953. One frame is enough here because the fake applies
    // the same gain to the whole file.
    EXPECT_NEAR(a.at(1000, 0) / c.at(1000, 0), 1.9953f, 1e-3f); // +6 dB

    Json report;
    ASSERT_TRUE(JsonReader(saved.out).read(report)) << saved.out;
    EXPECT_EQ(report["input"]["frames"].number, 44100);
    EXPECT_EQ(report["input"]["channels"].number, 2);
    EXPECT_EQ(report["plugin"]["latencyFrames"].number, fakeLatency);
    const Json& in = report["input"]["levels"];
    const Json& out = report["output"]["levels"];
    ASSERT_EQ(in["integratedLufs"].kind, Json::Number);
    // A constant gain moves loudness and true peak by the same number of decibels, so both
    // differences must be 6 whatever the music measures.
    EXPECT_NEAR(out["integratedLufs"].number - in["integratedLufs"].number, 6.0, 0.05);
    EXPECT_NEAR(out["truePeakDbtp"].number - in["truePeakDbtp"].number, 6.0, 0.05);
    // The input is made with level 0.9, about -0.9 dBFS, so 6 dB more gives roughly +5.1. The wide
    // margin is there because the music need not reach its nominal level exactly.
    EXPECT_NEAR(out["samplePeakDbfs"].number, 20.0 * std::log10(0.9) + 6.0, 0.6);
    // The fake reports 6 dB of reduction while its input is above half scale.
    EXPECT_EQ(report["gainReduction"]["maxDb"].number, 6.0);
    // The fake reports its reduction only while the input is loud. The mean must lie strictly
    // between none and 6 dB, which shows that the quiet stretches are averaged in.
    EXPECT_GT(report["gainReduction"]["meanDb"].number, 0.0);
    EXPECT_LT(report["gainReduction"]["meanDb"].number, 6.0);
    EXPECT_EQ(report["plugin"]["settings"]["Gain"]["display"].text, "6.0");
    EXPECT_EQ(report["plugin"]["settings"]["Mode"]["display"].text, "Clean");
}

// The meters' readings at the end of a render hold and decay like a DAW's:
// a file peaking at -1 dBFS once showed "Peak Hold" far below that. Only
// the file's own measurements and the plug-in's integrated loudness stay.
TEST(KorvelRender, ReportLeavesOutTheDecayedPeakHold)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeAudio(input, 2, 44100, 44100, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 0.5); });
    const ToolRun json =
        runTool(folder, {input, folder / "a.wav", "--plugin", fakePlugin, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    Json report;
    ASSERT_TRUE(JsonReader(json.out).read(report)) << json.out;
    // The meters section itself must still be there. Only the decayed reading is left out, so a
    // reader of the JSON can rely on the key.
    EXPECT_EQ(report["meters"].kind, Json::Object);
    EXPECT_EQ(report["meters"]["Peak Hold"].kind, Json::Null) << json.out;
    const ToolRun text = runTool(folder, {input, folder / "b.wav", "--plugin", fakePlugin});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::size_t meters = text.out.find("Plug-in meters");
    ASSERT_NE(meters, std::string::npos) << text.out;
    const std::string meterLine = text.out.substr(meters, text.out.find('\n', meters) - meters);
    // The fake offers no integrated loudness, so once the peak hold is left out nothing remains to
    // print, and the line must say so instead of standing empty.
    EXPECT_EQ(meterLine, "Plug-in meters        none");
    EXPECT_NE(text.out.find("Sample peak"), std::string::npos) << text.out;
}

TEST(KorvelRender, ListsPresetsAndParametersAndHelps)
{
    Folder folder;
    const ToolRun list = runTool(folder, {"--list", "--plugin", fakePlugin});
    ASSERT_EQ(list.status, 0) << list.err;
    // The spaces are part of the check, so a change to the column widths breaks these strings. The
    // two parameter lines also end with a newline, which proves that nothing follows the range.
    for (const char* line : {"Fake by Test Bench", "   0  Unity", "   1  Boost",
                             "  Gain         0.0 dB           (-24.0 to 24.0 dB)\n",
                             "  Mode         Clean            (Clean, Warm)\n"})
        EXPECT_NE(list.out.find(line), std::string::npos) << line << " missing in\n" << list.out;

    // Help that was asked for is not an error: it goes to stdout with status 0, so it can be piped
    // into a pager.
    const ToolRun help = runTool(folder, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: korvel-render IN OUT [options]", 0), 0u) << help.out;
    EXPECT_TRUE(help.err.empty());
}

// On a terminal the tool draws a progress bar on stderr; the report on
// stdout stays clean.
// One bar for a render, or for a whole batch with the files counted and a
// failure on a line of its own; the report or summary on stdout stays clean.
TEST(KorvelRender, ShowsProgressOnATerminal)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeAudio(input, 2, 44100, 44100, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 0.5); });
    writeAudio(folder / "second.wav", 2, 44100, 44100, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 0.3); });
    std::ofstream(folder / "bad.wav") << "not audio\n";
    const std::string report = folder / "report.txt";
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        // Texts expected on the terminal, in no particular order. printedText below is looked for
        // in the report file instead.
        std::vector<std::string> shownTexts;
        const char* printedText;
    };
    const Case cases[] = {
        {{input, folder / "out.wav"}, 0, {"Rendering [", "100%"}, "Integrated loudness"},
        // One job: the broken third file fails under a bar already drawn,
        // which its line clears.
        {{input, folder / "second.wav", folder / "bad.wav", "--out-dir", folder / "masters",
          "--jobs", "1"},
         1,
         {"Rendering [", "of 3 files", "100%  3 of 3 files",
          "\r\033[Kkorvel-render: cannot read input"},
         "\nAlbum "},
        // Three jobs: the broken file may fail before any bar is drawn.
        {{input, folder / "second.wav", folder / "bad.wav", "--out-dir", folder / "masters3",
          "--jobs", "3"},
         1,
         {"Rendering [", "100%  3 of 3 files", "korvel-render: cannot read input"},
         "\nAlbum "},
    };
    for (const Case& c : cases) {
        int terminal = -1;
        // The child gets a pseudo-terminal for stdin, stdout and stderr, so the tool believes that
        // it is run by hand. An ordinary pipe would not do, since it draws no bar unless stderr is
        // a terminal.
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Moves stdout back to a file, leaving stderr alone on the terminal. The two can then
            // be checked apart for text that went to the wrong one.
            const int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            std::vector<std::string> arguments = {"--plugin", fakePlugin, "--block", "64"};
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            // This must not return: the child is a copy of the test process and would otherwise go
            // on into the reading loop below and run the remaining cases a second time.
            execTool(arguments);
        }
        std::string shown;
        char buffer[4096];
        // The terminal is read to its end before waitpid. Waiting first could hang for good: the
        // child blocks once the terminal's buffer is full, and nobody would be emptying it.
        for (;;) {
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0)
                break; // EIO once the child has gone
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        close(terminal);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << shown;
        for (const std::string& text : c.shownTexts)
            EXPECT_NE(shown.find(text), std::string::npos) << text << " not in\n" << shown;
        // A message starts its own line, whether or not a bar was showing.
        for (std::size_t at = shown.find("korvel-render:"); at != std::string::npos;
             at = shown.find("korvel-render:", at + 1)) {
            // Three ways to begin a line: the very start, after a newline, or after the four bytes
            // that return the cursor and erase a bar. The test for at least 4 comes first so that
            // at - 4 cannot wrap below zero.
            const bool lineStart = at == 0 || shown[at - 1] == '\n' ||
                                   (at >= 4 && shown.compare(at - 4, 4, "\r\033[K") == 0);
            EXPECT_TRUE(lineStart) << shown;
        }
        const std::string printed = readFile(report);
        EXPECT_EQ(printed.find("Rendering"), std::string::npos) << printed;
        EXPECT_NE(printed.find(c.printedText), std::string::npos) << printed;
    }
}

// The line --list prints for a parameter, from its name to the line's end.
std::string listedLine(const std::string& listing, const std::string& name)
{
    // Rows start with a newline and two spaces, and the space after the name keeps it from
    // matching the front of a longer word. The first match is taken. Adding 3 below skips the
    // newline and the indent, so the result begins with the name itself; a name not found gives an
    // empty string.
    const std::size_t start = listing.find("\n  " + name + " ");
    if (start == std::string::npos)
        return "";
    return listing.substr(start + 3, listing.find('\n', start + 1) - start - 3);
}

// Squeezes each run of spaces to one and drops those at the front, so that a listed row can be
// compared without its column padding: "Hold     Off    (Off to 20.0 ms)" becomes "Hold Off (Off
// to 20.0 ms)". A single space at the end would stay.
std::string collapsed(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != ' ' || (out.size() > 0 && out.back() != ' '))
            out += c;
    return out;
}

// Power=Off was refused while Power=0.5 was taken; -6abc, -6,5, "1 s" and
// "-6 LUFS" were taken, out-of-range values clamped, meters "set".
TEST(KorvelRender, TogglesTakeTheirTextsAndValuesAreTakenStrictly)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    struct Case
    {
        const char* setting;
        const char* listed;  // the parameter's line in --list afterwards
        const char* refusal; // or the message when refused (exit 2)
    };
    // Both sides of a limit are covered: Threshold=-24 is the end of its range and accepted, while
    // Ceiling=0.1 lies just past its end and is refused rather than clamped. Numbers are refused
    // for a choice, even one that could pass for an index, as in Gain=2.
    const Case cases[] = {
        {"Power=Off", "Power Off (Off, On)", nullptr},
        {"power=ON", "Power On (Off, On)", nullptr},
        {"Gain=loudness match", "Gain Loudness Match (No Gain, Loudness Match, Maximize)", nullptr},
        {"Ceiling=-6", "Ceiling -6.0 dB (-12.0 to 0.0 dB)", nullptr},
        {"Ceiling=-6.5dB", "Ceiling -6.5 dB (-12.0 to 0.0 dB)", nullptr},
        {"Release=40 MS", "Release 40 ms (1.0 to 250 ms)", nullptr},
        {"Hold=off", "Hold Off (Off to 20.0 ms)", nullptr},
        {"Threshold=-24", "Threshold -24.0 dB (-24.0 to 0.0 dB)", nullptr},
        {"Power=0.5", nullptr, "cannot set Power to '0.5': choose one of Off, On"},
        {"Power=2", nullptr, "choose one of Off, On"},
        {"Gain=2", nullptr, "choose one of No Gain, Loudness Match, Maximize"},
        {"Ceiling=-6abc", nullptr, "expected a number in dB from -12.0 to 0.0 dB"},
        {"Ceiling=-6,5", nullptr, "expected a number in dB"},
        {"Release=1 s", nullptr, "expected a number in ms"},
        {"Ceiling=-6 LUFS", nullptr, "expected a number in dB"},
        {"Release=100000", nullptr, "out of range, Release takes 1.0 to 250 ms"},
        {"Threshold=-100", nullptr, "out of range, Threshold takes -24.0 to 0.0 dB"},
        {"Ceiling=0.1", nullptr, "out of range"},
        {"Gain Red.=3", nullptr, "Gain Red. is a meter, read-only"},
    };
    for (const Case& c : cases) {
        // With --list the settings are applied and shown without a render, so no audio files are
        // needed and a refusal can come only from the setting.
        const ToolRun run = runTool(folder, {"--list", "--set", c.setting});
        if (c.listed != nullptr) {
            ASSERT_EQ(run.status, 0) << c.setting << ": " << run.err;
            // The name is taken as the first word of the expected row. That works for the accepted
            // settings in this table, whose names are single words; one like "OS Rate" would need
            // its name given separately.
            const std::string name =
                std::string(c.listed).substr(0, std::string(c.listed).find(' '));
            EXPECT_EQ(collapsed(listedLine(run.out, name)), c.listed) << c.setting;
        } else {
            EXPECT_EQ(run.status, 2) << c.setting;
            EXPECT_NE(run.err.find(c.refusal), std::string::npos) << c.setting << ": " << run.err;
            // A refused setting must stop the listing altogether, or a script could read the
            // defaults as if its setting had been accepted.
            EXPECT_TRUE(run.out.empty()) << c.setting;
        }
    }
}

// --list once printed the defaults whatever --preset, --state or --set said.
TEST(KorvelRender, ListShowsTheSettingsThatWouldBeUsed)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    const std::string input = folder / "in.wav";
    // Silence is enough, because this render is run only to save the state.
    writeAudio(input, 2, 44100, 4410, floatWav, [](long, int) { return 0.0f; });
    const std::string state = folder / "slow.state";
    ASSERT_EQ(runTool(folder, {input, folder / "out.wav", "--set", "Release=200", "--set",
                               "OS Rate=4x", "--save-state", state})
                  .status,
              0);
    // Three runs, each adding a layer: the preset, then the state over it, then --set over both.
    // Release shows the order: 200 ms from the state, then 50 ms once --set has the last word.
    const ToolRun preset = runTool(folder, {"--list", "--preset", "3"});
    const ToolRun stated = runTool(folder, {"--list", "--preset", "3", "--state", state});
    const ToolRun set =
        runTool(folder, {"--list", "--preset", "3", "--state", state, "--set", "Release=50"});
    for (const ToolRun* run : {&preset, &stated, &set})
        ASSERT_EQ(run->status, 0) << run->err;
    const ToolRun defaults = runTool(folder, {"--list"});
    // Only a difference is asked for, so the preset's threshold can be retuned without touching
    // this test, as long as it stays apart from the default.
    EXPECT_NE(listedLine(preset.out, "Threshold"), listedLine(defaults.out, "Threshold"))
        << "Safety Net sets its own threshold";
    EXPECT_EQ(collapsed(listedLine(stated.out, "Release")), "Release 200 ms (1.0 to 250 ms)");
    EXPECT_EQ(collapsed(listedLine(stated.out, "OS Rate")), "OS Rate 4x (2x, 4x)");
    EXPECT_EQ(collapsed(listedLine(set.out, "Release")), "Release 50 ms (1.0 to 250 ms)");
    EXPECT_EQ(collapsed(listedLine(set.out, "Peak Hold")), "Peak Hold -inf dB (read-only)");
}

// --- Renders through korvel.so --------------------------------------------------

// Loud material, including a quarter-rate sine at 45 degrees whose true peak
// lies 3 dB above its samples, stays under the ceiling as libebur128 measures
// it (4x oversampled, so within 0.2 dB).
TEST(KorvelRender, KeepsTruePeakUnderTheCeiling)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    const std::string musicFile = folder / "music.wav";
    // At level 2.5 the music is far over full scale, so the limiter has to work hard for the whole
    // file and cannot pass by leaving it alone.
    writeAudio(musicFile, 2, 44100, 6 * 44100, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 2.5); });
    const std::string quarterRate = folder / "quarter.wav";
    writeAudio(quarterRate, 2, 48000, 3 * 48000, floatWav, [](long i, int) {
        // The samples fall at 45, 135, 225 and 315 degrees, so they never touch the crest: they
        // read 1.4 × 0.707 = 0.99, just under full scale, while the wave between them reaches 1.4,
        // about +2.9 dB. A limiter that looked at samples alone would see far too little to do.
        return 1.4f * static_cast<float>(std::sin(M_PI / 2.0 * i + M_PI / 4.0));
    });

    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        // The ceiling in force for the case, from --set where given and otherwise from the preset,
        // so a change to a preset's ceiling must be repeated here.
        double ceilingDb;
    };
    const Case cases[] = {
        {"demo, default preset", {"--demo", folder / "demo.wav"}, -0.5},
        {"music at ceiling -1", {musicFile, folder / "m1.wav", "--set", "Ceiling=-1"}, -1.0},
        {"music, 4x, Loud & Proud",
         {musicFile, folder / "m2.wav", "--preset", "Loud & Proud", "--set", "OS Rate=4x"},
         -0.5},
        {"quarter-rate sine, Streaming -1", {quarterRate, folder / "q.wav", "--preset", "2"}, -1.0},
        {"quarter-rate sine, Safety Net at -3",
         {quarterRate, folder / "q3.wav", "--preset", "Safety Net", "--set", "Ceiling=-3 dB"},
         -3.0},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(folder, c.arguments);
        ASSERT_EQ(run.status, 0) << c.what << ": " << run.err;
        const Audio audio = readAudio(c.arguments[c.arguments[0] == "--demo" ? 1 : 1]);
        ASSERT_GT(audio.info.frames, 0) << c.what;
        EXPECT_LE(truePeakDb(audio), c.ceilingDb) << c.what;
        // The other half of the promise: silence would also stay under the ceiling, so the peak
        // must come within 6 dB of it.
        EXPECT_GT(truePeakDb(audio), c.ceilingDb - 6.0) << c.what << ": the limiter gave up level";
    }
}

TEST(KorvelRender, LinesUpKorvelsOutputWithItsInput)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    const long frames = 44100;
    const std::string input = folder / "impulse.wav";
    // Mono, so both output channels come from the same samples.
    writeAudio(input, 1, 44100, frames, floatWav,
               [](long i, int) { return i == 20000 ? 0.25f : 0.0f; });
    Audio first; // the render at the first block size; the others equal it
    for (const char* block : {"64", "333", "4096"}) {
        const std::string out = folder / (std::string("out-") + block + ".wav");
        // Gain is turned off so that the impulse should come out at about the level it went in and
        // its height can be checked as well as its place.
        const ToolRun run =
            runTool(folder, {input, out, "--set", "Gain=No Gain", "--block", block});
        ASSERT_EQ(run.status, 0) << run.err;
        const Audio audio = readAudio(out);
        ASSERT_EQ(audio.info.frames, frames);
        EXPECT_EQ(loudestFrame(audio, 0), 20000) << "block " << block;
        EXPECT_EQ(loudestFrame(audio, 1), 20000) << "block " << block;
        EXPECT_NEAR(audio.at(20000, 0), 0.25f, 0.02f) << "block " << block;
        // Both channels were fed the same mono samples, so a difference means that they were
        // delayed or processed differently.
        for (long i = 0; i < frames; ++i)
            ASSERT_EQ(audio.at(i, 0), audio.at(i, 1)) << "frame " << i;
        // The first round has nothing to compare with and is kept; the later ones must equal it
        // exactly. Of the block sizes, 333 is no power of two and divides neither the others nor
        // the file's length, so work that depended on block boundaries would show.
        if (!first.samples.empty())
            EXPECT_EQ(audio.samples, first.samples) << "block " << block;
        else
            first = audio;
    }
}

TEST(KorvelRender, RestoresKorvelFromItsStateFile)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    const std::string input = folder / "in.wav";
    writeAudio(input, 2, 44100, 3 * 44100, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 1.6); });
    const std::string state = folder / "punch.state";
    const ToolRun first =
        runTool(folder, {input, folder / "a.wav", "--preset", "Drum Punch", "--set", "Ceiling=-2",
                         "--set", "Release=40", "--save-state", state});
    ASSERT_EQ(first.status, 0) << first.err;
    // Neither the preset nor a setting is repeated here, so whatever matches the first render came
    // from the state file.
    const ToolRun second = runTool(folder, {input, folder / "b.wav", "--state", state, "--json"});
    ASSERT_EQ(second.status, 0) << second.err;
    const ToolRun plain = runTool(folder, {input, folder / "c.wav"});
    ASSERT_EQ(plain.status, 0) << plain.err;

    EXPECT_EQ(readAudio(folder / "a.wav").samples, readAudio(folder / "b.wav").samples);
    // A render with the defaults must differ, or the equality above would also hold if the preset
    // and settings had no effect.
    EXPECT_NE(readAudio(folder / "a.wav").samples, readAudio(folder / "c.wav").samples);

    Json report;
    ASSERT_TRUE(JsonReader(second.out).read(report)) << second.out;
    // The exact latency of the plug-in with these settings. A change to its look-ahead or
    // oversampling filters has to be followed here.
    EXPECT_EQ(report["plugin"]["latencyFrames"].number, 133);
    EXPECT_LE(report["output"]["levels"]["truePeakDbtp"].number, -2.0);
    EXPECT_GT(report["gainReduction"]["maxDb"].number, 0.0);
    EXPECT_EQ(report["plugin"]["stateFile"].text, state);
    EXPECT_EQ(report["plugin"]["settings"]["Ceiling"]["display"].text, "-2.0 dB");
    EXPECT_EQ(report["plugin"]["settings"]["Release"]["display"].text, "40 ms");
    EXPECT_EQ(report["meters"]["Integrated"]["display"].kind, Json::String);
    // The plug-in's own integrated loudness agrees with libebur128's.
    const double ownIntegrated =
        std::strtod(report["meters"]["Integrated"]["display"].text.c_str(), nullptr);
    EXPECT_NEAR(ownIntegrated, report["output"]["levels"]["integratedLufs"].number, 0.5);
}

TEST(KorvelRender, PrintsTheDemoReport)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    const ToolRun run = runTool(folder, {"--demo", folder / "demo.wav"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* line : {"Integrated loudness", "Loudness range", "True peak", "Sample peak",
                             "Gain reduction        max", "Plug-in meters        Integrated"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << " missing in\n" << run.out;
    const Audio audio = readAudio(folder / "demo.wav");
    EXPECT_EQ(audio.info.channels, 2);
    // The demo is 24 seconds long: 24 × 44100 = 1058400 frames, with nothing added or lost for the
    // plug-in's latency.
    EXPECT_EQ(audio.info.frames, 24 * 44100);
}

} // namespace

// Material that makes true peaks between samples: bright noise (each sample
// the negated last plus a little noise, so near the Nyquist frequency) and
// drums clipped flat at full scale.
void writeHarshMaterial(const std::string& brightNoise, const std::string& clippedDrums)
{
    Noise noise;
    float last = 0.0f;
    writeAudio(brightNoise, 2, 44100, 3 * 44100, floatWav, [&](long, int) {
        // The clamp is needed because the feedback adds up: with a factor of 0.8 the value could
        // grow to 0.6 / (1 - 0.8) = 3 times the noise's own peak.
        last = std::max(-1.0f, std::min(1.0f, -0.8f * last + 0.6f * noise.next()));
        return last;
    });
    writeAudio(clippedDrums, 2, 44100, 3 * 44100, floatWav, [&](long i, int) {
        // Time since the last beat: 11025 frames are a quarter of a second, so there are four
        // beats in each second.
        const double t = static_cast<double>(i % 11025) / 44100.0;
        // The kick's pitch starts near 150 Hz and settles towards 50 Hz as the inner exponential
        // dies away, while the outer one fades the drum out.
        const double kick =
            std::sin(2.0 * M_PI * (50.0 + 100.0 * std::exp(-t * 30.0)) * t) * std::exp(-t * 8.0);
        // Sounds on every second beat only: the integer division numbers the beats from 0, and the
        // odd ones get the snare.
        const double snare = (i / 11025) % 2 == 1 ? noise.next() * std::exp(-t * 20.0) : 0.0;
        // Driving the sum to three times its level before the clamp cuts the tops off flat. Those
        // corners are what make the true peak rise above the samples.
        return static_cast<float>(std::max(-1.0, std::min(1.0, 3.0 * (kick + snare))));
    });
}

TEST(KorvelRender, KeepsHarshMaterialUnderTheCeilingAsABs1770MeterReadsIt)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    writeHarshMaterial(folder / "bright.wav", folder / "drums.wav");
    for (const char* name : {"bright", "drums"}) {
        const std::string in = folder / (std::string(name) + ".wav");
        const std::string out = folder / (std::string(name) + "-out.wav");
        // With --single-pass the tool renders once and does not correct, which shows how far this
        // material overshoots by itself. The next run writes to the same file, so the peak has to
        // be measured before it starts.
        const ToolRun single = runTool(
            folder, {in, out, "--preset", "Loud & Proud", "--set", "Ceiling=-1", "--single-pass"});
        ASSERT_EQ(single.status, 0) << single.err;
        const double overshoot = truePeakDb(readAudio(out));

        const ToolRun run =
            runTool(folder, {in, out, "--preset", "Loud & Proud", "--set", "Ceiling=-1"});
        ASSERT_EQ(run.status, 0) << run.err;
        const double truePeak = truePeakDb(readAudio(out));
        EXPECT_LE(truePeak, -1.0) << name << "\n" << run.out;
        // A correction that lowered everything by a generous margin would also stay under the
        // ceiling; at most 0.3 dB below it may be given away.
        EXPECT_GT(truePeak, -1.3) << name << ": lowered more than the excess\n" << run.out;
        // The material is harsh enough to need the second pass, and the
        // report says so.
        EXPECT_GT(overshoot, -1.0) << name;
        EXPECT_NE(run.out.find("Passes                1: Ceiling -1.00 dB"), std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("\n                      2: Ceiling"), std::string::npos) << run.out;

        // A stream is read once and written once: the render that keeps the
        // promise is the one that comes out.
        const std::string piped = folder / (std::string(name) + "-piped.wav");
        // Here the tool cannot go back to read the input again or rewrite the output, yet the
        // samples must equal those of the corrected file render, so the first pass must not have
        // reached the pipe.
        const ToolRun stream =
            runPipeline(folder, "cat " + shellQuoted(in) + " | ",
                        "- - --preset 'Loud & Proud' --set Ceiling=-1", " >" + shellQuoted(piped));
        ASSERT_EQ(stream.status, 0) << stream.err;
        EXPECT_EQ(readAudio(piped).samples, readAudio(out).samples) << name;
    }
}

TEST(KorvelRender, DeliversToLoudnessAndTruePeakTargets)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    Noise noise;
    // Speech-like: a voiced buzz in syllables with pauses, peaking near -12 dBFS.
    writeAudio(folder / "speech.wav", 1, 44100, 4 * 44100, floatWav, [&](long i, int) {
        const double t = static_cast<double>(i) / 44100.0;
        // Half of a 3 Hz sine, its negative half cut to zero, gives three syllables a second. The
        // second factor lets them sound for 1 s and then silences 0.3 s, over and over, so the
        // loudness gating has real pauses to leave out.
        const double syllable =
            std::max(0.0, std::sin(2.0 * M_PI * 3.0 * t)) * (std::fmod(t, 1.3) < 1.0 ? 1.0 : 0.0);
        const double voice = std::sin(2.0 * M_PI * 140.0 * t) +
                             0.5 * std::sin(2.0 * M_PI * 700.0 * t) +
                             0.2 * std::sin(2.0 * M_PI * 2300.0 * t) + 0.05 * noise.next();
        // The voice's parts add up to at most 1 + 0.5 + 0.2 + 0.05 = 1.75 if the noise stays
        // within ±1, so the peak is no more than 0.15 × 1.75 = 0.26, about -11.6 dBFS.
        return static_cast<float>(0.15 * syllable * voice);
    });
    // Dense: noise smoothed into a dark rumble, near full scale.
    float smooth[2] = {0.0f, 0.0f};
    writeAudio(folder / "dense.wav", 2, 48000, 3 * 48000, floatWav, [&](long, int c) {
        // Each channel keeps its own running value, so the two filters do not mix. Nine tenths of
        // the last value is kept, which favours slow movement and damps the high frequencies.
        smooth[c] = 0.9f * smooth[c] + 0.25f * noise.next();
        return smooth[c];
    });
    // Sparse: a struck tone every 0.3 s, dying away into near silence.
    writeAudio(folder / "sparse.wav", 2, 44100, 4 * 44100, floatWav, [&](long i, int) {
        // 13230 frames are 0.3 s, so the time starts again at each stroke.
        const double t = static_cast<double>(i % 13230) / 44100.0;
        return static_cast<float>(0.9 * std::exp(-t * 15.0) * std::sin(2.0 * M_PI * 900.0 * t) +
                                  0.001 * noise.next());
    });

    int renders = 0;
    int deliveries = 0;
    for (const char* material : {"demo", "speech", "dense", "sparse"}) {
        for (const double target : {-23.0, -16.0, -14.0, -9.0}) {
            const std::string what = std::string(material) + " to " + std::to_string(target);
            const std::string out = folder / "out.wav";
            // --demo makes its own input and takes only the output; the other materials need both
            // paths.
            std::vector<std::string> arguments =
                material == std::string("demo")
                    ? std::vector<std::string>{"--demo", out}
                    : std::vector<std::string>{folder / (std::string(material) + ".wav"), out};
            for (const std::string& extra : std::vector<std::string>{
                     "--target-lufs", std::to_string(target), "--true-peak", "-1", "--json"})
                arguments.push_back(extra);
            const ToolRun run = runTool(folder, arguments);
            ASSERT_EQ(run.status, 0) << what << ": " << run.err;
            const Audio audio = readAudio(out);
            // Loudness and true peak are measured by the test on the written file, so an error in
            // the tool's own report cannot hide a missed target.
            EXPECT_NEAR(loudnessOf(audio), target, 0.1) << what << "\n" << run.out;
            EXPECT_LE(truePeakDb(audio), -1.0) << what << "\n" << run.out;
            // Counts the opening braces from the "passes" key to the end of the report, one for
            // each pass. An object added to the report after that list would be counted as well,
            // so its place in the output matters here.
            const std::string passes = run.out.substr(run.out.find("\"passes\""));
            renders += static_cast<int>(std::count(passes.begin(), passes.end(), '{'));
            ++deliveries;
            std::remove(out.c_str());
        }
    }
    // Each delivery is predicted from the input and corrected from the
    // renders: a few renders, not a long search.
    EXPECT_LE(renders, 4 * deliveries) << renders << " renders for " << deliveries;
}

TEST(KorvelRender, RefusesAnUnreachableTargetNamingTheClosest)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    // Clicks of 40 frames, under a millisecond, twice a second with silence between them. Their
    // peaks are already near full scale while the average is tiny, so under a peak limit no gain
    // can bring the loudness up to -3 LUFS.
    writeAudio(folder / "clicks.wav", 2, 44100, 2 * 44100, floatWav,
               [](long i, int) { return i % 22050 < 40 ? 0.9f : 0.0f; });
    const std::string out = folder / "out.wav";
    const ToolRun run = runTool(folder, {folder / "clicks.wav", out, "--target-lufs", "-3"});
    // Status 1 and not 2: the target is a valid request, and it is this audio that cannot meet it.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot reach -3.0 LUFS: the closest reachable loudness is "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The failure is known only after the tool has worked on the audio, and still no output may be
    // left, not even the closest attempt.
    EXPECT_FALSE(exists(out));
}
