#include "tools/render_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace korvel {
namespace {

TEST(RenderPlot, NamesEachTrackPictureBesideTheBatchPicture)
{
    struct Case
    {
        const char* plot;
        const char* output;
        const char* picture;
    };
    const Case cases[] = {
        {"plots/album.svg", "out/01 Intro.flac", "plots/album-01 Intro.svg"},
        {"album.PNG", "out/a.b.wav", "album-a.b.PNG"},
        {"v1.0/all.pdf", "out/noextension", "v1.0/all-noextension.pdf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trackPlotPath(c.plot, c.output), c.picture);
    EXPECT_EQ(plotFormatOf("a/b.Svg"), PlotFormat::Svg);
    EXPECT_EQ(plotFormatOf("b.pdf"), PlotFormat::Pdf);
    EXPECT_EQ(plotFormatOf("b.png"), PlotFormat::Png);
    for (const char* refused : {"b.jpg", "png", ".png", "dir.png/", "a.png/b"})
        EXPECT_FALSE(plotFormatOf(refused).has_value()) << refused;
}

// The highest numbers after "stroke:rgb(85%,20%,10%)" (the output's true
// peak): its path's points, as (x, y).
std::vector<std::pair<double, double>> outputPeakPoints(const std::string& svg)
{
    std::vector<std::pair<double, double>> points;
    const std::size_t style = svg.find("stroke:rgb(85%,20%,10%)");
    if (style == std::string::npos)
        return points;
    const std::size_t d = svg.find(" d=\"", style) + 4;
    const std::string path = svg.substr(d, svg.find('"', d) - d);
    std::size_t at = 0;
    while ((at = path.find_first_of("ML", at)) != std::string::npos) {
        double x = 0.0, y = 0.0;
        if (std::sscanf(path.c_str() + at + 1, "%lf %lf", &x, &y) == 2)
            points.emplace_back(x, y);
        ++at;
    }
    return points;
}

// An hour in 100 ms steps is far more than the picture is wide: each point
// then stands for the steps under one pixel, and their highest peak stays
// in sight however short it was.
TEST(RenderPlot, LongCoursesKeepTheirHighestPeaks)
{
    PlotTrack track;
    const std::size_t steps = 36000;
    for (std::size_t i = 0; i < steps; ++i) {
        const float peak = i == 20001 ? -1.0f : -20.0f;
        track.input.push_back({-30.0f, -20.0f});
        track.output.push_back({-24.0f, peak});
    }
    PlotLines lines;
    lines.ceilingDb = -1.0;
    const std::vector<std::uint8_t> bytes = drawPlot({track}, lines, "an hour", PlotFormat::Svg);
    const std::string svg(bytes.begin(), bytes.end());
    const auto points = outputPeakPoints(svg);
    ASSERT_GE(points.size(), 3u);
    EXPECT_LE(points.size(), 1200u);
    const auto highest = std::min_element(points.begin(), points.end(),
                                          [](auto a, auto b) { return a.second < b.second; });
    // As high as the ceiling line, at about 20001/36000 of the width.
    const std::size_t line = svg.find("stroke:rgb(50%,0%,0%)");
    ASSERT_NE(line, std::string::npos);
    double x = 0.0, y = 0.0;
    ASSERT_EQ(std::sscanf(svg.c_str() + svg.find(" d=\"M", line) + 5, "%lf %lf", &x, &y), 2);
    EXPECT_EQ(highest->second, y);
    EXPECT_NEAR((highest->first - points.front().first) /
                    (points.back().first - points.front().first),
                20001.0 / steps, 0.002);
}

} // namespace
} // namespace korvel
