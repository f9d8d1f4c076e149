// The evaluation of a step that touches only what the move can change.
//
// After a move on a -> b the plain cache update visits all 3 p (p - 1) cells,
// although the rules change only a few: the additions and reversals that a
// new path closes or a removed path may reopen (products of an ancestor set
// and a descendant set), and the operations that regress a node with new
// parents (a few rows and columns).  scan_index lists exactly those cells,
// applies to each the decision of the plain update (update_cell), and then
// finds the best candidate by the plain scan's rule without reading every
// cell: it keeps the smallest open delta of every column of the cube (one
// layer, one `to`), and a column whose smallest delta cannot beat the running
// best is skipped, since the candidate rule is monotone in the candidate.
// The winner, its delta, the open count and every cell are those of the plain
// update; the native tests check this move by move.
#ifndef QUILLET_SEARCH_SCAN_H
#define QUILLET_SEARCH_SCAN_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "graph/paths.h"
#include "search/evaluate.h"

namespace quillet {

class scan_index {
public:
    explicit scan_index(int p)
        : p_(p > 0 ? p : 0),
          column_min_(3 * static_cast<std::size_t>(p_), 0.0),
          stale_(3 * static_cast<std::size_t>(p_), 1),
          marked_(static_cast<std::size_t>(cube_size(p_)), 0),
          visited_(static_cast<std::size_t>(p_), 0),
          queue_(static_cast<std::size_t>(p_), 0) {
        for (auto* set : {&anc_a_, &desc_b_, &anc_b_, &desc_a_}) set->reserve(static_cast<std::size_t>(p_));
        rules_.anc_a.assign(static_cast<std::size_t>(p_), 0);
        rules_.desc_b.assign(static_cast<std::size_t>(p_), 0);
        rules_.anc_b.assign(static_cast<std::size_t>(p_), 0);
        rules_.desc_a.assign(static_cast<std::size_t>(p_), 0);
    }

    // Reads the open cells of `cache` afresh: the open count and, lazily, the
    // column minima.  Cost: O(p^2).
    void rebuild(const op_cache& cache) {
        open_ = 0;
        for (int t = OPER_ADD; t <= OPER_REVERSE; ++t)
            for (int j = 1; j <= p_; ++j)
                for (int i = 1; i <= p_; ++i)
                    if (i != j && cache.state_at(i, j, t) == STATE_OPEN) ++open_;
        std::fill(stale_.begin(), stale_.end(), 1);
    }

    // The cache update after `last` (a move already applied to the graph),
    // visiting only the cells its rules can change.  With `keep` the index
    // follows the changes; without it the index is left stale (rebuild it).
    template <class Scorer>
    void update(Scorer& scorer, const search_state& s, double tol, const oper& last, bool keep) {
        const move_kind kind = kind_of(last.type);
        if (kind == move_kind::none) return;
        prepare_rules(kind, last, s.graph);
        collect(kind, s.cache);
        const op_cache& cache = s.cache;
        // A deletion or a reversal re-tests many cells: their answers come
        // from the graph's reachability sets, formed once for the update.
        closure_ready_ = false;
        use_closure_ = kind != move_kind::added;
        const auto invalid = [&](const oper& move) { return move_invalid(s.graph, move); };
        const index_t layer = matrix_size(p_);
        for (const std::uint32_t listed : cells_) {
            const index_t c = listed;
            marked_[static_cast<std::size_t>(c)] &= static_cast<char>(~listed_bit);
            const int t = static_cast<int>(c / layer) + 1;
            const int j = static_cast<int>((c % layer) / p_) + 1;
            const int i = static_cast<int>(c % p_) + 1;
            const bool was_open = cache.state[c] == STATE_OPEN;
            const double old_delta = cache.delta[c];
            bool rescored = false;
            const bool now_open = update_cell(scorer, rules_, s, tol, i, j, t, invalid, &rescored);
            if (rescored) marked_[static_cast<std::size_t>(c)] |= scored_bit;
            if (!keep) continue;
            open_ += static_cast<int>(now_open) - static_cast<int>(was_open);
            note_change(column(t, j), was_open, old_delta, now_open, cache.delta[c]);
        }
    }

