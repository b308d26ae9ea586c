// The command line's PipeWire side without a PipeWire: pw-dump's JSON read, the sinks and the
// running chain found in it, the card's channels chosen, the drop-in written so that no name
// from outside can change it, the controls read back as the settings they play, and the
// peers' files quoting what they are given. The daemon itself is in tests/live_setup/.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/common/tool_error.h"
#include "cli/config/speaker_store.h"
#include "cli/peers/json_value.h"
#include "cli/peers/peer_exports.h"
#include "cli/peers/pipewire_setup.h"
#include "ports/topology_ports.h"
#include "settings/plugin_values.h"
#include "settings/speaker_image.h"

namespace tessivane {
namespace {

TEST(JsonValue, ReadsWhatPwDumpWrites)
{
    const JsonValue value = parse_json(
        R"([ { "id": 31, "name": "caf\u00e9 \ud83c\udfb5 \"q\" \\ \/", "n": -1.5e3, "t": true, "f": false,
               "z": null, "list": [ 1, [ ], { } ] } ])",
        "test");
    ASSERT_EQ(value.kind, JsonValue::Kind::array);
    const JsonValue& object = value.items.at(0);
    EXPECT_EQ(object.string_of("name"), "caf\xc3\xa9 \xf0\x9f\x8e\xb5 \"q\" \\ /");
    // Exact comparison is sound here, since -1.5e3 is a whole number that a double holds without
    // rounding.
    EXPECT_EQ(object.find("n")->number, -1500.0);
    EXPECT_TRUE(object.find("t")->boolean);
    // A key whose value is null is found and has the kind null, whereas an absent key gives a null
    // pointer, as the "missing" lookup below shows. Callers can tell the two apart, but must test
    // the pointer before they use it.
    EXPECT_EQ(object.find("z")->kind, JsonValue::Kind::null);
    EXPECT_EQ(object.find("list")->items.size(), 3u);
    EXPECT_EQ(object.find("missing"), nullptr);
}

TEST(JsonValue, RefusesWhatIsNotJson)
{
    // The list covers cut-off input, stray commas, a second value after the first, a raw line
    // break inside a string, an unknown escape, half a surrogate pair and a number with no digits
    // after its point. The last entry opens two more arrays than max_json_depth. ToolError is the
    // required outcome for each, so that bad input ends as a reported error and not as another
    // kind of exception.
    const std::vector<std::string> broken = {
        "",           "[1,]",          "{\"a\" 1}",   "\"open",      "[\"a\nb\"]",       "[\"\\ud800\"]",
        "[\"\\x\"]",  "[1] [2]",       "-",           "1.",          "{\"a\":1,}",       "tru",
        std::string(max_json_depth + 2, '['),
    };
    for (const std::string& text : broken)
        EXPECT_THROW(parse_json(text, "test"), ToolError) << text;
}

// A trimmed pw-dump: two cards (one described by its format, one by its properties only), a
// stream, the crossover's own sink and the settings metadata.
const char* const dump_text = R"([
  { "id": 0, "type": "PipeWire:Interface:Core", "info": { "props": { "default.clock.rate": 48000 } } },
  { "id": 40, "type": "PipeWire:Interface:Node", "info": { "props": {
      "node.name": "alsa_output.usb-Card-00.pro-output-0", "node.description": "USB Card Pro",
      "media.class": "Audio/Sink" },
    "params": { "EnumFormat": [ { "channels": 8,
      "position": [ "AUX0", "AUX1", "AUX2", "AUX3", "AUX4", "AUX5", "AUX6", "AUX7" ] } ] } } },
  { "id": 41, "type": "PipeWire:Interface:Node", "info": { "props": {
      "node.name": "surround", "media.class": "Audio/Sink", "audio.position": "FL,FR,FC,LFE,RL,RR" } } },
  { "id": 42, "type": "PipeWire:Interface:Node", "info": { "props": {
      "node.name": "unpositioned", "media.class": "Audio/Sink", "audio.channels": 4 } } },
  { "id": 43, "type": "PipeWire:Interface:Node", "info": { "props": {
      "node.name": "player", "media.class": "Stream/Output/Audio" } } },
  { "id": 44, "type": "PipeWire:Interface:Node", "info": { "props": {
      "node.name": "tessivane_crossover", "media.class": "Audio/Sink" },
    "params": { "Props": [ { "volume": 1.0, "params": [ "monitor.channel-volumes", false ] },
                           { "params": [ "crossover:taps_low", 2001.0, "crossover:delay_high", 88 ] } ] } } },
  { "id": 45, "type": "PipeWire:Interface:Metadata", "props": { "metadata.name": "settings" },
    "metadata": [ { "subject": 0, "key": "clock.rate", "value": 96000 },
                  { "subject": 0, "key": "clock.force-rate", "value": 0 } ] }
])";

