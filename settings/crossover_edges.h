// The one reading of the crossover edges: which of the four take effect, what order they must
// keep, and what each becomes for a host that cannot refuse a value.
//
// The edges, from the lowest: the low band's low-pass (CrossLow), the mid band's lower and
// upper edges (CrossMidL, CrossMidH), the high band's high-pass (CrossHigh). With the tie
// (AdjustC exactly 1) the low-pass and the high-pass follow the mid band's edges, so two edges
// take effect; without it all four do. The edges that take effect are in order when the mid
// band's lower edge lies below its upper one and, without the tie, the low-pass lies below
// the mid band's upper edge and below the high-pass, and the mid band's lower edge below the
// high-pass: bands may overlap or leave a gap, but never pass each other.
//
// Each host answers a wrong order its own way: the command-line host refuses what is typed
// (edge_fault names the first pair out of order); a control value cannot be refused, so the
// LV2 plug-in reads swapped_edges; the player's component takes the stored edges as given.
// Every edge is in Hz and the core reads each through 0 … rate/2 when it designs the bank.
//
// Plain values and functions; no state, any thread, no allocation.
#ifndef TESSIVANE_SETTINGS_CROSSOVER_EDGES_H
#define TESSIVANE_SETTINGS_CROSSOVER_EDGES_H

#include <array>
#include <cstdint>

namespace tessivane {

constexpr int edge_count = 4;
enum CrossoverEdge { low_pass_edge, mid_lower_edge, mid_upper_edge, high_pass_edge };

// Hz, indexed by CrossoverEdge.
using CrossoverEdges = std::array<double, edge_count>;

// AdjustC ties the edges only when it is exactly 1.
constexpr bool is_tied(std::int32_t adjust) { return adjust == 1; }

// The edges that take effect: with the tie the low and high edges become the mid band's.
CrossoverEdges effective_edges(const CrossoverEdges& given, bool tied);

// The first pair of edges out of order among those that take effect, in the order listed
// above: `lower` should lie below `upper` and does not. `lower == upper` when all are in order.
struct EdgeFault {
    CrossoverEdge lower = low_pass_edge;
    CrossoverEdge upper = low_pass_edge;
    bool any() const { return lower != upper; }
};
EdgeFault edge_fault(const CrossoverEdges& given, bool tied);

// What a host that cannot refuse reads: the mid band's edges exchanged when the lower lies
// above the upper and, without the tie, the low-pass and high-pass exchanged likewise. Equal
// edges, and a low-pass or high-pass past the mid band's other edge, are left as given.
CrossoverEdges swapped_edges(const CrossoverEdges& given, bool tied);

}  // namespace tessivane

#endif
