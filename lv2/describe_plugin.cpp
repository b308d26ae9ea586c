// tessivane_lv2_description TEMPLATE OUTPUT: writes the plug-in's description, tessivane.ttl,
// from the template (its audio ports, latency port, groups, comment and features) with the
// control ports put where the template says @CONTROL_PORTS@: the input controls, then the
// status and meter outputs. Each input control's symbol, range, steps and default come from
// the control table (lv2/controls.h), which takes them from the settings schema where the
// control is a setting; the meters' range from lv2/peak_meter.h; names and comments are
// written here. Run by the build, so the
// description cannot drift from the code that reads the ports.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "lv2/controls.h"
#include "lv2/peak_meter.h"
#include "settings/page_units.h"
#include "settings/settings_schema.h"

namespace tessivane::lv2 {

namespace {

// Both tables are indexed by band number. The lower-case words also build the meter symbols, such
// as meter_low, so changing one renames a port and not just its text.
const char* const band_titles[band_count] = {"Low", "Mid", "High"};
const char* const band_words[band_count] = {"low", "mid", "high"};

// printf into a string; every text here is far shorter than the buffer.
template <typename... Values>
std::string format(const char* pattern, Values... values)
{
    // snprintf cuts a text at 511 characters without an error, so a pattern that may grow past
    // that needs a larger buffer. The values pass through as variadic arguments, so their types
    // have to match the pattern's conversions.
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// The setting a control port carries, or null for a switch of the plug-in's own.
const SettingEntry* setting_of(const ControlRange& range)
{
    // The lookup compares the text of the symbols, not the pointers. Entries with no port have a
    // null symbol and are skipped first, because a std::string must not be built from null.
    for (const SettingEntry& entry : settings_schema)
        if (entry.lv2_symbol != nullptr && std::string(entry.lv2_symbol) == range.symbol)
            return &entry;
    return nullptr;
}

// The three strings go into the Turtle text unescaped, name and comment between double quotes, so
// neither may hold a bare double quote or a backslash. In properties, semicolons stand between
// statements only: it closes the port's block and needs none at the end.
struct PortText {
    std::string name;
    std::string comment;
    std::string properties;  // the lines after the range: port properties and unit
};

PortText edge_text(const SettingEntry& entry)
{
    // entry.index picks the same place in both tables, so they must keep one order: index 1 gives
    // "Mid lower edge" and the text about the mid band's lower edge.
    static const char* const names[] = {"Low crossover", "Mid lower edge", "Mid upper edge", "High crossover"};
    static const char* const what[] = {
        "the low band's low-pass edge in Hz. With the tie on it follows the mid band's lower edge.",
        "the mid band's lower edge in Hz.", "the mid band's upper edge in Hz.",
        "the high band's high-pass edge in Hz. With the tie on it follows the mid band's upper edge."};
    return {names[entry.index], std::string(entry.key) + ": " + what[entry.index],
            "lv2:portProperty lv2:integer ;\n\t\tunits:unit units:hz"};
}

// The plug-in's own controls, beyond the settings.
PortText own_text(std::uint32_t port)
{
    // This range test needs the six switches to have consecutive port numbers, the mutes first and
    // the polarities after them.
    if (port >= port_mute_low && port <= port_invert_high) {
        // The mute and polarity switches, three of each in band order.
        const int band = static_cast<int>((port - port_mute_low) % band_count);
        const bool mute = port < port_invert_low;
        return {std::string(band_titles[band]) + (mute ? " mute" : " polarity"),
                mute ? format("Silences the %s band.", band_words[band])
                     : format("Inverts the %s band's polarity.", band_words[band]),
                "lv2:portProperty lv2:toggled"};
    }
    // A control that is not a setting needs a case here. Without one it gets the empty text of the
    // default branch, and control_ports would write a blank name and comment.
    switch (port) {
    case port_enabled:
        return {"Enabled",
                "Off: every band fades to silence over the level ramp, without a click. The input is never passed "
                "through: full-range signal on a band's output could burn a tweeter.",
                "lv2:designation lv2:enabled ;\n\t\tlv2:portProperty lv2:toggled"};
    case port_trim_left:
    case port_trim_right: {
        const char* side = port == port_trim_left ? "left" : "right";
        return {port == port_trim_left ? "Left trim" : "Right trim",
                format("The %s input's trim in dB, -6 to +6 in 0.1 dB steps, on the Low, Mid and High %s outputs "
                       "(for a room that is not symmetric). It ramps like a level.",
                       side, side),
                "units:unit units:db"};
    }
    case port_freewheel:
        return {"Freewheeling",
                "Set by the host while it runs faster than real time (exporting): new filters are then designed "
                "in run.",
                "lv2:designation lv2:freeWheeling ;\n\t\tlv2:portProperty lv2:toggled , pprops:notOnGUI"};
    default:
        return {};
    }
}

PortText text_of(std::uint32_t control, const ControlRange& range)
{
    const SettingEntry* entry = setting_of(range);
    // The table counts controls from 0 while own_text works with port numbers, hence the offset by
    // first_control.
    if (entry == nullptr)
        return own_text(first_control + control);
    // For the taps, delay and level roles the index is a band number. For an edge it is one of
    // four edges, so edge_text reads the entry itself and band plays no part.
    const int band = entry->index;
    switch (entry->role) {
    case SettingRole::edge:
        return edge_text(*entry);
    case SettingRole::tie:
        return {"Tie crossovers",
                std::string(entry->key) + ": on, the low-pass and high-pass follow the mid band's edges and the mid "
                                         "band is the complement of the other two, so the bands sum to a pure delay "
                                         "when the band delays are equal.",
                "lv2:portProperty lv2:toggled"};
    case SettingRole::taps:
        return {std::string(band_titles[band]) + " taps",
                format("%s: the %s band's filter length in taps at %u Hz, scaled to the rate and made odd.", entry->key,
                       band_words[band], reference_rate),
                "lv2:portProperty lv2:integer"};
    case SettingRole::delay:
        return {std::string(band_titles[band]) + " delay",
                format("%s: the %s band's own delay in samples at %u Hz (%.2f mm each at %g m/s), scaled to the rate.",
                       entry->key, band_words[band], reference_rate, millimetres_per_sample,
                       speed_of_sound_metres_per_second),
                "lv2:portProperty lv2:integer"};
    case SettingRole::level:
        return {std::string(band_titles[band]) + " level",
                format("%s: the %s band's level, %g to %g dB in %g dB steps.", entry->key, band_words[band],
                       range.maximum, range.minimum, -decibels_per_level_step),
                "units:unit units:db"};
    // No text is written for a gain. As the switch lists the roles without a default, a compiler
    // that checks enum switches can point out a role added later.
    case SettingRole::gain:
        break;
    }
    return {};
}

// A port value as the description writes it: whole numbers bare, decibels with one decimal.
std::string number(const ControlRange& range, float value)
{
    // A level of -6 becomes "-6.0" and a tap count of 511 becomes "511". The %g form keeps six
    // significant digits, so a value of a million or more would turn into exponent notation.
    return range.reading == Reading::level || range.reading == Reading::trim ? format("%.1f", value)
                                                                              : format("%g", value);
}

// The output controls after the inputs: the status and the band meters.
std::string output_ports()
{
    std::string out;
    out += " , [\n";
    // The cast gives %u the unsigned argument it expects, whatever type the port constants have.
    out += format("\t\tlv2:index %u ;\n", static_cast<unsigned>(port_status));
    out += "\t\ta lv2:ControlPort , lv2:OutputPort ;\n"
           "\t\tlv2:symbol \"status\" ;\n"
           "\t\tlv2:name \"Status\" ;\n"
           "\t\trdfs:comment \"0: fine. 1: a warning in force (the filters playing have settings that probably do "
           "not do what was meant; the log says which). 2: a change waiting (without the host's worker, until the "
           "next activation), being designed or fading in, or failed.\" ;\n";
    // status_fine is passed twice on purpose: it is both the default and the minimum.
    out += format("\t\tlv2:default %g ;\n\t\tlv2:minimum %g ;\n\t\tlv2:maximum %g ;\n", status_fine, status_fine,
                  status_waiting);
    out += "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n";
    // The scale points give the enumeration its labels, so that a host can show words in place of
    // the numbers 0 to 2. A new status value needs a point here and a new maximum above.
    out += format("\t\tlv2:scalePoint [ rdfs:label \"fine\" ; rdf:value %g ] , [ rdfs:label \"warning\" ; rdf:value %g ] "
                  ", [ rdfs:label \"change waiting or failed\" ; rdf:value %g ]\n",
                  status_fine, status_warning, status_waiting);
    out += "\t]";
    for (int band = 0; band < band_count; ++band) {
        out += " , [\n";
        // The meters take consecutive ports in band order, the same layout connect_port relies on
        // when it subtracts port_meter_low.
        out += format("\t\tlv2:index %u ;\n", static_cast<unsigned>(port_meter_low + band));
        out += "\t\ta lv2:ControlPort , lv2:OutputPort ;\n";
        out += format("\t\tlv2:symbol \"meter_%s\" ;\n", band_words[band]);
        out += format("\t\tlv2:name \"%s meter\" ;\n", band_titles[band]);
        out += format("\t\trdfs:comment \"The %s band's peak output level in dBFS over both channels, held %g s, then "
                      "falling %g dB/s; %g for silence.\" ;\n",
                      band_words[band], PeakMeter::hold_seconds, PeakMeter::fall_decibels_per_second,
                      PeakMeter::floor_decibels);
        // The floor serves as default and minimum, so this writes -120.0, -120.0 and 24.0.
        out += format("\t\tlv2:default %.1f ;\n\t\tlv2:minimum %.1f ;\n\t\tlv2:maximum %.1f ;\n",
                      PeakMeter::floor_decibels, PeakMeter::floor_decibels, PeakMeter::top_decibels);
        out += "\t\tunits:unit units:db\n";
        out += "\t]";
    }
    return out;
}

std::string control_ports()
{
    std::string out;
    // The position in control_ranges decides the port number, so the order of that table is part
    // of the plug-in's interface: connect_port undoes the same offset to find the control.
    for (std::uint32_t control = 0; control < control_count; ++control) {
        const ControlRange& range = control_ranges[control];
        const PortText text = text_of(control, range);
        // Each port opens with a comma because it continues a list. The template's mark therefore
        // has to follow directly after a finished port node.
        out += " , [\n";
        out += format("\t\tlv2:index %u ;\n", first_control + control);
        out += "\t\ta lv2:ControlPort , lv2:InputPort ;\n";
        out += format("\t\tlv2:symbol \"%s\" ;\n", range.symbol);
        out += "\t\tlv2:name \"" + text.name + "\" ;\n";
        out += "\t\trdfs:comment \"" + text.comment + "\" ;\n";
        out += "\t\tlv2:default " + number(range, range.default_value) + " ;\n";
        out += "\t\tlv2:minimum " + number(range, range.minimum) + " ;\n";
        out += "\t\tlv2:maximum " + number(range, range.maximum) + " ;\n";
        // Zero steps means the control has none to declare, and the property is left out.
        if (const std::uint32_t steps = range_steps(range))
            out += format("\t\tpprops:rangeSteps %u ;\n", steps);
        out += "\t\t" + text.properties + "\n";
        out += "\t]";
    }
    return out + output_ports();
}

}  // namespace

}  // namespace tessivane::lv2

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: tessivane_lv2_description TEMPLATE OUTPUT\n";
        return 2;
    }
    // Reading is checked once, further down: a file that did not open leaves the stream failed,
    // and an empty one gives an empty description in which the mark is not found.
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string description = text.str();
    const std::string mark = "@CONTROL_PORTS@";
    // Only the first occurrence is replaced, so the template must not mention the mark earlier,
    // for instance in a comment.
    const auto at = description.find(mark);
    if (!in || at == std::string::npos) {
        std::cerr << argv[1] << ": cannot read the template, or it has no " << mark << "\n";
        return 1;
    }
    description.replace(at, mark.size(), tessivane::lv2::control_ports());
    // The text goes to a neighbouring file first, so a failed write leaves an earlier OUTPUT as it
    // was instead of half replaced.
    const std::string temporary = std::string(argv[2]) + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << description;
        // Flushing before the test matters: a full disk may show only when the buffered text is
        // really written. The enclosing block then closes the file before it is renamed.
        if (!out.flush()) {
            std::cerr << temporary << ": cannot write\n";
            return 1;
        }
    }
    // The temporary name lies in the same directory as OUTPUT, so the rename need not cross file
    // systems. If it fails, the .part file stays behind.
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::cerr << argv[2] << ": cannot write\n";
        return 1;
    }
    return 0;
}
