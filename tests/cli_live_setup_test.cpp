// The command line's PipeWire side without a PipeWire: pw-dump's JSON read, the sinks and the
// running chain found in it, the card's channels chosen, the drop-in written so that no name
// from outside can change it, the controls read back as the settings they play, and the
// peers' files quoting what they are given. The daemon itself is in tests/live_setup/.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cli/common/tool_error.h"
#include "cli/peers/json_value.h"
#include "cli/peers/peer_exports.h"
#include "cli/peers/pipewire_setup.h"
#include "settings/plugin_values.h"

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
    EXPECT_EQ(object.find("n")->number, -1500.0);
    EXPECT_TRUE(object.find("t")->boolean);
    EXPECT_EQ(object.find("z")->kind, JsonValue::Kind::null);
    EXPECT_EQ(object.find("list")->items.size(), 3u);
    EXPECT_EQ(object.find("missing"), nullptr);
}

TEST(JsonValue, RefusesWhatIsNotJson)
{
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

TEST(PipewireSetup, ListsTheCardsWithTheirChannelsButNotTheCrossover)
{
    const std::vector<AudioSink> sinks = audio_sinks(parse_json(dump_text, "dump"));
    ASSERT_EQ(sinks.size(), 3u);
    EXPECT_EQ(sinks[0].id, 40u);
    EXPECT_EQ(sinks[0].description, "USB Card Pro");
    EXPECT_EQ(sinks[0].positions.size(), 8u);
    EXPECT_EQ(sinks[0].positions[7], "AUX7");
    EXPECT_EQ(sinks[1].positions, (std::vector<std::string>{"FL", "FR", "FC", "LFE", "RL", "RR"}));
    EXPECT_EQ(sinks[2].positions, (std::vector<std::string>{"AUX0", "AUX1", "AUX2", "AUX3"}));
}

TEST(PipewireSetup, FindsTheRunningChainAndTheGraphRate)
{
    const std::optional<RunningChain> chain = running_chain(parse_json(dump_text, "dump"));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->id, 44u);
    EXPECT_EQ(chain->rate, 96000u);  // the clock's, as the node has no format yet and no rate is forced
    EXPECT_EQ(chain_control(*chain, "taps_low"), 2001.0);
    EXPECT_EQ(chain_control(*chain, "delay_high"), 88.0);
    EXPECT_FALSE(chain_control(*chain, "status"));
    EXPECT_FALSE(running_chain(parse_json("[]", "dump")));
}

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

TEST(PipewireSetup, ChoosesTheCardsChannelsForTheBands)
{
    struct Case {
        int channels;
        std::string choice;
        std::vector<int> chosen;  // empty: refused
        int exit_code;
    };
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
    for (const std::string& choice : {std::string(), std::string("1,2,3,4,5,6")}) {
        try {
            choose_card_channels(card_with_repeated_names(), choice);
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

TEST(PipewireSetup, QuotesEveryNameFromOutsideSoItStaysOneString)
{
    EXPECT_EQ(spa_string("plain", "x"), "\"plain\"");
    EXPECT_EQ(spa_string("a\"b\\c", "x"), "\"a\\\"b\\\\c\"");
    EXPECT_THROW(spa_string("line\nbreak", "x"), ToolError);
    EXPECT_THROW(spa_string(std::string("nul\0x", 5), "x"), ToolError);

    // A card name that would close the string and add a module of its own if pasted.
    AudioSink card = card_of(8);
    card.name = "x\" } ] context.exec = [ { path = \"/bin/sh\" } ] #";
    const std::string text = live_config_text(plugin_ports(default_setting_values()), card, {0, 1, 2, 3, 4, 5});
    EXPECT_NE(text.find("target.object = \"x\\\" } ] context.exec = [ { path = \\\"/bin/sh\\\" } ] #\""),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("target.object = \"x\" }"), std::string::npos);
    EXPECT_TRUE(is_live_config(text));
}

TEST(PipewireSetup, KnowsItsOwnFileByTheFirstLineAlone)
{
    const std::string marker = live_file_marker;
    EXPECT_TRUE(is_live_config(marker + "\ncontext.modules = [ ]\n"));
    EXPECT_TRUE(is_live_config(marker));
    EXPECT_FALSE(is_live_config("context.modules = [ ]\n" + marker + "\n"));
    EXPECT_FALSE(is_live_config(marker + " and more\n"));
    EXPECT_FALSE(is_live_config(""));
}

SettingValues with_gains(double low, double mid, double high, std::int32_t mid_level = 6)
{
    SettingValues values = default_setting_values();
    values[schema_index(SettingRole::gain, 0)] = low;
    values[schema_index(SettingRole::gain, 1)] = mid;
    values[schema_index(SettingRole::gain, 2)] = high;
    values[schema_index(SettingRole::level, 1)] = mid_level;
    return values;
}

TEST(PipewireSetup, NamesTheGainsNoLevelGivesWithTheNearestLevel)
{
    struct Case {
        SettingValues values;
        std::vector<std::string> uncarried;
    };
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

RunningChain chain_of(const PluginPorts& ports)
{
    RunningChain chain;
    for (const PortValue& port : ports.ports)
        chain.controls.emplace_back(std::string(live_graph_node) + ":" + port.symbol, port.value);
    chain.controls.emplace_back(std::string(live_graph_node) + ":trim_left", 0.0);
    return chain;
}

TEST(PipewireSetup, ReadsTheRunningControlsAsTheSettingsTheyPlay)
{
    SettingValues untied = default_setting_values();
    untied[schema_index(SettingRole::tie)] = 0;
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
    partial.controls.pop_back();
    partial.controls.erase(partial.controls.begin());  // no cross_low
    EXPECT_THROW(values_from_chain(partial), ToolError);
}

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
    EXPECT_NE(brutefir.find("filter_length: 1024,1;"), std::string::npos);
    EXPECT_NE(brutefir.find("delay: 0,0,54,54,7,7;"), std::string::npos);
    EXPECT_NE(brutefir.find("from_inputs: \"right\"//-0.5;"), std::string::npos);
    EXPECT_NE(brutefir.find("from_inputs: \"left\"//0;"), std::string::npos);
    const std::string pipewire = pipewire_convolver_config(plan);
    EXPECT_NE(pipewire.find("config = { filename = \"/k/x.high\" gain = 2 delay = 7 } }"), std::string::npos)
        << pipewire;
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
    EXPECT_THROW(brutefir_config(peer_plan("/k/x"), "/in\"", "/out", "/w", 1024), ToolError);
    EXPECT_THROW(camilladsp_config(peer_plan("/k/line\nbreak")), ToolError);
}

}  // namespace
}  // namespace tessivane
