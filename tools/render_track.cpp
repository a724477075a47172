/*
 * Takes one input to a finished render: it settles the format and rate, loads the plug-in with the
 * user's settings, renders, and gathers the report and the picture's data. The render goes one of
 * two ways, either a single pass or a delivery that may render repeatedly and change the plug-in's
 * settings until a target is met. Since a delivery can lower the Ceiling, the value as set is
 * noted before it and put back into the report afterwards. The report reads the plug-in as it
 * stands after the last render, so it has to be filled in at the end.
 */
#include "tools/render_track.h"

#include "tools/delivery.h"
#include "tools/output_format.h"
#include "tools/plugin_settings.h"
#include "tools/render_common.h"
#include "tools/resampled_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace korvel {

namespace {

// The folder this program lies in, or "" when it cannot tell.
std::string programFolder()
{
    char buffer[4096];
    // readlink does not end the text with a zero, so the length it returns is what bounds the
    // string.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        return "";
    const std::string executable(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = executable.rfind('/');
    return slash == std::string::npos ? std::string() : executable.substr(0, slash);
}

// stat follows symbolic links, so a link to a plug-in file counts, while a folder of that name
// does not.
bool isRegularFile(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

// The order is the order of search, since findPlugin takes the first folder that holds the file:
// beside the program, its install prefix, VST_PATH, the home folder, then the system's folders.
std::vector<std::string> pluginFolders()
{
    std::vector<std::string> folders;
    const std::string program = programFolder();
    if (!program.empty()) {
        folders.push_back(program);
        // Where the packages and `cmake --install` put it: <prefix>/lib/vst
        // beside <prefix>/bin.
        const std::size_t slash = program.rfind('/');
        // A program in /usr/bin gives /usr/lib/vst; a folder without any slash gives ./lib/vst.
        folders.push_back(
            (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) +
            "/lib/vst");
    }
    if (const char* list = std::getenv("VST_PATH")) {
        std::string folder;
        // The ending zero is handled like a colon, so that the last folder is added too. Empty
        // entries are dropped: "/a::/b" gives /a and /b.
        for (const char* c = list;; ++c) {
            if (*c == ':' || *c == '\0') {
                if (!folder.empty())
                    folders.push_back(folder);
                folder.clear();
                if (*c == '\0')
                    break;
            } else {
                folder += *c;
            }
        }
    }
    // An empty HOME is passed over, as it would otherwise name /.vst at the root.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        folders.push_back(std::string(home) + "/.vst");
    folders.push_back("/usr/local/lib/vst");
    folders.push_back("/usr/lib/vst");
    return folders;
}

// Only the file's presence is checked here; whether it loads shows in loadPlugin. The error lists
// the folders in the order they were tried.
std::string findPlugin()
{
    const std::vector<std::string> folders = pluginFolders();
    for (const std::string& folder : folders)
        if (isRegularFile(folder + "/korvel.so"))
            return folder + "/korvel.so";
    std::string looked;
    for (const std::string& folder : folders)
        looked += (looked.empty() ? "" : ", ") + folder;
    throw RenderError("cannot find korvel.so (looked in " + looked +
                      "); name it with --plugin PATH");
}

namespace {

// The plug-in's own integrated loudness. Its other meters decay and hold
// as a meter in a DAW does, so their reading at the end of a file says
// little about the file.
std::vector<MeterReading> readMeters(PluginInstance& plugin)
{
    std::vector<MeterReading> meters;
    const int index = plugin.findParameter("Integrated");
    if (index >= 0)
        meters.push_back({"Integrated", reportedText(plugin.parameterDisplay(index)),
                          plugin.parameterLabel(index)});
    return meters;
}

} // namespace

// Opens the input from its start on each call, because a render uses its source up. A source
// already at the wanted rate is passed on without conversion.
std::unique_ptr<Source> openAt(const std::string& input, bool demo, double rate)
{
    std::unique_ptr<Source> source = openSource(input, demo);
    if (rate != source->sampleRate)
        source = std::make_unique<ResampledSource>(std::move(source), rate);
    return source;
}

// An explicit path skips the search. Host errors become RenderError, while errors from applying
// the settings pass through as they are.
std::unique_ptr<PluginInstance> loadPlugin(const Options& options, double sampleRate)
{
    const std::string path = options.pluginPath.empty() ? findPlugin() : options.pluginPath;
    std::unique_ptr<PluginInstance> plugin;
    try {
        plugin = PluginInstance::load(path, {sampleRate, options.blockSize});
    } catch (const HostError& error) {
        throw RenderError(error.what());
    }
    applySettings(*plugin, options.preset, options.statePath, options.settings);
    return plugin;
}

// Goes by the display text, not the parameter's value. A plug-in without a "Power" parameter
// counts as on.
bool bypassed(PluginInstance& plugin)
{
    const int power = plugin.findParameter("Power");
    return power >= 0 && plugin.parameterDisplay(power) == "Off";
}

// Decides between a delivery (true) and a single render (false). A target the user asked for is
// never dropped silently: where it cannot be met this throws, while without one the same plug-in
// just gets a single render.
bool delivering(const Options& options, PluginInstance& plugin)
{
    const bool off = bypassed(plugin);
    if (off && (options.targetLufs || options.truePeakDbtp))
        throw UsageError("--target-lufs and --true-peak need Power On: with Power Off the plug-in "
                         "passes its input through unchanged");
    // A loudness target moves the drive, which is the Gain mode "Maximize":
    // another mode asked for by name cannot be kept with it.
    const int gain = plugin.findParameter("Gain");
    // Only a Gain named with --set is refused. Another mode that came from the program or the
    // state file is let through.
    if (options.targetLufs && gain >= 0 && plugin.parameterDisplay(gain) != "Maximize")
        for (const auto& setting : options.settings)
            if (lowerCase(setting.first) == "gain")
                throw UsageError(
                    "--target-lufs sets the drive in Gain \"Maximize\"; it cannot keep "
                    "--set Gain=" +
                    setting.second);
    const bool able = !options.singlePass && !off && canDeliver(plugin);
    if (!able && (options.targetLufs || options.truePeakDbtp))
        throw UsageError("--target-lufs and --true-peak need a plug-in with Ceiling, Threshold "
                         "and Gain parameters");
    return able;
}

void describeRender(RenderReport& report, const Options& options, PluginInstance& plugin,
                    const Source& source, const RenderResult& result, int format,
                    const std::string& outputName)
{
    // Read after the render, so after a delivery these are the settings it ended with, including a
    // lowered Ceiling that noteRenderedCeiling then corrects.
    for (const SettingReading& setting : currentSettings(plugin))
        report.settings.push_back({setting.name, setting.display, setting.label});
    if (plugin.programCount() > 0)
        report.programName = plugin.programName(plugin.currentProgram());
    report.stateFile = options.statePath;
    report.settingsChanged = !options.settings.empty();

    report.inputName = source.name;
    report.inputWarnings = source.warnings;
    report.outputPath = outputName;
    report.outputFormat = describeFormat(format);
    report.sampleRate = source.sampleRate;
    report.convertedFromRate = source.convertedFrom;
    report.inputChannels = source.channels;
    report.frames = result.frames;
    report.replacedInputSamples = result.replacedInputSamples;
    report.pluginPath = plugin.path();
    report.pluginName = plugin.effectName();
    report.latencyFrames = result.latencyFrames;
    report.input = result.input;
    report.output = result.output;
    report.outputMeasured = result.outputMeasured;
    // Both conditions are needed: even a format that stores samples exactly does not hold the
    // rendered ones once they are mixed to mono.
    report.outputKeepsSamples = formatKeepsSamples(format) && options.encoding.channels == 2;
    report.outputChannels = options.encoding.channels;
    report.bypassed = bypassed(plugin);
    report.gainReductionKnown = result.gainReductionKnown && !report.bypassed;
    report.maxGainReductionDb = report.bypassed ? 0.0 : result.maxGainReductionDb;
    report.meanGainReductionDb = report.bypassed ? 0.0 : result.meanGainReductionDb;
    // The loudness reading belongs to the last audio processed, so nothing else may run through
    // the plug-in between the render and this call.
    report.meters = readMeters(plugin);
}

// Must be taken before the delivery moves the Ceiling. The parameter has to exist; renderTrack
// calls this only once delivering has returned true.
CeilingAsSet ceilingAsSet(PluginInstance& plugin)
{
    return {ceilingDb(plugin),
            reportedText(plugin.parameterDisplay(plugin.findParameter("Ceiling")))};
}

void noteRenderedCeiling(RenderReport& report, PluginInstance& plugin, const CeilingAsSet& asSet)
{
    const double rendered = ceilingDb(plugin);
    // The small tolerance keeps rounding from passing as a lowered Ceiling.
    if (!(rendered < asSet.db - 1e-9))
        return;
    report.renderedCeilingDb = rendered;
    for (MeterReading& setting : report.settings)
        if (setting.name == "Ceiling")
            setting.display = asSet.display;
}

// A state saved after a delivery may hold a lowered Ceiling, say -1.3 for a limit of -1.0. Taking
// -1.3 as the new limit would lower it again at each round of saving and loading, so the stored
// limit comes first, unless the user set a Ceiling by name.
double defaultTruePeakLimit(const Options& options, PluginInstance& plugin)
{
    const bool ceilingSet =
        std::any_of(options.settings.begin(), options.settings.end(),
                    [](const auto& setting) { return lowerCase(setting.first) == "ceiling"; });
    if (!options.statePath.empty() && !ceilingSet)
        if (const std::optional<double> limit = stateTruePeakLimit(options.statePath))
            return *limit;
    return ceilingDb(plugin);
}

std::unique_ptr<PendingFile> saveState(PluginInstance& plugin, const std::string& path,
                                       std::optional<double> truePeakLimitDb)
{
    std::vector<std::uint8_t> state;
    try {
        state = plugin.stateChunk();
    } catch (const HostError& error) {
        throw RenderError(error.what());
    }
    // The limit is stored only where it differs from what the Ceiling already says: a limit of
    // -1.0 goes in with a Ceiling of -1.3, but not with one of -1.0.
    if (truePeakLimitDb && !(ceilingDb(plugin) < *truePeakLimitDb - 1e-9))
        truePeakLimitDb.reset();
    auto file = std::make_unique<PendingFile>(path);
    file->writeAll(stateFileBytes(state, truePeakLimitDb));
    return file;
}

PlotTrack plotCourse(const RenderResult& result, double inputGainDb, bool bypassedPlugin)
{
    PlotTrack course;
    if (result.inputMeter)
        course.input = result.inputMeter->course();
    // Takes the gain in front of the plug-in back out: with a gain of -3 dB, a step measured at
    // -17 LUFS is drawn at -14. The output's course needs no such change.
    for (LevelStep& step : course.input) {
        step.shortTermLufs -= static_cast<float>(inputGainDb);
        step.truePeakDbtp -= static_cast<float>(inputGainDb);
    }
    if (result.outputMeter)
        course.output = result.outputMeter->course();
    if (!bypassedPlugin)
        course.gainReductionDb = result.gainReductionCourse;
    return course;
}

PlotLines plotLines(const Options& options, PluginInstance& plugin,
                    std::optional<double> truePeakLimitDb)
{
    PlotLines lines;
    lines.targetLufs = options.targetLufs;
    // The limit aimed for goes before the plug-in's own Ceiling, which a delivery may have set
    // lower. With Power Off and no limit there is no ceiling line.
    if (truePeakLimitDb)
        lines.ceilingDb = truePeakLimitDb;
    else if (plugin.findParameter("Ceiling") >= 0 && !bypassed(plugin))
        lines.ceilingDb = ceilingDb(plugin);
    return lines;
}

// With both lines this reads "song, target -14.0 LUFS, ceiling -1.0 dBTP"; with the ceiling alone,
// "song: ceiling -1.0 dBTP".
std::string plotTitle(const std::string& name, const PlotLines& lines)
{
    std::string title = name;
    if (lines.targetLufs)
        title += ", target " + format("%.1f", *lines.targetLufs) + " LUFS";
    if (lines.ceilingDb)
        title += std::string(lines.targetLufs ? "," : ":") + " ceiling " +
                 format("%.1f", *lines.ceilingDb) + " dBTP";
    return title;
}

TrackRender renderTrack(const Options& options, const std::string& input, const std::string& output,
                        RenderProgress* progress)
{
    std::unique_ptr<Source> source = openSource(input, options.demo);
    const int chosen = chooseOutputFormat(options.format, output, source->format, options.bits);
    dithered(chosen, options.encoding.dither);
    const double rate = outputRate(chosen, source->sampleRate, options.rate);
    if (rate != source->sampleRate)
        source = std::make_unique<ResampledSource>(std::move(source), rate);
    // The length is taken after any conversion, because a new rate changes the number of frames to
    // be stored.
    const int format = formatForLength(chosen, source->totalFrames);
    if (output == "-")
        checkStandardOutputTakes(format);

    TrackRender track;
    track.plugin = loadPlugin(options, source->sampleRate);
    PluginInstance& plugin = *track.plugin;
    const std::vector<std::string> capped = cappedSettings(plugin, options.settings);
    // Checked before rendering, so that a long render is not spent on a state that cannot be
    // saved.
    if (!options.saveStatePath.empty() && !plugin.hasChunks())
        throw RenderError("the plug-in cannot save its state");

    RenderResult result;
    std::optional<CeilingAsSet> asSet;
    const bool checked = delivering(options, plugin);
    if (progress != nullptr)
        progress->mayRepeat(checked);
    if (checked) {
        DeliveryTarget target;
        target.loudnessLufs = options.targetLufs;
        // The default limit has to be read now, while the Ceiling is still the one the user set.
        target.truePeakDbtp =
            options.truePeakDbtp ? *options.truePeakDbtp : defaultTruePeakLimit(options, plugin);
        target.truePeakMarginDb = truePeakMarginDb(format);
        const bool demo = options.demo;
        SourceOpener open;
        // Standard input can be read only once, so the open source itself is handed over to be
        // replayed, which leaves `source` empty. Any other input is simply opened anew for each
        // pass.
        if (input == "-")
            open = replayable(std::move(source));
        else
            open = [input, demo, rate] { return openAt(input, demo, rate); };
        // Standard output takes only the render that meets the target: the
        // search renders unwritten and the settings found render again. A
        // format that changes the samples is written to a temporary copy
        // meanwhile, to be measured as it will come out.
        const bool streamed = output == "-";
        // After that hand-over there is no source left to ask, so one is opened just for its rate.
        const double sampleRate = source ? source->sampleRate : open()->sampleRate;
        // A null writer means the rendered samples themselves are measured, which is enough when
        // the format keeps them. The lambda refers to local variables, so it must not be used
        // beyond this block.
        WriterMaker makeWriter = [&]() -> std::unique_ptr<AudioWriter> {
            if (!streamed)
                return std::make_unique<AudioWriter>(output, format, sampleRate, options.encoding);
            if (formatKeepsSamples(format) && options.encoding.channels == 2)
                return nullptr;
            return AudioWriter::temporaryCopy(format, sampleRate, options.encoding);
        };
        asSet = ceilingAsSet(plugin);
        track.truePeakLimitDb = target.truePeakDbtp;
        Delivery delivery = deliver(plugin, open, makeWriter, target, options.blockSize, progress);
        track.report.passes = delivery.passes;
        track.report.target = target;
        track.inputMeter = delivery.inputMeter;
        // The delivery read sources of its own. A fresh one is needed for the streamed render, and
        // in either case for the report, which takes the input's name, channels and warnings from
        // it.
        source = open();
        if (streamed) {
            // The gain found by the search acts in front of the plug-in, so it is not among the
            // plug-in's settings and has to be applied again here.
            if (delivery.settings.preGainDb() < 0.0)
                source =
                    std::make_unique<GainSource>(std::move(source), delivery.settings.preGainDb());
            track.writer =
                std::make_unique<AudioWriter>(output, format, source->sampleRate, options.encoding);
            result =
                renderThrough(plugin, *source, track.writer.get(), options.blockSize, progress);
            track.writer->finish();
            // The same settings render the same samples as the copy held.
            if (delivery.result.outputMeasured == MeasuredOn::WrittenFile) {
                result.output = delivery.result.output;
                result.outputMeter = delivery.result.outputMeter;
                result.outputMeasured = MeasuredOn::TemporaryCopy;
            }
        } else {
            // The file was already written during the delivery, so its writer and result are taken
            // over without another render.
            track.writer = std::move(delivery.writer);
            result = delivery.result;
        }
        // The plug-in keeps the Ceiling rendered, so that a state saved
        // renders the same file again.
        // The input as the user gave it, not through the gain in front.
        const double gain = delivery.settings.preGainDb();
        if (!options.plotPath.empty())
            track.course = plotCourse(result, gain, bypassed(plugin));
        // The levels were measured behind the gain: an input of -8 LUFS with a gain of -2 dB
        // measured -10, and taking -2 away gives -8 again.
        if (gain < 0.0) {
            result.input.integratedLufs -= gain;
            result.input.truePeakDbtp -= gain;
            result.input.samplePeakDbfs -= gain;
        }
    } else {
        track.writer =
            std::make_unique<AudioWriter>(output, format, source->sampleRate, options.encoding);
        result = renderThrough(plugin, *source, track.writer.get(), options.blockSize, progress);
        // The file must be complete before measureWritten reads it back.
        track.writer->finish();
        measureWritten(result, *track.writer);
        if (!options.plotPath.empty())
            track.course = plotCourse(result, 0.0, bypassed(plugin));
    }
    if (!options.plotPath.empty())
        track.lines = plotLines(options, plugin, track.truePeakLimitDb);
    // After a single render no delivery has supplied an input meter, so the render's own is used.
    if (!track.inputMeter)
        track.inputMeter = result.inputMeter;
    track.outputMeter = result.outputMeter;
    describeRender(track.report, options, plugin, *source, result, format,
                   track.writer->toStandardOutput() ? "standard output" : output);
    if (asSet)
        noteRenderedCeiling(track.report, plugin, *asSet);
    // Notes on settings that were capped go ahead of any others.
    track.report.notes.insert(track.report.notes.begin(), capped.begin(), capped.end());
    return track;
}

} // namespace korvel
