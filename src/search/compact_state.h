// The state of a search kept compact for large networks.
//
// The operation cache of the row path is two p x p x 3 cubes (states and
// deltas).  Most of their cells describe nothing: a deletion or a reversal
// exists only for an arc of the graph, and whether an addition is legal is a
// question about paths that needs asking only when the addition would be
// chosen.  So this state keeps
//   - per addition i -> j (p^2 cells): its cached delta and a byte of flags
//     (frozen by the lists, closed once found illegal, fresh since the last
//     rescoring of all nodes, screened: the delta is a lower bound so far);
//   - per arc of the graph (in a table beside the parent lists, moved with
//     them): its deletion and reversal deltas and flags;
//   - the graph (adjacency, parent and child lists) and the node scores.
// 9 bytes per p^2 and O(arcs) besides.  Which operations are open follows
// from these and the graph (search/compact.h says how); the moves are those
// the cubes would give.
#ifndef QUILLET_SEARCH_COMPACT_STATE_H
#define QUILLET_SEARCH_COMPACT_STATE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graph/dag.h"
#include "graph/graph.h"
#include "graph/layout.h"
#include "search/state.h"

namespace quillet {

// Flags of an addition cell.
namespace add_flag {
constexpr std::uint8_t frozen = 1;  // excluded by the lists for the whole search
constexpr std::uint8_t closed = 2;  // known to be illegal (an arc or a path blocks it)
constexpr std::uint8_t fresh = 4;   // delta formed since the last rescoring of all nodes
// The delta holds a lower bound of the cell's delta, formed from the same
// parents of its node and the same node score; the delta itself is formed
// when a decision may need it (search/compact.h).
constexpr std::uint8_t screened = 8;
}  // namespace add_flag

// Flags of an arc's deletion and reversal cells.
namespace arc_flag {
constexpr std::uint8_t whitelisted = 1;  // neither deleted nor reversed, ever
constexpr std::uint8_t rev_frozen = 2;   // the reversal would make a blacklisted arc
constexpr std::uint8_t activated = 4;    // the reversal is open whenever it is legal
constexpr std::uint8_t closed = 8;       // the reversal is known to be illegal
constexpr std::uint8_t rev_fresh = 16;   // reversal delta formed since the last rescoring
constexpr std::uint8_t interrupted = 32; // the reversal was not open at some time since it
}  // namespace arc_flag

struct arc_cell {
    double del = 0.0;
    double rev = 0.0;
    std::uint8_t flags = 0;
};

class compact_state {
public:
    // The empty graph on p nodes; `adjacency` (p x p, the caller's, zeroed
    // here) holds the graph when given.
    compact_state(int p, int* adjacency)
        : p_(p > 0 ? p : 0), graph_(p_, adjacency),
          add_delta_(static_cast<std::size_t>(matrix_size(p_)), 0.0),
          add_flags_(static_cast<std::size_t>(matrix_size(p_)), 0),
          room_(std::min(4, p_)),
          arcs_(static_cast<std::size_t>(p_) * static_cast<std::size_t>(room_)),
          node_score_(static_cast<std::size_t>(p_), 0.0) {}
    compact_state(const compact_state&) = delete;
    compact_state& operator=(const compact_state&) = delete;

    int p() const { return p_; }
    dag graph() { return graph_.view(); }
    const int* adjacency() const { return graph_.adjacency(); }
    double* node_score() { return node_score_.data(); }

    double& add_delta(int i, int j) { return add_delta_[static_cast<std::size_t>(cell(i, j, p_))]; }
    std::uint8_t& add_flags(int i, int j) {
        return add_flags_[static_cast<std::size_t>(cell(i, j, p_))];
    }
    // The arc of the slot-th parent (1-based) of node j.
    arc_cell& arc(int j, int slot) {
        return arcs_[static_cast<std::size_t>(slot - 1) * static_cast<std::size_t>(p_) +
                     static_cast<std::size_t>(j - 1)];
    }
    // The slot of parent i in j's list, 0 when i is no parent of j.  O(k).
    int slot_of(int i, int j) {
        const dag g = graph();
        for (int c = 1; c <= g.n_parents(j); ++c)
            if (g.parent(j, c) == i) return c;
        return 0;
    }

