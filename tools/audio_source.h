// Where a render's audio comes from: a file, standard input or the demo
// programme, read as stereo frames.
#pragma once

#include "tools/demo_programme.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;
struct SF_INFO;

namespace korvel {

// sf_open (descriptor < 0) or sf_open_fd. libsndfile keeps the reason for a
// failed open in one place for every thread, so the files of a parallel
// batch are opened one at a time, and `error` gets this open's reason.
SNDFILE* openSoundFile(const std::string& path, int descriptor, int mode, SF_INFO& info,
                       bool closeDescriptor, std::string& error);

class Source
{
  public:
    virtual ~Source() = default;
    // Up to `frames` stereo frames into left and right; 0 at the end.
    // Throws RenderError when the audio cannot be read.
    virtual int read(float* left, float* right, int frames) = 0;
    // The samples read so far that were not finite (NaN, infinity) and were
    // given as 0, as the plug-in takes them.
    virtual std::int64_t replacedSamples() const { return 0; }

    double sampleRate = 44100.0;
    int channels = 2;
    std::int64_t totalFrames = 0; // an estimate for progress; 0 when unknown
    std::string name;
    int format = 0; // the libsndfile format of a file source; 0 otherwise
    // What is wrong with the input but does not stop the render, for the
    // report: a file shorter than its header says.
    std::vector<std::string> warnings;
    // The input's own rate, when the audio was converted to sampleRate.
    double convertedFrom = 0.0;
};

// A file libsndfile reads, mono or stereo; "-" reads standard input, which
// must then be a stream libsndfile reads in order (WAV, AU).
class FileSource : public Source
{
  public:
    // headerless: the format, rate and channels of a raw file, which it
    // cannot tell itself; null for every other file.
    explicit FileSource(const std::string& path, const SF_INFO* headerless = nullptr);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    int read(float* left, float* right, int frames) override;
    std::int64_t replacedSamples() const override { return replaced; }

  private:
    SNDFILE* file = nullptr;
    std::vector<float> buffer;
    std::int64_t replaced = 0;
};

class DemoSource : public Source
{
  public:
    DemoSource();
    int read(float* left, float* right, int frames) override;

  private:
    DemoProgramme programme;
    std::int64_t position = 0;
};

// The source IN names, or the demo programme when `demo` is set.
std::unique_ptr<Source> openSource(const std::string& input, bool demo);

} // namespace korvel
