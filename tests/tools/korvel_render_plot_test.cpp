// --plot as its users see it: the picture read back (an SVG's series, a
// PNG's and a PDF's headers) and held against the files measured apart,
// the short-term loudness by ffmpeg's ebur128 filter and the peaks by a
// plain scan of the samples.
#include "tests/tools/render_tool.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace render_tool;

// One drawn path of an SVG: its colour ("rgb(10%,30%,80%)"), whether it
// is filled rather than stroked, and its points.
struct SvgPath
{
    std::string colour;
    bool filled = false;
    std::vector<std::pair<double, double>> points;
};

std::string attribute(const std::string& element, const std::string& name)
{
    const std::size_t start = element.find(" " + name + "=\"");
    if (start == std::string::npos)
        return "";
    const std::size_t from = start + name.size() + 3;
    return element.substr(from, element.find('"', from) - from);
}

// The paths drawn on the page (not the glyphs, which cairo keeps in defs).
std::vector<SvgPath> svgPaths(const std::string& svg)
{
    std::vector<SvgPath> paths;
    const std::size_t page = svg.find("</defs>");
    for (std::size_t at = svg.find("<path ", page == std::string::npos ? 0 : page);
         at != std::string::npos; at = svg.find("<path ", at + 1)) {
        const std::string element = svg.substr(at, svg.find("/>", at) - at);
        const std::string style = attribute(element, "style");
        SvgPath path;
        const std::size_t stroke = style.find("stroke:rgb(");
        const std::size_t fill = style.find("fill:rgb(");
        path.filled = stroke == std::string::npos;
        const std::size_t colour = path.filled ? fill : stroke;
        if (colour == std::string::npos)
            continue;
        const std::size_t open = style.find("rgb(", colour);
        path.colour = style.substr(open, style.find(')', open) + 1 - open);
        std::istringstream d(attribute(element, "d"));
        std::string word;
        while (d >> word) {
            if (word == "M" || word == "L") {
                double x = 0.0, y = 0.0;
                d >> x >> y;
                path.points.emplace_back(x, y);
            } else if (word == "Z") {
                break;
            }
        }
        paths.push_back(path);
    }
    return paths;
}

// The longest line of a colour: the series (a line of two points is a
// target or a ceiling).
SvgPath series(const std::vector<SvgPath>& paths, const std::string& colour)
{
    SvgPath longest;
    for (const SvgPath& path : paths)
        if (path.colour == colour && !path.filled && path.points.size() > longest.points.size())
            longest = path;
    return longest;
}

// A series' points by the step each stands for, from the first point's x
// and the last one's (the first and the last step): cairo leaves out a
// point that lies on the line between its neighbours.
std::vector<std::pair<std::size_t, double>> stepsOf(const SvgPath& path, std::size_t steps)
{
    std::vector<std::pair<std::size_t, double>> points;
    if (path.points.size() < 2 || steps < 2) {
        ADD_FAILURE() << "a series of " << path.points.size() << " points";
        return points;
    }
    const double first = path.points.front().first;
    const double width = (path.points.back().first - first) / static_cast<double>(steps - 1);
    for (const auto& point : path.points) {
        const double step = (point.first - first) / width;
        EXPECT_NEAR(step, std::round(step), 1e-3) << "a point between steps";
        points.emplace_back(static_cast<std::size_t>(std::lround(step)), point.second);
    }
    EXPECT_EQ(points.back().first, steps - 1);
    return points;
}

const std::string inputLoudness = "rgb(55%,70%,90%)";
const std::string outputLoudness = "rgb(10%,30%,80%)";
const std::string inputPeak = "rgb(95%,70%,45%)";
const std::string outputPeak = "rgb(85%,20%,10%)";
const std::string gainReduction = "rgb(60%,30%,70%)";
const std::string target = "rgb(10%,60%,20%)";
const std::string ceiling = "rgb(50%,0%,0%)";

// The y of a horizontal line of a colour, stroked (not a swatch).
double lineY(const std::vector<SvgPath>& paths, const std::string& colour)
{
    for (const SvgPath& path : paths)
        if (path.colour == colour && !path.filled && path.points.size() == 2)
            return path.points[0].second;
    ADD_FAILURE() << "no line of " << colour;
    return 0.0;
}

// The gain reduction's filled area: how wide it is (0 when none is drawn;
// the legend's swatch is 10 pixels wide) and where it starts, at 0 dB.
struct Area
{
    double width = 0.0;
    double zeroY = 0.0;
};

Area gainReductionArea(const std::vector<SvgPath>& paths)
{
    Area widest;
    for (const SvgPath& path : paths) {
        if (path.colour != gainReduction || !path.filled || path.points.empty())
            continue;
        double low = path.points[0].first, high = low;
        for (const auto& point : path.points) {
            low = std::min(low, point.first);
            high = std::max(high, point.first);
        }
        if (high - low > 10.5 && high - low > widest.width)
            widest = {high - low, path.points[0].second};
    }
    return widest;
}