    // Around a move applied to the cube (oper_adj sets the states of the
    // moved pair's cells): `moving` notes those cells before, `moved`
    // accounts for their new states after.
    void moving(const op_cache& cache, const oper& move) {
        pair_count_ = 0;
        if (move.type < OPER_ADD || move.type > OPER_REVERSE) return;
        for (int t = OPER_ADD; t <= OPER_REVERSE; ++t) {
            pair_[pair_count_++] = pair_cell{move.from, move.to, t, cache.state_at(move.from, move.to, t)};
            pair_[pair_count_++] = pair_cell{move.to, move.from, t, cache.state_at(move.to, move.from, t)};
        }
    }
    void moved(const op_cache& cache) {
        for (int k = 0; k < pair_count_; ++k) {
            const pair_cell& c = pair_[k];
            if (c.i == c.j) continue;
            const bool was_open = c.state == STATE_OPEN;
            const bool now_open = cache.state_at(c.i, c.j, c.t) == STATE_OPEN;
            if (was_open == now_open) continue;
            open_ += static_cast<int>(now_open) - static_cast<int>(was_open);
            stale_[column(c.t, c.j)] = 1;
        }
        pair_count_ = 0;
    }

    // Whether cell c's delta was formed by an update since forget_scored.
    bool scored_since(index_t c) const { return (marked_[static_cast<std::size_t>(c)] & scored_bit) != 0; }
    void forget_scored() {
        for (char& m : marked_) m &= static_cast<char>(~scored_bit);
    }
    int open() const { return open_; }
    // The smallest open delta of column (t, j).
    double column_min(const op_cache& cache, int t, int j) {
        const std::size_t col = column(t, j);
        if (stale_[col]) refresh_min(cache, t, j);
        return column_min_[col];
    }

    // The best open candidate by the plain scan's rule, with `incumbent` kept
    // when none wins, and the open count.
    best_move best(const op_cache& cache, double tol, const oper& incumbent) {
        best_move found;
        found.move = incumbent;
        for (int t = OPER_ADD; t <= OPER_REVERSE; ++t) {
            for (int j = 1; j <= p_; ++j) {
                const std::size_t col = column(t, j);
                if (stale_[col]) refresh_min(cache, t, j);
                if (!beats(column_min_[col], found.delta, tol)) continue;
                const int* state = &cache.state[cube(1, j, t, p_)];
                const double* delta = &cache.delta[cube(1, j, t, p_)];
                for (int i = 1; i <= p_; ++i) {
                    if (i == j || state[i - 1] != STATE_OPEN) continue;
                    if (beats(delta[i - 1], found.delta, tol)) {
                        found.delta = delta[i - 1];
                        found.move = oper{i, j, t};
                    }
                }
            }
        }
        found.open = open_;
        return found;
    }

private:
    std::size_t column(int t, int j) const {
        return static_cast<std::size_t>(t - 1) * p_ + static_cast<std::size_t>(j - 1);
    }

    void refresh_min(const op_cache& cache, int t, int j) {
        double m = std::numeric_limits<double>::infinity();
        const int* state = &cache.state[cube(1, j, t, p_)];
        const double* delta = &cache.delta[cube(1, j, t, p_)];
        for (int i = 1; i <= p_; ++i)
            if (i != j && state[i - 1] == STATE_OPEN && delta[i - 1] < m) m = delta[i - 1];
        column_min_[column(t, j)] = m;
        stale_[column(t, j)] = 0;
    }

    // A cell's change as seen by its column minimum: a new smaller value
    // lowers it at once; losing the value that was the minimum calls for a
    // fresh reading (NaN deltas never count, as they never win).
    void note_change(std::size_t col, bool was_open, double old_delta, bool now_open,
                     double new_delta) {
        if (stale_[col]) return;
        if (was_open && old_delta == column_min_[col] &&
            !(now_open && new_delta <= old_delta)) {
            stale_[col] = 1;
            return;
        }
        if (now_open && new_delta < column_min_[col]) column_min_[col] = new_delta;
    }

