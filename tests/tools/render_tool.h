// Running korvel-render as its users do, for its tests: a separate
// process, files in and out, read back and measured by libsndfile and
// libebur128, and a small JSON reader for its reports.
#pragma once

#include <ebur128.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace render_tool {

inline const std::string tool = KORVEL_RENDER_PATH;
inline const std::string fakePlugin = std::string(FAKE_PLUGIN_DIR) + "/fake_plugin_good.so";

// Swaps the last part of the tool's path for korvel.so, so /build/korvel-render leads to
// /build/korvel.so. An empty result means that no readable plug-in is there.
inline std::string korvelPlugin()
{
    const std::string path = tool.substr(0, tool.rfind('/')) + "/korvel.so";
    return access(path.c_str(), R_OK) == 0 ? path : "";
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test's body:
// inside a helper it would leave only the helper and the test would go on.
#define SKIP_WITHOUT_KORVEL()                                                                      \
    if (korvelPlugin().empty())                                                                    \
    GTEST_SKIP() << "korvel.so is not built next to korvel-render"

// A file that cannot be opened gives an empty string, the same as an empty file; use exists()
// where the difference matters.
inline std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Within single quotes the shell takes everything literally except the quote itself. Each one
// therefore closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
inline std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct ToolRun
{
    // The exit code, or -1 when the shell that ran the command did not exit normally.
    int status;
    std::string out;
    std::string err;
};

// A fresh folder per test, removed afterwards.
// The names in a folder, but . and ..
inline std::set<std::string> entriesOf(const std::string& path)
{
    std::set<std::string> names;
    // A folder that cannot be opened counts as empty, so a caller polling it needs no error
    // handling.
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

// Owns a folder on disk for as long as it lives. Hand it on by reference, as runTool() takes it:
// the destructor of a copy would remove the folder under the original.
class Folder
{
  public:
    Folder()
    {
        std::string pattern = ::testing::TempDir() + "/korvel-render-test-XXXXXX";
        // mkdtemp() writes the chosen name over the X's, so it needs a writable buffer with its
        // own terminating null.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        path = mkdtemp(name.data());
    }
    ~Folder() { std::system(("rm -rf " + shellQuoted(path)).c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::set<std::string> entries() const { return entriesOf(path); }
    std::string path;
};

// environment: assignments put before the command, for example
// "ASAN_OPTIONS=detect_leaks=0".
inline ToolRun runTool(const Folder& folder, const std::vector<std::string>& arguments,
                       const std::string& environment = "")
{
    // The environment goes in unquoted so that the shell splits several assignments into separate
    // words for env. The tool's path and each argument are quoted, so spaces in them survive.
    std::string command =
        (environment.empty() ? "" : "env " + environment + " ") + shellQuoted(tool);
    for (const std::string& argument : arguments)
        command += " " + shellQuoted(argument);
    const std::string out = folder / "stdout.txt";
    const std::string err = folder / "stderr.txt";
    // Input comes from /dev/null, so a tool that reads standard input meets its end at once
    // instead of waiting on the test's terminal.
    command += " >" + shellQuoted(out) + " 2>" + shellQuoted(err) + " </dev/null";
    const int status = std::system(command.c_str());
    ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
    // Both capture files are removed before returning, so that folder.entries() afterwards shows
    // only what the test and the tool put there.
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// In a child process: becomes the tool, run with `arguments`.
[[noreturn]] inline void execTool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = {tool};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of `words`, so that vector must be complete before this
    // one is filled; growing it later could move the strings. execv() also needs the closing null
    // pointer.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    // Reached only when execv() failed. _exit() leaves without running the exit handlers or
    // flushing the stdio buffers that the child inherited from the test process; 127 is the code a
    // shell gives for a command it cannot find.
    _exit(127);
}

// How an interrupted run ended: its wait status, and whether a temporary
// file of it had been seen.
struct Interrupted
{
    // As waitpid() gives it, not an exit code: read it with WIFEXITED, WIFSIGNALED and their
    // companions.
    int status;
    bool pending;
};

// Whether `folder` holds a temporary file of the tool's.
inline bool holdsPartialFile(const std::string& folder)
{
    for (const std::string& name : entriesOf(folder))
        if (name.find(".partial-") != std::string::npos)
            return true;
    return false;
}

// Starts the tool, its output thrown away, and sends it `signal`: at once
// when afterPendingMs is negative, else once a temporary file shows in
// `folder` and afterPendingMs more have passed (unless it has ended). With
// afterPendingMs 0 the signal lands while the file is pending whatever the
// machine's speed or load: the tool is stopped as soon as the file shows,
// the file is looked for again while it stands still, and the signal is
// sent before it goes on.
inline Interrupted interruptTool(const std::vector<std::string>& arguments,
                                 const std::string& folder, int signal, int afterPendingMs)
{
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execTool(arguments);
    }
    Interrupted result = {0, false};
    bool exited = child < 0;
    if (afterPendingMs >= 0) {
        while (!result.pending && !exited) {
            exited = waitpid(child, &result.status, WNOHANG) == child;
            result.pending = holdsPartialFile(folder);
            if (!result.pending)
                usleep(500);
        }
        if (!exited && afterPendingMs == 0) {
            kill(child, SIGSTOP);
            int stopped = 0;
            waitpid(child, &stopped, WUNTRACED);
            if (WIFSTOPPED(stopped)) {
                result.pending = holdsPartialFile(folder);
                kill(child, signal);
                kill(child, SIGCONT);
            } else {
                exited = true;
                result.status = stopped;
            }
        } else if (!exited) {
            usleep(static_cast<useconds_t>(afterPendingMs) * 1000);
        }
    }
    if (!exited) {
        if (afterPendingMs != 0)
            kill(child, signal);
        waitpid(child, &result.status, 0);
    }
    return result;
}

// Whether ffmpeg is there, as an independent decoder and meter.
inline bool haveFfmpeg()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

// Audio read back from a file: interleaved samples and the file's header.
struct Audio
{
    SF_INFO info = {};
    std::vector<float> samples;
    // Samples are interleaved: in a stereo file, frame 3 of channel 1 is at 3 * 2 + 1 = 7.
    float at(long frame, int channel) const
    {
        return samples[static_cast<std::size_t>(frame * info.channels + channel)];
    }
};

inline Audio readAudio(const std::string& path)
{
    Audio audio;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &audio.info);
    if (file == nullptr) {
        // ADD_FAILURE marks the test as failed but lets it run on; the fatal ASSERT macros cannot
        // be used in a function that returns a value. The caller gets an Audio without samples.
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return audio;
    }
    audio.samples.resize(static_cast<std::size_t>(audio.info.frames * audio.info.channels));
    sf_readf_float(file, audio.samples.data(), audio.info.frames);
    sf_close(file);
    return audio;
}

// Writes `frames` frames; sample(frame, channel) gives each value.
inline void writeAudio(const std::string& path, int channels, int rate, long frames, int format,
                       const std::function<float(long, int)>& sample)
{
    SF_INFO info = {};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A fatal assertion returns from this function only, which is why it returns void; the calling
    // test continues unless it checks for the failure itself.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] = sample(i, c);
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

const int floatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Whether this libsndfile writes stereo `format` at `rate`.
inline bool canWrite(int format, int rate = 48000)
{
    SF_INFO probe = {};
    probe.channels = 2;
    probe.samplerate = rate;
    probe.format = format;
    return sf_format_check(&probe) != 0;
}

// A lively test signal: a chord with a beat, peaking near `peak`.
inline float music(long i, int channel, double rate, double peak)
{
    const double t = static_cast<double>(i) / rate;
    // Swings between 0.55 and 1. The eighth power narrows the swell to a short pulse, and taking
    // the absolute value makes two of them a second, at 0.25 s and 0.75 s.
    const double beat = 0.55 + 0.45 * std::pow(std::fabs(std::sin(M_PI * 2.0 * t)), 8.0);
    // The amplitudes add up to 1 + 0.6 + 0.4 = 2, so the division by 2 below keeps every sample
    // within `peak`. The middle note differs between the channels, so that left and right are not
    // the same signal.
    const double tone = std::sin(2.0 * M_PI * 110.0 * t) +
                        0.6 * std::sin(2.0 * M_PI * (channel == 0 ? 277.2 : 329.6) * t) +
                        0.4 * std::sin(2.0 * M_PI * 1661.0 * t + 0.7);
    return static_cast<float>(peak * beat * tone / 2.0);
}

// The highest true peak of all channels in dB relative to full scale: a peak of 0.5 gives about
// -6.02. Silence gives minus infinity, the logarithm of 0.
inline double truePeakDb(const Audio& audio)
{
    ebur128_state* meter =
        ebur128_init(static_cast<unsigned>(audio.info.channels),
                     static_cast<unsigned long>(audio.info.samplerate), EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(meter, audio.samples.data(),
                             static_cast<std::size_t>(audio.info.frames));
    double peak = 0.0;
    for (int c = 0; c < audio.info.channels; ++c) {
        double value = 0.0;
        ebur128_true_peak(meter, static_cast<unsigned>(c), &value);
        peak = std::max(peak, value);
    }
    ebur128_destroy(&meter);
    return 20.0 * std::log10(peak);
}

// The comparison is strict, so the first of several equally loud frames wins. Audio without frames
// gives 0, which is then no valid index.
inline long loudestFrame(const Audio& audio, int channel)
{
    long best = 0;
    for (long i = 1; i < audio.info.frames; ++i)
        if (std::fabs(audio.at(i, channel)) > std::fabs(audio.at(best, channel)))
            best = i;
    return best;
}

// --- A small JSON reader, enough to check the report --------------------------

struct Json
{
    enum Kind
    {
        Null,
        Bool,
        Number,
        String,
        Array,
        Object
    } kind = Null;
    double number = 0.0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;
    // An absent key gives one shared Null value instead of an error, so lookups can be chained, as
    // in report["a"]["b"], and end in Null wherever the path breaks off.
    const Json& operator[](const std::string& key) const
    {
        static const Json missing;
        auto found = members.find(key);
        return found == members.end() ? missing : found->second;
    }
};

// A recursive descent over the text: parse() looks at the next character, picks the kind of value
// and calls itself for members and items. The text is held by reference and must outlive the
// reader. Tests of s[i] may fall on i == s.size(), where a string yields a null character that
// matches no JSON sign, so text cut short fails cleanly.
class JsonReader
{
  public:
    explicit JsonReader(const std::string& text) : s(text) {}
    // Succeeds only if nothing but white space follows the value. The position is not reset, so a
    // reader serves for one call.
    bool read(Json& value)
    {
        if (!parse(value))
            return false;
        skip();
        return i == s.size();
    }

  private:
    void skip()
    {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
    }
    // Moves on only after a full match, so that a failed try leaves the position for the next one.
    bool literal(const char* word)
    {
        const std::string w = word;
        if (s.compare(i, w.size(), w) != 0)
            return false;
        i += w.size();
        return true;
    }
    bool parseString(std::string& out)
    {
        if (s[i] != '"')
            return false;
        for (++i; i < s.size() && s[i] != '"'; ++i) {
            if (static_cast<unsigned char>(s[i]) < 0x20)
                return false;
            if (s[i] == '\\') {
                ++i;
                if (i >= s.size())
                    return false;
                if (s[i] == 'u') {
                    if (i + 4 >= s.size())
                        return false;
                    // The four digits are skipped unread and the character counts as a single '?',
                    // so do not compare text that holds such escapes.
                    out += '?';
                    i += 4;
                } else if (std::string("\"\\/bfnrt").find(s[i]) == std::string::npos) {
                    return false;
                } else {
                    out += s[i] == 'n' ? '\n' : s[i] == 't' ? '\t' : s[i];
                }
            } else {
                out += s[i];
            }
        }
        if (i >= s.size())
            return false;
        ++i;
        return true;
    }
    bool parse(Json& v)
    {
        skip();
        if (i >= s.size())
            return false;
        if (s[i] == '{') {
            v.kind = Json::Object;
            ++i;
            skip();
            if (s[i] == '}')
                return ++i, true;
            for (;;) {
                skip();
                std::string key;
                if (!parseString(key))
                    return false;
                skip();
                // The colon is passed before the value is parsed, straight into its place in the
                // map.
                if (s[i++] != ':' || !parse(v.members[key]))
                    return false;
                skip();
                if (s[i] == '}')
                    return ++i, true;
                if (s[i++] != ',')
                    return false;
            }
        }
        if (s[i] == '[') {
            v.kind = Json::Array;
            ++i;
            skip();
            if (s[i] == ']')
                return ++i, true;
            for (;;) {
                // The item is added first and parsed in place. The reference stays valid because
                // parsing it grows only the item's own containers, not this vector.
                v.items.emplace_back();
                if (!parse(v.items.back()))
                    return false;
                skip();
                if (s[i] == ']')
                    return ++i, true;
                if (s[i++] != ',')
                    return false;
            }
        }
        if (s[i] == '"') {
            v.kind = Json::String;
            return parseString(v.text);
        }
        if (literal("null"))
            return v.kind = Json::Null, true;
        if (literal("true") || literal("false"))
            return v.kind = Json::Bool, true;
        // strtod() stops at the first character it cannot use, and `end` shows how far it came:
        // for 12.5, it moves the position by 4, to the comma. No progress means that no value
        // starts here.
        const char* start = s.c_str() + i;
        char* end = nullptr;
        v.number = std::strtod(start, &end);
        if (end == start)
            return false;
        v.kind = Json::Number;
        i += static_cast<std::size_t>(end - start);
        return true;
    }
    const std::string& s;
    std::size_t i = 0;
};

// Generated material for deliveries, a few seconds each. Noise comes from
// a fixed generator, so every run renders the same files.
struct Noise
{
    std::uint32_t state = 12345;
    float next()
    {
        // Unsigned arithmetic wraps at 2^32, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits give 0 to 16777215, which a float holds exactly. Divided by 8388608
        // and less 1, they range from -1 to just below 1.
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// Integrated loudness of a file by libebur128.
inline double loudnessOf(const Audio& audio)
{
    ebur128_state* meter =
        ebur128_init(static_cast<unsigned>(audio.info.channels),
                     static_cast<unsigned long>(audio.info.samplerate), EBUR128_MODE_I);
    ebur128_add_frames_float(meter, audio.samples.data(),
                             static_cast<std::size_t>(audio.info.frames));
    double loudness = 0.0;
    // Silence, or audio too short for one measuring block, gives minus infinity.
    ebur128_loudness_global(meter, &loudness);
    ebur128_destroy(&meter);
    return loudness;
}

} // namespace render_tool
