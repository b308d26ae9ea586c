/*
 * Applies the tie to the four crossover edges, finds the first pair out of order, and exchanges
 * reversed pairs. Each function works on a copy, so the caller's edges stay as given.
 */
#include "settings/crossover_edges.h"

#include <utility>

namespace tessivane {

CrossoverEdges effective_edges(const CrossoverEdges& given, bool tied)
{
    CrossoverEdges edges = given;
    if (tied) {
        edges[low_pass_edge] = given[mid_lower_edge];
        edges[high_pass_edge] = given[mid_upper_edge];
    }
    return edges;
}

EdgeFault edge_fault(const CrossoverEdges& given, bool tied)
{
    const CrossoverEdges edges = effective_edges(given, tied);
    // The pairs in the order they are checked; with the tie only the first can be wrong.
    const std::pair<CrossoverEdge, CrossoverEdge> pairs[] = {{mid_lower_edge, mid_upper_edge},
                                                             {low_pass_edge, high_pass_edge},
                                                             {low_pass_edge, mid_upper_edge},
                                                             {mid_lower_edge, high_pass_edge}};
    for (const auto& [lower, upper] : pairs) {
        // Written as a negated less-than so that equal edges, and a NaN, count as out of order
        // too.
        if (!(edges[lower] < edges[upper]))
            return EdgeFault{lower, upper};
        // With the tie the outer edges equal the mid band's, so the remaining pairs would repeat
        // this comparison.
        if (tied)
            break;
    }
    return EdgeFault{};
}

CrossoverEdges swapped_edges(const CrossoverEdges& given, bool tied)
{
    CrossoverEdges edges = given;
    if (edges[mid_lower_edge] > edges[mid_upper_edge])
        std::swap(edges[mid_lower_edge], edges[mid_upper_edge]);
    // Under the tie the outer edges have no effect and stay as given. Without it, 5000, 300, 3000,
    // 100 becomes 100, 300, 3000, 5000.
    if (!tied && edges[low_pass_edge] > edges[high_pass_edge])
        std::swap(edges[low_pass_edge], edges[high_pass_edge]);
    return edges;
}

}  // namespace tessivane
