// The parent sets an optimal DAG may give a node, best first, and the table
// of the best of them within any allowed set.
//
// A parent set T is never needed when one of its subsets scores no worse:
// whatever predecessors allow T allow that subset too.  So only the sets that
// beat every subset of theirs by at least tol are kept, and the best set
// within any allowed set U is the first kept set of the best-first list that
// lies within U: a table over the 2^m sets of the node's m free candidates
// holds its position.
//
// The sets are scored by a search over a tree of sets, from the forced
// parents up, one free candidate added at a time.  A score bound skips whole
// branches: every set of a branch lies within some set B, so its residual sum
// is at least B's and its score at least
//   n log(RSS(B) / n) + (least penalty of a set of its size or larger);
// when that is no better than the best score among the subsets of the
// branch's root, no set of the branch is needed (de Campos and Ji, JMLR 2011,
// give such bounds for discrete scores).  The free candidates are visited in
// the order a forward selection takes them (the one that lowers the residual
// most given those before it, first), so that the candidates late in a branch
// add little and the bound cuts early.  The kept sets are then scored afresh
// with their parents in increasing node number, so their scores do not
// depend on that order.
#ifndef QUILLET_SCORE_PARENT_SETS_H
#define QUILLET_SCORE_PARENT_SETS_H

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "graph/arc_rules.h"
#include "host/hooks.h"
#include "score/family.h"

namespace quillet {

// A set of nodes: bit j - 1 for node j.
using node_set = std::uint64_t;
inline node_set node_bit(int node) { return node_set{1} << (node - 1); }

// The memory a search may still take; its tables report what they take and
// release, and one that would pass the limit throws `over_memory_limit`.
// The searches of several nodes on threads share one budget.
struct over_memory_limit {};
class memory_budget {
public:
    explicit memory_budget(double limit) : limit_(limit) {}
    void take(double bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (in_use_ + bytes > limit_) throw over_memory_limit{};
        in_use_ += bytes;
        if (in_use_ > peak_) peak_ = in_use_;
    }
    void give(double bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        in_use_ -= bytes;
    }
    double peak() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return peak_;
    }
    double in_use() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return in_use_;
    }

private:
    double limit_;
    double in_use_ = 0;
    double peak_ = 0;
    mutable std::mutex mutex_;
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

// One node's kept parent sets, best first (see the tie rule in exact.h), and
// for every set U of its free candidates the first of them within U.
struct parent_set_list {
    int node = 0;
    node_set required = 0;             // the forced parents, in every set
    node_set free = 0;                 // the other allowed parents
    std::vector<node_set> sets;        // kept sets, best first
    std::vector<double> scores;

    // Index in `sets` of the best kept set within `allowed`, or -1 when none
    // is (the forced parents are not all allowed, or no set is solvable).
    // O(p / 8).
    long best_within(node_set allowed) const {
        if ((required & ~allowed) != 0 || sets.empty()) return -1;
        const std::size_t cell = index_of(allowed);
        if (!first_short.empty()) {
            const std::uint16_t at = first_short[cell];
            return at == short_none ? -1 : static_cast<long>(at);
        }
        const std::uint32_t at = first_long[cell];
        return at == long_none ? -1 : static_cast<long>(at);
    }

    // The table's index of a set of free candidates: their bits packed in
    // node order.  O(p / 8).
    std::size_t index_of(node_set set) const {
        std::size_t index = 0;
        for (std::size_t byte = 0; byte < packed.size(); ++byte)
            index |= packed[byte][(set >> (8 * byte)) & 0xff];
        return index;
    }

    // Fills the byte tables of index_of() from `free`.  O(p).
    void pack_free_set();

    // The table of the first kept set within each set of free candidates:
    // the position in `sets`, or none; 2 bytes a cell while the list is
    // shorter than that allows, else 4.
    static constexpr std::uint16_t short_none = 0xffff;
    static constexpr std::uint32_t long_none = 0xffffffffu;
    std::vector<std::uint16_t> first_short;
    std::vector<std::uint32_t> first_long;
    // packed[b][v]: the index bits of the free candidates among nodes
    // 8b + 1 .. 8b + 8 whose bits in a set are those of v.
    std::vector<std::array<std::uint32_t, 256>> packed;
};

// The number of sets of at most `most` of m candidates: sum over k of C(m, k).
inline double sets_up_to(int m, int most) {
    if (most < 0 || m < 0) return 0;
    if (most >= m) return static_cast<double>(std::uint64_t{1} << m);
    double term = 1, sum = 1;
    for (int k = 1; k <= most; ++k) {
        term = term * (m - k + 1) / k;
        sum += term;
    }
    return sum;
}

// Whether the kept sets of a node with m free candidates, of which a set may
// hold `most` (a parent limit), are found by reading every subset of each
// visited set (2^most reads a set) rather than by two passes over the table
// of all 2^m sets (m 2^m cells): when that reads fewer cells.
inline bool kept_by_reading_subsets(int m, int most) {
    const int k = most < m ? most : m;
    if (k < 0) return true;  // no set at all
    return sets_up_to(m, k) * static_cast<double>(std::uint64_t{1} << k) <
           2.0 * m * static_cast<double>(std::uint64_t{1} << m);
}

struct parent_set_counts {
    double visited = 0;  // sets scored by the search
    double kept = 0;
};

// The kept parent sets of `node` (1-based) under the arc rules, among all sets
// of at most rules.parent_limit() parents that hold every forced parent and
// no forbidden one, and the table of the first kept set within each set of
// free candidates (2 or 4 bytes for each of the 2^m sets of m free
// candidates).
// The list is empty when no such set is solvable.  Polls `host` for a stop
// every few hundred sets.  Cost: O(k^2) for each visited set (at
// most the sum over k of C(m, k) of them) and O(m 2^m) for the table.
void collect_parent_sets(const family_scorer& scorer, const arc_rules& rules, int node,
                         double tol, memory_budget& budget, parent_set_list& out,
                         parent_set_counts& counts, const host_hooks& host);

}  // namespace quillet

#endif
