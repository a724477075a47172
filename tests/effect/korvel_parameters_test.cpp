// What a host learns about a new instance through korvel.so: the record, the
// parameter table, the programs, the report after a program change and the
// state chunk of a fresh instance.
#include "tests/support/raw_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using korvel_test::RawPlugin;

// One row of the parameter table, with the normalised default worked out
// from the mapping a host relies on: linear (v - min) / (max - min), or
// ln(v / min) / ln(max / min) on the logarithmic curve.
struct Row
{
    const char* id;
    const char* name;
    const char* label;
    float minimum;
    float maximum;
    float defaultPlain;
    bool logarithmic;
    bool choice; // normalised = index / (entries - 1)
};

const Row table[] = {
    {"ceiling", "Ceiling", "dB", -12, 0, -0.5f, false, false},
    {"threshold", "Threshold", "dB", -24, 0, -3, false, false},
    {"gainmode", "Gain", "", 0, 2, 2, false, true},
    {"attack", "Attack", "ms", 10, 2000, 600, true, false},
    {"release", "Release", "ms", 1, 250, 15, true, false},
    {"lookahead", "Lookahead", "ms", 0.1f, 1.5f, 0.3f, false, false},
    {"hold", "Hold", "ms", 0, 20, 5, false, false},
    {"link", "Link", "%", 0, 100, 75, false, false},
    {"power", "Power", "", 0, 1, 1, false, false},
    {"peakl", "Peak L", "dB", -48, 0, -48, false, false},
    {"peakr", "Peak R", "dB", -48, 0, -48, false, false},
    {"peakhold", "Peak Hold", "dB", -48, 0, -48, false, false},
    {"loudness", "Loudness", "LUFS", -36, 0, -36, false, false},
    {"gainred", "Gain Red.", "dB", 0, 24, 0, false, false},
    {"integrated", "Integrated", "LUFS", -36, 0, -36, false, false},
    {"osrate", "OS Rate", "", 0, 1, 0, false, true},
    {"grmeter", "GR Meter", "", 0, 1, 1, false, false},
};

float normalisedOf(const Row& row, float plain)
{
    if (row.logarithmic)
        return std::log(plain / row.minimum) / std::log(row.maximum / row.minimum);
    return (plain - row.minimum) / (row.maximum - row.minimum);
}

float plainOf(const Row& row, float normalised)
{
    if (row.logarithmic)
        return row.minimum * std::pow(row.maximum / row.minimum, normalised);
    return row.minimum + normalised * (row.maximum - row.minimum);
}

TEST(KorvelRecord, DescribesTheEffect)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    const AEffect& e = *plugin.effect;
    EXPECT_EQ(e.magic, kEffectMagic);
    EXPECT_EQ(e.flags, 48);
    EXPECT_EQ(e.numInputs, 2);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.initialDelay, 133);
    EXPECT_EQ(e.numParams, 17);
    EXPECT_EQ(e.numPrograms, 6);
    EXPECT_EQ(e.uniqueID, 0x4B763771);
    EXPECT_EQ(e.version, 1810);
    EXPECT_EQ(plugin.text(effGetEffectName, 0), "Korvel");
    EXPECT_EQ(plugin.text(effGetVendorString, 0), "Brennick");
    EXPECT_EQ(plugin.text(effGetProductString, 0), "Korvel");
    EXPECT_EQ(plugin.dispatch(effGetTailSize), 133);
    EXPECT_EQ(plugin.dispatch(effGetProgram), 0);
}

TEST(KorvelParameters, NamesUnitsAndDefaults)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    for (int i = 0; i < 17; ++i) {
        const Row& row = table[i];
        EXPECT_EQ(plugin.name(i), row.name) << i;
        EXPECT_EQ(plugin.label(i), row.label) << i;
        EXPECT_NEAR(plugin.get(i), normalisedOf(row, row.defaultPlain), 1e-6f) << row.id;
        EXPECT_EQ(plugin.dispatch(effCanBeAutomated, i), 1) << i;
    }
    // The logarithmic attack curve puts 600 ms at about 0.7728.
    EXPECT_NEAR(plugin.get(3), 0.7728f, 1e-4f);
}

struct Preset
{
    const char* name;
    float values[8]; // ceiling .. link; the rest are the same in every program
};

const Preset presets[] = {
    {"Transparent", {-0.5f, -3, 2, 600, 15, 0.3f, 5, 75}},
    {"Loud & Proud", {-0.5f, -8, 2, 600, 10, 0.3f, 5, 75}},
    {"Streaming -1", {-1, -4, 2, 800, 22, 0.5f, 8, 75}},
    {"Safety Net", {-0.5f, 0, 0, 600, 30, 1, 10, 100}},
    {"Drum Punch", {-0.5f, -6, 2, 150, 10, 0.18f, 5, 50}},
    {"Loudness Check", {-0.5f, -6, 1, 600, 15, 0.3f, 5, 75}},
};