// Of the five nodes in the dump three count as cards: the player is a stream by its media.class,
// and node 44, though an Audio/Sink, is the crossover itself and must not be offered as its own
// target.
TEST(PipewireSetup, ListsTheCardsWithTheirChannelsButNotTheCrossover)
{
    const std::vector<AudioSink> sinks = audio_sinks(parse_json(dump_text, "dump"));
    ASSERT_EQ(sinks.size(), 3u);
    EXPECT_EQ(sinks[0].id, 40u);
    EXPECT_EQ(sinks[0].description, "USB Card Pro");
    // Channel names come from three places here: card 40 lists them in its EnumFormat, card 41 has
    // them as one comma-separated audio.position string, and card 42 gives just a count,
    // audio.channels = 4, from which AUX0 to AUX3 are made up.
    EXPECT_EQ(sinks[0].positions.size(), 8u);
    EXPECT_EQ(sinks[0].positions[7], "AUX7");
    EXPECT_EQ(sinks[1].positions, (std::vector<std::string>{"FL", "FR", "FC", "LFE", "RL", "RR"}));
    EXPECT_EQ(sinks[2].positions, (std::vector<std::string>{"AUX0", "AUX1", "AUX2", "AUX3"}));
}

// The controls stand in the second entry of the node's Props, as a flat list of name and value in
// turn, while the first entry has a params list with no crossover control in it. The search
// therefore has to go through the entries and not stop at the first.
TEST(PipewireSetup, FindsTheRunningChainAndTheGraphRate)
{
    const std::optional<RunningChain> chain = running_chain(parse_json(dump_text, "dump"));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->id, 44u);
    EXPECT_EQ(chain->rate, 96000u);  // the clock's, as the node has no format yet and no rate is forced
    // Controls are asked for without the "crossover:" prefix they carry in the dump. 2001.0 and 88
    // are written differently there but both come back as doubles.
    EXPECT_EQ(chain_control(*chain, "taps_low"), 2001.0);
    EXPECT_EQ(chain_control(*chain, "delay_high"), 88.0);
    // A control the node does not report gives an empty result, not zero, so a missing value
    // cannot pass for a real setting of 0.
    EXPECT_FALSE(chain_control(*chain, "status"));
    EXPECT_FALSE(running_chain(parse_json("[]", "dump")));
}

// Position k is named AUXk and numbers in a choice count from 1, so on these cards AUX2 and 3 mean
// the same channel, index 2. The cases below lean on this to mix names with numbers.
AudioSink card_of(int channels)
{
    AudioSink card;
    card.name = "card";
    for (int c = 0; c < channels; ++c)
        card.positions.push_back("AUX" + std::to_string(c));
    return card;
}

// A card whose eight channels carry only four position names, each twice.
AudioSink card_with_repeated_names()
{
    AudioSink card = card_of(8);
    for (int c = 0; c < 8; ++c)
        card.positions[static_cast<std::size_t>(c)] = "AUX" + std::to_string(c % 4);
    return card;
}

// A choice is a comma-separated list in which an entry is either a position name or a number
// counted from 1; the result holds indexes counted from 0, in the order given.
// "AUX2,AUX3,5,6,AUX6,AUX7" thus gives 2, 3, 4, 5, 6, 7. An empty choice takes the card's first
// channels. With no number of ways passed, three bands of two channels are meant, hence six.
TEST(PipewireSetup, ChoosesTheCardsChannelsForTheBands)
{
    struct Case {
        int channels;
        std::string choice;
        std::vector<int> chosen;  // empty: refused
        int exit_code;
    };
    // Two exit codes keep two kinds of refusal apart: exit_failure_code where the card itself
    // cannot serve, exit_usage_code where the card would do but the list given for it is wrong.
    // "AUX1,2,3,4,5,6" belongs to the second kind, because AUX1 and 2 are both index 1.
    const std::vector<Case> cases = {
        {8, "", {0, 1, 2, 3, 4, 5}, 0},
        {6, "", {0, 1, 2, 3, 4, 5}, 0},
        {8, "AUX2,AUX3,5,6,AUX6,AUX7", {2, 3, 4, 5, 6, 7}, 0},
        {8, "8,7,6,5,4,3", {7, 6, 5, 4, 3, 2}, 0},
        {4, "", {}, exit_failure_code},                    // too few channels
        {8, "1,2,3", {}, exit_usage_code},                 // too few names
        {8, "1,2,3,4,5,6,7", {}, exit_usage_code},         // too many
        {8, "1,1,2,3,4,5", {}, exit_usage_code},           // one channel twice
        {8, "AUX1,2,3,4,5,6", {}, exit_usage_code},        // AUX1 is channel 2
        {8, "0,1,2,3,4,5", {}, exit_usage_code},           // numbers count from 1
        {8, "AUX9,1,2,3,4,5", {}, exit_usage_code},        // no such position
        {8, "1,2,3,4,5,99999999999", {}, exit_usage_code}, // a number beyond any card
        {8, "1,2,3,4,5,", {}, exit_usage_code},            // an empty name
    };
    // Repeated names are refused even when the choice is made by number. The drop-in names its
    // playback channels by position, so AUX1 would not say which of the two channels is meant. The
    // fault lies in the card, hence the failure code for both choices.
    for (const std::string& choice : {std::string(), std::string("1,2,3,4,5,6")}) {
        try {
            choose_card_channels(card_with_repeated_names(), choice);
            // Reached when nothing was thrown. Without this line a call that wrongly succeeds
            // would skip the catch block and the test would pass.
            ADD_FAILURE() << "a position named twice was taken";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.exit_code(), exit_failure_code) << error.what();
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, '" + c.choice + "'");
        if (c.exit_code == 0) {
            EXPECT_EQ(choose_card_channels(card_of(c.channels), c.choice), c.chosen);
            continue;
        }
        try {
            choose_card_channels(card_of(c.channels), c.choice);
            ADD_FAILURE() << "not refused";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.exit_code(), c.exit_code) << error.what();
        }
    }
}

