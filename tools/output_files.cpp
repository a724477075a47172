#include "tools/output_files.h"

#include "tools/audio_source.h"
#include "tools/output_format.h"
#include "tools/render_common.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvel {

namespace {

// The temporary files pending, for the interrupt handler: it may run at
// any moment, so it reads only these fixed slots, through atomics. A batch
// keeps a whole album pending until its search ends, and renders run on
// several threads: a slot is claimed before its path is written, and the
// handler sees it only once it is.
constexpr int slotCount = maxPendingFiles;
struct Slot
{
    std::atomic<bool> claimed{false};
    std::atomic<bool> used{false};
    char path[4096];
};
Slot slots[slotCount];

// Files are made on several threads while the handler runs on one of the
// others: it marks the process as interrupted, waits for any file being
// made and recorded to be done (no thread stops in the middle, since those
// that make files hold interrupts back meanwhile), and then removes them
// all. A thread that would make a file after that waits for the end.
std::atomic<bool> interrupted{false};
std::atomic<int> filesBeingMade{0};

// Whether stderr is a terminal, where a progress bar may be showing.
std::atomic<bool> stderrIsTerminal{false};

void removePendingAndExit(int signalNumber)
{
    interrupted.store(true);
    while (filesBeingMade.load() > 0) {
    }
    for (Slot& slot : slots)
        if (slot.used.load())
            unlink(slot.path);
    // A line of its own, over the bar where one is drawn.
    static const char clear[] = "\r\033[K";
    static const char said[] = "korvel-render: interrupted\n";
    if (stderrIsTerminal.load() && write(STDERR_FILENO, clear, sizeof clear - 1) < 0) {
    }
    if (write(STDERR_FILENO, said, sizeof said - 1) < 0) {
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

const int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

int claimSlot(const std::string& path)
{
    for (int i = 0; i < slotCount; ++i) {
        bool taken = false;
        if (slots[i].claimed.compare_exchange_strong(taken, true)) {
            std::snprintf(slots[i].path, sizeof slots[i].path, "%s", path.c_str());
            slots[i].used.store(true);
            return i;
        }
    }
    return -1;
}

std::string errnoText()
{
    return std::strerror(errno);
}

} // namespace

std::string notAFileMessage(const std::string& path)
{
    return "output " + quoted(path) +
           " is a device, FIFO or socket, which korvel-render does not replace; write to "
           "standard output (-) and redirect it there";
}

void removePendingFilesOnInterrupt()
{
    stderrIsTerminal.store(isatty(STDERR_FILENO) != 0);
    // An interrupt that the caller ignores (nohup, a shell's background job)
    // stays ignored.
    for (int signalNumber : interrupts) {
        struct sigaction current = {};
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        signal(signalNumber, removePendingAndExit);
    }
    // A file grown past the size limit (ulimit -f) is a write error that the
    // render reports, removing its partial file, not a signal that ends it.
    signal(SIGXFSZ, SIG_IGN);
}

HeldInterrupts::HeldInterrupts()
{
    sigset_t held;
    sigemptyset(&held);
    for (int signalNumber : interrupts)
        sigaddset(&held, signalNumber);
    pthread_sigmask(SIG_BLOCK, &held, &saved);
}

HeldInterrupts::~HeldInterrupts()
{
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

PendingFile::PendingFile(const std::string& path) : destination(path)
{
    const std::size_t slash = destination.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : destination.substr(0, slash + 1);
    const std::string base =
        slash == std::string::npos ? destination : destination.substr(slash + 1);
    struct stat info = {};
    const bool existing = stat(destination.c_str(), &info) == 0;
    if (base.empty() || base == "." || base == ".." || (existing && S_ISDIR(info.st_mode)))
        throw RenderError("output " + quoted(destination) + " names a folder, not a file");
    if (existing && !S_ISREG(info.st_mode))
        throw RenderError(notAFileMessage(destination));
    std::string pattern =
        folder + (slash == std::string::npos ? "/." : ".") + base + ".partial-XXXXXX";
    if (pattern.size() >= sizeof slots[0].path)
        throw RenderError("cannot write " + quoted(destination) + ": the name is too long");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    {
        // Created and recorded for the interrupt handler as one step.
        HeldInterrupts held;
        ++filesBeingMade;
        if (interrupted.load()) {
            --filesBeingMade;
            for (;;)
                pause();
        }
        descriptor = mkstemp(name.data());
        const int error = errno;
        if (descriptor >= 0) {
            slot = claimSlot(name.data());
            if (slot < 0) {
                close(descriptor);
                unlink(name.data());
            }
        }
        --filesBeingMade;
        if (descriptor < 0)
            throw RenderError("cannot write " + quoted(destination) + ": " + std::strerror(error));
        if (slot < 0)
            throw RenderError("cannot write " + quoted(destination) + ": too many pending files");
        temporary = name.data();
    }
    // mkstemp makes the file private. A file that replaces another keeps
    // its rights (and its owner, where that is allowed); a new one gets the
    // usual rights.
    if (existing) {
        fchmod(descriptor, info.st_mode & 07777);
        if (fchown(descriptor, info.st_uid, info.st_gid) != 0) {
            // Only root may give a file away; the user's own file stays theirs.
        }
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(descriptor, 0666 & ~mask);
    }
}

PendingFile::~PendingFile()
{
    HeldInterrupts held;
    if (descriptor >= 0)
        close(descriptor);
    if (!committed)
        unlink(temporary.c_str());
    slots[slot].used.store(false);
    slots[slot].claimed.store(false);
}

int PendingFile::release()
{
    const int d = descriptor;
    descriptor = -1;
    return d;
}

void PendingFile::writeAll(const std::vector<std::uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw RenderError("cannot write " + quoted(destination) + ": " + errnoText());
        written += static_cast<std::size_t>(n);
    }
}

void PendingFile::commitAll(const std::vector<PendingFile*>& files)
{
    for (PendingFile* file : files) {
        if (file->descriptor >= 0) {
            const int d = file->release();
            if (fsync(d) != 0 && errno != EINVAL) {
                close(d);
                throw RenderError("cannot write " + quoted(file->destination) + ": " + errnoText());
            }
            if (close(d) != 0)
                throw RenderError("cannot write " + quoted(file->destination) + ": " + errnoText());
        }
    }
    HeldInterrupts held;
    for (PendingFile* file : files) {
        if (std::rename(file->temporary.c_str(), file->destination.c_str()) != 0)
            throw RenderError("cannot write " + quoted(file->destination) + ": " + errnoText());
        file->committed = true;
    }
}

namespace {

bool isPipe(int descriptor)
{
    return lseek(descriptor, 0, SEEK_CUR) < 0;
}

// WAV takes 8 bits unsigned only.
int bitsOf(int subtype)
{
    return subtype == SF_FORMAT_PCM_S8 ? 0 : sampleBits(subtype);
}

void putLittle(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A WAV header for a stream whose length is not known: the sizes read as
// "as much as follows", as readers of streams expect.
std::vector<std::uint8_t> streamingWavHeader(int subtype, int sampleRate, int channels)
{
    const int bits = bitsOf(subtype);
    const bool floating = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    const std::uint32_t blockAlign = static_cast<std::uint32_t>(channels * bits / 8);
    std::vector<std::uint8_t> header;
    auto tag = [&](const char* text) { header.insert(header.end(), text, text + 4); };
    tag("RIFF");
    putLittle(header, 0xFFFFFFFFu, 4);
    tag("WAVE");
    tag("fmt ");
    putLittle(header, 16, 4);
    putLittle(header, floating ? 3 : 1, 2);
    putLittle(header, static_cast<std::uint32_t>(channels), 2);
    putLittle(header, static_cast<std::uint32_t>(sampleRate), 4);
    putLittle(header, static_cast<std::uint32_t>(sampleRate) * blockAlign, 4);
    putLittle(header, blockAlign, 2);
    putLittle(header, static_cast<std::uint32_t>(bits), 2);
    tag("data");
    putLittle(header, 0xFFFFFFFFu, 4);
    return header;
}

} // namespace

void checkStandardOutputTakes(int format)
{
    if (!isPipe(STDOUT_FILENO))
        return;
    const bool wavStream =
        (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && bitsOf(format & SF_FORMAT_SUBMASK) > 0;
    if (!formatStreams(format) || ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && !wavStream))
        throw UsageError(describeFormat(format) +
                         " cannot be written to a pipe; choose --format wav, au or raw, or name "
                         "a file");
}

AudioWriter::AudioWriter(const std::string& path, int format, double sampleRate,
                         const Encoding& encoding)
    : name(path), fileFormat(format)
{
    if (roundedBits(format) != 0)
        quantiser =
            std::make_unique<Quantiser>(roundedBits(format), dithered(format, encoding.dither));
    SF_INFO info = {};
    std::string error;
    info.samplerate = static_cast<int>(sampleRate);
    fileRate = info.samplerate;
    info.channels = encoding.channels == 1 ? 1 : 2;
    fileChannels = info.channels;
    info.format = format;
    if (path == "-") {
        name = "standard output";
        checkStandardOutputTakes(format);
        if (isPipe(STDOUT_FILENO) && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
            // libsndfile writes WAV only where it can go back to fill in the
            // sizes: the header is written here, the samples after it.
            const std::vector<std::uint8_t> header =
                streamingWavHeader(format & SF_FORMAT_SUBMASK, info.samplerate, info.channels);
            if (::write(STDOUT_FILENO, header.data(), header.size()) !=
                static_cast<ssize_t>(header.size()))
                throw RenderError("cannot write standard output: " + errnoText());
            info.format = SF_FORMAT_RAW | (format & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE;
        }
        sound = openSoundFile(name, STDOUT_FILENO, SFM_WRITE, info, false, error);
        // A pipe's header says "as much as follows"; a file's counts.
        bounded = !isPipe(STDOUT_FILENO) && sizesIn32Bits(format);
        bytesLeft = largestThirtyTwoBitData;
    } else {
        file = std::make_unique<PendingFile>(path);
        sound = openSoundFile(path, file->release(), SFM_WRITE, info, true, error);
        bounded = sizesIn32Bits(format);
        bytesLeft = largestThirtyTwoBitData;
    }
    if (sound == nullptr)
        throw RenderError("cannot write " + quoted(name) + ": " + error);
    // Integer formats clip at full scale rather than wrap around.
    sf_command(sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (formatIsLossy(format)) {
        double level = compressionLevel(format, encoding);
        int mode = bitrateMode(format, encoding);
        // libsndfile codes Vorbis and Opus at a variable rate only, and takes
        // MP3's mode after its level.
        if (sf_command(sound, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE ||
            ((format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III &&
             sf_command(sound, SFC_SET_BITRATE_MODE, &mode, sizeof mode) != SF_TRUE)) {
            const std::string why = sf_strerror(sound);
            sf_close(sound);
            sound = nullptr;
            throw RenderError("cannot set the coding of " + quoted(name) + ": " + why);
        }
    }
}

std::unique_ptr<AudioWriter> AudioWriter::temporaryCopy(int format, double sampleRate,
                                                        const Encoding& encoding)
{
    const char* folder = std::getenv("TMPDIR");
    const std::string base = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    return std::make_unique<AudioWriter>(base + "/korvel-render-copy", format, sampleRate,
                                         encoding);
}

AudioWriter::~AudioWriter()
{
    if (sound != nullptr)
        sf_close(sound);
}

void AudioWriter::write(const float* interleaved, int frames)
{
    if (bounded) {
        bytesLeft -= frames * bytesPerFrame(fileFormat);
        if (bytesLeft < 0)
            throw RenderError("cannot write " + quoted(name) +
                              ": the audio passes the 4 GiB that " +
                              describeFormat(fileFormat & SF_FORMAT_TYPEMASK) +
                              " can hold; name it .rf64, .w64, .caf or .flac");
    }
    if (fileChannels == 1) {
        mono.resize(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
            mono[static_cast<std::size_t>(i)] =
                0.5f * (interleaved[2 * static_cast<std::size_t>(i)] +
                        interleaved[2 * static_cast<std::size_t>(i) + 1]);
        interleaved = mono.data();
    }
    errno = 0;
    sf_count_t written = 0;
    if (quantiser) {
        steps.resize(static_cast<std::size_t>(fileChannels) * static_cast<std::size_t>(frames));
        quantiser->round(interleaved, steps.data(), steps.size());
        written = sf_writef_int(sound, steps.data(), frames);
    } else {
        written = sf_writef_float(sound, interleaved, frames);
    }
    if (written != frames) {
        const int error = errno;
        throw RenderError("cannot write " + quoted(name) + ": " +
                          (error != 0 ? std::strerror(error) : sf_strerror(sound)));
    }
}

void AudioWriter::finish()
{
    errno = 0;
    sf_write_sync(sound);
    SNDFILE* closing = sound;
    sound = nullptr;
    if (sf_close(closing) != 0) {
        const int error = errno;
        throw RenderError("cannot write " + quoted(name) +
                          (error != 0 ? ": " + std::string(std::strerror(error)) : ""));
    }
}

} // namespace korvel
