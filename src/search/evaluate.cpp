// The evaluation of all candidate operations: a full scoring before the first
// move of a search, or the cache update that belongs to the move just made.
#include "host/guard.h"
#include "host/r_hooks.h"
#include "score/scorers.h"
#include "search/evaluate.h"
#include "search/search.h"

namespace quillet {

void operation_list(const int* n, const int* p, const double* data, const int* score_type,
                    const double* tol, const int* adj, const oper* last_oper, int* oper_state,
                    double* oper_delta, const int* parent_table, const int* parent_count,
                    int* child_table, const int* child_count, const double* node_score,
                    oper* best_oper, double* best_delta, int* n_candidates,
                    const host_hooks& host) {
    row_scorer scorer(dataset{*n, *p, data}, score_settings{*score_type});
    const dag g{*p, const_cast<int*>(adj), const_cast<int*>(parent_table),
                const_cast<int*>(parent_count), child_table, const_cast<int*>(child_count)};
    const search_state s{g, op_cache{*p, oper_state, oper_delta}, const_cast<double*>(node_score)};
    const best_move best = evaluate(scorer, s, *tol, *last_oper, *best_oper, host);
    *best_oper = best.move;
    *best_delta = best.delta;
    *n_candidates = best.open;
}

}  // namespace quillet

// Finds the best open operation and counts the candidates: before the first
// move (last_oper of type OPER_INITIAL) by scoring every open operation, after
// a move through the cache update of its kind.  Writes oper_delta for every
// operation scored and best_oper only when a candidate wins.
// Cost: full evaluation one regression per open operation, O(p^2) fits;
// a cache update O(p^2) cells plus O(p) fits.
// On failure n_candidates is QUILLET_NO_MEMORY and best_delta NO_BEST_DELTA;
// interrupted during a full evaluation, n_candidates is QUILLET_INTERRUPTED.
extern "C" void operation_list(const int* n, const int* p, const double* data,
                               const int* score_type, const double* tol, const int* adj,
                               const oper* last_oper, int* oper_state, double* oper_delta,
                               const int* parent_table, const int* parent_count, int* child_table,
                               const int* child_count, const double* node_score, oper* best_oper,
                               double* best_delta, int* n_candidates) {
    quillet::guarded(
        [&] {
            quillet::operation_list(n, p, data, score_type, tol, adj, last_oper, oper_state,
                                    oper_delta, parent_table, parent_count, child_table,
                                    child_count, node_score, best_oper, best_delta, n_candidates,
                                    quillet::r_hooks());
        },
        [&] {
            *best_delta = NO_BEST_DELTA;
            *n_candidates = QUILLET_NO_MEMORY;
        },
        [&] {
            *best_delta = NO_BEST_DELTA;
            *n_candidates = QUILLET_INTERRUPTED;
        });
}
