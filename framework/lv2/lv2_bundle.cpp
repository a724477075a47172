// Writes the Turtle files of an LV2 bundle from a plug-in's own tables:
//   <writer> BUNDLE_DIR BINARY_FILE DESCRIPTION_FILE MINOR_VERSION MICRO_VERSION
// makes BUNDLE_DIR/manifest.ttl, BUNDLE_DIR/DESCRIPTION_FILE (the plug-in and
// its ports) and BUNDLE_DIR/presets.ttl (one preset per program, labelled with
// the program's name). It creates the effect through createPlugin, so the
// ranges, defaults, units, choices and presets hosts read are the ones the
// binary serves; nothing is written twice. Built for the target and run at
// build time (under the emulator in a cross build): the text depends on no
// processor, as every number goes through the shortest decimal that reads
// back as the same float.
#include "framework/core/plugin.h"
#include "framework/lv2/lv2_ports.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using tamber::ParameterKind;

const char* const prefixes = "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                             "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                             "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                             "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
                             "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                             "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                             "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                             "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                             "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                             "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                             "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// The shortest plain decimal (always with a point, so Turtle reads a
// decimal) that reads back as exactly this float.
std::string number(float value)
{
    char text[64];
    for (int digits = 0; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*f", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) {
            std::string result = text;
            if (result.find('.') == std::string::npos)
                result += ".0";
            return result;
        }
    }
    std::snprintf(text, sizeof text, "%.9e", static_cast<double>(value));
    return text;
}

std::string quoted(const std::string& text)
{
    std::string result = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            result += '\\';
        result += c;
    }
    return result + "\"";
}

// A URI fragment from a program name: lower-case letters and digits, other
// runs of characters as one hyphen ("Loud & Proud" gives loud-proud).
std::string fragment(const std::string& name)
{
    std::string result;
    bool gap = false;
    for (unsigned char c : name) {
        if (std::isalnum(c) != 0) {
            if (gap && !result.empty())
                result += '-';
            result += static_cast<char>(std::tolower(c));
            gap = false;
        } else {
            gap = true;
        }
    }
    return result;
}

std::string presetUri(const tamber::Lv2Description& description, const std::string& name)
{
    return std::string(description.uri) + "#preset-" + fragment(name);
}

// The units the LV2 units vocabulary names; any other label becomes a unit
// of its own with that symbol.
std::string unitOf(const tamber::ParameterDescriptor& parameter)
{
    const std::string& label = parameter.label;
    if (label.empty())
        return "";
    if (label == "dB")
        return "units:db";
    if (label == "ms")
        return "units:ms";
    if (label == "%")
        return "units:pc";
    if (label == "Hz")
        return "units:hz";
    if (label == "s")
        return "units:s";
    char render[64];
    std::snprintf(render, sizeof render, "%%.%df %s", parameter.decimals, label.c_str());
    return "[\n            a units:Unit ;\n            rdfs:label " + quoted(label) +
           " ;\n            units:symbol " + quoted(label) + " ;\n            units:render " +
           quoted(render) + "\n        ]";
}

void writeParameterPort(std::ostream& out, const tamber::Lv2Description& description,
                        const tamber::ParameterDescriptor& parameter, int port)
{
    const bool isOutput = tamber::isLv2OutputId(description, parameter.id.c_str());
    out << "    lv2:port [\n"
        << "        a lv2:" << (isOutput ? "OutputPort" : "InputPort") << " , lv2:ControlPort ;\n"
        << "        lv2:index " << port << " ;\n"
        << "        lv2:symbol " << quoted(parameter.id) << " ;\n"
        << "        lv2:name " << quoted(parameter.name) << " ;\n";
    if (!isOutput)
        out << "        lv2:default " << number(parameter.defaultValue) << " ;\n";
    out << "        lv2:minimum " << number(parameter.minimum) << " ;\n"
        << "        lv2:maximum " << number(parameter.maximum);
    switch (parameter.kind) {
    case ParameterKind::Continuous:
        if (parameter.logarithmic && parameter.minimum > 0.0f && parameter.maximum > 0.0f)
            out << " ;\n        lv2:portProperty pprops:logarithmic";
        break;
    case ParameterKind::Integer:
        out << " ;\n        lv2:portProperty lv2:integer";
        break;
    case ParameterKind::Toggle:
        out << " ;\n        lv2:portProperty lv2:toggled";
        if (description.enabledId != nullptr && parameter.id == description.enabledId)
            out << " ;\n        lv2:designation lv2:enabled";
        break;
    case ParameterKind::Choice:
        out << " ;\n        lv2:portProperty lv2:integer , lv2:enumeration";
        for (std::size_t i = 0; i < parameter.choices.size(); ++i) {
            out << " ;\n        lv2:scalePoint [ rdfs:label " << quoted(parameter.choices[i])
                << " ; rdf:value " << number(static_cast<float>(i)) << " ]";
        }
        break;
    }
    const std::string unit = unitOf(parameter);
    if (!unit.empty())
        out << " ;\n        units:unit " << unit;
    out << "\n    ] ;\n";
}

