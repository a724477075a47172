// The bundle as Debian's lilv host library reads it: the ports it describes
// agree with the effect's parameter table, each preset carries its program's
// values and plays like the VST 2.4 program, and state saved by lilv restores
// into another instance.
#include "effect/korvel.h"
#include "host/plugin_host.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Reads the LV2 bundle through lilv and holds it against two references: the tables of a Korvel
// object built in the test itself, and the audio of the VST 2.4 library. Each test opens its own
// lilv world, and an Instance ties one running plug-in to its buffers. Preset and state values
// arrive through setValue, wait in bySymbol, and reach the ports only if applyValues is called
// before play. The audio comparisons depend on both sides getting the same input from fillBlock,
// which means the same seed and the same block size.
const char* const pluginUri = "https://korvel.audio/plugins/korvel";
// Ports 0 to 3 are audio, so parameter i sits at port 4 + i and the latency port follows the last
// parameter.
constexpr int audioPorts = 4;

// Numbers URIs for lilv and the plug-in. The feature list points into the object itself, so a copy
// would still refer to the original: keep it in one place while its features are in use.
class UridMap
{
  public:
    UridMap()
    {
        map.handle = this;
        // A lambda without captures converts to the plain C function pointer LV2 asks for; the
        // object comes back through the handle.
        map.map = [](LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID {
            auto& self = *static_cast<UridMap*>(handle);
            auto found = self.ids.find(uri);
            if (found != self.ids.end())
                return found->second;
            // The first URI gets 1, the second 2, and so on. Starting at 1 matters because LV2
            // keeps 0 for "no id", and since nothing is erased no number is given twice.
            const auto id = static_cast<LV2_URID>(self.ids.size() + 1);
            self.ids.emplace(uri, id);
            return id;
        };
        feature.URI = LV2_URID__map;
        feature.data = &map;
    }
    LV2_URID_Map map{};
    LV2_Feature feature{};
    // LV2 finds the end of a feature list by its null pointer.
    const LV2_Feature* features[2] = {&feature, nullptr};

  private:
    std::map<std::string, LV2_URID> ids;
};

class Lilv : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        world = lilv_world_new();
        // The macro is a string literal, so the slash is joined to it at compile time. lilv
        // expects a bundle URI to end in a slash.
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, KORVEL_LV2_BUNDLE "/");
        lilv_world_load_specifications(world);
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, pluginUri);
        // The world owns the plug-in description, so only the URI node used for the search is
        // freed. A failed assertion here skips the test's body, while TearDown still runs.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        ASSERT_NE(plugin, nullptr) << "no " << pluginUri << " in " << KORVEL_LV2_BUNDLE;
    }
    // The nodes belong to the world and go before it.
    void TearDown() override
    {
        for (LilvNode* n : nodes)
            lilv_node_free(n);
        lilv_world_free(world);
    }

    // Lets a test write a URI inline as a lilv argument. Every call makes a new node that lives
    // until TearDown, so callers must not free what they get.
    LilvNode* node(const char* uri) { return nodes.emplace_back(lilv_new_uri(world, uri)); }

    const Korvel korvel;
    UridMap urids;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> nodes;
};

float floatOf(const LilvNode* value)
{
    // A missing value becomes NaN, which equals nothing, so a port without a declared range fails
    // the comparison instead of passing as 0.
    return value != nullptr ? lilv_node_as_float(value) : std::nanf("");
}