// Quotes and backslashes are escaped, while a line break or a NUL is refused outright, so the text
// that results is one quoted string on one line.
TEST(PipewireSetup, QuotesEveryNameFromOutsideSoItStaysOneString)
{
    EXPECT_EQ(spa_string("plain", "x"), "\"plain\"");
    EXPECT_EQ(spa_string("a\"b\\c", "x"), "\"a\\\"b\\\\c\"");
    EXPECT_THROW(spa_string("line\nbreak", "x"), ToolError);
    // The length is passed because the constructor taking a bare literal would stop at the NUL and
    // test the harmless "nul". Five counts n, u, l, the NUL and x.
    EXPECT_THROW(spa_string(std::string("nul\0x", 5), "x"), ToolError);

    // A card name that would close the string and add a module of its own if pasted.
    AudioSink card = card_of(8);
    // Pasted unescaped, the first quote would end the target.object string, the brackets would
    // close the blocks around it, and the # would turn the rest of the line into a comment. The
    // checks below want the escaped form present and the raw form absent.
    card.name = "x\" } ] context.exec = [ { path = \"/bin/sh\" } ] #";
    const std::string text = live_config_text(plugin_ports(default_setting_values()), card, {0, 1, 2, 3, 4, 5});
    EXPECT_NE(text.find("target.object = \"x\\\" } ] context.exec = [ { path = \\\"/bin/sh\\\" } ] #\""),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("target.object = \"x\" }"), std::string::npos);
    EXPECT_TRUE(is_live_config(text));
}

// The first line must equal the marker in full: a marker that ends the file without a line break
// counts, but a longer line that begins with it, or a marker further down, does not.
TEST(PipewireSetup, KnowsItsOwnFileByTheFirstLineAlone)
{
    const std::string marker = live_file_marker;
    EXPECT_TRUE(is_live_config(marker + "\ncontext.modules = [ ]\n"));
    EXPECT_TRUE(is_live_config(marker));
    EXPECT_FALSE(is_live_config("context.modules = [ ]\n" + marker + "\n"));
    EXPECT_FALSE(is_live_config(marker + " and more\n"));
    EXPECT_FALSE(is_live_config(""));
}

// Sets the three gains and the mid band's level, leaving the low and high levels at their
// defaults. Gain and level are separate settings, so a caller can make them agree, as with
// level_to_gain(12) and 12, or disagree, as with 0.5 and 12.
SettingValues with_gains(double low, double mid, double high, std::int32_t mid_level = 6)
{
    SettingValues values = default_setting_values();
    values[schema_index(SettingRole::gain, 0)] = low;
    values[schema_index(SettingRole::gain, 1)] = mid;
    values[schema_index(SettingRole::gain, 2)] = high;
    values[schema_index(SettingRole::level, 1)] = mid_level;
    return values;
}