// The audio ports of each direction form one port group when their count
// has a channel layout (mono or stereo), the main input and main output:
// hosts that map groups onto streams (GStreamer wraps a plug-in as a filter
// only when its two inputs and two outputs are one group each) see one
// stereo pad per direction, and every host knows which port is left.
struct AudioGroup
{
    const char* type;                // pg:MonoGroup or pg:StereoGroup
    const char* const* designations; // per channel
};

bool audioGroupOf(int channels, AudioGroup& group)
{
    static const char* const mono[] = {"pg:center"};
    static const char* const stereo[] = {"pg:left", "pg:right"};
    if (channels == 1)
        group = {"pg:MonoGroup", mono};
    else if (channels == 2)
        group = {"pg:StereoGroup", stereo};
    else
        return false;
    return true;
}

std::string groupUri(const tamber::Lv2Description& description, bool isInput)
{
    return std::string(description.uri) + (isInput ? "#in" : "#out");
}

void writeAudioPort(std::ostream& out, const tamber::Lv2Description& description, bool isInput,
                    int channels, int number, int port)
{
    const char* word = isInput ? "In" : "Out";
    out << "    lv2:port [\n"
        << "        a lv2:AudioPort , lv2:" << (isInput ? "InputPort" : "OutputPort") << " ;\n"
        << "        lv2:index " << port << " ;\n"
        << "        lv2:symbol \"" << (isInput ? "in_" : "out_") << number << "\" ;\n"
        << "        lv2:name \"" << word << ' ' << number << "\"";
    AudioGroup group{};
    if (audioGroupOf(channels, group)) {
        out << " ;\n        pg:group <" << groupUri(description, isInput) << "> ;\n"
            << "        lv2:designation " << group.designations[number - 1];
    }
    out << "\n    ] ;\n";
}

void writeAudioGroups(std::ostream& out, const tamber::Plugin& plugin,
                      const tamber::Lv2Description& description)
{
    const tamber::PluginIdentity& identity = plugin.identity();
    AudioGroup group{};
    const bool inputGroup = audioGroupOf(identity.numInputs, group);
    if (inputGroup) {
        out << "\n<" << groupUri(description, true) << ">\n"
            << "    a pg:InputGroup , " << group.type << " ;\n"
            << "    lv2:symbol \"in\" ;\n"
            << "    rdfs:label \"Input\" .\n";
    }
    if (audioGroupOf(identity.numOutputs, group)) {
        out << "\n<" << groupUri(description, false) << ">\n"
            << "    a pg:OutputGroup , " << group.type << " ;\n"
            << "    lv2:symbol \"out\" ;\n"
            << "    rdfs:label \"Output\"";
        if (inputGroup && identity.numInputs == identity.numOutputs)
            out << " ;\n    pg:source <" << groupUri(description, true) << ">";
        out << " .\n";
    }
}

