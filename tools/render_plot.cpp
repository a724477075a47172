/*
 * Draws the loudness, peak and gain-reduction courses of one or more tracks with cairo and returns
 * the picture as bytes or as a pending file. writePlot takes the format from the file name and
 * calls drawPlot, which joins the tracks into one Series, sizes a surface, has draw paint on it
 * and collects the bytes cairo produces. The vectors of a Series have the same length, so one
 * index is the same moment in each. Drawing errors stay in cairo's status until check turns them
 * into a RenderError.
 */
#include "tools/render_plot.h"

#include "tools/render_common.h"
#include "tools/render_report.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace korvel {

std::optional<PlotFormat> plotFormatOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    // The dot must lie in the last path component, with a name before it and something after it:
    // "a.b/c", "plots/.png" and "plot." give nothing, "Album.PNG" gives Png.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 == path.size() || dot == (slash == std::string::npos ? 0 : slash + 1))
        return std::nullopt;
    const std::string extension = lowerCase(path.substr(dot + 1));
    if (extension == "png")
        return PlotFormat::Png;
    if (extension == "svg")
        return PlotFormat::Svg;
    if (extension == "pdf")
        return PlotFormat::Pdf;
    return std::nullopt;
}

namespace {

// A name without its folder and extension.
std::string stemOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

} // namespace

// Needs a path that plotFormatOf accepts: without a dot, the second substr would start at npos and
// throw std::out_of_range, and a folder's dot would be taken for the extension's.
std::string trackPlotPath(const std::string& plotPath, const std::string& outputPath)
{
    const std::size_t dot = plotPath.rfind('.');
    return plotPath.substr(0, dot) + "-" + stemOf(outputPath) + plotPath.substr(dot);
}

