// Side-by-side cost of VST 2.4 plug-ins on the same loud programme, in one
// run: each plug-in is loaded through our host library, set up with its own
// parameter values, and driven with 512-frame blocks at 48 kHz. The rounds
// alternate between the plug-ins (forward, then backward), so that a slow
// spell of the machine falls on all of them alike; each round times many
// blocks with the thread's CPU clock. The report gives, per plug-in, the
// median nanoseconds per stereo frame and the median of its per-round ratio
// to the first plug-in named.
//
//   korvel_plugin_compare [--rounds N] [--blocks N]
//       --plugin PATH [--label TEXT] [--set NAME=NORMALISED]... [--text NAME=TEXT]...
//       --plugin PATH ...
//   korvel_plugin_compare --list PATH
//
// --set writes a normalised value (0..1), --text hands the plug-in a value in
// its own units or a choice text; NAME is the parameter's name as the
// plug-in reports it (--list prints them).

#include "bench_support.h"
#include "host/plugin_host.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double sampleRate = 48000.0;
constexpr int blockFrames = 512;
constexpr int programmeFrames = 10 * 48000;

const char* const usage =
    "usage: korvel_plugin_compare [--rounds N] [--blocks N]\n"
    "           --plugin PATH [--label TEXT] [--set NAME=NORMALISED]... [--text NAME=TEXT]...\n"
    "           [--plugin PATH ...]\n"
    "       korvel_plugin_compare --list PATH\n"
    "--set writes a normalised value (0..1), --text a value in the plug-in's own units or a\n"
    "choice text; NAME is the parameter's name as the plug-in reports it (--list prints them).\n";

struct Setting
{
    std::string name;
    std::string value;
    bool asText = false;
};

struct Candidate
{
    std::string path;
    std::string label;
    std::vector<Setting> settings;
    std::unique_ptr<korvel::PluginInstance> instance;
    int position = 0; // next frame of the programme
    std::vector<double> nanosecondsPerFrame;
};

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "korvel_plugin_compare: %s\n", message.c_str());
    std::exit(2);
}

void applySettings(Candidate& candidate)
{
    korvel::PluginInstance& plugin = *candidate.instance;
    for (const Setting& setting : candidate.settings) {
        const int index = plugin.findParameter(setting.name);
        if (index < 0)
            fail(candidate.path + " has no parameter \"" + setting.name + "\"");
        if (setting.asText) {
            if (!plugin.setParameterFromText(index, setting.value))
                fail(candidate.path + " refuses \"" + setting.value + "\" for \"" + setting.name +
                     "\"");
        } else {
            char* end = nullptr;
            const float value = std::strtof(setting.value.c_str(), &end);
            if (end == setting.value.c_str() || *end != '\0' || !(value >= 0.0f && value <= 1.0f))
                fail("not a normalised value: " + setting.name + "=" + setting.value);
            plugin.setParameterValue(index, value);
        }
    }
    // Start from the settings, with nothing gliding from the defaults.
    plugin.restart();
}

// Runs blocks blocks of the programme through the candidate; returns the
// thread CPU seconds spent.
double runBlocks(Candidate& candidate, const std::vector<float>& left,
                 const std::vector<float>& right, int blocks, std::vector<float>& outLeft,
                 std::vector<float>& outRight)
{
    float* outputs[2] = {outLeft.data(), outRight.data()};
    const double start = bench::threadSeconds();
    for (int b = 0; b < blocks; ++b) {
        const float* inputs[2] = {left.data() + candidate.position,
                                  right.data() + candidate.position};
        candidate.instance->process(inputs, outputs, blockFrames);
        candidate.position += blockFrames;
        if (candidate.position + blockFrames > programmeFrames)
            candidate.position = 0;
    }
    return bench::threadSeconds() - start;
}

void listParameters(const std::string& path)
{
    korvel::HostSettings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = blockFrames;
    auto plugin = korvel::PluginInstance::load(path, settings);
    std::printf("%s (%s)\n", plugin->effectName().c_str(), path.c_str());
    for (int i = 0; i < plugin->parameterCount(); ++i)
        std::printf("%4d  %-40s %10.6f  %s %s\n", i, plugin->parameterName(i).c_str(),
                    static_cast<double>(plugin->parameterValue(i)),
                    plugin->parameterDisplay(i).c_str(), plugin->parameterLabel(i).c_str());
}

