// korvel-render: runs an audio file (or the built-in demo programme) through
// the Korvel plug-in, or any stereo VST 2.4 effect, and reports loudness and
// peaks before and after.
//
// Failures end the program with one line on stderr and a non-zero exit, and
// leave no output behind: see output_files.h.
#include "host/plugin_host.h"
#include "tools/audio_source.h"
#include "tools/delivery.h"
#include "tools/output_files.h"
#include "tools/output_format.h"
#include "tools/plugin_settings.h"
#include "tools/render_common.h"
#include "tools/render_options.h"
#include "tools/render_report.h"
#include "tools/render_session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace korvel {
namespace {

std::string defaultPluginPath()
{
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return "korvel.so";
    std::string executable(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = executable.rfind('/');
    return (slash == std::string::npos ? std::string(".") : executable.substr(0, slash)) +
           "/korvel.so";
}

// The plug-in, loaded and set as the options say.
std::unique_ptr<PluginInstance> loadPlugin(const Options& options, double sampleRate)
{
    const std::string path = options.pluginPath.empty() ? defaultPluginPath() : options.pluginPath;
    std::unique_ptr<PluginInstance> plugin;
    try {
        plugin = PluginInstance::load(path, {sampleRate, options.blockSize});
    } catch (const HostError& error) {
        throw RenderError(error.what());
    }
    applySettings(*plugin, options.preset, options.statePath, options.settings);
    return plugin;
}

// The plug-in's own integrated loudness. Its other meters decay and hold
// as a meter in a DAW does, so their reading at the end of a file says
// little about the file.
std::vector<MeterReading> readMeters(PluginInstance& plugin)
{
    std::vector<MeterReading> meters;
    const int index = plugin.findParameter("Integrated");
    if (index >= 0)
        meters.push_back(
            {"Integrated", plugin.parameterDisplay(index), plugin.parameterLabel(index)});
    return meters;
}

// The state as the render used it, pending until the audio is complete.
std::unique_ptr<PendingFile> saveState(PluginInstance& plugin, const std::string& path)
{
    std::vector<std::uint8_t> state;
    try {
        state = plugin.stateChunk();
    } catch (const HostError& error) {
        throw RenderError(error.what());
    }
    auto file = std::make_unique<PendingFile>(path);
    file->writeAll(state);
    return file;
}

int render(const Options& options)
{
    refuseOverwritingInputs(options);
    std::unique_ptr<Source> source = openSource(options.input, options.demo);
    const int format = chooseOutputFormat(options.format, options.output, source->format);
    if (options.output == "-")
        checkStandardOutputTakes(format);

    std::unique_ptr<PluginInstance> plugin = loadPlugin(options, source->sampleRate);
    if (!options.saveStatePath.empty() && !plugin->hasChunks())
        throw RenderError("the plug-in cannot save its state");

    auto bar = std::make_unique<ProgressBar>(1, true);
    RenderProgress* progress = &bar->file(0);
    RenderReport report;
    std::unique_ptr<AudioWriter> writer;
    RenderResult result;
    const bool delivering = !options.singlePass && canDeliver(*plugin);
    if (!delivering && (options.targetLufs || options.truePeakDbtp))
        throw UsageError("--target-lufs and --true-peak need a plug-in with Ceiling, Threshold "
                         "and Gain parameters");
    if (delivering) {
        DeliveryTarget target;
        target.loudnessLufs = options.targetLufs;
        target.truePeakDbtp = options.truePeakDbtp ? *options.truePeakDbtp : ceilingDb(*plugin);
        const std::string input = options.input;
        const bool demo = options.demo;
        SourceOpener open;
        if (input == "-")
            open = replayable(std::move(source));
        else
            open = [input, demo] { return openSource(input, demo); };
        // Standard output takes only the render that meets the target: the
        // search renders unwritten and the settings found render again.
        const bool streamed = options.output == "-";
        const double sampleRate = source ? source->sampleRate : open()->sampleRate;
        WriterMaker makeWriter = [&]() -> std::unique_ptr<AudioWriter> {
            if (streamed)
                return nullptr;
            return std::make_unique<AudioWriter>(options.output, format, sampleRate);
        };
        const double userCeiling = ceilingDb(*plugin);
        Delivery delivery = deliver(*plugin, open, makeWriter, target, options.blockSize, progress);
        report.passes = delivery.passes;
        report.target = target;
        source = open();
        if (streamed) {
            if (delivery.settings.preGainDb() < 0.0)
                source =
                    std::make_unique<GainSource>(std::move(source), delivery.settings.preGainDb());
            writer = std::make_unique<AudioWriter>(options.output, format, source->sampleRate);
            result = renderThrough(*plugin, *source, writer.get(), options.blockSize, progress);
            writer->finish();
        } else {
            writer = std::move(delivery.writer);
            result = delivery.result;
        }
        // Kept as a promise, the Ceiling goes back to what the user set: every
        // render checks it again, and a saved state lowered by each render's
        // excess would drift lower with every round trip.
        if (!options.targetLufs && !options.truePeakDbtp)
            setCeilingDb(*plugin, userCeiling);
        // The input as the user gave it, not through the gain in front.
        const double gain = delivery.settings.preGainDb();
        if (gain < 0.0) {
            result.input.integratedLufs -= gain;
            result.input.truePeakDbtp -= gain;
            result.input.samplePeakDbfs -= gain;
        }
    } else {
        writer = std::make_unique<AudioWriter>(options.output, format, source->sampleRate);
        result = renderThrough(*plugin, *source, writer.get(), options.blockSize, progress);
        writer->finish();
    }

    std::unique_ptr<PendingFile> stateFile;
    if (!options.saveStatePath.empty())
        stateFile = saveState(*plugin, options.saveStatePath);
    for (const SettingReading& setting : currentSettings(*plugin))
        report.settings.push_back({setting.name, setting.display, setting.label});
    if (plugin->programCount() > 0)
        report.programName = plugin->programName(plugin->currentProgram());
    report.stateFile = options.statePath;
    report.settingsChanged = !options.settings.empty();

    report.inputName = source->name;
    report.outputPath = writer->toStandardOutput() ? "standard output" : options.output;
    report.outputFormat = describeFormat(format);
    report.sampleRate = source->sampleRate;
    report.inputChannels = source->channels;
    report.frames = result.frames;
    report.pluginPath = plugin->path();
    report.pluginName = plugin->effectName();
    report.latencyFrames = result.latencyFrames;
    report.input = result.input;
    report.output = result.output;
    report.gainReductionKnown = result.gainReductionKnown;
    report.maxGainReductionDb = result.maxGainReductionDb;
    report.meanGainReductionDb = result.meanGainReductionDb;
    report.meters = readMeters(*plugin);

    std::vector<PendingFile*> files;
    if (writer->pending() != nullptr)
        files.push_back(writer->pending());
    if (stateFile)
        files.push_back(stateFile.get());
    PendingFile::commitAll(files);
    bar.reset();

    const std::string text = options.json ? formatReportJson(report) : formatReportText(report);
    std::fwrite(text.data(), 1, text.size(), writer->toStandardOutput() ? stderr : stdout);
    return 0;
}

int list(const Options& options)
{
    std::unique_ptr<PluginInstance> plugin = loadPlugin(options, 44100.0);
    std::printf("%s by %s\n\nPresets:\n", plugin->effectName().c_str(),
                plugin->vendorName().c_str());
    for (int i = 0; i < plugin->programCount(); ++i)
        std::printf("  %2d  %s\n", i, plugin->programName(i).c_str());
    std::printf("\nParameters (value to be used, range):\n");
    for (int i = 0; i < plugin->parameterCount(); ++i) {
        const ParameterInfo info = describeParameter(*plugin, i);
        const std::string value = withUnit(info.display, info.label);
        std::printf("  %-12s %-16s (%s)\n", info.name.c_str(), value.c_str(),
                    describeRange(info).c_str());
    }
    return 0;
}

// One line, whatever the message holds.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

} // namespace
} // namespace korvel

int main(int argc, char** argv)
{
    using namespace korvel;
    removePendingFilesOnInterrupt();
    try {
        const Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::fputs(usageText, stdout);
            return 0;
        }
        return options.list ? list(options) : render(options);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "korvel-render: %s (see korvel-render --help)\n",
                     oneLine(error.what()).c_str());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvel-render: %s\n", oneLine(error.what()).c_str());
        return 1;
    }
}
