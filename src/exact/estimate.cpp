// What an exact search costs, before it runs (see exact.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "exact/exact.h"
#include "score/parent_sets.h"
#include "exact/subsets.h"

namespace quillet {

namespace {

// The cost model, calibrated by bench/exact.R on the benchmark's machine: a
// visited set costs about its number of free candidates times the first, a
// cell of a table pass the second, a sink tried by the subset programme the
// third.  The visits are counted as if no branch were skipped.
constexpr double seconds_per_visit = 3.1e-9;
constexpr double seconds_per_pass = 4.1e-10;
constexpr double seconds_per_sink = 1.4e-8;

}  // namespace

exact_estimate estimate_exact(int p, const int* candidates, const int* forced, int max_parents,
                              double n) {
    exact_estimate out;
    static_cast<void>(n);
    out.subsets = std::ldexp(1.0, p);
    if (p > exact_most_nodes) {
        out.bytes = out.seconds = std::numeric_limits<double>::infinity();
        return out;
    }
    const int limit = max_parents >= 0 && max_parents < p - 1 ? max_parents : (p > 0 ? p - 1 : 0);
    double cells_total = 0, tables = 0, widest = 0, visits = 0, passes = 0;
    // A node's table of first kept sets takes 2 bytes a cell while it keeps
    // fewer than 65535 sets, else 4: on the benchmark's problems a node kept
    // about 12,000 sets on average at 24 nodes and 105,000 at 28.  The number
    // of observations does not enter: the benchmark's times at n = 1000 and
    // 5000 agree within their spread.
    constexpr int short_tables_up_to = 25;
    for (int j = 0; j < p; ++j) {
        const int free = candidates[j] - forced[j];
        const double cells = std::ldexp(1.0, free);
        const double sets = sets_up_to(free, limit - forced[j]);
        out.parent_sets += sets;
        cells_total += cells;
        tables += cells * (free <= short_tables_up_to ? 2 : 4);
        widest = std::max(widest, cells);
        visits += sets * (free + 1);
        // The table of first kept sets takes one pass over the candidates;
        // finding the kept sets two more, or reading the subsets of each set.
        passes += cells * free * (kept_by_reading_subsets(free, limit - forced[j]) ? 1 : 3);
    }
    // Each node's table of first kept sets stays; its two tables of scores
    // (16 bytes a cell) are held while it is searched; the kept sets take 16
    // bytes each, on the benchmark's problems at most 3% of the cells.  A
    // search whose sets outgrow the memory limit stops with over_limit.
    out.bytes = tables + 0.5 * cells_total + std::max(16 * widest, subset_table_bytes(p));
    out.seconds = seconds_per_visit * visits + seconds_per_pass * passes +
                  seconds_per_sink * p * out.subsets / 2;
    return out;
}

exact_estimate estimate_exact(const arc_rules& rules, double n) {
    const int p = rules.p;
    // Beyond the nodes the tables can index the answer needs no count.
    if (p > exact_most_nodes) return estimate_exact(p, nullptr, nullptr, rules.max_parents, n);
    std::vector<int> candidates(static_cast<std::size_t>(p > 0 ? p : 0), 0), forced(candidates);
    for (int to = 1; to <= p; ++to)
        for (int from = 1; from <= p; ++from) {
            if (from == to) continue;
            if (rules.forced(from, to)) ++forced[static_cast<std::size_t>(to) - 1];
            if (rules.forced(from, to) || !rules.forbidden(from, to))
                ++candidates[static_cast<std::size_t>(to) - 1];
        }
    return estimate_exact(p, candidates.data(), forced.data(), rules.max_parents, n);
}

}  // namespace quillet
