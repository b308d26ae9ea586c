// The plug-in's description as the build generates it: each control port carries its
// setting's symbol, default and range from the settings schema, and the ports are those the
// plug-in has always published, new ones appended (symbols, ranges and defaults written out by
// hand below).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "settings/page_units.h"
#include "settings/settings_schema.h"

using namespace tessivane;

namespace {

struct Port {
    int index = -1;
    std::string symbol;
    bool control_input = false;
    double minimum = 0, maximum = 0, default_value = 0;
    bool has_range = false;
};

// The number after `property` in `block`, or NaN.
double number_after(const std::string& block, const std::string& property, bool& found)
{
    const auto at = block.find(property + " ");
    if (at == std::string::npos) {
        found = false;
        return 0;
    }
    return std::stod(block.substr(at + property.size() + 1));
}

// The ports of the description, by symbol. A small reader for the layout the generator writes:
// one port per "[ … ]" block, one property per line.
std::map<std::string, Port> read_ports()
{
    std::ifstream in(TESSIVANE_LV2_DESCRIPTION);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::map<std::string, Port> ports;
    std::size_t at = 0;
    while ((at = all.find("lv2:index ", at)) != std::string::npos) {
        const auto end = all.find(']', at);
        const std::string block = all.substr(at, end - at);
        at = end;
        Port port;
        port.index = std::stoi(block.substr(10));
        const auto symbol_at = block.find("lv2:symbol \"") + 12;
        port.symbol = block.substr(symbol_at, block.find('"', symbol_at) - symbol_at);
        port.control_input = block.find("a lv2:ControlPort , lv2:InputPort") != std::string::npos;
        bool found = true;
        port.minimum = number_after(block, "lv2:minimum", found);
        port.maximum = number_after(block, "lv2:maximum", found);
        port.default_value = number_after(block, "lv2:default", found);
        port.has_range = found;
        ports[port.symbol] = port;
    }
    return ports;
}

struct PublishedPort {
    int index;
    const char* symbol;
    double minimum, maximum, default_value;
};

// The control ports the plug-in publishes.
const PublishedPort published[] = {
    {9, "cross_low", 0, 96000, 300},        {10, "cross_mid_low", 0, 96000, 300},
    {11, "cross_mid_high", 0, 96000, 2000}, {12, "cross_high", 0, 96000, 2000},
    {13, "adjust", 0, 1, 1},                {14, "taps_low", 1, 65535, 901},
    {15, "taps_mid", 1, 65535, 701},        {16, "taps_high", 1, 65535, 301},
    {17, "delay_low", 0, 44100, 0},         {18, "delay_mid", 0, 44100, 0},
    {19, "delay_high", 0, 44100, 0},        {20, "level_low", -20, 0, -3},
    {21, "level_mid", -20, 0, -3},          {22, "level_high", -20, 0, -3},
    {23, "mute_low", 0, 1, 0},              {24, "mute_mid", 0, 1, 0},
    {25, "mute_high", 0, 1, 0},             {26, "invert_low", 0, 1, 0},
    {27, "invert_mid", 0, 1, 0},            {28, "invert_high", 0, 1, 0},
    {29, "enabled", 0, 1, 1},               {30, "trim_left", -6, 6, 0},
    {31, "trim_right", -6, 6, 0},           {32, "freewheel", 0, 1, 0},
};

// The output controls after them.
const PublishedPort published_outputs[] = {
    {33, "status", 0, 2, 0},
    {34, "meter_low", -120, 24, -120},
    {35, "meter_mid", -120, 24, -120},
    {36, "meter_high", -120, 24, -120},
};

}  // namespace

TEST(LV2Description, PublishesTheSameControlPortsAsEver)
{
    const auto ports = read_ports();
    ASSERT_EQ(ports.size(), 37u) << "eight audio ports, the latency, 24 controls, the status and three meters";
    int controls = 0;
    for (const auto& port : ports)
        controls += port.second.control_input ? 1 : 0;
    EXPECT_EQ(controls, 24);
    for (const PublishedPort& expected : published) {
        SCOPED_TRACE(expected.symbol);
        const auto found = ports.find(expected.symbol);
        ASSERT_NE(found, ports.end());
        const Port& port = found->second;
        EXPECT_EQ(port.index, expected.index);
        EXPECT_TRUE(port.control_input);
        ASSERT_TRUE(port.has_range);
        EXPECT_EQ(port.minimum, expected.minimum);
        EXPECT_EQ(port.maximum, expected.maximum);
        EXPECT_EQ(port.default_value, expected.default_value);
    }
    for (const PublishedPort& expected : published_outputs) {
        SCOPED_TRACE(expected.symbol);
        const auto found = ports.find(expected.symbol);
        ASSERT_NE(found, ports.end());
        const Port& port = found->second;
        EXPECT_EQ(port.index, expected.index);
        EXPECT_FALSE(port.control_input);
        ASSERT_TRUE(port.has_range);
        EXPECT_EQ(port.minimum, expected.minimum);
        EXPECT_EQ(port.maximum, expected.maximum);
    }
}

// Every setting with a port has it with the schema's default and, where the port is in the
// setting's own units, its range; levels in dB, the slider positions times -0.5 dB; crossover
// ports are narrower than the setting (up to 96 kHz, a slider's width).
TEST(LV2Description, EachSettingsPortFollowsTheSchema)
{
    const auto ports = read_ports();
    int with_port = 0;
    for (const SettingEntry& entry : settings_schema) {
        if (entry.lv2_symbol == nullptr)
            continue;
        SCOPED_TRACE(entry.key);
        ++with_port;
        const auto found = ports.find(entry.lv2_symbol);
        ASSERT_NE(found, ports.end());
        const Port& port = found->second;
        EXPECT_TRUE(port.control_input);
        switch (entry.role) {
        case SettingRole::level:
            EXPECT_EQ(port.default_value, entry.default_value * decibels_per_level_step);
            EXPECT_EQ(port.minimum, entry.highest * decibels_per_level_step);
            EXPECT_EQ(port.maximum, entry.lowest * decibels_per_level_step + 0.0);
            break;
        case SettingRole::edge:
            EXPECT_EQ(port.default_value, entry.default_value);
            EXPECT_EQ(port.minimum, 0);
            EXPECT_LE(port.maximum, entry.highest);
            break;
        default:
            EXPECT_EQ(port.default_value, entry.default_value);
            EXPECT_EQ(port.minimum, entry.lowest);
            EXPECT_EQ(port.maximum, entry.highest);
            break;
        }
    }
    EXPECT_EQ(with_port, 14) << "taps, edges, the tie, delays and levels; the gains have none";
}
