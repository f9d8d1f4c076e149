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

}  // namespace

exact_estimate estimate_exact(int p, const int* candidates, const int* forced, int max_parents,
                              double n) {
    exact_estimate out;
    (void)n;
    if (p > exact_most_nodes) {
        out.bytes = out.seconds = std::numeric_limits<double>::infinity();
        out.subsets = std::ldexp(1.0, p);
        return out;
    }
    const int limit = max_parents >= 0 && max_parents < p - 1 ? max_parents : (p > 0 ? p - 1 : 0);
    for (int j = 0; j < p; ++j) {
        const int free = candidates[j] - forced[j];
        out.parent_sets += sets_up_to(free, limit - forced[j]);
    }
    out.subsets = std::ldexp(1.0, p);
    out.bytes = subset_table_bytes(p);
    out.seconds = 1e-8 * p * out.subsets / 2 + 1e-7 * out.parent_sets;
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
