// The evaluation of all candidate operations: a full scoring before the first
// move of a search, or the cache update that belongs to the move just made.
#include "graph/guard.h"
#include "search/search.h"

namespace quillet {

void operation_list(const int* n, const int* p, const double* data, const int* score_type,
                    const double* tol, const int* adj, const oper* last_oper, int* oper_state,
                    double* oper_delta, const int* parent_table, const int* parent_count,
                    int* child_table, const int* child_count, const double* node_score,
                    oper* best_oper, double* best_delta, int* n_candidates) {
    double best = NO_BEST_DELTA;
    int open_moves = 0;
    switch (last_oper->type) {
        case OPER_INITIAL:
            quillet::full_evaluation(n, p, data, score_type, tol, oper_state, oper_delta,
                                     parent_table, parent_count, node_score, best_oper, &best,
                                     &open_moves);
            break;
        case OPER_ADD:
            quillet::oper_add(n, p, data, score_type, adj, last_oper, parent_table, parent_count,
                              child_table, child_count, node_score, tol, oper_state, oper_delta,
                              best_oper, &best, &open_moves);
            break;
        case OPER_DELETE:
            quillet::oper_del(n, p, data, score_type, adj, last_oper, parent_table, parent_count,
                              child_table, child_count, node_score, tol, oper_state, oper_delta,
                              best_oper, &best, &open_moves);
            break;
        case OPER_REVERSE:
            quillet::oper_rev(n, p, data, score_type, adj, last_oper, parent_table, parent_count,
                              child_table, child_count, node_score, tol, oper_state, oper_delta,
                              best_oper, &best, &open_moves);
            break;
        default:  // OPER_NONE or anything else: no move, no candidates
            break;
    }
    *best_delta = best;
    *n_candidates = open_moves;
}

}  // namespace quillet

// Finds the best open operation and counts the candidates: before the first
// move (last_oper of type OPER_INITIAL) by scoring every open operation, after
// a move through the cache update of its kind.  Writes oper_delta for every
// operation scored and best_oper only when a candidate wins.
// Cost: full evaluation one regression per open operation, O(p^2) fits;
// a cache update O(p^2) cells plus O(p) fits.
// On failure n_candidates is QUILLET_NO_MEMORY and best_delta NO_BEST_DELTA.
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
                                    child_count, node_score, best_oper, best_delta, n_candidates);
        },
        [&] {
            *best_delta = NO_BEST_DELTA;
            *n_candidates = QUILLET_NO_MEMORY;
        });
}
