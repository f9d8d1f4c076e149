// The parent sets an optimal DAG may give a node, best first.
//
// A parent set T is never needed when one of its subsets scores no worse:
// whatever predecessors allow T allow that subset too.  So only the sets that
// beat every subset of theirs by at least tol are kept, and the best set
// within any allowed set U is the first kept set of the best-first list that
// lies within U.
//
// The sets are visited from the forced parents up, one free candidate added
// at a time, every subset of a set before the set itself, so that the best
// score among the subsets of each visited set is known when it is scored.  A
// score bound skips whole branches: every set of a branch lies within some set
// B, so its residual sum is at least B's and its score at least
//   n log(RSS(B) / n) + (least penalty of a set of its size or larger);
// when that is no better than the best subset of the branch's root, no set of
// the branch is needed (de Campos and Ji, JMLR 2011, give such bounds for
// discrete scores).  The free candidates are visited in the order a forward
// selection takes them (the one that lowers the residual most given those
// before it, first), so that the sets at the end of each branch add little and
// the bound cuts early; the kept sets are then scored afresh with their
// parents in increasing node number, so their scores do not depend on that
// order.
#ifndef QUILLET_EXACT_PARENT_SETS_H
#define QUILLET_EXACT_PARENT_SETS_H

#include <cstdint>
#include <vector>

#include "graph/arc_rules.h"
#include "score/family.h"

namespace quillet {

// A set of nodes: bit j - 1 for node j.
using node_set = std::uint64_t;
inline node_set node_bit(int node) { return node_set{1} << (node - 1); }

// The memory a search may still take; its tables report what they take and
// release, and one that would pass the limit throws `over_memory_limit`.
struct over_memory_limit {};
class memory_budget {
public:
    explicit memory_budget(double limit) : limit_(limit) {}
    void take(double bytes) {
        if (in_use_ + bytes > limit_) throw over_memory_limit{};
        in_use_ += bytes;
        if (in_use_ > peak_) peak_ = in_use_;
    }
    void give(double bytes) { in_use_ -= bytes; }
    double peak() const { return peak_; }
    double in_use() const { return in_use_; }

private:
    double limit_;
    double in_use_ = 0;
    double peak_ = 0;
};

// Bytes taken from a budget and given back when the holder goes.
class budget_hold {
public:
    explicit budget_hold(memory_budget& budget) : budget_(budget) {}
    ~budget_hold() { budget_.give(bytes_); }
    budget_hold(const budget_hold&) = delete;
    budget_hold& operator=(const budget_hold&) = delete;
    void take(double bytes) {
        budget_.take(bytes);
        bytes_ += bytes;
    }

private:
    memory_budget& budget_;
    double bytes_ = 0;
};

// One node's kept parent sets, best first (see the tie rule in exact.h).
struct parent_set_list {
    int node = 0;
    node_set required = 0;            // the forced parents, in every set
    std::vector<node_set> sets;
    std::vector<double> scores;

    // Index of the best kept set within `allowed`, or -1 when none is (the
    // forced parents are not all allowed, or no set of the node is solvable).
    // O(position of that set).
    long best_within(node_set allowed) const {
        if ((required & ~allowed) != 0) return -1;
        const node_set outside = ~allowed;
        const std::size_t count = sets.size();
        for (std::size_t i = 0; i < count; ++i)
            if ((sets[i] & outside) == 0) return static_cast<long>(i);
        return -1;
    }
    double bytes() const {
        return static_cast<double>(sets.capacity() * sizeof(node_set) +
                                   scores.capacity() * sizeof(double));
    }
};

struct parent_set_counts {
    double visited = 0;  // sets scored by the search
    double kept = 0;
};

// The kept parent sets of `node` (1-based) under the arc rules: all sets of at
// most rules.parent_limit() parents that hold every forced parent and no
// forbidden one.  The list is empty when no such set is solvable.  Checks for
// a user interrupt every few hundred sets.  Cost: O((p + k)^2) per visited
// set, at most the sum over k of C(free candidates, k) of them.
void collect_parent_sets(const family_scorer& scorer, const arc_rules& rules, int node,
                         double tol, memory_budget& budget, parent_set_list& out,
                         parent_set_counts& counts);

}  // namespace quillet

#endif
