// Reproducibility of the plug-in's output: fixed signals rendered through the
// real korvel.so, with every program, both OS Rates, three sample rates and
// four block sizes, hashed and compared with the hashes in
// tests/fixtures/golden_hashes.txt. The hashes are made by the x86_64 build;
// the arm64 and armhf builds must give the very same bits.
//
// The signals are made with basic arithmetic only (no sin() or exp() of the
// C library, whose last bit may differ between processors and releases), so
// the input is the same everywhere. Floating-point contraction is off for the
// whole tree, so these operations round the same way on every target.
//
// After an intended change of the output, regenerate the hashes with the
// native build and commit them:
//   KORVEL_GOLDEN_UPDATE=1 build/native/tests/plugin/golden_render_test
#include "host/plugin_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

// cos and sin of an angle between -pi and pi by their Taylor series.
void cosSin(double angle, double& cosine, double& sine)
{
    double term = 1.0; // angle^k / k!
    cosine = 0.0;
    sine = 0.0;
    for (int k = 0; k < 40; ++k) {
        switch (k % 4) {
        case 0:
            cosine += term;
            break;
        case 1:
            sine += term;
            break;
        case 2:
            cosine -= term;
            break;
        default:
            sine -= term;
            break;
        }
        term = term * angle / (k + 1);
    }
}

// A sine by rotation of a phasor: one complex multiplication per sample.
struct Oscillator
{
    double re = 1.0, im = 0.0; // the phasor; im is the output
    double stepCos = 1.0, stepSin = 0.0;

    Oscillator(double frequency, double rate, double phase = 0.0)
    {
        cosSin(2.0 * pi * frequency / rate, stepCos, stepSin);
        cosSin(phase, re, im);
    }
    double next()
    {
        const double out = im;
        const double newRe = re * stepCos - im * stepSin;
        im = re * stepSin + im * stepCos;
        re = newRe;
        return out;
    }
};

// Uniform noise in [-1, 1) from a 32-bit linear congruential generator.
struct Noise
{
    std::uint32_t state;
    explicit Noise(std::uint32_t seed) : state(seed) {}
    double next()
    {
        state = state * 1664525u + 1013904223u;
        return (static_cast<std::int32_t>(state >> 8) - 8388608) / 8388608.0;
    }
};

struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo(int frames) : left(frames, 0.0f), right(frames, 0.0f) {}
};

// A quarter of a second of each (the emulated ARM runs take this 144 times).
int signalFrames(int rate)
{
    return rate / 4;
}

// A loud mix: a decaying 55 Hz kick four times a second, a bass tone, noise,
// and a quarter-rate tone sampled 45 degrees off its crests (+a, +a, -a, -a),
// whose true peaks lie 3 dB above its samples.
Stereo loudProgramme(int rate)
{
    Stereo s(signalFrames(rate));
    Oscillator kick(55.0, rate), bassLeft(110.0, rate, 0.3), bassRight(110.0, rate, 1.1);
    Noise noiseLeft(1), noiseRight(2);
    const int beat = rate / 4;
    const double decay = rate * 0.15;
    const double quarter[4] = {1.0, 1.0, -1.0, -1.0};
    for (int n = 0; n < static_cast<int>(s.left.size()); ++n) {
        const int sinceBeat = n % beat;
        const double envelope = sinceBeat < decay ? 1.0 - sinceBeat / decay : 0.0;
        const double thump = 0.8 * envelope * kick.next();
        s.left[n] = static_cast<float>(thump + 0.25 * bassLeft.next() + 0.45 * quarter[n % 4] +
                                       0.2 * noiseLeft.next());
        s.right[n] = static_cast<float>(thump + 0.25 * bassRight.next() +
                                        0.45 * quarter[(n + 1) % 4] + 0.2 * noiseRight.next());
    }
    return s;
}

// 997 Hz at -1 dBFS on the left; 60 Hz and 7 kHz together on the right.
Stereo sines(int rate)
{
    Stereo s(signalFrames(rate));
    Oscillator tone(997.0, rate), low(60.0, rate), high(7000.0, rate, 0.5);
    for (int n = 0; n < static_cast<int>(s.left.size()); ++n) {
        s.left[n] = static_cast<float>(0.891 * tone.next());
        s.right[n] = static_cast<float>(0.5 * low.next() + 0.45 * high.next());
    }
    return s;
}

