/*
 * Turns the command line into an Options value and checks that the files it names do not collide.
 * parseOptions() reads the arguments one by one, then checks how the options combine and sorts the
 * remaining names into inputs and outputs. refuseOverwritingInputs() takes that result and looks
 * the paths up on disk, so it needs the lists parseOptions() filled. Both report a mistake by
 * throwing UsageError, and neither writes to a file.
 */
#include "tools/render_options.h"

#include "tools/output_files.h"
#include "tools/output_format.h"
#include "tools/render_common.h"
#include "tools/render_plot.h"
#include "tools/value_text.h"

#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

namespace korvel {

// The ranges and choices in this text are written out again in parseOptions(), such as 1 to 64 for
// --jobs, so a change to one needs the same change in the other.
const char* const usageText =
    R"(Usage: korvel-render IN OUT [options]
  or:  korvel-render IN... --out-dir DIR [--album] [--jobs N] [options]
  or:  korvel-render --demo OUT [options]
  or:  korvel-render --list [IN] [--rate HZ] [--plugin PATH] [--preset P] [--state FILE] [--set N=V]

Runs an audio file through the Korvel limiter and reports loudness and peaks
of the input and the output. IN may be any file libsndfile reads (WAV, FLAC,
AIFF, OGG, MP3, ...), mono or stereo; mono is played on both channels. OUT
has the same length as IN and lines up with it sample for sample: the
plug-in's latency is compensated. IN or OUT may be - for standard input or
output: a WAV stream in; WAV, AU or raw samples out (any format when standard
output is a file). The report then goes to stderr.

With --out-dir, each IN is rendered into DIR under its own name (with the
extension of --format when given), and a summary of all of them is printed;
a file that fails is reported and the others are still rendered.

Options:
  --plugin PATH       the plug-in to use (default: the first korvel.so next to
                      this program, in ../lib/vst beside it, VST_PATH, ~/.vst,
                      /usr/local/lib/vst or /usr/lib/vst)
  --preset NAME|INDEX
                      start from this preset (see --list)
  --state FILE        load a state saved with --save-state (after --preset)
  --set NAME=VALUE    set a parameter: a number in its own unit, with or
                      without the unit (--set Ceiling=-1, --set "Release=40 ms"),
                      or one of its texts (--set Gain=Maximize, --set Power=Off);
                      repeatable, applied last
  --save-state FILE   save the plug-in's state as used for the render
  --plot FILE         draw the render as a picture, PNG, SVG or PDF by FILE's
                      extension: the input's and the output's short-term
                      loudness and true peak per 100 ms, the gain reduction,
                      the target and the ceiling, over time; with --out-dir,
                      FILE shows all the tracks end to end and each track has
                      a picture beside it, FILE's name, "-" and the track's
                      name (--plot plots/album.png: plots/album-01 Intro.png)
  --format FORMAT     write OUT as wav, flac, aiff, ogg, opus, mp3, au, w64,
                      rf64, caf or raw (default: the format OUT's extension
                      names, else the format of IN); a WAV too long for its
                      32-bit sizes (4 GiB) is written as RF64
  --bits B            samples of 8, 16, 24 or 32 bits, or float (default: the
                      input's encoding where the format takes it)
  --rate HZ           convert to this sample rate (libsoxr, very high quality)
                      before the plug-in (default: the input's; for Opus,
                      48000 Hz when the input's is not one Opus takes)
  --channels N        1: the plug-in's output mixed to mono, for speech;
                      2 (the default): stereo
  --dither D          none or tpdf, before rounding to 8, 16 or 24 bits
                      (default: tpdf for those; the same render always
                      gets the same dither)
  --quality Q         for MP3, OGG (Vorbis) and Opus: the coding's quality,
                      0 (smallest file) to 10 (best); default: 10 for MP3
                      (320 kbit/s) and Opus, 8 for Vorbis
  --bitrate-mode M    for MP3: constant (the default), average or variable;
                      Vorbis and Opus are always variable
  --target-lufs L     deliver at an integrated loudness of L LUFS (-70 to 0),
                      within 0.1 LU: the drive (Threshold, in "Maximize") is
                      searched over a few renders, starting from the settings
                      given; a target quieter than the material at no drive
                      is met with a plain gain in front of the plug-in
  --true-peak P       keep the output's true peak at or under P dBTP (-12 to 0)
                      as a BS.1770 meter reads it (default: the Ceiling in
                      use), lowering the Ceiling and rendering again when over
  --single-pass       render once, as set: no true-peak check
  --out-dir DIR       render every IN into DIR (created if missing)
  --album             with --out-dir: one set of settings for every track,
                      searched so that the album as a whole (all tracks
                      measured together) meets --target-lufs and the true-peak
                      limit, keeping the tracks' relative levels; without it
                      each track is delivered alone
  --jobs N            with --out-dir: render N files at once, 1 to 64
                      (default: the number of processors)
  --block N           frames per processing block, 1 to 65536 (default 512)
  --json              print the report as JSON
  --demo              render the built-in demo programme (no IN needed)
  --list              print the plug-in's presets and its parameters as
                      --preset, --state and --set leave them, with their ranges
                      (as JSON with --json), at the sample rate of --rate or
                      of IN (default 44100 Hz): some ranges depend on it
  --help              print this text
  --version           print the version

Exit status: 0 on success, 1 when the render fails, 2 for a mistake in the
options (an unknown option, preset, parameter or choice, a value out of range).
With --out-dir the status is 1 when any file failed.
)";

// Works in two stages. The loop checks each option's own value and collects everything that is not
// an option in `positional`; only after it are combinations judged, because an option such as
// --out-dir, which decides what the names mean, may come after them. An option given twice keeps
// its last value, except --set, which adds up.
Options parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        std::string value;
        bool hasValue = false;
        // Splits --name=value at the first equals sign, so "--set=Gain=Maximize" becomes "--set"
        // with the value "Gain=Maximize". A file name such as "a=b.wav" does not start with two
        // dashes and stays whole.
        if (argument.rfind("--", 0) == 0) {
            const std::size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
                argument = argument.substr(0, equals);
                hasValue = true;
            }
        }
        // Gives the text after the equals sign, or else uses up the next argument by advancing the
        // loop's own index. Each branch must therefore call it just once, as a second call would
        // swallow another argument. The next argument is taken whatever it looks like: "--plugin
        // --json" makes "--json" the path. "--plugin=" counts as having a value, an empty one.
        auto takeValue = [&]() {
            if (hasValue)
                return value;
            if (i + 1 >= arguments.size())
                throw UsageError(argument + " needs a value");
            return arguments[++i];
        };
        // "--rate needs a whole number of Hz from 1000 to 768000, got '44.1k'"
        auto takeWholeNumber = [&](long lowest, long highest, const char* unit) {
            // `unit` brings its own leading space because it is joined straight onto "whole
            // number"; an empty one leaves the sentence intact.
            const std::string text = takeValue();
            const std::optional<long> number = parseWholeNumber(text, lowest, highest);
            if (!number)
                throw UsageError(argument + " needs a whole number" + unit + " from " +
                                 std::to_string(lowest) + " to " + std::to_string(highest) +
                                 ", got " + quoted(text));
            // The largest upper bound passed below is 768000, so a number within the bounds fits
            // an int.
            return static_cast<int>(*number);
        };
        // Refuses "--json=yes", whose value would otherwise be dropped without a word.
        auto noValue = [&]() {
            if (hasValue)
                throw UsageError(argument + " takes no value");
        };

