// korvel-render's command line: what it asks for, checked for mistakes that
// need no file or plug-in to find.
#pragma once

#include "tools/output_format.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

extern const char* const usageText;

// The command line, parsed. input and output may be "-": standard input
// and output. format is lower case, empty when not given. A batch (--out-dir)
// has `inputs` and, for each, its output in `outputs`, and no input or output.
// jobs: renders at once, 0 for as many as there are cores.
struct Options
{
    std::string input;
    std::string output;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::string outDir;
    int jobs = 0;
    bool album = false;
    std::string pluginPath;
    std::string preset;
    std::string statePath;
    std::string saveStatePath;
    // --plot: the picture of the render (of the whole batch, beside those of
    // its tracks: see trackPlotPath).
    std::string plotPath;
    std::string format;
    Encoding encoding; // --quality, --bitrate-mode, --dither
    // --bits: 8, 16, 24, 32, -1 for float; 0 keeps the input's encoding.
    int bits = 0;
    int rate = 0; // --rate in Hz; 0 keeps the input's (but for Opus)
    std::vector<std::pair<std::string, std::string>> settings; // name, value
    int blockSize = 512;
    std::optional<double> targetLufs;
    std::optional<double> truePeakDbtp;
    bool singlePass = false;
    bool json = false;
    bool demo = false;
    bool list = false;
    bool help = false;
    bool version = false;

    bool batch() const { return !outDir.empty(); }
};

// The arguments after the program's name. Throws UsageError.
Options parseOptions(const std::vector<std::string>& arguments);

// Refuses a render whose output would replace one of its inputs, or two of
// whose outputs are one file: the files themselves are compared (device and
// inode), so ./x, a symlink or a hard link is caught too, and for a batch
// the names too. Throws UsageError.
void refuseOverwritingInputs(const Options& options);

} // namespace korvel
