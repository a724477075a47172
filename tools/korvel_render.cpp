// korvel-render: runs an audio file (or the built-in demo programme) through
// the Korvel plug-in, or any stereo VST 2.4 effect, and reports loudness and
// peaks before and after.
//
// Failures end the program with one line on stderr and a non-zero exit, and
// leave no output behind: audio and state are written to temporary files in
// the destination folder and renamed into place only when complete.
#include "host/plugin_host.h"
#include "tools/demo_programme.h"
#include "tools/render_report.h"

#include <sndfile.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel {
namespace {

const char* const usageText =
    R"(Usage: korvel-render IN OUT [options]
       korvel-render --demo OUT [options]
       korvel-render --list [--plugin PATH]

Runs an audio file through the Korvel limiter and reports loudness and peaks
of the input and the output. IN may be any file libsndfile reads (WAV, FLAC,
AIFF, OGG, ...), mono or stereo; mono is played on both channels. OUT has the
same length as IN and lines up with it sample for sample: the plug-in's
latency is compensated.

Options:
  --plugin PATH       the plug-in to use (default: korvel.so next to this program)
  --preset NAME|INDEX start from this preset (see --list)
  --state FILE        load a state saved with --save-state (after --preset)
  --set NAME=VALUE    set a parameter in its own units or by its choice text,
                      for example --set Ceiling=-1 --set "OS Rate=4x"
                      --set Gain=Maximize; repeatable, applied last
  --save-state FILE   save the plug-in's state as used for the render
  --format FORMAT     write OUT as wav, flac, aiff or ogg (default: the format
                      OUT's extension names, else the format of IN)
  --block N           frames per processing block, 1 to 65536 (default 512)
  --json              print the report as JSON
  --demo              render the built-in demo programme (no IN needed)
  --list              print the plug-in's presets and parameters
  --help              print this text

Exit status: 0 on success, 1 when the render fails, 2 for a usage mistake.
)";

// A mistake on the command line: exit status 2.
class UsageError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// A failure while rendering: exit status 1.
class RenderError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// The command line, parsed.
struct Options
{
    std::string input;
    std::string output;
    std::string pluginPath;
    std::string preset;
    std::string statePath;
    std::string saveStatePath;
    std::string format;
    std::vector<std::pair<std::string, std::string>> settings; // name, value
    int blockSize = 512;
    bool json = false;
    bool demo = false;
    bool list = false;
    bool help = false;
};

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

Options parseOptions(int argc, char** argv)
{
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string value;
        bool hasValue = false;
        if (argument.rfind("--", 0) == 0) {
            const std::size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
                argument = argument.substr(0, equals);
                hasValue = true;
            }
        }
        auto takeValue = [&]() {
            if (hasValue)
                return value;
            if (i + 1 >= argc)
                throw UsageError(argument + " needs a value");
            return std::string(argv[++i]);
        };
        auto noValue = [&]() {
            if (hasValue)
                throw UsageError(argument + " takes no value");
        };

        if (argument == "--help" || argument == "-h") {
            noValue();
            options.help = true;
        } else if (argument == "--plugin") {
            options.pluginPath = takeValue();
        } else if (argument == "--preset") {
            options.preset = takeValue();
        } else if (argument == "--state") {
            options.statePath = takeValue();
        } else if (argument == "--save-state") {
            options.saveStatePath = takeValue();
        } else if (argument == "--format") {
            options.format = lowerCase(takeValue());
        } else if (argument == "--set") {
            const std::string setting = takeValue();
            const std::size_t equals = setting.find('=');
            if (equals == std::string::npos || equals == 0)
                throw UsageError("--set needs NAME=VALUE, got " + quoted(setting));
            options.settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
        } else if (argument == "--block") {
            const std::string text = takeValue();
            char* end = nullptr;
            errno = 0;
            const long frames = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno != 0 || frames < 1 || frames > 65536)
                throw UsageError("--block needs a whole number of frames from 1 to 65536, got " +
                                 quoted(text));
            options.blockSize = static_cast<int>(frames);
        } else if (argument == "--json") {
            noValue();
            options.json = true;
        } else if (argument == "--demo") {
            noValue();
            options.demo = true;
        } else if (argument == "--list") {
            noValue();
            options.list = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            throw UsageError("unknown option " + quoted(argument));
        } else {
            positional.push_back(argument);
        }
    }
    if (options.help)
        return options;

    if (!options.format.empty() && options.format != "wav" && options.format != "flac" &&
        options.format != "aiff" && options.format != "ogg")
        throw UsageError("unknown format " + quoted(options.format) +
                         " (choose wav, flac, aiff or ogg)");
    if (options.list) {
        if (!positional.empty() || options.demo)
            throw UsageError("--list takes no files");
        return options;
    }
    if (options.demo) {
        if (positional.size() != 1)
            throw UsageError("--demo needs exactly one output file: korvel-render --demo OUT");
        options.output = positional[0];
    } else {
        if (positional.size() != 2)
            throw UsageError(positional.size() < 2 ? "missing input or output file"
                                                   : "too many files: " + positional[2]);
        options.input = positional[0];
        options.output = positional[1];
    }
    return options;
}