        if (argument == "--help" || argument == "-h") {
            noValue();
            options.help = true;
        } else if (argument == "--version") {
            noValue();
            options.version = true;
        } else if (argument == "--plugin") {
            options.pluginPath = takeValue();
        } else if (argument == "--preset") {
            options.preset = takeValue();
        } else if (argument == "--state") {
            options.statePath = takeValue();
        } else if (argument == "--save-state") {
            options.saveStatePath = takeValue();
        } else if (argument == "--plot") {
            options.plotPath = takeValue();
            // The picture's format follows from the file's extension, so a name without a known
            // one is refused here, before anything is rendered.
            if (!plotFormatOf(options.plotPath))
                throw UsageError("--plot needs a picture ending in .png, .svg or .pdf, got " +
                                 quoted(options.plotPath));
        } else if (argument == "--format") {
            // Only lowered here; whether the format exists is checked after the loop, so "--format
            // xyz --help" still prints the help.
            options.format = lowerCase(takeValue());
        } else if (argument == "--bits") {
            const std::string text = lowerCase(takeValue());
            // Float has no bit count of its own and is stored as -1; the other choices are stored
            // as their number. std::stoi cannot fail here, since only four fixed texts reach it.
            if (text == "float")
                options.bits = -1;
            else if (text == "8" || text == "16" || text == "24" || text == "32")
                options.bits = std::stoi(text);
            else
                throw UsageError("--bits needs 8, 16, 24, 32 or float, got " + quoted(text));
        } else if (argument == "--rate") {
            options.rate = takeWholeNumber(1000, 768000, " of Hz");
        } else if (argument == "--channels") {
            options.encoding.channels = takeWholeNumber(1, 2, "");
        } else if (argument == "--dither") {
            const std::string text = lowerCase(takeValue());
            if (text == "none")
                options.encoding.dither = Dither::None;
            else if (text == "tpdf")
                options.encoding.dither = Dither::Tpdf;
            else
                throw UsageError("--dither needs none or tpdf, got " + quoted(text));
        } else if (argument == "--quality") {
            const std::string text = takeValue();
            const std::optional<double> quality = parseNumber(text);
            if (!quality || *quality < 0.0 || *quality > 10.0)
                throw UsageError("--quality needs a number from 0 (smallest) to 10 (best), got " +
                                 quoted(text));
            options.encoding.quality = *quality;
        } else if (argument == "--bitrate-mode") {
            const std::string text = lowerCase(takeValue());
            if (text == "constant")
                options.encoding.bitrateMode = SF_BITRATE_MODE_CONSTANT;
            else if (text == "average")
                options.encoding.bitrateMode = SF_BITRATE_MODE_AVERAGE;
            else if (text == "variable")
                options.encoding.bitrateMode = SF_BITRATE_MODE_VARIABLE;
            else
                throw UsageError("--bitrate-mode needs constant, average or variable, got " +
                                 quoted(text));
        } else if (argument == "--set") {
            const std::string setting = takeValue();
            const std::size_t equals = setting.find('=');
            // The name must not be empty but the value may be: "Release=40 ms" gives the pair
            // "Release" and "40 ms", "=40" is refused, and "Release=" passes with an empty value.
            // Pairs keep the order of the command line, repeated names included.
            if (equals == std::string::npos || equals == 0)
                throw UsageError("--set needs NAME=VALUE, got " + quoted(setting));
            options.settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        } else if (argument == "--block") {
            options.blockSize = takeWholeNumber(1, 65536, " of frames");
        } else if (argument == "--target-lufs" || argument == "--true-peak") {
            const std::string text = takeValue();
            // Both options take a level with 0 as the upper end, so they share this branch and
            // differ in the lower end, the unit shown and the member set. The parentheses around
            // the choice of member are needed: without them the assignment would belong to the
            // second member alone. The cast to int makes the message say -70 rather than
            // -70.000000.
            const bool loudness = argument == "--target-lufs";
            const double lowest = loudness ? -70.0 : -12.0;
            const std::optional<double> level = parseNumber(text);
            if (!level || *level < lowest || *level > 0.0)
                throw UsageError(argument + " needs a number from " +
                                 std::to_string(static_cast<int>(lowest)) + " to 0" +
                                 (loudness ? " (LUFS)" : " (dBTP)") + ", got " + quoted(text));
            (loudness ? options.targetLufs : options.truePeakDbtp) = *level;
        } else if (argument == "--out-dir") {
            options.outDir = takeValue();
            // "--out-dir=" reaches this point with an empty value, which names no folder.
            if (options.outDir.empty())
                throw UsageError("--out-dir needs a folder");
        } else if (argument == "--jobs") {
            options.jobs = takeWholeNumber(1, 64, "");
        } else if (argument == "--album") {
            noValue();
            options.album = true;
        } else if (argument == "--single-pass") {
            noValue();
            options.singlePass = true;
        } else if (argument == "--json") {
            noValue();
            options.json = true;
        } else if (argument == "--demo") {
            noValue();
            options.demo = true;
        } else if (argument == "--list") {
            noValue();
            // A lone "-" has size 1 and falls through to the names, where it stands for standard
            // input or output. Anything longer that starts with a dash is an unknown option, so a
            // file called "-x.wav" has to be given as "./-x.wav".
            options.list = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw UsageError("unknown option " + quoted(argument));
        } else {
            positional.push_back(argument);
        }
    }
    // Returns before the checks on file names, so --help works with no files at all. A mistake
    // found inside the loop has already thrown by now, even if --help came first.
    if (options.help || options.version)
        return options;

    if (!options.format.empty() && findOutputFormat(options.format) == nullptr)
        throw UsageError("unknown format " + quoted(options.format) + " (choose " +
                         outputFormatNames() + ")");
    // Listing needs at most one name, the input whose rate it uses. It returns here because the
    // checks below would demand an output file.
    if (options.list) {
        if (positional.size() > 1 || options.demo || !options.saveStatePath.empty() ||
            !options.plotPath.empty() || options.batch())
            throw UsageError("--list takes no files to write, only an input to read its rate");
        if (!positional.empty())
            options.input = positional[0];
        return options;
    }
    if (options.batch()) {
        if (options.demo)
            throw UsageError("--demo renders one file: it takes OUT, not --out-dir");
        if (positional.empty())
            throw UsageError("--out-dir needs at least one input file");
        // inputs and outputs grow together, so outputs[i] is where inputs[i] is rendered.
        // refuseOverwritingInputs() relies on the matching positions to name the right inputs in
        // its message.
        for (const std::string& input : positional) {
            if (input == "-")
                throw UsageError(
                    "standard input cannot be rendered into --out-dir; name the files");
            options.inputs.push_back(input);
            options.outputs.push_back(outputInFolder(options.outDir, input, options.format));
        }
        // One state file can hold one set of settings, which a batch has only when its tracks are
        // rendered as an album.
        if (!options.saveStatePath.empty() && !options.album)
            throw UsageError("--save-state with --out-dir needs --album: without it each track has "
                             "settings of its own");
    } else if (options.album || options.jobs > 0) {
        // The lowest number --jobs accepts is 1, so anything above 0 means it was given. This has
        // to come before the single-file cases, which would otherwise accept either option and
        // ignore it.
        throw UsageError(std::string(options.album ? "--album" : "--jobs") +
                         " renders several files: it needs --out-dir DIR");
    } else if (options.demo) {
        // The demo programme is built in, so the single name is the output and no input is set.
        if (positional.size() != 1)
            throw UsageError("--demo needs exactly one output file: korvel-render --demo OUT");
        options.output = positional[0];
    } else {
        // Past two names, positional[2] is the first one too many, and it exists because the count
        // is neither 2 nor below it.
        if (positional.size() != 2)
            throw UsageError(positional.size() < 2 ? "missing input or output file"
                                                   : "too many files: " + positional[2] +
                                                         " (several inputs need --out-dir DIR)");
        options.input = positional[0];
        options.output = positional[1];
    }
    // Meeting either limit may take further renders, which --single-pass rules out. This applies
    // to batches, the demo and single files alike; only --list has returned before it.
    if (options.singlePass && (options.targetLufs || options.truePeakDbtp))
        throw UsageError("--single-pass renders once, as set: it cannot meet --target-lufs or "
                         "--true-peak");
    if (options.statePath == "-" || options.saveStatePath == "-")
        throw UsageError("state files are named files, not standard input or output");
    return options;
}

