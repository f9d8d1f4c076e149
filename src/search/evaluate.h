// Candidate evaluation, written once for both scorers: the score change of one
// operation, the node-score refresh of a chosen move, and the evaluation of
// all candidates (a full scoring before the first move, otherwise the cache
// update that belongs to the move just made).
#ifndef QUILLET_SEARCH_EVALUATE_H
#define QUILLET_SEARCH_EVALUATE_H

#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include "graph/graph.h"
#include "host/hooks.h"
#include "graph/layout.h"
#include "score/score.h"
#include "search/standins.h"
#include "search/state.h"

namespace quillet {

// The change of the search score that `move` would make, as the scans compare
// it: each node's change ranked by the stand-in rules of search/standins.h,
// rounded to 0 below tol; `info` is the regression status (for a reversal the
// sum of the two absolute statuses).  Both fits of a reversal see the parent
// lists before the move: `to` loses `from`, `from` gains `to` as last regressor.
template <class Scorer>
double move_delta(Scorer& scorer, const dag& g, const double* node_score, const oper& move,
                  double tol, int* info) {
    const int from = move.from;
    const int to = move.to;
    double change = 0.0;
    switch (move.type) {
    case OPER_ADD:
    case OPER_DELETE: {
        const fit f = move.type == OPER_ADD ? scorer.with_parent(g, to, from)
                                            : scorer.without_parent(g, to, from);
        *info = f.info;
        change = node_change(node_score[to - 1], f.score);
        break;
    }
    case OPER_REVERSE: {
        const fit to_fit = scorer.without_parent(g, to, from);
        const fit from_fit = scorer.with_parent(g, from, to);
        change = node_change(node_score[to - 1], to_fit.score);
        change += node_change(node_score[from - 1], from_fit.score);
        *info = std::abs(to_fit.info) + std::abs(from_fit.info);
        break;
    }
    default:
        break;
    }
    return zero_small(change, tol);
}

// A scorer that keeps a record of the row path's node scores beside its own
// (the statistics scorer): it is told of every refresh and can settle a
// step's move on the row path's numbers (search/recheck.h).
template <class Scorer, class = void>
struct rechecked_scorer : std::false_type {};
template <class Scorer>
struct rechecked_scorer<Scorer, std::void_t<decltype(&Scorer::rounding_bound)>> : std::true_type {};

// Stores the new scores of the nodes whose parents `move` changes, fitted on
// the parent lists before the move, and returns the change of their total.
template <class Scorer>
double refresh_node_scores(Scorer& scorer, const dag& g, const oper& move, double* node_score,
                           int* status) {
    const int from = move.from;
    const int to = move.to;
    double change = 0.0;
    *status = 0;
    if constexpr (rechecked_scorer<Scorer>::value) scorer.refreshing(g, move);
    if (move.type == OPER_ADD || move.type == OPER_DELETE) {
        const fit f = move.type == OPER_ADD ? scorer.with_parent(g, to, from)
                                            : scorer.without_parent(g, to, from);
        *status = f.info;
        change = f.score - node_score[to - 1];
        node_score[to - 1] = f.score;
    } else if (move.type == OPER_REVERSE) {
        const fit to_fit = scorer.without_parent(g, to, from);
        const fit from_fit = scorer.with_parent(g, from, to);
        change = (to_fit.score + from_fit.score) - (node_score[to - 1] + node_score[from - 1]);
        node_score[to - 1] = to_fit.score;
        node_score[from - 1] = from_fit.score;
        *status = std::abs(to_fit.info) + std::abs(from_fit.info);
    }
    return change;
}

// The delta the statistics path caches for `move`, from its change as the
// statistics form it (before the zeroing below tol): that change zeroed below
// tol, except that a change whose magnitude lies within the rounding bound of
// tol, where the row path's zeroing could go the other way, is stored as the
// row path forms it (its regressions against its current node scores;
// search/recheck.h).  A scorer that does not follow the row path keeps its
// own change.
template <class Scorer>
double settled_change(Scorer& scorer, const search_state& s, const oper& move, double change,
                      double tol) {
    int info = 0;
    const double kept = zero_small(change, tol);
    if (!(tol > 0) || !std::isfinite(change) || !scorer.follows_rows()) return kept;
    const double room = scorer.rounding_bound() + 4 * std::numeric_limits<double>::epsilon() *
                                                      (std::fabs(change) + tol);
    if (!(std::fabs(std::fabs(change) - tol) <= room)) return kept;
    std::vector<double>& scores = scorer.row_scratch();
    scores[static_cast<std::size_t>(move.to - 1)] = scorer.row_score(move.to);
    if (move.type == OPER_REVERSE)
        scores[static_cast<std::size_t>(move.from - 1)] = scorer.row_score(move.from);
    const auto rows = scorer.rows();
    return move_delta(rows, s.graph, scores.data(), move, tol, &info);
}

// settled_change of the change move_delta forms.
template <class Scorer>
double settled_delta(Scorer& scorer, const search_state& s, const oper& move, double tol) {
    int info = 0;
    const double change = move_delta(scorer, s.graph, s.node_score, move, 0.0, &info);
    return settled_change(scorer, s, move, change, tol);
}

enum class move_kind { none, added, deleted, reversed };

inline move_kind kind_of(int type) {
    switch (type) {
    case OPER_ADD: return move_kind::added;
    case OPER_DELETE: return move_kind::deleted;
    case OPER_REVERSE: return move_kind::reversed;
    default: return move_kind::none;
    }
}

// The rules of one cache update after a move on the edge a -> b, answered
// from node sets of the graph after the move in constant time per cell.
struct update_rules {
    move_kind kind;
    int a, b;
    // Every removed path ran Anc(a) ... a -> b ... Desc(b); after a reversal
    // every new path runs Anc(b) ... b -> a ... Desc(a).
    std::vector<int> anc_a, desc_b, anc_b, desc_a;

