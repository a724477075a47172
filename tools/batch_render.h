// Rendering several files into one folder (--out-dir), several at once
// (--jobs), each with a plug-in instance of its own: each track delivered
// alone, or all of them as one album (--album) with one set of settings.
#pragma once

#include "tools/level_meter.h"
#include "tools/progress_bar.h"
#include "tools/render_options.h"
#include "tools/render_plot.h"
#include "tools/render_report.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvel {

// What became of one input: its report when written, else why it failed.
struct TrackOutcome
{
    std::string input;
    std::string output;
    bool written = false;
    std::string error;
    RenderReport report;
    std::shared_ptr<const LevelMeter> inputMeter; // the input as given
    std::shared_ptr<const LevelMeter> outputMeter;
    // For --plot.
    PlotTrack course;
    PlotLines lines;
};

// album: the tracks were mastered as one album; passes and target then
// are the album's search (no passes: rendered once, as set), and
// albumError says why nothing was written when the album as a whole
// failed.
struct BatchOutcome
{
    std::vector<TrackOutcome> tracks;
    bool album = false;
    std::vector<Pass> passes;
    DeliveryTarget target;
    std::string albumError;

    int failed() const;
};

// Where a batch tells of a file that failed: one line, as it happens.
using FailureReport = std::function<void(const std::string& line)>;

// Renders every input of the options into its output. A file that fails
// is told to `failed` and leaves no output; the others are written, each
// under a temporary name renamed into place once complete (for an album,
// all at once when the search is done). With --plot, each track's picture
// is written with it (an album's once they are all in place), and the
// picture of them all at the end. Throws RenderError or UsageError
// when the batch cannot start (the plug-in does not load, the folder
// cannot be made, a target the plug-in cannot meet).
BatchOutcome renderBatch(const Options& options, ProgressBar& bar, const FailureReport& failed);

} // namespace korvel
