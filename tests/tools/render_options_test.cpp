/*
 * Checks how parseOptions turns a command line into an Options value, and how it refuses one. The
 * first test reads single renders, the second batches made with --out-dir, where lists of inputs
 * and outputs replace the single pair. The third feeds it faulty command lines and looks for the
 * reason in the UsageError it throws. Parsing works on the arguments alone, so the file names used
 * here need not exist.
 */
#include "tools/render_options.h"

#include "tools/render_common.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(RenderOptions, ReadsARender)
{
    // Options and files may be mixed in any order, and a value may follow its option or be joined
    // by "=". In "--set=Gain=No Gain" the first "=" ends the option's name and the second splits
    // the setting, giving "Gain" and "No Gain". The format name is lowered from "MP3" to "mp3".
    const Options options =
        parseOptions({"in.wav", "--set", "Ceiling=-1", "out.flac", "--preset=Safety Net",
                      "--format", "MP3", "--block", "64", "--json", "--set=Gain=No Gain", "--state",
                      "a.state", "--save-state", "b.state", "--plugin", "p.so"});
    EXPECT_EQ(options.input, "in.wav");
    EXPECT_EQ(options.output, "out.flac");
    EXPECT_EQ(options.preset, "Safety Net");
    EXPECT_EQ(options.format, "mp3");
    EXPECT_EQ(options.blockSize, 64);
    EXPECT_TRUE(options.json);
    EXPECT_EQ(options.statePath, "a.state");
    EXPECT_EQ(options.saveStatePath, "b.state");
    EXPECT_EQ(options.pluginPath, "p.so");
    // Repeated --set options add up, in the order given, instead of the last one winning.
    const std::vector<std::pair<std::string, std::string>> settings = {{"Ceiling", "-1"},
                                                                       {"Gain", "No Gain"}};
    EXPECT_EQ(options.settings, settings);

    // With --demo the only file is the output, as no input is read. A lone "-" counts as a file
    // name, not as an option.
    const Options demo = parseOptions({"--demo", "-"});
    EXPECT_TRUE(demo.demo);
    EXPECT_EQ(demo.output, "-");
    // Listing works without files, and still accepts a preset and settings.
    const Options list = parseOptions({"--list", "--preset", "3", "--set", "Power=Off"});
    EXPECT_TRUE(list.list);
    EXPECT_EQ(parseOptions({"--list", "a.wav"}).input, "a.wav"); // for its rate
    // The picture's extension is matched in any case, but the path keeps its spelling.
    EXPECT_EQ(parseOptions({"--plot", "P.SVG", "a", "b"}).plotPath, "P.SVG");
    // Help wins over the file checks: a single file without an output would otherwise be refused.
    EXPECT_TRUE(parseOptions({"--help", "whatever"}).help);

    // "-1.5" starts with a dash, yet is taken as the value of --true-peak because that option
    // expects one.
    const Options delivery = parseOptions({"a", "b", "--target-lufs=-14", "--true-peak", "-1.5"});
    EXPECT_EQ(delivery.targetLufs, -14.0);
    EXPECT_EQ(delivery.truePeakDbtp, -1.5);
    EXPECT_FALSE(delivery.singlePass);
    EXPECT_TRUE(parseOptions({"a", "b", "--single-pass"}).singlePass);

    // "Variable" shows that the mode's name is read in any case; it is stored as libsndfile's own
    // constant.
    const Options coded = parseOptions({"a", "b.mp3", "--quality", "6.5", "--bitrate-mode",
                                        "Variable", "--bits=24", "--dither", "none"});
    EXPECT_EQ(coded.encoding.quality, 6.5);
    EXPECT_EQ(coded.encoding.bitrateMode, SF_BITRATE_MODE_VARIABLE);
    EXPECT_EQ(coded.bits, 24);
    EXPECT_EQ(coded.encoding.dither, Dither::None);
    // Float is stored as -1, which keeps it apart from the real bit depths.
    EXPECT_EQ(parseOptions({"a", "b", "--bits", "FLOAT"}).bits, -1);
    EXPECT_EQ(parseOptions({"a", "b", "--rate", "96000"}).rate, 96000);
    EXPECT_EQ(parseOptions({"a", "b", "--channels", "1"}).encoding.channels, 1);
    // Without the options, dither is left to the output's encoding and no quality is set.
    EXPECT_EQ(parseOptions({"a", "b"}).encoding.dither, Dither::Automatic);
    EXPECT_FALSE(parseOptions({"a", "b"}).encoding.quality);
}

