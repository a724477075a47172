/*
 * Renders an input through the plug-in repeatedly until the written result meets a loudness and
 * true-peak target. deliver() first measures the input when a loudness is wanted, then hands
 * searchSettings() a callback that performs one pass: set the plug-in, reopen the input, render,
 * write, measure. searchSettings() carries each pass's levels back to LoudnessSearch, which
 * chooses the next settings or gives up. Since each pass needs the input from its start,
 * replayable() turns a read-once source into an opener backed by a shared temporary file.
 */
#include "tools/delivery.h"

#include "tools/output_format.h"
#include "tools/plugin_settings.h"
#include "tools/render_common.h"
#include "tools/value_text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvel {

namespace {

constexpr double toleranceLu = 0.05; // half the promise, for the output format's rounding
// Decoders of one MP3, Vorbis or Opus file differ in their last bits; their
// true peaks agree to a few thousandths of a dB.
constexpr double lossyTruePeakMarginDb = 0.02;

// Standard input written once to a temporary file, unlinked at once so
// that nothing is left behind however the process ends, and read back for
// each render: a long stream would not fit in memory.
class Spool
{
  public:
    Spool()
    {
        // An unset TMPDIR and an empty one both fall back to /tmp.
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                              "/korvel-render-input-XXXXXX";
        // mkstemp writes the chosen name over the X's, so the pattern must be a writable string,
        // and the unlink below uses that changed text.
        descriptor = mkstemp(pattern.data());
        if (descriptor < 0)
            throw RenderError("cannot keep standard input in a temporary file: " +
                              std::string(std::strerror(errno)));
        // The open descriptor keeps the data alive after its name is gone; closing it in the
        // destructor releases the space.
        unlink(pattern.c_str());
    }
    ~Spool() { close(descriptor); }
    // A copy would close the same descriptor a second time, so a Spool is shared by pointer
    // instead.
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void append(const float* interleaved, int frames)
    {
        const char* bytes = reinterpret_cast<const char*>(interleaved);
        // A frame is two floats, 8 bytes, so 4096 frames make 32768 bytes.
        std::size_t left = 2 * sizeof(float) * static_cast<std::size_t>(frames);
        while (left > 0) {
            // One write may take only part of the bytes, so the loop goes on from where it
            // stopped. An interrupted call is repeated; a result of zero counts as a failure, or
            // the loop could spin for ever.
            const ssize_t n = ::write(descriptor, bytes, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw RenderError("cannot keep standard input in a temporary file: " +
                                  std::string(std::strerror(errno)));
            bytes += n;
            left -= static_cast<std::size_t>(n);
        }
        // Counted only once the whole piece is in the file, so frames() never promises more than
        // can be read back.
        frames_ += frames;
    }
    // Up to `count` frames from frame `at`.
    int read(float* interleaved, std::int64_t at, int count) const
    {
        const std::size_t wanted = 2 * sizeof(float) * static_cast<std::size_t>(count);
        std::size_t got = 0;
        while (got < wanted) {
            // pread takes its own offset and leaves the descriptor's position alone, so several
            // SpoolSources can replay one Spool independently. Frame 1000, for example, starts at
            // byte 8000, and `got` moves on from there after a partial read.
            const ssize_t n =
                pread(descriptor, reinterpret_cast<char*>(interleaved) + got, wanted - got,
                      static_cast<off_t>(at * 2 * static_cast<std::int64_t>(sizeof(float))) +
                          static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw RenderError("cannot read standard input back from its temporary file: " +
                                  std::string(std::strerror(errno)));
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // Whole frames only: 20 bytes read would count as 2 frames.
        return static_cast<int>(got / (2 * sizeof(float)));
    }
    std::int64_t frames() const { return frames_; }

  private:
    int descriptor = -1;
    std::int64_t frames_ = 0;
};

// One replay of a Spool, with its own position from frame 0. It takes its description from the
// original source but its length from the spool, which knows how many frames really arrived. The
// original must already be read to its end, because its count of replaced samples is copied here
// once.
class SpoolSource : public Source
{
  public:
    SpoolSource(std::shared_ptr<const Spool> samples, const Source& original)
        : spool(std::move(samples))
    {
        sampleRate = original.sampleRate;
        channels = original.channels;
        name = original.name;
        format = original.format;
        warnings = original.warnings;
        totalFrames = spool->frames();
        replaced = original.replacedSamples();
    }
    int read(float* l, float* r, int frames) override
    {
        // The minimum is taken in 64 bits before narrowing, so a long remainder cannot overflow an
        // int. At the end it is 0, and read() returns 0 as the sign that nothing is left.
        const int count = static_cast<int>(std::min<std::int64_t>(frames, totalFrames - position));
        buffer.resize(2 * static_cast<std::size_t>(std::max(0, count)));
        const int got = count > 0 ? spool->read(buffer.data(), position, count) : 0;
        for (int i = 0; i < got; ++i) {
            l[i] = buffer[2 * static_cast<std::size_t>(i)];
            r[i] = buffer[2 * static_cast<std::size_t>(i) + 1];
        }
        position += got;
        return got;
    }
    std::int64_t replacedSamples() const override { return replaced; }

  private:
    std::shared_ptr<const Spool> spool;
    std::vector<float> buffer;
    std::int64_t position = 0;
    std::int64_t replaced = 0;
};

using Range = DeliveryControls::Range;

// Finds a parameter and reads its plain range from the texts the plug-in shows at both ends. The
// comparison is written as a negation so that a NaN fails it too; an empty range would make
// setPlain() divide by zero.
Range rangeOf(PluginInstance& plugin, const char* name)
{
    const int index = plugin.findParameter(name);
    if (index < 0)
        throw RenderError(std::string("the plug-in has no ") + name + " parameter");
    const ParameterInfo info = describeParameter(plugin, index);
    const std::optional<double> lowest = parseNumber(info.lowestText);
    const std::optional<double> highest = parseNumber(info.highestText);
    if (!lowest || !highest || !(*highest > *lowest))
        throw RenderError(std::string("cannot read the range of the plug-in's ") + name);
    return {index, *lowest, *highest};
}

// Maps a plain value linearly onto the plug-in's 0 to 1 scale: in a range of -24 to 0, -6 becomes
// 18 / 24 = 0.75. Values outside the range are clamped to its nearer end without an error.
void setPlain(PluginInstance& plugin, const Range& range, double value)
{
    const double position = (value - range.lowest) / (range.highest - range.lowest);
    plugin.setParameterValue(range.index,
                             static_cast<float>(std::max(0.0, std::min(1.0, position))));
}

// The inverse of setPlain(), read from the plug-in itself, so it gives the value after any
// clamping.
double plainValue(PluginInstance& plugin, const Range& range)
{
    return range.lowest +
           static_cast<double>(plugin.parameterValue(range.index)) * (range.highest - range.lowest);
}

std::string dbText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

// The factor is 10^(dB/20), so -6 dB gives about 0.501. The body reads through `source` because
// `inner` is empty once moved from.
GainSource::GainSource(std::unique_ptr<Source> inner, double gainDb)
    : source(std::move(inner)), gain(static_cast<float>(std::pow(10.0, gainDb / 20.0)))
{
    sampleRate = source->sampleRate;
    channels = source->channels;
    name = source->name;
    format = source->format;
    totalFrames = source->totalFrames;
}

int GainSource::read(float* left, float* right, int frames)
{
    // Only the frames actually delivered are scaled, and a count of 0 passes through as the end of
    // the input.
    const int count = source->read(left, right, frames);
    for (int i = 0; i < count; ++i) {
        left[i] *= gain;
        right[i] *= gain;
    }
    return count;
}

// Drains the source before returning, so a read or disk error surfaces here and not in the middle
// of a search.
SourceOpener replayable(std::unique_ptr<Source> source)
{
    auto spool = std::make_shared<Spool>();
    std::vector<float> l(4096), r(4096), interleaved(2 * 4096);
    for (;;) {
        const int count = source->read(l.data(), r.data(), 4096);
        if (count == 0)
            break;
        for (int i = 0; i < count; ++i) {
            interleaved[2 * static_cast<std::size_t>(i)] = l[static_cast<std::size_t>(i)];
            interleaved[2 * static_cast<std::size_t>(i) + 1] = r[static_cast<std::size_t>(i)];
        }
        spool->append(interleaved.data(), count);
    }
    // std::function needs a callable that can be copied, which a captured unique_ptr would
    // prevent. The opener's copies share the spool and the original; each SpoolSource also holds
    // the spool, so it may outlive the opener.
    std::shared_ptr<const Source> original(std::move(source));
    return [spool, original]() -> std::unique_ptr<Source> {
        return std::make_unique<SpoolSource>(spool, *original);
    };
}

std::unique_ptr<LevelMeter> measureLoudness(Source& source)
{
    auto meter = std::make_unique<LevelMeter>(source.sampleRate, true);
    std::vector<float> left(4096), right(4096);
    while (const int count = source.read(left.data(), right.data(), 4096))
        meter->add(left.data(), right.data(), count);
    return meter;
}

double truePeakMarginDb(int format)
{
    return formatIsLossy(format) ? lossyTruePeakMarginDb : 0.0;
}

// Looks only for the names. Constructing DeliveryControls can still throw afterwards, when a range
// cannot be read.
bool canDeliver(PluginInstance& plugin)
{
    return plugin.findParameter("Ceiling") >= 0 && plugin.findParameter("Threshold") >= 0 &&
           plugin.findParameter("Gain") >= 0;
}

double ceilingDb(PluginInstance& plugin)
{
    return plainValue(plugin, rangeOf(plugin, "Ceiling"));
}

void setCeilingDb(PluginInstance& plugin, double value)
{
    setPlain(plugin, rangeOf(plugin, "Ceiling"), value);
}

// Both ranges are read once, up front, so a missing Ceiling or Threshold fails before any render
// starts.
DeliveryControls::DeliveryControls(PluginInstance& instance)
    : plugin(instance), ceiling(rangeOf(instance, "Ceiling")),
      threshold(rangeOf(instance, "Threshold"))
{}

void DeliveryControls::apply(const PassSettings& settings, bool loudness)
{
    // Without a loudness target the Threshold stays as the user set it, and only the Ceiling
    // moves.
    setPlain(plugin, ceiling, settings.ceilingDb);
    if (loudness)
        setPlain(plugin, threshold, settings.thresholdDb());
}

void DeliveryControls::maximize()
{
    applySetting(plugin, "Gain", "Maximize");
}

double DeliveryControls::ceilingDb() const
{
    return plainValue(plugin, ceiling);
}

std::vector<Pass> searchSettings(const DeliveryTarget& target, double inputLufs,
                                 const DeliveryControls& controls, const PassRenderer& render)
{
    // The search starts from the Ceiling as it is set now, and its bounds come from the plug-in's
    // own ranges: a Threshold reaching down to -24 allows 24 dB of drive.
    LoudnessSearch search(target, inputLufs, controls.ceilingDb(), controls.maxDriveDb(),
                          controls.lowestCeilingDb(), toleranceLu);
    PassLevels last = {0.0, 0.0};
    // next() and measured() must alternate, as each choice rests on the levels of the pass before.
    // `last` is kept only for the message when the passes run out.
    while (search.state() == SearchState::Searching) {
        last = render(search.next());
        search.measured(last.loudnessLufs, last.truePeakDbtp);
    }

    const std::string limit = dbText(target.truePeakDbtp) + " dBTP";
    switch (search.state()) {
    case SearchState::Done:
        return search.passes();
    case SearchState::LoudnessUnreachable:
        // This reads the optional loudness target without a check, so the state may arise only
        // when a loudness was asked for.
        throw RenderError("cannot reach " + dbText(*target.loudnessLufs) +
                          " LUFS: the closest reachable loudness is " +
                          dbText(search.closestLufs()) + " LUFS (at full drive, true peak " +
                          limit + ")");
    case SearchState::TruePeakUnreachable:
        throw RenderError("cannot keep the true peak at or under " + limit +
                          ": it needs a Ceiling under " + dbText(controls.lowestCeilingDb()) +
                          " dB");
    default:
        throw RenderError("the target was not met in " + std::to_string(LoudnessSearch::maxPasses) +
                          " renders (last: " + dbText(last.loudnessLufs) + " LUFS, " +
                          dbText(last.truePeakDbtp) + " dBTP)");
    }
}

Delivery deliver(PluginInstance& plugin, const SourceOpener& open, const WriterMaker& makeWriter,
                 const DeliveryTarget& target, int blockSize, RenderProgress* progress)
{
    DeliveryControls controls(plugin);
    Delivery delivery;
    double inputLufs = 0.0;
    if (target.loudnessLufs) {
        // Set before the search begins, since apply() moves only the Ceiling and Threshold and
        // relies on this mode staying in force.
        controls.maximize();
        std::unique_ptr<Source> source = open();
        delivery.inputMeter = measureLoudness(*source);
        inputLufs = delivery.inputMeter->levels().integratedLufs;
        // Silence measures as -infinity, from which no drive can be worked out, so it is refused
        // before the first render.
        if (!std::isfinite(inputLufs))
            throw SilentInput("input " + quoted(source->name) +
                              " is silent (or too short to measure): no gain gives it a loudness");
    }

    // Runs once per pass and overwrites the result, writer and settings together, so after a
    // successful search all three belong to the last pass, the one that met the target. If the
    // search throws, `delivery` is destroyed along with the writer it holds.
    delivery.passes =
        searchSettings(target, inputLufs, controls, [&](const PassSettings& settings) {
            controls.apply(settings, target.loudnessLufs.has_value());
            std::unique_ptr<Source> source = open();
            // Only a negative gain goes in front of the plug-in; the source is wrapped anew each
            // pass, so gains do not add up.
            if (settings.preGainDb() < 0.0)
                source = std::make_unique<GainSource>(std::move(source), settings.preGainDb());
            std::unique_ptr<AudioWriter> writer = makeWriter();
            delivery.result = renderThrough(plugin, *source, writer.get(), blockSize, progress);
            if (writer) {
                // The writer has to be finished before its output is measured, and the levels
                // returned below are taken after that measurement.
                writer->finish();
                measureWritten(delivery.result, *writer);
            }
            // Replaces, and so destroys, the writer of the pass before.
            delivery.writer = std::move(writer);
            delivery.settings = settings;
            return PassLevels{delivery.result.output.integratedLufs,
                              delivery.result.output.truePeakDbtp};
        });
    return delivery;
}

} // namespace korvel
