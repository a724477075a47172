// Which file format korvel-render writes, and under which names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// A format the tool writes. name: what --format takes; extensions: the
// file name endings that choose it, space-separated; major: libsndfile's
// container; subtypes: its sample encodings in order of preference for
// plain input; streams: libsndfile, or the tool, can write it to a pipe.
struct OutputFormat
{
    const char* name;
    const char* extensions;
    int major;
    int subtypes[3];
    bool streams;
};

// The format named (lower case), or null.
const OutputFormat* findOutputFormat(const std::string& name);
// "wav, flac, ..." for messages.
std::string outputFormatNames();

// The output's libsndfile format: `formatName` when given, else the format
// the output's extension names, else the input's (WAV for the demo). The
// input's sample encoding is kept where the container takes it; a codec
// stays only in its own container. Throws UsageError for an extension this
// tool knows as audio but cannot write, RenderError when libsndfile cannot
// write the format.
// bits: --bits, 8, 16, 24 or 32 for whole steps, -1 for float, 0 to keep
// the input's encoding; a container that cannot hold them is refused with
// UsageError.
int chooseOutputFormat(const std::string& formatName, const std::string& outputPath,
                       int inputFormat, int bits = 0);

// Whether a format can be written where nothing can be rewritten: a pipe.
bool formatStreams(int format);

// WAV and AIFF count their sizes in 32 bits: the audio of one file stops
// short of 4 GiB, less room for its other chunks.
constexpr std::int64_t largestThirtyTwoBitData = 0xFFFFFFFFLL - 65536;
bool sizesIn32Bits(int format);
// The bits of one sample of plain samples, the bytes of one stereo frame;
// 0 for a codec.
int sampleBits(int format);
std::int64_t bytesPerFrame(int format);

// The format for an output of `frames` stereo frames: a WAV too long for
// its sizes becomes RF64 (WAV with 64-bit sizes, which readers of WAV
// read); an AIFF too long is refused with UsageError. `frames` 0 (not
// known) changes nothing: the writer stops at the limit instead.
int formatForLength(int format, std::int64_t frames);

// The output's sample rate: `asked` (--rate) when given, else the input's,
// but for Opus, which takes 48000, 24000, 16000, 12000 and 8000 Hz only:
// another input rate becomes 48000 Hz, and another --rate is refused with
// UsageError.
double outputRate(int format, double inputRate, int asked);

// Whether a file in `format` holds the float samples given as they are
// (float and double encodings); every other encoding rounds them to whole
// steps or codes them.
bool formatKeepsSamples(int format);
// Whether `format` codes the samples with loss (MP3, Vorbis, Opus).
bool formatIsLossy(int format);

// Dither before samples are rounded to whole steps: Automatic is TPDF
// for 8, 16 and 24-bit outputs, which hold fewer bits than the float signal.
enum class Dither
{
    Automatic,
    None,
    Tpdf
};

// How the samples are coded. quality, bitrateMode: a lossy codec's quality
// from 0 (smallest file) to 10 (best) and libsndfile's bit-rate mode
// (SF_BITRATE_MODE_CONSTANT, ...); unset, each codec takes its default for
// delivery: MP3 at 320 kbit/s constant, Vorbis at quality 8 and Opus at
// quality 10 (both always variable). dither: for whole-step samples.
// channels: of the file written.
struct Encoding
{
    std::optional<double> quality;
    std::optional<int> bitrateMode;
    Dither dither = Dither::Automatic;
    // 1: the plug-in's stereo output mixed to mono, (left + right) / 2.
    int channels = 2;
};

// The compression level (0 best to 1 smallest) and bit-rate mode libsndfile
// is given for `format` under `encoding`.
double compressionLevel(int format, const Encoding& encoding);
int bitrateMode(int format, const Encoding& encoding);

// The bits of the whole steps that `format` rounds samples to: 8, 16 or 24
// (the depths that the tool rounds and dithers itself); 0 for any other.
int roundedBits(int format);

// Whether `format` is dithered under `dither`. Throws UsageError when TPDF
// is asked of a format that is not rounded to 8, 16 or 24 bits.
bool dithered(int format, Dither dither);

// "WAV, Signed 24 bit PCM".
std::string describeFormat(int format);

std::string extensionOf(const std::string& path);

// Where a render into `folder` writes `input`: under the input's own file
// name, its extension changed to the first one of `formatName` when that
// is given and the input's is not one of its.
std::string outputInFolder(const std::string& folder, const std::string& input,
                           const std::string& formatName);

} // namespace korvel