// A level, a mute switch and a polarity switch are what the controls can carry, so a gain has to
// be zero or plus or minus the gain of some level. Those that are not are reported with an
// assignment the user could give instead.
TEST(PipewireSetup, NamesTheGainsNoLevelGivesWithTheNearestLevel)
{
    struct Case {
        SettingValues values;
        std::vector<std::string> uncarried;
    };
    // Levels go down in half-decibel steps, so 12 stands for -6 dB and 6 for -3 dB. A gain of 0.5
    // is 20 log10(0.5) = -6.02 dB, which is close to level 12 yet still reported, as it would not
    // play exactly. A gain of 2 lies above the top level, so its nearest is 0 dB.
    const std::vector<Case> cases = {
        {default_setting_values(), {}},
        {with_gains(0.0, default_gain, -default_gain), {}},             // mute and polarity are switches
        {with_gains(default_gain, level_to_gain(12), default_gain, 12), {}},  // the slider's gain of its level
        {with_gains(default_gain, level_to_gain(6), default_gain, 6), {}},    // the slider's -3 dB, not 0.707945
        {with_gains(default_gain, 0.5, default_gain, 12),
         {"mid: gain 0.5 (-6.02 dB) is no level step; the nearest is mid.level=-6dB"}},
        {with_gains(2.0, default_gain, default_gain),
         {"low: gain 2 (6.02 dB) is no level step; the nearest is low.level=0dB"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uncarried_gains(c.values), c.uncarried);
}

// Builds the chain as a running node would report it, with control names of the form node:symbol,
// in port order.
RunningChain chain_of(const PluginPorts& ports)
{
    RunningChain chain;
    for (const PortValue& port : ports.ports)
        chain.controls.emplace_back(std::string(live_graph_node) + ":" + port.symbol, port.value);
    // This control is no setting of the speaker; reading the settings back has to pass over it. It
    // is added last, and the test of a missing control counts on finding it there.
    chain.controls.emplace_back(std::string(live_graph_node) + ":trim_left", 0.0);
    return chain;
}

// Goes the full round: settings to ports, ports to a chain, the chain back to settings and those
// to ports again. The ports are compared, since what plays has to survive.
TEST(PipewireSetup, ReadsTheRunningControlsAsTheSettingsTheyPlay)
{
    SettingValues untied = default_setting_values();
    untied[schema_index(SettingRole::tie)] = 0;
    // Edges 0 and 3 are moved while the others keep their defaults and the tie is off, so an edge
    // that is dropped or put in another's place shows in the second set of ports.
    untied[schema_index(SettingRole::edge, 0)] = 250;
    untied[schema_index(SettingRole::edge, 3)] = 2500;
    untied[schema_index(SettingRole::taps, 0)] = 2001;
    untied[schema_index(SettingRole::delay, 2)] = 88;
    const std::vector<SettingValues> cases = {
        default_setting_values(), untied, with_gains(0.0, -level_to_gain(12), default_gain, 12),
        with_gains(plugin_level_gain(0), plugin_level_gain(40), -plugin_level_gain(3), 40)};
    // Every gain here is one the level controls play; the others are refused before they run.
    for (const SettingValues& values : cases) {
        const PluginPorts ports = plugin_ports(values);
        const SettingValues read = values_from_chain(chain_of(ports));
        const PluginPorts again = plugin_ports(read);
        for (int i = 0; i < plugin_port_count; ++i)
            EXPECT_EQ(again.ports[i].value, ports.ports[i].value) << ports.ports[i].symbol;
        for (int band = 0; band < band_count; ++band) {
            // What the plug-in plays for the band: the gain itself, each being a level's.
            EXPECT_EQ(setting_value(read, SettingRole::gain, band), setting_value(values, SettingRole::gain, band))
                << band;
        }
    }
    RunningChain partial = chain_of(plugin_ports(default_setting_values()));
    // The order matters: the last entry is the added trim_left and the first is a control the
    // settings need. A missing control has to be an error, because a default put in its place
    // would describe a speaker that is not the one playing.
    partial.controls.pop_back();
    partial.controls.erase(partial.controls.begin());  // no cross_low
    EXPECT_THROW(values_from_chain(partial), ToolError);
}

// The topologies as the drop-in and the running chain meet them: each speaker as a test sets
// it (a band summed to mono where the plug-in has the switch, a moved edge, a delay, a muted
// and an inverted band) and its plug-in's controls.
SpeakerSettings test_speaker(int ways)
{
    SpeakerSettings speaker = default_speaker_settings(ways);
    speaker.band(0).delay = 88;
    speaker.band(ways - 1).gain = -speaker.band(ways - 1).gain;
    if (ways != band_count)
        speaker.band(0).mono = true;
    if (ways == 4) {
        speaker.set_crossover(0, 100);
        speaker.band(1).gain = 0.0;
    }
    return speaker;
}

// Three ways go through the fixed table of setting values and its array of ports, the other
// topologies through speaker_ports. Both end as one vector, so the tests can loop over the
// topologies alike.
std::vector<PortValue> controls_of(const SpeakerSettings& speaker)
{
    if (speaker.ways == band_count) {
        const PluginPorts ports = plugin_ports(three_way_values(speaker));
        return std::vector<PortValue>(ports.ports.begin(), ports.ports.end());
    }
    return speaker_ports(speaker).ports;
}

// What a drop-in says, read back: `key = value` pairs (a value a word, a quoted string or a
// bracketed list, joined by spaces), the last of each key, and the control block's pairs.
struct DropIn {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::pair<std::string, double>> controls;
    // The last pair wins because a key such as node.name or audio.position occurs for the capture
    // and for the playback side, and the tests want the latter. An unknown key gives an empty
    // string.
    std::string value(const std::string& key) const
    {
        std::string out;
        for (const auto& [k, v] : pairs)
            if (k == key)
                out = v;
        return out;
    }
};

// Works in two passes: the text is first cut into words, then the words are searched for the
// pattern key, =, value. It handles just the layout the drop-in uses, so an = without spaces
// around it would not be recognised.
DropIn read_drop_in(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!quoted && c == '#') {
            // Leaves the index on the line break, and the loop's own step then moves past it. A #
            // inside quotes does not get here and stays part of the word.
            i = text.find('\n', i);
            if (i == std::string::npos)
                break;
            continue;
        }
        // The quotes themselves are dropped. An escaped quote does not reach this test, since the
        // backslash branch below takes the character after it in the same step.
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == '\\' && quoted && i + 1 < text.size()) {
            word += text[++i];
            continue;
        }
        // Blanks separate words outside quotes alone, so "tessivaneF2 crossover" stays one word.
        if (!quoted && (c == ' ' || c == '\n')) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            continue;
        }
        // A bracket ends the word before it and becomes a word of its own, which lets the second
        // pass find where lists and blocks begin and end.
        if (!quoted && (c == '{' || c == '}' || c == '[' || c == ']')) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            words.emplace_back(1, c);
            continue;
        }
        word += c;
    }
    DropIn out;
    bool in_controls = false;
    for (std::size_t i = 0; i + 2 < words.size(); ++i) {
        // Moves the index to the opening brace, and the loop's step then lands on the first
        // control's name. From there to the next closing brace the pairs count as controls.
        if (words[i] == "control" && words[i + 1] == "=") {
            in_controls = true;
            i += 2;
            continue;
        }
        if (in_controls && words[i] == "}") {
            in_controls = false;
            continue;
        }
        if (words[i + 1] != "=")
            continue;
        if (in_controls) {
            // The number and the = are skipped with the name, so the next step is at the following
            // control. std::stod throws if the value does not start as a number, which fails the
            // test.
            out.controls.emplace_back(words[i], std::stod(words[i + 2]));
            i += 2;
            continue;
        }
        std::string value;
        // A list is joined up to its first closing bracket: [ "AUX0" "AUX1" ] reads as AUX0 AUX1.
        if (words[i + 2] == "[") {
            for (std::size_t j = i + 3; j < words.size() && words[j] != "]"; ++j)
                value += (value.empty() ? "" : " ") + words[j];
        } else {
            value = words[i + 2];
        }
        // The index is deliberately not moved past the value. When the value opens a block or a
        // list of blocks, the walk goes on inside it, so nested keys such as plugin end up in the
        // same flat list as the outer ones.
        out.pairs.emplace_back(words[i], value);
    }
    return out;
}

