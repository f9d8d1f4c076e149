// The .Call routines of the exact search (exact/exact.h): the search on the
// prepared statistics of a learn, and its estimate alone.  Every R vector of the
// result is allocated before the core runs and filled by it in place, so no R
// allocation (which may jump out on failure) happens while a C++ object is
// alive; the core runs behind its exception barrier and reports a status.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "glue/call_support.h"
#include "glue/calls.h"
#include "exact/exact.h"
#include "host/guard.h"
#include "host/r_hooks.h"
#include "score/cross_products.h"
#include "score/family.h"
#include "score/penalty.h"

namespace {

// A p x p integer matrix, or none.
const int* arc_cells(SEXP m, int p, const char* name) {
    if (m == R_NilValue) return nullptr;
    if (!Rf_isInteger(m) || Rf_xlength(m) != static_cast<R_xlen_t>(p) * p)
        Rf_error("`%s` must be an integer %d x %d matrix or NULL", name, p, p);
    return INTEGER(m);
}

double limit_of(SEXP x) {
    const double v = Rf_asReal(x);
    return ISNAN(v) ? R_PosInf : v;
}

const char* const estimate_names[] = {"bytes", "seconds", "subsets", "parent_sets"};
const char* const counter_names[] = {"families_scored", "parent_sets_kept", "bytes_used",
                                     "seconds", "seconds_parent_sets", "seconds_subsets"};

void write_estimate(const quillet::exact_estimate& e, double* out) {
    out[0] = e.bytes;
    out[1] = e.seconds;
    out[2] = e.subsets;
    out[3] = e.parent_sets;
}

SEXP named_doubles(const char* const* names, int count) {
    SEXP out = PROTECT(Rf_allocVector(REALSXP, count));
    SEXP labels = PROTECT(Rf_allocVector(STRSXP, count));
    for (int i = 0; i < count; ++i) {
        REAL(out)[i] = NA_REAL;
        SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
    }
    Rf_setAttrib(out, R_NamesSymbol, labels);
    UNPROTECT(2);
    return out;
}

}  // namespace

extern "C" SEXP exact_dag_call(SEXP prepared, SEXP order, SEXP whitelist, SEXP blacklist,
                               SEXP max_parents, SEXP penalty, SEXP tol, SEXP memory_limit,
                               SEXP time_limit) {
    quillet::prepared_holder* holder = quillet::prepared_of(prepared);
    if (holder == nullptr) Rf_error("the prepared data are gone; prepare them again");
    const int p = holder->data.nodes();
    if (!Rf_isNull(order) && (!Rf_isInteger(order) || Rf_xlength(order) != p))
        Rf_error("`order` must be a permutation of the %d nodes or NULL", p);
    const int* node_order = Rf_isNull(order) ? nullptr : INTEGER(order);
    const int* white = arc_cells(whitelist, p, "whitelist");
    const int* black = arc_cells(blacklist, p, "blacklist");
    quillet::penalty rule;
    if (const char* bad = quillet::read_penalty(penalty, "kind", &rule)) Rf_error("%s", bad);
    quillet::exact_settings settings;
    settings.tol = Rf_asReal(tol);
    settings.memory_limit = limit_of(memory_limit);
    settings.time_limit = limit_of(time_limit);
    settings.host = &quillet::r_hooks();
    const int most = Rf_asInteger(max_parents);

    const char* names[] = {"adjacency", "score", "node_score", "status", "counters", "estimate"};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 6));
    SEXP labels = PROTECT(Rf_allocVector(STRSXP, 6));
    for (int i = 0; i < 6; ++i) SET_STRING_ELT(labels, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, labels);
    SEXP adjacency = Rf_allocMatrix(INTSXP, p, p);
    SET_VECTOR_ELT(out, 0, adjacency);
    SEXP score = Rf_allocVector(REALSXP, 1);
    SET_VECTOR_ELT(out, 1, score);
    SEXP node_score = Rf_allocVector(REALSXP, p);
    SET_VECTOR_ELT(out, 2, node_score);
    SEXP status = Rf_allocVector(INTSXP, 1);
    SET_VECTOR_ELT(out, 3, status);
    SEXP counters = named_doubles(counter_names, 6);
    SET_VECTOR_ELT(out, 4, counters);
    SEXP estimate = named_doubles(estimate_names, 4);
    SET_VECTOR_ELT(out, 5, estimate);
    std::memset(INTEGER(adjacency), 0, sizeof(int) * static_cast<std::size_t>(p) * static_cast<std::size_t>(p));
    for (int j = 0; j < p; ++j) REAL(node_score)[j] = NA_REAL;
    REAL(score)[0] = NA_REAL;

    int code = 0;
    int* adjacency_out = INTEGER(adjacency);
    double *score_out = REAL(score), *node_out = REAL(node_score), *counters_out = REAL(counters),
           *estimate_out = REAL(estimate);
    quillet::guarded(
        [&] {
            quillet::cross_products permuted;
            const quillet::cross_products& stats = holder->data.statistics_in_order(node_order, permuted);
            const quillet::penalty_table table(rule, static_cast<double>(stats.observations()), p);
            const quillet::family_scorer scorer(stats, table);
            const quillet::arc_rules rules{p, white, black, most};
            quillet::exact_result result;
            quillet::exact_search(scorer, rules, settings, result);
            code = static_cast<int>(result.status);
            write_estimate(result.estimate, estimate_out);
            counters_out[0] = result.families_scored;
            counters_out[1] = result.parent_sets_kept;
            counters_out[2] = result.bytes_used;
            counters_out[3] = result.seconds;
            counters_out[4] = result.seconds_parent_sets;
            counters_out[5] = result.seconds_subsets;
            if (result.status != quillet::exact_status::ok) return;
            for (std::size_t c = 0; c < result.adjacency.size(); ++c) adjacency_out[c] = result.adjacency[c];
            for (int j = 0; j < p; ++j) node_out[j] = result.node_score[static_cast<std::size_t>(j)];
            *score_out = result.score;
        },
        [&] { code = static_cast<int>(quillet::exact_status::no_memory); },
        [&] { code = static_cast<int>(quillet::exact_status::interrupted); });
    INTEGER(status)[0] = code;
    UNPROTECT(2);
    return out;
}

extern "C" SEXP exact_estimate_call(SEXP n, SEXP p_nodes, SEXP whitelist, SEXP blacklist,
                                    SEXP max_parents) {
    const int p = Rf_asInteger(p_nodes);
    if (p == NA_INTEGER || p < 0) Rf_error("`p` must be a count");
    const int* white = arc_cells(whitelist, p, "whitelist");
    const int* black = arc_cells(blacklist, p, "blacklist");
    const int most = Rf_asInteger(max_parents);
    const double rows = Rf_asReal(n);
    SEXP out = PROTECT(named_doubles(estimate_names, 4));
    double* cells = REAL(out);
    quillet::guarded(
        [&] {
            const quillet::arc_rules rules{p, white, black, most};
            write_estimate(quillet::estimate_exact(rules, rows), cells);
        },
        [&] {});
    UNPROTECT(1);
    return out;
}