    // Ancestors (along parents) or descendants (along children) of `start`,
    // itself included, as a 0/1 vector and a list.
    void reach(int start, const int* table, const int* count, std::vector<int>& in,
               std::vector<int>& list) {
        std::fill(in.begin(), in.end(), 0);
        list.clear();
        list.push_back(start);
        in[static_cast<std::size_t>(start - 1)] = 1;
        for (std::size_t taken = 0; taken < list.size(); ++taken) {
            const int node = list[taken];
            for (int c = 1; c <= count[node - 1]; ++c) {
                const int member = table[cell(node, c, p_)];
                if (in[static_cast<std::size_t>(member - 1)]) continue;
                in[static_cast<std::size_t>(member - 1)] = 1;
                list.push_back(member);
            }
        }
    }

    void prepare_rules(move_kind kind, const oper& last, const dag& g) {
        rules_.kind = kind;
        rules_.a = last.from;
        rules_.b = last.to;
        reach(rules_.a, g.parents, g.parent_count, rules_.anc_a, anc_a_);
        reach(rules_.b, g.children, g.child_count, rules_.desc_b, desc_b_);
        if (kind == move_kind::reversed) {
            reach(rules_.b, g.parents, g.parent_count, rules_.anc_b, anc_b_);
            reach(rules_.a, g.children, g.child_count, rules_.desc_a, desc_a_);
        }
    }

    void mark(int i, int j, int t) {
        if (i == j) return;
        const index_t c = cube(i, j, t, p_);
        if (marked_[static_cast<std::size_t>(c)] & listed_bit) return;
        marked_[static_cast<std::size_t>(c)] |= listed_bit;
        cells_.push_back(static_cast<std::uint32_t>(c));
    }
    // The cells of a product of two node sets in layer t that a rule can
    // change: open ones for a closing rule, closed or void ones for a
    // re-testing rule (a cell in neither state is left alone by both).
    enum class wanted { open, retestable };
    void mark_product(const std::vector<int>& from, const std::vector<int>& to, int t,
                      wanted which, const op_cache& cache) {
        for (const int j : to) {
            const int* state = &cache.state[cube(1, j, t, p_)];
            for (const int i : from) {
                const int st = state[i - 1];
                const bool keep = which == wanted::open ? st == STATE_OPEN
                                                        : st != STATE_OPEN && st != STATE_FROZEN;
                if (keep) mark(i, j, t);
            }
        }
    }
    // The operations that regress `node`: additions and deletions into it,
    // reversals out of and into it.
    void mark_node(int node) {
        for (int i = 1; i <= p_; ++i) {
            mark(i, node, OPER_ADD);
            mark(i, node, OPER_DELETE);
            mark(i, node, OPER_REVERSE);
            mark(node, i, OPER_REVERSE);
        }
    }

    // Every cell for which a rule of the update can hold; the decision for
    // each is update_cell's, and every other cell is left as it is.
    void collect(move_kind kind, const op_cache& cache) {
        cells_.clear();
        const int a = rules_.a, b = rules_.b;
        switch (kind) {
        case move_kind::added:  // closes: j in Anc(a), i in Desc(b); the reversal of a -> b
            mark_product(desc_b_, anc_a_, OPER_ADD, wanted::open, cache);
            mark_product(anc_a_, desc_b_, OPER_REVERSE, wanted::open, cache);
            mark(a, b, OPER_REVERSE);
            mark_node(b);
            break;
        case move_kind::deleted:  // re-tests the same products
            mark_product(desc_b_, anc_a_, OPER_ADD, wanted::retestable, cache);
            mark_product(anc_a_, desc_b_, OPER_REVERSE, wanted::retestable, cache);
            mark_node(b);
            break;
        case move_kind::reversed:  // closes through b -> a, re-tests through a -> b
            mark_product(desc_a_, anc_b_, OPER_ADD, wanted::open, cache);
            mark_product(anc_b_, desc_a_, OPER_REVERSE, wanted::open, cache);
            mark(b, a, OPER_REVERSE);
            for (int t = OPER_ADD; t <= OPER_REVERSE; ++t) {
                mark_product(anc_a_, desc_b_, t, wanted::retestable, cache);
                mark_product(desc_b_, anc_a_, t, wanted::retestable, cache);
            }
            mark_node(a);
            mark_node(b);
            break;
        case move_kind::none:
            break;
        }
    }