// Takes a speaker through the whole path for each topology: to controls, to the text of the
// drop-in, back through read_drop_in, into a running chain and to a speaker again. Outputs run
// from the lowest band to the highest, left before right, and the card's channels are matched to
// them in that order.
TEST(PipewireSetup, WritesTheDropInOfEachTopologysPlugIn)
{
    struct Case {
        int ways;
        const char* uri;
        const char* description;
        const char* outputs;
        const char* positions;
    };
    const std::vector<Case> cases = {
        {2, "urn:tessivane:tessivaneF2", "tessivaneF2 crossover",
         "crossover:low_left crossover:low_right crossover:high_left crossover:high_right", "AUX0 AUX1 AUX2 AUX3"},
        {3, "urn:tessivane:tessivaneF3", "tessivaneF3 crossover",
         "crossover:low_left crossover:low_right crossover:mid_left crossover:mid_right crossover:high_left "
         "crossover:high_right",
         "AUX0 AUX1 AUX2 AUX3 AUX4 AUX5"},
        {4, "urn:tessivane:tessivaneF4", "tessivaneF4 crossover",
         "crossover:sub_left crossover:sub_right crossover:low_left crossover:low_right crossover:mid_left "
         "crossover:mid_right crossover:high_left crossover:high_right",
         "AUX0 AUX1 AUX2 AUX3 AUX4 AUX5 AUX6 AUX7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ways) + " ways");
        const SpeakerSettings speaker = test_speaker(c.ways);
        const std::vector<PortValue> controls = controls_of(speaker);
        const std::vector<int> channels = choose_card_channels(card_of(8), "", c.ways);
        // The channel count has to be right before the text is written, as each band takes a left
        // and a right channel: 4, 6 or 8 for two, three or four ways.
        ASSERT_EQ(channels.size(), 2u * static_cast<std::size_t>(c.ways));
        const std::string text = live_config_text(controls, card_of(8), channels, c.ways);
        EXPECT_TRUE(is_live_config(text));
        const DropIn read = read_drop_in(text);
        EXPECT_EQ(read.value("plugin"), c.uri);
        EXPECT_EQ(read.value("node.description"), c.description);
        EXPECT_EQ(read.value("outputs"), c.outputs);
        EXPECT_EQ(read.value("audio.position"), c.positions);  // the playback side's, the last
        EXPECT_EQ(read.value("audio.channels"), std::to_string(2 * c.ways));
        EXPECT_EQ(read.value("stream.dont-remix"), "true");
        EXPECT_EQ(read.value("node.name"), "tessivane_crossover_out");
        EXPECT_EQ(read.value("target.object"), "card");
        // Every control, and nothing else, in the plug-in's port order: read back, the speaker.
        ASSERT_EQ(read.controls.size(), controls.size());
        for (std::size_t i = 0; i < controls.size(); ++i) {
            EXPECT_EQ(read.controls[i].first, controls[i].symbol);
            // The text is read as a double but the port holds a float. Without the cast, a decimal
            // such as 0.1 would differ from the float it was written from.
            EXPECT_EQ(static_cast<float>(read.controls[i].second), controls[i].value) << controls[i].symbol;
        }
        // The number of ways has to be set by hand here, because speaker_from_chain looks for the
        // controls of the topology the chain claims.
        RunningChain chain;
        chain.ways = c.ways;
        for (const auto& [symbol, value] : read.controls)
            chain.controls.emplace_back(std::string(live_graph_node) + ":" + symbol, value);
        const SpeakerSettings played =
            c.ways == band_count ? three_way_speaker(values_from_chain(chain)) : speaker_from_chain(chain);
        // Gain and mono are compared on the speaker itself as well as through the ports: a gain is
        // split into a level and switches for the controls, and its sign and its zero must come
        // together again.
        for (int b = 0; b < c.ways; ++b) {
            EXPECT_EQ(played.band(b).gain, speaker.band(b).gain) << b;
            EXPECT_EQ(played.band(b).mono, speaker.band(b).mono) << b;
        }
        const std::vector<PortValue> again = controls_of(played);
        ASSERT_EQ(again.size(), controls.size());
        for (std::size_t i = 0; i < controls.size(); ++i)
            EXPECT_EQ(again[i].value, controls[i].value) << controls[i].symbol;
    }
    // Three ways: the text of the component's ports, as it always was.
    const PluginPorts three = plugin_ports(default_setting_values());
    EXPECT_EQ(live_config_text(three, card_of(8), {0, 1, 2, 3, 4, 5}),
              live_config_text(std::vector<PortValue>(three.ports.begin(), three.ports.end()), card_of(8),
                               {0, 1, 2, 3, 4, 5}, 3));
}

// The order of a choice is kept, not sorted: with "8,7,2,1" on two ways the low band plays on
// indexes 7 and 6 and the high band on 1 and 0.
TEST(PipewireSetup, NeedsTwoOfTheCardsChannelsPerBandOfTheTopology)
{
    EXPECT_EQ(choose_card_channels(card_of(4), "", 2), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(choose_card_channels(card_of(8), "8,7,2,1", 2), (std::vector<int>{7, 6, 1, 0}));
    EXPECT_EQ(choose_card_channels(card_of(8), "", 4), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    struct Refusal {
        int channels, ways;
        std::string choice;
        int exit_code;
        std::string says;
    };
    // The wording is checked as well as the code, since it has to tell the user how many channels
    // are needed, twice the bands, and in what order. Six entries are right for three ways but too
    // many for two and too few for four.
    const std::vector<Refusal> refusals = {
        {2, 2, "", exit_failure_code, "has 2 channels; the crossover's 2 bands need 4"},
        {6, 4, "", exit_failure_code, "has 6 channels; the crossover's 4 bands need 8"},
        {8, 2, "1,2,3,4,5,6", exit_usage_code, "give 4 of the card's channels"},
        {8, 4, "1,2,3,4,5,6", exit_usage_code, "in the order sub_left,sub_right,low_left"},
    };
    for (const Refusal& r : refusals) {
        try {
            choose_card_channels(card_of(r.channels), r.choice, r.ways);
            ADD_FAILURE() << r.says;
        } catch (const ToolError& error) {
            EXPECT_EQ(error.exit_code(), r.exit_code) << error.what();
            EXPECT_NE(std::string(error.what()).find(r.says), std::string::npos) << error.what();
        }
    }
}

// A pw-dump of a running chain: the filter-chain module whose arguments name the plug-in (or
// none), the crossover's sink with the controls, and a card.
std::string chain_dump(const char* uri, const std::vector<PortValue>& controls)
{
    std::string params;
    // std::to_string writes six decimals, 88 becoming 88.000000, so a value with finer digits
    // would not come back exactly.
    for (const PortValue& port : controls)
        params += std::string(params.empty() ? "" : ", ") + "\"crossover:" + port.symbol + "\", " +
                  std::to_string(port.value);
    std::string module;
    // The module's arguments are text in PipeWire's own syntax held inside a JSON string. The \"
    // around the plug-in's URI is therefore an escape for the JSON reader, and a plain quote is
    // left for whatever reads the arguments afterwards.
    if (uri != nullptr)
        module = std::string(R"({ "id": 30, "type": "PipeWire:Interface:Module", "info": {
            "name": "libpipewire-module-filter-chain",
            "args": "{ node.description = \"x\" filter.graph = { nodes = [ { type = lv2 name = crossover plugin = \")") +
                 uri + R"(\" } ] } capture.props = { node.name = tessivane_crossover } }" } },)";
    return "[ " + module + R"(
  { "id": 44, "type": "PipeWire:Interface:Node", "info": { "props": {
      "node.name": "tessivane_crossover", "media.class": "Audio/Sink" },
    "params": { "Props": [ { "volume": 1.0 }, { "params": [ )" +
           params + R"(, "crossover:trim_left", -1.5 ] } ],
                "Format": [ { "rate": 48000 } ] } } } ])";
}

