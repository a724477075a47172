// The settings part against the fake plug-in: Gain (-24..24 dB), Mode
// (Clean, Warm) and two meters it does not mark as such; Korvel's own
// parameters are checked through the renderer in korvel_render_test.
#include "tools/plugin_settings.h"

#include "tools/render_common.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

namespace korvel {
namespace {

// Loads a new instance at each call, so a value set in one test or case cannot leak into the next.
std::unique_ptr<PluginInstance> fake()
{
    return PluginInstance::load(std::string(FAKE_PLUGIN_DIR) + "/fake_plugin_good.so");
}

TEST(PluginSettings, DescribesNumbersAndChoices)
{
    auto plugin = fake();
    const ParameterInfo gain = describeParameter(*plugin, 0);
    EXPECT_EQ(gain.name, "Gain");
    // No choices marks a numeric parameter, for which describeRange() gives the limits and unit;
    // otherwise it lists the choices.
    EXPECT_TRUE(gain.choices.empty());
    EXPECT_EQ(describeRange(gain), "-24.0 to 24.0 dB");
    const ParameterInfo mode = describeParameter(*plugin, 1);
    EXPECT_EQ(describeRange(mode), "Clean, Warm");
    EXPECT_FALSE(mode.readOnly);
    EXPECT_EQ(plugin->parameterDisplay(1), "Clean") << "the scan puts the value back";
    // The unit is added only to a number that lacks it, so a display that already carries its
    // unit, or a word such as Off, stays as it is.
    EXPECT_EQ(withUnit("-1.0", "dB"), "-1.0 dB");
    EXPECT_EQ(withUnit("-1.0 dB", "dB"), "-1.0 dB");
    EXPECT_EQ(withUnit("Off", "ms"), "Off");
}

TEST(PluginSettings, TakesValuesInTheirOwnTermsOnly)
{
    struct Case
    {
        const char* name;
        const char* value;
        // This also picks the branch in the loop below: null means that applySetting() must throw
        // and leave the value alone.
        const char* shown; // the display afterwards, or null when refused
        const char* message;
    };
    // Names, units and choices match in any case, and both ends of the range are allowed. A
    // decimal comma is refused, so -6,5 is not cut down to -6. A choice goes by its name, not by
    // its index or a fraction such as 0.5.
    const Case cases[] = {
        {"Gain", "6", "6.0", ""},
        {"gain", "-3.5 DB", "-3.5", ""},
        {"Gain", "24", "24.0", ""},
        {"Gain", "-24dB", "-24.0", ""},
        {"Gain", "24.5", nullptr, "out of range, Gain takes -24.0 to 24.0 dB"},
        {"Gain", "-100", nullptr, "out of range"},
        {"Gain", "-6,5", nullptr, "expected a number in dB from -24.0 to 24.0 dB"},
        {"Gain", "-6 LUFS", nullptr, "expected a number in dB"},
        {"Gain", "", nullptr, "expected a number"},
        {"Mode", "warm", "Warm", ""},
        {"Mode", "1", nullptr, "choose one of Clean, Warm"},
        {"Mode", "0.5", nullptr, "choose one of Clean, Warm"},
        {"Volume", "3", nullptr, "unknown parameter 'Volume' (parameters: Gain, Mode"},
    };
    for (const Case& c : cases) {
        auto plugin = fake();
        const int index = plugin->findParameter(c.name);
        if (c.shown != nullptr) {
            EXPECT_NO_THROW(applySetting(*plugin, c.name, c.value)) << c.name << "=" << c.value;
            EXPECT_EQ(plugin->parameterDisplay(index), c.shown) << c.name << "=" << c.value;
            continue;
        }
        // An unknown name such as Volume gives a negative index, for which there is no display to
        // read or compare.
        const std::string before = index >= 0 ? plugin->parameterDisplay(index) : "";
        // Caught by hand because the message matters as well as the type; the failure line is
        // reached only if nothing was thrown.
        try {
            applySetting(*plugin, c.name, c.value);
            ADD_FAILURE() << c.name << "=" << c.value << " was taken";
        } catch (const UsageError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        if (index >= 0) {
            EXPECT_EQ(plugin->parameterDisplay(index), before) << "a refused value changed it";
        }
    }
}

TEST(PluginSettings, AppliesPresetThenStateThenSettings)
{
    auto plugin = fake();
    applyPreset(*plugin, "boost");
    EXPECT_EQ(plugin->parameterDisplay(0), "6.0");
    // A preset can be given by number, counted from 0, as well as by name in any case.
    applyPreset(*plugin, "0");
    EXPECT_EQ(plugin->parameterDisplay(0), "0.0");
    EXPECT_THROW(applyPreset(*plugin, "2"), UsageError);
    EXPECT_THROW(applyPreset(*plugin, "-1"), UsageError);

    // Neither preset gives -12, so reading it back later shows that the value came from the state.
    applySetting(*plugin, "Gain", "-12");
    const std::string state = ::testing::TempDir() + "/settings-test.state";
    {
        const std::vector<std::uint8_t> chunk = plugin->stateChunk();
        std::ofstream(state, std::ios::binary)
            .write(reinterpret_cast<const char*>(chunk.data()),
                   static_cast<std::streamsize>(chunk.size()));
    }
    auto second = fake();
    // Boost sets Gain to 6.0, the state then brings it to -12.0, and the single setting comes
    // last. With the preset after the state, Gain would read 6.0.
    applySettings(*second, "Boost", state, {{"Mode", "Warm"}});
    const std::vector<SettingReading> used = currentSettings(*second);
    // Stops the test here if the list is too short for the indexing below.
    ASSERT_GE(used.size(), 2u);
    EXPECT_EQ(used[0].name, "Gain");
    EXPECT_EQ(used[0].display, "-12.0");
    EXPECT_EQ(used[0].label, "dB");
    EXPECT_EQ(used[1].display, "Warm");
    // An unreadable state file is a RenderError, where an unknown preset number is a UsageError.
    EXPECT_THROW(applyState(*second, state + ".missing"), RenderError);
    std::remove(state.c_str());
}

} // namespace
} // namespace korvel
