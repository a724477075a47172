// korvel-render: runs an audio file (or the built-in demo programme) through
// the Korvel plug-in, or any stereo VST 2.4 effect, and reports loudness and
// peaks before and after.
//
// Failures end the program with one line on stderr and a non-zero exit, and
// leave no output behind: see output_files.h.
#include "tools/batch_render.h"
#include "tools/batch_summary.h"
#include "tools/plugin_settings.h"
#include "tools/render_common.h"
#include "tools/render_track.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace korvel {
namespace {

// One line, whatever the message holds.
std::string oneLine(std::string text)
{
    // A message "a\nb" comes out as "a b", so each failure stays a single line for programs
    // reading stderr.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// Several inputs into a folder: a summary at the end, exit status 1 when
// any file failed.
int renderAll(const Options& options)
{
    // Checked before any rendering, while no input can have been touched.
    refuseOverwritingInputs(options);
    BatchOutcome batch;
    {
        // The inner scope ends the bar's life before the error or the summary is printed, so the
        // two do not mix on a terminal. Lines about single files go through bar.say() for the same
        // reason.
        ProgressBar bar(static_cast<int>(options.inputs.size()), true);
        batch = renderBatch(options, bar, [&bar](const std::string& line) {
            bar.say("korvel-render: " + oneLine(line));
        });
    }
    // An album error ends the run without a summary; failures of single files still get one, and
    // show only in the exit status.
    if (!batch.albumError.empty()) {
        std::fprintf(stderr, "korvel-render: %s\n", oneLine(batch.albumError).c_str());
        return 1;
    }
    const std::string text = options.json ? formatBatchJson(batch, options.outDir)
                                          : formatBatchText(batch, options.outDir);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return batch.failed() > 0 ? 1 : 0;
}

// Renders one input, then prepares the saved state and the plot as pending files, and commits them
// all together at the end. An exception before that point leaves none of them in place.
int render(const Options& options)
{
    refuseOverwritingInputs(options);
    auto bar = std::make_unique<ProgressBar>(1, true);
    TrackRender track = renderTrack(options, options.input, options.output, &bar->file(0));
    bar->finished(0);

    std::unique_ptr<PendingFile> stateFile;
    // Saved from the very instance that rendered, so it holds the settings the render ended with.
    if (!options.saveStatePath.empty())
        stateFile = saveState(*track.plugin, options.saveStatePath, track.truePeakLimitDb);
    std::unique_ptr<PendingFile> plotFile;
    if (!options.plotPath.empty()) {
        // Entered before the report is formatted below, so that the report can name the picture.
        track.report.picturePath = options.plotPath;
        plotFile = writePlot(options.plotPath, {track.course}, track.lines,
                             plotTitle(track.report.inputName, track.lines));
    }
    std::vector<PendingFile*> files;
    // Null when the writer has no file to put in place; the state and plot pointers are null when
    // not asked for. commitAll() gets only real files.
    if (track.writer->pending() != nullptr)
        files.push_back(track.writer->pending());
    for (PendingFile* file : {stateFile.get(), plotFile.get()})
        if (file != nullptr)
            files.push_back(file);
    PendingFile::commitAll(files);
    // Ends the progress display before the report is printed.
    bar.reset();

    const RenderReport& report = track.report;
    const std::string text = options.json ? formatReportJson(report) : formatReportText(report);
    // When the audio itself goes to standard output, the report moves to stderr, or its text would
    // end up inside the audio stream.
    std::fwrite(text.data(), 1, text.size(), track.writer->toStandardOutput() ? stderr : stdout);
    return 0;
}

// The rate --list shows the parameters at: --rate's, else the input's.
double listedRate(const Options& options)
{
    // A given rate wins without opening the input. Otherwise the input is opened just for its
    // rate, and with neither the list uses 44100 Hz.
    if (options.rate > 0)
        return options.rate;
    if (!options.input.empty())
        return openSource(options.input, false)->sampleRate;
    return 44100.0;
}

int list(const Options& options)
{
    const double rate = listedRate(options);
    // The plug-in is loaded at the listed rate because the parameter ranges are shown as they are
    // at that rate.
    std::unique_ptr<PluginInstance> plugin = loadPlugin(options, rate);
    if (options.json) {
        std::string out = "{\"plugin\": " + jsonString(plugin->effectName()) +
                          ", \"vendor\": " + jsonString(plugin->vendorName()) +
                          ", \"sampleRate\": " + jsonNumber(rate, "%.0f") + ",\n \"presets\": [";
        // The separator goes before each entry but the first, so an empty list still gives valid
        // JSON.
        for (int i = 0; i < plugin->programCount(); ++i)
            out += (i > 0 ? ", " : "") + jsonString(plugin->programName(i));
        out += "],\n \"parameters\": [";
        for (int i = 0; i < plugin->parameterCount(); ++i) {
            const ParameterInfo info = describeParameter(*plugin, i);
            out += std::string(i > 0 ? ",\n                " : "") +
                   "{\"name\": " + jsonString(info.name) +
                   ", \"display\": " + jsonString(reportedText(info.display)) +
                   ", \"label\": " + jsonString(info.label) +
                   ", \"range\": " + jsonString(describeRange(info)) +
                   ", \"readOnly\": " + (info.readOnly ? "true" : "false") + "}";
        }
        out += "]}\n";
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    std::printf("%s by %s\n\nPresets:\n", plugin->effectName().c_str(),
                plugin->vendorName().c_str());
    for (int i = 0; i < plugin->programCount(); ++i)
        std::printf("  %2d  %s\n", i, plugin->programName(i).c_str());
    std::printf("\nParameters (value to be used, range at %.0f Hz):\n", rate);
    for (int i = 0; i < plugin->parameterCount(); ++i) {
        const ParameterInfo info = describeParameter(*plugin, i);
        const std::string value = withUnit(reportedText(info.display), info.label);
        std::printf("  %-12s %-16s (%s)\n", info.name.c_str(), value.c_str(),
                    describeRange(info).c_str());
    }
    return 0;
}

} // namespace
} // namespace korvel

int main(int argc, char** argv)
{
    using namespace korvel;
    // Installed before anything can create a pending file, so an interrupt at any later moment
    // finds it ready.
    removePendingFilesOnInterrupt();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Declared outside the try block because `failed` reads it from the handlers.
    Options options;
    // Where a failure is told as JSON too: with --json, where the report
    // would have gone.
    auto failed = [&](const std::string& line, int status) {
        std::fprintf(stderr, "korvel-render: %s\n", line.c_str());
        // When parseOptions() throws, the assignment never happens and `options` still holds its
        // defaults, so --json is also looked for among the raw arguments.
        const bool json = options.json || std::find(arguments.begin(), arguments.end(), "--json") !=
                                              arguments.end();
        if (json) {
            const std::string object = "{\"error\": " + jsonString(line) +
                                       ", \"exitStatus\": " + std::to_string(status) + "}\n";
            std::fputs(object.c_str(), options.output == "-" ? stderr : stdout);
        }
        return status;
    };
    try {
        options = parseOptions(arguments);
        // Help and version are answered before a plug-in or an input is opened.
        if (options.help) {
            std::fputs(usageText, stdout);
            return 0;
        }
        if (options.version) {
            std::puts("korvel-render " KORVEL_VERSION);
            return 0;
        }
        if (options.list)
            return list(options);
        return options.batch() ? renderAll(options) : render(options);
    } catch (const UsageError& error) {
        // Status 2 marks a wrong command line, 1 any other failure. Handlers are tried in order,
        // so this narrower one has to come before the general one.
        return failed(oneLine(error.what()) + " (see korvel-render --help)", 2);
    } catch (const std::exception& error) {
        return failed(oneLine(error.what()), 1);
    }
}
