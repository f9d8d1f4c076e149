// What an exact search costs, before it runs (see exact.h).
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "exact/exact.h"
#include "exact/subsets.h"

namespace quillet {

namespace {

// Sum over k = 0..most of C(m, k).
double sets_up_to(int m, int most) {
    if (most < 0 || m < 0) return 0;
    if (most >= m) return std::ldexp(1.0, m);
    double term = 1, sum = 1;
    for (int k = 1; k <= most; ++k) {
        term = term * (m - k + 1) / k;
        sum += term;
    }
    return sum;
}

// The cost model, calibrated by bench/exact.R on the benchmark's machine: a
// visited set costs about its number of free candidates times the first, a
// cell of a table pass the second, a sink tried by the subset programme the
// third.  The visits are counted as if no branch were skipped.
constexpr double seconds_per_visit = 1e-8;
constexpr double seconds_per_pass = 1e-9;
constexpr double seconds_per_sink = 5e-9;

}  // namespace

exact_estimate estimate_exact(int p, const int* candidates, const int* forced, int max_parents,
                              double n) {
    exact_estimate out;
    (void)n;
    out.subsets = std::ldexp(1.0, p);
    if (p > exact_most_nodes) {
        out.bytes = out.seconds = std::numeric_limits<double>::infinity();
        return out;
    }
    const int limit = max_parents >= 0 && max_parents < p - 1 ? max_parents : (p > 0 ? p - 1 : 0);
    double tables = 0, widest = 0, visits = 0, passes = 0;
    for (int j = 0; j < p; ++j) {
        const int free = candidates[j] - forced[j];
        const double cells = std::ldexp(1.0, free);
        const double sets = sets_up_to(free, limit - forced[j]);
        out.parent_sets += sets;
        tables += cells;
        widest = std::max(widest, cells);
        visits += sets * (free + 1);
        passes += cells * free;
    }
    // Each node's table of first kept sets (4 bytes a cell) stays; its two
    // tables of scores (16 bytes a cell) are held while it is searched; the
    // kept sets take 16 bytes each, an eighth of the cells or fewer on the
    // problems of the benchmark.
    out.bytes = 4 * tables + 2 * tables + std::max(16 * widest, subset_table_bytes(p));
    out.seconds = seconds_per_visit * visits + seconds_per_pass * passes +
                  seconds_per_sink * p * out.subsets / 2;
    return out;
}

exact_estimate estimate_exact(const arc_rules& rules, double n) {
    const int p = rules.p;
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