namespace {

// The file a path leads to, after symlinks. Absent when nothing is there
// (yet).
struct FileIdentity
{
    // The inode number is unique only within one file system, so it takes both numbers to tell
    // files apart.
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
    bool special = false; // a device, FIFO or socket
};

// "-" is the file behind `standardStream`, when that is a file: a shell's
// redirection can name the input too.
FileIdentity identify(const std::string& path, int standardStream = -1)
{
    FileIdentity identity;
    struct stat info = {};
    const bool found = path == "-" ? standardStream >= 0 && fstat(standardStream, &info) == 0 &&
                                         S_ISREG(info.st_mode)
                                   : !path.empty() && stat(path.c_str(), &info) == 0;
    if (found) {
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.exists = true;
        // /dev/null as a path exists and is special, so it is refused as an output below.
        identity.special = !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
    }
    return identity;
}

// Both must exist, because two absent files both hold device 0 and inode 0 and would otherwise
// look the same.
bool sameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

} // namespace

// Gathers what will be read and what will be written, then makes three checks in order: no output
// is a device, FIFO or socket, no output is also an input, and no two outputs are the same file.
// It throws at the first clash. The lookups show the disk as it is at the time of the call, so it
// has to run before the outputs are opened.
void refuseOverwritingInputs(const Options& options)
{
    struct Named
    {
        // Worded for the messages, but also compared further down to tell two outputs of one kind
        // from two of different kinds.
        std::string role;
        std::string path;
        FileIdentity identity;
    };
    std::vector<Named> inputs;
    std::vector<Named> outputs;
    if (options.batch()) {
        for (const std::string& input : options.inputs)
            inputs.push_back({"the input", input, identify(input)});
        for (const std::string& output : options.outputs)
            outputs.push_back({"output", output, identify(output)});
    } else {
        // Passing the streams catches "korvel-render - song.wav < song.wav": standard input and
        // the output path lead to the same device and inode. With --demo the input is empty, so it
        // is absent and matches nothing.
        inputs.push_back({"the input", options.input, identify(options.input, STDIN_FILENO)});
        outputs.push_back({"output", options.output, identify(options.output, STDOUT_FILENO)});
    }
    // Added after the audio inputs, so that their positions still match those of the audio
    // outputs. Without --state the path is empty and matches nothing.
    inputs.push_back({"the state file", options.statePath, identify(options.statePath)});
    // Must be counted before the state and plot files are added: entries below this position are
    // audio, each belonging to the input at the same position.
    const std::size_t audioOutputs = outputs.size();
    if (!options.saveStatePath.empty())
        outputs.push_back(
            {"--save-state file", options.saveStatePath, identify(options.saveStatePath)});
    if (!options.plotPath.empty()) {
        outputs.push_back({"--plot picture", options.plotPath, identify(options.plotPath)});
        // options.outputs is filled only for a batch, so a single render adds just the one
        // picture, while a batch adds one more for each track.
        for (const std::string& output : options.outputs) {
            const std::string picture = trackPlotPath(options.plotPath, output);
            outputs.push_back({"--plot picture", picture, identify(picture)});
        }
    }

    // Only outputs are held to this; an input may well be a FIFO or a device.
    for (const Named& output : outputs)
        if (output.path != "-" && output.identity.special)
            throw UsageError(output.role == "output"
                                 ? notAFileMessage(output.path)
                                 : output.role + " " + quoted(output.path) +
                                       " is a device, FIFO or socket, which korvel-render does "
                                       "not replace; name a file");
    // Compares by identity rather than by name, so an input reached through a symlink or another
    // spelling of its path is still found. An output that does not exist yet cannot match. The
    // state file counts as an input here, so saving over the one being loaded is refused too.
    for (const Named& output : outputs)
        for (const Named& input : inputs)
            if (sameFile(output.identity, input.identity))
                throw UsageError(output.role + " " + quoted(output.path) + " is " + input.role +
                                 " " + quoted(input.path) + "; writing it would destroy it");
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) {
            // Equal paths catch outputs that are not on disk yet and so have no identity; equal
            // identities catch existing files named in two ways. Either is enough for a clash.
            if (outputs[i].path != outputs[j].path &&
                !sameFile(outputs[i].identity, outputs[j].identity))
                continue;
            // As j is below i, both are audio outputs and inputs[i] and inputs[j] are their
            // sources. This takes at least two audio outputs, so it arises only in a batch.
            if (i < audioOutputs)
                throw UsageError("inputs " + quoted(inputs[j].path) + " and " +
                                 quoted(inputs[i].path) + " would both be written to " +
                                 quoted(outputs[i].path) + "; rename one or render them apart");
            // Only the pictures can share a role here, because audio pairs were handled above and
            // there is at most one --save-state file.
            if (outputs[i].role == outputs[j].role)
                throw UsageError("two " + outputs[i].role + "s would both be written to " +
                                 quoted(outputs[i].path) + "; rename one of the files");
            // What remains are clashes between kinds, such as --save-state and --plot given the
            // same path, or a picture landing on an audio output.
            throw UsageError(outputs[j].role + " " + quoted(outputs[j].path) + " is also the " +
                             outputs[i].role + "; writing both would destroy one");
        }
}

} // namespace korvel
