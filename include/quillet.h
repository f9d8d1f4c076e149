/*
 * quillet: structure learning of Gaussian Bayesian networks.
 *
 * The whole public surface of the native core: the routines that R calls
 * through .C (or that the core calls by value) and the codes they share.
 * Every routine has C linkage and returns nothing unless stated; results go
 * through pointer arguments.  Matrices are column-major: cell [i,j] of a
 * p x p matrix is at (i-1) + (j-1)*p, cell [i,j,t] of a p x p x 3 cube at
 * (i-1) + (j-1)*p + (t-1)*p*p.  Nodes are numbered 1..p.
 */
#ifndef QUILLET_H
#define QUILLET_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUILLET_EXPORT __attribute__((visibility("default")))
#else
#define QUILLET_EXPORT
#endif

/* Operation types: the `type` field of an oper record. */
enum {
    OPER_INITIAL = -1, /* no move made yet: asks for a full evaluation */
    OPER_NONE = 0,     /* no move: the search stops */
    OPER_ADD = 1,
    OPER_DELETE = 2,
    OPER_REVERSE = 3
};

/* Cells of the operation-state cube. */
enum {
    STATE_OPEN = 0,          /* a candidate: scored and may be chosen */
    STATE_CLOSED = 99,       /* not a candidate in the current graph */
    STATE_VOID = -99,        /* not a candidate in the current graph */
    STATE_FROZEN = -1000000  /* excluded by whitelist/blacklist for the whole search */
};

/* Score sentinels.  NO_BEST_DELTA starts every scan for the best delta. */
#define SCORE_UNSOLVABLE 1000000.0  /* normal equations could not be solved */
#define SCORE_EXACT_FIT (-1000000.0) /* regression left no residual */
#define NO_BEST_DELTA 1000000.0
#define UNIFORM_WEIGHTS (-1.0)      /* a first weight below 0 asks sampling for equal weights */

/* Reported when a routine could not obtain its scratch memory: counts, flags
 * and row counts (n_reached, n_candidates, n_white, steps, n_edges, ...)
 * become QUILLET_NO_MEMORY; regression-status slots (info, step_info) become
 * INFO_NO_MEMORY, a value dposv never returns. */
#define QUILLET_NO_MEMORY (-1)
#define INFO_NO_MEMORY (-1000)

/* Reported when the user interrupted a long call (Ctrl-C in R): the routine
 * stopped at a safe point and released everything; `steps` (and the other
 * counts and row counts of the routines that check: best_steps, n_candidates,
 * drawn items, the nodes of a drawn move) become QUILLET_INTERRUPTED and the
 * first status slot (step_info[0]) INFO_INTERRUPTED.  The other outputs hold
 * whatever the search had written when it stopped. */
#define QUILLET_INTERRUPTED (-3)
#define INFO_INTERRUPTED (-1001)

/* The status bic_dag gives a node whose regression holds a value that is not
 * finite (a standardised constant column, for one): it is not fitted. */
#define INFO_NOT_FINITE (-1002)

/* A single-edge move {from, to, type}; from R it is an integer vector of 3. */
typedef struct {
    int from;
    int to;
    int type;
} oper;

/* One candidate edge of the consensus graph and its frequency score. */
typedef struct {
    oper edge;
    double edge_score;
} edge_cand;

/* ---- graph state and move application ---- */
QUILLET_EXPORT void oper_adj(int p, const oper* move, int* oper_state, const int* blacklist,
                             int* parent_table, int* parent_count, int* child_table,
                             int* child_count, int* adj);
QUILLET_EXPORT void add_parchild(const int* p, const int* node, const int* member, int* table,
                                 int* count);
QUILLET_EXPORT void del_parchild(const int* p, const int* node, const int* member, int* table,
                                 int* count);
QUILLET_EXPORT void copy_data(int p, const int* parent_table, const int* parent_count,
                              int* parent_table_copy, int* parent_count_copy,
                              const int* child_table, const int* child_count,
                              int* child_table_copy, int* child_count_copy,
                              const int* oper_state, int* oper_state_copy, const int* adj,
                              int* adj_copy);

