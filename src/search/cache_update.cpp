// The exported cache updates after an addition, a deletion or a reversal of
// the edge a -> b: the host's arrays viewed as a search state, evaluated with
// the row scorer.  A cache update is never interrupted half-way, so it runs
// without a host to poll.
#include "host/guard.h"
#include "score/scorers.h"
#include "search/evaluate.h"
#include "search/search.h"

namespace quillet {

namespace {

// The host's arrays as the state of a search.  Only the child cells of the
// reversal test are written (and restored) through the const-free view.
search_state host_state(const int* p, const int* adj, const int* parent_table,
                        const int* parent_count, int* child_table, const int* child_count,
                        int* oper_state, double* oper_delta, const double* node_score) {
    const dag g{*p, const_cast<int*>(adj), const_cast<int*>(parent_table),
                const_cast<int*>(parent_count), child_table, const_cast<int*>(child_count)};
    return search_state{g, op_cache{*p, oper_state, oper_delta}, const_cast<double*>(node_score)};
}

void update_after(int type, const int* n, const int* p, const double* data, const int* score_type,
                  const int* adj, const oper* last_oper, const int* parent_table,
                  const int* parent_count, int* child_table, const int* child_count,
                  const double* node_score, const double* tol, int* oper_state, double* oper_delta,
                  oper* best_oper, double* best_delta, int* n_candidates) {
    row_scorer scorer(dataset{*n, *p, data}, score_settings{*score_type});
    const search_state s = host_state(p, adj, parent_table, parent_count, child_table,
                                      child_count, oper_state, oper_delta, node_score);
    const oper last{last_oper->from, last_oper->to, type};
    const best_move best = evaluate(scorer, s, *tol, last, *best_oper, no_host());
    *best_oper = best.move;
    *best_delta = best.delta;
    *n_candidates = best.open;
}

// The exception barrier of the three exported updates: on failure
// n_candidates is QUILLET_NO_MEMORY and best_delta NO_BEST_DELTA.
void guarded_update(int type, const int* n, const int* p, const double* data,
                    const int* score_type, const int* adj, const oper* last_oper,
                    const int* parent_table, const int* parent_count, int* child_table,
                    const int* child_count, const double* node_score, const double* tol,
                    int* oper_state, double* oper_delta, oper* best_oper, double* best_delta,
                    int* n_candidates) noexcept {
    guarded(
        [&] {
            update_after(type, n, p, data, score_type, adj, last_oper, parent_table, parent_count,
                         child_table, child_count, node_score, tol, oper_state, oper_delta,
                         best_oper, best_delta, n_candidates);
        },
        [&] {
            *best_delta = NO_BEST_DELTA;
            *n_candidates = QUILLET_NO_MEMORY;
        });
}

}  // namespace

void oper_add(const int* n, const int* p, const double* data, const int* score_type, const int* adj,
              const oper* last_oper, const int* parent_table, const int* parent_count,
              int* child_table, const int* child_count, const double* node_score, const double* tol,
              int* oper_state, double* oper_delta, oper* best_oper, double* best_delta,
              int* n_candidates) {
    update_after(OPER_ADD, n, p, data, score_type, adj, last_oper, parent_table, parent_count,
                 child_table, child_count, node_score, tol, oper_state, oper_delta, best_oper,
                 best_delta, n_candidates);
}

void oper_del(const int* n, const int* p, const double* data, const int* score_type, const int* adj,
              const oper* last_oper, const int* parent_table, const int* parent_count,
              int* child_table, const int* child_count, const double* node_score, const double* tol,
              int* oper_state, double* oper_delta, oper* best_oper, double* best_delta,
              int* n_candidates) {
    update_after(OPER_DELETE, n, p, data, score_type, adj, last_oper, parent_table, parent_count,
                 child_table, child_count, node_score, tol, oper_state, oper_delta, best_oper,
                 best_delta, n_candidates);
}

void oper_rev(const int* n, const int* p, const double* data, const int* score_type, const int* adj,
              const oper* last_oper, const int* parent_table, const int* parent_count,
              int* child_table, const int* child_count, const double* node_score, const double* tol,
              int* oper_state, double* oper_delta, oper* best_oper, double* best_delta,
              int* n_candidates) {
    update_after(OPER_REVERSE, n, p, data, score_type, adj, last_oper, parent_table, parent_count,
                 child_table, child_count, node_score, tol, oper_state, oper_delta, best_oper,
                 best_delta, n_candidates);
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
    quillet::guarded_update(OPER_ADD, n, p, data, score_type, adj, last_oper,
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
    quillet::guarded_update(OPER_DELETE, n, p, data, score_type, adj, last_oper,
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
    quillet::guarded_update(OPER_REVERSE, n, p, data, score_type, adj, last_oper,
                            parent_table, parent_count, child_table, child_count, node_score, tol,
                            oper_state, oper_delta, best_oper, best_delta, n_candidates);
}
