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

// The cost model, calibrated by bench/exact.R and bench/auto_choice.R on the
// benchmark's machine.  A visited set costs about its number of free
// candidates times the first constant, a cell of a table pass the second, a
// sink tried by the subset programme the third; the visits are counted as if
// no branch were skipped, and at few rows, where the bounds skip many, the
// search took about 0.6 of that.  Every parent set a node keeps costs the
// fourth on top (collecting, sorting and tabulating it, and reading the
// tables it spreads): with many rows a node keeps many more sets, a fifth
// of its cells at 22 nodes and 20,000 rows against at most half a percent at
// 100.
constexpr double seconds_per_visit = 3.1e-9;
constexpr double seconds_per_pass = 4.1e-10;
constexpr double seconds_per_sink = 1.4e-8;
constexpr double seconds_per_kept_set = 7.8e-7;
constexpr double bytes_per_kept_set = 32;

// The share of the model's time the search takes before its kept sets are
// counted: 0.6 up to 2000 rows, rising with n^0.2 above (the bounds skip
// fewer sets) to the whole at about 26,000 rows.
double pruned_share(double n) { return std::min(1.0, 0.6 * std::pow(std::max(1.0, n / 2000), 0.2)); }

// The share of a node's cells (parent sets of any size among its free
// candidates m) it keeps with n rows: an upper envelope of what the
// benchmark's data kept at 16 to 24 nodes and 100 to 20,000 rows (families
// of bench/simulate.R and bench/quality.R), which grows about as n^0.7 and
// falls by a fifth with every candidate.
double kept_share(double n, int m) {
    return std::min(1.0, std::exp(-2.29 + 0.704 * std::log(std::max(1.0, n)) - 0.252 * (m + 1)));
}

}  // namespace

exact_estimate estimate_exact(int p, const int* candidates, const int* forced, int max_parents,
                              double n) {
    exact_estimate out;
    out.subsets = std::ldexp(1.0, p);
    if (p > exact_most_nodes) {
        out.bytes = out.seconds = std::numeric_limits<double>::infinity();
        return out;
    }
    const int limit = max_parents >= 0 && max_parents < p - 1 ? max_parents : (p > 0 ? p - 1 : 0);
    double cells_total = 0, tables = 0, widest = 0, visits = 0, passes = 0, kept = 0;
    // A node's table of first kept sets takes 2 bytes a cell while it keeps
    // fewer than 65535 sets, else 4: on the benchmark's problems a node kept
    // about 12,000 sets on average at 24 nodes and 105,000 at 28.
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
        kept += std::min(sets, cells * kept_share(n, free));
    }
    // Each node's table of first kept sets stays; its two tables of scores
    // (16 bytes a cell) are held while it is searched; the kept sets take 16
    // bytes each and their lists grow by doubling, about 32 bytes a set
    // (half a byte a cell at the least).  A search whose sets outgrow the
    // memory limit stops with over_limit.
    out.bytes = tables + std::max(0.5 * cells_total, bytes_per_kept_set * kept) +
                std::max(16 * widest, subset_table_bytes(p));
    out.seconds = pruned_share(n) * (seconds_per_visit * visits + seconds_per_pass * passes +
                                     seconds_per_sink * p * out.subsets / 2) +
                  seconds_per_kept_set * kept;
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