/* ---- reachability and acyclicity ---- */
QUILLET_EXPORT void find_path(const int* p, const int* start, const int* table, const int* count,
                              int* reached, int* n_reached);
QUILLET_EXPORT void acyclic_add(const int* p, const int* target, const int* start,
                                const int* child_table, const int* child_count, int* cycle);
QUILLET_EXPORT void check_acyclic(const int* p, const int* adj, int* child_table,
                                  const int* child_count, const oper* move, int* invalid);

/* ---- regression scores ---- */
QUILLET_EXPORT void bic_cal(const int* n, const int* n_col, const int* n_par, const double* x,
                            const double* y, const int* score_type, double* score, int* info);
QUILLET_EXPORT void bic_par(const int* n, const int* p, const double* data, const int* score_type,
                            const int* parent_table, const int* parent_count, double* node_score);
QUILLET_EXPORT void bic_dag(const int* n, const int* p, const double* data, const int* score_type,
                            const int* adj, double* node_score, int* info, double* largest);
QUILLET_EXPORT void bic_add(const int* n, const int* p, const int* new_parent, const int* node,
                            const double* data, const int* score_type, const int* parent_table,
                            const int* parent_count, double* score, int* info);
QUILLET_EXPORT void bic_del(const int* n, const int* p, const int* old_parent, const int* node,
                            const double* data, const int* score_type, const int* parent_table,
                            const int* parent_count, double* score, int* info);
QUILLET_EXPORT void bic_score(const int* n, const int* p, const double* data,
                              const int* score_type, const oper* move, const double* node_score,
                              const int* parent_table, const int* parent_count, double* new_score,
                              double* delta, const double* tol, int* info);
QUILLET_EXPORT void score_type_bic(int n, int p, const double* data, int score_type, int mode,
                                   const oper* move, double* oper_delta, const double* node_score,
                                   const int* parent_table, const int* parent_count,
                                   oper* best_oper, double* new_score, double* best_delta,
                                   double tol);
QUILLET_EXPORT void comp_delta(const double* delta, double* best_delta, const double* tol,
                               const oper* move, oper* best_oper);
QUILLET_EXPORT void data_moments(const int* n, const int* p, const double* data, double* lowest,
                                 double* highest, double* means, double* crossprod, int* status);
QUILLET_EXPORT void data_stdize(const int* n, const int* p, const double* data, double* data_out);
QUILLET_EXPORT void mean(const int* n, const double* vec, double* mean_out);

/* ---- greedy search ---- */
QUILLET_EXPORT void whitelist_blacklist(const int* p, const int* maxstep, int* adj,
                                        int* oper_history, const int* whitelist,
                                        const int* blacklist, int* oper_state, int* parent_table,
                                        int* parent_count, int* child_table, int* child_count,
                                        int* n_white);
QUILLET_EXPORT void adj_ini_fn(const int* p, int* adj, const int* adj_ini, int* oper_state,
                               int* parent_table, int* parent_count, int* child_table,
                               int* child_count);
QUILLET_EXPORT void operation_list(const int* n, const int* p, const double* data,
                                   const int* score_type, const double* tol, const int* adj,
                                   const oper* last_oper, int* oper_state, double* oper_delta,
                                   const int* parent_table, const int* parent_count,
                                   int* child_table, const int* child_count,
                                   const double* node_score, oper* best_oper, double* best_delta,
                                   int* n_candidates);
QUILLET_EXPORT void oper_add(const int* n, const int* p, const double* data, const int* score_type,
                             const int* adj, const oper* last_oper, const int* parent_table,
                             const int* parent_count, int* child_table, const int* child_count,
                             const double* node_score, const double* tol, int* oper_state,
                             double* oper_delta, oper* best_oper, double* best_delta,
                             int* n_candidates);
QUILLET_EXPORT void oper_del(const int* n, const int* p, const double* data, const int* score_type,
                             const int* adj, const oper* last_oper, const int* parent_table,
                             const int* parent_count, int* child_table, const int* child_count,
                             const double* node_score, const double* tol, int* oper_state,
                             double* oper_delta, oper* best_oper, double* best_delta,
                             int* n_candidates);