// 0.3 s of exact silence (long enough for the plug-in to fall asleep), then
// 0.1 s of a loud noise burst that wakes it.
Stereo silenceThenBurst(int rate)
{
    Stereo s(rate * 2 / 5);
    Noise noiseLeft(3), noiseRight(4);
    for (int n = rate * 3 / 10; n < static_cast<int>(s.left.size()); ++n) {
        s.left[n] = static_cast<float>(0.9 * noiseLeft.next());
        s.right[n] = static_cast<float>(0.7 * noiseRight.next());
    }
    return s;
}

// Single samples: alternating full-scale clicks ten times a second on the
// left, half-scale ones between them on the right, a +1/-1 doublet and one
// click above full scale.
Stereo impulses(int rate)
{
    Stereo s(signalFrames(rate));
    const int frames = static_cast<int>(s.left.size());
    for (int k = 0; k * (rate / 10) + 7 < frames; ++k) {
        s.left[k * (rate / 10) + 7] = k % 2 == 0 ? 1.0f : -1.0f;
        const int right = k * (rate / 10) + rate / 20;
        if (right < frames)
            s.right[right] = k % 2 == 0 ? -0.5f : 0.5f;
    }
    s.left[100] = 1.0f;
    s.left[101] = -1.0f;
    s.right[rate / 8 + 3] = 1.5f;
    return s;
}

struct Signal
{
    const char* name;
    Stereo (*make)(int rate);
};
const Signal signals[] = {{"programme", loudProgramme},
                          {"sines", sines},
                          {"silence-burst", silenceThenBurst},
                          {"impulses", impulses}};

const int blockSizes[] = {1, 37, 512, 4096};
const char* const osRates[] = {"2x", "4x"};
constexpr int programCount = 6;

// FNV-1a, 64 bits, over the bit patterns of the samples (left, right, frame by
// frame), each fed least significant byte first.
std::uint64_t hashOutput(const Stereo& out)
{
    std::uint64_t hash = 14695981039346656037ull;
    auto feed = [&hash](float sample) {
        std::uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 1099511628211ull;
        }
    };
    for (std::size_t n = 0; n < out.left.size(); ++n) {
        feed(out.left[n]);
        feed(out.right[n]);
    }
    return hash;
}

std::string hex(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// One line of the hash file: rate, program, OS Rate, block size, signal.
std::string keyOf(int rate, int program, const char* osRate, int blockSize, const char* signal)
{
    std::ostringstream key;
    key << rate << ' ' << program << ' ' << osRate << ' ' << blockSize << ' ' << signal;
    return key.str();
}

std::map<std::string, std::string> readHashes()
{
    std::map<std::string, std::string> hashes;
    std::ifstream file(GOLDEN_HASHES_PATH);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto split = line.rfind(' ');
        if (split != std::string::npos)
            hashes[line.substr(0, split)] = line.substr(split + 1);
    }
    return hashes;
}

const char* const fileHeader =
    "# Hashes of korvel.so's output for the fixed signals of\n"
    "# tests/plugin/golden_render_test.cpp (FNV-1a 64 of the float bits), made by\n"
    "# the x86_64 build; arm64 and armhf must match them bit for bit.\n"
    "# Regenerate after an intended change of the output:\n"
    "#   KORVEL_GOLDEN_UPDATE=1 build/native/tests/plugin/golden_render_test\n"
    "# rate program os-rate block-size signal hash\n";