// Every parameter is a control port in its plain unit, with the effect's own
// range, default, kind, choice texts and unit; meters are outputs.
TEST_F(Lilv, PortsDescribeTheParametersAsTheEffectDeclaresThem)
{
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_STREQ(lilv_node_as_string(name), "Korvel");
    lilv_node_free(name);
    // The one extra port is the latency output.
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), uint32_t(audioPorts + korvel.numParameters() + 1));

    const char* const audioSymbols[] = {"in_1", "in_2", "out_1", "out_2"};
    for (uint32_t i = 0; i < audioPorts; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, node(LV2_CORE__AudioPort)));
        EXPECT_TRUE(
            lilv_port_is_a(plugin, port, node(i < 2 ? LV2_CORE__InputPort : LV2_CORE__OutputPort)));
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), audioSymbols[i]);
        // One stereo group per direction, as hosts that map groups onto
        // streams (GStreamer) need.
        LilvNode* group = lilv_port_get(plugin, port, node(LV2_PORT_GROUPS__group));
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(lilv_node_as_uri(group), std::string(pluginUri) + (i < 2 ? "#in" : "#out"));
        EXPECT_TRUE(lilv_world_ask(world, group, node(LILV_NS_RDF "type"),
                                   node(LV2_PORT_GROUPS__StereoGroup)));
        lilv_node_free(group);
    }
    struct Channel
    {
        const char* direction;
        const char* designation;
        uint32_t index;
    };
    const Channel channels[] = {{LV2_CORE__InputPort, LV2_PORT_GROUPS__left, 0},
                                {LV2_CORE__InputPort, LV2_PORT_GROUPS__right, 1},
                                {LV2_CORE__OutputPort, LV2_PORT_GROUPS__left, 2},
                                {LV2_CORE__OutputPort, LV2_PORT_GROUPS__right, 3}};
    for (const Channel& channel : channels) {
        const LilvPort* port = lilv_plugin_get_port_by_designation(plugin, node(channel.direction),
                                                                   node(channel.designation));
        ASSERT_NE(port, nullptr) << channel.designation;
        EXPECT_EQ(lilv_port_get_index(plugin, port), channel.index) << channel.designation;
    }

    // Labels with a standard LV2 unit must map to exactly that unit; for other labels, having a
    // unit at all is enough.
    const std::map<std::string, std::string> units = {
        {"dB", "http://lv2plug.in/ns/extensions/units#db"},
        {"ms", "http://lv2plug.in/ns/extensions/units#ms"},
        {"%", "http://lv2plug.in/ns/extensions/units#pc"}};
    // Kept by hand: a meter added to the effect must be added here too, or the loop below expects
    // an input port for it.
    const char* const meters[] = {"peakl",   "peakr",      "peakhold", "loudness",
                                  "gainred", "integrated", "grmeter"};
    for (int index = 0; index < korvel.numParameters(); ++index) {
        const tamber::ParameterDescriptor& parameter = korvel.parameters()[std::size_t(index)];
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, uint32_t(audioPorts + index));
        SCOPED_TRACE(parameter.id);
        // Symbol and parameter id being equal is what lets the later tests look up bySymbol by
        // parameter id.
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), parameter.id.c_str());
        LilvNode* portName = lilv_port_get_name(plugin, port);
        EXPECT_EQ(lilv_node_as_string(portName), parameter.name);
        lilv_node_free(portName);

        const bool isMeter =
            std::find(std::begin(meters), std::end(meters), parameter.id) != std::end(meters);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, node(LV2_CORE__ControlPort)));
        EXPECT_TRUE(lilv_port_is_a(plugin, port,
                                   node(isMeter ? LV2_CORE__OutputPort : LV2_CORE__InputPort)));

        // lilv allocates a node for each value it finds, and the caller owns all three.
        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range(plugin, port, &defaultValue, &minimum, &maximum);
        EXPECT_EQ(floatOf(minimum), parameter.minimum);
        EXPECT_EQ(floatOf(maximum), parameter.maximum);
        if (!isMeter) {
            EXPECT_EQ(floatOf(defaultValue), parameter.defaultValue);
        }
        lilv_node_free(defaultValue);
        lilv_node_free(minimum);
        lilv_node_free(maximum);

        const auto has = [&](const char* property) {
            return lilv_port_has_property(plugin, port, node(property));
        };
        EXPECT_EQ(has("http://lv2plug.in/ns/ext/port-props#logarithmic"), parameter.logarithmic);
        EXPECT_EQ(has(LV2_CORE__toggled), parameter.kind == tamber::ParameterKind::Toggle);
        EXPECT_EQ(has(LV2_CORE__enumeration), parameter.kind == tamber::ParameterKind::Choice);

        LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
        // Each scale point's value is used as the index of its text, so the order lilv lists them
        // in does not matter. With two points, values 0 and 1 fill both slots; a value of 2 stops
        // the test, and a repeated value leaves a slot empty, which the comparison with the
        // choices then shows.
        std::vector<std::string> texts(lilv_scale_points_size(points));
        LILV_FOREACH(scale_points, i, points)
        {
            const LilvScalePoint* point = lilv_scale_points_get(points, i);
            const auto at = std::size_t(lilv_node_as_float(lilv_scale_point_get_value(point)));
            ASSERT_LT(at, texts.size());
            texts[at] = lilv_node_as_string(lilv_scale_point_get_label(point));
        }
        lilv_scale_points_free(points);
        EXPECT_EQ(texts, parameter.choices);

        // Three cases: no label means no unit may be declared, a label in the table needs its
        // standard unit, and any other label needs some unit.
        LilvNodes* unit =
            lilv_port_get_value(plugin, port, node("http://lv2plug.in/ns/extensions/units#unit"));
        const auto known = units.find(parameter.label);
        if (parameter.label.empty()) {
            EXPECT_EQ(unit, nullptr);
        } else if (known != units.end()) {
            ASSERT_NE(unit, nullptr);
            EXPECT_EQ(lilv_node_as_uri(lilv_nodes_get_first(unit)), known->second);
        } else {
            EXPECT_NE(unit, nullptr) << "a unit of its own for " << parameter.label;
        }
        lilv_nodes_free(unit);
    }

    // The "enabled" designation is how a host finds the port for its own bypass switch.
    const LilvPort* power = lilv_plugin_get_port_by_designation(plugin, node(LV2_CORE__InputPort),
                                                                node(LV2_CORE__enabled));
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(lilv_port_get_index(plugin, power), uint32_t(audioPorts + Korvel::Power));

    ASSERT_TRUE(lilv_plugin_has_latency(plugin));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin),
              uint32_t(audioPorts + korvel.numParameters()));
}