QUILLET_EXPORT void oper_rev(const int* n, const int* p, const double* data, const int* score_type,
                             const int* adj, const oper* last_oper, const int* parent_table,
                             const int* parent_count, int* child_table, const int* child_count,
                             const double* node_score, const double* tol, int* oper_state,
                             double* oper_delta, oper* best_oper, double* best_delta,
                             int* n_candidates);
QUILLET_EXPORT void score_step(const int* n, const int* p, const double* data,
                               const int* score_type, const double* thr, const double* tol,
                               const int* maxstep, const int* spare, oper* last_oper,
                               const int* blacklist, int* parent_table, int* parent_count,
                               int* child_table, int* child_count, int* oper_state,
                               double* oper_delta, const int* draw_flag,
                               const double* temperature, int* oper_history, int* adj,
                               double* step_delta, double* node_score, int* step_info,
                               const int* start_row, int* steps);
QUILLET_EXPORT void randforest(const int* p, const int* n_candidates, double* best_delta,
                               const double* temperature, const int* oper_state,
                               const double* oper_delta, const double* tol, const int* step_index,
                               const int* cube_size, const double* spare_double, oper* best_oper);
QUILLET_EXPORT void random_restart(int p, int n, int maxstep, int steps, double thr, double tol,
                                   int n_restart, int n_perturb, const double* data,
                                   const int* score_type, const int* blacklist,
                                   const int* parent_table, const int* parent_count,
                                   const int* child_table, const int* child_count,
                                   const int* oper_state, const double* oper_delta,
                                   const double* node_score, const int* adj,
                                   const int* oper_history, double* step_delta, int* step_info,
                                   int* best_history, int* best_adj, int* best_steps);

/* ---- learning driver and sampling ---- */
QUILLET_EXPORT void score_interf(const int* n, const int* p, double* data, const int* score_type,
                                 const int* stdize_flag, const double* thr, const double* tol,
                                 const int* maxstep, const int* spare, const int* adj_ini,
                                 const int* ini_flag, const int* blacklist, const int* whitelist,
                                 const int* n_boot, const int* boot_stdize_flag,
                                 const int* draw_flag, const double* temperature,
                                 const int* n_restart, const int* n_perturb, int* oper_history,
                                 int* adj_out, double* step_delta, int* step_info, int* steps);
/* The same learning call with the regressions solved from the data's
 * centred cross-products instead of its rows. */
QUILLET_EXPORT void score_suffstat(const int* n, const int* p, double* data, const int* score_type,
                                   const int* stdize_flag, const double* thr, const double* tol,
                                   const int* maxstep, const int* spare, const int* adj_ini,
                                   const int* ini_flag, const int* blacklist, const int* whitelist,
                                   const int* n_boot, const int* boot_stdize_flag,
                                   const int* draw_flag, const double* temperature,
                                   const int* n_restart, const int* n_perturb, int* oper_history,
                                   int* adj_out, double* step_delta, int* step_info, int* steps);
QUILLET_EXPORT void sampling(const int* n_items, const int* items, const int* n_draws,
                             const double* weights, int* drawn);
QUILLET_EXPORT void SampleNoReplace(int n_draws, int n_items, int* drawn, int* pool);

/* ---- consensus graph ---- */
QUILLET_EXPORT void score_gshd(const int* p, const int* adj_stack, const double* gamma,
                               const int* n_dag, const int* maxstep, const int* gshd_spare,
                               const int* blacklist, const int* whitelist, const double* gshd_thr,
                               int* oper_history, int* adj, int* n_edges, const int* closed_count);
QUILLET_EXPORT void GSHDoper_last(const int* p, const oper* last_oper, const oper* move,
                                  int* add_state, const int* parent_table,
                                  const int* parent_count, const int* child_table,
                                  const int* child_count, int* move_state, int* closed_count);
QUILLET_EXPORT int compare_oper(const void* a, const void* b);
QUILLET_EXPORT int compare_double(double a, double b);

#ifdef __cplusplus
}
#endif

#endif /* QUILLET_H */