    static bool in(const std::vector<int>& set, int node) { return set[node - 1] == 1; }

    // The created edge x -> y: a -> b after an addition, b -> a after a
    // reversal; a deletion creates none.
    bool creates_edge() const { return kind == move_kind::added || kind == move_kind::reversed; }
    int x() const { return kind == move_kind::added ? a : b; }
    int y() const { return kind == move_kind::added ? b : a; }
    const std::vector<int>& anc_x() const { return kind == move_kind::added ? anc_a : anc_b; }
    const std::vector<int>& desc_y() const { return kind == move_kind::added ? desc_b : desc_a; }

    // An open operation that a path j ... x -> y ... i (addition) or
    // i ... x -> y ... j (reversal) now makes illegal.
    bool closes(int i, int j, int t) const {
        if (!creates_edge()) return false;
        if (t == OPER_ADD) return in(anc_x(), j) && in(desc_y(), i);
        if (t == OPER_REVERSE) return in(anc_x(), i) && in(desc_y(), j);
        return false;
    }

    // The reversal of the created edge: the closing rule cannot tell whether
    // another path x ... y exists, so it is tested directly.
    bool exempt(int i, int j, int t) const {
        return creates_edge() && t == OPER_REVERSE && i == x() && j == y();
    }

    // A closed or void operation that a removed path through a -> b may have blocked.
    bool retests(int i, int j, int t) const {
        switch (kind) {
        case move_kind::none:
        case move_kind::added:
            return false;
        case move_kind::deleted:
            if (t == OPER_ADD) return in(desc_b, i) && in(anc_a, j);
            if (t == OPER_REVERSE) return in(anc_a, i) && in(desc_b, j);
            return false;
        case move_kind::reversed:
            return (in(anc_a, i) && in(desc_b, j)) || (in(desc_b, i) && in(anc_a, j));
        }
        return false;
    }

    bool changed(int node) const { return node == b || (kind == move_kind::reversed && node == a); }