// --- Files that must not be overwritten -------------------------------------

// The file a path leads to, after symlinks: device and inode. Absent when
// nothing is there (yet).
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
};

FileIdentity identify(const std::string& path)
{
    FileIdentity identity;
    struct stat info = {};
    if (!path.empty() && stat(path.c_str(), &info) == 0) {
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        identity.exists = true;
    }
    return identity;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b)
{
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

// Refuses a render whose output would replace one of its inputs, or whose
// two outputs are one file: whatever the spelling (./x, a symlink, a hard
// link), the file itself is compared. Checked before anything is read.
void refuseOverwritingInputs(const Options& options)
{
    struct Named
    {
        const char* role;
        std::string path;
        FileIdentity identity;
    };
    const std::vector<Named> inputs = {
        {"the input", options.input, identify(options.input)},
        {"the state file", options.statePath, identify(options.statePath)},
    };
    const std::vector<Named> outputs = {
        {"output", options.output, identify(options.output)},
        {"--save-state file", options.saveStatePath, identify(options.saveStatePath)},
    };
    for (const Named& output : outputs)
        for (const Named& input : inputs)
            if (sameFile(output.identity, input.identity))
                throw UsageError(std::string(output.role) + " " + quoted(output.path) + " is " +
                                 input.role + " " + quoted(input.path) +
                                 "; writing it would destroy it");
    if (sameFile(outputs[0].identity, outputs[1].identity) ||
        (!options.saveStatePath.empty() && options.saveStatePath == options.output))
        throw UsageError("output " + quoted(options.output) +
                         " is also the --save-state file; writing both would destroy one");
}

// --- Where the plug-in is ---------------------------------------------------

std::string defaultPluginPath()
{
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return "korvel.so";
    std::string executable(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = executable.rfind('/');
    return (slash == std::string::npos ? std::string(".") : executable.substr(0, slash)) +
           "/korvel.so";
}

std::unique_ptr<PluginInstance> loadPlugin(const Options& options, double sampleRate)
{
    const std::string path = options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
    std::unique_ptr<PluginInstance> plugin;
    try {
        plugin = PluginInstance::load(path, {sampleRate, options.blockSize});
    } catch (const HostError& error) {
        throw RenderError(error.what());
    }
    if (plugin->numOutputs() < 1)
        throw RenderError("plug-in " + quoted(path) + " has no audio outputs");
    return plugin;
}

// --- Settings ----------------------------------------------------------------

std::vector<std::string> programNames(const PluginInstance& plugin)
{
    std::vector<std::string> names;
    for (int i = 0; i < plugin.programCount(); ++i)
        names.push_back(plugin.programName(i));
    return names;
}

std::vector<std::string> parameterNames(const PluginInstance& plugin)
{
    std::vector<std::string> names;
    for (int i = 0; i < plugin.parameterCount(); ++i)
        names.push_back(plugin.parameterName(i));
    return names;
}

// The texts a parameter shows across its range, in order, when they are few
// enough to be its choices (a choice or a small whole-number range); empty
// otherwise. The parameter's value is put back afterwards.
std::vector<std::string> choiceTexts(PluginInstance& plugin, int index)
{
    constexpr std::size_t mostChoices = 12;
    const float saved = plugin.parameterValue(index);
    std::vector<std::string> texts;
    for (int step = 0; step <= 100 && texts.size() <= mostChoices; ++step) {
        plugin.setParameterValue(index, static_cast<float>(step) / 100.0f);
        const std::string text = plugin.parameterDisplay(index);
        if (std::find(texts.begin(), texts.end(), text) == texts.end())
            texts.push_back(text);
    }
    plugin.setParameterValue(index, saved);
    if (texts.size() > mostChoices)
        texts.clear();
    return texts;
}

// A display text with its unit, unless the text carries the unit already.
std::string withUnit(const std::string& display, const std::string& label)
{
    if (label.empty() || (display.size() >= label.size() &&
                          display.compare(display.size() - label.size(), label.size(), label) == 0))
        return display;
    return display + " " + label;
}

void applyPreset(PluginInstance& plugin, const std::string& preset)
{
    int index = -1;
    const bool isNumber =
        !preset.empty() && std::all_of(preset.begin(), preset.end(),
                                       [](unsigned char c) { return std::isdigit(c) != 0; });
    if (isNumber && preset.size() < 9) {
        index = std::stoi(preset);
        if (index >= plugin.programCount())
            index = -1;
    } else {
        index = plugin.findProgram(preset);
    }
    if (index < 0)
        throw RenderError("unknown preset " + quoted(preset) +
                          " (presets: " + joined(programNames(plugin)) + ")");
    plugin.setProgram(index);
}

std::vector<std::uint8_t> readStateFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw RenderError("cannot read state file " + quoted(path) + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    if (file.bad())
        throw RenderError("cannot read state file " + quoted(path));
    if (bytes.empty())
        throw RenderError("state file " + quoted(path) + " is empty");
    return bytes;
}

void applyState(PluginInstance& plugin, const std::string& path)
{
    const std::vector<std::uint8_t> chunk = readStateFile(path);
    if (!plugin.hasChunks())
        throw RenderError("the plug-in cannot load state files");
    if (!plugin.setStateChunk(chunk))
        throw RenderError("state file " + quoted(path) + " was refused by the plug-in");
}

void applySetting(PluginInstance& plugin, const std::string& name, const std::string& value)
{
    const int index = plugin.findParameter(name);
    if (index < 0)
        throw RenderError("unknown parameter " + quoted(name) +
                          " (parameters: " + joined(parameterNames(plugin)) + ")");
    const std::string parameter = plugin.parameterName(index);
    if (!value.empty() && plugin.setParameterFromText(index, value))
        return;

    const std::vector<std::string> choices = choiceTexts(plugin, index);
    if (choices.empty()) {
        const std::string label = plugin.parameterLabel(index);
        throw RenderError("cannot set " + parameter + " to " + quoted(value) +
                          ": expected a number" + (label.empty() ? std::string() : " in " + label));
    }
    // Choice texts are matched exactly by the plug-in; accept any letter case
    // here and hand it the exact text.
    for (const std::string& choice : choices) {
        if (lowerCase(choice) == lowerCase(value) && plugin.setParameterFromText(index, choice))
            return;
    }
    throw RenderError("cannot set " + parameter + " to " + quoted(value) + ": choose one of " +
                      joined(choices));
}

// --- Audio in ----------------------------------------------------------------

// Where the render's input comes from: a file or the demo programme.
class Source
{
  public:
    virtual ~Source() = default;
    // Up to `frames` stereo frames into left and right; 0 at the end.
    virtual int read(float* left, float* right, int frames) = 0;
    double sampleRate = 44100.0;
    int channels = 2;
    std::int64_t totalFrames = 0; // an estimate for progress; 0 when unknown
    std::string name;
    int format = 0; // the libsndfile format of a file source
};

class FileSource : public Source
{
  public:
    explicit FileSource(const std::string& path)
    {
        SF_INFO info = {};
        file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr)
            throw RenderError("cannot read input " + quoted(path) + ": " + sf_strerror(nullptr));
        if (info.channels < 1 || info.channels > 2) {
            sf_close(file);
            throw RenderError("input " + quoted(path) + " has " + std::to_string(info.channels) +
                              " channels; only mono and stereo are supported");
        }
        if (info.samplerate <= 0) {
            sf_close(file);
            throw RenderError("input " + quoted(path) + " has no valid sample rate");
        }
        sampleRate = info.samplerate;
        channels = info.channels;
        totalFrames = static_cast<std::int64_t>(info.frames);
        format = info.format;
        name = path;
    }
    ~FileSource() override { sf_close(file); }

    int read(float* left, float* right, int frames) override
    {
        buffer.resize(static_cast<std::size_t>(frames * channels));
        const sf_count_t got = sf_readf_float(file, buffer.data(), frames);
        if (got < 0 || sf_error(file) != SF_ERR_NO_ERROR)
            throw RenderError("cannot read input " + quoted(name) + ": " + sf_strerror(file));
        for (sf_count_t i = 0; i < got; ++i) {
            const float l = buffer[static_cast<std::size_t>(i * channels)];
            left[i] = l;
            right[i] = channels == 2 ? buffer[static_cast<std::size_t>(i * 2 + 1)] : l;
        }
        return static_cast<int>(got);
    }

  private:
    SNDFILE* file = nullptr;
    std::vector<float> buffer;
};

class DemoSource : public Source
{
  public:
    DemoSource() : programme(makeDemoProgramme(44100.0))
    {
        sampleRate = programme.sampleRate;
        channels = 2;
        totalFrames = static_cast<std::int64_t>(programme.left.size());
        name = "built-in demo programme";
    }

    int read(float* left, float* right, int frames) override
    {
        const std::int64_t remaining = totalFrames - position;
        const int count = static_cast<int>(std::min<std::int64_t>(frames, remaining));
        std::copy_n(programme.left.begin() + position, count, left);
        std::copy_n(programme.right.begin() + position, count, right);
        position += count;
        return count;
    }

  private:
    DemoProgramme programme;
    std::int64_t position = 0;
};

// --- Files out ---------------------------------------------------------------

// The temporary file being written, removed if the program is interrupted.
char pendingPath[4096];

void removePendingAndExit(int signalNumber)
{
    if (pendingPath[0] != '\0')
        unlink(pendingPath);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// A file written under a temporary name in its destination folder and
// renamed into place by commit(); removed if never committed.
class PendingFile
{
  public:
    explicit PendingFile(const std::string& path) : destination(path)
    {
        const std::size_t slash = destination.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : destination.substr(0, slash);
        const std::string base =
            slash == std::string::npos ? destination : destination.substr(slash + 1);
        if (base.empty())
            throw RenderError("output " + quoted(destination) + " names a folder, not a file");
        std::string pattern = folder + "/." + base + ".partial-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        descriptor = mkstemp(name.data());
        if (descriptor < 0)
            throw RenderError("cannot write " + quoted(destination) + ": " + std::strerror(errno));
        temporary = name.data();
        std::snprintf(pendingPath, sizeof pendingPath, "%s", temporary.c_str());
        // mkstemp makes the file private; the result gets the usual rights.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
    }
    ~PendingFile()
    {
        if (descriptor >= 0)
            close(descriptor);
        if (!committed)
            unlink(temporary.c_str());
        pendingPath[0] = '\0';
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Hands the descriptor over (to libsndfile, which closes it).
    int release()
    {
        const int d = descriptor;
        descriptor = -1;
        return d;
    }
    int fd() const { return descriptor; }

    void commit()
    {
        if (descriptor >= 0) {
            if (close(descriptor) != 0) {
                descriptor = -1;
                throw RenderError("cannot write " + quoted(destination) + ": " +
                                  std::strerror(errno));
            }
            descriptor = -1;
        }
        if (std::rename(temporary.c_str(), destination.c_str()) != 0)
            throw RenderError("cannot write " + quoted(destination) + ": " + std::strerror(errno));
        committed = true;
    }

  private:
    std::string destination;
    std::string temporary;
    int descriptor = -1;
    bool committed = false;
};

void writeStateFile(PendingFile& file, const std::string& path,
                    const std::vector<std::uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(file.fd(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw RenderError("cannot write state file " + quoted(path) + ": " +
                              std::strerror(errno));
        written += static_cast<std::size_t>(n);
    }
}

std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return lowerCase(path.substr(dot + 1));
}

int majorFormatNamed(const std::string& name)
{
    if (name == "wav")
        return SF_FORMAT_WAV;
    if (name == "flac")
        return SF_FORMAT_FLAC;
    if (name == "aiff" || name == "aif")
        return SF_FORMAT_AIFF;
    if (name == "ogg" || name == "oga")
        return SF_FORMAT_OGG;
    return 0;
}

// The output's libsndfile format: the --format option, else the format the
// output's extension names, else the input's; the input's sample encoding
// where the container takes it.
int outputFormat(const Options& options, int inputFormat)
{
    int major = majorFormatNamed(options.format);
    if (major == 0)
        major = majorFormatNamed(extensionOf(options.output));
    if (major == 0)
        major = inputFormat != 0 ? (inputFormat & SF_FORMAT_TYPEMASK) : SF_FORMAT_WAV;

    SF_INFO probe = {};
    probe.channels = 2;
    probe.samplerate = 44100;
    // A plain sample encoding carries over to any container that takes it;
    // a codec (MP3, Vorbis, ...) only to its own container.
    const int inputSubtype = inputFormat & SF_FORMAT_SUBMASK;
    const bool plainSamples =
        inputSubtype == SF_FORMAT_PCM_S8 || inputSubtype == SF_FORMAT_PCM_U8 ||
        inputSubtype == SF_FORMAT_PCM_16 || inputSubtype == SF_FORMAT_PCM_24 ||
        inputSubtype == SF_FORMAT_PCM_32 || inputSubtype == SF_FORMAT_FLOAT ||
        inputSubtype == SF_FORMAT_DOUBLE;
    const bool sameContainer = major == (inputFormat & SF_FORMAT_TYPEMASK);
    if (inputSubtype != 0 && (plainSamples || sameContainer)) {
        probe.format = major | inputSubtype;
        if (sf_format_check(&probe))
            return probe.format;
    }
    for (int subtype : {SF_FORMAT_PCM_24, SF_FORMAT_VORBIS, SF_FORMAT_FLOAT}) {
        probe.format = major | subtype;
        if (sf_format_check(&probe))
            return probe.format;
    }
    throw RenderError("libsndfile cannot write this output format");
}

std::string formatName(int format)
{
    SF_FORMAT_INFO major = {};
    major.format = format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO subtype = {};
    subtype.format = format & SF_FORMAT_SUBMASK;
    std::string name =
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name != nullptr
            ? major.name
            : "unknown";
    const std::size_t space = name.find(' ');
    if (space != std::string::npos)
        name = name.substr(0, space);
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype) == 0 &&
        subtype.name != nullptr)
        name += ", " + std::string(subtype.name);
    return name;
}

// --- Progress ----------------------------------------------------------------

// A bar on stderr while rendering, drawn only when stderr is a terminal.
class Progress
{
  public:
    explicit Progress(std::int64_t totalFrames)
        : total(totalFrames), active(totalFrames > 0 && isatty(STDERR_FILENO))
    {}
    ~Progress() { finish(); }

    void update(std::int64_t done)
    {
        if (!active)
            return;
        const int percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / total));
        if (percent == shown)
            return;
        shown = percent;
        const int filled = percent * 30 / 100;
        std::fprintf(stderr, "\rRendering [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(30 - filled, '.').c_str(), percent);
        std::fflush(stderr);
    }
    void finish()
    {
        if (active) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
            active = false;
        }
    }

  private:
    std::int64_t total;
    bool active;
    int shown = -1;
};

