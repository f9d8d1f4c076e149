// The hill climb on the compact state (search/compact_state.h), written once
// for both scorers, making the moves the cube search of search/cube_search.h
// makes, with the same members, so that the driver and the restarts
// (search/restart.h) are written once for both.
//
// What is open.  In the cubes an addition is open exactly when the lists
// allow it and it is legal (no arc between its nodes, no path closing a
// cycle); a deletion exactly when its arc is present and not whitelisted; a
// reversal when its arc is present, the lists allow it, it is legal (no
// second path) and it has been opened once: the reversal of an arc the
// search added opens with it, that of a start arc stays void until a cache
// update re-tests it (or opens at once with reversible start arcs).  The
// cache updates close exactly the operations a new path makes illegal and
// re-test a superset of those a removed path frees, so those are invariants.
// Here they are read, not stored: legality is asked only of a candidate that
// would win the scan, by a path search, and a candidate found illegal is
// marked closed until a removed path may have freed it (the cube search's
// re-test rule on the marked cells only).  A column of the scan is skipped
// when its smallest candidate delta cannot win, as in search/scan.h.
//
// What is cached.  Every delta of an operation that regresses a node is
// formed again whenever that node's parents change, whether the operation
// is open or not, so when a closed cell reopens its delta is the one the
// cube search forms on reopening (the same regression against the same node
// score).  Once all nodes are rescored (a restart), a delta formed before
// stays as it is in the cubes until its operation is rescored or reopened;
// the search then follows which cells the cube search would have formed
// again (scored_since) and forms them at that point.
//
// Cost per move: the regressions of the operations at the one or two nodes
// whose parents changed (p additions each, plus their arcs), a path search
// for each candidate that would win, a scan of 3p column minima, and after a
// deletion or a reversal one pass over the arcs and the cells marked closed.
// Nothing is proportional to p^2 but the full evaluation before the first
// move, a weighted draw, and the rescoring of a restart.
#ifndef QUILLET_SEARCH_COMPACT_H
#define QUILLET_SEARCH_COMPACT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/hooks.h"
#include "graph/paths.h"
#include "score/score.h"
#include "search/climb.h"
#include "search/compact_state.h"
#include "search/draw.h"
#include "search/progress.h"
#include "search/evaluate.h"
#include "search/recheck.h"
#include "search/restart.h"

namespace quillet {

namespace compact_detail {

// A node set as marks (current when mark == stamp) and a list.
class node_set {
public:
    explicit node_set(int p) : mark_(static_cast<std::size_t>(p > 0 ? p : 0), 0) {}
    bool has(int v) const { return mark_[static_cast<std::size_t>(v - 1)] == stamp_; }
    const std::vector<int>& list() const { return list_; }
    // `start` and everything reached from it along the rows of `table`.
    void reach(int p, int start, const int* table, const int* count) {
        if (++stamp_ == 0) {
            std::fill(mark_.begin(), mark_.end(), 0u);
            stamp_ = 1;
        }
        list_.clear();
        list_.push_back(start);
        mark_[static_cast<std::size_t>(start - 1)] = stamp_;
        for (std::size_t taken = 0; taken < list_.size(); ++taken) {
            const int node = list_[taken];
            for (int c = 1; c <= count[node - 1]; ++c) {
                const int member = table[cell(node, c, p)];
                if (has(member)) continue;
                mark_[static_cast<std::size_t>(member - 1)] = stamp_;
                list_.push_back(member);
            }
        }
    }

private:
    std::vector<unsigned> mark_;
    unsigned stamp_ = 0;
    std::vector<int> list_;
};

// What the bracket of an addition's fit says of the delta the unscreened
// search would store (settled_change of its change against `before`, the
// node's score, a real fit): `defer` when that delta is at least *value and
// nothing else depends on forming it now; `known` when it is *value (a change
// zeroed below tol); `form` when the fit must be formed at once (no sure
// bracket, a stand-in score within it, or a change within the rounding bound
// `bound` of tol, which settled_change may hand to the rows).
enum class screen_verdict { defer, known, form };

inline screen_verdict screen_addition(const score_bracket& fit_bracket, double before, double tol,
                                      double bound, double* value) {
    if (!fit_bracket.sure) return screen_verdict::form;
    const auto within = [&](double score) { return fit_bracket.low <= score && score <= fit_bracket.high; };
    if (within(SCORE_UNSOLVABLE) || within(SCORE_EXACT_FIT)) return screen_verdict::form;
    // Rounding is monotone: the stored change lies between these two.
    const double low = fit_bracket.low - before, high = fit_bracket.high - before;
    *value = low;
    if (!(tol > 0)) return screen_verdict::defer;
    const double size = std::max(std::fabs(low), std::fabs(high)) + tol;
    const double eps = std::numeric_limits<double>::epsilon();
    // settled_change's room, and past the rounding of its own tests.
    const double room = 1.001 * (bound + 4 * eps * size) + 8 * eps * size;
    const bool clear_above = high < tol - room || low > tol + room;
    const bool clear_below = high < -tol - room || low > -tol + room;
    if (!clear_above || !clear_below) return screen_verdict::form;
    if (low > -tol && high < tol) {
        *value = 0.0;
        return screen_verdict::known;
    }
    return screen_verdict::defer;
}

}  // namespace compact_detail

template <class Scorer>
class compact_search {
public:
    static constexpr bool on_rows = rechecked_scorer<Scorer>::value;
    using scorer_type = Scorer;
    using state_type = compact_state;
    using found_type = compact_state;  // what the restarts start again from