// The test input, one block at a time: noise on the left, a square wave on
// the right, both well above full scale.
void fillBlock(std::uint32_t& seed, int start, int frames, float* left, float* right)
{
    for (int i = 0; i < frames; ++i) {
        // The seed is a reference, so the noise runs on from block to block. The multiplication
        // wraps at 32 bits, which is well defined for unsigned numbers.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly. Divided by 2^24 they give 0 up to just below 1,
        // so the noise spans -1.25 to just below 1.25.
        left[i] = 2.5f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
        // The sign follows the absolute frame, not the place in the block: frames 0 to 49 give
        // -1.3, 50 to 99 give 1.3, and a block starting at 256 begins with 1.3 because 256 / 50 is
        // 5, an odd number.
        right[i] = ((start + i) / 50 % 2 != 0 ? 1.3f : -1.3f);
    }
}

// Buffers for one lilv instance: every port connected.
struct Instance
{
    // The plug-in keeps raw pointers into audio and controls once connected, so neither may be
    // resized afterwards, and the object must not be copied.
    Instance(const LilvPlugin* plugin, const LV2_Feature* const* features, double rate, int frames)
        : audio(audioPorts, std::vector<float>(std::size_t(frames))),
          controls(lilv_plugin_get_num_ports(plugin))
    {
        instance = lilv_plugin_instantiate(plugin, rate, features);
        std::vector<float> defaults(controls.size());
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        for (uint32_t port = 0; port < controls.size(); ++port) {
            // lilv reports NaN for a port without a default; such a port starts at 0. The slots of
            // the audio ports go unused, but keep the index in controls equal to the port number.
            controls[port] = std::isnan(defaults[port]) ? 0.0f : defaults[port];
            lilv_instance_connect_port(instance, port,
                                       port < audioPorts ? static_cast<void*>(audio[port].data())
                                                         : static_cast<void*>(&controls[port]));
        }
    }
    ~Instance() { lilv_instance_free(instance); }

    // lilv calls this for each port value while restoring a state, with the Instance as self.
    // Values are only collected here, so a test can check them, apply them or leave them out.
    static void setValue(const char* symbol, void* self, const void* value, uint32_t size,
                         uint32_t /*type*/)
    {
        auto& instance = *static_cast<Instance*>(self);
        if (size == sizeof(float))
            std::memcpy(&instance.bySymbol[symbol], value, sizeof(float));
    }

