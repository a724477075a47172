/*
 * Decides what kind of audio file a render becomes and answers questions about libsndfile format
 * codes, which join a container (major) and a sample encoding or codec (subtype) in one int. One
 * table drives the choice: names, extensions and input containers are looked up in it, then a
 * subtype is picked that libsndfile accepts in that container. The chosen code is passed to the
 * small queries on depth, size, rate and coding, which AudioWriter also uses to set up rounding,
 * size limits and compression. Nothing is kept between calls; impossible requests throw
 * UsageError.
 */
#include "tools/output_format.h"

#include "tools/render_common.h"

#include <sndfile.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace korvel {

namespace {

// Row order matters: chooseOutputFormat falls back to row 0 (WAV) and formatForMajor to row 3 (Ogg
// Vorbis), so new rows belong at the end. Within a row, the first extension is the one given to
// renamed files, and subtypes are tried from left to right, with 0 for an empty place.
const OutputFormat formats[] = {
    {"wav", "wav wave", SF_FORMAT_WAV, {SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, 0}, true},
    {"flac", "flac", SF_FORMAT_FLAC, {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, 0}, false},
    {"aiff", "aiff aif", SF_FORMAT_AIFF, {SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, 0}, false},
    {"ogg", "ogg oga", SF_FORMAT_OGG, {SF_FORMAT_VORBIS, 0, 0}, false},
    {"opus", "opus", SF_FORMAT_OGG, {SF_FORMAT_OPUS, 0, 0}, false},
    {"mp3", "mp3", SF_FORMAT_MPEG, {SF_FORMAT_MPEG_LAYER_III, 0, 0}, false},
    {"au", "au snd", SF_FORMAT_AU, {SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, 0}, true},
    {"w64", "w64", SF_FORMAT_W64, {SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, 0}, false},
    {"rf64", "rf64", SF_FORMAT_RF64, {SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, 0}, false},
    {"caf", "caf", SF_FORMAT_CAF, {SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, 0}, false},
    {"raw", "raw pcm", SF_FORMAT_RAW, {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, 0}, true},
};

// Audio that people name by extension and that this tool cannot write: a
// file so named must not get another format's data.
const char* const unwritableExtensions[] = {"m4a", "aac",  "mp4", "wma",  "ac3",
                                            "ape", "alac", "mp2", "webm", "mka"};

// The comparison is exact, so the extension must come in lower case and without its dot, as
// extensionOf returns it. An empty one matches nothing, since reading words from the stream yields
// no empty word.
const OutputFormat* formatForExtension(const std::string& extension)
{
    for (const OutputFormat& format : formats) {
        std::istringstream names(format.extensions);
        std::string name;
        while (names >> name)
            if (name == extension)
                return &format;
    }
    return nullptr;
}

// Ogg has two rows, so there the subtype must match as well: Opus finds the opus row. An Ogg file
// with some other codec gets the Vorbis row, while other containers outside the table give null.
const OutputFormat* formatForMajor(int major, int subtype)
{
    for (const OutputFormat& format : formats)
        if (format.major == major && (major != SF_FORMAT_OGG || format.subtypes[0] == subtype))
            return &format;
    return major == SF_FORMAT_OGG ? &formats[3] : nullptr;
}

bool isPlainSamples(int subtype)
{
    return subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ||
           subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_24 ||
           subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

// Asks the libsndfile in use rather than the table. The probe is stereo at 48000 Hz, a rate that
// outputRate also accepts for Opus, so a refusal comes from the container and subtype.
bool writable(int format)
{
    SF_INFO probe = {};
    probe.channels = 2;
    probe.samplerate = 48000;
    probe.format = format;
    return sf_format_check(&probe) != 0;
}

// The format in `format`'s container with samples of `bits` (-1: float).
int withBits(const OutputFormat& format, int bits)
{
    // WAV and its kin store 8 bits unsigned, the others signed.
    const bool unsignedBytes = format.major == SF_FORMAT_WAV || format.major == SF_FORMAT_W64 ||
                               format.major == SF_FORMAT_RF64;
    std::vector<int> subtypes;
    switch (bits) {
    case 8:
        subtypes = unsignedBytes ? std::vector<int>{SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8}
                                 : std::vector<int>{SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8};
        break;
    case 16:
        subtypes = {SF_FORMAT_PCM_16};
        break;
    case 24:
        subtypes = {SF_FORMAT_PCM_24};
        break;
    case 32:
        subtypes = {SF_FORMAT_PCM_32};
        break;
    default:
        subtypes = {SF_FORMAT_FLOAT};
    }
    // A row whose first subtype is a codec counts as lossy as a whole, so a depth is refused for
    // it without asking libsndfile.
    const bool lossy = formatIsLossy(format.major | format.subtypes[0]);
    for (int subtype : subtypes)
        if (!lossy && writable(format.major | subtype))
            return format.major | subtype;
    const std::string depth = bits > 0 ? std::to_string(bits) + "-bit" : std::string("float");
    throw UsageError(std::string(format.name) + " files cannot hold " + depth + " samples" +
                     (lossy ? ": --bits is for formats of plain samples" : ""));
}

} // namespace

// The depth that AudioWriter must round to itself, or 0 for no rounding: float and double keep
// their samples, 32-bit integers are above the limit of 24, and codecs have no depth. 24-bit FLAC
// gives 24.
int roundedBits(int format)
{
    return formatKeepsSamples(format) || sampleBits(format) > 24 ? 0 : sampleBits(format);
}

// Only an explicit Tpdf request is an error where nothing is rounded; any other setting just
// yields false there, so a default can be passed for every format.
bool dithered(int format, Dither dither)
{
    if (dither == Dither::Tpdf && roundedBits(format) == 0)
        throw UsageError("--dither tpdf is for 8, 16 and 24-bit outputs, not " +
                         describeFormat(format));
    return dither != Dither::None && roundedBits(format) != 0;
}

const OutputFormat* findOutputFormat(const std::string& name)
{
    for (const OutputFormat& format : formats)
        if (name == format.name)
            return &format;
    return nullptr;
}

std::string outputFormatNames()
{
    std::string names;
    for (const OutputFormat& format : formats)
        names += (names.empty() ? "" : ", ") + std::string(format.name);
    return names;
}

// A dot before the last slash belongs to a folder: "album.v2/track" has no extension, while
// "a/Song.WAV" gives "wav".
std::string extensionOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return lowerCase(path.substr(dot + 1));
}