    // Additions found illegal by a path (not by an arc of their pair), which
    // a removed path may make legal again: cell positions, possibly repeated
    // or already reopened.
    std::vector<index_t>& path_closed() { return path_closed_; }

    // Appends the arc from -> to to the lists (the new parent last) with an
    // arc cell of the given flags.
    void insert_arc(int from, int to, std::uint8_t flags) {
        const dag g = graph();
        append_member(p_, from, to, g.children, g.child_count);
        append_member(p_, to, from, g.parents, g.parent_count);
        g.adj[cell(from, to, p_)] = 1;
        const int slot = g.n_parents(to);
        make_room(slot);
        arc(to, slot) = arc_cell{0.0, 0.0, flags};
    }
    // Removes the arc from -> to: the last parent of `to` moves into its slot,
    // its arc cell with it, as remove_member moves the list's member.
    void remove_arc(int from, int to) {
        const dag g = graph();
        const int slot = slot_of(from, to);
        const int last = g.n_parents(to);
        remove_member(p_, from, to, g.children, g.child_count);
        remove_member(p_, to, from, g.parents, g.parent_count);
        g.adj[cell(from, to, p_)] = 0;
        if (slot > 0) {
            arc(to, slot) = arc(to, last);
            arc(to, last) = arc_cell{};
        }
    }

    // The start state on the empty graph (set_up_compact below).  Returns
    // the history rows written.
    int set_up(const int* whitelist, const int* blacklist, const int* start, bool reversible_start,
               const search_record& record);
    // The start of a fresh search from `start` (same p): a copy of it.
    void start_from(const compact_state& start) { assign(start); }

    // Becomes a copy of `other` (same p).
    void assign(const compact_state& other) {
        graph_.assign(other.graph_);
        std::copy(other.add_delta_.begin(), other.add_delta_.end(), add_delta_.begin());
        std::copy(other.add_flags_.begin(), other.add_flags_.end(), add_flags_.begin());
        room_ = other.room_;
        arcs_ = other.arcs_;
        node_score_ = other.node_score_;
        path_closed_ = other.path_closed_;
    }

    // Clears a flag in every addition cell.  O(p^2).
    void clear_add_flag(std::uint8_t flag) {
        const std::uint8_t keep = static_cast<std::uint8_t>(~flag);
        for (std::uint8_t& f : add_flags_) f &= keep;
    }

private:
    void make_room(int slots) {
        if (slots <= room_) return;
        room_ = std::max(slots, 2 * room_);
        arcs_.resize(static_cast<std::size_t>(p_) * static_cast<std::size_t>(room_));
    }

    int p_;
    dag_store graph_;
    std::vector<double> add_delta_;
    std::vector<std::uint8_t> add_flags_;
    int room_;                     // slots per node in arcs_
    std::vector<arc_cell> arcs_;   // room_ columns of p: column c holds every node's c-th parent's arc
    std::vector<double> node_score_;
    std::vector<index_t> path_closed_;
};

// The start state on the empty graph of `s`: the whitelisted arcs inserted
// (and written as the first history rows), the additions the lists forbid
// frozen, and the start graph, when given, loaded on top with the rules of
// the row path's set-up (a start arc that conflicts with the whitelist is
// left out; its reversal is frozen when it would make a blacklisted arc, open
// once a move re-tests it, or at once with `reversible_start`).  Lists may be
// null (none).  Returns the history rows written.  Cost: O(p^2) plus one
// path search per start arc.
int set_up_compact(compact_state& s, const int* whitelist, const int* blacklist, const int* start,
                   bool reversible_start, const search_record& record);

inline int compact_state::set_up(const int* whitelist, const int* blacklist, const int* start,
                                 bool reversible_start, const search_record& record) {
    return set_up_compact(*this, whitelist, blacklist, start, reversible_start, record);
}

}  // namespace quillet

#endif
