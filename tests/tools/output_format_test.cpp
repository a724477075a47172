/*
 * Checks how an output format is settled, with formats held as libsndfile integers that join a
 * container and a sample encoding by OR. chooseOutputFormat picks one from the option, the path,
 * the input's format and an optional bit depth; formatForLength may then swap the container for a
 * long file, and dithered tells whether the samples get dither. Requests that cannot be met are
 * expected as UsageError, or as RenderError where the installed libsndfile lacks the encoder. The
 * last tests cover the name helpers, down to the output path built for each input of a folder.
 */
#include "tools/output_format.h"

#include "tools/render_common.h"

#include <gtest/gtest.h>
#include <sndfile.h>

namespace korvel {
namespace {

// Asks the libsndfile in use at run time, since MP3 and some containers depend on its version and
// build.
bool canWrite(int format)
{
    // sf_format_check rejects a description with no channels, so a zeroed probe would make every
    // format look unsupported. Stereo at 48 kHz is a combination that the formats tried here
    // accept.
    SF_INFO probe = {};
    probe.channels = 2;
    probe.samplerate = 48000;
    probe.format = format;
    return sf_format_check(&probe) != 0;
}

TEST(OutputFormat, FollowsTheOptionThenTheExtensionThenTheInput)
{
    const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const int flac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    const int oggVorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    const int mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    struct Case
    {
        const char* option;
        const char* path;
        int input;
        int expected;
    };
    // An extension picks the container and the input's sample encoding is kept if it fits: a
    // 16-bit WAV to "out.flac" gives 16-bit FLAC. An unknown extension such as "out.audio", or "-"
    // for standard output, falls back to the input's whole format. With neither a known extension
    // nor an input (0), the result is 24-bit WAV.
    const Case cases[] = {
        {"", "out.flac", wav16, flac16},
        {"", "OUT.WAV", flac16, wav16},
        {"aiff", "out.wav", wav16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"", "out.audio", flac16, flac16},
        {"", "out", 0, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"", "-", wav16, wav16},
        {"raw", "-", wav16, SF_FORMAT_RAW | SF_FORMAT_PCM_16},
        // A codec stays in its own container: plain samples elsewhere.
        {"", "out.wav", oggVorbis, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"", "out.ogg", oggVorbis, oggVorbis},
        {"", "out.ogg", wav16, oggVorbis},
        {"", "out.mp3", wav16, mp3},
        {"", "out.wav", mp3, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"", "out.opus", oggVorbis, SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"", "out.w64", wav16, SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"", "out.RF64", wav16, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"", "out.caf", oggVorbis, SF_FORMAT_CAF | SF_FORMAT_PCM_24},
        {"", "out.audio", SF_FORMAT_W64 | SF_FORMAT_FLOAT, SF_FORMAT_W64 | SF_FORMAT_FLOAT},
    };
    for (const Case& c : cases) {
        if (!canWrite(c.expected))
            continue; // an older libsndfile: refused, as the next test shows
        EXPECT_EQ(chooseOutputFormat(c.option, c.path, c.input), c.expected)
            << c.option << " " << c.path;
    }
}

// A 96 kHz float WAV of 5,800 s holds 4.45 GB: its 32-bit sizes wrapped
// and readers saw 207 s. It is written as RF64; an AIFF is refused.
TEST(OutputFormat, WavOver4GbBecomesRf64AndAiffIsRefused)
{
    const int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // 556,800,000 frames. Two channels of 4-byte floats make 4,454,400,000 bytes, past the
    // 4,294,967,296 that a 32-bit size can count.
    const std::int64_t long96k = 5800LL * 96000;
    EXPECT_EQ(formatForLength(wavFloat, long96k), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    EXPECT_EQ(formatForLength(wavFloat, 5000LL * 96000), wavFloat) << "4.2e9 bytes still fit";
    EXPECT_EQ(formatForLength(SF_FORMAT_WAV | SF_FORMAT_PCM_16, long96k),
              SF_FORMAT_WAV | SF_FORMAT_PCM_16)
        << "2.2e9 bytes fit";
    EXPECT_EQ(formatForLength(wavFloat, 0), wavFloat) << "length not known";
    // FLAC and W64 come back unchanged at the same length, as neither relies on a 32-bit byte
    // count for its audio.
    EXPECT_EQ(formatForLength(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, long96k),
              SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(formatForLength(SF_FORMAT_W64 | SF_FORMAT_FLOAT, long96k),
              SF_FORMAT_W64 | SF_FORMAT_FLOAT);
    EXPECT_THROW(formatForLength(SF_FORMAT_AIFF | SF_FORMAT_FLOAT, long96k), UsageError);
}

TEST(OutputFormat, BitsChooseTheSamplesInTheContainer)
{
    const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // The same 8 bits give different encodings: WAV stores them unsigned, AIFF signed.
    EXPECT_EQ(chooseOutputFormat("", "o.wav", wav16, 8), SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    EXPECT_EQ(chooseOutputFormat("", "o.aiff", wav16, 8), SF_FORMAT_AIFF | SF_FORMAT_PCM_S8);
    EXPECT_EQ(chooseOutputFormat("", "o.flac", wav16, 24), SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    // A depth of -1 stands for float, the value parseOptions also yields for "--bits float".
    EXPECT_EQ(chooseOutputFormat("", "o.wav", wav16, -1), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(chooseOutputFormat("", "o.caf", wav16, 32), SF_FORMAT_CAF | SF_FORMAT_PCM_32);
    // FLAC holds integers only, so float is refused rather than replaced by a near match. MP3 and
    // Ogg Vorbis have no sample width to choose, so any depth asked of them is an error too.
    EXPECT_THROW(chooseOutputFormat("", "o.flac", wav16, -1), UsageError);
    EXPECT_THROW(chooseOutputFormat("", "o.mp3", wav16, 16), UsageError);
    EXPECT_THROW(chooseOutputFormat("ogg", "o.wav", wav16, 24), UsageError);

    // Rounded and dithered here: 8, 16 and 24 bits; TPDF asked of any other
    // encoding is a mistake.
    EXPECT_TRUE(dithered(wav16, Dither::Automatic));
    EXPECT_FALSE(dithered(wav16, Dither::None));
    EXPECT_TRUE(dithered(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, Dither::Tpdf));
    // Automatic quietly means no dither for float and 32-bit samples, whereas an explicit Tpdf on
    // such an encoding throws.
    EXPECT_FALSE(dithered(SF_FORMAT_WAV | SF_FORMAT_FLOAT, Dither::Automatic));
    EXPECT_FALSE(dithered(SF_FORMAT_WAV | SF_FORMAT_PCM_32, Dither::Automatic));
    EXPECT_THROW(dithered(SF_FORMAT_WAV | SF_FORMAT_FLOAT, Dither::Tpdf), UsageError);
    EXPECT_THROW(dithered(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, Dither::Tpdf), UsageError);
}

TEST(OutputFormat, RefusesAudioItCannotWrite)
{
    // A known but unsupported extension is an error, even with a usable input format; it must not
    // fall back to the input as "out.audio" does.
    EXPECT_THROW(chooseOutputFormat("", "out.m4a", SF_FORMAT_WAV | SF_FORMAT_PCM_16), UsageError);
    EXPECT_THROW(chooseOutputFormat("", "out.AAC", 0), UsageError);
    // Only meaningful with a libsndfile that lacks MP3: the name is valid there, so the failure is
    // a RenderError and not a UsageError.
    if (!canWrite(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III)) {
        EXPECT_THROW(chooseOutputFormat("mp3", "out", 0), RenderError);
    }
}

TEST(OutputFormat, KnowsWhatStreamsAndNamesFormats)
{
    EXPECT_TRUE(formatStreams(SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    EXPECT_TRUE(formatStreams(SF_FORMAT_RAW | SF_FORMAT_PCM_16));
    // FLAC and Ogg do not count as streamable here, while WAV and headerless samples do.
    EXPECT_FALSE(formatStreams(SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    EXPECT_FALSE(formatStreams(SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    EXPECT_EQ(describeFormat(SF_FORMAT_WAV | SF_FORMAT_PCM_24), "WAV, Signed 24 bit PCM");
    // The dot belongs to the folder, so there is no extension. In the next check only the part
    // after the last dot counts, in lower case.
    EXPECT_EQ(extensionOf("a.b/track"), "");
    EXPECT_EQ(extensionOf("mix.Final.FLAC"), "flac");
    EXPECT_NE(findOutputFormat("opus"), nullptr);
    EXPECT_EQ(findOutputFormat("m4a"), nullptr);
}

TEST(OutputFormat, NamesEachOutputOfAFolderAfterItsInput)
{
    struct Case
    {
        const char* input;
        const char* format;
        const char* output;
    };
    // The input's folder is dropped. An empty format keeps the file name as it is; otherwise the
    // extension is replaced, or added where there is none, unless it already names that format.
    const Case cases[] = {
        {"mixes/01 Intro.wav", "", "out/01 Intro.wav"},
        {"take.flac", "", "out/take.flac"},
        {"mixes/take.WAV", "flac", "out/take.flac"},
        {"song.aif", "aiff", "out/song.aif"}, // already an AIFF name
        {"song.wav", "aiff", "out/song.aiff"},
        {"noext", "ogg", "out/noext.ogg"},
        {"v1.2/song", "", "out/song"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outputInFolder("out", c.input, c.format), c.output) << c.input;
    // A slash already at the end of the folder is not doubled.
    EXPECT_EQ(outputInFolder("out/", "a.wav", ""), "out/a.wav");
}

} // namespace
} // namespace korvel
