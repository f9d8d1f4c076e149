// The .Call routine of the order search (order_dag() in R), on the prepared
// statistics of a learn.  Every R object
// it returns is allocated first, before any C++ object with a destructor
// exists, so no R error can jump over one; the search then runs behind the
// core's barrier and its results are copied into the R vectors.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "driver/call_support.h"
#include "driver/calls.h"
#include "graph/arc_rules.h"
#include "graph/guard.h"
#include "order/order_search.h"
#include "order/shuffle.h"
#include "score/cross_products.h"
#include "score/family.h"

namespace {

// The list's elements: the DAG and its scores, the best order, every
// start's score, then the counters (the first an integer, the others
// doubles, which hold counts beyond 2^31), then the status.
const char* const result_names[] = {
    "adjacency", "score", "node_score", "order", "start_scores",
    // counters
    "best_start", "moves", "tucks", "passes", "lookups", "skipped", "cache_hits", "families", "screened",
    "tree_nodes", "pooled", "pool_sets", "widened", "memory_peak", "lists_evicted", "lists_remade",
    "trees_cleared", "rescreened", "finish_score", "seconds",
    "status"};
constexpr int result_size = sizeof result_names / sizeof result_names[0];
// Elements 0 to 4 are set by hand in the routine below, so the counters begin at 5. A name added
// before "best_start" must move this number along with the literal indices there.
constexpr int first_counter = 5;
// The 1 taken off is "status", which stays last: 26 names less 5 results less 1 leave 20 counters,
// from "best_start" at element 5 to "seconds" at 24.
constexpr int counter_count = result_size - first_counter - 1;

// NULL stands for no constraint. The product is formed as R_xlen_t because p * p as an int would
// overflow from p = 46341 on.
bool is_constraint(SEXP m, int p) {
    return Rf_isNull(m) || (TYPEOF(m) == INTSXP && Rf_xlength(m) == static_cast<R_xlen_t>(p) * p);
}

}  // namespace

