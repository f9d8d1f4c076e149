// The three cache updates that follow a move: after an addition, a deletion
// or a reversal of the edge a -> b.  They share one scan over the operation
// cube; what differs is which open operations a new path closes, which closed
// operations a removed path may have freed (re-tested), and which nodes got a
// new parent set (their operations are rescored).  The full evaluation before
// the first move is the same scan with every open operation rescored.
#include <vector>

#include "graph/graph.h"
#include "graph/guard.h"
#include "graph/layout.h"
#include "score/score.h"
#include "search/search.h"

namespace quillet {

namespace {

enum class move_kind { none, added, deleted, reversed };

// Reachability in the graph after the move: reached[v - 1] == 1 when v is in
// the set.  Anc(x) and Desc(x) both contain x.
std::vector<int> reachable_from(const int* p, int start, const int* table, const int* count) {
    std::vector<int> reached(static_cast<std::size_t>(*p), 0);
    int n_reached = 0;
    quillet::find_path(p, &start, table, count, reached.data(), &n_reached);
    return reached;
}

// The rules of one cache update, all answered from the precomputed node sets
// in constant time per cell.
struct update_rules {
    move_kind kind;
    int a, b;  // the move was on the edge a -> b
    // Every removed path ran Anc(a) ... a -> b ... Desc(b); after a reversal
    // every new path runs Anc(b) ... b -> a ... Desc(a).
    std::vector<int> anc_a, desc_b, anc_b, desc_a;

    static bool in(const std::vector<int>& set, int node) { return set[node - 1] == 1; }

    // The created edge x -> y and the sets around it: a -> b after an
    // addition, b -> a after a reversal; a deletion creates none.
    bool creates_edge() const { return kind == move_kind::added || kind == move_kind::reversed; }
    int x() const { return kind == move_kind::added ? a : b; }
    int y() const { return kind == move_kind::added ? b : a; }
    const std::vector<int>& anc_x() const { return kind == move_kind::added ? anc_a : anc_b; }
    const std::vector<int>& desc_y() const { return kind == move_kind::added ? desc_b : desc_a; }

    // An open operation that a path j ... x -> y ... i (addition) or
    // i ... x -> y ... j (reversal) now makes illegal.  Deletions never close.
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

