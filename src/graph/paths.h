// Reachability questions a search asks of its current graph one at a time:
// whether one node reaches another (an addition would close a cycle) and
// whether an arc has a second path beside it (its reversal would), answered
// by a depth-first search that stops at the target; and, for the passes that
// need every answer at once, each node's descendants as a bit set.
#ifndef QUILLET_GRAPH_PATHS_H
#define QUILLET_GRAPH_PATHS_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graph/dag.h"

namespace quillet {

class path_search {
public:
    explicit path_search(int p)
        : forward_(static_cast<std::size_t>(p > 0 ? p : 0), 0),
          backward_(static_cast<std::size_t>(p > 0 ? p : 0), 0),
          ahead_(static_cast<std::size_t>(p > 0 ? p : 0), 0),
          behind_(static_cast<std::size_t>(p > 0 ? p : 0), 0) {}

    // Whether `target` is `start` or lies below it along the child lists.
    // Searches down from `start` and up from `target` in turn and stops when
    // the two meet or either side runs out, so a question costs about twice
    // the smaller of the two sides.
    bool reaches(const dag& g, int start, int target) {
        if (start == target) return true;
        return meet(g, start, target, 0);
    }

    // Whether a path from `from` to `to` exists besides the arc from -> to
    // itself (the arc's reversal would then close a cycle).
    bool second_path(const dag& g, int from, int to) { return meet(g, from, to, to); }

private:
    // Whether some child of `start` (but `skip`) reaches some parent of
    // `target` (but `start` when skipping), or reaches `target` directly.
    bool meet(const dag& g, int start, int target, int skip) {
        if (++stamp_ == 0) {
            std::fill(forward_.begin(), forward_.end(), 0u);
            std::fill(backward_.begin(), backward_.end(), 0u);
            stamp_ = 1;
        }
        std::size_t ahead = 0, behind = 0, next_ahead = 0, next_behind = 0;
        forward_[static_cast<std::size_t>(start - 1)] = stamp_;
        backward_[static_cast<std::size_t>(target - 1)] = stamp_;
        for (int c = 1; c <= g.n_children(start); ++c) {
            const int child = g.child(start, c);
            if (child == skip) continue;
            if (child == target) return true;
            if (forward_[static_cast<std::size_t>(child - 1)] == stamp_) continue;
            forward_[static_cast<std::size_t>(child - 1)] = stamp_;
            ahead_[ahead++] = child;
        }
        for (int c = 1; c <= g.n_parents(target); ++c) {
            const int parent = g.parent(target, c);
            if (skip != 0 && parent == start) continue;
            if (forward_[static_cast<std::size_t>(parent - 1)] == stamp_) return true;
            if (backward_[static_cast<std::size_t>(parent - 1)] == stamp_) continue;
            backward_[static_cast<std::size_t>(parent - 1)] = stamp_;
            behind_[behind++] = parent;
        }
        // One node of each side at a time, breadth first.
        while (next_ahead < ahead && next_behind < behind) {
            const int down = ahead_[next_ahead++];
            for (int c = 1; c <= g.n_children(down); ++c) {
                const int child = g.child(down, c);
                if (backward_[static_cast<std::size_t>(child - 1)] == stamp_) return true;
                if (forward_[static_cast<std::size_t>(child - 1)] == stamp_) continue;
                forward_[static_cast<std::size_t>(child - 1)] = stamp_;
                ahead_[ahead++] = child;
            }
            const int up = behind_[next_behind++];
            for (int c = 1; c <= g.n_parents(up); ++c) {
                const int parent = g.parent(up, c);
                if (forward_[static_cast<std::size_t>(parent - 1)] == stamp_) return true;
                if (backward_[static_cast<std::size_t>(parent - 1)] == stamp_) continue;
                backward_[static_cast<std::size_t>(parent - 1)] = stamp_;
                behind_[behind++] = parent;
            }
        }
        return false;
    }

    std::vector<unsigned> forward_, backward_;  // stamps of the nodes each side reached
    std::vector<int> ahead_, behind_;           // the two breadth-first queues
    unsigned stamp_ = 0;
};

// Every node's descendants, itself included, as rows of a p x p bit matrix.
class descendant_sets {
public:
    explicit descendant_sets(int p)
        : p_(p > 0 ? p : 0), words_((static_cast<std::size_t>(p_) + 63) / 64),
          order_(static_cast<std::size_t>(p_)), pending_(static_cast<std::size_t>(p_)) {}

    // In reverse topological order a node's set is itself joined with its
    // children's.  Cost: O((p + arcs) p / 64); p^2 / 8 bytes.
    void form(const dag& g) {
        bits_.assign(static_cast<std::size_t>(p_) * words_, 0);
        std::size_t queued = 0;
        for (int v = 1; v <= p_; ++v) {
            pending_[static_cast<std::size_t>(v - 1)] = g.n_parents(v);
            if (g.n_parents(v) == 0) order_[queued++] = v;
        }
        for (std::size_t taken = 0; taken < queued; ++taken) {
            const int node = order_[taken];
            for (int c = 1; c <= g.n_children(node); ++c) {
                const int child = g.child(node, c);
                if (--pending_[static_cast<std::size_t>(child - 1)] == 0) order_[queued++] = child;
            }
        }
        for (std::size_t k = queued; k-- > 0;) {
            const int node = order_[k];
            std::uint64_t* own = own_row(node);
            own[static_cast<std::size_t>(node - 1) / 64] |= std::uint64_t{1} << ((node - 1) % 64);
            for (int c = 1; c <= g.n_children(node); ++c) {
                const std::uint64_t* sub = row(g.child(node, c));
                for (std::size_t w = 0; w < words_; ++w) own[w] |= sub[w];
            }
        }
    }

    // Whether `node` descends from `from` (or is it).
    bool descends(int from, int node) const {
        const std::uint64_t word = bits_[static_cast<std::size_t>(from - 1) * words_ +
                                         static_cast<std::size_t>(node - 1) / 64];
        return (word >> ((node - 1) % 64)) & 1u;
    }
    // Whether the arc from -> to has a second path beside it.
    bool second_path(const dag& g, int from, int to) const {
        for (int c = 1; c <= g.n_children(from); ++c) {
            const int child = g.child(from, c);
            if (child != to && descends(child, to)) return true;
        }
        return false;
    }
    std::size_t words() const { return words_; }
    const std::uint64_t* row(int node) const {
        return &bits_[static_cast<std::size_t>(node - 1) * words_];
    }

private:
    std::uint64_t* own_row(int node) { return &bits_[static_cast<std::size_t>(node - 1) * words_]; }

    int p_;
    std::size_t words_;
    std::vector<std::uint64_t> bits_;
    std::vector<int> order_, pending_;
};

}  // namespace quillet

#endif
