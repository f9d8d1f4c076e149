// Search routines shared inside the core (implementations behind the exported
// routines of the same names; they may throw std::bad_alloc, and those given
// a host may throw `interrupted`).  The exported routines run them with R's
// hooks (host/r_hooks.h).
#ifndef QUILLET_SEARCH_SEARCH_H
#define QUILLET_SEARCH_SEARCH_H

#include "graph/graph.h"
#include "host/hooks.h"
#include "quillet.h"
#include "search/state.h"

namespace quillet {

void whitelist_blacklist(const int* p, const int* maxstep, int* adj, int* oper_history,
                         const int* whitelist, const int* blacklist, int* oper_state,
                         int* parent_table, int* parent_count, int* child_table, int* child_count,
                         int* n_white);
void adj_ini_fn(const int* p, int* adj, const int* adj_ini, int* oper_state, int* parent_table,
                int* parent_count, int* child_table, int* child_count);
void operation_list(const int* n, const int* p, const double* data, const int* score_type,
                    const double* tol, const int* adj, const oper* last_oper, int* oper_state,
                    double* oper_delta, const int* parent_table, const int* parent_count,
                    int* child_table, const int* child_count, const double* node_score,
                    oper* best_oper, double* best_delta, int* n_candidates,
                    const host_hooks& host);
void oper_add(const int* n, const int* p, const double* data, const int* score_type,
              const int* adj, const oper* last_oper, const int* parent_table,
              const int* parent_count, int* child_table, const int* child_count,
              const double* node_score, const double* tol, int* oper_state, double* oper_delta,
              oper* best_oper, double* best_delta, int* n_candidates);
void oper_del(const int* n, const int* p, const double* data, const int* score_type,
              const int* adj, const oper* last_oper, const int* parent_table,
              const int* parent_count, int* child_table, const int* child_count,
              const double* node_score, const double* tol, int* oper_state, double* oper_delta,
              oper* best_oper, double* best_delta, int* n_candidates);
void oper_rev(const int* n, const int* p, const double* data, const int* score_type,
              const int* adj, const oper* last_oper, const int* parent_table,
              const int* parent_count, int* child_table, const int* child_count,
              const double* node_score, const double* tol, int* oper_state, double* oper_delta,
              oper* best_oper, double* best_delta, int* n_candidates);
void score_step(const int* n, const int* p, const double* data, const int* score_type,
                const double* thr, const double* tol, const int* maxstep, const int* spare,
                oper* last_oper, const int* blacklist, int* parent_table, int* parent_count,
                int* child_table, int* child_count, int* oper_state, double* oper_delta,
                const int* draw_flag, const double* temperature, int* oper_history, int* adj,
                double* step_delta, double* node_score, int* step_info, const int* start_row,
                int* steps, const host_hooks& host);
// Stores in node_score the new score of each node whose parents `move` changes
// (`to`; for a reversal also `from`), fitted on the parent lists before the
// move; returns the change of their total score, and the regression status
// (for a reversal the sum of the two absolute statuses) through `status`.
double refresh_node_scores(const int* n, const int* p, const double* data, const int* score_type,
                           const oper& move, const int* parent_table, const int* parent_count,
                           double* node_score, int* status);
void randforest(const int* p, const int* n_candidates, double* best_delta,
                const double* temperature, const int* oper_state, const double* oper_delta,
                const double* tol, const int* step_index, const int* cube_size,
                const double* spare_double, oper* best_oper, const host_hooks& host);
void random_restart(int p, int n, int maxstep, int steps, double thr, double tol, int n_restart,
                    int n_perturb, const double* data, const int* score_type,
                    const int* blacklist, const int* parent_table, const int* parent_count,
                    const int* child_table, const int* child_count, const int* oper_state,
                    const double* oper_delta, const double* node_score, const int* adj,
                    const int* oper_history, double* step_delta, int* step_info,
                    int* best_history, int* best_adj, int* best_steps, const host_hooks& host);

// The same routines in the engine's types.

// Applies `move` to the graph and the states of its node pair (oper_adj).
inline void apply_move(const search_state& s, const int* blacklist, const oper& move) {
    quillet::oper_adj(s.graph.p, &move, s.cache.state, blacklist, s.graph.parents,
                      s.graph.parent_count, s.graph.children, s.graph.child_count, s.graph.adj);
}

// The start state of a search on the empty graph `g`: every operation state
// for the lists, the whitelisted edges in the graph and as the first history
// rows; returns the rows written (whitelist_blacklist).
inline int set_up_constraints(const dag& g, const op_cache& cache, const int* whitelist,
                              const int* blacklist, const search_record& record) {
    int n_white = 0;
    quillet::whitelist_blacklist(&g.p, &record.rows, g.adj, record.history, whitelist, blacklist,
                                 cache.state, g.parents, g.parent_count, g.children,
                                 g.child_count, &n_white);
    return n_white;
}

// Opens the reversal of every start arc loaded by load_start_graph, as a
// search opens that of an arc it adds: unless it would make a blacklisted
// arc, open when legal, else closed (and so reopened once the second path
// goes).  Cost: O(p^2) cells and one path search per start arc.
void open_start_reversals(const dag& g, const op_cache& cache, const int* start,
                          const int* blacklist);

// Loads a start graph on top of the constraints (adj_ini_fn).
inline void load_start_graph(const dag& g, const op_cache& cache, const int* start) {
    quillet::adj_ini_fn(&g.p, g.adj, start, cache.state, g.parents, g.parent_count, g.children,
                        g.child_count);
}

}  // namespace quillet

#endif