std::string pluginFile(const tamber::Plugin& plugin, const tamber::Lv2Description& description,
                       int minorVersion, int microVersion)
{
    const tamber::PluginIdentity& identity = plugin.identity();
    std::ostringstream out;
    out << prefixes;
    out << '<' << description.uri << ">\n"
        << "    a lv2:Plugin , doap:Project"
        << (identity.isSynth ? " , lv2:InstrumentPlugin" : " , lv2:LimiterPlugin") << " ;\n"
        << "    doap:name " << quoted(identity.effectName) << " ;\n"
        << "    doap:maintainer [ foaf:name " << quoted(identity.vendorName) << " ] ;\n"
        << "    lv2:minorVersion " << minorVersion << " ;\n"
        << "    lv2:microVersion " << microVersion << " ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable , urid:map ;\n"
        << "    lv2:extensionData state:interface ;\n";
    AudioGroup group{};
    if (audioGroupOf(identity.numInputs, group))
        out << "    pg:mainInput <" << groupUri(description, true) << "> ;\n";
    if (audioGroupOf(identity.numOutputs, group))
        out << "    pg:mainOutput <" << groupUri(description, false) << "> ;\n";
    int port = 0;
    for (int i = 0; i < identity.numInputs; ++i)
        writeAudioPort(out, description, true, identity.numInputs, i + 1, port++);
    for (int i = 0; i < identity.numOutputs; ++i)
        writeAudioPort(out, description, false, identity.numOutputs, i + 1, port++);
    for (const tamber::ParameterDescriptor& parameter : plugin.parameters())
        writeParameterPort(out, description, parameter, port++);
    out << "    lv2:port [\n"
        << "        a lv2:OutputPort , lv2:ControlPort ;\n"
        << "        lv2:index " << port << " ;\n"
        << "        lv2:symbol \"" << tamber::lv2LatencySymbol << "\" ;\n"
        << "        lv2:name \"Latency\" ;\n"
        << "        lv2:minimum 0 ;\n"
        << "        lv2:maximum " << identity.latencySamples << " ;\n"
        << "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
        << "        lv2:designation lv2:latency ;\n"
        << "        units:unit units:frame\n"
        << "    ] .\n";
    writeAudioGroups(out, plugin, description);
    return out.str();
}

std::string presetsFile(const tamber::Plugin& plugin, const tamber::Lv2Description& description)
{
    std::ostringstream out;
    out << prefixes;
    for (const tamber::Program& program : plugin.programs()) {
        out << '<' << presetUri(description, program.name) << ">\n"
            << "    a pset:Preset ;\n"
            << "    lv2:appliesTo <" << description.uri << "> ;\n"
            << "    rdfs:label " << quoted(program.name);
        for (std::size_t i = 0; i < program.values.size() && i < plugin.parameters().size(); ++i) {
            const tamber::ParameterDescriptor& parameter = plugin.parameters()[i];
            if (tamber::isLv2OutputId(description, parameter.id.c_str()))
                continue;
            out << " ;\n    lv2:port [ lv2:symbol " << quoted(parameter.id) << " ; pset:value "
                << number(program.values[i]) << " ]";
        }
        out << " .\n\n";
    }
    return out.str();
}

std::string manifestFile(const tamber::Plugin& plugin, const tamber::Lv2Description& description,
                         const std::string& binary, const std::string& pluginTurtle)
{
    std::ostringstream out;
    out << prefixes;
    // The presets are part of the plug-in's data as well as resources of
    // their own: a host that loads the plug-in has them at once, and one
    // that applies a preset without first loading its resource (jalv's
    // console "preset" command) still finds its values.
    out << '<' << description.uri << ">\n"
        << "    a lv2:Plugin ;\n"
        << "    lv2:binary <" << binary << "> ;\n"
        << "    rdfs:seeAlso <" << pluginTurtle << "> , <presets.ttl> .\n";
    for (const tamber::Program& program : plugin.programs()) {
        out << "\n<" << presetUri(description, program.name) << ">\n"
            << "    a pset:Preset ;\n"
            << "    lv2:appliesTo <" << description.uri << "> ;\n"
            << "    rdfs:seeAlso <presets.ttl> .\n";
    }
    return out.str();
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "lv2 bundle: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: %s BUNDLE_DIR BINARY_FILE DESCRIPTION_FILE MINOR_VERSION "
                     "MICRO_VERSION\n",
                     argc > 0 ? argv[0] : "lv2_bundle");
        return 2;
    }
    const std::string directory = argv[1];
    const std::string binary = argv[2];
    const std::string pluginTurtle = argv[3];
    const int minorVersion = std::atoi(argv[4]);
    const int microVersion = std::atoi(argv[5]);

    const std::unique_ptr<tamber::Plugin> plugin(tamber::createPlugin());
    if (!plugin) {
        std::fprintf(stderr, "lv2 bundle: the plug-in cannot be created\n");
        return 1;
    }
    const tamber::Lv2Description& description = tamber::lv2Description();
    const bool written = writeFile(directory + "/" + pluginTurtle,
                                   pluginFile(*plugin, description, minorVersion, microVersion)) &&
                         writeFile(directory + "/presets.ttl", presetsFile(*plugin, description)) &&
                         writeFile(directory + "/manifest.ttl",
                                   manifestFile(*plugin, description, binary, pluginTurtle));
    return written ? 0 : 1;
}
