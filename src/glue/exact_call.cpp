// The .Call routines of the exact search (exact/exact.h): the search on the
// prepared statistics of a learn, and its estimate alone, in the order of
// glue/call_support.h.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "exact/exact.h"
#include "glue/call_support.h"
#include "glue/calls.h"
#include "host/guard.h"
#include "host/r_hooks.h"
#include "score/cross_products.h"
#include "score/family.h"
#include "score/penalty.h"

namespace {

using namespace quillet;

// The order is that of the writes in write_estimate; the names and the values are tied only by
// position.
const char* const estimate_names[] = {"bytes", "seconds", "subsets", "parent_sets"};
// The order is that of counters[0] to counters[5] in exact_dag_call, so a new counter needs its
// name here, its write there and a larger count in named_doubles.
const char* const counter_names[] = {"families_scored", "parent_sets_kept", "bytes_used",
                                     "seconds", "seconds_parent_sets", "seconds_subsets"};

// A named double vector of NA, set as element `name` of `out`.
double* named_doubles(result_list& out, const char* name, const char* const* names, int count) {
    // Set in the list first, so that `v` is protected while the labels are allocated.
    SEXP v = out.set(name, Rf_allocVector(REALSXP, count));
    SEXP labels = Rf_allocVector(STRSXP, count);
    Rf_setAttrib(v, R_NamesSymbol, labels);
    for (int i = 0; i < count; ++i) {
        REAL(v)[i] = NA_REAL;
        SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
    }
    return REAL(v);
}

void write_estimate(const exact_estimate& e, double* out) {
    out[0] = e.bytes;
    out[1] = e.seconds;
    out[2] = e.subsets;
    out[3] = e.parent_sets;
}

}  // namespace

extern "C" SEXP exact_dag_call(SEXP prepared, SEXP order, SEXP whitelist, SEXP blacklist,
                               SEXP max_parents, SEXP penalty, SEXP tol, SEXP memory_limit,
                               SEXP time_limit, SEXP run) {
    call_arguments args;
    const prepared_search on =
        args.search_on(prepared, order, whitelist, blacklist, max_parents, penalty, tol);
    // This is 0 if the prepared data could not be read; nothing is sized by it until ok() has been
    // checked.
    const int p = on.p;
    exact_settings settings;
    settings.tol = on.tol;
    settings.memory_limit = args.limit(memory_limit, "memory_limit", 0.0);
    settings.time_limit = args.limit(time_limit, "time_limit", 0.0);
    const run_settings how = args.run_of(run, "run");
    settings.threads = how.threads;
    // Past this line on.holder is not null, which the work below relies on.
    if (!args.ok()) return refusal(args);
    console_hooks console(how.progress, how.every, how.lines);
    // The settings keep a pointer into `console`, which must therefore outlive the search.
    settings.host = &console.hooks();

    // The vectors are allocated before the guarded block, which then writes through plain pointers
    // and makes no R object itself.
    result_list out({"adjacency", "score", "node_score", "counters", "estimate"});
    int* adjacency = out.integer_matrix("adjacency", p, p);
    double* score = out.doubles("score", 1);
    double* node_score = out.doubles("node_score", p);
    double* counters = named_doubles(out, "counters", counter_names, 6);
    double* estimate = named_doubles(out, "estimate", estimate_names, 4);
    // The matrix comes filled with NA, and zeros replace them. After a search that does not end in
    // ok the adjacency is therefore all 0, and it is the score left at NA that tells this from an
    // empty graph.
    for (R_xlen_t c = 0; c < static_cast<R_xlen_t>(p) * p; ++c) adjacency[c] = 0;

    // The search reports its own status (and fault); the barrier catches
    // what the preparation of its scorer throws.
    fault_text fault, search_fault;
    engine_status searched = engine_status::ok;
    engine_status status = run_guarded(
        [&] {
            // `permuted` is handed over as room for the reordered statistics, so it is declared
            // before `stats` and lives as long as the scorer that reads them.
            cross_products permuted;
            const cross_products& stats = on.holder->data.statistics_in_order(on.order, permuted);
            const penalty_table table(on.rule, static_cast<double>(stats.observations()), p);
            const family_scorer scorer(stats, table);
            exact_result result;
            exact_search(scorer, on.rules, settings, result);
            // Status, fault, estimate and counters are copied before the early return, so a search
            // that stopped short still reports what it counted. Only the graph and its scores
            // depend on success.
            searched = result.status;
            search_fault = result.fault;
            write_estimate(result.estimate, estimate);
            counters[0] = result.families_scored;
            counters[1] = result.parent_sets_kept;
            counters[2] = result.bytes_used;
            counters[3] = result.seconds;
            counters[4] = result.seconds_parent_sets;
            counters[5] = result.seconds_subsets;
            if (result.status != engine_status::ok) return;
            for (std::size_t c = 0; c < result.adjacency.size(); ++c) adjacency[c] = result.adjacency[c];
            for (int j = 0; j < p; ++j) node_score[j] = result.node_score[static_cast<std::size_t>(j)];
            *score = result.score;
        },
        &fault);
    console.finish();
    // An exception caught by the barrier keeps its own status and fault. Otherwise the block ran
    // to its end or its early return, and the search's own outcome takes their place.
    if (status == engine_status::ok) {
        status = searched;
        fault = search_fault;
    }
    out.status(status, fault.text);
    return out.finish();
}

// Works from sizes and arc rules alone, without prepared data. `n` is read as a double and `p` as
// an integer, so R must pass them in those types.
extern "C" SEXP exact_estimate_call(SEXP n, SEXP p_nodes, SEXP whitelist, SEXP blacklist,
                                    SEXP max_parents) {
    call_arguments args;
    const double rows = args.number(n, "n", 0.0, DBL_MAX);
    // Read before the two matrices, whose expected size is p x p. A bad value gives 0 here, and
    // the fault already kept hides any complaint about their sizes.
    const int p = args.whole(p_nodes, "p", 0, INT_MAX);
    const int* white = args.arcs(whitelist, "whitelist", p);
    const int* black = args.arcs(blacklist, "blacklist", p);
    const int most = args.whole(max_parents, "max_parents", -1, INT_MAX);
    if (!args.ok()) return refusal(args);
    result_list out({"estimate"});
    // The cells stay NA if the estimate throws before write_estimate runs.
    double* cells = named_doubles(out, "estimate", estimate_names, 4);
    fault_text fault;
    const engine_status status = run_guarded(
        [&] {
            const arc_rules rules{p, white, black, most};
            write_estimate(estimate_exact(rules, rows), cells);
        },
        &fault);
    out.status(status, fault.text);
    return out.finish();
}
