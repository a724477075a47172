// Writing korvel-render's outputs without ever leaving half a file: each is
// written under a temporary name in its destination folder and renamed into
// place only when complete. An interrupt (SIGINT, SIGTERM, SIGHUP) removes
// every temporary file that is still pending and leaves existing files as
// they were.
#pragma once

#include <signal.h>

#include "tools/output_format.h"
#include "tools/quantiser.h"
#include <cstdint>

#include <memory>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

namespace korvel {

// How many files may be pending at once in one process.
constexpr int maxPendingFiles = 1024;
// An album keeps every track pending until its search ends, beside its
// state file and the files of renders in flight: the most tracks it takes.
constexpr int maxAlbumTracks = 1000;

// Installs the interrupt handlers that remove pending files (leaving
// ignored interrupts ignored), and takes a file grown past the size limit
// as a write error. Call once, before any PendingFile exists.
void removePendingFilesOnInterrupt();

// Why an output that exists and is neither a file nor a folder is refused.
std::string notAFileMessage(const std::string& path);

// Runs `body` with SIGINT, SIGTERM and SIGHUP held back on the calling
// thread; they are delivered when it returns. Threads started inside start
// with them blocked, so that only the caller's thread takes them.
class HeldInterrupts
{
  public:
    HeldInterrupts();
    ~HeldInterrupts();
    HeldInterrupts(const HeldInterrupts&) = delete;
    HeldInterrupts& operator=(const HeldInterrupts&) = delete;

  private:
    sigset_t saved;
};

class PendingFile
{
  public:
    // Creates the temporary file next to `path`. Throws RenderError when it
    // cannot, or when `path` names a folder.
    explicit PendingFile(const std::string& path);
    // Removes the temporary file unless it was committed.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& path() const { return destination; }
    const std::string& temporaryPath() const { return temporary; }
    int fd() const { return descriptor; }
    // Hands the descriptor over (to libsndfile, which closes it).
    int release();
    void writeAll(const std::vector<std::uint8_t>& bytes);

    // Renames the files into place, with interrupts held back, so that an
    // interrupt leaves either all of them or none in place. Throws
    // RenderError when a file cannot be closed or renamed.
    static void commitAll(const std::vector<PendingFile*>& files);

  private:
    std::string destination;
    std::string temporary;
    int descriptor = -1;
    int slot = -1;
    bool committed = false;
};

// The audio output: a pending file, or standard output for "-" (any format
// when standard output is a file; WAV, AU or raw samples when it is a pipe).
class AudioWriter
{
  public:
    // Throws UsageError for a format that cannot be written to a pipe,
    // RenderError when the file cannot be written. `encoding` sets a lossy
    // format's coding and the dither of whole-step samples.
    AudioWriter(const std::string& path, int format, double sampleRate,
                const Encoding& encoding = {});
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // A writer of `format` into a temporary file that is never committed:
    // what a render to standard output would write, to be read back.
    static std::unique_ptr<AudioWriter> temporaryCopy(int format, double sampleRate,
                                                      const Encoding& encoding);

    // Interleaved stereo frames (mixed here for a mono file).
    void write(const float* interleaved, int frames);
    // Completes the audio; the file is then ready to commit.
    void finish();
    // The pending file to commit, or null for standard output.
    PendingFile* pending() { return file.get(); }
    bool toStandardOutput() const { return file == nullptr; }
    int format() const { return fileFormat; }
    int channels() const { return fileChannels; }
    int sampleRate() const { return fileRate; }
    // Where the finished audio can be read back before it is committed;
    // empty for standard output.
    std::string writtenPath() const { return file ? file->temporaryPath() : std::string(); }

  private:
    std::string name;
    int fileFormat = 0;
    int fileChannels = 2;
    int fileRate = 0;
    std::vector<float> mono; // the mix, for a mono file
    // A file whose sizes are 32 bits: the bytes it may still take.
    bool bounded = false;
    std::int64_t bytesLeft = 0;
    // For 8, 16 and 24-bit samples, which are rounded here.
    std::unique_ptr<Quantiser> quantiser;
    std::vector<int> steps;
    std::unique_ptr<PendingFile> file;
    SNDFILE* sound = nullptr;
};

// Whether standard output can take `format` ("-" as OUT). Throws UsageError
// when it cannot.
void checkStandardOutputTakes(int format);

} // namespace korvel