// The name changes only when its extension belongs to another format: for "flac", "in/Song.wav"
// becomes "Song.flac", but for "aiff", "take.aif" stays as it is. An empty or unknown format name
// also keeps it. The folder must not be empty, because its last character is read.
std::string outputInFolder(const std::string& folder, const std::string& input,
                           const std::string& formatName)
{
    const std::size_t slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const OutputFormat* format = formatName.empty() ? nullptr : findOutputFormat(formatName);
    if (format != nullptr && formatForExtension(extensionOf(name)) != format) {
        const std::string extension = extensionOf(name);
        if (!extension.empty())
            name.resize(name.size() - extension.size() - 1);
        std::istringstream extensions(format->extensions);
        std::string first;
        extensions >> first;
        name += "." + first;
    }
    return folder + (folder.back() == '/' ? "" : "/") + name;
}

// The container comes from the format name, else from OUT's extension, else from the input, else
// it is WAV. A 16-bit WAV going to .flac stays 16-bit; a float one becomes 24-bit, as FLAC holds
// no float samples and PCM_24 is first in its row.
int chooseOutputFormat(const std::string& formatName, const std::string& outputPath,
                       int inputFormat, int bits)
{
    const int inputMajor = inputFormat & SF_FORMAT_TYPEMASK;
    const int inputSubtype = inputFormat & SF_FORMAT_SUBMASK;
    const OutputFormat* format = nullptr;
    if (!formatName.empty()) {
        format = findOutputFormat(formatName);
    } else if (outputPath != "-") {
        const std::string extension = extensionOf(outputPath);
        format = formatForExtension(extension);
        // Checked only when no format was named, so an explicit --format can still write under
        // such an extension. Other unknown extensions fall through to the input's container.
        if (format == nullptr)
            for (const char* unwritable : unwritableExtensions)
                if (extension == unwritable)
                    throw UsageError("cannot write ." + extension + " files; name OUT .wav, " +
                                     ".flac, .ogg, .opus or .mp3, or choose --format");
    }
    if (format == nullptr && inputFormat != 0)
        format = formatForMajor(inputMajor, inputSubtype);
    if (format == nullptr)
        format = &formats[0];

    // An explicit depth wins over the input's encoding, and throws rather than settling for a near
    // one.
    if (bits != 0)
        return withBits(*format, bits);

    // A plain sample encoding carries over to any container that takes it;
    // a codec (MP3, Vorbis, ...) only to its own container.
    bool ownCodec = false;
    for (int subtype : format->subtypes)
        ownCodec = ownCodec || (subtype != 0 && subtype == inputSubtype);
    if (inputSubtype != 0 && (isPlainSamples(inputSubtype) || ownCodec) &&
        writable(format->major | inputSubtype))
        return format->major | inputSubtype;
    for (int subtype : format->subtypes)
        if (subtype != 0 && writable(format->major | subtype))
            return format->major | subtype;
    throw RenderError("this libsndfile cannot write " + std::string(format->name) + " files");
}