    // An open operation whose regression involves a node with new parents;
    // without a move (the full evaluation) every open operation is scored.
    bool refreshes(int i, int j, int t) const {
        if (kind == move_kind::none) return true;
        return t == OPER_REVERSE ? changed(i) || changed(j) : changed(j);
    }
};

// Reachability in the graph after the move: reached[v - 1] == 1 when v is in the set.
inline std::vector<int> reachable_from(int p, int start, const int* table, const int* count) {
    std::vector<int> reached(static_cast<std::size_t>(p), 0);
    int n_reached = 0;
    quillet::find_path(&p, &start, table, count, reached.data(), &n_reached);
    return reached;
}

inline update_rules rules_for(move_kind kind, const oper& last, const dag& g) {
    update_rules rules{kind, last.from, last.to, {}, {}, {}, {}};
    if (kind == move_kind::none) return rules;
    rules.anc_a = reachable_from(g.p, rules.a, g.parents, g.parent_count);
    rules.desc_b = reachable_from(g.p, rules.b, g.children, g.child_count);
    if (kind == move_kind::reversed) {
        rules.anc_b = reachable_from(g.p, rules.b, g.parents, g.parent_count);
        rules.desc_a = reachable_from(g.p, rules.a, g.children, g.child_count);
    }
    return rules;
}

inline bool operation_invalid(const dag& g, const oper& move) {
    int invalid = 0;
    quillet::check_acyclic(&g.p, g.adj, g.children, g.child_count, &move, &invalid);
    return invalid != 0;
}

// The decision for one off-diagonal cell of a cache update: closes, re-tests,
// rescores or reuses it by the rules.  `invalid` tests a move against the
// graph after the move (check_acyclic's answer).  Returns true when the cell
// is an open candidate afterwards; `rescored`, when given, whether its delta
// was formed anew.
template <class Scorer, class Invalid>
bool update_cell(Scorer& scorer, const update_rules& rules, const search_state& s, double tol,
                 int i, int j, int t, Invalid&& invalid, bool* rescored = nullptr) {
    const index_t c = cube(i, j, t, s.cache.p);
    int& state = s.cache.state[c];
    if (state == STATE_FROZEN) return false;
    const oper move{i, j, t};
    bool rescore = false;
    if (state != STATE_OPEN) {
        if (!rules.retests(i, j, t)) return false;
        if (invalid(move)) {
            state = STATE_CLOSED;
            return false;
        }
        state = STATE_OPEN;
        rescore = true;
    } else if (rules.exempt(i, j, t)) {
        if (invalid(move)) {
            state = STATE_CLOSED;
            return false;
        }
        rescore = true;
    } else if (rules.closes(i, j, t)) {
        state = STATE_CLOSED;
        return false;
    } else {
        rescore = rules.refreshes(i, j, t);
    }
    if (rescore) {
        int info = 0;
        if constexpr (rechecked_scorer<Scorer>::value) {
            s.cache.delta[c] = settled_delta(scorer, s, move, tol);
        } else {
            s.cache.delta[c] = move_delta(scorer, s.graph, s.node_score, move, tol, &info);
        }
    }
    if (rescored != nullptr) *rescored = rescore;
    return true;
}

// One pass over the cube in scan order (layer, then `to`, then `from`):
// updates every cell, counts the cells left open and keeps the first best
// candidate by the candidate rule.
template <class Scorer>
void update_cache(Scorer& scorer, const update_rules& rules, const search_state& s, double tol,
                  best_move& best, const host_hooks& host) {
    const op_cache& cache = s.cache;
    const int np = cache.p;
    const auto invalid = [&](const oper& move) { return operation_invalid(s.graph, move); };
    // A full evaluation scores every open operation, p (p - 1) regressions
    // from an empty graph: long enough to check for an interrupt inside it.
    // A cache update is never interrupted half-way.
    interrupt_pacer pacer(host);
    const bool interruptible = rules.kind == move_kind::none;
    for (int t = OPER_ADD; t <= OPER_REVERSE; ++t) {
        for (int j = 1; j <= np; ++j) {
            for (int i = 1; i <= np; ++i) {
                if (i == j) continue;
                if (!update_cell(scorer, rules, s, tol, i, j, t, invalid)) continue;
                const index_t c = cube(i, j, t, np);
                // Every open cell of a full evaluation has just been scored.
                if (interruptible) pacer.tick();
                ++best.open;
                if (beats(cache.delta[c], best.delta, tol)) {
                    best.delta = cache.delta[c];
                    best.move = oper{i, j, t};
                }
            }
        }
    }
}

// The evaluation of one step: before the first move (last of type
// OPER_INITIAL) every open operation is scored; after a move the update of its
// kind runs; any other type has no candidates.  best.move keeps `incumbent`
// unless a candidate wins.  The full scoring polls `host` for a stop.
template <class Scorer>
best_move evaluate(Scorer& scorer, const search_state& s, double tol, const oper& last,
                   const oper& incumbent, const host_hooks& host) {
    best_move best;
    best.move = incumbent;
    const move_kind kind = kind_of(last.type);
    if (last.type != OPER_INITIAL && kind == move_kind::none) return best;
    update_cache(scorer, rules_for(kind, last, s.graph), s, tol, best, host);
    return best;
}

}  // namespace quillet

#endif