    // The preset or state values lilv handed over, put into their ports.
    void applyValues(const LilvPlugin* plugin, LilvWorld* world)
    {
        for (const auto& [symbol, value] : bySymbol) {
            LilvNode* name = lilv_new_string(world, symbol.c_str());
            const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, name);
            lilv_node_free(name);
            ASSERT_NE(port, nullptr) << symbol;
            controls[lilv_port_get_index(plugin, port)] = value;
        }
    }

    // Every call starts again from seed 99, so two instances in the same state hear the same
    // input. Whole blocks are run, so frames should be a multiple of blockSize, and blockSize no
    // larger than the size the buffers were made with. The result holds one block of left, then
    // one of right, in turn.
    std::vector<float> play(int frames, int blockSize)
    {
        std::vector<float> out;
        std::uint32_t seed = 99u;
        for (int start = 0; start < frames; start += blockSize) {
            fillBlock(seed, start, blockSize, audio[0].data(), audio[1].data());
            lilv_instance_run(instance, uint32_t(blockSize));
            out.insert(out.end(), audio[2].begin(), audio[2].begin() + blockSize);
            out.insert(out.end(), audio[3].begin(), audio[3].begin() + blockSize);
        }
        return out;
    }

    LilvInstance* instance = nullptr;
    // The id of the float type that goes with each saved port value; a test that saves port values
    // sets it first.
    LV2_URID floatType = 0;
    std::vector<std::vector<float>> audio;
    std::vector<float> controls;
    // Serves both directions: setValue fills it on restore, and the callback that saves a state
    // reads from it.
    std::map<std::string, float> bySymbol;
};

// Each preset, found by its program's name, holds that program's values and
// plays bit for bit like the VST 2.4 library with the program selected.
TEST_F(Lilv, PresetsAreTheProgramsAndPlayLikeThem)
{
    LilvNodes* presets = lilv_plugin_get_related(plugin, node(LV2_PRESETS__Preset));
    ASSERT_EQ(lilv_nodes_size(presets), korvel.programs().size());
    std::map<std::string, const LilvNode*> byLabel;
    LILV_FOREACH(nodes, i, presets)
    {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        // A preset's own data has to be loaded before its label can be found.
        lilv_world_load_resource(world, preset);
        LilvNodes* labels =
            lilv_world_find_nodes(world, preset, node(LILV_NS_RDFS "label"), nullptr);
        ASSERT_NE(labels, nullptr);
        // The nodes are borrowed from presets, which is therefore freed only after the last
        // program. Two presets with one label would overwrite each other, and the count check
        // below would miss a program.
        byLabel[lilv_node_as_string(lilv_nodes_get_first(labels))] = preset;
        lilv_nodes_free(labels);
    }

    constexpr int blockSize = 256, frames = 256 * 24;
    for (std::size_t program = 0; program < korvel.programs().size(); ++program) {
        const tamber::Program& expected = korvel.programs()[program];
        SCOPED_TRACE(expected.name);
        ASSERT_EQ(byLabel.count(expected.name), 1u);
        LilvState* state = lilv_state_new_from_world(world, &urids.map, byLabel[expected.name]);
        ASSERT_NE(state, nullptr);

        // A new instance for each program, so no audio history or setting carries over from the
        // one before.
        Instance lv2(plugin, urids.features, 48000.0, blockSize);
        lilv_state_restore(state, lv2.instance, Instance::setValue, &lv2, 0, urids.features);
        lilv_state_free(state);
        for (int index = 0; index < korvel.numParameters(); ++index) {
            const std::string& id = korvel.parameters()[std::size_t(index)].id;
            // The count comes first because operator[] would insert a missing id and spoil the
            // size check after the loop.
            if (lv2.bySymbol.count(id) != 0) {
                EXPECT_EQ(lv2.bySymbol[id], expected.values[std::size_t(index)]) << id;
            }
        }
        EXPECT_EQ(lv2.bySymbol.size(), 10u) << "every setting, no meter";
        // The values go into the ports before the first run, so the first block already plays with
        // the preset.
        lv2.applyValues(plugin, world);
        lilv_instance_activate(lv2.instance);
        const std::vector<float> played = lv2.play(frames, blockSize);

        auto vst = korvel::PluginInstance::load(KORVEL_PLUGIN_PATH, {48000.0, blockSize});
        vst->setProgram(int(program));
        // Restarting after the program is chosen mirrors the LV2 side, where the values are in
        // place before activation.
        vst->restart();
        std::vector<float> expectedOut;
        std::uint32_t seed = 99u;
        std::vector<float> in[2] = {std::vector<float>(blockSize), std::vector<float>(blockSize)};
        std::vector<float> out[2] = {std::vector<float>(blockSize), std::vector<float>(blockSize)};
        for (int start = 0; start < frames; start += blockSize) {
            fillBlock(seed, start, blockSize, in[0].data(), in[1].data());
            const float* inputs[2] = {in[0].data(), in[1].data()};
            float* outputs[2] = {out[0].data(), out[1].data()};
            vst->process(inputs, outputs, blockSize);
            // Left block, then right block: the same layout play returns, without which the
            // comparison would be meaningless.
            expectedOut.insert(expectedOut.end(), out[0].begin(), out[0].end());
            expectedOut.insert(expectedOut.end(), out[1].begin(), out[1].end());
        }
        // Must stop the test on a mismatch, because memcmp reads played.size() floats from both
        // buffers.
        ASSERT_EQ(played.size(), expectedOut.size());
        EXPECT_EQ(std::memcmp(played.data(), expectedOut.data(), played.size() * sizeof(float)), 0)
            << "LV2 preset and VST 2.4 program differ";
    }
    lilv_nodes_free(presets);
}