bool formatStreams(int format)
{
    const OutputFormat* known =
        formatForMajor(format & SF_FORMAT_TYPEMASK, format & SF_FORMAT_SUBMASK);
    return known != nullptr && known->streams;
}

int sampleBits(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 32;
    case SF_FORMAT_DOUBLE:
        return 64;
    default:
        return 0;
    }
}

// Counts two channels: 24-bit samples give 2 * 24 / 8 = 6 bytes. Codecs give 0, because sampleBits
// knows no depth for them.
std::int64_t bytesPerFrame(int format)
{
    return 2 * sampleBits(format) / 8;
}

bool sizesIn32Bits(int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_AIFF;
}

// WAV can move to RF64 with its subtype unchanged; AIFF has no such counterpart here and throws.
// At 6 bytes a frame, 800,000,000 frames need 4.8 billion bytes, past 4 GiB, so a 24-bit WAV turns
// into RF64. A length exactly at the limit keeps its format.
int formatForLength(int format, std::int64_t frames)
{
    if (!sizesIn32Bits(format) || frames * bytesPerFrame(format) <= largestThirtyTwoBitData)
        return format;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV)
        return SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
    throw UsageError("the output would pass the 4 GiB that an AIFF file can hold; name it .rf64, "
                     ".w64, .caf or .flac");
}

// An input rate that Opus does not take is replaced by 48000, but one the user asked for is
// refused: 44100 from the input gives 48000, while --rate 44100 throws. Zero or less in `asked`
// means no request.
double outputRate(int format, double inputRate, int asked)
{
    const double wanted = asked > 0 ? asked : inputRate;
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_OPUS)
        return wanted;
    for (const double rate : {48000.0, 24000.0, 16000.0, 12000.0, 8000.0})
        if (wanted == rate)
            return wanted;
    if (asked > 0)
        throw UsageError("Opus takes 48000, 24000, 16000, 12000 or 8000 Hz, not --rate " +
                         std::to_string(asked));
    return 48000.0;
}

bool formatKeepsSamples(int format)
{
    const int subtype = format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

bool formatIsLossy(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

// libsndfile's level runs the opposite way to quality, with 0.0 the least compressed: quality 10
// gives 0.0 and quality 0 gives 1.0. The Vorbis default of 0.2 equals quality 8.
double compressionLevel(int format, const Encoding& encoding)
{
    if (encoding.quality)
        return 1.0 - *encoding.quality / 10.0;
    return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS ? 0.2 : 0.0;
}

// AudioWriter passes this mode to libsndfile for MP3 only, where the default is a constant rate.
int bitrateMode(int format, const Encoding& encoding)
{
    if (encoding.bitrateMode)
        return *encoding.bitrateMode;
    return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_MPEG_LAYER_III ? SF_BITRATE_MODE_CONSTANT
                                                                    : SF_BITRATE_MODE_VARIABLE;
}

std::string describeFormat(int format)
{
    SF_FORMAT_INFO major = {};
    major.format = format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO subtype = {};
    subtype.format = format & SF_FORMAT_SUBMASK;
    std::string name =
        sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name != nullptr
            ? major.name
            : "unknown";
    // Only the first word of the container's name is kept, so "WAV (Microsoft)" reads "WAV" in
    // messages.
    const std::size_t space = name.find(' ');
    if (space != std::string::npos)
        name = name.substr(0, space);
    // A format given without its subtype, as AudioWriter::write passes it, fails this lookup and
    // is described by its container alone.
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &subtype, sizeof subtype) == 0 &&
        subtype.name != nullptr)
        name += ", " + std::string(subtype.name);
    return name;
}

} // namespace korvel