// Replaces the lines of one rate in the hash file, keeping the others.
void writeHashes(int rate, const std::vector<std::pair<std::string, std::string>>& lines)
{
    std::vector<std::string> kept;
    {
        std::ifstream file(GOLDEN_HASHES_PATH);
        std::string line;
        const std::string ours = std::to_string(rate) + ' ';
        while (std::getline(file, line))
            if (!line.empty() && line[0] != '#' && line.compare(0, ours.size(), ours) != 0)
                kept.push_back(line);
    }
    for (const auto& [key, hash] : lines)
        kept.push_back(key + ' ' + hash);
    std::stable_sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
        return std::atoi(a.c_str()) < std::atoi(b.c_str());
    });
    std::ofstream file(GOLDEN_HASHES_PATH, std::ios::trunc);
    file << fileHeader;
    for (const auto& line : kept)
        file << line << '\n';
}

class GoldenRender : public ::testing::TestWithParam<int>
{};

TEST_P(GoldenRender, OutputMatchesTheRecordedHashes)
{
    const int rate = GetParam();
    const bool update = std::getenv("KORVEL_GOLDEN_UPDATE") != nullptr;
    const auto expected = readHashes();
    std::vector<std::pair<std::string, std::string>> found;
    int mismatches = 0;

    for (const Signal& signal : signals) {
        const Stereo input = signal.make(rate);
        const float* inputs[2] = {input.left.data(), input.right.data()};
        for (int program = 0; program < programCount; ++program) {
            for (int os = 0; os < 2; ++os) {
                for (int blockSize : blockSizes) {
                    const std::string key =
                        keyOf(rate, program, osRates[os], blockSize, signal.name);
                    SCOPED_TRACE(key);
                    auto plugin =
                        korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {double(rate), blockSize});
                    plugin->setProgram(program);
                    const int osRate = plugin->findParameter("OS Rate");
                    ASSERT_GE(osRate, 0);
                    plugin->setParameterValue(osRate, os == 0 ? 0.0f : 1.0f);
                    // The ceiling of the program, for the check below.
                    const int ceilingIndex = plugin->findParameter("Ceiling");
                    ASSERT_GE(ceilingIndex, 0);
                    const float ceilingDb = -12.0f + 12.0f * plugin->parameterValue(ceilingIndex);
                    const float ceiling = std::pow(10.0f, ceilingDb / 20.0f);

                    Stereo output(static_cast<int>(input.left.size()));
                    float* outputs[2] = {output.left.data(), output.right.data()};
                    plugin->process(inputs, outputs, static_cast<int>(input.left.size()));

                    // What any golden output must be, before its bits are
                    // taken as the reference: finite, under the ceiling, and
                    // not silent (the signals are loud).
                    float peak = 0.0f;
                    bool finite = true;
                    for (std::size_t n = 0; n < output.left.size(); ++n) {
                        finite = finite && std::isfinite(output.left[n]) &&
                                 std::isfinite(output.right[n]);
                        peak =
                            std::max({peak, std::fabs(output.left[n]), std::fabs(output.right[n])});
                    }
                    EXPECT_TRUE(finite);
                    EXPECT_LE(peak, ceiling * 1.000001f);
                    EXPECT_GT(peak, 0.05f);

                    const std::string hash = hex(hashOutput(output));
                    found.emplace_back(key, hash);
                    if (update)
                        continue;
                    const auto recorded = expected.find(key);
                    if (recorded == expected.end()) {
                        ADD_FAILURE() << "no recorded hash for " << key;
                        ++mismatches;
                    } else if (recorded->second != hash) {
                        ADD_FAILURE() << "output differs: " << key << " gives " << hash
                                      << ", recorded " << recorded->second;
                        ++mismatches;
                    }
                }
            }
        }
    }
    if (update) {
        writeHashes(rate, found);
        std::printf("wrote %zu hashes for %d Hz to %s\n", found.size(), rate, GOLDEN_HASHES_PATH);
    } else if (mismatches > 0) {
        ADD_FAILURE() << mismatches << " of " << found.size()
                      << " renders differ from tests/fixtures/golden_hashes.txt. If the output "
                         "changed on purpose, regenerate the file on x86_64 (see its header); "
                         "if only this processor differs, find the operation that rounds "
                         "differently here.";
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, GoldenRender, ::testing::Values(44100, 48000, 96000),
                         [](const ::testing::TestParamInfo<int>& rateInfo) {
                             return "Rate" + std::to_string(rateInfo.param);
                         });

} // namespace
