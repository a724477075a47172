#include "tools/delivery.h"

#include "tools/plugin_settings.h"
#include "tools/render_common.h"
#include "tools/value_text.h"

#include <ebur128.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace korvel {

namespace {

constexpr double toleranceLu = 0.05; // half the promise, for the output format's rounding

class MemorySource : public Source
{
  public:
    MemorySource(std::shared_ptr<const std::vector<float>> leftSamples,
                 std::shared_ptr<const std::vector<float>> rightSamples, const Source& original)
        : left(std::move(leftSamples)), right(std::move(rightSamples))
    {
        sampleRate = original.sampleRate;
        channels = original.channels;
        name = original.name;
        format = original.format;
        totalFrames = static_cast<std::int64_t>(left->size());
    }
    int read(float* l, float* r, int frames) override
    {
        const int count = static_cast<int>(std::min<std::int64_t>(frames, totalFrames - position));
        std::copy_n(left->begin() + position, count, l);
        std::copy_n(right->begin() + position, count, r);
        position += count;
        return count;
    }

  private:
    std::shared_ptr<const std::vector<float>> left, right;
    std::int64_t position = 0;
};

struct Range
{
    int index;
    double lowest;
    double highest;
};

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

void setPlain(PluginInstance& plugin, const Range& range, double value)
{
    const double position = (value - range.lowest) / (range.highest - range.lowest);
    plugin.setParameterValue(range.index,
                             static_cast<float>(std::max(0.0, std::min(1.0, position))));
}

std::string dbText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

} // namespace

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
    const int count = source->read(left, right, frames);
    for (int i = 0; i < count; ++i) {
        left[i] *= gain;
        right[i] *= gain;
    }
    return count;
}

SourceOpener replayable(std::unique_ptr<Source> source)
{
    auto left = std::make_shared<std::vector<float>>();
    auto right = std::make_shared<std::vector<float>>();
    std::vector<float> l(4096), r(4096);
    for (;;) {
        const int count = source->read(l.data(), r.data(), 4096);
        if (count == 0)
            break;
        left->insert(left->end(), l.begin(), l.begin() + count);
        right->insert(right->end(), r.begin(), r.begin() + count);
    }
    std::shared_ptr<const Source> original(std::move(source));
    return [left, right, original]() -> std::unique_ptr<Source> {
        return std::make_unique<MemorySource>(left, right, *original);
    };
}

double measureLoudness(Source& source)
{
    ebur128_state* meter =
        ebur128_init(2, static_cast<unsigned long>(std::lround(source.sampleRate)), EBUR128_MODE_I);
    if (meter == nullptr)
        throw RenderError("cannot measure loudness at " +
                          std::to_string(std::lround(source.sampleRate)) + " Hz");
    std::vector<float> left(4096), right(4096), frames(8192);
    bool failed = false;
    for (;;) {
        int count = 0;
        try {
            count = source.read(left.data(), right.data(), 4096);
        } catch (...) {
            ebur128_destroy(&meter);
            throw;
        }
        if (count == 0)
            break;
        for (int i = 0; i < count; ++i) {
            frames[2 * static_cast<std::size_t>(i)] = left[static_cast<std::size_t>(i)];
            frames[2 * static_cast<std::size_t>(i) + 1] = right[static_cast<std::size_t>(i)];
        }
        failed = failed ||
                 ebur128_add_frames_float(meter, frames.data(), static_cast<std::size_t>(count)) !=
                     EBUR128_SUCCESS;
    }
    double loudness = -HUGE_VAL;
    if (failed || ebur128_loudness_global(meter, &loudness) != EBUR128_SUCCESS)
        loudness = -HUGE_VAL;
    ebur128_destroy(&meter);
    return loudness;
}

bool canDeliver(PluginInstance& plugin)
{
    return plugin.findParameter("Ceiling") >= 0 && plugin.findParameter("Threshold") >= 0 &&
           plugin.findParameter("Gain") >= 0;
}

double ceilingDb(PluginInstance& plugin)
{
    const Range range = rangeOf(plugin, "Ceiling");
    return range.lowest +
           static_cast<double>(plugin.parameterValue(range.index)) * (range.highest - range.lowest);
}

void setCeilingDb(PluginInstance& plugin, double value)
{
    setPlain(plugin, rangeOf(plugin, "Ceiling"), value);
}

Delivery deliver(PluginInstance& plugin, const SourceOpener& open, const WriterMaker& makeWriter,
                 const DeliveryTarget& target, int blockSize, bool showProgress)
{
    const Range ceiling = rangeOf(plugin, "Ceiling");
    const Range threshold = rangeOf(plugin, "Threshold");
    double inputLufs = 0.0;
    if (target.loudnessLufs) {
        applySetting(plugin, "Gain", "Maximize");
        std::unique_ptr<Source> source = open();
        inputLufs = measureLoudness(*source);
        if (!std::isfinite(inputLufs))
            throw RenderError("input " + quoted(source->name) +
                              " is silent (or too short to measure): no gain gives it a loudness");
    }
    LoudnessSearch search(target, inputLufs, ceilingDb(plugin), -threshold.lowest, ceiling.lowest,
                          toleranceLu);

    Delivery delivery;
    while (search.state() == SearchState::Searching) {
        const PassSettings settings = search.next();
        setPlain(plugin, ceiling, settings.ceilingDb);
        if (target.loudnessLufs)
            setPlain(plugin, threshold, settings.thresholdDb());
        std::unique_ptr<Source> source = open();
        if (settings.preGainDb() < 0.0)
            source = std::make_unique<GainSource>(std::move(source), settings.preGainDb());
        std::unique_ptr<AudioWriter> writer = makeWriter();
        delivery.result = renderThrough(plugin, *source, writer.get(), blockSize, showProgress);
        if (writer)
            writer->finish();
        delivery.writer = std::move(writer);
        delivery.settings = settings;
        search.measured(delivery.result.output.integratedLufs, delivery.result.output.truePeakDbtp);
    }
    delivery.passes = search.passes();

    const std::string limit = dbText(target.truePeakDbtp) + " dBTP";
    switch (search.state()) {
    case SearchState::Done:
        break;
    case SearchState::LoudnessUnreachable:
        throw RenderError("cannot reach " + dbText(*target.loudnessLufs) +
                          " LUFS: the closest reachable loudness is " +
                          dbText(search.closestLufs()) + " LUFS (at full drive, true peak " +
                          limit + ")");
    case SearchState::TruePeakUnreachable:
        throw RenderError("cannot keep the true peak at or under " + limit +
                          ": it needs a Ceiling under " + dbText(ceiling.lowest) + " dB");
    default:
        throw RenderError("the target was not met in " + std::to_string(LoudnessSearch::maxPasses) +
                          " renders (last: " + dbText(delivery.result.output.integratedLufs) +
                          " LUFS, " + dbText(delivery.result.output.truePeakDbtp) + " dBTP)");
    }
    return delivery;
}

} // namespace korvel
