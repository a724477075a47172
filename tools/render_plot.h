// A picture of a render (--plot), drawn by cairo as PNG, SVG or PDF: the
// input's and the output's short-term loudness and true peak in 100 ms
// steps, the gain reduction, the loudness target and the ceiling, over
// time. Several tracks (a batch) are drawn end to end.
//
// The picture, from the top: a title, a legend, the level panel (dB, from
// 60 dB under its top), and under it the gain-reduction panel, hanging
// from 0 dB at its top edge; both panels have the same height per dB. Each
// series is one line of its own colour (see plotColours), one point per
// step at the step's middle (a point on the line between its neighbours
// may be left out of the file); a level under the panel's floor is drawn on
// the floor. When there are more steps than the panels are wide, each
// point stands for the highest of the steps under one pixel.
#pragma once

#include "tools/level_meter.h"
#include "tools/output_files.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

enum class PlotFormat
{
    Png,
    Svg,
    Pdf
};

// The format a --plot file's name asks for by its extension (.png, .svg or
// .pdf, in any case); none for another name.
std::optional<PlotFormat> plotFormatOf(const std::string& path);

// Where a batch puts the picture of one track when --plot names FILE: beside
// FILE, as FILE's name without its extension, "-", the track's output name
// without its extension, and FILE's extension ("plots/album.svg" and
// "out/01 Intro.flac" give "plots/album-01 Intro.svg"). FILE itself shows
// the whole batch.
std::string trackPlotPath(const std::string& plotPath, const std::string& outputPath);

// One track's course: input and output (LevelMeter::course) and the gain
// reduction per step (empty when not known), each from the track's start.
struct PlotTrack
{
    std::vector<LevelStep> input;
    std::vector<LevelStep> output;
    std::vector<float> gainReductionDb;
};

// The lines drawn across the level panel, when there are any.
struct PlotLines
{
    std::optional<double> targetLufs;
    std::optional<double> ceilingDb;
};

// The colours of the series, as cairo writes them into an SVG's styles
// ("rgb(10%,30%,80%)"), so that a reader can tell the paths apart.
struct PlotColour
{
    int red, green, blue; // percent
};
namespace plotColours {
constexpr PlotColour inputLoudness = {55, 70, 90};
constexpr PlotColour outputLoudness = {10, 30, 80};
constexpr PlotColour inputPeak = {95, 70, 45};
constexpr PlotColour outputPeak = {85, 20, 10};
constexpr PlotColour gainReduction = {60, 30, 70}; // a line over its area
constexpr PlotColour target = {10, 60, 20};        // dashed
constexpr PlotColour ceiling = {50, 0, 0};         // dashed
} // namespace plotColours

// The picture of `tracks` end to end, as the bytes of a `format` file.
// Throws RenderError when cairo cannot draw it.
std::vector<std::uint8_t> drawPlot(const std::vector<PlotTrack>& tracks, const PlotLines& lines,
                                   const std::string& title, PlotFormat format);

// The picture drawn into a pending file at `path` (its format by its
// extension), to be committed with the render's other files.
std::unique_ptr<PendingFile> writePlot(const std::string& path,
                                       const std::vector<PlotTrack>& tracks, const PlotLines& lines,
                                       const std::string& title);

} // namespace korvel
