// The .Call routines of the R functions: each takes R's vectors in place,
// checks every argument, and returns a named list with `status` (the name of
// an engine_status, host/status.h) and `message` (the text of a malformed
// argument or an internal error) besides its results, which R/status.R
// turns into the R function's error or interrupt.  No R error and no C++
// exception crosses the other's frames: the work runs inside the engine's
// barrier (host/guard.h).  quillet_release, quillet_prepared_alive and
// quillet_available_cores, which cannot fail, return NULL, a logical and an
// integer.
#ifndef QUILLET_GLUE_CALLS_H
#define QUILLET_GLUE_CALLS_H

#include <Rinternals.h>

extern "C" {
// The statistics of `data` (a double matrix, read in place), optionally
// standardised and of a resample given by its drawn rows (0-based, or
// NULL): an external pointer to them, the data's state and first value
// that is not finite, and every column's range and mean.  The cross-products
// run on up to `threads` threads, with the same numbers for every count.
// Cost: O(n p^2).
SEXP quillet_prepare(SEXP data, SEXP standardise, SEXP drawn, SEXP standardise_resample,
                     SEXP threads);
// The cores this process may run on (parallel/workers.h).
SEXP quillet_available_cores();
// The same kind of prepared data from the moments of `n` rows instead of the
// rows: the column `means` and the p x p centred cross-products `cross`
// (sums of products of the deviations from the means, (n - 1) times the
// covariance; symmetric and finite), optionally standardised.  Every search
// on the statistics reads them; one that needs the rows is refused.  Returns
// the pointer, every column's mean and the range mean -+ sqrt(S_jj) that
// any rows with these moments keep within.  Cost: O(p^2).
SEXP quillet_prepare_moments(SEXP n, SEXP means, SEXP cross, SEXP standardise);
// Releases the statistics of prepared data at once (R's garbage collector
// would release them only when it next runs, which the size of the C++
// memory does not hasten); the pointer then holds nothing.
SEXP quillet_release(SEXP prepared);
// Whether an external pointer from quillet_prepare still holds its data (a
// pointer saved or sent to another process comes back empty).
SEXP quillet_prepared_alive(SEXP prepared);
// The correlation matrix of prepared data (NA for constant columns). O(p^2).
SEXP quillet_correlation(SEXP prepared);
// The r2 (statistic 1) or partial (2) statistic of every column of a
// correlation matrix (score/precision.h): `value`, NULL when neither the
// matrix nor its ridge has a usable Cholesky factor.  O(p^3).
SEXP quillet_precision_statistics(SEXP correlation, SEXP statistic, SEXP singular, SEXP threads);
// The linearly dependent columns of prepared data (driver/engine.h).
SEXP quillet_dependent_columns(SEXP prepared);
// The score of every node of a graph on prepared data.  O(sum of k^3).
SEXP quillet_score_graph(SEXP prepared, SEXP adjacency, SEXP settings);
// One search on prepared data with the settings of a named list; the learned
// graph, its history, node scores and stop reason.
SEXP quillet_learn(SEXP prepared, SEXP settings);
// One climb in each node order of the columns of `orders` (a p x k integer
// matrix of permutations) with the settings of quillet_learn over the
// columns (no `order`), on the threads of `run` (a list of `threads`, the
// most threads it may use, `progress`, notes on R's console,
// `progress_every`, seconds between them, and `progress_lines`, a line per
// note rather than one line overwritten); climb k draws from
// the package's generator seeded by seeds[k] (an integer vector, or NULL
// when nothing is drawn).  Per climb: its graph as bits (`arcs`, a list of
// raw vectors in the climb's node order), its arc count, history (a list),
// node scores and kinds (p x k), stop reason, steps and seconds (2 x k).
SEXP quillet_learn_orders(SEXP prepared, SEXP settings, SEXP orders, SEXP seeds, SEXP run);
// The exact search on prepared data, the nodes in the order `order`
// (exact_call.cpp); `run` as for quillet_learn_orders.
SEXP exact_dag_call(SEXP prepared, SEXP order, SEXP whitelist, SEXP blacklist, SEXP max_parents,
                    SEXP penalty, SEXP tol, SEXP memory_limit, SEXP time_limit, SEXP run);
// Its memory and time estimate alone, from the sizes and the arc rules.
SEXP exact_estimate_call(SEXP n, SEXP p, SEXP whitelist, SEXP blacklist, SEXP max_parents);
// The order search (order/order_search.h) on prepared data, the nodes in the
// order `order`: a list of the DAG, its scores, the best order, every start's
// score, the search's counters and a status (order_call.cpp).  `limits`: a
// list of the candidate lists' `candidates`, `strongest` and `weakness`,
// the `finish` without them (and `finish_strongest`), the trees' `budget`
// in bytes and the candidates a tree node `kept`, and the starts' `perturb`
// and `patience`; `run` as for quillet_learn_orders (its `threads` reach
// the search in order_settings::threads).
SEXP quillet_order_search(SEXP prepared, SEXP order, SEXP whitelist, SEXP blacklist,
                          SEXP max_parents, SEXP penalty, SEXP tol, SEXP orders, SEXP seed,
                          SEXP branches, SEXP tucks, SEXP pool, SEXP limits, SEXP run);
// `k` node orders of `p` nodes from the order search's own generator seeded
// by `seed`: a p x k integer matrix whose first column is 1..p (`orders`).
SEXP quillet_node_orders(SEXP p, SEXP k, SEXP seed);
}

// The registration table's rows: {name, routine, number of arguments}.
#define QUILLET_CALL_ROUTINES                                                       \
    {"prepare", reinterpret_cast<DL_FUNC>(&quillet_prepare), 5},                    \
    {"available_cores", reinterpret_cast<DL_FUNC>(&quillet_available_cores), 0},    \
    {"prepare_moments", reinterpret_cast<DL_FUNC>(&quillet_prepare_moments), 4},    \
    {"release", reinterpret_cast<DL_FUNC>(&quillet_release), 1},                    \
    {"prepared_alive", reinterpret_cast<DL_FUNC>(&quillet_prepared_alive), 1},      \
    {"correlation", reinterpret_cast<DL_FUNC>(&quillet_correlation), 1},            \
    {"precision_statistics", reinterpret_cast<DL_FUNC>(&quillet_precision_statistics), 4}, \
    {"dependent_columns", reinterpret_cast<DL_FUNC>(&quillet_dependent_columns), 1}, \
    {"score_graph", reinterpret_cast<DL_FUNC>(&quillet_score_graph), 3},            \
    {"learn", reinterpret_cast<DL_FUNC>(&quillet_learn), 2},                        \
    {"learn_orders", reinterpret_cast<DL_FUNC>(&quillet_learn_orders), 5},          \
    {"exact_dag", reinterpret_cast<DL_FUNC>(&exact_dag_call), 10},                   \
    {"exact_estimate", reinterpret_cast<DL_FUNC>(&exact_estimate_call), 5},         \
    {"order_search", reinterpret_cast<DL_FUNC>(&quillet_order_search), 14},         \
    {"node_orders", reinterpret_cast<DL_FUNC>(&quillet_node_orders), 3},

#endif