// --- Rendering ---------------------------------------------------------------

// Follows the plug-in's "Gain Red." meter: it announces changes with
// audioMasterAutomate, and the display text says what a value means in dB.
class GainReductionWatch
{
  public:
    explicit GainReductionWatch(PluginInstance& instance) : plugin(instance)
    {
        index = plugin.findParameter("Gain Red.");
        if (index < 0)
            return;
        plugin.setAutomationListener([this](int changed, float) {
            if (changed == index)
                pending.store(true, std::memory_order_relaxed);
        });
    }
    ~GainReductionWatch() { plugin.setAutomationListener(nullptr); }

    bool known() const { return index >= 0 && readable; }

    // After each block: the meter's reading held over the block's frames.
    void afterBlock(int frames)
    {
        if (index < 0)
            return;
        if (pending.exchange(false, std::memory_order_relaxed)) {
            const std::string text = plugin.parameterDisplay(index);
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (end != text.c_str() && std::isfinite(value))
                currentDb = std::fabs(value);
            else
                readable = false;
        }
        maxDb = std::max(maxDb, currentDb);
        weightedSum += currentDb * frames;
        totalFrames += frames;
    }
    double max() const { return maxDb; }
    double mean() const { return totalFrames > 0 ? weightedSum / totalFrames : 0.0; }