// Failure is reported in two ways: an argument of the wrong type or length raises an R error,
// while a search that runs out of memory or is interrupted still returns the full list, with a
// non-zero `status` and the placeholders set before the search.
extern "C" SEXP quillet_order_search(SEXP prepared, SEXP node_order, SEXP whitelist,
                                     SEXP blacklist, SEXP max_parents, SEXP penalty, SEXP tol,
                                     SEXP orders, SEXP seed, SEXP branches, SEXP tucks,
                                     SEXP pool, SEXP limits) {
    // Checked before anything is allocated: the R function passes these
    // types, so a failure here is a caller's mistake.
    quillet::prepared_holder* holder = quillet::prepared_of(prepared);
    if (holder == nullptr) Rf_error("the prepared data are gone; prepare them again");
    const int p = holder->data.nodes();
    if (!Rf_isNull(node_order) && (TYPEOF(node_order) != INTSXP || Rf_xlength(node_order) != p))
        Rf_error("`order` must be a permutation of the %d nodes or NULL", p);
    // A null pointer passes "no order given" on to statistics_in_order().
    const int* columns = Rf_isNull(node_order) ? nullptr : INTEGER(node_order);
    if (!is_constraint(whitelist, p) || !is_constraint(blacklist, p))
        Rf_error("`whitelist` and `blacklist` must be integer p x p matrices or NULL");
    if (TYPEOF(max_parents) != INTSXP || Rf_xlength(max_parents) != 1 || TYPEOF(tol) != REALSXP ||
        Rf_xlength(tol) != 1 || TYPEOF(orders) != INTSXP || Rf_xlength(orders) != 1 ||
        TYPEOF(seed) != INTSXP || Rf_xlength(seed) != 1 || TYPEOF(branches) != INTSXP ||
        Rf_xlength(branches) != 1 || TYPEOF(tucks) != LGLSXP || Rf_xlength(tucks) != 1 ||
        TYPEOF(pool) != INTSXP || Rf_xlength(pool) != 1 || TYPEOF(penalty) != VECSXP)
        Rf_error("`max_parents`, `orders`, `seed`, `branches` and `pool` must be integers, `tol` a double, "
                 "`tucks` a logical, `penalty` a list");
    quillet::penalty rule;
    // read_penalty() hands back a message when the list is unusable and null when `rule` was
    // filled.
    if (const char* bad = quillet::read_penalty(penalty, "kind", &rule)) Rf_error("%s", bad);
    SEXP most = quillet::list_element(limits, "candidates"), strongest = quillet::list_element(limits, "strongest"),
         weakness = quillet::list_element(limits, "weakness"), finish = quillet::list_element(limits, "finish"),
         budget = quillet::list_element(limits, "budget"), kept = quillet::list_element(limits, "kept"),
         perturb = quillet::list_element(limits, "perturb"), patience = quillet::list_element(limits, "patience");
    if (TYPEOF(limits) != VECSXP || TYPEOF(most) != INTSXP || Rf_xlength(most) != 1 ||
        TYPEOF(strongest) != INTSXP || Rf_xlength(strongest) != 1 || TYPEOF(weakness) != REALSXP ||
        Rf_xlength(weakness) != 1 || TYPEOF(finish) != LGLSXP || Rf_xlength(finish) != 1 ||
        TYPEOF(budget) != REALSXP || Rf_xlength(budget) != 1 || TYPEOF(kept) != INTSXP ||
        Rf_xlength(kept) != 1 || TYPEOF(perturb) != INTSXP || Rf_xlength(perturb) != 1 ||
        TYPEOF(patience) != INTSXP || Rf_xlength(patience) != 1)
        Rf_error("`limits` must be a list of the integers `candidates`, `strongest`, `kept`, `perturb` "
                 "and `patience`, the doubles `weakness` and `budget` and the logical `finish`");
    // Zero, a negative number and NA (the smallest int) all become one start. The same value sizes
    // `start_scores` and goes into settings.orders, so the vector and the search agree.
    const int starts = INTEGER(orders)[0] > 0 ? INTEGER(orders)[0] : 1;

    // Only `out` and `names` need protection of their own. Every other vector is attached to `out`
    // straight after its allocation and is reachable from there, so keep each SET_VECTOR_ELT ahead
    // of the next allocation, which may run the garbage collector.
    SEXP out = PROTECT(Rf_allocVector(VECSXP, result_size));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, result_size));
    for (int i = 0; i < result_size; ++i) SET_STRING_ELT(names, i, Rf_mkChar(result_names[i]));
    Rf_setAttrib(out, R_NamesSymbol, names);
    SEXP adjacency = Rf_allocMatrix(INTSXP, p, p);
    SET_VECTOR_ELT(out, 0, adjacency);
    SEXP score = Rf_allocVector(REALSXP, 1);
    SET_VECTOR_ELT(out, 1, score);
    SEXP node_score = Rf_allocVector(REALSXP, p);
    SET_VECTOR_ELT(out, 2, node_score);
    SEXP order = Rf_allocVector(INTSXP, p);
    SET_VECTOR_ELT(out, 3, order);
    SEXP start_scores = Rf_allocVector(REALSXP, starts);
    SET_VECTOR_ELT(out, 4, start_scores);
    SEXP counts[counter_count];
    for (int i = 0; i < counter_count; ++i) {
        // Only counter 0, "best_start", is an integer vector; reading it with REAL() or the others
        // with INTEGER() would be an R error.
        counts[i] = Rf_allocVector(i == 0 ? INTSXP : REALSXP, 1);
        SET_VECTOR_ELT(out, first_counter + i, counts[i]);
    }
    SEXP status = Rf_allocVector(INTSXP, 1);
    SET_VECTOR_ELT(out, result_size - 1, status);
    // Nothing below allocates in R.
    for (int i = 0; i < p * p; ++i) INTEGER(adjacency)[i] = 0;
    // These NA values, and the zeros of the adjacency matrix, are what the caller sees when the
    // search does not end with status 0.
    REAL(score)[0] = NA_REAL;
    for (int i = 0; i < p; ++i) {
        REAL(node_score)[i] = NA_REAL;
        INTEGER(order)[i] = NA_INTEGER;
    }
    for (int i = 0; i < starts; ++i) REAL(start_scores)[i] = NA_REAL;
    INTEGER(counts[0])[0] = NA_INTEGER;
    for (int i = 1; i < counter_count; ++i) REAL(counts[i])[0] = NA_REAL;

    // 0 is the one status under which the results are copied out.
    int code = 0;
    {
        const auto began = std::chrono::steady_clock::now();
        quillet::arc_rules rules;
        rules.p = p;
        // The rules point straight into the R matrices, which stay alive as arguments of the call.
        rules.whitelist = Rf_isNull(whitelist) ? nullptr : INTEGER(whitelist);
        rules.blacklist = Rf_isNull(blacklist) ? nullptr : INTEGER(blacklist);
        // NA becomes -1, a negative limit meaning no limit, as estimate_exact() also reads it.
        rules.max_parents = INTEGER(max_parents)[0] == NA_INTEGER ? -1 : INTEGER(max_parents)[0];
        quillet::order_settings settings;
        settings.tol = REAL(tol)[0];
        settings.orders = starts;
        // NA_INTEGER is negative, so the test against 0 turns NA and negative numbers into 0 here
        // and in the similar lines below.
        settings.branches = INTEGER(branches)[0] > 0 ? INTEGER(branches)[0] : 0;
        // Comparing with TRUE makes a logical NA count as off.
        settings.tucks = LOGICAL(tucks)[0] == TRUE;
        settings.pool = INTEGER(pool)[0] > 0 ? INTEGER(pool)[0] : 0;
        settings.candidates.most = INTEGER(most)[0] > 0 ? INTEGER(most)[0] : 0;
        settings.candidates.weakness = REAL(weakness)[0];
        settings.candidates.strongest = INTEGER(strongest)[0] > 0 ? INTEGER(strongest)[0] : 0;
        settings.unlisted_finish = LOGICAL(finish)[0] == TRUE;
        // NA, NaN, zero and negative budgets fail this test and leave the default of
        // order_settings in place.
        if (REAL(budget)[0] > 0) settings.budget = REAL(budget)[0];
        settings.kept = INTEGER(kept)[0] > 0 ? INTEGER(kept)[0] : 0;
        settings.perturb = INTEGER(perturb)[0] > 0 ? INTEGER(perturb)[0] : 0;
        settings.patience = INTEGER(patience)[0] > 0 ? INTEGER(patience)[0] : 0;
        // This element is optional, unlike those checked above: anything but a single positive
        // integer leaves the default.
        SEXP wide = quillet::list_element(limits, "finish_strongest");
        if (TYPEOF(wide) == INTSXP && Rf_xlength(wide) == 1 && INTEGER(wide)[0] > 0)
            settings.finish_strongest = INTEGER(wide)[0];
        // Going through 32 bits keeps a negative seed from being sign-extended: -1 becomes
        // 4294967295, not 2^64 - 1. quillet_node_orders() converts its seed the same way.
        settings.seed = static_cast<std::uint64_t>(static_cast<std::uint32_t>(INTEGER(seed)[0]));
        // Declared outside the guarded body because it is read after the barrier returns.
        quillet::order_result result;
        quillet::guarded(
            [&]() {
                // `permuted` is the storage statistics_in_order() may fill, so it has to outlive
                // `stats` and the scorer built on it.
                quillet::cross_products permuted;
                const quillet::cross_products& stats = holder->data.statistics_in_order(columns, permuted);
                const quillet::penalty_table table(rule, static_cast<double>(stats.observations()), p);
                const quillet::family_scorer scorer(stats, table);
                quillet::order_search(scorer, rules, settings, result);
                code = static_cast<int>(result.status);
            },
            [&]() { code = static_cast<int>(quillet::order_status::no_memory); },
            [&]() { code = static_cast<int>(quillet::order_status::interrupted); });
        if (code == 0) {
            for (int i = 0; i < p * p; ++i) INTEGER(adjacency)[i] = result.adjacency[static_cast<std::size_t>(i)];
            REAL(score)[0] = result.score;
            for (int i = 0; i < p; ++i) {
                REAL(node_score)[i] = result.node_score[static_cast<std::size_t>(i)];
                INTEGER(order)[i] = result.order[static_cast<std::size_t>(i)];
            }
            // Both bounds matter: a start without a score keeps its NA, and a longer list cannot
            // write past the R vector.
            for (std::size_t i = 0; i < result.start_score.size() && i < static_cast<std::size_t>(starts); ++i)
                REAL(start_scores)[i] = result.start_score[i];
            INTEGER(counts[0])[0] = result.best_start;
            const quillet::order_counters& c = result.count;
            const quillet::tree_memory& m = result.memory;
            // The order must match result_names from "moves" to "finish_score": values[0] goes to
            // counts[1], element 6 of the list, and values[17] to counts[18]. The braces reject a
            // non-constant integer field as a narrowing conversion, so a new counter has to be a
            // double.
            const double values[] = {c.moves,      c.tucks,      c.passes,    c.lookups,   c.skipped,
                                     c.cache_hits, c.families,   c.screened,  c.tree_nodes, c.pooled,
                                     c.pool_sets,  c.widened,    m.peak,      m.evicted,   m.remade,
                                     m.trees_cleared, c.rescreened, result.finish_score};
            // Stops one short of the end because the last counter, "seconds", is written below.
            for (int i = 1; i < counter_count - 1; ++i) REAL(counts[i])[0] = values[i - 1];
        }
        // Written whatever the status, so a stopped search reports its time too; the R allocations
        // above are not included.
        REAL(counts[counter_count - 1])[0] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }
    INTEGER(status)[0] = code;
    UNPROTECT(2);
    return out;
}