// The same controls are read with and without the module, and both must give the same number of
// ways. The rate is now 48000 from the node's own Format, where the earlier dump had to fall back
// on the clock.
TEST(PipewireSetup, RecognisesEachPlugInByItsUriElseByItsControls)
{
    for (const int ways : {2, 3, 4}) {
        SCOPED_TRACE(std::to_string(ways) + " ways");
        const SpeakerSettings speaker = test_speaker(ways);
        const std::vector<PortValue> controls = controls_of(speaker);
        for (const bool with_module : {true, false}) {
            const std::optional<RunningChain> chain =
                running_chain(parse_json(chain_dump(with_module ? lv2::topology_ports(ways)->uri : nullptr, controls), "dump"));
            ASSERT_TRUE(chain);
            EXPECT_EQ(chain->ways, ways) << with_module;
            EXPECT_EQ(chain->rate, 48000u);
            EXPECT_EQ(chain_control(*chain, "trim_left"), -1.5);
            // A three-way chain is read through values_from_chain, which has its own round trip
            // above, so just the other two go on to speaker_from_chain.
            if (ways == band_count)
                continue;
            const SpeakerSettings read = speaker_from_chain(*chain);
            EXPECT_EQ(read.edges, speaker.edges);
            for (int b = 0; b < ways; ++b) {
                EXPECT_EQ(read.band(b).taps, speaker.band(b).taps);
                EXPECT_EQ(read.band(b).delay, speaker.band(b).delay);
                EXPECT_EQ(read.band(b).gain, speaker.band(b).gain);
                EXPECT_EQ(read.band(b).mono, speaker.band(b).mono);
            }
        }
    }
    // The module's URI decides where the controls could mislead: F3's controls under F2's URI.
    const std::optional<RunningChain> named =
        running_chain(parse_json(chain_dump(lv2::two_way::plugin_uri, controls_of(test_speaker(3))), "dump"));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->ways, 2);
    EXPECT_THROW(speaker_from_chain(*named), ToolError);  // no mono_low: the controls it needs are missing
}