    compact_search(Scorer& scorer, const search_settings& settings, compact_state& s)
        : scorer_(scorer), settings_(settings), s_(s), p_(s.p()), g_(s.graph()),
          view_{g_, op_cache{p_, nullptr, nullptr}, s.node_score()},
          column_min_(3 * static_cast<std::size_t>(p_), 0.0),
          stale_(3 * static_cast<std::size_t>(p_), 1),
          blocks_((p_ + block - 1) / block),
          block_min_(static_cast<std::size_t>(p_) * blocks_, 0.0),
          block_stale_(static_cast<std::size_t>(p_) * blocks_, 1), paths_(p_), closure_(p_),
          anc_a_(p_), desc_b_(p_), anc_b_(p_), desc_a_(p_),
          screening_(on_rows && settings.screen && !settings.draw) {}

    // The restarts' view of the state (search/restart.h).
    static void restore(compact_state& work, compact_state& found) { work.assign(found); }
    static compact_state& found_of(compact_state& s) { return s; }
    static int nodes_of(compact_state& found) { return found.p(); }
    static const double* scores_of(compact_state& found) { return found.node_score(); }

    // The state was replaced by a restored copy: every column minimum is read
    // afresh and no rescoring is followed.
    void restored() {
        std::fill(stale_.begin(), stale_.end(), 1);
        std::fill(block_stale_.begin(), block_stale_.end(), 1);
        following_ = false;
    }

    // One greedy search from the current state, as climb() makes it: each step
    // the best open operation (or a weighted draw), stopping when its delta is
    // not below thr; the moves from `start_row` on.  `last` is the move before
    // the first step (OPER_INITIAL: a full evaluation first) and ends as the
    // last move.  Returns the history rows in use; `reason`, when given, says
    // why the search ended.
    int climb(const search_record& record, oper& last, int start_row, stop_reason* reason);

    // The cache update after `move` was applied (and the node scores refreshed).
    void follow(const oper& move);
    // Every operation scored from scratch (before a search's first move).
    void full_evaluation();
    // Applies `move` to the graph and to the cells of its node pair.
    void apply(const oper& move);
    // Whether `move` is open (a perturbation draws until it is).
    bool is_open(const oper& move);
    // Whether any operation is open.
    bool has_open_operation();
    // Called once every node has been rescored while the cached deltas stay
    // (a restart): from now on the search follows which deltas the cube
    // search forms again.  Cost: O(p^2) and the regressions of the cells it
    // would form again on reopening.
    void rescored_all();

    // Whether the cube search formed the delta of cell c (a cube position)
    // since the last rescoring of all nodes.
    bool scored_since(index_t c) const;

    // Forms the delta of every screened addition (before the node scores
    // change under the cells, as in a restart's rescoring).  Cost: one fit
    // per screened cell.
    void form_screened_deltas();
    // Additions whose delta was kept as a bound when formed, and those of
    // them formed later because a decision needed them.
    long long additions_screened() const { return screened_; }
    long long screened_formed() const { return screened_formed_; }
    // Additions whose delta was formed at once by a cache update.
    long long additions_formed() const { return formed_; }

private:
    using recheck_type = std::conditional_t<on_rows, row_recheck<compact_search>, char>;

    bool full(int node) const {
        return settings_.max_parents >= 0 && g_.n_parents(node) >= settings_.max_parents;
    }
    bool blacklisted(int from, int to) const {
        return settings_.blacklist != nullptr && settings_.blacklist[cell(from, to, p_)] == 1;
    }
    std::size_t column(int t, int j) const {
        return static_cast<std::size_t>(t - 1) * p_ + static_cast<std::size_t>(j - 1);
    }
    // The block of `block` additions i -> j holding i (0-based within column j).
    std::size_t block_of(int i, int j) const {
        return static_cast<std::size_t>(j - 1) * blocks_ + static_cast<std::size_t>((i - 1) / block);
    }
    // An addition cell's delta or candidacy changed: its block and column
    // minima are read afresh when next asked for.
    void add_cell_changed(int i, int j) {
        block_stale_[block_of(i, j)] = 1;
        stale_[column(OPER_ADD, j)] = 1;
    }
    double block_min(int first, int j);
    bool deletable(const arc_cell& a) const { return !(a.flags & arc_flag::whitelisted); }
    bool reversible(const arc_cell& a, int tail) const {
        return (a.flags & arc_flag::activated) &&
               !(a.flags & (arc_flag::whitelisted | arc_flag::rev_frozen | arc_flag::closed)) &&
               !full(tail);
    }
    bool addable(int i, int j) { return !(s_.add_flags(i, j) & (add_flag::frozen | add_flag::closed)); }
    bool screened(int i, int j) { return (s_.add_flags(i, j) & add_flag::screened) != 0; }
    // The delta of the screened addition i -> j, as refresh_node would have
    // stored it (its bracket ruled out the rows and the rounding record).
    void form_screened(int i, int j);

    double delta_of(const oper& move) {
        if constexpr (on_rows) {
            return settled_delta(scorer_, view_, move, settings_.tol);
        } else {
            int info = 0;
            return move_delta(scorer_, g_, s_.node_score(), move, settings_.tol, &info);
        }
    }

    void refresh_node(int v, interrupt_pacer* pacer);
    void refresh_arc_column(int j);
    void refresh_add_column(int j);
    double column_min(int t, int j) {
        const std::size_t col = column(t, j);
        if (stale_[col]) {
            if (t == OPER_ADD) refresh_add_column(j);
            else refresh_arc_column(j);
        }
        return column_min_[col];
    }
    // The parents of j in increasing order, with their slots.
    const std::vector<std::pair<int, int>>& sorted_arcs(int j) {
        sorted_.clear();
        for (int c = 1; c <= g_.n_parents(j); ++c) sorted_.emplace_back(g_.parent(j, c), c);
        std::sort(sorted_.begin(), sorted_.end());
        return sorted_;
    }