TEST(RenderOptions, ReadsABatch)
{
    // With --out-dir each file argument is an input, so the second one is not taken as the output.
    const Options batch = parseOptions({"a/one.wav", "b/two.flac", "--out-dir", "masters/",
                                        "--album", "--jobs=3", "--format", "flac"});
    EXPECT_TRUE(batch.batch());
    EXPECT_TRUE(batch.album);
    EXPECT_EQ(batch.jobs, 3);
    EXPECT_EQ(batch.inputs, (std::vector<std::string>{"a/one.wav", "b/two.flac"}));
    // Outputs line up with inputs by index. Each path is made while parsing: "b/two.flac" loses
    // its folder and goes under "masters/", and "a/one.wav" also takes the extension of the chosen
    // format.
    EXPECT_EQ(batch.outputs, (std::vector<std::string>{"masters/one.flac", "masters/two.flac"}));
    // The single-render fields stay empty in a batch, so code that reads them must check batch()
    // first.
    EXPECT_TRUE(batch.input.empty() && batch.output.empty());

    // One input is enough for a batch, and without --format it keeps its extension.
    const Options one = parseOptions({"x.aif", "--out-dir", "out"});
    EXPECT_EQ(one.outputs, std::vector<std::string>{"out/x.aif"});
    EXPECT_EQ(one.jobs, 0) << "as many as there are cores";
    EXPECT_FALSE(one.album);
}

TEST(RenderOptions, RefusesMistakesWithTheirReason)
{
    struct Case
    {
        std::vector<std::string> arguments;
        // Part of the expected text, so a row can leave out the tail of a long message, such as
        // the list of formats.
        const char* message;
    };
    // Numbers must be whole words within range: "64k", "44.1k" and "-14 LUFS" fail on their
    // trailing text, 0 and "-13" on the limits. Options that need each other, or exclude each
    // other, are refused together with what is missing. For --plot, "plots/.svg" has no name
    // before its extension and "svg" has no dot.
    const Case cases[] = {
        {{"in.wav"}, "missing input or output"},
        {{"a", "b", "c"}, "too many files: c (several inputs need --out-dir DIR)"},
        {{"--out-dir", "d"}, "--out-dir needs at least one input file"},
        {{"a", "--out-dir="}, "--out-dir needs a folder"},
        {{"a", "-", "--out-dir", "d"}, "standard input cannot be rendered into --out-dir"},
        {{"--demo", "--out-dir", "d"}, "--demo renders one file"},
        {{"a", "b", "--album"}, "--album renders several files: it needs --out-dir DIR"},
        {{"a", "b", "--jobs", "2"}, "--jobs renders several files: it needs --out-dir DIR"},
        {{"a", "--out-dir", "d", "--jobs", "0"}, "--jobs needs a whole number from 1 to 64"},
        {{"a", "--out-dir", "d", "--save-state", "s"}, "--save-state with --out-dir needs --album"},
        {{"a", "b", "--format", "m4a"}, "unknown format 'm4a' (choose wav, flac"},
        {{"a", "b", "--set", "Gain"}, "--set needs NAME=VALUE"},
        {{"a", "b", "--set", "=3"}, "--set needs NAME=VALUE"},
        {{"a", "b", "--block", "0"}, "from 1 to 65536"},
        {{"a", "b", "--block", "64k"}, "from 1 to 65536"},
        {{"a", "b", "--json=yes"}, "--json takes no value"},
        {{"a", "b", "--preset"}, "--preset needs a value"},
        {{"a", "b", "--loud"}, "unknown option '--loud'"},
        {{"--demo"}, "--demo needs exactly one output file"},
        {{"--list", "a.wav", "b.wav"}, "--list takes no files"},
        {{"--list", "--save-state", "s"}, "--list takes no files"},
        {{"a", "b", "--save-state", "-"}, "state files are named files"},
        {{"a", "b", "--target-lufs", "-14 LUFS"}, "--target-lufs needs a number from -70 to 0"},
        {{"a", "b", "--target-lufs", "3"}, "--target-lufs needs a number from -70 to 0"},
        {{"a", "b", "--true-peak", "-13"}, "--true-peak needs a number from -12 to 0"},
        {{"a", "b", "--true-peak", "-1", "--single-pass"}, "--single-pass renders once"},
        {{"a", "b", "--bits", "12"}, "--bits needs 8, 16, 24, 32 or float, got '12'"},
        {{"a", "b", "--dither", "shaped"}, "--dither needs none or tpdf"},
        {{"a", "b", "--rate", "44.1k"}, "--rate needs a whole number of Hz from 1000 to 768000"},
        {{"a", "b", "--channels", "6"}, "--channels needs a whole number from 1 to 2"},
        {{"a", "b", "--quality", "11"}, "--quality needs a number from 0 (smallest) to 10"},
        {{"a", "b", "--bitrate-mode", "cbr"}, "--bitrate-mode needs constant, average or variable"},
        {{"a", "b", "--plot", "p.jpg"}, "--plot needs a picture ending in .png, .svg or .pdf"},
        {{"a", "b", "--plot", "plots/.svg"}, "--plot needs a picture ending in .png, .svg or .pdf"},
        {{"a", "b", "--plot", "svg"}, "--plot needs a picture ending in .png, .svg or .pdf"},
    };
    for (const Case& c : cases) {
        try {
            parseOptions(c.arguments);
            // Reached only if nothing was thrown. The failure does not end the test, so the
            // remaining rows still run.
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace korvel