// Short-term loudness per 100 ms as ffmpeg's ebur128 filter logs it, from
// its first full 3 s on (before that it logs no reading).
std::vector<double> ffmpegShortTerm(const Folder& folder, const std::string& path)
{
    const std::string log = folder / "ebur128.txt";
    const std::string command = "ffmpeg -nostats -hide_banner -i " + shellQuoted(path) +
                                " -af ebur128 -f null - 2>" + shellQuoted(log);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<double> values;
    std::istringstream lines(readFile(log));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(" S:");
        if (line.find("t:") == std::string::npos || at == std::string::npos)
            continue;
        values.push_back(std::strtod(line.c_str() + at + 3, nullptr));
    }
    std::remove(log.c_str());
    return values;
}

// The highest sample of each 100 ms, in dB.
std::vector<double> stepPeaks(const Audio& audio)
{
    const long frames = static_cast<long>(audio.info.frames);
    const long step = audio.info.samplerate / 10;
    std::vector<double> peaks;
    for (long start = 0; start < frames; start += step) {
        float peak = 0.0f;
        for (long i = start; i < std::min(frames, start + step); ++i)
            for (int c = 0; c < audio.info.channels; ++c)
                peak = std::max(peak, std::fabs(audio.at(i, c)));
        peaks.push_back(20.0 * std::log10(peak));
    }
    return peaks;
}

// Music whose second half is 12 dB quieter: the course moves.
void writeFalling(const std::string& path, long seconds)
{
    writeAudio(path, 2, 48000, seconds * 48000, floatWav, [](long i, int c) {
        const double gain = i < 4 * 48000 + 2400 ? 1.0 : 0.25;
        return static_cast<float>(gain * music(i, c, 48000.0, 0.9));
    });
}

