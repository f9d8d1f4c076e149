// The .Call routines of the R functions: each takes R's vectors in place and
// returns an R object.  No R error and no C++ exception crosses the other's
// frames: the work runs inside the core's exception barrier and reports a
// status, which the R function turns into its error or interrupt.
#ifndef QUILLET_DRIVER_CALLS_H
#define QUILLET_DRIVER_CALLS_H

#include <Rinternals.h>

extern "C" {
// The exact search on an n x p double matrix (driver/exact_call.cpp).
SEXP exact_dag_call(SEXP data, SEXP whitelist, SEXP blacklist, SEXP max_parents,
                    SEXP penalty_spec, SEXP tol, SEXP memory_limit, SEXP time_limit);
// Its memory and time estimate alone, from the sizes and the arc rules.
SEXP exact_estimate_call(SEXP n, SEXP p, SEXP whitelist, SEXP blacklist, SEXP max_parents);
// The order search (order/order_search.h) on a double n x p matrix read in
// place: a list of the DAG, its scores, the best order, every start's score,
// the search's counters and a status (order_call.cpp).
SEXP quillet_order_search(SEXP data, SEXP whitelist, SEXP blacklist, SEXP max_parents,
                          SEXP penalty, SEXP tol, SEXP orders, SEXP seed, SEXP branches,
                          SEXP tucks, SEXP pool);
}

// The registration table's rows: {name, routine, number of arguments}.
#define QUILLET_CALL_ROUTINES                                                      \
    {"exact_dag", reinterpret_cast<DL_FUNC>(&exact_dag_call), 8},                  \
    {"exact_estimate", reinterpret_cast<DL_FUNC>(&exact_estimate_call), 5},        \
    {"order_search", reinterpret_cast<DL_FUNC>(&quillet_order_search), 11},

#endif
