// Parent pools of the order search: for every node a few candidate parents
// among which the best parent set within any predecessors is known exactly.
//
// Grow-shrink takes one parent at a time and stops when no single one helps,
// so where the score over parent sets is flat (few observations for many
// candidates) it can settle on a set far worse than the best: a pair of
// parents that help only together is never grown.  The pool of a node is its
// first `size` candidates in the order a forward selection over all its
// allowed candidates takes them (the one that lowers the residual most given
// those before it, ties within tol to the lower node), which puts the nodes
// that explain it, whatever their direction, first.  Among the pool the
// exact search's parent-set search (exact/parent_sets.h) collects every set
// that beats all of its subsets, with the table of the best of them within
// any set of pool candidates; a lookup of the order search then reads the
// best set within the predecessors in O(size + p / 8).  A pool that holds
// every allowed candidate answers every lookup exactly.
//
// The cost is that of the set search over at most 2^size sets a node (the
// score bound skips part of them) and a table of 2^size cells of 2 or 4
// bytes a node, so the caller keeps `size` small enough for p.
#ifndef QUILLET_ORDER_POOL_H
#define QUILLET_ORDER_POOL_H

#include <vector>

#include "score/parent_sets.h"
#include "graph/arc_rules.h"
#include "score/family.h"

namespace quillet {

// Pools name parent sets by one bit a node in a 64-bit word.
constexpr int pool_most_nodes = 64;

// The free candidates of `node` (allowed, not forced) in the order a forward
// selection from its forced parents takes them, at most `size` of them;
// candidates it cannot add (collinear with those before them, past the
// number of rows) are left out.  O(size^3 p) in extended precision.
std::vector<int> pool_candidates(const family_scorer& scorer, const arc_rules& rules, int node,
                                 int size, double tol);

struct parent_pools {
    std::vector<parent_set_list> lists;  // index node - 1
    std::vector<char> complete;          // index node - 1: the pool holds every free candidate
    double sets_visited = 0;             // sets the parent-set searches scored
    double sets_kept = 0;
};

// The pools of every node of `scorer` under `rules` (forced parents in every
// set, forbidden arcs and sets over the parent limit left out), with at
// most `size` free candidates a node.  Polls `host` for a stop while the
// sets are collected.  Cost: O(p^2) for the rules, then per node the
// selection and the set search over at most 2^size sets.
void build_pools(const family_scorer& scorer, const arc_rules& rules, int size, double tol,
                 parent_pools& out, const host_hooks& host);

}  // namespace quillet

#endif
