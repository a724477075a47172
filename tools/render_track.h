// One track rendered as the options say: the plug-in loaded and set, the
// Ceiling kept as a promise or the target delivered, and the report filled.
// What korvel-render does for its one file, or for each file of a batch.
#pragma once

#include "host/plugin_host.h"
#include "tools/audio_source.h"
#include "tools/output_files.h"
#include "tools/progress_bar.h"
#include "tools/render_options.h"
#include "tools/render_plot.h"
#include "tools/render_report.h"
#include "tools/render_session.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// IN opened as openSource does, converted to `rate` when that is not its
// own.
std::unique_ptr<Source> openAt(const std::string& input, bool demo, double rate);

// Where korvel.so is looked for without --plugin, in order: next to this
// program, in <prefix>/lib/vst beside its <prefix>/bin (where the packages
// install it), in each folder of VST_PATH, in ~/.vst, /usr/local/lib/vst
// and /usr/lib/vst.
std::vector<std::string> pluginFolders();

// The first korvel.so of those folders; a RenderError naming them when
// there is none.
std::string findPlugin();

// The plug-in the options name (findPlugin's by default), loaded and set by
// --preset, --state and --set.
std::unique_ptr<PluginInstance> loadPlugin(const Options& options, double sampleRate);

// Whether the plug-in is switched off by its "Power" parameter: it then
// passes its input through.
bool bypassed(PluginInstance& plugin);

// Whether the renders check their true peak and search settings (the
// Ceiling is a promise, or a target is asked for). Throws UsageError when a
// target is asked of a plug-in that cannot meet it or is bypassed. A
// bypassed plug-in holds no Ceiling: its renders are not checked.
bool delivering(const Options& options, PluginInstance& plugin);

// Fills in what the report says of a render: input, output, plug-in,
// settings (as the plug-in now has them), levels and gain reduction.
void describeRender(RenderReport& report, const Options& options, PluginInstance& plugin,
                    const Source& source, const RenderResult& result, int format,
                    const std::string& outputName);

// The Ceiling as the options set it, before a delivery lowers it.
struct CeilingAsSet
{
    double db = 0.0;
    std::string display;
};
CeilingAsSet ceilingAsSet(PluginInstance& plugin);

// When the render's Ceiling is lower than `asSet` (a delivery lowered it to
// hold the true peak), the report's Settings show the Ceiling as set, and
// the Ceiling rendered beside it. Call after describeRender.
void noteRenderedCeiling(RenderReport& report, PluginInstance& plugin, const CeilingAsSet& asSet);

// The plug-in's state as the render used it, pending until the audio is
// complete.
// truePeakLimitDb: the limit a delivery held, saved with the state when
// the Ceiling rendered is lower (see stateFileBytes).
std::unique_ptr<PendingFile> saveState(PluginInstance& plugin, const std::string& path,
                                       std::optional<double> truePeakLimitDb);

// The true-peak limit a checked render holds when no --true-peak is given:
// the one a state file's trailer names, unless --set gives a Ceiling; else
// the Ceiling in use.
double defaultTruePeakLimit(const Options& options, PluginInstance& plugin);

// A render's course for its picture: the input as given (`inputGainDb`,
// a gain in front of the plug-in, taken off again), the output as
// measured, and the gain reduction, none when the plug-in is bypassed.
PlotTrack plotCourse(const RenderResult& result, double inputGainDb, bool bypassedPlugin);

// The lines of a render's picture: the loudness target, and the true-peak
// limit held (`truePeakLimitDb`) or else the Ceiling of a plug-in that is
// not bypassed.
PlotLines plotLines(const Options& options, PluginInstance& plugin,
                    std::optional<double> truePeakLimitDb);

// A picture's title: the input's name, and the target and the ceiling.
std::string plotTitle(const std::string& name, const PlotLines& lines);

struct TrackRender
{
    std::unique_ptr<PluginInstance> plugin; // holding the settings used
    std::unique_ptr<AudioWriter> writer;    // complete, not yet committed
    RenderReport report;
    // The true-peak limit the renders held, when they were checked.
    std::optional<double> truePeakLimitDb;
    // What measured the input as given and the output, for measuring
    // several tracks together.
    std::shared_ptr<const LevelMeter> inputMeter;
    std::shared_ptr<const LevelMeter> outputMeter;
    // For --plot.
    PlotTrack course;
    PlotLines lines;
};

// Renders `input` ("-": standard input; or the demo programme when the
// options say) into `output` ("-": standard output).
TrackRender renderTrack(const Options& options, const std::string& input, const std::string& output,
                        RenderProgress* progress);

} // namespace korvel