// Changes are applied to a speaker whose topology is fixed. Naming that same topology, as ways=4
// on four ways, is accepted and changes nothing; another one is refused, as is a key that belongs
// to another topology.
TEST(PipewireSetup, ChangesTheRunningSpeakerByItsTopologysKeysOnly)
{
    struct Case {
        int ways;
        std::vector<std::string> changes;
        int exit_code;       // 0: taken
        std::string says;    // in the refusal
    };
    const std::vector<Case> cases = {
        {2, {"crossover=2500", "high.delay=2ms", "low.mono=off"}, 0, ""},
        {4, {"crossover=60,400,2500", "sub.mono=on", "mid.level=-4.5dB"}, 0, ""},
        {4, {"ways=4", "sub.taps=3001"}, 0, ""},
        {2, {"mid.taps=1001"}, exit_usage_code, "a setting of another topology: give ways=3 or ways=4 with it"},
        {4, {"vLevelMid=0.5"}, exit_usage_code, "four ways have no setting"},
        {2, {"ways=4"}, exit_usage_code, "has two ways; its topology cannot change here"},
        {2, {"low.taps=auto"}, exit_usage_code, "auto"},
        {4, {"crossover=500,400,3000"}, exit_usage_code, "the crossovers must rise"},
        {4, {"low.delay=2000ms"}, exit_usage_code, "low.delay=2000ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changes.front());
        const SpeakerSettings before = test_speaker(c.ways);
        SpeakerSettings after = before;
        if (c.exit_code != 0) {
            try {
                apply_speaker_assignments(c.changes, after, nullptr, "the running crossover");
                ADD_FAILURE() << "taken";
            } catch (const ToolError& error) {
                EXPECT_EQ(error.exit_code(), c.exit_code) << error.what();
                EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
            }
            continue;
        }
        apply_speaker_assignments(c.changes, after, nullptr, "the running crossover");
        // What the controls then carry is what the stored settings would hold after the same change.
        SpeakerSettings stored = before;
        // The ways entry is dropped for the comparison, so equal ports also prove that it had no
        // effect of its own.
        std::vector<std::string> without_ways;
        for (const std::string& change : c.changes)
            if (change.rfind("ways=", 0) != 0)
                without_ways.push_back(change);
        apply_speaker_assignments(without_ways, stored, nullptr, "x");
        const std::vector<PortValue> ports = speaker_ports(after).ports, expected = speaker_ports(stored).ports;
        ASSERT_EQ(ports.size(), expected.size());
        // Equal ports alone would also result if both calls ignored the changes, so at least one
        // port has to differ from before.
        bool changed = false;
        const std::vector<PortValue> old = speaker_ports(before).ports;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            EXPECT_EQ(ports[i].value, expected[i].value) << ports[i].symbol;
            changed = changed || ports[i].value != old[i].value;
        }
        EXPECT_TRUE(changed);
        // A level given in decibels, such as -4.5dB, must set exactly the gain of that step, or
        // the running controls could not play it. The muted and inverted bands from test_speaker
        // have to pass as well.
        EXPECT_TRUE(uncarried_speaker_gains(after).empty());
    }
    // One crossover frequency reaches two ports: the edges on both sides of it are tied by
    // default, so 2500 must appear in both and not leave the second at 2000.
    SpeakerSettings two = default_speaker_settings(2);
    EXPECT_EQ(two.crossover(0), 2000);
    apply_speaker_assignments({"crossover=2500"}, two, nullptr, "x");
    EXPECT_EQ(speaker_ports(two).ports.at(0).value, 2500.0f);  // cross_low
    EXPECT_EQ(speaker_ports(two).ports.at(1).value, 2500.0f);  // cross_high, tied
}