// Selecting a program writes all seventeen values (meters back at rest) and
// resets the effect; the first block after the reset publishes every meter
// and then tells the host the ten input parameters, in index order.
TEST(KorvelPrograms, SelectionWritesValuesResetsAndReports)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    plugin.start();
    std::vector<float> silence(256, 0.0f);
    std::vector<float> out(256);

    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(plugin.text(effGetProgramNameIndexed, p), presets[p].name);

        // Disturb a meter cell and an input cell, and let a block pass, so the
        // program has something to undo and the first report is out of the way.
        plugin.set(9, 0.7f);
        plugin.set(7, 0.1f);
        plugin.process(silence.data(), silence.data(), out.data(), out.data(), 256);
        plugin.process(silence.data(), silence.data(), out.data(), out.data(), 256);
        plugin.clearAutomationLog();
        plugin.process(silence.data(), silence.data(), out.data(), out.data(), 256);
        for (const korvel_test::Automation& call : plugin.automationLog())
            EXPECT_GE(call.index, 9) << "input parameters are reported only after a reset";

        plugin.dispatch(effSetProgram, 0, p);
        EXPECT_EQ(plugin.dispatch(effGetProgram), p);
        for (int i = 0; i < 17; ++i) {
            const float plain = i < 8 ? presets[p].values[i] : table[i].defaultPlain;
            const float expected =
                table[i].choice ? plain / table[i].maximum : normalisedOf(table[i], plain);
            EXPECT_NEAR(plugin.get(i), expected, 1e-6f) << presets[p].name << " index " << i;
        }

        plugin.clearAutomationLog();
        plugin.process(silence.data(), silence.data(), out.data(), out.data(), 256);
        const int expectedOrder[] = {9, 10, 12, 16, 11, 13, 14, 0, 1, 2, 3, 4, 5, 6, 7, 8, 15};
        const std::vector<korvel_test::Automation> report = plugin.automationLog();
        ASSERT_EQ(report.size(), 17u) << presets[p].name;
        for (size_t k = 0; k < 17; ++k) {
            const int index = expectedOrder[k];
            EXPECT_EQ(report[k].index, index) << presets[p].name << " call " << k;
            EXPECT_EQ(report[k].value, plugin.get(index)) << presets[p].name;
        }

        // Later blocks report nothing until the next reset.
        plugin.clearAutomationLog();
        plugin.process(silence.data(), silence.data(), out.data(), out.data(), 256);
        for (const korvel_test::Automation& call : plugin.automationLog())
            EXPECT_GE(call.index, 9);
    }

    // "Streaming -1" reads back -1 dB and 800 ms as plain values.
    plugin.dispatch(effSetProgram, 0, 2);
    EXPECT_NEAR(plainOf(table[0], plugin.get(0)), -1.0f, 1e-4f);
    EXPECT_NEAR(plainOf(table[3], plugin.get(3)), 800.0f, 0.01f);

    // Out-of-range selections change nothing.
    plugin.dispatch(effSetProgram, 0, 6);
    plugin.dispatch(effSetProgram, 0, -1);
    EXPECT_EQ(plugin.dispatch(effGetProgram), 2);
}

void appendFloat(std::vector<uint8_t>& bytes, float value)
{
    uint8_t raw[4];
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4); // little-endian on every target built
}

void appendWord(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The chunk of a fresh instance, built here from the table: "TAMB", version
// 2, 17 entries of id, plain and normalised value, an empty extra block.
TEST(KorvelState, FreshChunkByteForByte)
{
    RawPlugin plugin;
    ASSERT_TRUE(plugin.loaded());
    std::vector<uint8_t> expected = {'T', 'A', 'M', 'B'};
    appendWord(expected, 2);
    appendWord(expected, 17);
    for (const Row& row : table) {
        const float normalised =
            row.choice ? row.defaultPlain / row.maximum : normalisedOf(row, row.defaultPlain);
        const float plain = row.choice ? row.defaultPlain : plainOf(row, normalised);
        expected.push_back(static_cast<uint8_t>(std::strlen(row.id)));
        expected.insert(expected.end(), row.id, row.id + std::strlen(row.id));
        appendFloat(expected, plain);
        appendFloat(expected, normalised);
    }
    appendWord(expected, 0);
    ASSERT_EQ(expected.size(), 284u);

    const std::vector<uint8_t> chunk = plugin.chunk();
    EXPECT_EQ(chunk, expected);
}

// A chunk saved from one instance restores another exactly, including a
// gain-mode position that the choice's own rounding would move.
TEST(KorvelState, ChunkRestoresAnotherInstance)
{
    RawPlugin source;
    RawPlugin target;
    ASSERT_TRUE(source.loaded() && target.loaded());
    source.set(2, 0.3f);
    source.set(1, 0.4f);
    source.set(15, 1.0f);
    std::vector<uint8_t> chunk = source.chunk();
    EXPECT_EQ(target.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data()),
              1);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(target.get(i), source.get(i)) << i;
    EXPECT_EQ(target.display(2), "No Gain");
}

} // namespace