    // Legality of a candidate about to win; an illegal one is marked closed.
    bool legal(const oper& move);
    void close_addition(int i, int j, bool by_path);
    void reopen_addition(int i, int j);

    best_move best_plain();
    checked_best best_rows(recheck_type& rows);
    bool draw(double best, int step, oper* chosen, double* chosen_delta);
    void retest_after_removal(move_kind kind);
    void follow_new_paths(move_kind kind);
    void refresh_add_cell(int i, int j);
    void refresh_rev_cell(int i, int j);

    Scorer& scorer_;
    search_settings settings_;
    compact_state& s_;
    int p_;
    dag g_;
    search_state view_;  // the graph and node scores as a search_state (no cubes)
    std::vector<double> column_min_;  // 3p: smallest candidate delta of each column
    std::vector<char> stale_;
    // The additions of a column in blocks of `block` `from` nodes, with the
    // smallest candidate delta of each, so that the scan of a column skips
    // the blocks that cannot win as it skips the columns.
    static constexpr int block = 64;
    int blocks_;
    std::vector<double> block_min_;  // p x blocks_
    std::vector<char> block_stale_;
    path_search paths_;
    descendant_sets closure_;
    compact_detail::node_set anc_a_, desc_b_, anc_b_, desc_a_;
    std::vector<std::pair<int, int>> sorted_;
    std::vector<int> candidates_;  // scratch of a block's additions
    std::vector<fit> fits_;
    bool screening_;
    std::vector<score_bracket> brackets_;  // scratch of a block's brackets
    long long screened_ = 0, screened_formed_ = 0, formed_ = 0;
    // Since the last rescoring of all nodes (restarts only): whether it is
    // followed, the nodes rescored since, and per node j the nodes i whose
    // addition i -> j was illegal at some time since (bit rows of p).
    bool following_ = false;
    std::vector<char> refreshed_since_;
    std::vector<std::uint64_t> was_illegal_;
    std::size_t words_ = 0;
    std::vector<std::uint64_t> new_desc_;
};

// The smallest candidate delta of the additions first .. first + block - 1 into j.
template <class Scorer>
double compact_search<Scorer>::block_min(int first, int j) {
    const std::size_t at = block_of(first, j);
    if (block_stale_[at]) {
        double m = std::numeric_limits<double>::infinity();
        const int last = std::min(p_, first + block - 1);
        for (int i = first; i <= last; ++i) {
            if (i == j || !addable(i, j)) continue;
            const double d = s_.add_delta(i, j);
            if (d < m) m = d;
        }
        block_min_[at] = m;
        block_stale_[at] = 0;
    }
    return block_min_[at];
}

template <class Scorer>
void compact_search<Scorer>::refresh_add_column(int j) {
    double m = std::numeric_limits<double>::infinity();
    for (int first = 1; first <= p_; first += block) {
        const double b = block_min(first, j);
        if (b < m) m = b;
    }
    column_min_[column(OPER_ADD, j)] = m;
    stale_[column(OPER_ADD, j)] = 0;
}

template <class Scorer>
void compact_search<Scorer>::refresh_arc_column(int j) {
    double del = std::numeric_limits<double>::infinity(), rev = del;
    for (int c = 1; c <= g_.n_parents(j); ++c) {
        const arc_cell& a = s_.arc(j, c);
        if (deletable(a) && a.del < del) del = a.del;
        if (reversible(a, g_.parent(j, c)) && a.rev < rev) rev = a.rev;
    }
    column_min_[column(OPER_DELETE, j)] = del;
    column_min_[column(OPER_REVERSE, j)] = rev;
    stale_[column(OPER_DELETE, j)] = 0;
    stale_[column(OPER_REVERSE, j)] = 0;
}

// Every delta that regresses v: the additions into v (but from its parents,
// whose delta is never read while they are), the deletions and reversals of
// the arcs into v and the reversals of the arcs out of v.
template <class Scorer>
void compact_search<Scorer>::refresh_node(int v, interrupt_pacer* pacer) {
    if (following_) refreshed_since_[static_cast<std::size_t>(v - 1)] = 1;
    const std::uint8_t fresh = following_ ? add_flag::fresh : std::uint8_t{0};
    // A node at its parent limit takes no addition: its additions are formed
    // when it loses a parent.
    if (!full(v)) {
        double m = std::numeric_limits<double>::infinity();
        for (int first = 1; first <= p_; first += block) {
            double bm = std::numeric_limits<double>::infinity();
            const int last = std::min(p_, first + block - 1);
            // The block's fits in one call, then each cell's delta.
            candidates_.clear();
            for (int i = first; i <= last; ++i)
                if (i != v && !(s_.add_flags(i, v) & add_flag::frozen) && !g_.has_edge(i, v))
                    candidates_.push_back(i);
            const int count = static_cast<int>(candidates_.size());
            const double before = s_.node_score()[v - 1];
            bool bracketed = false;
            if constexpr (on_rows) {
                // The block's brackets first; a cell is formed at once only
                // when its bracket cannot stand for it, in the order of the
                // cells (each formed fit may widen the rounding record that
                // the later cells' tests read).
                if (screening_ && count > 0 && before != SCORE_UNSOLVABLE && before != SCORE_EXACT_FIT) {
                    brackets_.resize(static_cast<std::size_t>(block));
                    bracketed = scorer_.bracket_each_parent(g_, v, first, last, brackets_.data());
                }
            }
            if (!bracketed) {
                fits_.resize(candidates_.size());
                if constexpr (on_rows) {
                    scorer_.with_each_parent(g_, v, candidates_.data(), count, fits_.data());
                } else {
                    for (int c = 0; c < count; ++c) fits_[c] = scorer_.with_parent(g_, v, candidates_[c]);
                }
            }
            for (int c = 0; c < count; ++c) {
                const int i = candidates_[static_cast<std::size_t>(c)];
                std::uint8_t& f = s_.add_flags(i, v);
                f &= static_cast<std::uint8_t>(~add_flag::screened);
                double d = 0.0;
                compact_detail::screen_verdict verdict = compact_detail::screen_verdict::form;
                if constexpr (on_rows) {
                    if (bracketed) {
                        const score_bracket& b = brackets_[static_cast<std::size_t>(i - first)];
                        if (b.sure && scorer_.leaves_record(v, i, b))
                            verdict = compact_detail::screen_addition(b, before, settings_.tol,
                                                                      scorer_.rounding_bound(), &d);
                    }
                }
                if (verdict == compact_detail::screen_verdict::defer) {
                    f |= add_flag::screened;
                    ++screened_;
                } else if (verdict == compact_detail::screen_verdict::form) {
                    ++formed_;
                    const fit formed = bracketed ? scorer_.with_parent(g_, v, i) : fits_[c];
                    const double change = node_change(before, formed.score);
                    if constexpr (on_rows) {
                        d = settled_change(scorer_, view_, oper{i, v, OPER_ADD}, change, settings_.tol);
                    } else {
                        d = zero_small(change, settings_.tol);
                    }
                }
                s_.add_delta(i, v) = d;
                f |= fresh;
                if (!(f & add_flag::closed) && d < bm) bm = d;
                if (pacer != nullptr) pacer->tick();
            }
            block_min_[block_of(first, v)] = bm;
            block_stale_[block_of(first, v)] = 0;
            if (bm < m) m = bm;
        }
        column_min_[column(OPER_ADD, v)] = m;
        stale_[column(OPER_ADD, v)] = 0;
    } else {
        stale_[column(OPER_ADD, v)] = 1;
        for (int first = 1; first <= p_; first += block) block_stale_[block_of(first, v)] = 1;
    }
    for (int c = 1; c <= g_.n_parents(v); ++c) {
        const int i = g_.parent(v, c);
        arc_cell& a = s_.arc(v, c);
        if (a.flags & arc_flag::whitelisted) continue;
        a.del = delta_of(oper{i, v, OPER_DELETE});
        if (!(a.flags & arc_flag::rev_frozen)) {
            a.rev = delta_of(oper{i, v, OPER_REVERSE});
            if (following_) a.flags |= arc_flag::rev_fresh;
        }
    }
    refresh_arc_column(v);
    for (int c = 1; c <= g_.n_children(v); ++c) {
        const int child = g_.child(v, c);
        arc_cell& a = s_.arc(child, s_.slot_of(v, child));
        if (!(a.flags & (arc_flag::whitelisted | arc_flag::rev_frozen))) {
            a.rev = delta_of(oper{v, child, OPER_REVERSE});
            if (following_) a.flags |= arc_flag::rev_fresh;
        }
        refresh_arc_column(child);
    }
}

template <class Scorer>
void compact_search<Scorer>::full_evaluation() {
    // Long enough to check for an interrupt inside it.
    interrupt_pacer pacer(host_of(settings_));
    for (int v = 1; v <= p_; ++v) refresh_node(v, &pacer);
}

template <class Scorer>
void compact_search<Scorer>::form_screened(int i, int j) {
    const fit formed = scorer_.with_parent(g_, j, i);
    s_.add_delta(i, j) = zero_small(node_change(s_.node_score()[j - 1], formed.score), settings_.tol);
    s_.add_flags(i, j) &= static_cast<std::uint8_t>(~add_flag::screened);
    ++screened_formed_;
    add_cell_changed(i, j);
}

// A node at its parent limit keeps the cells of its earlier parents, and a
// parent's own addition the cell of its node's earlier parents (the arc was
// made by a perturbation or given): neither is read before the node's next
// refresh forms it again.
template <class Scorer>
void compact_search<Scorer>::form_screened_deltas() {
    for (int j = 1; j <= p_; ++j) {
        if (full(j)) continue;
        for (int i = 1; i <= p_; ++i)
            if (i != j && screened(i, j) && !g_.has_edge(i, j)) form_screened(i, j);
    }
}

template <class Scorer>
void compact_search<Scorer>::close_addition(int i, int j, bool by_path) {
    std::uint8_t& f = s_.add_flags(i, j);
    if (f & add_flag::closed) return;
    f |= add_flag::closed;
    if (by_path) s_.path_closed().push_back(cell(i, j, p_));
    if (!(s_.add_delta(i, j) > block_min_[block_of(i, j)])) add_cell_changed(i, j);
}

template <class Scorer>
void compact_search<Scorer>::reopen_addition(int i, int j) {
    std::uint8_t& f = s_.add_flags(i, j);
    if (!(f & add_flag::closed)) return;
    f &= static_cast<std::uint8_t>(~add_flag::closed);
    const double d = s_.add_delta(i, j);
    const std::size_t at = block_of(i, j), col = column(OPER_ADD, j);
    if (!block_stale_[at] && d < block_min_[at]) block_min_[at] = d;
    if (!stale_[col] && d < column_min_[col]) column_min_[col] = d;
}

template <class Scorer>
bool compact_search<Scorer>::legal(const oper& move) {
    const int i = move.from, j = move.to;
    if (move.type == OPER_ADD) {
        if (g_.has_edge(i, j) || g_.has_edge(j, i)) {
            close_addition(i, j, false);
            return false;
        }
        if (paths_.reaches(g_, j, i)) {
            close_addition(i, j, true);
            return false;
        }
        return true;
    }
    if (move.type == OPER_REVERSE) {
        if (!paths_.second_path(g_, i, j)) return true;
        s_.arc(j, s_.slot_of(i, j)).flags |= arc_flag::closed;
        refresh_arc_column(j);
        return false;
    }
    return true;
}

// Mirrors oper_adj on the graph and on the cells of the moved pair: a new
// arc's reversal opens with it unless it would make a blacklisted arc; the
// pair's additions close while an arc joins them and are candidates again
// once it is gone (legal or not, which is asked when they would win).
template <class Scorer>
void compact_search<Scorer>::apply(const oper& move) {
    const int from = move.from, to = move.to;
    const auto new_arc_flags = [&](int tail, int head) {
        return blacklisted(head, tail) ? arc_flag::rev_frozen : arc_flag::activated;
    };
    switch (move.type) {
    case OPER_ADD:
        s_.insert_arc(from, to, new_arc_flags(from, to));
        close_addition(from, to, false);
        close_addition(to, from, false);
        break;
    case OPER_DELETE:
        s_.remove_arc(from, to);
        reopen_addition(from, to);
        reopen_addition(to, from);
        break;
    case OPER_REVERSE:
        s_.remove_arc(from, to);
        s_.insert_arc(to, from, new_arc_flags(to, from));
        close_addition(from, to, false);
        close_addition(to, from, false);
        break;
    default:
        return;
    }
    for (int t = OPER_ADD; t <= OPER_REVERSE; ++t) {
        stale_[column(t, from)] = 1;
        stale_[column(t, to)] = 1;
    }
}

// After a deletion or reversal of a -> b (graph after the move), the cube
// search re-tests the additions {i, j} with i in Desc(b) and j in Anc(a) and
// the reversals {i, j} with i in Anc(a) and j in Desc(b) (after a reversal
// both conditions for every kind).  Here that reopens the marked additions it
// selects and opens or reopens the reversals it selects.
template <class Scorer>
void compact_search<Scorer>::retest_after_removal(move_kind kind) {
    const bool both = kind == move_kind::reversed;
    const auto selects_addition = [&](int i, int j) {
        return (desc_b_.has(i) && anc_a_.has(j)) || (both && anc_a_.has(i) && desc_b_.has(j));
    };
    const auto selects_reversal = [&](int i, int j) {
        return (anc_a_.has(i) && desc_b_.has(j)) || (both && desc_b_.has(i) && anc_a_.has(j));
    };
    std::vector<index_t>& marked = s_.path_closed();
    std::size_t kept = 0;
    for (const index_t c : marked) {
        const int i = static_cast<int>(c % p_) + 1, j = static_cast<int>(c / p_) + 1;
        if (!(s_.add_flags(i, j) & add_flag::closed)) continue;  // reopened already
        if (selects_addition(i, j)) {
            reopen_addition(i, j);
        } else {
            marked[kept++] = c;
        }
    }
    marked.resize(kept);
    for (int j = 1; j <= p_; ++j) {
        bool changed = false;
        for (int c = 1; c <= g_.n_parents(j); ++c) {
            arc_cell& a = s_.arc(j, c);
            const bool waiting = !(a.flags & arc_flag::activated) || (a.flags & arc_flag::closed);
            if (!waiting || (a.flags & (arc_flag::whitelisted | arc_flag::rev_frozen))) continue;
            if (!selects_reversal(g_.parent(j, c), j)) continue;
            a.flags = static_cast<std::uint8_t>((a.flags | arc_flag::activated) & ~arc_flag::closed);
            changed = true;
        }
        if (changed) refresh_arc_column(j);
    }
}

// Re-forms, while restarts follow the rescoring, the addition i -> j the cube
// search will form again on reopening.
template <class Scorer>
void compact_search<Scorer>::refresh_add_cell(int i, int j) {
    std::uint8_t& f = s_.add_flags(i, j);
    if ((f & (add_flag::frozen | add_flag::fresh)) || g_.has_edge(i, j) || full(j)) return;
    s_.add_delta(i, j) = delta_of(oper{i, j, OPER_ADD});
    f = static_cast<std::uint8_t>((f | add_flag::fresh) & ~add_flag::screened);
    add_cell_changed(i, j);
}

template <class Scorer>
void compact_search<Scorer>::refresh_rev_cell(int i, int j) {
    arc_cell& a = s_.arc(j, s_.slot_of(i, j));
    a.flags |= arc_flag::interrupted;
    if (a.flags & (arc_flag::whitelisted | arc_flag::rev_frozen | arc_flag::rev_fresh)) return;
    a.rev = delta_of(oper{i, j, OPER_REVERSE});
    a.flags |= arc_flag::rev_fresh;
    refresh_arc_column(j);
}

// While restarts follow the rescoring: the additions and reversals that the
// arc x -> y just created makes illegal are closed in the cubes and will be
// formed again when reopened; note them and form them now.
template <class Scorer>
void compact_search<Scorer>::follow_new_paths(move_kind kind) {
    const bool added = kind == move_kind::added;
    const int x = added ? anc_a_.list().front() : anc_b_.list().front();
    const compact_detail::node_set& anc_x = added ? anc_a_ : anc_b_;
    const compact_detail::node_set& desc_y = added ? desc_b_ : desc_a_;
    const int y = desc_y.list().front();
    // The addition x -> y itself (its arc is present) and every w -> u with
    // u in Anc(x), w in Desc(y) (a cycle u ... x -> y ... w).
    was_illegal_[static_cast<std::size_t>(y - 1) * words_ + static_cast<std::size_t>(x - 1) / 64] |=
        std::uint64_t{1} << ((x - 1) % 64);
    std::fill(new_desc_.begin(), new_desc_.end(), 0);
    for (const int w : desc_y.list())
        new_desc_[static_cast<std::size_t>(w - 1) / 64] |= std::uint64_t{1} << ((w - 1) % 64);
    for (const int u : anc_x.list()) {
        std::uint64_t* row = &was_illegal_[static_cast<std::size_t>(u - 1) * words_];
        for (std::size_t w = 0; w < words_; ++w) {
            std::uint64_t fresh_bits = new_desc_[w] & ~row[w];
            row[w] |= new_desc_[w];
            while (fresh_bits != 0) {
                const int bit = __builtin_ctzll(fresh_bits);
                fresh_bits &= fresh_bits - 1;
                const int node = static_cast<int>(w * 64) + bit + 1;
                if (node != u) refresh_add_cell(node, u);
            }
        }
    }
    // Reversals of arcs i -> j with i in Anc(x), j in Desc(y): a second path
    // i ... x -> y ... j, but for x -> y itself, whose second path is asked.
    for (int j = 1; j <= p_; ++j) {
        if (!desc_y.has(j)) continue;
        for (int c = 1; c <= g_.n_parents(j); ++c) {
            const int i = g_.parent(j, c);
            if (!anc_x.has(i) || (s_.arc(j, c).flags & arc_flag::interrupted)) continue;
            if (i == x && j == y && !paths_.second_path(g_, x, y)) continue;
            refresh_rev_cell(i, j);
        }
    }
}

template <class Scorer>
void compact_search<Scorer>::follow(const oper& move) {
    const move_kind kind = kind_of(move.type);
    if (kind == move_kind::none) return;
    const int a = move.from, b = move.to;
    if (kind != move_kind::added || following_) {
        anc_a_.reach(p_, a, g_.parents, g_.parent_count);
        desc_b_.reach(p_, b, g_.children, g_.child_count);
    }
    if (kind != move_kind::added) retest_after_removal(kind);
    if (following_ && kind != move_kind::deleted) {
        if (kind == move_kind::reversed) {
            anc_b_.reach(p_, b, g_.parents, g_.parent_count);
            desc_a_.reach(p_, a, g_.children, g_.child_count);
        }
        follow_new_paths(kind);
    }
    refresh_node(b, nullptr);
    if (kind == move_kind::reversed) refresh_node(a, nullptr);
}

template <class Scorer>
void compact_search<Scorer>::rescored_all() {
    following_ = true;
    words_ = (static_cast<std::size_t>(p_) + 63) / 64;
    refreshed_since_.assign(static_cast<std::size_t>(p_), 0);
    new_desc_.assign(words_, 0);
    s_.clear_add_flag(add_flag::fresh);
    // What is not open now is formed again by the cube search when it opens.
    closure_.form(g_);
    was_illegal_.assign(static_cast<std::size_t>(p_) * words_, 0);
    for (int j = 1; j <= p_; ++j) {
        std::uint64_t* row = &was_illegal_[static_cast<std::size_t>(j - 1) * words_];
        const std::uint64_t* below = closure_.row(j);
        for (std::size_t w = 0; w < words_; ++w) row[w] = below[w];
        for (int c = 1; c <= g_.n_parents(j); ++c) {
            const int i = g_.parent(j, c);
            row[static_cast<std::size_t>(i - 1) / 64] |= std::uint64_t{1} << ((i - 1) % 64);
        }
        for (int i = 1; i <= p_; ++i)
            if (i != j && closure_.descends(j, i)) refresh_add_cell(i, j);
    }
    for (int j = 1; j <= p_; ++j) {
        for (int c = 1; c <= g_.n_parents(j); ++c) {
            arc_cell& a = s_.arc(j, c);
            const int i = g_.parent(j, c);
            a.flags &= static_cast<std::uint8_t>(~(arc_flag::rev_fresh | arc_flag::interrupted));
            const bool open = (a.flags & arc_flag::activated) &&
                              !(a.flags & (arc_flag::whitelisted | arc_flag::rev_frozen)) &&
                              !closure_.second_path(g_, i, j);
            if (!open) refresh_rev_cell(i, j);
        }
    }
}

template <class Scorer>
bool compact_search<Scorer>::scored_since(index_t c) const {
    if (!following_) return false;
    const index_t layer = matrix_size(p_);
    const int t = static_cast<int>(c / layer) + 1;
    const int j = static_cast<int>((c % layer) / p_) + 1;
    const int i = static_cast<int>(c % p_) + 1;
    const auto refreshed = [&](int v) { return refreshed_since_[static_cast<std::size_t>(v - 1)] != 0; };
    switch (t) {
    case OPER_ADD:
        return refreshed(j) ||
               ((was_illegal_[static_cast<std::size_t>(j - 1) * words_ + static_cast<std::size_t>(i - 1) / 64] >>
                 ((i - 1) % 64)) & 1u);
    case OPER_DELETE:
        return refreshed(j);
    default: {
        if (refreshed(i) || refreshed(j)) return true;
        compact_state& s = s_;
        const int slot = s.slot_of(i, j);
        return slot > 0 && (s.arc(j, slot).flags & arc_flag::interrupted);
    }
    }
}

template <class Scorer>
bool compact_search<Scorer>::is_open(const oper& move) {
    const int i = move.from, j = move.to;
    if (i < 1 || j < 1 || i > p_ || j > p_ || i == j) return false;
    switch (move.type) {
    case OPER_ADD:
        if (!addable(i, j) || full(j)) return false;
        return !g_.has_edge(i, j) && !g_.has_edge(j, i) && !paths_.reaches(g_, j, i);
    case OPER_DELETE:
        return g_.has_edge(i, j) && deletable(s_.arc(j, s_.slot_of(i, j)));
    case OPER_REVERSE:
        return g_.has_edge(i, j) && reversible(s_.arc(j, s_.slot_of(i, j)), i) &&
               !paths_.second_path(g_, i, j);
    default:
        return false;
    }
}

template <class Scorer>
bool compact_search<Scorer>::has_open_operation() {
    // Every reversal that can be open has an open deletion beside it.
    for (int j = 1; j <= p_; ++j)
        for (int c = 1; c <= g_.n_parents(j); ++c)
            if (deletable(s_.arc(j, c))) return true;
    closure_.form(g_);
    for (int j = 1; j <= p_; ++j) {
        if (full(j)) continue;
        for (int i = 1; i <= p_; ++i)
            if (i != j && addable(i, j) && !g_.has_edge(i, j) && !g_.has_edge(j, i) &&
                !closure_.descends(j, i))
                return true;
    }
    return false;
}

// The plain scan's rule (search/scan.h) over the candidates, legality asked
// of each that would win.
template <class Scorer>
best_move compact_search<Scorer>::best_plain() {
    best_move found;
    const double tol = settings_.tol;
    for (int t = OPER_ADD; t <= OPER_REVERSE; ++t) {
        for (int j = 1; j <= p_; ++j) {
            if (t == OPER_ADD && full(j)) continue;
            if (!beats(column_min(t, j), found.delta, tol)) continue;
            if (t == OPER_ADD) {
                for (int first = 1; first <= p_; first += block) {
                    if (!beats(block_min(first, j), found.delta, tol)) continue;
                    const int last = std::min(p_, first + block - 1);
                    for (int i = first; i <= last; ++i) {
                        if (i == j || !addable(i, j)) continue;
                        const double d = s_.add_delta(i, j);
                        if (!beats(d, found.delta, tol) || !legal(oper{i, j, t})) continue;
                        found.delta = d;
                        found.move = oper{i, j, t};
                    }
                }
                continue;
            }
            for (const auto& [i, slot] : sorted_arcs(j)) {
                const arc_cell& a = s_.arc(j, slot);
                if (t == OPER_DELETE ? !deletable(a) : !reversible(a, i)) continue;
                const double d = t == OPER_DELETE ? a.del : a.rev;
                if (!beats(d, found.delta, tol) || !legal(oper{i, j, t})) continue;
                found.delta = d;
                found.move = oper{i, j, t};
            }
        }
    }
    return found;
}

// The best candidate by the candidate rule in scan order on the row path's
// numbers (search/recheck.h explains why this set of re-checks suffices):
// each comparison is settled by the statistics' values when no row value
// within the rounding bound could fall on the other side, else decided on the
// two row values; columns and blocks are skipped under the same widening.
template <class Scorer>
checked_best compact_search<Scorer>::best_rows(recheck_type& rows) {
    using recheck_detail::answer;
    checked_best out;
    const double tol = settings_.tol;
    const double e = rows.bound();
    for (int t = OPER_ADD; t <= OPER_REVERSE; ++t) {
        for (int j = 1; j <= p_; ++j) {
            if (t == OPER_ADD && full(j)) continue;
            const double best_value = out.exact ? out.row : out.best.delta;
            const double best_slack = out.exact ? 0.0 : e;
            if (recheck_detail::rule_on_rows(column_min(t, j), best_value, e + best_slack, tol) ==
                answer::no)
                continue;
            const auto consider = [&](int i, double d) {
                const oper move{i, j, t};
                // A screened addition holds a lower bound of its delta (and
                // no row value yet): it is formed only when the bound could win.
                if (t == OPER_ADD && screened(i, j)) {
                    const double b = out.exact ? out.row : out.best.delta;
                    if (recheck_detail::rule_on_rows(d, b, e + (out.exact ? 0.0 : e), tol) == answer::no)
                        return;
                    form_screened(i, j);
                    d = s_.add_delta(i, j);
                }
                double row = 0.0;
                bool known = rows.any_known() && rows.known(move, &row);
                const double b = out.exact ? out.row : out.best.delta;
                const double slack = (known ? 0.0 : e) + (out.exact ? 0.0 : e);
                answer wins = recheck_detail::rule_on_rows(known ? row : d, b, slack, tol);
                if (wins == answer::no || !legal(move)) return;
                // A scorer on its own settles every comparison on its values.
                if (wins == answer::unsure && !rows.on_rows())
                    wins = beats(d, b, tol) ? answer::yes : answer::no;
                if (wins == answer::unsure) {
                    if (!known) row = rows.cached(move);
                    known = true;
                    if (!out.exact) {
                        out.row = rows.cached(out.best.move);
                        out.exact = true;
                    }
                    wins = beats(row, out.row, tol) ? answer::yes : answer::no;
                }
                if (wins == answer::yes) {
                    out.best.move = move;
                    out.best.delta = d;
                    out.exact = known;
                    out.row = known ? row : NO_BEST_DELTA;
                }
            };
            if (t == OPER_ADD) {
                for (int first = 1; first <= p_; first += block) {
                    const double value = out.exact ? out.row : out.best.delta;
                    const double slack = out.exact ? 0.0 : e;
                    if (recheck_detail::rule_on_rows(block_min(first, j), value, e + slack, tol) ==
                        answer::no)
                        continue;
                    const int last = std::min(p_, first + block - 1);
                    for (int i = first; i <= last; ++i)
                        if (i != j && addable(i, j)) consider(i, s_.add_delta(i, j));
                }
                continue;
            }
            for (const auto& [i, slot] : sorted_arcs(j)) {
                const arc_cell& a = s_.arc(j, slot);
                if (t == OPER_DELETE ? !deletable(a) : !reversible(a, i)) continue;
                consider(i, t == OPER_DELETE ? a.del : a.rev);
            }
        }
    }
    return out;
}

// The weighted draw of randforest over the open operations, in scan order
// with their cached deltas.  False when none is open.  Cost: O(p^2) and the
// graph's descendant sets.
template <class Scorer>
bool compact_search<Scorer>::draw(double best, int step, oper* chosen, double* chosen_delta) {
    closure_.form(g_);
    draw_table table(best, settings_.tol, settings_.temperature[step], 1 + 4 * static_cast<std::size_t>(p_));
    for (int j = 1; j <= p_; ++j) {
        if (full(j)) continue;
        for (int i = 1; i <= p_; ++i)
            if (i != j && addable(i, j) && !g_.has_edge(i, j) && !g_.has_edge(j, i) &&
                !closure_.descends(j, i)) {
                if (screened(i, j)) form_screened(i, j);
                table.add(oper{i, j, OPER_ADD}, s_.add_delta(i, j));
            }
    }
    for (int j = 1; j <= p_; ++j)
        for (const auto& [i, slot] : sorted_arcs(j))
            if (deletable(s_.arc(j, slot))) table.add(oper{i, j, OPER_DELETE}, s_.arc(j, slot).del);
    for (int j = 1; j <= p_; ++j)
        for (const auto& [i, slot] : sorted_arcs(j)) {
            const arc_cell& a = s_.arc(j, slot);
            if (reversible(a, i) && !closure_.second_path(g_, i, j))
                table.add(oper{i, j, OPER_REVERSE}, a.rev);
        }
    if (table.operations() == 0) return false;
    table.draw(chosen, chosen_delta, host_of(settings_));
    return true;
}

template <class Scorer>
int compact_search<Scorer>::climb(const search_record& record, oper& last, int start_row,
                                  stop_reason* reason) {
    const double thr = settings_.thr, tol = settings_.tol;
    const int rows = record.rows;
    int row = start_row;
    stop_reason why = stop_reason::local_optimum;
    [[maybe_unused]] recheck_type recheck = [&]() -> recheck_type {
        if constexpr (on_rows) return recheck_type(scorer_, view_, *this, tol);
        else return 0;
    }();
    // The best move of the graph as it stands after `last` and the value the
    // stop test reads; false when `last` asks for no evaluation.
    const auto evaluate = [&](best_move* best, double* stop_value) {
        if (last.type == OPER_INITIAL) {
            full_evaluation();
        } else if (kind_of(last.type) == move_kind::none) {
            *best = best_move{};
            *stop_value = best->delta;
            return false;
        } else {
            follow(last);
        }
        if constexpr (on_rows) {
            recheck.begin_step();
            const checked_best checked = best_rows(recheck);
            *best = checked.best;
            *stop_value = checked.exact ? checked.row
                                        : recheck.for_stop_test(best->move, best->delta, thr);
        } else {
            *best = best_plain();
            *stop_value = best->delta;
        }
        return true;
    };
    // At the step limit: whether a move would still improve.
    const auto limit_reason = [&]() {
        best_move best;
        double stop_value = 0.0;
        evaluate(&best, &stop_value);
        return stop_value < thr ? stop_reason::step_limit : stop_reason::local_optimum;
    };
    if (rows <= 0 || row < 0 || row >= rows) {
        if (reason != nullptr) *reason = limit_reason();
        return row;
    }
    const host_hooks& host = host_of(settings_);
    for (int step = 0;;) {
        check_interrupt(host);
        if (settings_.progress != nullptr) settings_.progress->step(row, s_.node_score(), p_);
        best_move best;
        double stop_value = 0.0;
        const bool evaluated = evaluate(&best, &stop_value);
        oper chosen = best.move;
        double chosen_delta = best.delta;
        bool drew = false;
        // The draw only runs when the best move would itself continue the search.
        if (evaluated && stop_value < thr && settings_.draw &&
            draw(chosen_delta, step, &chosen, &chosen_delta)) {
            drew = true;
            stop_value = chosen_delta;
            if constexpr (on_rows) stop_value = recheck.for_stop_test(chosen, chosen_delta, thr);
        }
        if (stop_value >= thr) {  // a NaN delta does not stop the search
            why = drew ? stop_reason::no_move_drawn : stop_reason::local_optimum;
            chosen = oper{OPER_NONE, OPER_NONE, OPER_NONE};
            record.step_delta[step] = 0.0;
            record.step_info[step] = 0;
        } else if (chosen.type > 0) {
            int status = 0;
            double change = 0.0;
            bool settled = false;
            if constexpr (on_rows) {
                double row_delta = 0.0;
                if (recheck.known(chosen, &row_delta)) {
                    change = recheck.step_change(chosen, &status);
                    int own_status = 0;
                    refresh_node_scores(scorer_, g_, chosen, s_.node_score(), &own_status);
                    settled = true;
                }
            }
            if (!settled) change = refresh_node_scores(scorer_, g_, chosen, s_.node_score(), &status);
            record.step_delta[step] = zero_small(change, tol);
            record.step_info[step] = status;
        } else {
            // The draw's stay entry: it ends the search below.
            why = drew ? stop_reason::no_move_drawn : stop_reason::local_optimum;
        }
        apply(chosen);
        write_history(record.history, rows, row, chosen.from, chosen.to, chosen.type);
        ++row;
        last = chosen;
        if (chosen.type == OPER_NONE) break;
        ++step;
        if (step >= rows || row >= rows) {
            why = reason != nullptr ? limit_reason() : stop_reason::step_limit;
            break;
        }
    }
    if (reason != nullptr) *reason = why;
    return row;
}

// The statistics path's instances are compiled once, in compact.cpp.
extern template class compact_search<stat_scorer>;
extern template int restart<compact_search<stat_scorer>>(stat_scorer&, const search_settings&, int,
                                                         int, compact_state&, const int*, int,
                                                         double*, int*, int*, int*, stop_reason*);

}  // namespace quillet

#endif