    // check_acyclic's answer for one move in the current graph, with this
    // index's scratch: an addition i -> j needs both cells empty and no path
    // j ... i; a reversal of i -> j needs the edge, no j -> i, and no other
    // path i ... j; a deletion needs the edge.
    bool move_invalid(const dag& g, const oper& move) {
        const int from = move.from, to = move.to;
        switch (move.type) {
        case OPER_ADD:
            if (g.has_edge(to, from) || g.has_edge(from, to)) return true;
            return reaches(g, to, from, 0, 0);
        case OPER_REVERSE:
            if (g.has_edge(to, from) || !g.has_edge(from, to)) return true;
            return reaches(g, from, to, from, to);
        case OPER_DELETE:
            return !g.has_edge(from, to);
        default:
            return false;
        }
    }

    // Whether `target` is `start` or reachable from it along child lists,
    // skipping the single edge skip_from -> skip_to (start -> target itself).
    bool reaches(const dag& g, int start, int target, int skip_from, int skip_to) {
        if (use_closure_) {
            if (!closure_ready_) {
                closure_.form(g);
                closure_ready_ = true;
            }
            if (skip_from == 0) return closure_.descends(start, target);
            return closure_.second_path(g, start, target);
        }
        return search_path(g, start, target, skip_from, skip_to);
    }

    bool search_path(const dag& g, int start, int target, int skip_from, int skip_to) {
        if (++stamp_ == 0) {
            std::fill(visited_.begin(), visited_.end(), 0);
            stamp_ = 1;
        }
        std::size_t queued = 0;
        queue_[queued++] = start;
        visited_[static_cast<std::size_t>(start - 1)] = stamp_;
        for (std::size_t taken = 0; taken < queued; ++taken) {
            const int node = queue_[taken];
            if (node == target) return true;
            for (int c = 1; c <= g.n_children(node); ++c) {
                const int child = g.child(node, c);
                if (node == skip_from && child == skip_to) continue;
                if (visited_[static_cast<std::size_t>(child - 1)] == stamp_) continue;
                visited_[static_cast<std::size_t>(child - 1)] = stamp_;
                queue_[queued++] = child;
            }
        }
        return false;
    }

    struct pair_cell {
        int i, j, t, state;
    };

    int p_;
    int open_ = 0;
    pair_cell pair_[6] = {};
    int pair_count_ = 0;
    std::vector<double> column_min_;  // 3p: smallest open delta of each column
    std::vector<char> stale_;         // 3p: column minimum to be read afresh
    // cube: listed_bit while the cell is listed in cells_, scored_bit once an
    // update has formed its delta since forget_scored
    static constexpr char listed_bit = 1, scored_bit = 2;
    std::vector<char> marked_;
    std::vector<std::uint32_t> cells_;  // cube positions of the listed cells
    update_rules rules_{move_kind::none, 0, 0, {}, {}, {}, {}};
    std::vector<int> anc_a_, desc_b_, anc_b_, desc_a_;  // the sets as lists
    std::vector<unsigned> visited_;
    std::vector<int> queue_;
    unsigned stamp_ = 0;
    descendant_sets closure_{p_};
    bool use_closure_ = false;
    bool closure_ready_ = false;
};

// The evaluation of one step with the index: before the first move a full
// scoring (and a fresh index), after a move the targeted update and the
// column-skipping scan; the same result as evaluate().
template <class Scorer>
best_move evaluate_indexed(Scorer& scorer, const search_state& s, double tol, const oper& last,
                           const oper& incumbent, scan_index& index, const host_hooks& host) {
    if (last.type == OPER_INITIAL) {
        best_move best = evaluate(scorer, s, tol, last, incumbent, host);
        index.rebuild(s.cache);
        return best;
    }
    if (kind_of(last.type) == move_kind::none) {
        best_move none;
        none.move = incumbent;
        return none;
    }
    index.update(scorer, s, tol, last, true);
    return index.best(s.cache, tol, incumbent);
}

}  // namespace quillet

#endif
