/*
 * Turns a preset name and a set of settings into the text of an LV2 bundle, and writes no file
 * itself. The two public builders derive port values and a binary image from the same settings and
 * hand both to bundle_of, which joins them into a manifest and a preset document. The name takes
 * two routes: reduced to a slug for folder, file and URI, and escaped whole for the label. The
 * builders do not validate it, so check_preset_name must have passed it beforehand.
 */
#include "cli/commands/lv2_preset.h"

#include <cstdio>
#include <vector>

#include "cli/common/tool_error.h"
#include "ports/topology_ports.h"
#include "settings/speaker_image.h"

namespace tessivane {

namespace {

constexpr std::size_t max_slug = 64;

bool is_safe(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// True when `text` is well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool is_utf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence's length: 0xC3 >> 5 is 6, so two bytes.
        // A stray continuation byte such as 0x80 fits no pattern and gets 0, which the next test
        // refuses, together with a sequence the end of the text cuts short, before anything past
        // the end is read.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 0x2)
                return false;
            point = point << 6 | (next & 0x3F);
        }
        // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to
        // 0, below 0x80, and is refused as overlong; E2 82 AC decodes to 0x20AC, above 0x800, and
        // passes.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string float_literal(float value)
{
    char text[48];
    // Nine significant digits are enough to read back the same float: 0.1f is written as
    // 0.100000001.
    std::snprintf(text, sizeof text, "\"%.9g\"^^xsd:float", static_cast<double>(value));
    return text;
}

}  // namespace

void check_preset_name(const std::string& name)
{
    if (name.empty())
        throw usage_error("--lv2-preset: give the preset a name");
    if (name.size() > max_preset_name)
        throw usage_error("--lv2-preset: a name of at most " + std::to_string(max_preset_name) + " bytes");
    if (!is_utf8(name))
        throw usage_error("--lv2-preset: the name is not UTF-8 text");
}

// "Mix: 2" gives Mix_2: the colon adds the '_' and the space finds it already there. Different
// names can share a slug ("A B" and "A/B" both give A_B), so a slug does not identify a preset.
std::string preset_slug(const std::string& name)
{
    std::string slug;
    for (const char c : name) {
        if (slug.size() == max_slug)
            break;
        if (is_safe(static_cast<unsigned char>(c)))
            slug += c;
        else if (!slug.empty() && slug.back() != '_')
            slug += '_';
    }
    // The cut at max_slug can also leave a '_' last, so a long name may end up shorter than the
    // limit.
    while (!slug.empty() && slug.back() == '_')
        slug.pop_back();
    return slug.empty() ? "preset" : slug;
}

std::string preset_bundle_name(const std::string& name, const char* title)
{
    return std::string(title) + "-" + preset_slug(name) + ".preset.lv2";
}

std::string turtle_string(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
        // characters below 0x20; they are copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", byte);
                out += escape;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string base64(const unsigned char* bytes, std::size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        // Absent bytes count as zero bits, and the digits they alone would fill become '='. The
        // single byte 0x4D makes the group 0x4D0000, digits 19 and 16, and so TQ==.
        const std::uint32_t group = std::uint32_t(bytes[i]) << 16 | (left > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                    (left > 2 ? std::uint32_t(bytes[i + 2]) : 0);
        out += alphabet[group >> 18 & 63];
        out += alphabet[group >> 12 & 63];
        out += left > 1 ? alphabet[group >> 6 & 63] : '=';
        out += left > 2 ? alphabet[group & 63] : '=';
    }
    return out;
}

namespace {

// The bundle of a preset of the plug-in at `uri` that sets `ports` and carries `state` under
// the property `state_key`.
PresetBundle bundle_of(const std::string& name, const char* title, const char* uri, const char* state_key,
                       const std::vector<PortValue>& ports, const unsigned char* state, std::size_t state_size)
{
    PresetBundle bundle;
    bundle.folder = preset_bundle_name(name, title);
    bundle.preset_file = preset_slug(name) + ".ttl";
    const std::string plugin = std::string("<") + uri + ">";
    const std::string prefixes = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                 "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n";
    // The file is named relative to the bundle, so the folder can be moved. This subject and the
    // empty URI inside the preset file must resolve to the same resource, or a host could not join
    // the two descriptions.
    bundle.manifest = prefixes + "\n<" + bundle.preset_file + ">\n\ta pset:Preset ;\n\tlv2:appliesTo " + plugin +
                      " ;\n\trdfs:seeAlso <" + bundle.preset_file + "> .\n";

    std::string port_text;
    // The ports are the objects of a single lv2:port statement, hence the commas between them; the
    // statement needs at least one, so ports must not be empty.
    for (const PortValue& port : ports)
        port_text += std::string(port_text.empty() ? "" : " , ") + "[\n\t\tlv2:symbol \"" + port.symbol +
                     "\" ;\n\t\tpset:value " + float_literal(port.value) + "\n\t]";
    bundle.preset = prefixes + "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                               "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n"
                               "<>\n\ta pset:Preset ;\n\tlv2:appliesTo " +
                    plugin + " ;\n\trdfs:label " + turtle_string(name) + " ;\n\tlv2:port " + port_text +
                    " ;\n\tstate:state [\n\t\t<" + state_key + "> \"" + base64(state, state_size) +
                    "\"^^xsd:base64Binary\n\t] .\n";
    return bundle;
}

}  // namespace

PresetBundle preset_bundle(const std::string& name, const SettingValues& values)
{
    const PluginPorts ports = plugin_ports(values);
    const SettingsImageBytes image = settings_image(values);
    return bundle_of(name, "tessivaneF3", lv2::plugin_uri, lv2::settings_state_key,
                     std::vector<PortValue>(ports.ports.begin(), ports.ports.end()), image.data(), image.size());
}

PresetBundle speaker_preset_bundle(const std::string& name, const SpeakerSettings& speaker)
{
    // The pointer is dereferenced at once, so speaker.ways must be a count that topology_ports has
    // an entry for.
    const lv2::TopologyPorts& plugin = *lv2::topology_ports(speaker.ways);
    const std::vector<unsigned char> image = speaker_image(speaker);
    return bundle_of(name, plugin.title, plugin.uri, plugin.state_key, speaker_ports(speaker).ports, image.data(),
                     image.size());
}

}  // namespace tessivane
