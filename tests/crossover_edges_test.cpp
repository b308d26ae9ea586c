// The one reading of the crossover edges: which take effect, which pair is out of order, and
// what a host that cannot refuse reads instead.
#include "settings/crossover_edges.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace tessivane;

namespace {

// Feeds a table of edge sets through edge_fault and swapped_edges and checks both answers for
// every row. A separate test covers effective_edges and is_tied. The functions receive the tied
// flag as an argument, so these tests need no stored settings and no set-up order.
struct OrderCase {
    const char* name;
    CrossoverEdges given;  // low, mid-low, mid-high, high
    bool tied;
    CrossoverEdge lower;   // the first pair out of order; lower == upper: none
    CrossoverEdge upper;
    CrossoverEdges swapped;
};

// GoogleTest prints a parameter through this operator, so a failing row shows its name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& out, const OrderCase& c) { return out << c.name; }

class EdgeOrder : public ::testing::TestWithParam<OrderCase> {};

// Equal edges count as out of order. Untied, the mid pair is looked at first, then the outer pair,
// then the two mixed pairs. A swap only exchanges mid with mid and outer with outer, so 2100
// against a mid upper edge of 2000 stays as given.
const OrderCase order_cases[] = {
    {"the defaults", {300, 300, 2000, 2000}, true, low_pass_edge, low_pass_edge, {300, 300, 2000, 2000}},
    {"tied: the outer edges do not count", {5000, 300, 2000, 10}, true, low_pass_edge, low_pass_edge,
     {5000, 300, 2000, 10}},
    {"tied: mid edges reversed", {300, 2000, 300, 2000}, true, mid_lower_edge, mid_upper_edge, {300, 300, 2000, 2000}},
    {"tied: mid edges equal", {300, 700, 700, 2000}, true, mid_lower_edge, mid_upper_edge, {300, 700, 700, 2000}},
    {"untied: overlapping bands are in order", {1000, 300, 2000, 1500}, false, low_pass_edge, low_pass_edge,
     {1000, 300, 2000, 1500}},
    {"untied: low-pass above the high-pass", {2500, 300, 2000, 250}, false, low_pass_edge, high_pass_edge,
     {250, 300, 2000, 2500}},
    {"untied: gap between bands", {250, 300, 2000, 2500}, false, low_pass_edge, low_pass_edge, {250, 300, 2000, 2500}},
    {"untied: mid edges reversed first", {2500, 2000, 300, 250}, false, mid_lower_edge, mid_upper_edge,
     {250, 300, 2000, 2500}},
    {"untied: low-pass past the mid band's upper edge", {2100, 300, 2000, 5000}, false, low_pass_edge,
     mid_upper_edge, {2100, 300, 2000, 5000}},
    {"untied: mid band's lower edge past the high-pass", {100, 600, 2000, 500}, false, mid_lower_edge,
     high_pass_edge, {100, 600, 2000, 500}},
    {"untied: equal outer edges", {800, 300, 2000, 800}, false, low_pass_edge, high_pass_edge, {800, 300, 2000, 800}},
};

}  // namespace

TEST_P(EdgeOrder, NamesTheFirstPairOutOfOrderAndSwapsWhatCanBeSwapped)
{
    const OrderCase& c = GetParam();
    const EdgeFault fault = edge_fault(c.given, c.tied);
    EXPECT_EQ(fault.lower, c.lower);
    EXPECT_EQ(fault.upper, c.upper);
    EXPECT_EQ(fault.any(), c.lower != c.upper);
    EXPECT_EQ(swapped_edges(c.given, c.tied), c.swapped);
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeOrder, ::testing::ValuesIn(order_cases));

TEST(EffectiveEdges, TheTieTakesTheMidBandsEdgesForTheOuterOnes)
{
    // Both outer edges differ from their mid neighbours, so a tie that replaced only one of them
    // would show.
    const CrossoverEdges given = {100, 300, 2000, 9000};
    EXPECT_EQ(effective_edges(given, true), (CrossoverEdges{300, 300, 2000, 2000}));
    EXPECT_EQ(effective_edges(given, false), given);
    EXPECT_TRUE(is_tied(1));
    // Only the value 1 ties; other nonzero values do not count as true.
    for (const std::int32_t adjust : {0, 2, -1, 0x7FFFFFFF})
        EXPECT_FALSE(is_tied(adjust)) << adjust;
}
