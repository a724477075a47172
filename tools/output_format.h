// Which file format korvel-render writes, and under which names.
#pragma once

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
int chooseOutputFormat(const std::string& formatName, const std::string& outputPath,
                       int inputFormat);

// Whether a format can be written where nothing can be rewritten: a pipe.
bool formatStreams(int format);

// "WAV, Signed 24 bit PCM".
std::string describeFormat(int format);

std::string extensionOf(const std::string& path);

// Where a render into `folder` writes `input`: under the input's own file
// name, its extension changed to the first one of `formatName` when that
// is given and the input's is not one of its.
std::string outputInFolder(const std::string& folder, const std::string& input,
                           const std::string& formatName);

} // namespace korvel