// A state lilv takes from one instance restores into another, which then
// plays and saves exactly like the first.
TEST_F(Lilv, StateSavedByLilvRestoresIntoAnotherInstance)
{
    Instance first(plugin, urids.features, 44100.0, 128);
    first.controls[audioPorts + Korvel::Threshold] = -11.0f;
    first.controls[audioPorts + Korvel::Attack] = 90.0f;
    first.controls[audioPorts + Korvel::OsRate] = 1.0f;
    lilv_instance_activate(first.instance);
    // An LV2 plug-in reads its control ports while running, so these ten blocks carry the three
    // changed values into the effect before its state is taken.
    first.play(1280, 128);
    for (int index = 0; index < korvel.numParameters(); ++index)
        first.bySymbol[korvel.parameters()[std::size_t(index)].id] =
            first.controls[audioPorts + index];
    // Must come from the same map lilv gets below, or the number would stand for another type.
    first.floatType = urids.map.map(urids.map.handle, LV2_ATOM__Float);

    // The four null arguments are directories for files belonging to a state; none are used here.
    LilvState* saved = lilv_state_new_from_instance(
        plugin, first.instance, &urids.map, nullptr, nullptr, nullptr, nullptr,
        [](const char* symbol, void* self, uint32_t* size, uint32_t* type) -> const void* {
            auto& instance = *static_cast<Instance*>(self);
            auto found = instance.bySymbol.find(symbol);
            if (found == instance.bySymbol.end())
                return nullptr;
            *size = sizeof(float);
            *type = instance.floatType;
            // Points into the map's own storage, which stays put because nothing is erased while
            // lilv reads it.
            return &found->second;
        },
        &first, 0, urids.features);
    ASSERT_NE(saved, nullptr);
    EXPECT_GE(lilv_state_get_num_properties(saved), 1u) << "the chunk is a property";

    Instance second(plugin, urids.features, 44100.0, 128);
    // The port values lilv hands back are not put into the ports: the chunk
    // alone has to carry the settings.
    lilv_state_restore(saved, second.instance, Instance::setValue, &second, 0, urids.features);
    EXPECT_EQ(second.bySymbol["threshold"], -11.0f);
    lilv_instance_activate(second.instance);
    // Switching the first instance off and on makes it start afresh, as the second does, instead
    // of carrying on from the blocks it has already played.
    lilv_instance_deactivate(first.instance);
    lilv_instance_activate(first.instance);
    // The second instance runs with default values still in its ports, so equal output also shows
    // that those defaults do not override the restored settings.
    EXPECT_EQ(first.play(2560, 128), second.play(2560, 128));

    // Answering null for every port keeps port values out of both new states. They differ between
    // the instances by design, so the comparison covers only what the plug-in itself saves.
    LilvState* again = lilv_state_new_from_instance(
        plugin, second.instance, &urids.map, nullptr, nullptr, nullptr, nullptr,
        [](const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; }, &second, 0,
        urids.features);
    LilvState* firstAgain = lilv_state_new_from_instance(
        plugin, first.instance, &urids.map, nullptr, nullptr, nullptr, nullptr,
        [](const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; }, &first, 0,
        urids.features);
    EXPECT_TRUE(lilv_state_equals(again, firstAgain));
    lilv_state_free(again);
    lilv_state_free(firstAgain);
    lilv_state_free(saved);
}

} // namespace