  private:
    PluginInstance& plugin;
    int index = -1;
    bool readable = true;
    std::atomic<bool> pending{false};
    double currentDb = 0.0;
    double maxDb = 0.0;
    double weightedSum = 0.0;
    double totalFrames = 0.0;
};

std::vector<MeterReading> readMeters(PluginInstance& plugin)
{
    std::vector<MeterReading> meters;
    for (const char* name : {"Integrated", "Loudness", "Peak Hold"}) {
        const int index = plugin.findParameter(name);
        if (index >= 0)
            meters.push_back({name, plugin.parameterDisplay(index), plugin.parameterLabel(index)});
    }
    return meters;
}

int render(const Options& options)
{
    refuseOverwritingInputs(options);
    std::unique_ptr<Source> source;
    if (options.demo)
        source.reset(new DemoSource);
    else
        source.reset(new FileSource(options.input));

    std::unique_ptr<PluginInstance> plugin = loadPlugin(options, source->sampleRate);
    if (!options.preset.empty())
        applyPreset(*plugin, options.preset);
    if (!options.statePath.empty())
        applyState(*plugin, options.statePath);
    for (const auto& setting : options.settings)
        applySetting(*plugin, setting.first, setting.second);

    // Some plug-ins settle their latency only once they have processed audio:
    // a block of silence first makes it known. The restart then starts the
    // render from the settings as they now stand, not gliding to them from
    // the ones the plug-in was switched on with.
    plugin->process(nullptr, nullptr, options.blockSize);
    plugin->restart();

    std::vector<std::uint8_t> savedState;
    if (!options.saveStatePath.empty()) {
        if (!plugin->hasChunks())
            throw RenderError("the plug-in cannot save its state");
        try {
            savedState = plugin->stateChunk();
        } catch (const HostError& error) {
            throw RenderError(error.what());
        }
    }

    const int format = outputFormat(options, options.demo ? 0 : source->format);
    PendingFile audioFile(options.output);
    SF_INFO outInfo = {};
    outInfo.samplerate = static_cast<int>(source->sampleRate);
    outInfo.channels = 2;
    outInfo.format = format;
    SNDFILE* out = sf_open_fd(audioFile.release(), SFM_WRITE, &outInfo, SF_TRUE);
    if (out == nullptr)
        throw RenderError("cannot write " + quoted(options.output) + ": " + sf_strerror(nullptr));
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> outCloser(out, sf_close);
    // Integer formats clip at full scale rather than wrap around.
    sf_command(out, SFC_SET_CLIPPING, nullptr, SF_TRUE);

    const int block = options.blockSize;
    const int inputs = plugin->numInputs();
    const int outputs = plugin->numOutputs();
    std::vector<float> inLeft(block), inRight(block), outLeft(block), outRight(block);
    std::vector<float> interleaved(2 * static_cast<std::size_t>(block));
    std::vector<const float*> inputPointers(static_cast<std::size_t>(inputs), nullptr);
    if (inputs > 0)
        inputPointers[0] = inLeft.data();
    if (inputs > 1)
        inputPointers[1] = inRight.data();
    std::vector<float*> outputPointers(static_cast<std::size_t>(outputs), nullptr);
    outputPointers[0] = outLeft.data();
    if (outputs > 1)
        outputPointers[1] = outRight.data();

    LevelMeter inputMeter(source->sampleRate);
    LevelMeter outputMeter(source->sampleRate);
    GainReductionWatch gainReduction(*plugin);
    Progress progress(source->totalFrames);

    // The first `latency` frames out are the plug-in's delay; the input is
    // followed by as many frames of silence to bring its end out.
    const std::int64_t latency = plugin->latency();
    std::int64_t framesRead = 0;
    std::int64_t framesWritten = 0;
    std::int64_t toSkip = latency;
    bool inputEnded = false;
    while (!inputEnded || framesWritten < framesRead) {
        int count = 0;
        if (!inputEnded) {
            count = source->read(inLeft.data(), inRight.data(), block);
            if (count == 0)
                inputEnded = true;
            else {
                framesRead += count;
                inputMeter.add(inLeft.data(), inRight.data(), count);
            }
        }
        if (inputEnded) {
            count = static_cast<int>(
                std::min<std::int64_t>(block, framesRead - framesWritten + toSkip));
            if (count <= 0)
                break;
            std::fill_n(inLeft.begin(), count, 0.0f);
            std::fill_n(inRight.begin(), count, 0.0f);
        }

        plugin->process(inputPointers.data(), outputPointers.data(), count);
        gainReduction.afterBlock(count);
        if (outputs == 1)
            std::copy_n(outLeft.begin(), count, outRight.begin());

        const int skip = static_cast<int>(std::min<std::int64_t>(toSkip, count));
        toSkip -= skip;
        const int keep =
            static_cast<int>(std::min<std::int64_t>(count - skip, framesRead - framesWritten));
        if (keep > 0) {
            const float* left = outLeft.data() + skip;
            const float* right = outRight.data() + skip;
            outputMeter.add(left, right, keep);
            for (int i = 0; i < keep; ++i) {
                interleaved[2 * static_cast<std::size_t>(i)] = left[i];
                interleaved[2 * static_cast<std::size_t>(i) + 1] = right[i];
            }
            if (sf_writef_float(out, interleaved.data(), keep) != keep)
                throw RenderError("cannot write " + quoted(options.output) + ": " +
                                  sf_strerror(out));
            framesWritten += keep;
        }
        progress.update(framesWritten);
    }
    progress.finish();

    if (framesRead == 0)
        throw RenderError("input " + quoted(source->name) + " holds no audio");

    RenderReport report;
    report.inputName = source->name;
    report.outputPath = options.output;
    report.outputFormat = formatName(format);
    report.sampleRate = source->sampleRate;
    report.inputChannels = source->channels;
    report.frames = framesWritten;
    report.pluginPath = plugin->path();
    report.pluginName = plugin->effectName();
    report.latencyFrames = static_cast<int>(latency);
    if (plugin->programCount() > 0)
        report.programName = plugin->programName(plugin->currentProgram());
    report.input = inputMeter.levels();
    report.output = outputMeter.levels();
    report.gainReductionKnown = gainReduction.known();
    report.maxGainReductionDb = gainReduction.max();
    report.meanGainReductionDb = gainReduction.mean();
    report.meters = readMeters(*plugin);

    // Close the audio file before committing anything, so that a failure
    // to finish it leaves neither file behind.
    sf_write_sync(out);
    if (sf_close(outCloser.release()) != 0)
        throw RenderError("cannot write " + quoted(options.output));
    if (!options.saveStatePath.empty()) {
        PendingFile stateFile(options.saveStatePath);
        writeStateFile(stateFile, options.saveStatePath, savedState);
        stateFile.commit();
    }
    audioFile.commit();

    const std::string text = options.json ? formatReportJson(report) : formatReportText(report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

int list(const Options& options)
{
    std::unique_ptr<PluginInstance> plugin = loadPlugin(options, 44100.0);
    std::printf("%s by %s\n\nPresets:\n", plugin->effectName().c_str(),
                plugin->vendorName().c_str());
    for (int i = 0; i < plugin->programCount(); ++i)
        std::printf("  %2d  %s\n", i, plugin->programName(i).c_str());
    std::printf("\nParameters (current value):\n");
    for (int i = 0; i < plugin->parameterCount(); ++i) {
        const std::string label = plugin->parameterLabel(i);
        const std::vector<std::string> choices = choiceTexts(*plugin, i);
        const std::string choiceList = choices.empty() ? "" : "  (" + joined(choices) + ")";
        std::printf("  %-12s %s%s\n", plugin->parameterName(i).c_str(),
                    withUnit(plugin->parameterDisplay(i), label).c_str(), choiceList.c_str());
    }
    return 0;
}

// One line, whatever the message holds.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

} // namespace
} // namespace korvel

int main(int argc, char** argv)
{
    using namespace korvel;
    signal(SIGINT, removePendingAndExit);
    signal(SIGTERM, removePendingAndExit);
    signal(SIGHUP, removePendingAndExit);
    try {
        const Options options = parseOptions(argc, argv);
        if (options.help) {
            std::fputs(usageText, stdout);
            return 0;
        }
        return options.list ? list(options) : render(options);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "korvel-render: %s (see korvel-render --help)\n",
                     oneLine(error.what()).c_str());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvel-render: %s\n", oneLine(error.what()).c_str());
        return 1;
    }
}
