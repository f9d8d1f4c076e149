// The hill-climbing loop: one greedy search over single-edge moves, from the
// graph held in the caller's state arrays to a local optimum (no move improves
// the score by `thr`), the step limit or a full history.
#include "graph/graph.h"
#include "host/guard.h"
#include "host/r_hooks.h"
#include "graph/layout.h"
#include "score/score.h"
#include "score/scorers.h"
#include "search/climb.h"
#include "search/search.h"

namespace quillet {

template int climb<row_scorer>(row_scorer&, const search_settings&, const search_state&,
                               const search_record&, oper&, int, scan_index&, stop_reason*);
template int climb<row_scorer>(row_scorer&, const search_settings&, const search_state&,
                               const search_record&, oper&, int, stop_reason*);

double refresh_node_scores(const int* n, const int* p, const double* data, const int* score_type,
                           const oper& move, const int* parent_table, const int* parent_count,
                           double* node_score, int* status) {
    row_scorer scorer(dataset{*n, *p, data}, score_settings{*score_type});
    const dag g{*p, nullptr, const_cast<int*>(parent_table), const_cast<int*>(parent_count),
                nullptr, nullptr};
    return quillet::refresh_node_scores(scorer, g, move, node_score, status);
}

void score_step(const int* n, const int* p, const double* data, const int* score_type,
                const double* thr, const double* tol, const int* maxstep, const int* spare,
                oper* last_oper, const int* blacklist, int* parent_table, int* parent_count,
                int* child_table, int* child_count, int* oper_state, double* oper_delta,
                const int* draw_flag, const double* temperature, int* oper_history, int* adj,
                double* step_delta, double* node_score, int* step_info, const int* start_row,
                int* steps, const host_hooks& host) {
    (void)spare;
    row_scorer scorer(dataset{*n, *p, data}, score_settings{*score_type});
    search_settings settings;
    settings.thr = *thr;
    settings.tol = *tol;
    settings.maxstep = *maxstep;
    settings.draw = *draw_flag == 1;
    settings.temperature = temperature;
    settings.blacklist = blacklist;
    settings.host = &host;
    const dag g{*p, adj, parent_table, parent_count, child_table, child_count};
    const search_state s{g, op_cache{*p, oper_state, oper_delta}, node_score};
    const search_record record{oper_history, *maxstep, step_delta, step_info};
    *steps = climb(scorer, settings, s, record, *last_oper, *start_row);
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
                                step_delta, node_score, step_info, start_row, steps,
                                quillet::r_hooks());
        },
        [&] {
            *steps = QUILLET_NO_MEMORY;
            if (*maxstep > 0) step_info[0] = INFO_NO_MEMORY;
        },
        [&] {
            *steps = QUILLET_INTERRUPTED;
            if (*maxstep > 0) step_info[0] = INFO_INTERRUPTED;
        });
}
