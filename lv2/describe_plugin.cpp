// tessivane_lv2_description DESCRIPTION_TEMPLATE DESCRIPTION MANIFEST_TEMPLATE MANIFEST BINARY
//                           SPEAKER_TEMPLATE TWO_WAY_DESCRIPTION FOUR_WAY_DESCRIPTION:
// writes the three-way plug-in's description, tessivane.ttl, the two- and four-way plug-ins'
// (tessivaneF2.ttl, tessivaneF4.ttl, from one template and ports/topology_ports.h) and the
// manifest naming all three, from their templates,
// putting in for each @NAME@: the URI, the state's key, the module's file name and the
// figures the comment quotes (the ramp time, the status values), the port groups and every
// port. The ports come from the port table (ports/plugin_ports.h), in its order, with their
// symbols and names; each input control's range, steps and default from the control table
// (lv2/controls.h), which takes them from the settings schema where the control is a
// setting; the meters' range from lv2/peak_meter.h; the comments are written here. Run by the
// build, so the description cannot drift from the code that reads the ports.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "lv2/controls.h"
#include "live/live_crossover.h"
#include "lv2/peak_meter.h"
#include "dsp/band_design.h"
#include "ports/plugin_ports.h"
#include "ports/topology_ports.h"
#include "settings/page_units.h"
#include "settings/settings_schema.h"
#include "settings/speaker_keys.h"

