// One track rendered as the options say: the plug-in loaded and set, the
// Ceiling kept as a promise or the target delivered, and the report filled.
// What korvel-render does for its one file, or for each file of a batch.
#pragma once

#include "host/plugin_host.h"
#include "tools/audio_source.h"
#include "tools/output_files.h"
#include "tools/progress_bar.h"
#include "tools/render_options.h"
#include "tools/render_report.h"
#include "tools/render_session.h"

#include <memory>
#include <string>

namespace korvel {

// The plug-in the options name (korvel.so next to this program by
// default), loaded and set by --preset, --state and --set.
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

// The plug-in's state as the render used it, pending until the audio is
// complete.
std::unique_ptr<PendingFile> saveState(PluginInstance& plugin, const std::string& path);

struct TrackRender
{
    std::unique_ptr<PluginInstance> plugin; // holding the settings used
    std::unique_ptr<AudioWriter> writer;    // complete, not yet committed
    RenderReport report;
    // What measured the input as given and the output, for measuring
    // several tracks together.
    std::shared_ptr<const LevelMeter> inputMeter;
    std::shared_ptr<const LevelMeter> outputMeter;
};

// Renders `input` ("-": standard input; or the demo programme when the
// options say) into `output` ("-": standard output).
TrackRender renderTrack(const Options& options, const std::string& input, const std::string& output,
                        RenderProgress* progress);

} // namespace korvel