TEST(KorvelRenderPlot, SvgShowsTheLevelsMeasuredTheTargetAndTheCeiling)
{
    SKIP_WITHOUT_KORVEL();
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    Folder folder;
    writeFalling(folder / "in.wav", 8);
    const ToolRun run =
        runTool(folder, {folder / "in.wav", folder / "out.wav", "--target-lufs", "-9",
                         "--true-peak", "-1", "--plot", folder / "plot.svg", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    Json report;
    ASSERT_TRUE(JsonReader(run.out).read(report)) << run.out;
    EXPECT_EQ(report["picture"].text, folder / "plot.svg");

    const std::vector<SvgPath> paths = svgPaths(readFile(folder / "plot.svg"));
    // The target and the ceiling give the level scale.
    const double targetY = lineY(paths, target);
    const double ceilingY = lineY(paths, ceiling);
    const double pixelsPerDb = (targetY - ceilingY) / 8.0;
    ASSERT_GT(pixelsPerDb, 0.0);
    auto level = [&](double y) { return -1.0 - (y - ceilingY) / pixelsPerDb; };

    const std::size_t steps = 80; // 8 s
    struct Check
    {
        const char* file;
        std::string loudnessColour;
        std::string peakColour;
    };
    for (const Check& check : {Check{"in.wav", inputLoudness, inputPeak},
                               Check{"out.wav", outputLoudness, outputPeak}}) {
        SCOPED_TRACE(check.file);
        const SvgPath loudness = series(paths, check.loudnessColour);
        const SvgPath peak = series(paths, check.peakColour);
        const std::vector<double> reference = ffmpegShortTerm(folder, folder / check.file);
        ASSERT_GE(reference.size(), steps);
        std::size_t compared = 0;
        for (const auto& [step, y] : stepsOf(loudness, steps))
            if (step >= 30) {
                EXPECT_NEAR(level(y), reference[step], 0.1) << "step " << step;
                ++compared;
            }
        EXPECT_GT(compared, 25u);

        // At these frequencies the true peak lies barely over the samples.
        const std::vector<double> samplePeaks = stepPeaks(readAudio(folder / check.file));
        ASSERT_EQ(samplePeaks.size(), steps);
        for (const auto& [step, y] : stepsOf(peak, steps)) {
            EXPECT_GE(level(y), samplePeaks[step] - 0.05) << "step " << step;
            EXPECT_LE(level(y), samplePeaks[step] + 0.2) << "step " << step;
        }
    }

    // The gain reduction hangs from 0 dB (where its area starts), on the
    // same scale, and reaches the report's highest reading.
    const Area area = gainReductionArea(paths);
    ASSERT_GT(area.width, 100.0) << "no gain-reduction area";
    const double zeroY = area.zeroY;
    double highest = 0.0;
    for (const auto& [step, y] : stepsOf(series(paths, gainReduction), steps)) {
        const double db = (y - zeroY) / pixelsPerDb;
        EXPECT_GE(db, -1e-6) << "step " << step;
        highest = std::max(highest, db);
    }
    ASSERT_EQ(report["gainReduction"]["maxDb"].kind, Json::Number) << run.out;
    EXPECT_NEAR(highest, report["gainReduction"]["maxDb"].number, 0.06);
    EXPECT_GT(highest, 1.0);
}

TEST(KorvelRenderPlot, BypassedRenderShowsNoReductionAndNoCeiling)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    writeFalling(folder / "in.wav", 5);
    const ToolRun run = runTool(folder, {folder / "in.wav", folder / "out.wav", "--set",
                                         "Power=Off", "--plot", folder / "plot.svg"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<SvgPath> paths = svgPaths(readFile(folder / "plot.svg"));
    for (const SvgPath& path : paths)
        EXPECT_FALSE(path.colour == ceiling && !path.filled) << "a ceiling line";
    // A line at one level, and no area under it: none at all.
    EXPECT_EQ(gainReductionArea(paths).width, 0.0);
    const SvgPath reduction = series(paths, gainReduction);
    ASSERT_FALSE(reduction.points.empty());
    for (const auto& point : reduction.points)
        EXPECT_EQ(point.second, reduction.points.front().second);
    // The output is the input, drawn over it.
    EXPECT_EQ(series(paths, inputLoudness).points, series(paths, outputLoudness).points);
    EXPECT_EQ(series(paths, inputPeak).points, series(paths, outputPeak).points);
}

// A PNG's width and height, from its IHDR chunk; 0 when it is no PNG.
std::pair<unsigned, unsigned> pngSize(const std::string& bytes)
{
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto big = [&](std::size_t at) {
        return (static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) << 24) |
               (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
               (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 3]));
    };
    return {big(16), big(20)};
}

TEST(KorvelRenderPlot, BatchDrawsEachTrackAndAllOfThem)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    writeFalling(folder / "a.wav", 3);
    writeFalling(folder / "b.wav", 2);
    for (const bool album : {false, true}) {
        SCOPED_TRACE(album ? "album" : "each track alone");
        const std::string plots = folder / (album ? "album-plots" : "plots");
        ASSERT_EQ(mkdir(plots.c_str(), 0777), 0);
        std::vector<std::string> arguments = {folder / "a.wav", folder / "b.wav",  "--out-dir",
                                              folder / "out",   "--target-lufs",   "-14",
                                              "--plot",         plots + "/all.png"};
        if (album)
            arguments.push_back("--album");
        const ToolRun run = runTool(folder, arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(entriesOf(plots), (std::set<std::string>{"all.png", "all-a.png", "all-b.png"}));
        for (const char* name : {"all.png", "all-a.png", "all-b.png"}) {
            const auto size = pngSize(readFile(plots + "/" + name));
            EXPECT_EQ(size.first, 1200u) << name;
            EXPECT_GT(size.second, 600u) << name;
        }
    }

    // The batch picture's series runs over both tracks.
    const ToolRun run = runTool(folder, {folder / "a.wav", folder / "b.wav", "--out-dir",
                                         folder / "svg", "--plot", folder / "all.svg"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(series(svgPaths(readFile(folder / "all.svg")), outputLoudness).points.size(), 50u);
    EXPECT_EQ(series(svgPaths(readFile(folder / "all-a.svg")), outputLoudness).points.size(), 30u);
    ASSERT_EQ(runTool(folder, {folder / "a.wav", folder / "a.out.wav", "--plot", folder / "a.pdf"})
                  .status,
              0);
    const std::string pdf = readFile(folder / "a.pdf");
    EXPECT_EQ(pdf.compare(0, 5, "%PDF-"), 0);
    EXPECT_NE(pdf.find("/MediaBox [ 0 0 1200 "), std::string::npos);
}

TEST(KorvelRenderPlot, RefusesMistakesAndWritesAllOrNothing)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    writeFalling(folder / "in.wav", 1);
    ASSERT_EQ(mkfifo((folder / "fifo.png").c_str(), 0644), 0);
    struct Case
    {
        std::string output;
        std::string plot;
        int status;
        const char* says;
    };
    const std::string picture = "--plot needs a picture ending in .png, .svg or .pdf";
    const Case cases[] = {
        {"out.wav", "p.jpg", 2, picture.c_str()},
        {"out.wav", "png", 2, picture.c_str()},
        {"out.svg", "out.svg", 2, "is also the --plot picture"},
        {"out.wav", "fifo.png", 2, "does not replace"},
        {"out.wav", "missing/p.svg", 1, "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plot);
        const ToolRun run =
            runTool(folder, {folder / "in.wav", folder / c.output, "--plot", folder / c.plot});
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(folder.entries(), (std::set<std::string>{"in.wav", "fifo.png"}));
    }
    EXPECT_EQ(runTool(folder, {"--list", "--plot", folder / "p.svg"}).status, 2);
}

} // namespace
