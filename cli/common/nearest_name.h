// The name a mistyped one most likely meant, for "did you mean" hints.
#ifndef TESSIVANE_CLI_COMMON_NEAREST_NAME_H
#define TESSIVANE_CLI_COMMON_NEAREST_NAME_H

#include <algorithm>
#include <string>
#include <vector>

namespace tessivane {

// The edit distance between two names: insertions, deletions, substitutions and swaps of two
// neighbouring characters each count one ("forse" is 1 from "force", "lwo" 1 from "low").
inline std::size_t edit_distance(const std::string& a, const std::string& b)
{
    // Rows of the classic table, three kept for the swap.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        last[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

// The candidate nearest to `typed`, or "" when none is near enough to be a slip: at most a
// third of the typed name's length apart (one edit in three characters), and never more than
// three edits. Of equally near ones, the first.
inline std::string nearest_name(const std::string& typed, const std::vector<std::string>& candidates)
{
    const std::size_t allowed = std::min<std::size_t>(3, std::max<std::size_t>(1, typed.size() / 3));
    std::string best;
    std::size_t best_distance = allowed + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = edit_distance(typed, candidate);
        if (distance < best_distance && candidate != typed) {
            best = candidate;
            best_distance = distance;
        }
    }
    return best;
}

// " (did you mean 'NAME'?)" for the nearest candidate, or "" when none is near; `quote`
// surrounds the name ("'" for a setting, "" for an option).
inline std::string did_you_mean(const std::string& typed, const std::vector<std::string>& candidates,
                                const char* quote = "'")
{
    const std::string nearest = nearest_name(typed, candidates);
    return nearest.empty() ? "" : " (did you mean " + std::string(quote) + nearest + quote + "?)";
}

}  // namespace tessivane

#endif
