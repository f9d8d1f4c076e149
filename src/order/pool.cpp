// Parent pools of the order search (see pool.h).
#include "order/pool.h"

#include <limits>

#include "graph/layout.h"
#include "score/score.h"

namespace quillet {

// Narrows which parents the parent-set search may try for each node, then runs that search. A
// forward selection ranks a node's free candidates and keeps at most size of them, and build_pools
// writes the rest into one blacklist that serves all nodes. Forced parents skip the selection and
// do not count towards size, yet they are in the fit from the start, so each candidate is scored
// given them.
std::vector<int> pool_candidates(const family_scorer& scorer, const arc_rules& rules, int node,
                                 int size, double tol) {
    const int p = rules.p;
    std::vector<int> free;
    family_fit fit(scorer.statistics(), node, size + 1);
    for (int u = 1; u <= p; ++u) {
        if (u == node || rules.forbidden(u, node)) continue;
        if (rules.forced(u, node))
            fit.push(u);
        else
            free.push_back(u);
    }
    std::vector<int> pool;
    while (static_cast<int>(pool.size()) < size && !free.empty()) {
        // The candidates in node order: one replaces the running best only
        // when its score is lower by tol (all add one parent, so the scores
        // compare the residuals in a unit-free way).
        double best = std::numeric_limits<double>::infinity();
        std::size_t pick = free.size();
        for (std::size_t i = 0; i < free.size(); ++i) {
            wide rss = 0;
            const family_kind kind = fit.try_parent(free[i], &rss);
            const double s = scorer.score_of(kind, rss, fit.size() + 1);
            if (beats(s, best, tol)) {
                best = s;
                pick = i;
            }
        }
        // pick is still one past the end, so no remaining candidate beat the infinite starting
        // score; the pool then ends with fewer than size nodes.
        if (pick == free.size()) break;
        pool.push_back(free[pick]);
        fit.push(free[pick]);
        // erase keeps the others in node order, which the tie rule above relies on in the next
        // round.
        free.erase(free.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return pool;
}

void build_pools(const family_scorer& scorer, const arc_rules& rules, int size, double tol,
                 parent_pools& out, const host_hooks& host) {
    const int p = rules.p;
    out = parent_pools{};
    out.lists.resize(static_cast<std::size_t>(p));
    out.complete.assign(static_cast<std::size_t>(p), 1);
    // One blacklist for all nodes: column j forbids node j every candidate
    // outside its pool.
    std::vector<int> outside(static_cast<std::size_t>(matrix_size(p)), 0);
    for (int j = 1; j <= p; ++j) {
        int free = 0;
        for (int u = 1; u <= p; ++u) {
            if (u == j) continue;
            if (rules.forbidden(u, j))
                outside[static_cast<std::size_t>(cell(u, j, p))] = 1;
            else if (!rules.forced(u, j))
                ++free;
        }
        // With size 2, a node with two free candidates stops here and stays complete; one with
        // four has two of them blacklisted below.
        if (free <= size) continue;
        out.complete[static_cast<std::size_t>(j - 1)] = 0;
        std::vector<char> in(static_cast<std::size_t>(p) + 1, 0);
        for (int u : pool_candidates(scorer, rules, j, size, tol)) in[static_cast<std::size_t>(u)] = 1;
        for (int u = 1; u <= p; ++u)
            if (u != j && !in[static_cast<std::size_t>(u)] && !rules.forced(u, j))
                outside[static_cast<std::size_t>(cell(u, j, p))] = 1;
    }
    arc_rules pooled = rules;
    // The copy borrows the memory of outside, which must not be resized or destroyed until the
    // loop below ends.
    pooled.blacklist = outside.data();
    memory_budget unlimited(std::numeric_limits<double>::infinity());
    parent_set_counts counts;
    for (int j = 1; j <= p; ++j)
        collect_parent_sets(scorer, pooled, j, tol, unlimited, out.lists[static_cast<std::size_t>(j - 1)],
                            counts, host);
    out.sets_visited = counts.visited;
    out.sets_kept = counts.kept;
}

}  // namespace quillet