namespace {

// The layout, in pixels (points for PDF). Both panels give a dB the same
// height.
constexpr double width = 1200.0;
constexpr double left = 70.0;
constexpr double right = 20.0;
constexpr double plotWidth = width - left - right;
constexpr double levelTop = 64.0;
constexpr double pixelsPerDb = 10.0;
constexpr double levelSpanDb = 60.0;
constexpr double levelHeight = levelSpanDb * pixelsPerDb;
constexpr double panelGap = 34.0;
// 64 + 600 + 34 = 698. The picture's height follows from the span below it: 798 for 6 dB, 1038 for
// 30.
constexpr double gainReductionTop = levelTop + levelHeight + panelGap;
constexpr double bottomMargin = 40.0;
constexpr double maxGainReductionSpanDb = 30.0;

void setColour(cairo_t* cr, const PlotColour& colour)
{
    cairo_set_source_rgb(cr, colour.red / 100.0, colour.green / 100.0, colour.blue / 100.0);
}

constexpr PlotColour textColour = {20, 20, 20};
constexpr PlotColour gridColour = {88, 88, 88};
constexpr PlotColour boundaryColour = {60, 60, 60};

// All tracks' steps end to end, as one series.
struct Series
{
    std::vector<double> inputLoudness, outputLoudness, inputPeak, outputPeak, gainReduction;
    std::vector<std::size_t> trackStarts; // the step each track after the first starts at
    std::size_t steps = 0;
};

// A track takes as many steps as the longer of its two courses: one of 300 and 298 steps fills 300
// in every vector, and the next track starts at 300.
Series joinTracks(const std::vector<PlotTrack>& tracks)
{
    Series series;
    for (const PlotTrack& track : tracks) {
        // Tracks without steps at the beginning add no boundary. It also means that a start is
        // stored only when steps is above 0, so draw can divide by steps for each of them.
        if (series.steps > 0)
            series.trackStarts.push_back(series.steps);
        const std::size_t steps = std::max(track.input.size(), track.output.size());
        auto level = [](const std::vector<LevelStep>& course, std::size_t i, bool peak) {
            // Stands for a missing level: highestFinite passes over it, and draw's levelY puts it
            // on the floor.
            if (i >= course.size())
                return -HUGE_VAL;
            return static_cast<double>(peak ? course[i].truePeakDbtp : course[i].shortTermLufs);
        };
        for (std::size_t i = 0; i < steps; ++i) {
            series.inputLoudness.push_back(level(track.input, i, false));
            series.outputLoudness.push_back(level(track.output, i, false));
            series.inputPeak.push_back(level(track.input, i, true));
            series.outputPeak.push_back(level(track.output, i, true));
            // Reduction that is not known counts as none, so such a track is drawn as a flat line
            // at 0 dB.
            series.gainReduction.push_back(
                i < track.gainReductionDb.size() ? track.gainReductionDb[i] : 0.0);
        }
        series.steps += steps;
    }
    return series;
}

// The points of a series across the panels' width: one per step, or,
// with more steps than pixels, the highest of each pixel's steps.
std::vector<std::pair<double, double>> pointsOf(const std::vector<double>& values)
{
    std::vector<std::pair<double, double>> points;
    const std::size_t steps = values.size();
    if (steps == 0)
        return points;
    const std::size_t columns = static_cast<std::size_t>(plotWidth);
    // Each point is in the middle of its step's share of the width: 4 steps get 277.5 pixels each,
    // so the first is at 70 + 138.75 = 208.75.
    if (steps <= columns) {
        for (std::size_t i = 0; i < steps; ++i)
            points.emplace_back(left + (static_cast<double>(i) + 0.5) * plotWidth /
                                           static_cast<double>(steps),
                                values[i]);
        return points;
    }
    // With more steps than columns, each column gets at least one, and one column's end is the
    // next one's start, so no step is lost or used twice. Of 2500 steps over 1110 columns, column
    // 0 takes 0 and 1, column 3 takes 6 to 8.
    for (std::size_t column = 0; column < columns; ++column) {
        // In 64 bits: an album's steps times the columns outgrow 32.
        const auto first = static_cast<std::size_t>(std::uint64_t{column} * steps / columns);
        const auto end = static_cast<std::size_t>(std::uint64_t{column + 1} * steps / columns);
        double highest = -HUGE_VAL;
        for (std::size_t i = first; i < end; ++i)
            highest = std::max(highest, values[i]);
        points.emplace_back(left + static_cast<double>(column) + 0.5, highest);
    }
    return points;
}

// Returns start when no value above it is finite, so the caller decides what silence means: draw
// passes minus infinity to detect it, gainReductionSpanDb passes 0.
double highestFinite(const std::vector<double>& values, double start)
{
    for (double value : values)
        if (std::isfinite(value))
            start = std::max(start, value);
    return start;
}

// "1:05", "1:02:03"
std::string timeText(double seconds)
{
    // Rounded before the test for hours: 3599.6 becomes 3600 and reads "1:00:00", not "60:00".
    const long whole = std::lround(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

void showText(cairo_t* cr, double x, double y, const std::string& text, double alignRight = 0.0)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    cairo_move_to(cr, x - alignRight * extents.x_advance, y);
    cairo_show_text(cr, text.c_str());
}

void horizontalLine(cairo_t* cr, double y)
{
    cairo_move_to(cr, left, y);
    cairo_line_to(cr, left + plotWidth, y);
    cairo_stroke(cr);
}

// The gain-reduction panel spans the highest reading, in steps of 3 dB.
double gainReductionSpanDb(const Series& series)
{
    // 7.2 dB gives 9, no reduction gives 6, and 40 is held at 30. drawPlot sizes the surface with
    // this same function, so the panel and the surface agree.
    return std::min(maxGainReductionSpanDb,
                    std::max(6.0, 3.0 * std::ceil(highestFinite(series.gainReduction, 0.0) / 3.0)));
}

void draw(cairo_t* cr, const Series& series, const PlotLines& lines, const std::string& title)
{
    // The level panel's top: a multiple of 6 dB at least 3 dB over the
    // highest level or line, 0 dB at the least.
    double highest = -HUGE_VAL;
    for (const std::vector<double>* values :
         {&series.inputLoudness, &series.outputLoudness, &series.inputPeak, &series.outputPeak})
        highest = highestFinite(*values, highest);
    for (const std::optional<double>& line : {lines.targetLufs, lines.ceilingDb})
        if (line)
            highest = std::max(highest, *line);
    // A highest level of -0.5 gives 6 * ceil(2.5 / 6) = 6, and 4 gives 12; -14 gives -6, which is
    // raised to 0. With nothing finite, the panel runs from 0 to -60.
    const double topDb = std::isfinite(highest)
                             ? std::clamp(6.0 * std::ceil((highest + 3.0) / 6.0), 0.0, 60.0)
                             : 0.0;
    const double floorDb = topDb - levelSpanDb;
    const double gainReductionSpan = gainReductionSpanDb(series);
    // The clamp turns the minus infinity of silence into floorDb, and so into a y that cairo can
    // draw. With topDb at 6, 0 dB is at 64 + 60 = 124.
    auto levelY = [&](double db) {
        return levelTop + (topDb - std::clamp(db, floorDb, topDb)) * pixelsPerDb;
    };
    auto gainReductionY = [&](double db) {
        return gainReductionTop + std::clamp(db, 0.0, gainReductionSpan) * pixelsPerDb;
    };
    const double gainReductionHeight = gainReductionSpan * pixelsPerDb;

    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    // Grid and scales.
    cairo_set_line_width(cr, 1.0);
    cairo_set_font_size(cr, 11.0);
    // Steps of 6 over 60 dB make 11 lines, the last on the floor; the small slack keeps rounding
    // from dropping it.
    for (double db = topDb; db >= floorDb - 1e-9; db -= 6.0) {
        setColour(cr, gridColour);
        horizontalLine(cr, levelY(db));
        setColour(cr, textColour);
        showText(cr, left - 6.0, levelY(db) + 4.0, format("%.0f", db), 1.0);
    }
    for (double db = 0.0; db <= gainReductionSpan + 1e-9; db += 3.0) {
        setColour(cr, gridColour);
        horizontalLine(cr, gainReductionY(db));
        setColour(cr, textColour);
        showText(cr, left - 6.0, gainReductionY(db) + 4.0, format("%.0f", db), 1.0);
    }
    const double seconds = static_cast<double>(series.steps) * 0.1;
    double tick = 1.0;
    // The first spacing with at most 12 intervals wins, so the list must stay in rising order: 240
    // seconds would be 16 intervals of 15, and get a line every 30 instead.
    for (double candidate : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0,
                             1800.0, 3600.0, 7200.0, 18000.0, 36000.0})
        if (seconds / candidate <= 12.0) {
            tick = candidate;
            break;
        }
    const double bottom = gainReductionTop + gainReductionHeight;
    // Without steps there are no time lines, and the division by seconds below is never reached.
    for (double t = 0.0; seconds > 0.0 && t <= seconds + 1e-9; t += tick) {
        const double x = left + t / seconds * plotWidth;
        setColour(cr, gridColour);
        cairo_move_to(cr, x, levelTop);
        cairo_line_to(cr, x, levelTop + levelHeight);
        cairo_move_to(cr, x, gainReductionTop);
        cairo_line_to(cr, x, bottom);
        cairo_stroke(cr);
        setColour(cr, textColour);
        showText(cr, x, bottom + 16.0, timeText(t), 0.5);
    }
    setColour(cr, textColour);
    cairo_set_font_size(cr, 12.0);
    showText(cr, left, levelTop - 8.0, "dB (LUFS, dBTP)");
    showText(cr, left, gainReductionTop - 8.0, "gain reduction (dB)");
    showText(cr, left + plotWidth, bottom + 32.0, "time (m:s)", 1.0);

    // Where one track ends and the next starts.
    setColour(cr, boundaryColour);
    for (std::size_t start : series.trackStarts) {
        const double x =
            left + static_cast<double>(start) / static_cast<double>(series.steps) * plotWidth;
        cairo_move_to(cr, x, levelTop);
        cairo_line_to(cr, x, levelTop + levelHeight);
        cairo_move_to(cr, x, gainReductionTop);
        cairo_line_to(cr, x, bottom);
        cairo_stroke(cr);
    }

    // The series, each one path.
    cairo_set_line_width(cr, 1.2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    auto stroke = [&](const std::vector<double>& values, const PlotColour& colour) {
        const std::vector<std::pair<double, double>> points = pointsOf(values);
        if (points.empty())
            return;
        setColour(cr, colour);
        cairo_move_to(cr, points[0].first, levelY(points[0].second));
        for (std::size_t i = 1; i < points.size(); ++i)
            cairo_line_to(cr, points[i].first, levelY(points[i].second));
        cairo_stroke(cr);
    };
    // The order decides what lies on top: the output's lines cover the input's.
    stroke(series.inputPeak, plotColours::inputPeak);
    stroke(series.inputLoudness, plotColours::inputLoudness);
    stroke(series.outputPeak, plotColours::outputPeak);
    stroke(series.outputLoudness, plotColours::outputLoudness);
    const std::vector<std::pair<double, double>> reduction = pointsOf(series.gainReduction);
    if (!reduction.empty()) {
        setColour(cr, plotColours::gainReduction);
        // The area runs from 0 dB along the readings and back to 0 dB. Filling uses up the path,
        // so the readings are traced again for the line, now without the sides, which would
        // otherwise be stroked too.
        cairo_move_to(cr, reduction.front().first, gainReductionY(0.0));
        for (const auto& point : reduction)
            cairo_line_to(cr, point.first, gainReductionY(point.second));
        cairo_line_to(cr, reduction.back().first, gainReductionY(0.0));
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_move_to(cr, reduction.front().first, gainReductionY(reduction.front().second));
        for (const auto& point : reduction)
            cairo_line_to(cr, point.first, gainReductionY(point.second));
        cairo_stroke(cr);
    }
    // The pattern stays set on cr until the reset below, without which the frames would be dashed
    // too.
    const double dashes[] = {6.0, 4.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
    cairo_set_line_width(cr, 1.5);
    // Both lines had a say in topDb, so a high one has room in the panel; one below the floor is
    // drawn on the floor.
    if (lines.targetLufs) {
        setColour(cr, plotColours::target);
        horizontalLine(cr, levelY(*lines.targetLufs));
    }
    if (lines.ceilingDb) {
        setColour(cr, plotColours::ceiling);
        horizontalLine(cr, levelY(*lines.ceilingDb));
    }
    cairo_set_dash(cr, nullptr, 0, 0.0);

    // Frames, title and legend.
    cairo_set_line_width(cr, 1.0);
    setColour(cr, textColour);
    cairo_rectangle(cr, left, levelTop, plotWidth, levelHeight);
    cairo_rectangle(cr, left, gainReductionTop, plotWidth, gainReductionHeight);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 14.0);
    showText(cr, left, 22.0, title);
    cairo_set_font_size(cr, 12.0);
    struct Entry
    {
        const char* name;
        PlotColour colour;
    };
    const Entry entries[] = {{"input short-term", plotColours::inputLoudness},
                             {"output short-term", plotColours::outputLoudness},
                             {"input true peak", plotColours::inputPeak},
                             {"output true peak", plotColours::outputPeak},
                             {"gain reduction", plotColours::gainReduction},
                             {"target", plotColours::target},
                             {"ceiling", plotColours::ceiling}};
    double x = left;
    for (const Entry& entry : entries) {
        setColour(cr, entry.colour);
        cairo_rectangle(cr, x, 34.0, 10.0, 10.0);
        cairo_fill(cr);
        setColour(cr, textColour);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, entry.name, &extents);
        showText(cr, x + 14.0, 43.0, entry.name);
        x += 14.0 + extents.x_advance + 18.0;
    }
}

// cairo's writer: appends to a byte vector. Nothing may throw into cairo.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    // insert can throw when memory runs out; the status returned instead reaches drawPlot through
    // the calls it checks.
    try {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
        bytes->insert(bytes->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

// cairo's drawing calls return no error: the first one sticks to the context or surface, so a
// single check after a whole run of calls finds it.
void check(cairo_status_t status)
{
    if (status != CAIRO_STATUS_SUCCESS)
        throw RenderError(std::string("cannot draw the picture: ") +
                          cairo_status_to_string(status));
}

} // namespace

std::vector<std::uint8_t> drawPlot(const std::vector<PlotTrack>& tracks, const PlotLines& lines,
                                   const std::string& title, PlotFormat format)
{
    const Series series = joinTracks(tracks);
    const double height =
        gainReductionTop + gainReductionSpanDb(series) * pixelsPerDb + bottomMargin;

    // Declared before the surface's owner and so destroyed after it, since SVG and PDF surfaces
    // write here through appendBytes.
    std::vector<std::uint8_t> bytes;
    cairo_surface_t* surface = nullptr;
    switch (format) {
    case PlotFormat::Png:
        surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                             static_cast<int>(height));
        break;
    case PlotFormat::Svg:
        surface = cairo_svg_surface_create_for_stream(appendBytes, &bytes, width, height);
        break;
    case PlotFormat::Pdf:
        surface = cairo_pdf_surface_create_for_stream(appendBytes, &bytes, width, height);
        break;
    }
    // Takes ownership before the first check, so a surface in an error state is released when
    // check throws.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> owned(surface,
                                                                       cairo_surface_destroy);
    check(cairo_surface_status(surface));
    {
        // The context lives only in this block, so it has let go of the surface before the finish.
        std::unique_ptr<cairo_t, void (*)(cairo_t*)> cr(cairo_create(surface), cairo_destroy);
        draw(cr.get(), series, lines, title);
        check(cairo_status(cr.get()));
    }
    // An image surface holds only pixels, encoded here. This must come before the finish, after
    // which the surface can't be used.
    if (format == PlotFormat::Png)
        check(cairo_surface_write_to_png_stream(surface, appendBytes, &bytes));
    // Makes the SVG and PDF surfaces write out what they still hold: bytes is complete only after
    // this, and a failed write shows in the status checked next.
    cairo_surface_finish(surface);
    check(cairo_surface_status(surface));
    return bytes;
}

std::unique_ptr<PendingFile> writePlot(const std::string& path,
                                       const std::vector<PlotTrack>& tracks, const PlotLines& lines,
                                       const std::string& title)
{
    // The name is judged and the picture drawn before the PendingFile is made, so a wrong
    // extension or a drawing error leaves none behind.
    const std::optional<PlotFormat> format = plotFormatOf(path);
    if (!format)
        throw UsageError("--plot needs a picture ending in .png, .svg or .pdf, got " +
                         quoted(path));
    const std::vector<std::uint8_t> bytes = drawPlot(tracks, lines, title, *format);
    auto file = std::make_unique<PendingFile>(path);
    file->writeAll(bytes);
    return file;
}

} // namespace korvel