    // A closed or void operation that a removed path through a -> b may have
    // blocked.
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

bool operation_invalid(const int* p, const int* adj, int* child_table, const int* child_count,
                       const oper& move) {
    int invalid = 0;
    quillet::check_acyclic(p, adj, child_table, child_count, &move, &invalid);
    return invalid != 0;
}

// One pass over the cube in scan order (layer, then `to`, then `from`):
// closes, re-tests, rescores or reuses each cell by the rules, counts the cells
// left open and keeps the first best candidate.
void update_cache(const update_rules& rules, const int* n, const int* p, const double* data,
                  const int* score_type, const int* adj, const int* parent_table,
                  const int* parent_count, int* child_table, const int* child_count,
                  const double* node_score, const double* tol, int* oper_state, double* oper_delta,
                  oper* best_oper, double* best_delta, int* n_candidates) {
    const int np = *p;
    double best = NO_BEST_DELTA;
    int open_moves = 0;
    for (int t = OPER_ADD; t <= OPER_REVERSE; ++t) {
        for (int j = 1; j <= np; ++j) {
            for (int i = 1; i <= np; ++i) {
                if (i == j) continue;
                const index_t c = cube(i, j, t, np);
                int& state = oper_state[c];
                if (state == STATE_FROZEN) continue;
                const oper move{i, j, t};
                bool rescore = false;
                if (state != STATE_OPEN) {
                    if (!rules.retests(i, j, t)) continue;
                    if (operation_invalid(p, adj, child_table, child_count, move)) {
                        state = STATE_CLOSED;
                        continue;
                    }
                    state = STATE_OPEN;
                    rescore = true;
                } else if (rules.exempt(i, j, t)) {
                    if (operation_invalid(p, adj, child_table, child_count, move)) {
                        state = STATE_CLOSED;
                        continue;
                    }
                    rescore = true;
                } else if (rules.closes(i, j, t)) {
                    state = STATE_CLOSED;
                    continue;
                } else {
                    rescore = rules.refreshes(i, j, t);
                }
                if (rescore)
                    oper_delta[c] = candidate_change(n, p, data, score_type, move, parent_table,
                                                     parent_count, node_score, *tol);
                ++open_moves;
                if (beats(oper_delta[c], best, *tol)) {
                    best = oper_delta[c];
                    *best_oper = move;
                }
            }
        }
    }
    *best_delta = best;
    *n_candidates = open_moves;
}

update_rules rules_for(move_kind kind, const int* p, const oper* last_oper, const int* parent_table,
                       const int* parent_count, const int* child_table, const int* child_count) {
    update_rules rules{kind, last_oper->from, last_oper->to, {}, {}, {}, {}};
    rules.anc_a = reachable_from(p, rules.a, parent_table, parent_count);
    rules.desc_b = reachable_from(p, rules.b, child_table, child_count);
    if (kind == move_kind::reversed) {
        rules.anc_b = reachable_from(p, rules.b, parent_table, parent_count);
        rules.desc_a = reachable_from(p, rules.a, child_table, child_count);
    }
    return rules;
}


// One cache update: the node sets of the move, then the shared scan.
void update_after(move_kind kind, const int* n, const int* p, const double* data,
                  const int* score_type, const int* adj, const oper* last_oper,
                  const int* parent_table, const int* parent_count, int* child_table,
                  const int* child_count, const double* node_score, const double* tol,
                  int* oper_state, double* oper_delta, oper* best_oper, double* best_delta,
                  int* n_candidates) {
    const update_rules rules =
        rules_for(kind, p, last_oper, parent_table, parent_count, child_table, child_count);
    update_cache(rules, n, p, data, score_type, adj, parent_table, parent_count, child_table,
                 child_count, node_score, tol, oper_state, oper_delta, best_oper, best_delta,
                 n_candidates);
}

// The exception barrier of the three exported updates: on failure
// n_candidates is QUILLET_NO_MEMORY and best_delta NO_BEST_DELTA.
void guarded_update(move_kind kind, const int* n, const int* p, const double* data,
                    const int* score_type, const int* adj, const oper* last_oper,
                    const int* parent_table, const int* parent_count, int* child_table,
                    const int* child_count, const double* node_score, const double* tol,
                    int* oper_state, double* oper_delta, oper* best_oper, double* best_delta,
                    int* n_candidates) noexcept {
    guarded(
        [&] {
            update_after(kind, n, p, data, score_type, adj, last_oper, parent_table, parent_count,
                         child_table, child_count, node_score, tol, oper_state, oper_delta,
                         best_oper, best_delta, n_candidates);
        },
        [&] {
            *best_delta = NO_BEST_DELTA;
            *n_candidates = QUILLET_NO_MEMORY;
        });
}

}  // namespace

void full_evaluation(const int* n, const int* p, const double* data, const int* score_type,
                     const double* tol, int* oper_state, double* oper_delta,
                     const int* parent_table, const int* parent_count, const double* node_score,
                     oper* best_oper, double* best_delta, int* n_candidates) {
    // No move: nothing closes, nothing is re-tested, so neither the graph's
    // reachability nor its adjacency and child lists are consulted.
    const update_rules rules{move_kind::none, 0, 0, {}, {}, {}, {}};
    update_cache(rules, n, p, data, score_type, nullptr, parent_table, parent_count, nullptr,
                 nullptr, node_score, tol, oper_state, oper_delta, best_oper, best_delta,
                 n_candidates);
}

void oper_add(const int* n, const int* p, const double* data, const int* score_type, const int* adj,
              const oper* last_oper, const int* parent_table, const int* parent_count,
              int* child_table, const int* child_count, const double* node_score, const double* tol,
              int* oper_state, double* oper_delta, oper* best_oper, double* best_delta,
              int* n_candidates) {
    update_after(move_kind::added, n, p, data, score_type, adj, last_oper, parent_table,
                 parent_count, child_table, child_count, node_score, tol, oper_state, oper_delta,
                 best_oper, best_delta, n_candidates);
}

void oper_del(const int* n, const int* p, const double* data, const int* score_type, const int* adj,
              const oper* last_oper, const int* parent_table, const int* parent_count,
              int* child_table, const int* child_count, const double* node_score, const double* tol,
              int* oper_state, double* oper_delta, oper* best_oper, double* best_delta,
              int* n_candidates) {
    update_after(move_kind::deleted, n, p, data, score_type, adj, last_oper, parent_table,
                 parent_count, child_table, child_count, node_score, tol, oper_state, oper_delta,
                 best_oper, best_delta, n_candidates);
}

void oper_rev(const int* n, const int* p, const double* data, const int* score_type, const int* adj,
              const oper* last_oper, const int* parent_table, const int* parent_count,
              int* child_table, const int* child_count, const double* node_score, const double* tol,
              int* oper_state, double* oper_delta, oper* best_oper, double* best_delta,
              int* n_candidates) {
    update_after(move_kind::reversed, n, p, data, score_type, adj, last_oper, parent_table,
                 parent_count, child_table, child_count, node_score, tol, oper_state, oper_delta,
                 best_oper, best_delta, n_candidates);
}

}  // namespace quillet

// After the addition a -> b (already applied with oper_adj): closes the
// additions and reversals that a path through a -> b makes illegal, tests the
// reversal of a -> b, rescores the operations that regress b and finds the best
// candidate.  Cost: O(p^2) cells, two traversals, O(p) fits.
extern "C" void oper_add(const int* n, const int* p, const double* data, const int* score_type,
                         const int* adj, const oper* last_oper, const int* parent_table,
                         const int* parent_count, int* child_table, const int* child_count,
                         const double* node_score, const double* tol, int* oper_state,
                         double* oper_delta, oper* best_oper, double* best_delta,
                         int* n_candidates) {
    quillet::guarded_update(quillet::move_kind::added, n, p, data, score_type, adj, last_oper,
                            parent_table, parent_count, child_table, child_count, node_score, tol,
                            oper_state, oper_delta, best_oper, best_delta, n_candidates);
}

// After the deletion of a -> b: re-tests the additions and reversals that a
// path through a -> b may have blocked, reopening the legal ones with fresh
// deltas, rescores the operations that regress b and finds the best candidate.
// Cost: O(p^2) cells, two traversals, one acyclicity test per re-tested cell,
// O(p) fits plus one per reopened cell.
extern "C" void oper_del(const int* n, const int* p, const double* data, const int* score_type,
                         const int* adj, const oper* last_oper, const int* parent_table,
                         const int* parent_count, int* child_table, const int* child_count,
                         const double* node_score, const double* tol, int* oper_state,
                         double* oper_delta, oper* best_oper, double* best_delta,
                         int* n_candidates) {
    quillet::guarded_update(quillet::move_kind::deleted, n, p, data, score_type, adj, last_oper,
                            parent_table, parent_count, child_table, child_count, node_score, tol,
                            oper_state, oper_delta, best_oper, best_delta, n_candidates);
}

// After a -> b was turned into b -> a: closes what a path through b -> a makes
// illegal, tests the reversal of b -> a, re-tests what a path through a -> b
// may have blocked, rescores the operations that regress a or b and finds the
// best candidate.  Cost: O(p^2) cells, four traversals, one acyclicity test per
// re-tested cell, O(p) fits plus one per reopened cell.
extern "C" void oper_rev(const int* n, const int* p, const double* data, const int* score_type,
                         const int* adj, const oper* last_oper, const int* parent_table,
                         const int* parent_count, int* child_table, const int* child_count,
                         const double* node_score, const double* tol, int* oper_state,
                         double* oper_delta, oper* best_oper, double* best_delta,
                         int* n_candidates) {
    quillet::guarded_update(quillet::move_kind::reversed, n, p, data, score_type, adj, last_oper,
                            parent_table, parent_count, child_table, child_count, node_score, tol,
                            oper_state, oper_delta, best_oper, best_delta, n_candidates);
}
