// Random restarts: perturb the result of the initial search by a few random
// legal moves, climb again, and keep the graph with the lowest mean node score.
#include "host/guard.h"
#include "host/r_hooks.h"
#include "score/scorers.h"
#include "search/cube_search.h"
#include "search/restart.h"
#include "search/search.h"

namespace quillet {

// The row path's restarts, compiled once here.
template int restart<cube_search<row_scorer>>(row_scorer&, const search_settings&, int, int,
                                              search_state&, const int*, int, double*, int*, int*,
                                              int*, stop_reason*);

void random_restart(int p, int n, int maxstep, int steps, double thr, double tol, int n_restart,
                    int n_perturb, const double* data, const int* score_type,
                    const int* blacklist, const int* parent_table, const int* parent_count,
                    const int* child_table, const int* child_count, const int* oper_state,
                    const double* oper_delta, const double* node_score, const int* adj,
                    const int* oper_history, double* step_delta, int* step_info,
                    int* best_history, int* best_adj, int* best_steps, const host_hooks& host) {
    row_scorer scorer(dataset{n, p, data}, score_settings{*score_type});
    search_settings settings;
    settings.thr = thr;
    settings.tol = tol;
    settings.maxstep = maxstep;
    settings.blacklist = blacklist;
    settings.host = &host;
    // The result is only read: every restart works on its own copy.
    const dag g{p, const_cast<int*>(adj), const_cast<int*>(parent_table),
                const_cast<int*>(parent_count), const_cast<int*>(child_table),
                const_cast<int*>(child_count)};
    search_state found{g, op_cache{p, const_cast<int*>(oper_state), const_cast<double*>(oper_delta)},
                       const_cast<double*>(node_score)};
    *best_steps = restart<cube_search<row_scorer>>(scorer, settings, n_restart, n_perturb, found,
                                                   oper_history, steps, step_delta, step_info,
                                                   best_history, best_adj);
}

}  // namespace quillet

// Random restarts after the initial search: each restart restores that
// search's state, applies n_perturb random open moves, rescores and climbs
// again; the lowest mean node score wins best_adj/best_history/best_steps.
// Three uniforms per move attempt. Cost: O(n_restart) climbs plus O(p^2 + maxstep) copies each.
extern "C" void random_restart(int p, int n, int maxstep, int steps, double thr, double tol,
                               int n_restart, int n_perturb, const double* data,
                               const int* score_type, const int* blacklist,
                               const int* parent_table, const int* parent_count,
                               const int* child_table, const int* child_count,
                               const int* oper_state, const double* oper_delta,
                               const double* node_score, const int* adj, const int* oper_history,
                               double* step_delta, int* step_info, int* best_history,
                               int* best_adj, int* best_steps) {
    quillet::guarded(
        [&] {
            quillet::random_restart(p, n, maxstep, steps, thr, tol, n_restart, n_perturb, data,
                                    score_type, blacklist, parent_table, parent_count,
                                    child_table, child_count, oper_state, oper_delta, node_score,
                                    adj, oper_history, step_delta, step_info, best_history,
                                    best_adj, best_steps, quillet::r_hooks());
        },
        [&] { *best_steps = QUILLET_NO_MEMORY; },
        [&] {
            *best_steps = QUILLET_INTERRUPTED;
            if (maxstep > 0) step_info[0] = INFO_INTERRUPTED;
        });
}