Setting parseSetting(const std::string& argument, bool asText)
{
    const size_t equals = argument.find('=');
    if (equals == std::string::npos || equals == 0)
        fail("expected NAME=VALUE, got \"" + argument + "\"");
    return Setting{argument.substr(0, equals), argument.substr(equals + 1), asText};
}

int positiveCount(const char* text, const char* option)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 100000)
        fail(std::string(option) + " needs a count from 1 to 100000");
    return static_cast<int>(value);
}

int run(int argc, char** argv)
{
    int rounds = 15;
    int blocks = 200;
    std::vector<Candidate> candidates;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::printf("%s", usage);
            return 0;
        }
        const bool hasValue = i + 1 < argc;
        if (!hasValue)
            fail(option + " needs a value");
        const char* value = argv[++i];
        if (option == "--list") {
            listParameters(value);
            return 0;
        } else if (option == "--rounds") {
            rounds = positiveCount(value, "--rounds");
        } else if (option == "--blocks") {
            blocks = positiveCount(value, "--blocks");
        } else if (option == "--plugin") {
            Candidate candidate;
            candidate.path = value;
            candidate.label = value;
            candidates.push_back(std::move(candidate));
        } else if (candidates.empty()) {
            fail(option + " must follow a --plugin");
        } else if (option == "--label") {
            candidates.back().label = value;
        } else if (option == "--set") {
            candidates.back().settings.push_back(parseSetting(value, false));
        } else if (option == "--text") {
            candidates.back().settings.push_back(parseSetting(value, true));
        } else {
            fail("unknown option " + option);
        }
    }
    if (candidates.empty())
        fail("name at least one --plugin (or --list PATH)");

    korvel::HostSettings settings;
    settings.sampleRate = sampleRate;
    settings.blockSize = blockFrames;
    for (Candidate& candidate : candidates) {
        candidate.instance = korvel::PluginInstance::load(candidate.path, settings);
        if (candidate.instance->numInputs() != 2 || candidate.instance->numOutputs() != 2)
            fail(candidate.path + " is not a stereo effect");
        applySettings(candidate);
    }

    const std::vector<float> left = bench::loudProgramme(0, programmeFrames, sampleRate);
    const std::vector<float> right = bench::loudProgramme(1, programmeFrames, sampleRate);
    std::vector<float> outLeft(blockFrames);
    std::vector<float> outRight(blockFrames);
    // One second each to settle caches, branch predictors and the limiters.
    for (Candidate& candidate : candidates)
        runBlocks(candidate, left, right, 94, outLeft, outRight);

    const double framesPerRound = static_cast<double>(blocks) * blockFrames;
    std::vector<std::vector<double>> ratios(candidates.size());
    for (int round = 0; round < rounds; ++round) {
        const size_t count = candidates.size();
        for (size_t k = 0; k < count; ++k) {
            Candidate& candidate = candidates[round % 2 ? count - 1 - k : k];
            const double seconds = runBlocks(candidate, left, right, blocks, outLeft, outRight);
            candidate.nanosecondsPerFrame.push_back(1e9 * seconds / framesPerRound);
        }
        for (size_t k = 0; k < count; ++k)
            ratios[k].push_back(candidates[k].nanosecondsPerFrame.back() /
                                candidates[0].nanosecondsPerFrame.back());
    }

    std::printf("%d rounds of %d blocks of %d frames at %.0f Hz, thread CPU time\n", rounds, blocks,
                blockFrames, sampleRate);
    std::printf("%-28s %12s %10s %10s %14s\n", "plug-in", "ns/frame", "min", "max", "x first");
    for (size_t k = 0; k < candidates.size(); ++k) {
        const std::vector<double>& times = candidates[k].nanosecondsPerFrame;
        std::printf("%-28s %12.1f %10.1f %10.1f %14.3f\n", candidates[k].label.c_str(),
                    bench::median(times), *std::min_element(times.begin(), times.end()),
                    *std::max_element(times.begin(), times.end()), bench::median(ratios[k]));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        fail(error.what());
    }
}
