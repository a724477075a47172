/*
 * Supplies audio to the renderer as separate left and right float channels, from a sound file,
 * standard input or a built-in programme. openSource() picks the source, whose constructor fills
 * in rate, channel count and length; read() is then called repeatedly until it returns 0. File
 * opening goes through openSoundFile(), which turns libsndfile's errors into readable text.
 * FileSource throws RenderError for input it cannot use, but only records a warning for a file cut
 * short.
 */
#include "tools/audio_source.h"

#include "tools/render_common.h"

#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace korvel {

namespace {

// libsndfile's text without its "System error : " or "Error : " lead-in
// and its closing full stop.
std::string libraryText(std::string text)
{
    // Finding the lead at position 0 is a starts-with test, so the same words further on are left
    // alone. "Error : Bad file." becomes "Bad file".
    for (const char* lead : {"System error : ", "Internal error : ", "Error : "})
        if (text.rfind(lead, 0) == 0)
            text.erase(0, std::strlen(lead));
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Why a file could not be opened for reading, in the user's terms: what
// the file system says of the path first, then what libsndfile made of
// the file (its code, and its text where that tells more).
std::string readFailure(const std::string& path, int code, const std::string& text)
{
    struct stat info = {};
    // An empty path means the input came as a descriptor, so there is nothing to ask the file
    // system about.
    if (!path.empty() && path != "-") {
        if (stat(path.c_str(), &info) != 0)
            return std::strerror(errno);
        if (S_ISDIR(info.st_mode))
            return "it is a folder, not an audio file";
        // Only a regular file is judged by its size, since pipes and devices may report 0 while
        // holding data.
        if (S_ISREG(info.st_mode) && info.st_size == 0)
            return "the file is empty";
        if (access(path.c_str(), R_OK) != 0)
            return std::strerror(errno);
    }
    switch (code) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "not an audio format libsndfile reads";
    case SF_ERR_SYSTEM:
        return libraryText(text);
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "its samples are in an encoding libsndfile cannot read (" + libraryText(text) + ")";
    default:
        // libsndfile's own words name a damaged chunk ("No 'data' chunk
        // marker"), but not the names of its structures.
        return "its header is damaged or incomplete" +
               (text.find("SF_") == std::string::npos ? " (" + libraryText(text) + ")" : "");
    }
}

} // namespace

SNDFILE* openSoundFile(const std::string& path, int descriptor, int mode, SF_INFO& info,
                       bool closeDescriptor, std::string& error)
{
    // libsndfile keeps the error of a failed open in state shared by the whole process, which
    // sf_error(nullptr) reads. The lock spans both the open and the reading of the error, so
    // another thread opening through here cannot replace it in between.
    static std::mutex opening;
    std::lock_guard<std::mutex> held(opening);
    SNDFILE* file = descriptor >= 0
                        ? sf_open_fd(descriptor, mode, &info, closeDescriptor ? SF_TRUE : SF_FALSE)
                        : sf_open(path.c_str(), mode, &info);
    if (file == nullptr) {
        const int code = sf_error(nullptr);
        const std::string text = sf_strerror(nullptr);
        error = mode == SFM_READ ? readFailure(descriptor >= 0 ? "" : path, code, text)
                                 : libraryText(text);
    }
    return file;
}