// Returns a p x k integer matrix whose column i holds start_permutation() for start i, counted
// from 1. With p or k equal to 0 the matrix is empty.
extern "C" SEXP quillet_node_orders(SEXP p_nodes, SEXP k_orders, SEXP seed) {
    // NA for `p` or `k` is refused by the negative test; a seed of NA passes and is used as the
    // number 2147483648.
    if (TYPEOF(p_nodes) != INTSXP || Rf_xlength(p_nodes) != 1 || INTEGER(p_nodes)[0] < 0 ||
        TYPEOF(k_orders) != INTSXP || Rf_xlength(k_orders) != 1 || INTEGER(k_orders)[0] < 0 ||
        TYPEOF(seed) != INTSXP || Rf_xlength(seed) != 1)
        Rf_error("`p`, `k` and `seed` must be single integers, `p` and `k` at least 0");
    const int p = INTEGER(p_nodes)[0], k = INTEGER(k_orders)[0];
    const auto mixed = static_cast<std::uint64_t>(static_cast<std::uint32_t>(INTEGER(seed)[0]));
    // Allocated outside the guarded body, since an R allocation error would jump over the
    // destructors of the vectors made there.
    SEXP out = PROTECT(Rf_allocMatrix(INTSXP, p, k));
    int* cells = INTEGER(out);
    // The handler only sets this flag. The R error is raised after guarded() has returned, when no
    // C++ vector is left for the jump to skip.
    bool failed = false;
    quillet::guarded(
        [&] {
            for (int start = 1; start <= k; ++start) {
                const std::vector<int> perm = quillet::start_permutation(p, mixed, start);
                // R stores matrices by column, so with p = 4 start 3 begins at cell 8. The cast
                // comes before the product to keep it from overflowing an int.
                std::copy(perm.begin(), perm.end(), cells + static_cast<std::size_t>(start - 1) * p);
            }
        },
        [&] { failed = true; });
    UNPROTECT(1);
    if (failed) Rf_error("quillet could not obtain the memory for the node orders");
    return out;
}