namespace tessivane::lv2 {

namespace {

// Indexed by band, lowest first, for the three-way plug-in's texts.
const char* const band_words[band_count] = {"low", "mid", "high"};

// printf into a string; every text here is far shorter than the buffer.
template <typename... Values>
std::string format(const char* pattern, Values... values)
{
    char text[512];
    // snprintf never writes past the buffer: a longer text would be cut at 511 characters, so
    // larger blocks are put together from several calls. The arguments go through C varargs, so a
    // std::string has to be passed as c_str() and each type has to fit its conversion.
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// The setting a control port carries, or null for a switch of the plug-in's own.
const SettingEntry* setting_of(const ControlRange& range)
{
    // The match is by symbol, which works because setting_control copies the schema's symbol into
    // the range. Entries without one are passed over first, since a std::string cannot be made
    // from null. The result points into the schema itself.
    for (const SettingEntry& entry : settings_schema)
        if (entry.lv2_symbol != nullptr && std::string(entry.lv2_symbol) == range.symbol)
            return &entry;
    return nullptr;
}

// Both texts go into the description as they stand. The comment is put between double quotes, so
// it must not contain one. The properties are finished Turtle with separators between them but
// none at the end, because control_port closes the port right after them.
struct PortText {
    std::string comment;
    std::string properties;  // the lines after the range: port properties and unit
};

PortText edge_text(const SettingEntry& entry)
{
    // Picked by the schema's edge index, so the order here has to be low-pass, mid lower, mid
    // upper, high-pass.
    static const char* const what[] = {
        "the low band's low-pass edge in Hz. With the tie on it follows the mid band's lower edge.",
        "the mid band's lower edge in Hz.", "the mid band's upper edge in Hz.",
        "the high band's high-pass edge in Hz. With the tie on it follows the mid band's upper edge."};
    return {std::string(entry.key) + ": " + what[entry.index],
            "lv2:portProperty lv2:integer ;\n\t\tunits:unit units:hz"};
}

// The plug-in's own controls, beyond the settings.
PortText own_text(std::uint32_t port)
{
    if (port >= port_mute_low && port <= port_invert_high) {
        // The mute and polarity switches, three of each in band order.
        const int band = static_cast<int>((port - port_mute_low) % band_count);
        // The switch 4 places past port_mute_low, for instance, has 4 % 3 = 1 and so belongs to
        // the mid band, and since it is not below port_invert_low it is a polarity switch.
        const bool mute = port < port_invert_low;
        return {mute ? format("Silences the %s band.", band_words[band])
                     : format("Inverts the %s band's polarity.", band_words[band]),
                "lv2:portProperty lv2:toggled"};
    }
    switch (port) {
    // The lv2:enabled designation lets a host tie its own bypass button to this port; on means
    // that the plug-in plays.
    case port_enabled:
        return {"Off: every band fades to silence over the level ramp, without a click. The input is never passed "
                "through: full-range signal on a band's output could burn a tweeter.",
                "lv2:designation lv2:enabled ;\n\t\tlv2:portProperty lv2:toggled"};
    case port_trim_left:
    case port_trim_right: {
        const char* side = port == port_trim_left ? "left" : "right";
        return {format("The %s input's trim in dB, -6 to +6 in 0.1 dB steps, on the Low, Mid and High %s outputs "
                       "(for a room that is not symmetric). It ramps like a level.",
                       side, side),
                "units:unit units:db"};
    }
    // The host finds this port by its designation and sets it itself, so pprops:notOnGUI asks for
    // it to be left off the page.
    case port_freewheel:
        return {"Set by the host while it runs faster than real time (exporting): new filters are then designed "
                "in run.",
                "lv2:designation lv2:freeWheeling ;\n\t\tlv2:portProperty lv2:toggled , pprops:notOnGUI"};
    // Each control of control_ranges that carries no setting has a branch above; a switch added to
    // that table needs its text here.
    default:
        return {};
    }
}

// A control whose symbol is in the schema gets a text by its role, beginning with the setting's
// key. The others are the plug-in's own and are told apart by port number.
PortText text_of(std::uint32_t control, const ControlRange& range)
{
    const SettingEntry* entry = setting_of(range);
    if (entry == nullptr)
        return own_text(first_control + control);
    // A band for taps, delays and levels only. An edge's index counts edges, and edge_text reads
    // it from the entry.
    const int band = entry->index;
    switch (entry->role) {
    case SettingRole::edge:
        return edge_text(*entry);
    case SettingRole::tie:
        return {std::string(entry->key) + ": on, the low-pass and high-pass follow the mid band's edges and the mid "
                                         "band is the complement of the other two, so the bands sum to a pure delay "
                                         "when the band delays are equal.",
                "lv2:portProperty lv2:toggled"};
    case SettingRole::taps:
        return {format("%s: the %s band's filter length in taps at %u Hz, scaled to the rate and made odd.", entry->key,
                       band_words[band], reference_rate),
                "lv2:portProperty lv2:integer"};
    case SettingRole::delay:
        return {format("%s: the %s band's own delay in samples at %u Hz (%.2f mm each at %g m/s), scaled to the rate.",
                       entry->key, band_words[band], reference_rate, millimetres_per_sample,
                       speed_of_sound_metres_per_second),
                "lv2:portProperty lv2:integer"};
    case SettingRole::level:
        // The maximum comes first and the step's sign is turned, so the text runs downwards: 0 to
        // -20 dB in 0.5 dB steps.
        return {format("%s: the %s band's level, %g to %g dB in %g dB steps.", entry->key, band_words[band],
                       range.maximum, range.minimum, -decibels_per_level_step),
                "units:unit units:db"};
    // No control is made from a gain: the level port stands for it.
    case SettingRole::gain:
        break;
    }
    return {};
}

// A port value as the description writes it: whole numbers bare, decibels with one decimal.
std::string number(const ControlRange& range, float value)
{
    // A level of -20 is written as -20.0 and an edge limit of 96000 as 96000. %g keeps six
    // significant digits, so a whole number of up to 999999 is written out in full.
    return range.reading == Reading::level || range.reading == Reading::trim ? format("%.1f", value)
                                                                              : format("%g", value);
}

// One input control port: its index, name, range and texts.
std::string control_port(std::uint32_t index, const char* name, const ControlRange& range, const PortText& text)
{
    // The leading comma continues the list of ports that speaker_audio_ports begins. The block
    // ends with a bare bracket, so whatever follows brings its own comma.
    std::string out = " , [\n";
    out += format("\t\tlv2:index %u ;\n", index);
    out += "\t\ta lv2:ControlPort , lv2:InputPort ;\n";
    out += format("\t\tlv2:symbol \"%s\" ;\n", range.symbol);
    out += std::string("\t\tlv2:name \"") + name + "\" ;\n";
    out += "\t\trdfs:comment \"" + text.comment + "\" ;\n";
    out += "\t\tlv2:default " + number(range, range.default_value) + " ;\n";
    out += "\t\tlv2:minimum " + number(range, range.minimum) + " ;\n";
    out += "\t\tlv2:maximum " + number(range, range.maximum) + " ;\n";
    // Zero steps means a whole-numbered control or a toggle, for which lv2:integer or lv2:toggled
    // among the properties already tells the host the step.
    if (const std::uint32_t steps = range_steps(range))
        out += format("\t\tpprops:rangeSteps %u ;\n", steps);
    // The properties have to come last, as they end without a semicolon.
    out += "\t\t" + text.properties + "\n";
    out += "\t]";
    return out;
}

// Every plug-in port by port, through its view (ports/topology_ports.h).

std::string title_of(const char* word)
{
    std::string title = word;
    // Through unsigned char, because toupper is undefined for a negative char.
    title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    return title;
}

// Band b's name in the speaker ("sub", "low", "mid", "high").
std::string band_word(const TopologyPorts& p, int b) { return band_name(p.bands, b); }

// These are statements of their own, each closed by a full stop, that stand outside the plug-in's
// list of ports. The ports refer to them by address, so the part after # has to be the same word
// that speaker_audio_ports writes in pg:group: "in" or the band's name.
std::string speaker_groups(const TopologyPorts& p)
{
    std::string out = format("<%s#in>\n\ta pg:InputGroup , pg:StereoGroup ;\n\tlv2:symbol \"in\" ;\n"
                             "\trdfs:label \"Input\" .\n",
                             p.uri);
    // Each band's stereo pair names the input pair as its source, which tells a host that the
    // outputs are all derived from the same signal.
    for (int band = 0; band < p.bands; ++band)
        out += format("\n<%s#%s>\n\ta pg:OutputGroup , pg:StereoGroup ;\n\tlv2:symbol \"%s\" ;\n"
                      "\trdfs:label \"%s\" ;\n\tpg:source <%s#in> .\n",
                      p.uri, band_word(p, band).c_str(), band_word(p, band).c_str(), title_of(band_name(p.bands, band)).c_str(),
                      p.uri);
    return out;
}

std::string speaker_audio_ports(const TopologyPorts& p)
{
    std::string out;
    // The audio ports are those below the latency port: the inputs from port 0, then from
    // first_output a left and right pair per band, lowest band first.
    for (std::uint32_t port = 0; port < p.latency; ++port) {
        const PortInfo& entry = p.port(port);
        const bool input = entry.kind == PortKind::audio_input;
        // Counted from the start of its own kind. An output 3 places past first_output has 3 % 2 =
        // 1, the right side, and 3 / 2 = 1, the second band.
        const std::uint32_t side = (input ? port : port - p.first_output) % stereo_channels;
        const std::string group = input ? "in" : band_word(p, static_cast<int>((port - p.first_output) / stereo_channels));
        // Port 0 opens the whole list, so it alone has no comma in front.
        out += port == 0 ? "[\n" : " , [\n";
        out += format("\t\tlv2:index %u ;\n", port);
        out += input ? "\t\ta lv2:AudioPort , lv2:InputPort ;\n" : "\t\ta lv2:AudioPort , lv2:OutputPort ;\n";
        out += format("\t\tlv2:symbol \"%s\" ;\n\t\tlv2:name \"%s\" ;\n", entry.symbol, entry.name);
        out += format("\t\tpg:group <%s#%s> ;\n", p.uri, group.c_str());
        out += side == 0 ? "\t\tlv2:designation pg:left\n\t]" : "\t\tlv2:designation pg:right\n\t]";
    }
    // The latency port is written here and not with the other outputs, because its index lies
    // between the audio ports and the controls.
    out += " , [\n";
    out += format("\t\tlv2:index %u ;\n", p.latency);
    out += "\t\ta lv2:ControlPort , lv2:OutputPort ;\n";
    out += format("\t\tlv2:symbol \"%s\" ;\n\t\tlv2:name \"%s\" ;\n", p.port(p.latency).symbol, p.port(p.latency).name);
    out += "\t\trdfs:comment \"Frames from an input frame to the output frame that stands for it: the filters' common "
           "delay, half the largest tap count at the rate less one (each band's own delay comes on top).\" ;\n"
           "\t\tlv2:designation lv2:latency ;\n"
           "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
           "\t\tunits:unit units:frame ;\n"
           "\t\tlv2:minimum 0 ;\n";
    out += "\t\tlv2:maximum 16777216\n\t]";
    return out;
}

PortText speaker_text(const TopologyPorts& p, std::uint32_t port, const ControlRange& range)
{
    const auto band_of = [&](std::uint32_t first) { return static_cast<int>(port - first); };
    // Each per-band group is a run of p.bands ports in band order, so a port belongs to the group
    // when it lies in that run, and its distance from the first is its band.
    const auto in = [&](std::uint32_t first) { return port >= first && port < first + static_cast<std::uint32_t>(p.bands); };
    if (port >= p.first_edge && port < p.adjust) {
        const int edge = static_cast<int>(port - p.first_edge);
        // Edges are numbered upwards in frequency, beginning with the lowest band's upper edge,
        // and from there each band has a lower and an upper one. Edge 3 gives (3 + 1) / 2 = 2 and
        // is odd: the lower edge of the third band.
        const int band = (edge + 1) / 2;
        const bool lower = edge % 2 == 1;
        const int complement = complement_band(p.bands);
        // Each crossover has two edges, the upper one of the band below and the lower one of the
        // band above, and the tie reads the one nearer the complement band. If band 1 of four were
        // the complement, edges 1, 2 and 4 would be read, one for each crossover, and edges 0, 3
        // and 5 would wait.
        const bool read_tied = lower ? complement >= band : complement <= band;
        std::string what = format("the %s band's %s edge in Hz.", band_word(p, band).c_str(), lower ? "lower" : "upper");
        what += read_tied ? " With the tie on it sets the crossover (the edge on the complement band's side)."
                          : " With the tie on it waits unused: the crossover follows the neighbouring band's edge.";
        return {edge_key(p.bands, edge, SettingNames::command_line) + ": " + what,
                "lv2:portProperty lv2:integer ;\n\t\tunits:unit units:hz"};
    }
    if (port == p.adjust)
        return {format("adjust: on, neighbouring bands share their edge and the %s band is the complement of the "
                       "others, so the bands sum to a pure delay when the band delays are equal.",
                       band_word(p, complement_band(p.bands)).c_str()),
                "lv2:portProperty lv2:toggled"};
    if (in(p.first_taps))
        return {format("%s.taps: the %s band's filter length in taps at %u Hz, scaled to the rate and made odd.",
                       band_word(p, band_of(p.first_taps)).c_str(), band_word(p, band_of(p.first_taps)).c_str(),
                       reference_rate),
                "lv2:portProperty lv2:integer"};
    if (in(p.first_delay))
        return {format("%s.delay: the %s band's own delay in samples at %u Hz (%.2f mm each at %g m/s), scaled to the "
                       "rate.",
                       band_word(p, band_of(p.first_delay)).c_str(), band_word(p, band_of(p.first_delay)).c_str(),
                       reference_rate, millimetres_per_sample, speed_of_sound_metres_per_second),
                "lv2:portProperty lv2:integer"};
    if (in(p.first_level))
        return {format("%s.level: the %s band's level, %g to %g dB in %g dB steps.",
                       band_word(p, band_of(p.first_level)).c_str(), band_word(p, band_of(p.first_level)).c_str(),
                       range.maximum, range.minimum, -decibels_per_level_step),
                "units:unit units:db"};
    if (in(p.first_mute))
        return {format("Silences the %s band.", band_word(p, band_of(p.first_mute)).c_str()), "lv2:portProperty lv2:toggled"};
    if (in(p.first_invert))
        return {format("Inverts the %s band's polarity.", band_word(p, band_of(p.first_invert)).c_str()),
                "lv2:portProperty lv2:toggled"};
    if (in(p.first_mono))
        return {format("%s.mono: both of the %s band's channels carry the mean of the two sides (after the gains), "
                       "for a single driver. It ramps like a level.",
                       band_word(p, band_of(p.first_mono)).c_str(), band_word(p, band_of(p.first_mono)).c_str()),
                "lv2:portProperty lv2:toggled"};
    if (port == p.enabled)
        return {"Off: every band fades to silence over the level ramp, without a click. The input is never passed "
                "through: full-range signal on a band's output could burn a tweeter.",
                "lv2:designation lv2:enabled ;\n\t\tlv2:portProperty lv2:toggled"};
    if (port == p.trim_left || port == p.trim_right) {
        const char* side = port == p.trim_left ? "left" : "right";
        return {format("The %s input's trim in dB, -6 to +6 in 0.1 dB steps, on every band's %s output (for a room "
                       "that is not symmetric). It ramps like a level.",
                       side, side),
                "units:unit units:db"};
    }
    if (port == p.freewheel)
        return {"Set by the host while it runs faster than real time (exporting): new filters are then designed "
                "in run.",
                "lv2:designation lv2:freeWheeling ;\n\t\tlv2:portProperty lv2:toggled , pprops:notOnGUI"};
    // The branches above cover the controls that speaker_ranges in lv2/controls.cpp fills in; a
    // control added there needs its text here as well.
    return {};
}

// The output controls after the inputs: the status and the band meters.
std::string speaker_output_ports(const TopologyPorts& p)
{
    // Shared by all three plug-ins: the three-way one comes here from control_ports with its own
    // view of the port table.
    std::string out;
    out += " , [\n";
    out += format("\t\tlv2:index %u ;\n", p.status);
    // The conversion to std::string turns the whole chain into string joining; literals and plain
    // char pointers cannot be added to each other.
    out += "\t\ta lv2:ControlPort , lv2:OutputPort ;\n"
           "\t\tlv2:symbol \"" + std::string(p.port(p.status).symbol) + "\" ;\n"
           "\t\tlv2:name \"" + p.port(p.status).name + "\" ;\n"
           "\t\trdfs:comment \"0: fine. 1: a warning in force (the filters playing have settings that probably do "
           "not do what was meant; the log says which). 2: a change waiting (without the host's worker, until the "
           "next activation), being designed or fading in, or failed.\" ;\n";
    // The default and the minimum are the same value, status_fine, hence its two appearances.
    out += format("\t\tlv2:default %g ;\n\t\tlv2:minimum %g ;\n\t\tlv2:maximum %g ;\n", status_fine, status_fine,
                  status_waiting);
    // With lv2:enumeration the scale points below are the values a host should show, by their
    // labels.
    out += "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n";
    out += format("\t\tlv2:scalePoint [ rdfs:label \"fine\" ; rdf:value %g ] , [ rdfs:label \"warning\" ; rdf:value %g ] "
                  ", [ rdfs:label \"change waiting or failed\" ; rdf:value %g ]\n",
                  status_fine, status_warning, status_waiting);
    out += "\t]";
    for (int band = 0; band < p.bands; ++band) {
        // The meters follow one another in band order from first_meter.
        const std::uint32_t meter = p.first_meter + static_cast<std::uint32_t>(band);
        out += " , [\n";
        out += format("\t\tlv2:index %u ;\n", meter);
        out += "\t\ta lv2:ControlPort , lv2:OutputPort ;\n";
        out += format("\t\tlv2:symbol \"%s\" ;\n", p.port(meter).symbol);
        out += format("\t\tlv2:name \"%s\" ;\n", p.port(meter).name);
        out += format("\t\trdfs:comment \"The %s band's peak output level in dBFS over both channels, held %g s, then "
                      "falling %g dB/s; %g for silence.\" ;\n",
                      band_word(p, band).c_str(), PeakMeter::hold_seconds, PeakMeter::fall_decibels_per_second,
                      PeakMeter::floor_decibels);
        // The default is the floor, so a meter that has not been written yet reads as silence.
        out += format("\t\tlv2:default %.1f ;\n\t\tlv2:minimum %.1f ;\n\t\tlv2:maximum %.1f ;\n",
                      PeakMeter::floor_decibels, PeakMeter::floor_decibels, PeakMeter::top_decibels);
        out += "\t\tunits:unit units:db\n";
        out += "\t]";
    }
    return out;
}

std::string speaker_control_ports(const TopologyPorts& p)
{
    const ControlRange* ranges = speaker_control_ranges(p);
    std::string out;
    // `control` counts within the range table and `port` within the plug-in; the two differ by
    // first_control(), and mixing them up would pair a port with another one's range.
    for (std::uint32_t control = 0; control < p.control_count(); ++control) {
        const std::uint32_t port = p.first_control() + control;
        const ControlRange& range = ranges[control];
        out += control_port(port, p.port(port).name, range, speaker_text(p, port, range));
    }
    return out + speaker_output_ports(p);
}

// The three-way plug-in's controls, read from its own table (lv2/controls.h), then its outputs.
std::string control_ports()
{
    std::string out;
    // speaker_control_ranges knows two and four ways only, so this plug-in walks control_ranges
    // itself. Index and name come from the port table and the symbol from the range, so both
    // tables have to be in the same order.
    for (std::uint32_t control = 0; control < control_count; ++control) {
        const ControlRange& range = control_ranges[control];
        out += control_port(first_control + control, port_table[first_control + control].name, range,
                            text_of(control, range));
    }
    return out + speaker_output_ports(three_way_ports);
}

// The template's values for a two- or four-way plug-in.
std::map<std::string, std::string> speaker_values(const TopologyPorts& p)
{
    std::string outputs;
    // The audio outputs' names in port order, with a space between them and none in front of the
    // first.
    for (std::uint32_t port = p.first_output; port < p.latency; ++port)
        outputs += (outputs.empty() ? "" : " ") + std::string(p.port(port).name);
    return {
        {"URI", p.uri},
        {"STATE_KEY", p.state_key},
        {"TITLE", p.title},
        {"WAYS", format("%d", p.bands)},
        {"WAYS_WORD", p.bands == 2 ? "Two" : "Four"},
        {"CHANNELS", format("%d", p.channels())},
        {"OUTPUTS", outputs},
        {"RAMP_MS", format("%g", live::gain_ramp_seconds * 1000.0)},
        {"STATUS_FINE", format("%g", status_fine)},
        {"STATUS_WARNING", format("%g", status_warning)},
        {"STATUS_WAITING", format("%g", status_waiting)},
        {"GROUPS", speaker_groups(p)},
        {"PORTS", speaker_audio_ports(p) + speaker_control_ports(p)},
    };
}

}  // namespace

}  // namespace tessivane::lv2

namespace {

// The template at `from` with every @NAME@ of `values` put in, written whole to `to` (a
// temporary beside it, then renamed). False, having said why, when a file cannot be read or
// written or the template names a value there is none of.
bool fill_in(const char* from, const char* to, const std::map<std::string, std::string>& values)
{
    std::ifstream in(from, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that would not open leaves `in` failed and the copy empty, so one test after the copy
    // is enough.
    if (!in) {
        std::cerr << from << ": cannot read the template\n";
        return false;
    }
    const std::string source = text.str();
    std::string filled;
    // Everything before `at` has been dealt with: copied to `filled` or replaced there by its
    // value.
    std::size_t at = 0;
    while (true) {
        const std::size_t mark = source.find('@', at);
        if (mark == std::string::npos) {
            filled += source.substr(at);
            break;
        }
        // A name is capitals and underscores between two @; any other @ (Turtle's @prefix) stays.
        std::size_t end = mark + 1;
        while (end < source.size() && (std::isupper(static_cast<unsigned char>(source[end])) || source[end] == '_'))
            ++end;
        // No name: nothing between the marks, the end of the text, or some other character after
        // the capitals. Just the text up to and including this @ is copied, and the search resumes
        // right behind it, so that in "@Ab@URI@" the name after the stray @ is still found.
        if (end == mark + 1 || end == source.size() || source[end] != '@') {
            filled += source.substr(at, mark + 1 - at);
            at = mark + 1;
            continue;
        }
        const auto value = values.find(source.substr(mark + 1, end - mark - 1));
        // A name without a value ends the filling before anything is written, so an earlier `to`
        // stays as it was. The reverse, a value the template never names, goes by without a
        // message.
        if (value == values.end()) {
            std::cerr << from << ": no value for " << source.substr(mark, end + 1 - mark) << "\n";
            return false;
        }
        // The value goes straight to the output and is not searched again, so an @ inside it stays
        // as it is.
        filled += source.substr(at, mark - at) + value->second;
        // With "@URI@" at position 10 the closing @ is at 14: the name is the 14 - 10 - 1 = 3
        // characters from 11, and copying goes on at 15.
        at = end + 1;
    }
    // Beside the target and so on the same file system, since a rename cannot be counted on to
    // move a file to another one.
    const std::string temporary = std::string(to) + ".part";
    {
        // In a block of its own, so that the file is closed before the rename; some platforms
        // refuse to rename an open file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << filled;
        // The flush pushes the buffered text out while its result can still be tested. Left to the
        // destructor, a full disk would go unnoticed and a cut-off file would be renamed into
        // place.
        if (!out.flush()) {
            std::cerr << temporary << ": cannot write\n";
            return false;
        }
    }
    // Where rename replaces an existing file in one step, as on POSIX systems, a reader finds
    // either the old description or the complete new one.
    if (std::rename(temporary.c_str(), to) != 0) {
        std::cerr << to << ": cannot write\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace tessivane;
    using namespace tessivane::lv2;
    // The program's name and eight arguments. The first four are two pairs of template and output,
    // the fifth is the module's file name, and the sixth is a template filled twice, into the
    // seventh and the eighth. A wrong call exits with 2, a failed file with 1.
    if (argc != 9) {
        std::cerr << "usage: tessivane_lv2_description DESCRIPTION_TEMPLATE DESCRIPTION MANIFEST_TEMPLATE MANIFEST "
                     "BINARY SPEAKER_TEMPLATE TWO_WAY_DESCRIPTION FOUR_WAY_DESCRIPTION\n";
        return 2;
    }
    // One map for both the three-way description and the manifest, which works because fill_in
    // does not mind values that a template leaves unused.
    const std::map<std::string, std::string> values = {
        {"URI", plugin_uri},
        {"STATE_KEY", settings_state_key},
        {"BINARY", argv[5]},
        {"RAMP_MS", format("%g", live::gain_ramp_seconds * 1000.0)},
        {"STATUS_FINE", format("%g", status_fine)},
        {"STATUS_WARNING", format("%g", status_warning)},
        {"STATUS_WAITING", format("%g", status_waiting)},
        {"GROUPS", speaker_groups(three_way_ports)},
        {"PORTS", speaker_audio_ports(three_way_ports) + control_ports()},
        {"URI_TWO", two_way_ports.uri},
        {"URI_FOUR", four_way_ports.uri},
    };
    // The manifest last: it is what hosts look for.
    return fill_in(argv[1], argv[2], values) && fill_in(argv[6], argv[7], speaker_values(two_way_ports)) &&
                   fill_in(argv[6], argv[8], speaker_values(four_way_ports)) && fill_in(argv[3], argv[4], values)
               ? 0
               : 1;
}
