/*
 * Connects the crossover to PipeWire in both directions, working on parsed dumps and configuration
 * text. For setup, audio_sinks lists the cards, choose_card_channels picks one channel per band
 * output, and live_config_text writes a filter-chain that loads the LV2 plug-in and aims at those
 * channels. For a crossover already playing, running_chain finds its node in the dump, and
 * values_from_chain or speaker_from_chain turns its controls back into settings. The two
 * directions meet in the sink's name, the graph node's name and the plug-in's port symbols: what
 * the writer puts down is what the reader searches for. The uncarried functions report gains that
 * the plug-in's level control cannot play.
 */
#include "cli/peers/pipewire_setup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "cli/common/paths.h"
#include "cli/common/tool_error.h"
#include "cli/config/crossover_values.h"
#include "ports/topology_ports.h"
#include "settings/speaker_image.h"

namespace tessivane {

namespace {

// Nine significant digits are enough to give back any 32-bit float, the type of an LV2 control
// port, and whole numbers stay plain: 44100 is written 44100.
std::string format_number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A channel position list as PipeWire's properties write it: "[ FL FR ]" or "FL,FR".
std::vector<std::string> split_positions(const std::string& text)
{
    std::vector<std::string> out;
    std::string word;
    for (const char c : text) {
        // Brackets, commas and blanks all end a word, and empty words are dropped, so "[ FL, FR ]"
        // and "FL,FR" both give FL and FR.
        if (c == '[' || c == ']' || c == ',' || c == ' ' || c == '\t') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    // A list without a closing bracket ends in the middle of a word, as "FL,FR" does, and its last
    // name is still waiting here.
    if (!word.empty())
        out.push_back(word);
    return out;
}

std::string aux_name(std::size_t channel) { return "AUX" + std::to_string(channel); }

// Gives one name per channel of a sink. The first EnumFormat entry is asked first, for both count
// and names, then the node's audio.position and audio.channels properties. With neither, the list
// is empty, and the card is later refused as having too few channels.
std::vector<std::string> sink_positions(const JsonValue& info, const JsonValue& props)
{
    std::vector<std::string> positions;
    std::size_t channels = 0;
    const JsonValue* params = info.find("params");
    const JsonValue* formats = params != nullptr ? params->find("EnumFormat") : nullptr;
    if (formats != nullptr && formats->kind == JsonValue::Kind::array && !formats->items.empty()) {
        const JsonValue& format = formats->items.front();
        // A count given as something else than a plain number, such as an object describing a
        // range, is passed over and left to the properties below.
        if (const JsonValue* count = format.find("channels"); count != nullptr && count->is_number())
            channels = static_cast<std::size_t>(count->number);
        if (const JsonValue* list = format.find("position"); list != nullptr && list->kind == JsonValue::Kind::array)
            for (const JsonValue& item : list->items)
                positions.push_back(item.kind == JsonValue::Kind::string ? item.text : aux_name(positions.size()));
    }
    // The names can come from one source and the count from another, which is why they are
    // compared before returning.
    if (positions.empty())
        positions = split_positions(props.string_of("audio.position"));
    if (channels == 0)
        if (const JsonValue* count = props.find("audio.channels"); count != nullptr && count->is_number())
            channels = static_cast<std::size_t>(count->number);
    // No count anywhere: the number of names has to serve.
    if (channels == 0)
        channels = positions.size();
    // Names that do not match the count cannot be assigned to channels, so all are dropped: 4
    // channels with only FL and FR become AUX0 to AUX3. Callers can rely on the list being as long
    // as the sink has channels.
    if (positions.size() != channels) {
        positions.clear();
        for (std::size_t c = 0; c < channels; ++c)
            positions.push_back(aux_name(c));
    }
    return positions;
}

bool is_node(const JsonValue& object)
{
    return object.string_of("type") == "PipeWire:Interface:Node";
}

}  // namespace

// Left first, then right. live_config_text takes both the graph's inputs and the sink's channel
// count from this list, and matches it to the positions FL and FR by order.
std::vector<std::string> live_input_ports()
{
    return {lv2::port_symbol(lv2::port_in_left), lv2::port_symbol(lv2::port_in_right)};
}

namespace {

// A number of ways for which there is no plug-in gets the three-way one, so callers always have a
// table to read and need no null check.
const lv2::TopologyPorts& plugin_of(int ways)
{
    const lv2::TopologyPorts* plugin = lv2::topology_ports(ways);
    return plugin != nullptr ? *plugin : lv2::three_way_ports;
}

}  // namespace

// The output ports stand one after another from first_output. Their order is the order of
// --channels and of the playback positions, so entry n here plays on the nth chosen card channel.
std::vector<std::string> live_output_ports(int ways)
{
    const lv2::TopologyPorts& plugin = plugin_of(ways);
    std::vector<std::string> ports;
    for (int output = 0; output < plugin.channels(); ++output)
        ports.push_back(plugin.port(plugin.first_output + static_cast<std::uint32_t>(output)).symbol);
    return ports;
}

std::string live_description(int ways)
{
    return ways == band_count ? std::string(live_sink_description) : std::string(plugin_of(ways).title) + " crossover";
}

// Picks the nodes of media class Audio/Sink, in the order of the dump. An object without info or
// props is passed over, so fields missing from a dump shorten the list rather than raise an error.
std::vector<AudioSink> audio_sinks(const JsonValue& dump)
{
    std::vector<AudioSink> sinks;
    for (const JsonValue& object : dump.items) {
        const JsonValue* info = object.find("info");
        const JsonValue* props = info != nullptr ? info->find("props") : nullptr;
        if (!is_node(object) || props == nullptr || props->string_of("media.class") != "Audio/Sink")
            continue;
        AudioSink sink;
        if (const JsonValue* id = object.find("id"); id != nullptr && id->is_number())
            sink.id = static_cast<std::uint32_t>(id->number);
        sink.name = props->string_of("node.name");
        // Our own sink is an Audio/Sink too and must not be offered, or the crossover could be
        // aimed at itself. A sink without a name could not be written as target.object.
        if (sink.name.empty() || sink.name == live_sink_name)
            continue;
        sink.description = props->string_of("node.description");
        sink.positions = sink_positions(*info, *props);
        sinks.push_back(sink);
    }
    return sinks;
}

// Returns indexes into card.positions, counted from 0, one per band output in the order of
// live_output_ports. An empty choice takes the first channels of the card. A card that does not
// suit gives a failure, a choice that does not suit a usage error.
std::vector<int> choose_card_channels(const AudioSink& card, const std::string& choice, int ways)
{
    const std::vector<std::string> outputs = live_output_ports(ways);
    const std::size_t needed = outputs.size();
    // Checked before anything is chosen, so the default below can take channels 0 to needed - 1
    // without looking further.
    if (card.positions.size() < needed)
        throw failure("live setup: the card " + card.name + " has " + std::to_string(card.positions.size()) +
                      " channels; the crossover's " + std::to_string(needed / 2) + " bands need " +
                      std::to_string(needed) + " (two per band)");
    std::vector<int> channels;
    // PipeWire links the crossover's stream to the card by position: each must be the card's once.
    const auto distinct_positions = [&](const std::vector<int>& chosen) {
        // Compares names, not indexes: a card whose positions read FL FR FL FR has four channels
        // but only two names, and a default choice of all four stops here.
        std::set<std::string> names;
        for (const int channel : chosen)
            if (!names.insert(card.positions[static_cast<std::size_t>(channel)]).second)
                throw failure("live setup: the card " + card.name + " names two of the chosen channels " +
                              card.positions[static_cast<std::size_t>(channel)] +
                              ", and PipeWire links the bands to it by those names; choose channels of other "
                              "names with --channels, or the card's Pro Audio profile (AUX0, AUX1, ...)");
        return chosen;
    };
    if (choice.empty()) {
        for (std::size_t c = 0; c < needed; ++c)
            channels.push_back(static_cast<int>(c));
        return distinct_positions(channels);
    }
    std::vector<std::string> items;
    std::string item;
    // The added comma closes the last item, so that "1,2" gives both. Empty items are kept, so
    // "1,,2" counts as three and a slip of the keyboard is not passed over.
    for (const char c : choice + ",") {
        if (c != ',') {
            item += c;
            continue;
        }
        items.push_back(item);
        item.clear();
    }
    if (items.size() != needed)
        throw usage_error("live setup: --channels " + choice + ": give " + std::to_string(needed) +
                          " of the card's channels, one per band output in the order " + [&] {
                              std::string order;
                              for (const std::string& port : outputs)
                                  order += (order.empty() ? "" : ",") + port;
                              return order;
                          }());
    // Holds channel indexes rather than the words typed, so "FL,1" is caught as a repetition on a
    // card whose first channel is FL.
    std::set<int> seen;
    for (const std::string& word : items) {
        // A word is tried as a position name first and as a number only if no name matches; -1
        // means not found so far.
        int channel = -1;
        for (std::size_t c = 0; c < card.positions.size(); ++c)
            if (card.positions[c] == word)
                channel = static_cast<int>(c);
        // At most five digits get through, which keeps atoi within the range of int. Numbers count
        // from 1: "3" means index 2, while "0" and numbers beyond the card's last channel leave -1
        // and are refused below.
        if (channel < 0 && !word.empty() && word.find_first_not_of("0123456789") == std::string::npos &&
            word.size() < 6) {
            const int number = std::atoi(word.c_str());
            if (number >= 1 && static_cast<std::size_t>(number) <= card.positions.size())
                channel = number - 1;
        }
        if (channel < 0) {
            std::string known;
            for (const std::string& position : card.positions)
                known += (known.empty() ? "" : " ") + position;
            throw usage_error("live setup: --channels: '" + word + "' is no channel of " + card.name +
                              " (its channels: " + known + ", or their numbers 1 to " +
                              std::to_string(card.positions.size()) + ")");
        }
        if (!seen.insert(channel).second)
            throw usage_error("live setup: --channels: the card's channel " + card.positions[channel] +
                              " is named twice; each band output needs a channel of its own");
        channels.push_back(channel);
    }
    // Different indexes can still carry the same name, so the names are checked as well.
    return distinct_positions(channels);
}

// Quotes a string for PipeWire's configuration, with a backslash before each quote and backslash:
// a"b becomes "a\"b". pipewire_convolver_config writes its kernel paths through this function too.
std::string spa_string(const std::string& text, const std::string& what)
{
    std::string out = "\"";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw failure(what + " holds a control character; it cannot be written into PipeWire's configuration");
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The fixed-size port list of the settings table belongs to the band_count topology, so that
// number of ways is passed on.
std::string live_config_text(const PluginPorts& ports, const AudioSink& card, const std::vector<int>& channels)
{
    return live_config_text(std::vector<PortValue>(ports.ports.begin(), ports.ports.end()), card, channels, band_count);
}

// The ports must belong to the plug-in for `ways`, and each entry of channels must be a valid
// index into card.positions, as choose_card_channels returns them; neither is checked here. There
// should be one channel per output port, since outputs and positions are paired by order.
std::string live_config_text(const std::vector<PortValue>& ports, const AudioSink& card,
                             const std::vector<int>& channels, int ways)
{
    const std::string description = live_description(ways);
    const std::string node = live_graph_node;
    // Ports are named node:symbol inside the graph. chain_control puts the same prefix before a
    // symbol when it looks a control up in the running chain.
    const auto port_list = [&](const std::vector<std::string>& symbols) {
        std::string list;
        for (const std::string& symbol : symbols)
            list += " " + spa_string(node + ":" + symbol, "a port");
        return list;
    };
    std::string controls;
    for (const PortValue& port : ports)
        controls += std::string("\n                  ") + port.symbol + " = " + format_number(port.value);
    std::string positions;
    // The stream takes over the position names of the chosen card channels, because PipeWire links
    // ports by those names. Channels 2 and 3 of a card reading FL FR RL RR give RL and RR, and the
    // first band plays there.
    for (const int channel : channels)
        positions += " " + spa_string(card.positions[static_cast<std::size_t>(channel)], "the card's channel position");

    // The marker has to be the very first line; is_live_config knows our file by it.
    std::string text = std::string(live_file_marker) + "\n";
    text += "# The plug-in's controls carry the settings in its units (delays in samples at 44100 Hz, levels in dB).\n";
    text += "# Change them while it plays with `tessivane live set KEY=VALUE`; see them with `tessivane live show`.\n";
    text += "context.modules = [\n";
    text += "  { name = libpipewire-module-filter-chain\n";
    text += "    args = {\n";
    text += "      node.description = " + spa_string(description, "the description") + "\n";
    text += "      media.name = " + spa_string(description, "the description") + "\n";
    text += "      filter.graph = {\n";
    text += "        nodes = [\n";
    // module_ways later searches the loaded module's arguments for this URI to tell which topology
    // is running.
    text += "          { type = lv2 name = " + node + " plugin = " + spa_string(plugin_of(ways).uri, "the URI") + "\n";
    text += "            control = {" + controls + " } }\n";
    text += "        ]\n";
    text += "        inputs = [" + port_list(live_input_ports()) + " ]\n";
    text += "        outputs = [" + port_list(live_output_ports(ways)) + " ]\n";
    text += "      }\n";
    text += "      capture.props = {\n";
    // The name by which running_chain finds the crossover and audio_sinks leaves it out.
    text += std::string("        node.name = ") + live_sink_name + "\n";
    text += "        media.class = Audio/Sink\n";
    text += "        audio.channels = " + std::to_string(live_input_ports().size()) + "\n";
    text += "        audio.position = [ FL FR ]\n";
    text += "      }\n";
    text += "      playback.props = {\n";
    text += std::string("        node.name = ") + live_output_name + "\n";
    text += "        node.passive = true\n";
    text += "        audio.channels = " + std::to_string(channels.size()) + "\n";
    text += "        audio.position = [" + positions + " ]\n";
    text += "        stream.dont-remix = true\n";
    // The card is given by its node name, not its id, since ids are handed out anew when PipeWire
    // restarts.
    text += "        target.object = " + spa_string(card.name, "the card's name") + "\n";
    text += "      }\n";
    text += "    }\n";
    // A plug-in PipeWire cannot find must not keep the daemon from starting.
    text += "    flags = [ nofail ]\n";
    text += "  }\n";
    text += "]\n";
    return text;
}

// The marker must be the whole first line: a line that merely begins with it is not accepted, and
// neither is a text shorter than it.
bool is_live_config(const std::string& text)
{
    const std::string marker = live_file_marker;
    return text.compare(0, marker.size(), marker) == 0 &&
           (text.size() == marker.size() || text[marker.size()] == '\n');
}

std::string live_config_folder()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A variable that is set but empty counts as unset, here and for HOME below; otherwise the
    // folder would start from an empty path.
    if (config != nullptr && *config != '\0') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0')
            throw usage_error("live: neither XDG_CONFIG_HOME nor HOME is set, so there is no PipeWire configuration folder");
        base = path_in(home, ".config");
    }
    return path_in(path_in(base, "pipewire"), "pipewire.conf.d");
}

// Lists, as lines for the user, the bands whose gain would change on its way through the level
// control. Only the size of the gain is compared, because the sign travels in the invert control.
std::vector<std::string> uncarried_gains(const SettingValues& values)
{
    std::vector<std::string> out;
    const PluginPorts ports = plugin_ports(values);
    for (int band = 0; band < band_count; ++band) {
        const double gain = std::fabs(setting_value(values, SettingRole::gain, band));
        const auto stored = static_cast<std::int32_t>(setting_value(values, SettingRole::level, band));
        // A gain of 0 is carried by the mute control, and a gain that is exactly the one of its
        // stored level needs no further look. The zero case also keeps log10 below from getting 0.
        if (gain == 0.0 || level_to_gain(stored) == gain)
            continue;
        double level_db = 0.0;
        for (const PortValue& port : ports.ports)
            if (std::string(port.symbol) == setting_entry(SettingRole::level, band).lv2_symbol)
                level_db = port.value;
        // Goes back from dB to a slider position by the same division and rounding as
        // values_from_chain, so the comparison is with what would really be read and played.
        const auto position = static_cast<std::int32_t>(std::lround(level_db / decibels_per_level_step));
        if (plugin_level_gain(position) == gain)
            continue;
        char text[200];
        std::snprintf(text, sizeof text, "%s: gain %.9g (%.2f dB) is no level step; the nearest is %s=%gdB",
                      band_names[band], gain, 20.0 * std::log10(gain), setting_entry(SettingRole::level, band).aliases[0],
                      level_db);
        out.emplace_back(text);
    }
    return out;
}

namespace {

// Every string of a JSON value and its members, joined (module arguments are one string in
// pw-dump, an object in some versions).
void collect_text(const JsonValue& value, std::string& out)
{
    // The line break after each string keeps two neighbours from running together into a name or
    // URI that neither of them holds.
    if (value.kind == JsonValue::Kind::string)
        out += value.text + "\n";
    for (const JsonValue& item : value.items)
        collect_text(item, out);
    // Member names are collected as well as values, so a search finds text on either side. The
    // recursion goes as deep as the value is nested, which parse_json limits to max_json_depth.
    for (const auto& [name, member] : value.members) {
        out += name + "\n";
        collect_text(member, out);
    }
}

// The topology whose plug-in a filter-chain module that makes our sink loads, or 0.
int module_ways(const JsonValue& object)
{
    if (object.string_of("type") != "PipeWire:Interface:Module")
        return 0;
    const JsonValue* info = object.find("info");
    const JsonValue* args = info != nullptr ? info->find("args") : nullptr;
    if (args == nullptr)
        return 0;
    std::string text;
    collect_text(*args, text);
    // Another filter-chain may load the same plug-in for its own purpose, so the URI counts only
    // together with our sink's name.
    if (text.find(live_sink_name) == std::string::npos)
        return 0;
    for (const lv2::TopologyPorts* plugin : lv2::every_plugin)
        if (text.find(plugin->uri) != std::string::npos)
            return plugin->bands;
    return 0;
}

// Tells the topology from the controls when no module gave it. The crossing called port_cross_sub
// is asked for first and settles four ways. The symbol of port_mono_low means two ways only if
// that of port_cross_mid_low is absent. Anything else, an empty control list included, counts as
// band_count.
int controls_ways(const RunningChain& chain)
{
    if (chain_control(chain, lv2::four_way_ports.port(lv2::four_way::port_cross_sub).symbol))
        return 4;
    if (chain_control(chain, lv2::two_way_ports.port(lv2::two_way::port_mono_low).symbol) &&
        !chain_control(chain, lv2::four_way_ports.port(lv2::four_way::port_cross_mid_low).symbol))
        return 2;
    return band_count;
}

}  // namespace

// Goes through the dump once and collects three things that can come in any order: the module with
// the plug-in's URI, the clock rates from the settings metadata, and the sink's node. They are put
// together only after the loop. The result is empty when no node carries our sink's name.
std::optional<RunningChain> running_chain(const JsonValue& dump)
{
    std::optional<std::uint32_t> clock_rate, forced_rate;
    std::optional<RunningChain> found;
    int loaded_ways = 0;
    for (const JsonValue& object : dump.items) {
        // The first module that matches wins, and later objects are not searched once it is found.
        if (loaded_ways == 0)
            loaded_ways = module_ways(object);
        if (object.string_of("type") == "PipeWire:Interface:Metadata") {
            const JsonValue* props = object.find("props");
            const JsonValue* entries = object.find("metadata");
            if (props == nullptr || props->string_of("metadata.name") != "settings" || entries == nullptr)
                continue;
            for (const JsonValue& entry : entries->items) {
                const JsonValue* value = entry.find("value");
                // PipeWire writes clock.force-rate as 0 when no rate is forced, so values of 0
                // must not count as a rate.
                if (value == nullptr || !value->is_number() || value->number <= 0)
                    continue;
                if (entry.string_of("key") == "clock.rate")
                    clock_rate = static_cast<std::uint32_t>(value->number);
                if (entry.string_of("key") == "clock.force-rate")
                    forced_rate = static_cast<std::uint32_t>(value->number);
            }
            continue;
        }
        const JsonValue* info = object.find("info");
        const JsonValue* props = info != nullptr ? info->find("props") : nullptr;
        // Only the first node of that name is read; the test of found comes last and passes over
        // any further one.
        if (!is_node(object) || props == nullptr || props->string_of("node.name") != live_sink_name || found)
            continue;
        RunningChain chain;
        if (const JsonValue* id = object.find("id"); id != nullptr && id->is_number())
            chain.id = static_cast<std::uint32_t>(id->number);
        const JsonValue* params = info->find("params");
        const JsonValue* all_props = params != nullptr ? params->find("Props") : nullptr;
        if (all_props != nullptr)
            for (const JsonValue& set : all_props->items) {
                const JsonValue* list = set.find("params");
                if (list == nullptr || list->kind != JsonValue::Kind::array)
                    continue;
                // The list alternates names and values, as in "node:a", 1, "node:b", 2, so it is
                // read in steps of two. The bound i + 1 drops a last name without a value, and
                // pairs whose value is no number are left out.
                for (std::size_t i = 0; i + 1 < list->items.size(); i += 2)
                    if (list->items[i].kind == JsonValue::Kind::string && list->items[i + 1].is_number())
                        chain.controls.emplace_back(list->items[i].text, list->items[i + 1].number);
            }
        const JsonValue* formats = params != nullptr ? params->find("Format") : nullptr;
        if (formats != nullptr && !formats->items.empty())
            if (const JsonValue* rate = formats->items.front().find("rate"); rate != nullptr && rate->is_number())
                chain.rate = static_cast<std::uint32_t>(rate->number);
        found = chain;
    }
    // Without a Format entry the node has no rate of its own to report. The rate is then taken
    // from the settings metadata, a forced one before the usual one; if both are missing it stays
    // empty.
    if (found && !found->rate)
        found->rate = forced_rate ? forced_rate : clock_rate;
    // The module's URI is the surer sign and goes first; the controls are consulted only when no
    // module matched.
    if (found)
        found->ways = loaded_ways != 0 ? loaded_ways : controls_ways(*found);
    return found;
}

// Takes the first entry of that name, so with several property sets the earliest one counts. An
// empty result means that the chain lacks the control, which callers must tell apart from a value
// of 0.
std::optional<double> chain_control(const RunningChain& chain, const std::string& symbol)
{
    const std::string name = std::string(live_graph_node) + ":" + symbol;
    for (const auto& [key, value] : chain.controls)
        if (key == name)
            return value;
    return std::nullopt;
}

// Reads the controls back into the settings table. A control the table expects but the chain lacks
// raises a failure, so a foreign or different plug-in is not mistaken for one at default settings.
SettingValues values_from_chain(const RunningChain& chain)
{
    const auto control = [&](const char* symbol) {
        const std::optional<double> value = chain_control(chain, symbol);
        if (!value)
            throw failure(std::string("live: the running crossover has no control ") + symbol +
                          "; is it the tessivaneF3 plug-in?");
        return *value;
    };
    // Settings without an LV2 symbol have no control to read and keep these defaults.
    SettingValues values = default_setting_values();
    for (int i = 0; i < setting_count; ++i) {
        const SettingEntry& entry = settings_schema[i];
        // Levels are left for the loop over the bands below, where they need converting from dB
        // and also decide the gain.
        if (entry.lv2_symbol == nullptr || entry.role == SettingRole::level)
            continue;
        values[i] = std::round(control(entry.lv2_symbol));
    }
    // Set apart from the rounded values because it is a switch: whatever the control holds, the
    // setting becomes 0 or 1.
    values[schema_index(SettingRole::tie)] = control(setting_entry(SettingRole::tie).lv2_symbol) > 0.5 ? 1 : 0;
    for (int band = 0; band < band_count; ++band) {
        const SettingEntry& level = setting_entry(SettingRole::level, band);
        // From dB to whole slider steps, then into the range the schema allows: a control at -3
        // steps' worth of dB gives -3, and one beyond the highest level gives the highest.
        const double steps = std::round(control(level.lv2_symbol) / decibels_per_level_step);
        const auto position = static_cast<std::int32_t>(std::fmin(std::fmax(steps, level.lowest), level.highest));
        values[schema_index(SettingRole::level, band)] = position;
        double gain = plugin_level_gain(position);
        // Mute is asked first and wins over invert, as a silent band has no sign to keep.
        if (control(lv2::port_symbol(lv2::band_port(lv2::port_mute_low, band))) > 0.5)
            gain = 0.0;
        else if (control(lv2::port_symbol(lv2::band_port(lv2::port_invert_low, band))) > 0.5)
            gain = -gain;
        values[schema_index(SettingRole::gain, band)] = gain;
    }
    return values;
}

namespace {

// The gain the `ways`-way plug-in's level control plays at a slider position: the topology's
// default gain at its default position, the slider's elsewhere (as speaker_ports reads it).
double played_gain(int ways, int band, std::int32_t position)
{
    // The slider's own table may give a slightly different gain at the default position, so the
    // topology's default is returned there and setting it back does not look like a change.
    const SpeakerBand defaults = default_speaker_settings(ways).band(band);
    return position == defaults.level ? defaults.gain : level_to_gain(position);
}

}  // namespace

// Dresses the ports up as a running chain, with the node prefix chain_control expects, so that
// planned and playing values go through the same reader. Id and rate stay unset, since
// speaker_from_chain does not use them.
SpeakerSettings speaker_from_ports(int ways, const std::vector<PortValue>& ports)
{
    std::vector<std::pair<std::string, double>> controls;
    for (const PortValue& port : ports)
        controls.emplace_back(std::string(live_graph_node) + ":" + port.symbol, port.value);
    RunningChain chain;
    chain.controls = controls;
    chain.ways = ways;
    return speaker_from_chain(chain);
}

// The counterpart of values_from_chain for any number of ways: the plug-in's port table says where
// edges, taps, delays and levels begin, and band b is found b ports further on. A missing control
// is a failure here too.
SpeakerSettings speaker_from_chain(const RunningChain& chain)
{
    const lv2::TopologyPorts& plugin = plugin_of(chain.ways);
    const auto control = [&](std::uint32_t port) {
        const char* symbol = plugin.port(port).symbol;
        const std::optional<double> value = chain_control(chain, symbol);
        if (!value)
            throw failure(std::string("live: the running crossover has no control ") + symbol + "; is it the " +
                          plugin.title + " plug-in?");
        return *value;
    };
    const auto whole = [](double value) { return static_cast<std::int32_t>(std::lround(value)); };
    const auto on = [](double value) { return value > 0.5; };
    SpeakerSettings speaker = default_speaker_settings(plugin.bands);
    for (int e = 0; e < plugin.edge_count(); ++e)
        speaker.edges[static_cast<std::size_t>(e)] = whole(control(plugin.first_edge + static_cast<std::uint32_t>(e)));
    speaker.adjust = on(control(plugin.adjust)) ? 1 : 0;
    // The limits of band 0's level serve for every band, whatever the topology.
    const SettingEntry& level = setting_entry(SettingRole::level, 0);
    for (int b = 0; b < plugin.bands; ++b) {
        const auto at = static_cast<std::uint32_t>(b);
        SpeakerBand& band = speaker.band(b);
        band.taps = whole(control(plugin.first_taps + at));
        band.delay = whole(control(plugin.first_delay + at));
        const double steps = std::round(control(plugin.first_level + at) / decibels_per_level_step);
        band.level = static_cast<std::int32_t>(std::fmin(std::fmax(steps, level.lowest), level.highest));
        band.gain = played_gain(plugin.bands, b, band.level);
        // As in values_from_chain, mute goes before invert, so a band with both set has a gain of
        // 0.
        if (on(control(plugin.first_mute + at)))
            band.gain = 0.0;
        else if (on(control(plugin.first_invert + at)))
            band.gain = -band.gain;
        // has_mono is tested first, so a plug-in without mono ports is never asked for one, which
        // would end in a wrong port or a failure.
        band.mono = plugin.has_mono() && on(control(plugin.first_mono + at));
    }
    return speaker;
}

// Sends the settings through the ports and back, then compares each band's gain with what comes
// out, so any rounding on the way is counted.
std::vector<std::string> uncarried_speaker_gains(const SpeakerSettings& speaker)
{
    std::vector<std::string> out;
    const SpeakerPorts ports = speaker_ports(speaker);
    const SpeakerSettings played = speaker_from_ports(speaker.ways, ports.ports);
    for (int b = 0; b < speaker.ways; ++b) {
        const double gain = std::fabs(speaker.band(b).gain);
        const double plays = std::fabs(played.band(b).gain);
        // The tolerance is relative: for a gain of 0.5 the difference may be half of
        // level_step_tolerance. Gains of 0 are left to the mute control and would give log10
        // nothing to work on.
        if (gain == 0.0 || std::fabs(plays - gain) <= level_step_tolerance * gain)
            continue;
        const std::string key = std::string(band_name(speaker.ways, b)) + ".level";
        char text[200];
        // Adding 0.0 turns a negative zero into a plain one, which %g would otherwise print as -0.
        std::snprintf(text, sizeof text, "%s: gain %.9g (%.2f dB) is no level step; the nearest is %s=%gdB",
                      band_name(speaker.ways, b), gain, 20.0 * std::log10(gain), key.c_str(),
                      played.band(b).level * decibels_per_level_step + 0.0);
        out.emplace_back(text);
    }
    return out;
}

}  // namespace tessivane
