// Rendering to a delivery target: the renders a loudness search asks for,
// each with the plug-in set as the search says, until one meets the target.
#pragma once

#include "host/plugin_host.h"
#include "tools/audio_source.h"
#include "tools/loudness_search.h"
#include "tools/output_files.h"
#include "tools/render_common.h"
#include "tools/render_session.h"

#include <functional>
#include <memory>
#include <optional>

namespace korvel {

// An input with no loudness to deliver to a target: silent, or too short
// to measure.
class SilentInput : public RenderError
{
  public:
    using RenderError::RenderError;
};

// Opens the input afresh for each render.
using SourceOpener = std::function<std::unique_ptr<Source>()>;

// Reads all of `source` into a temporary file (unlinked, so that nothing
// is left behind) and gives an opener that replays it: standard input can
// be read only once, and a long one would not fit in memory.
SourceOpener replayable(std::unique_ptr<Source> source);

// The integrated loudness of what `source` holds, measured alone, which is
// quicker than a render.
std::unique_ptr<LevelMeter> measureLoudness(Source& source);

// The source through a plain gain.
class GainSource : public Source
{
  public:
    GainSource(std::unique_ptr<Source> inner, double gainDb);
    int read(float* left, float* right, int frames) override;
    std::int64_t replacedSamples() const override { return source->replacedSamples(); }

  private:
    std::unique_ptr<Source> source;
    float gain;
};

// The margin under the true-peak limit that a delivery in the libsndfile
// `format` keeps (see DeliveryTarget): a little for lossy codecs, none for
// plain samples, which every reader reads alike.
double truePeakMarginDb(int format);

// Whether the plug-in has the Ceiling, Threshold and Gain parameters that
// deliveries move.
bool canDeliver(PluginInstance& plugin);

// The plug-in's Ceiling in dB, as it is set.
double ceilingDb(PluginInstance& plugin);
void setCeilingDb(PluginInstance& plugin, double value);

// The parameters a delivery moves on one instance: Gain (to "Maximize"
// when a loudness is wanted), Threshold and Ceiling. Throws RenderError
// when the plug-in lacks them.
class DeliveryControls
{
  public:
    explicit DeliveryControls(PluginInstance& plugin);
    // Sets the Ceiling, and the drive when `loudness`; a gain in front is the
    // caller's (a GainSource).
    void apply(const PassSettings& settings, bool loudness);
    void maximize();
    double ceilingDb() const;
    double lowestCeilingDb() const { return ceiling.lowest; }
    double maxDriveDb() const { return -threshold.lowest; }

    struct Range
    {
        int index;
        double lowest;
        double highest;
    };

  private:
    PluginInstance& plugin;
    Range ceiling;
    Range threshold;
};

// What a pass measured: the search goes by these.
struct PassLevels
{
    double loudnessLufs;
    double truePeakDbtp;
};

// Renders with the settings given and says what it measured.
using PassRenderer = std::function<PassLevels(const PassSettings&)>;

// Searches the settings that meet `target` from `inputLufs` (the input's
// loudness; unused without a loudness target), rendering each pass with
// `render`, and gives the passes, the last one meeting the target. Throws
// RenderError naming the closest reachable loudness when the target cannot
// be met.
std::vector<Pass> searchSettings(const DeliveryTarget& target, double inputLufs,
                                 const DeliveryControls& controls, const PassRenderer& render);

// Creates the writer for one render, or gives null to render unwritten.
using WriterMaker = std::function<std::unique_ptr<AudioWriter>()>;

struct Delivery
{
    RenderResult result;                 // of the render that met the target
    std::unique_ptr<AudioWriter> writer; // holding it, when it was written
    std::vector<Pass> passes;
    PassSettings settings; // used for that render
    // The input as it was given (before any gain in front), when a loudness
    // was searched for.
    std::shared_ptr<const LevelMeter> inputMeter;
};

// Renders until the target is met, the plug-in set as the user left it but
// for the drive (when a loudness is wanted: "Maximize", Threshold, a gain in
// front) and the Ceiling. Throws RenderError naming the closest reachable
// loudness when the target cannot be met.
Delivery deliver(PluginInstance& plugin, const SourceOpener& open, const WriterMaker& makeWriter,
                 const DeliveryTarget& target, int blockSize, RenderProgress* progress);

} // namespace korvel
