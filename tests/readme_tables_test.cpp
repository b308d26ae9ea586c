// The README's tables and limits against the tables the code reads: the plug-in's port table
// (each row's indices and symbols, the defaults and ranges it quotes) and the limits the
// command line takes, so that the documentation cannot drift from the schema.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/pipeline/process_options.h"
#include "ports/plugin_ports.h"
#include "settings/crossover_edges.h"
#include "settings/sample_rates.h"
#include "settings/settings_schema.h"

using namespace tessivane;

namespace {

// A file that cannot be opened gives an empty string, not an error here; the tests then fail when
// they look for their text.
std::string readme()
{
    std::ifstream in(TESSIVANE_README);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A number as the README writes it: whole numbers bare.
std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

// The symbol at a position belongs to the index at the same position, so both lists must have the
// same length; the first test asserts it.
struct PortRow {
    std::vector<std::uint32_t> indices;
    std::vector<std::string> symbols;
    std::string what;
};

// The cells of a table row "| a | b | c |", trimmed.
std::vector<std::string> cells(const std::string& line)
{
    std::vector<std::string> out;
    // Starts behind the leading bar. The last cell has no " | " after it, so its end is taken from
    // the line's length, less the closing bar.
    std::size_t at = 1;
    while (at < line.size()) {
        const std::size_t end = line.find(" | ", at);
        const std::string cell = line.substr(at, (end == std::string::npos ? line.size() - 1 : end) - at);
        out.push_back(cell.substr(cell.find_first_not_of(' ') == std::string::npos ? 0 : cell.find_first_not_of(' ')));
        if (end == std::string::npos)
            break;
        at = end + 2;
    }
    return out;
}

// The rows of the table under "| index | symbol | what |": "0, 1" or "2 … 7" and the
// backticked symbols.
std::vector<PortRow> port_rows(const std::string& text)
{
    std::vector<PortRow> rows;
    // Without the heading, find gives npos and substr throws std::out_of_range, which fails the
    // calling test.
    std::istringstream lines(text.substr(text.find("| index | symbol | what |")));
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);  // the rule under the heading
    while (std::getline(lines, line) && !line.empty() && line[0] == '|') {
        const std::vector<std::string> row = cells(line);
        // An EXPECT and a skip, because gtest's ASSERT macros return without a value and cannot be
        // used in a function that returns one.
        EXPECT_EQ(row.size(), 3u) << line;
        if (row.size() != 3)
            continue;
        PortRow port;
        const std::string& index = row[0];
        // stoul stops at the first character that is not a digit, so "2 … 7" gives 2 here.
        const auto first = static_cast<std::uint32_t>(std::stoul(index));
        const std::size_t comma = index.find(", "), range = index.find(" … ");
        if (comma != std::string::npos) {
            port.indices = {first, static_cast<std::uint32_t>(std::stoul(index.substr(comma + 2)))};
        } else {
            // The ellipsis takes three bytes in UTF-8, so " … " is five bytes long and the last
            // index starts at range + 5. "2 … 7" gives the six indices from 2 to 7; a bare number
            // gives just itself.
            const auto last =
                range != std::string::npos ? static_cast<std::uint32_t>(std::stoul(index.substr(range + 5))) : first;
            for (std::uint32_t i = first; i <= last; ++i)
                port.indices.push_back(i);
        }
        for (std::size_t at = row[1].find('`'); at != std::string::npos; at = row[1].find('`', at)) {
            const std::size_t end = row[1].find('`', at + 1);
            port.symbols.push_back(row[1].substr(at + 1, end - at - 1));
            // Steps over the closing backtick, which would otherwise be taken for the opening one
            // of the next symbol.
            at = end + 1;
        }
        port.what = row[2];
        rows.push_back(port);
    }
    return rows;
}

TEST(Readme, ThePortTableListsEveryPortAtItsIndexWithItsSymbol)
{
    const std::vector<PortRow> rows = port_rows(readme());
    // Counts how often each port is listed. Demanding exactly one at the end catches a port left
    // out as well as one listed twice.
    std::vector<int> listed(lv2::port_count, 0);
    for (const PortRow& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(row.indices.size(), row.symbols.size());
        for (std::size_t i = 0; i < row.indices.size(); ++i) {
            // Must stay an assertion ahead of the count, since the index comes from the README and
            // is used to index listed.
            ASSERT_LT(row.indices[i], lv2::port_count);
            EXPECT_EQ(row.symbols[i], lv2::port_symbol(static_cast<lv2::Port>(row.indices[i])));
            ++listed[row.indices[i]];
        }
    }
    for (std::uint32_t port = 0; port < lv2::port_count; ++port)
        EXPECT_EQ(listed[port], 1) << "port " << port << " (" << lv2::port_symbol(static_cast<lv2::Port>(port)) << ")";
}

// The defaults and ranges a row quotes for the settings its ports carry.
TEST(Readme, ThePortTableQuotesTheSchemasDefaultsAndRanges)
{
    const std::vector<PortRow> rows = port_rows(readme());
    // Returns a pointer into rows, which must outlive it, or null if no row lists the port; the
    // callers assert on that before reading the row.
    const auto row_of = [&](lv2::Port port) -> const PortRow* {
        for (const PortRow& row : rows)
            for (std::uint32_t index : row.indices)
                if (index == port)
                    return &row;
        return nullptr;
    };
    const struct {
        lv2::Port first;
        SettingRole role;
        int count;
        bool range;  // the row quotes "lowest to highest"
    } rows_of_settings[] = {
        {lv2::port_cross_low, SettingRole::edge, edge_count, false},
        {lv2::port_taps_low, SettingRole::taps, band_count, true},
        {lv2::port_delay_low, SettingRole::delay, band_count, true},
    };
    for (const auto& setting : rows_of_settings) {
        const PortRow* row = row_of(setting.first);
        ASSERT_NE(row, nullptr);
        SCOPED_TRACE(row->what);
        // The range is taken from the first setting of the role and stands for the whole row.
        const SettingEntry& entry = setting_entry(setting.role, 0);
        if (setting.range) {
            EXPECT_NE(row->what.find(whole(entry.lowest) + " to " + whole(entry.highest)), std::string::npos);
        }
        std::string defaults;
        bool differ = false;
        // Joins the defaults in band or edge order and requires them only if they differ. Taps of
        // 901, 701 and 301 need "defaults 901, 701, 301" in the row, while delays that are all 0
        // need nothing.
        for (int i = 0; i < setting.count; ++i) {
            defaults += (i == 0 ? "" : ", ") + whole(setting_entry(setting.role, i).default_value);
            differ = differ || setting_entry(setting.role, i).default_value != entry.default_value;
        }
        if (differ) {
            EXPECT_NE(row->what.find("defaults " + defaults), std::string::npos) << defaults;
        }
    }
    const PortRow* levels = row_of(lv2::port_level_low);
    ASSERT_NE(levels, nullptr);
    const SettingEntry& level = setting_entry(SettingRole::level);
    // Levels are stored as steps of a negative number of decibels, so the sign is dropped here and
    // the text puts its own minus, the typographic one, in front. With steps of 0.5 dB, a highest
    // level of 40 reads "0 to −20" and a default of 6 reads "−3 dB".
    const double step_db = std::fabs(decibels_per_level_step);
    char step[16];
    // whole() would cut a step of 0.5 down to 0; %g keeps the fraction and adds no trailing zeros.
    std::snprintf(step, sizeof step, "%g", step_db);
    EXPECT_NE(levels->what.find("0 to −" + whole(level.highest * step_db) + " in " + step + " dB steps, default −" +
                                whole(level.default_value * step_db) + " dB"),
              std::string::npos)
        << levels->what;
    const PortRow* status = row_of(lv2::port_status);
    ASSERT_NE(status, nullptr);
    for (const auto& [value, what] : {std::pair{lv2::status_fine, " fine"}, {lv2::status_warning, " a warning"},
                                      {lv2::status_waiting, " a change waiting"}})
        EXPECT_NE(status->what.find(whole(value) + what), std::string::npos) << status->what;
}

// The limits the command line's settings paragraph and options quote.
TEST(Readme, TheCommandLinesLimitsAreTheSchemas)
{
    const std::string text = readme();
    const SettingEntry& taps = setting_entry(SettingRole::taps);
    const SettingEntry& edge = setting_entry(SettingRole::edge);
    const SettingEntry& delay = setting_entry(SettingRole::delay);
    const SettingEntry& level = setting_entry(SettingRole::level);
    // The quotes are matched byte for byte, including the line breaks and indents inside some of
    // them, so rewrapping those README paragraphs means changing the strings here too.
    const std::string quoted[] = {
        "taps " + whole(taps.lowest) + " to\n  " + whole(taps.highest),
        "crossovers " + whole(edge.lowest) + " Hz to " + whole(edge.highest / 1000) + " kHz",
        "delays " + whole(delay.lowest) + " to " + whole(delay.highest) + " samples",
        "0 to " + whole(level.highest) + " steps",
        "`--chunk` takes 1 to " + whole(max_chunk),
        "rates from " + whole(lowest_rate) + " to " + whole(highest_rate) + " Hz",
        "an edge beyond\n  0 to " + whole(highest_rate) + " Hz",
        "above " + whole(fastest_rate_at_limits) + " Hz at the largest settings",
    };
    // Expected rather than asserted, so one run names every limit that is out of step.
    for (const std::string& quote : quoted)
        EXPECT_NE(text.find(quote), std::string::npos) << "the README should say: " << quote;
}

}  // namespace