FileSource::FileSource(const std::string& path, const SF_INFO* headerless)
{
    const bool standardInput = path == "-";
    name = standardInput ? "standard input" : path;
    // libsndfile wants a zeroed SF_INFO when reading, except for headerless data, where the caller
    // has to describe the format itself.
    SF_INFO info = headerless != nullptr ? *headerless : SF_INFO{};
    std::string error;
    file = openSoundFile(path, standardInput ? STDIN_FILENO : -1, SFM_READ, info, false, error);
    if (file == nullptr)
        throw RenderError("cannot read input " + quoted(name) + ": " + error +
                          (standardInput ? " (standard input takes a WAV or AU stream)" : ""));
    if (info.channels < 1 || info.channels > 2) {
        // A throwing constructor never reaches the destructor, so the file is closed by hand
        // before this throw and the next.
        sf_close(file);
        throw RenderError("input " + quoted(name) + " has " + std::to_string(info.channels) +
                          " channels; only mono and stereo are supported");
    }
    if (info.samplerate <= 0) {
        sf_close(file);
        throw RenderError("input " + quoted(name) + " has no valid sample rate");
    }
    sampleRate = info.samplerate;
    channels = info.channels;
    // A stream's header may promise anything: no estimate for it.
    const bool plausible = !standardInput && info.frames > 0 &&
                           info.frames < std::numeric_limits<std::int64_t>::max() / 4;
    // 0 stands for an unknown length, not for an empty input.
    totalFrames = plausible ? static_cast<std::int64_t>(info.frames) : 0;
    format = info.format;

    // libsndfile reads what a cut file holds and notes in its log what the
    // header promised: "data : 3528000 (should be 1764000)".
    std::vector<char> log(16384, '\0');
    // One byte fewer than the buffer is offered, so the text stays terminated even when the log
    // fills it.
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    const std::string text(log.data());
    const std::size_t data = text.find("\ndata : ");
    const std::size_t line = text.find('\n', data + 1);
    const std::size_t should = text.find("(should be ", data);
    // The "should be" must stand on the data line itself; one from a later chunk's line does not
    // count.
    if (data != std::string::npos && should != std::string::npos && should < line) {
        // The offsets skip the matched text: 8 characters of "\ndata : " including the line break,
        // and 11 of "(should be ". In the example above, promised is 3528000 and present 1764000,
        // so a warning follows.
        const long long promised = std::atoll(text.c_str() + data + 8);
        const long long present = std::atoll(text.c_str() + should + 11);
        if (promised > present && present >= 0)
            warnings.push_back("cut short: the header promises " + std::to_string(promised) +
                               " bytes of audio, " + std::to_string(present) + " are there (" +
                               std::to_string(info.frames) + " frames rendered)");
    }
}

FileSource::~FileSource()
{
    sf_close(file);
}

int FileSource::read(float* left, float* right, int frames)
{
    buffer.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
    const sf_count_t got = sf_readf_float(file, buffer.data(), frames);
    if (got < 0 || sf_error(file) != SF_ERR_NO_ERROR)
        throw RenderError("cannot read input " + quoted(name) + ": " + sf_strerror(file));
    // NaN and infinity become silence and are counted. The scan covers the whole buffer even after
    // a short read; leftovers from an earlier call are finite already, so they are not counted
    // twice.
    for (float& sample : buffer)
        if (!std::isfinite(sample)) {
            sample = 0.0f;
            ++replaced;
        }
    for (sf_count_t i = 0; i < got; ++i) {
        const float l = buffer[static_cast<std::size_t>(i * channels)];
        left[i] = l;
        // Samples are interleaved, left at 2i and right at 2i + 1. Mono goes to both sides.
        right[i] = channels == 2 ? buffer[static_cast<std::size_t>(i * 2 + 1)] : l;
    }
    return static_cast<int>(got);
}

DemoSource::DemoSource() : programme(makeDemoProgramme(44100.0))
{
    sampleRate = programme.sampleRate;
    channels = 2;
    totalFrames = static_cast<std::int64_t>(programme.left.size());
    name = "built-in demo programme";
}

int DemoSource::read(float* left, float* right, int frames)
{
    const std::int64_t remaining = totalFrames - position;
    // The last call returns only what is left, and later ones return 0. The minimum is taken in 64
    // bits, and the cast is sound because the result never exceeds frames.
    const int count = static_cast<int>(std::min<std::int64_t>(frames, remaining));
    std::copy_n(programme.left.begin() + position, count, left);
    std::copy_n(programme.right.begin() + position, count, right);
    position += count;
    return count;
}

std::unique_ptr<Source> openSource(const std::string& input, bool demo)
{
    // The demo wins over a given input, which is then not opened at all.
    if (demo)
        return std::make_unique<DemoSource>();
    return std::make_unique<FileSource>(input);
}

} // namespace korvel
