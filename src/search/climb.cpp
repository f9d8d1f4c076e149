// The hill-climbing loop: one greedy search over single-edge moves, from the
// graph held in the caller's state arrays to a local optimum (no move improves
// the score by `thr`), the step limit or a full history.
#include <cstdlib>

#include "graph/graph.h"
#include "graph/guard.h"
#include "graph/layout.h"
#include "score/score.h"
#include "search/search.h"
#include "search/standins.h"

namespace quillet {

namespace {

// Fits the regressions of the nodes whose parents `move` changes, on the
// parent lists before the move: `to` for an addition or a deletion (into
// new_score[1]), `to` without `from` and `from` with `to` as last regressor
// for a reversal (new_score[1], new_score[0]).  The other entry keeps the
// node's current score.  Writes the status (for a reversal the sum of the two
// absolute statuses).  Nothing is fitted for other types.
void fit_move(const int* n, const int* p, const double* data, const int* score_type,
              const oper& move, const int* parent_table, const int* parent_count,
              const double* node_score, double* new_score, int* status) {
    const int from = move.from;
    const int to = move.to;
    *status = 0;
    if (move.type < OPER_ADD || move.type > OPER_REVERSE) return;
    new_score[0] = node_score[from - 1];
    new_score[1] = node_score[to - 1];
    if (move.type == OPER_ADD) {
        quillet::bic_add(n, p, &from, &to, data, score_type, parent_table, parent_count,
                         &new_score[1], status, fit_rules::search);
    } else if (move.type == OPER_DELETE) {
        quillet::bic_del(n, p, &from, &to, data, score_type, parent_table, parent_count,
                         &new_score[1], status, fit_rules::search);
    } else {
        int to_info = 0;
        int from_info = 0;
        quillet::bic_del(n, p, &from, &to, data, score_type, parent_table, parent_count,
                         &new_score[1], &to_info, fit_rules::search);
        quillet::bic_add(n, p, &to, &from, data, score_type, parent_table, parent_count,
                         &new_score[0], &from_info, fit_rules::search);
        *status = std::abs(to_info) + std::abs(from_info);
    }
}

}  // namespace

// Also run by the perturbations of the random restarts, which keep node
// scores in step with their moves the same way.
double refresh_node_scores(const int* n, const int* p, const double* data, const int* score_type,
                           const oper& move, const int* parent_table, const int* parent_count,
                           double* node_score, int* status) {
    double new_score[2] = {0.0, 0.0};
    fit_move(n, p, data, score_type, move, parent_table, parent_count, node_score, new_score,
             status);
    double change = 0.0;
    if (move.type == OPER_ADD || move.type == OPER_DELETE) {
        change = new_score[1] - node_score[move.to - 1];
        node_score[move.to - 1] = new_score[1];
    } else if (move.type == OPER_REVERSE) {
        change = (new_score[1] + new_score[0]) -
                 (node_score[move.to - 1] + node_score[move.from - 1]);
        node_score[move.to - 1] = new_score[1];
        node_score[move.from - 1] = new_score[0];
    }
    return change;
}

double candidate_change(const int* n, const int* p, const double* data, const int* score_type,
                        const oper& move, const int* parent_table, const int* parent_count,
                        const double* node_score, double tol) {
    double new_score[2] = {0.0, 0.0};
    int status = 0;
    fit_move(n, p, data, score_type, move, parent_table, parent_count, node_score, new_score,
             &status);
    double change = node_change(node_score[move.to - 1], new_score[1]);
    if (move.type == OPER_REVERSE) change += node_change(node_score[move.from - 1], new_score[0]);
    return zero_small(change, tol);
}

void score_step(const int* n, const int* p, const double* data, const int* score_type,
                const double* thr, const double* tol, const int* maxstep, const int* spare,
                oper* last_oper, const int* blacklist, int* parent_table, int* parent_count,
                int* child_table, int* child_count, int* oper_state, double* oper_delta,
                const int* draw_flag, const double* temperature, int* oper_history, int* adj,
                double* step_delta, double* node_score, int* step_info, const int* start_row,
                int* steps) {
    (void)spare;
    const int nodes = *p;
    const double threshold = *thr;
    const double tolerance = *tol;
    const int rows = *maxstep;
    const bool weighted = *draw_flag == 1;
    const int cube_cells = static_cast<int>(cube_size(nodes));
    const double spare_double = 0.0;

    int row = *start_row;
    double best_delta = NO_BEST_DELTA;
    int n_candidates = 0;
    // A negative start row would write before the history; like a full
    // history, it leaves no row to write.
    if (rows <= 0 || row < 0 || row >= rows) {
        *steps = row;
        return;
    }

    for (int step = 0;;) {
        oper best_oper{OPER_NONE, OPER_NONE, OPER_NONE};
        quillet::operation_list(n, p, data, score_type, tol, adj, last_oper, oper_state,
                                oper_delta, parent_table, parent_count, child_table, child_count,
                                node_score, &best_oper, &best_delta, &n_candidates);
        // The draw only runs when the best move would itself continue the search.
        if (best_delta < threshold && weighted && n_candidates > 0) {
            quillet::randforest(p, &n_candidates, &best_delta, &temperature[step], oper_state,
                                oper_delta, tol, &step, &cube_cells, &spare_double, &best_oper);
        }
        if (best_delta >= threshold) {  // a NaN delta does not stop the search
            best_oper = oper{OPER_NONE, OPER_NONE, OPER_NONE};
            step_delta[step] = 0.0;
            step_info[step] = 0;
        } else if (best_oper.type > 0) {
            int status = 0;
            const double change = refresh_node_scores(n, p, data, score_type, best_oper,
                                                      parent_table, parent_count, node_score,
                                                      &status);
            step_delta[step] = zero_small(change, tolerance);
            step_info[step] = status;
        }
        // A stay entry (type 0) reaches here without records and ends the search below.
        quillet::oper_adj(nodes, &best_oper, oper_state, blacklist, parent_table, parent_count,
                          child_table, child_count, adj);
        write_history(oper_history, rows, row, best_oper.from, best_oper.to, best_oper.type);
        ++row;
        *last_oper = best_oper;
        if (best_oper.type == OPER_NONE) break;
        ++step;
        if (step >= rows || row >= rows) break;
    }
    *steps = row;
}

}  // namespace quillet

// Greedy search from the current state: each step takes the best open
// operation (or a temperature-weighted draw), stops when its delta is not
// below thr, else refreshes node scores, applies the move and appends it to
// oper_history from start_row on; writes steps = rows in use.
// Cost: O(maxstep) scans of the 3p^2 cache plus O(p) regressions per step.
extern "C" void score_step(const int* n, const int* p, const double* data, const int* score_type,
                           const double* thr, const double* tol, const int* maxstep,
                           const int* spare, oper* last_oper, const int* blacklist,
                           int* parent_table, int* parent_count, int* child_table,
                           int* child_count, int* oper_state, double* oper_delta,
                           const int* draw_flag, const double* temperature, int* oper_history,
                           int* adj, double* step_delta, double* node_score, int* step_info,
                           const int* start_row, int* steps) {
    quillet::guarded(
        [&] {
            quillet::score_step(n, p, data, score_type, thr, tol, maxstep, spare, last_oper,
                                blacklist, parent_table, parent_count, child_table, child_count,
                                oper_state, oper_delta, draw_flag, temperature, oper_history, adj,
                                step_delta, node_score, step_info, start_row, steps);
        },
        [&] {
            *steps = QUILLET_NO_MEMORY;
            if (*maxstep > 0) step_info[0] = INFO_NO_MEMORY;
        });
}