// The same rule as for three ways: an inverted level and a mute are carried by switches and not
// reported, while 0.5 and 2 are, under the names the bands have in that topology.
TEST(PipewireSetup, NamesTheTwoAndFourWayGainsNoLevelGives)
{
    SpeakerSettings two = default_speaker_settings(2);
    EXPECT_TRUE(uncarried_speaker_gains(two).empty());
    two.band(0).gain = 0.5;
    two.band(1).gain = -level_to_gain(12);
    EXPECT_EQ(uncarried_speaker_gains(two),
              (std::vector<std::string>{"low: gain 0.5 (-6.02 dB) is no level step; the nearest is low.level=-6dB"}));
    EXPECT_FALSE(speaker_ports(two).exact);  // the exact band after it does not hide it
    SpeakerSettings four = default_speaker_settings(4);
    four.band(0).gain = 0.0;
    four.band(3).gain = 2.0;
    EXPECT_EQ(uncarried_speaker_gains(four),
              (std::vector<std::string>{"high: gain 2 (6.02 dB) is no level step; the nearest is high.level=0dB"}));
}

// The bands hold a name, a kernel path, a delay in samples and a signed linear gain. The three
// gains are a muted one, an inverted one and one above unity, so the exporters meet the cases they
// must write differently. The latency is the middle of the kernel, (981 - 1) / 2 = 490.
PeerCrossover peer_plan(const std::string& path)
{
    PeerCrossover crossover;
    crossover.rate = 48000;
    crossover.kernel_length = 981;
    crossover.latency = 490;
    crossover.bands = {{"low", path + ".low", 0, 0.0}, {"mid", path + ".mid", 54, -0.5}, {"high", path + ".high", 7, 2.0}};
    return crossover;
}

TEST(PeerExports, CarryEachBandsDelayAndSignedGain)
{
    const PeerCrossover plan = peer_plan("/k/x");
    const std::string yaml = camilladsp_config(plan);
    EXPECT_NE(yaml.find("  mid_delay:\n    type: Delay\n    parameters:\n      delay: 54\n"), std::string::npos);
    EXPECT_NE(yaml.find("  low_gain:\n    type: Gain\n    parameters:\n      gain: 0\n      scale: dB\n      "
                        "inverted: false\n      mute: true\n"),
              std::string::npos);
    EXPECT_NE(yaml.find("      gain: -6.0205999132796242\n      scale: dB\n      inverted: true\n      mute: false\n"),
              std::string::npos)
        << yaml;
    const std::string brutefir = brutefir_config(plan, "/in.raw", "/out.raw", "/w", 1024);
    // One partition of 1024 is enough for the kernel's 981 taps. The delays below appear twice per
    // band, once for its left and once for its right output.
    EXPECT_NE(brutefir.find("filter_length: 1024,1;"), std::string::npos);
    EXPECT_NE(brutefir.find("delay: 0,0,54,54,7,7;"), std::string::npos);
    EXPECT_NE(brutefir.find("from_inputs: \"right\"//-0.5;"), std::string::npos);
    EXPECT_NE(brutefir.find("from_inputs: \"left\"//0;"), std::string::npos);
    const std::string pipewire = pipewire_convolver_config(plan);
    EXPECT_NE(pipewire.find("config = { filename = \"/k/x.high\" gain = 2 delay = 7 } }"), std::string::npos)
        << pipewire;
    // The partition is the smallest power of two that holds the kernel, up to 1024: 100 taps give
    // 128 and 981 give 1024. A kernel of 65535 taps stays at 1024 and is spread over several
    // partitions.
    EXPECT_EQ(brutefir_partition(981), 1024u);
    EXPECT_EQ(brutefir_partition(100), 128u);
    EXPECT_EQ(brutefir_partition(65535), 1024u);
}

TEST(PeerExports, QuotePathsForEachFormatOrRefuseThem)
{
    const PeerCrossover plan = peer_plan("/k/a \"b\" \\c");
    EXPECT_NE(camilladsp_config(plan).find("filename: \"/k/a \\\"b\\\" \\\\c.low\""), std::string::npos);
    EXPECT_NE(pipewire_convolver_config(plan).find("filename = \"/k/a \\\"b\\\" \\\\c.low\""), std::string::npos);
    // BruteFIR's strings know no escapes.
    EXPECT_THROW(brutefir_config(plan, "/in", "/out", "/w", 1024), ToolError);
    // The rule covers the input file's path as well as the kernels': here the plan is fine and the
    // quote in "/in" alone must cause the refusal.
    EXPECT_THROW(brutefir_config(peer_plan("/k/x"), "/in\"", "/out", "/w", 1024), ToolError);
    EXPECT_THROW(camilladsp_config(peer_plan("/k/line\nbreak")), ToolError);
}

}  // namespace
}  // namespace tessivane
