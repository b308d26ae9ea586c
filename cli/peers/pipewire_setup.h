// The crossover in the user's PipeWire: the sinks it offers (from pw-dump's JSON), the
// filter-chain drop-in that loads the LV2 plug-in with the settings' controls and sends its
// band outputs to a card's channels, and the running chain's controls read back as settings.
//
// Bands. Everything here follows the topology's plug-in (ports/topology_ports.h: tessivaneF2,
// tessivaneF3 or tessivaneF4 for two, three or four ways) and the stereo sides: a graph of N
// bands has 2N outputs, `<band>_left`, `<band>_right` in band order, and needs 2N of the
// card's channels. The sink, the file and the graph node keep one name for every topology, so
// that one chain runs at a time and `live setup` replaces it whatever it was.
//
// The drop-in. One SPA JSON file whose first line is live_file_marker, so that `live setup`
// replaces and `live remove` removes only a file it wrote. Every text that comes from outside
// (a card's node name, its channel positions) is written as a quoted SPA JSON string with
// '"' and '\' escaped; a text holding a control character is refused, since no PipeWire
// object is named so and it could not be read back as it was.
//
// Gains. PipeWire's filter-chain (0.3.65) sets an LV2 plug-in's controls only, never its
// state, so a band gain must be one the level control plays (settings/plugin_values.h): 0
// (the mute), a level's gain in the plug-in, or the page slider's gain of the band's stored
// level (which the level control plays as the plug-in plays that level). Other gains are
// named with the nearest level by uncarried_gains (uncarried_speaker_gains for two and four
// ways, whose level controls play settings/speaker_image.h's values).
//
// Plain values and functions; no state, any thread.
#ifndef TESSIVANE_CLI_PEERS_PIPEWIRE_SETUP_H
#define TESSIVANE_CLI_PEERS_PIPEWIRE_SETUP_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/peers/json_value.h"
#include "settings/plugin_values.h"
#include "settings/speaker_settings.h"

namespace tessivane {

// The names the drop-in gives the chain: the sink players send music to, the stream that
// plays the bands to the card, and the graph node whose controls are "<node>:<symbol>".
constexpr char live_sink_name[] = "tessivane_crossover";
constexpr char live_output_name[] = "tessivane_crossover_out";
constexpr char live_sink_description[] = "tessivaneF3 crossover";  // three ways; else the plug-in's title
constexpr char live_graph_node[] = "crossover";
constexpr char live_file_name[] = "tessivane-crossover.conf";
constexpr char live_file_marker[] =
    "# tessivaneF3 crossover, written by `tessivane live setup`; `tessivane live remove` takes it out.";

// The plug-in's audio ports: its two inputs, and the outputs of the `ways`-way plug-in in
// band order.
std::vector<std::string> live_input_ports();
std::vector<std::string> live_output_ports(int ways = band_count);

// The sink's description for the `ways`-way plug-in: "tessivaneF2 crossover", ...
std::string live_description(int ways);

struct AudioSink {
    std::uint32_t id = 0;
    std::string name;         // node.name
    std::string description;  // node.description, or ""
    std::vector<std::string> positions;  // one per channel
};

// Every Audio/Sink node of a pw-dump, in its order, but the crossover's own sink. Channels
// and positions come from the node's EnumFormat, else its audio.channels and audio.position
// properties (a channel with no known position is named AUXn, as PipeWire names it).
std::vector<AudioSink> audio_sinks(const JsonValue& dump);

// The card's channels the bands of the `ways`-way plug-in play on, 0-based, one per output
// port. `choice` is empty (the card's first 2N channels in band order) or 2N comma-separated
// items, each a channel's position on the card (AUX2, FL) or its number from 1. Throws a usage
// ToolError for a list of the wrong length, an unknown item or one named twice; a failure
// ToolError when the card has fewer than 2N channels.
std::vector<int> choose_card_channels(const AudioSink& card, const std::string& choice, int ways = band_count);

// A quoted SPA JSON string; throws a failure ToolError naming `what` for a control character.
std::string spa_string(const std::string& text, const std::string& what);

// The drop-in's whole text: the marker line, then one filter-chain module whose graph is the
// plug-in with `ports` as its controls, its capture side the sink players see, its playback
// side the card's chosen channels (stream.dont-remix, so the channels reach them as they are).
// The module is marked nofail: a plug-in PipeWire cannot find (no bundle on its LV2_PATH)
// leaves the daemon running without the crossover, where it would otherwise not start at all.
// `ports` are the controls of the `ways`-way plug-in, in its port order.
std::string live_config_text(const std::vector<PortValue>& ports, const AudioSink& card,
                             const std::vector<int>& channels, int ways);
std::string live_config_text(const PluginPorts& ports, const AudioSink& card, const std::vector<int>& channels);

// Whether `text` is a drop-in this command wrote: its first line is the marker.
bool is_live_config(const std::string& text);

// $XDG_CONFIG_HOME/pipewire/pipewire.conf.d (or ~/.config/...), where PipeWire reads drop-ins.
// Throws a usage ToolError when neither XDG_CONFIG_HOME nor HOME is set.
std::string live_config_folder();

// The bands whose gain the controls cannot carry, each as a message naming the band, its gain
// and the nearest level as an assignment ("mid: gain 0.5 (-6.02 dB) is no level step; the
// nearest is mid.level=-6dB").
std::vector<std::string> uncarried_gains(const SettingValues& values);

// The running chain of a pw-dump: its sink node's id, its controls ("crossover:taps_low" and
// the like, in the order PipeWire lists them), the graph's rate, when the dump says it (the
// node's format, else the clock's forced rate, else its rate), and the topology of the plug-in
// it runs: the one whose URI the filter-chain module's arguments name, else (a dump that lists
// no module arguments) the one whose controls it has (cross_sub: four ways; mono_low without
// cross_mid_low: two ways; else three).
struct RunningChain {
    std::uint32_t id = 0;
    std::vector<std::pair<std::string, double>> controls;
    std::optional<std::uint32_t> rate;
    int ways = band_count;
};
std::optional<RunningChain> running_chain(const JsonValue& dump);

// The control of that port symbol, or nothing.
std::optional<double> chain_control(const RunningChain& chain, const std::string& symbol);

// The settings the running controls play, read as the plug-in reads them (settings/plugin_values.h
// in reverse): a mute is a gain of 0, a polarity switch a negative gain, a level its gain in
// the plug-in. Throws a failure ToolError when a control the settings need is missing.
SettingValues values_from_chain(const RunningChain& chain);

// The same for a two- or four-way chain: the speaker its controls play (a level's gain as the
// plug-in plays it: the topology's default gain at the default position, the slider's
// elsewhere). Throws a failure ToolError when a control is missing.
SpeakerSettings speaker_from_chain(const RunningChain& chain);
// The speaker the two- or four-way plug-in's controls `ports` play (as speaker_from_chain).
SpeakerSettings speaker_from_ports(int ways, const std::vector<PortValue>& ports);

// uncarried_gains for a two- or four-way speaker: the bands whose gain its controls
// (settings/speaker_image.h) cannot play, each named with the nearest level.
std::vector<std::string> uncarried_speaker_gains(const SpeakerSettings& speaker);

}  // namespace tessivane

#endif
