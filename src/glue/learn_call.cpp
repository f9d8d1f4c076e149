// The .Call routines of learn_dag(), bootstrap_dags() and score_dag(): R's
// vectors are read in place and unpacked into the engine's types
// (driver/engine.h), and the results packed into R vectors, in the order of
// glue/call_support.h.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "driver/engine.h"
#include "glue/call_support.h"
#include "glue/calls.h"
#include "host/console_progress.h"
#include "host/guard.h"
#include "host/r_hooks.h"
#include "parallel/workers.h"
#include "score/precision.h"

namespace {

using namespace quillet;

// The most columns whose statistics (p (p + 1) / 2 cells of extended
// precision) an allocation can even be asked for.
constexpr double most_statistics_bytes = 0x1p60;

}  // namespace

// Every check comes first, then the R vectors are allocated, then the preparation runs inside
// run_guarded and writes through the raw pointers taken beforehand. `drawn` is NULL or n row
// numbers counted from 0, where repeats are allowed, as in a bootstrap resample. The list carries
// the state of the preparation beside the status of the call.
extern "C" SEXP quillet_prepare(SEXP data, SEXP standardise, SEXP drawn, SEXP standardise_resample,
                                SEXP threads) {
    call_arguments args;
    SEXP dims = Rf_getAttrib(data, R_DimSymbol);
    if (TYPEOF(data) != REALSXP || TYPEOF(dims) != INTSXP || Rf_xlength(dims) != 2)
        args.fail("`data` must be a double matrix");
    // Both stay 0 after a refusal, so INTEGER is not applied to a `dims` that failed the test
    // above.
    const int n = args.ok() ? INTEGER(dims)[0] : 0, p = args.ok() ? INTEGER(dims)[1] : 0;
    // Counted in double, because p (p + 1) / 2 leaves the range of int early: p = 100,000 gives
    // 5,000,050,000 cells. With a `wide` of 16 bytes the limit is reached at about 380 million
    // columns.
    const double cells = 0.5 * static_cast<double>(p) * (static_cast<double>(p) + 1);
    if (cells * sizeof(wide) > most_statistics_bytes)
        args.fail("`data` has %d columns, too many for the p x p cross-products", p);
    const bool scale = args.flag(standardise, "standardize");
    const bool scale_resample = args.flag(standardise_resample, "standardize_resample");
    const int thread_count = args.whole(threads, "threads", 1, most_threads);
    // Tested only while the arguments are good, since n is 0 after a refused matrix and would make
    // the length test meaningless.
    if (!Rf_isNull(drawn) && args.ok()) {
        if (TYPEOF(drawn) != INTSXP || Rf_xlength(drawn) != n) {
            args.fail("`drawn` must be an integer vector of %d row numbers, or NULL", n);
        } else {
            // NA_INTEGER is the smallest int, so the test for negative numbers refuses it too. The
            // values count from 0 but the entry named in the message counts from 1: with n = 5, a
            // 5 in third place is reported as entry 3.
            for (int r = 0; r < n; ++r)
                if (INTEGER(drawn)[r] < 0 || INTEGER(drawn)[r] >= n) {
                    args.fail("`drawn` must hold row numbers from 0 to %d (entry %d does not)", n - 1, r + 1);
                    break;
                }
        }
    }
    if (!args.ok()) return refusal(args);

    result_list out({"pointer", "state", "bad", "lowest", "highest", "means"});
    // The pointer keeps the data alive; it holds the prepared data only once
    // they are complete, so a failed preparation never reports alive.
    SEXP pointer = out.set("pointer", new_owner<prepared_holder>(prepared_tag(), data));
    // R does not move a vector once it is allocated, so these addresses can be filled inside the
    // barrier without another call to R's allocator.
    double* lowest = out.doubles("lowest", p);
    double* highest = out.doubles("highest", p);
    double* means = out.doubles("means", p);
    int* bad = out.integers("bad", 2);
    int* state = out.integers("state", 1);
    fault_text fault;
    const engine_status status = run_guarded(
        [&] {
            prepared_holder* holder = own_new<prepared_holder>(pointer);
            data_source source;
            // The matrix is not copied here: the dataset points straight at R's cells, which is
            // why the owner above is given `data` to hold on to.
            source.data = dataset{n, p, REAL(data)};
            source.standardise = scale;
            source.standardise_resample = scale_resample;
            source.threads = thread_count;
            if (!Rf_isNull(drawn)) {
                // The row numbers are copied into the holder because the owner keeps only `data`
                // alive. `source.drawn` then points at the holder's own vector, which does not
                // depend on R keeping the argument after this call.
                holder->drawn.assign(INTEGER(drawn), INTEGER(drawn) + n);
                source.drawn = holder->drawn.data();
            }
            holder->data.prepare(source, r_hooks());
            const cross_products& s = holder->data.statistics();
            // The statistics number the columns from 1 and the output vectors from 0, hence the j
            // - 1. The mean is held in extended precision and is rounded to double only here.
            for (int j = 1; j <= p; ++j) {
                lowest[j - 1] = s.lowest(j);
                highest[j - 1] = s.highest(j);
                means[j - 1] = static_cast<double>(s.mean(j));
            }
            // State and bad cell are copied out whatever state the preparation ended in, so the
            // caller has to read `state` as well as the status.
            state[0] = static_cast<int>(holder->data.state());
            bad[0] = holder->data.bad_row();
            bad[1] = holder->data.bad_column();
        },
        &fault);
    // A holder left half filled by a failure is given up at once. The list still goes back, with
    // the status and the fault text in it.
    if (status != engine_status::ok) release_prepared(pointer);
    out.status(status, fault.text);
    return out.finish();
}

// Takes no argument that could be refused, so it returns a bare integer and not a list with a
// status.
extern "C" SEXP quillet_available_cores() { return Rf_ScalarInteger(usable_threads(0)); }

// The counterpart of quillet_prepare for data known only by row count, means and centred
// cross-products. With no rows to scan there is no `state` or `bad` in the result: unusable input
// is refused by the checks before anything is allocated. Learns that need rows are refused later,
// in read_learn(), through has_rows().
extern "C" SEXP quillet_prepare_moments(SEXP n, SEXP means, SEXP cross, SEXP standardise) {
    call_arguments args;
    const int rows = args.whole(n, "n", 1, INT_MAX);
    const bool scale = args.flag(standardise, "standardize");
    if (args.ok() && scale && rows < 2) args.fail("`n` must be at least 2 to standardize");
    if (args.ok() && TYPEOF(means) != REALSXP) args.fail("`means` must be a double vector");
    // Kept as R_xlen_t until its size has been checked, because a long vector can have more
    // elements than an int counts.
    const R_xlen_t length = args.ok() ? Rf_xlength(means) : 0;
    const double cells = 0.5 * static_cast<double>(length) * (static_cast<double>(length) + 1);
    if (args.ok() && cells * sizeof(wide) > most_statistics_bytes)
        args.fail("`means` has %.0f columns, too many for the p x p cross-products", static_cast<double>(length));
    // The narrowing cannot lose anything: a length of 2^31 already means about 2^61 cells, which
    // the test above refuses.
    const int p = args.ok() ? static_cast<int>(length) : 0;
    for (int j = 0; j < p && args.ok(); ++j)
        if (!std::isfinite(REAL(means)[j])) args.fail("`means` must be finite (entry %d is not)", j + 1);
    SEXP dims = Rf_getAttrib(cross, R_DimSymbol);
    // The order of the tests matters: `dims` must be known to be an integer vector of length 2
    // before its two elements are read.
    if (args.ok() && (TYPEOF(cross) != REALSXP || TYPEOF(dims) != INTSXP || Rf_xlength(dims) != 2 ||
                      INTEGER(dims)[0] != p || INTEGER(dims)[1] != p))
        args.fail("`cross` must be a %d x %d double matrix (the centred cross-products)", p, p);
    // Finite and symmetric, with no sum of squares below zero beyond the
    // rounding of a constant column.  Positive semi-definiteness is not
    // checked further (O(p^3)): the regressions read the pivots they meet.
    for (int j = 1; j <= p && args.ok(); ++j) {
        const double* x = REAL(cross);
        // Running i up to j meets each pair of columns once and the diagonal too, where both reads
        // give the same cell.
        for (int i = 1; i <= j && args.ok(); ++i) {
            const double a = x[cell(i, j, p)], b = x[cell(j, i, p)];
            // Finiteness is tested before equality because NaN differs even from itself, and would
            // otherwise be reported as a lack of symmetry. The equality is exact, so two halves
            // that differ in the last bit are refused; a caller with rounded input has to copy one
            // half onto the other first.
            if (!std::isfinite(a) || !std::isfinite(b))
                args.fail("`cross` must be finite (row %d, column %d is not)", i, j);
            else if (a != b)
                args.fail("`cross` must be symmetric (rows and columns %d and %d differ)", i, j);
        }
        // A negative sum of squares can be what rounding leaves of a constant column, so its size
        // is judged against n times the squared mean. With 100 rows and a mean of 3 that yardstick
        // is 900. The product is formed in extended precision, since the first factor is already
        // wide.
        const double ss = x[cell(j, j, p)], mean = REAL(means)[j - 1];
        if (args.ok() && ss < 0 &&
            !cross_products::constant_moments(-static_cast<wide>(ss), static_cast<wide>(rows) * mean * mean))
            args.fail("`cross` must have sums of squares of at least 0 on its diagonal (column %d has %g)",
                      j, ss);
    }
    if (!args.ok()) return refusal(args);

    result_list out({"pointer", "lowest", "highest", "means"});
    // No R vector stands behind the statistics: they are copied.
    SEXP pointer = out.set("pointer", new_owner<prepared_holder>(prepared_tag()));
    double* lowest = out.doubles("lowest", p);
    double* highest = out.doubles("highest", p);
    double* centre = out.doubles("means", p);
    fault_text fault;
    const engine_status status = run_guarded(
        [&] {
            prepared_holder* holder = own_new<prepared_holder>(pointer);
            // `standardise` is acted on inside the preparation, so the lowest, highest and mean
            // values read below are those of the statistics as prepared, and not the caller's
            // input echoed back.
            holder->data.prepare_moments(rows, p, REAL(means), REAL(cross), scale);
            const cross_products& s = holder->data.statistics();
            for (int j = 1; j <= p; ++j) {
                lowest[j - 1] = s.lowest(j);
                highest[j - 1] = s.highest(j);
                centre[j - 1] = static_cast<double>(s.mean(j));
            }
        },
        &fault);
    if (status != engine_status::ok) release_prepared(pointer);
    out.status(status, fault.text);
    return out.finish();
}

// A pointer that yields no holder is passed over without an error, so a caller need not ask first
// whether the data are still there.
extern "C" SEXP quillet_release(SEXP prepared) {
    if (prepared_of(prepared) != nullptr) release_prepared(prepared);
    return R_NilValue;
}

// Answers FALSE where the other routines would refuse the pointer, which lets R code test a saved
// object before it uses it.
extern "C" SEXP quillet_prepared_alive(SEXP prepared) {
    return Rf_ScalarLogical(prepared_of(prepared) != nullptr);
}

// Scales the cross-products to correlations: each cell is divided by the square roots of the two
// sums of squares. Sums of squares 4 and 9 with a cross-product of 3 give 3 / 2 / 3 = 0.5.
extern "C" SEXP quillet_correlation(SEXP prepared) {
    call_arguments args;
    prepared_holder* holder = args.prepared(prepared);
    if (!args.ok()) return refusal(args);
    const int p = holder->data.nodes();
    result_list out({"correlation"});
    double* v = out.double_matrix("correlation", p, p);
    fault_text fault;
    const engine_status status = run_guarded(
        [&] {
            const cross_products& s = holder->data.statistics();
            std::vector<double> d(static_cast<std::size_t>(p));
            for (int j = 1; j <= p; ++j) {
                // Written as a negated comparison so that a NaN bound also counts as constant.
                const bool constant = !(s.lowest(j) < s.highest(j));
                const double ss = static_cast<double>(s.at(j, j));
                // A constant column gets NA as its divisor, which spreads to its whole row and
                // column through the division below. The sum of squares is tested as well, because
                // rounding can leave it at or below 0 in a column that does vary.
                d[static_cast<std::size_t>(j - 1)] = constant || !(ss > 0) ? NA_REAL : std::sqrt(ss);
            }
            for (int j = 1; j <= p; ++j) {
                for (int i = 1; i <= p; ++i) {
                    const double di = d[static_cast<std::size_t>(i - 1)], dj = d[static_cast<std::size_t>(j - 1)];
                    // Dividing twice avoids the product di * dj, which can overflow or underflow
                    // although the quotient is an ordinary number: two divisors of 1e160 multiply
                    // to infinity. The diagonal is set to exactly 1, for constant columns too.
                    v[cell(i, j, p)] = i == j ? 1.0 : static_cast<double>(s.at(i, j)) / di / dj;
                }
                // A second at 10,000 columns: a stop is looked for on the way.
                if ((j & 255) == 0) check_interrupt(r_hooks());
            }
        },
        &fault);
    out.status(status, fault.text);
    return out.finish();
}

extern "C" SEXP quillet_precision_statistics(SEXP correlation, SEXP statistic, SEXP singular,
                                            SEXP threads) {
    call_arguments args;
    SEXP dims = Rf_getAttrib(correlation, R_DimSymbol);
    if (TYPEOF(correlation) != REALSXP || TYPEOF(dims) != INTSXP || Rf_xlength(dims) != 2 ||
        INTEGER(dims)[0] != INTEGER(dims)[1])
        args.fail("`correlation` must be a square double matrix");
    // The number is cast straight to precision_statistic below, so the range 1 to 2 and the
    // numbering used in R have to change together with that enum.
    const int kind = args.whole(statistic, "statistic", 1, 2);
    const bool ridge_at_once = args.flag(singular, "singular");
    const int thread_count = args.whole(threads, "threads", 1, most_threads);
    if (!args.ok()) return refusal(args);
    // Read only after the refusal, when `dims` is known to hold two equal integers.
    const int p = INTEGER(dims)[0];
    result_list out({"value"});
    double* value = out.doubles("value", p);
    // Declared outside the barrier and false from the start, so a run that is cut short counts as
    // having found no factor.
    bool factored = false;
    fault_text fault;
    const engine_status status = run_guarded(
        [&] {
            std::vector<double> found;
            factored = precision_statistics(p, REAL(correlation), static_cast<precision_statistic>(kind),
                                            ridge_at_once, found, r_hooks(), thread_count);
            // Without a factor nothing is written to `value`, and the vector allocated above is
            // replaced by NULL below, so its unset cells do not reach R.
            if (factored) std::copy(found.begin(), found.end(), value);
        },
        &fault);
    // NULL when neither the matrix nor its ridge has a usable factor.
    if (status != engine_status::ok || !factored) out.set("value", R_NilValue);
    out.status(status, fault.text);
    return out.finish();
}

// The number and length of the sets are known only after the search, so the R vectors are
// allocated afterwards. An R allocation can leave this function by a jump that runs no C++
// destructors, so the report belongs to an external pointer and not to a local variable.
extern "C" SEXP quillet_dependent_columns(SEXP prepared) {
    call_arguments args;
    prepared_holder* holder = args.prepared(prepared);
    if (!args.ok()) return refusal(args);
    result_list out({"full", "rank_deficient", "column", "uses"});
    // Protected by hand because the owner is not an element of `out`; the UNPROTECT before the
    // return matches it.
    SEXP owner = PROTECT(new_owner<dependence_report>());
    dependence_report* report = nullptr;
    fault_text fault;
    const engine_status status = run_guarded(
        [&] {
            // Created inside the barrier, since the C++ allocation can throw and an exception must
            // not pass through R's C frames.
            report = own_new<dependence_report>(owner);
            *report = dependent_columns(holder->data, full_dependence_limit(holder->data.observations()),
                                        r_hooks());
        },
        &fault);
    if (status == engine_status::ok) {
        const R_xlen_t k = static_cast<R_xlen_t>(report->sets.size());
        int* column = out.integers("column", k);
        // The list is put into `out` while still empty, and each vector is put into the list right
        // after its allocation. Nothing is allocated in between, so `u` needs no PROTECT of its
        // own.
        SEXP uses = out.set("uses", Rf_allocVector(VECSXP, k));
        for (R_xlen_t i = 0; i < k; ++i) {
            const auto& found = report->sets[static_cast<std::size_t>(i)];
            column[i] = found.column;
            SEXP u = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(found.uses.size()));
            SET_VECTOR_ELT(uses, i, u);
            std::copy(found.uses.begin(), found.uses.end(), INTEGER(u));
        }
        out.set("full", Rf_ScalarLogical(report->full));
        out.set("rank_deficient", Rf_ScalarLogical(report->rank_deficient));
    }
    out.status(status, fault.text);
    UNPROTECT(1);
    return out.finish();
}

// Scores a given graph node by node with the penalty read from `settings`, without any search. The
// result has one score and one kind for each node, and the total is left to the caller.
extern "C" SEXP quillet_score_graph(SEXP prepared, SEXP adjacency, SEXP settings) {
    call_arguments args;
    prepared_holder* holder = args.prepared(prepared);
    const int p = args.ok() ? holder->data.nodes() : 0;
    const int* graph = args.arcs(adjacency, "graph", p);
    // args.arcs can give a null pointer without a refusal, which the optional matrices of a learn
    // rely on. Here the graph is required, so a null pointer becomes a refusal.
    if (args.ok() && graph == nullptr) args.fail("`graph` must be a %d x %d integer matrix of 0 and 1", p, p);
    const penalty rule = args.penalty_of(settings, "penalty");
    if (!args.ok()) return refusal(args);
    result_list out({"score", "kind"});
    double* score = out.doubles("score", p);
    int* kind = out.integers("kind", p);
    fault_text fault;
    const engine_status status = run_guarded(
        [&] {
            const node_scores found = score_graph(holder->data.statistics(), holder->data, graph, rule, r_hooks());
            std::copy(found.score.begin(), found.score.end(), score);
            std::copy(found.kind.begin(), found.kind.end(), kind);
        },
        &fault);
    out.status(status, fault.text);
    return out.finish();
}

namespace {

// A learn's settings as the list `settings` gives them (see R's run_learn()),
// read into a problem over p nodes; the temperatures stay in the list until
// the barrier, where spreading one over the history may allocate.
struct learn_request {
    learn_problem problem;
    // An element of the caller's `settings`, which R protects for the length of the .Call, so it
    // needs no PROTECT. The request must not outlive that call.
    SEXP temperature = R_NilValue;
    // The same number as `maxstep`, kept to be compared with the length of `temperature`.
    int rows = 0;
    // These three drive the console of a single learn: whether to report, how often, and whether
    // each report gets its own line. quillet_learn_orders takes its progress settings from `run`
    // instead.
    bool report = false;
    double every = 1;
    bool lines = false;
    bool seeded = false;  // draws from the package's generator, seeded by `seed`
    int seed = 0;
};

// The seed of the generator a climb with the R seed `seed` draws from, alone
// or as one of several orders.
std::uint64_t climb_seed(int seed) { return piece_seed(static_cast<std::uint32_t>(seed), 0); }

// Reads every setting even after one has failed, so the request may be used only once the caller
// has seen args.ok(). `holder` may be null and p 0 after a refused pointer; the one place that
// follows `holder` tests args.ok() first.
learn_request read_learn(call_arguments& args, SEXP settings, prepared_holder* holder, int p) {
    learn_request out;
    if (args.ok() && TYPEOF(settings) != VECSXP) args.fail("the settings must be a list");
    const auto element = [&](const char* name) { return list_element(settings, name); };
    learn_problem& problem = out.problem;
    problem.score = args.penalty_of(settings, "penalty");
    problem.search.thr = args.number(element("thr"), "thr", -DBL_MAX, DBL_MAX);
    problem.search.tol = args.number(element("tol"), "tol", 0.0, DBL_MAX);
    const int rows = args.whole(element("maxstep"), "maxstep", 1, INT_MAX);
    out.rows = rows;
    problem.search.maxstep = rows;
    problem.search.draw = args.flag(element("draw"), "draw");
    problem.search.reversible_start = args.flag(element("reversible_start"), "reversible_start");
    problem.rules.p = p;
    problem.rules.whitelist = args.acyclic_arcs(element("whitelist"), "whitelist", p);
    problem.rules.blacklist = args.arcs(element("blacklist"), "blacklist", p);
    problem.start = args.acyclic_arcs(element("start"), "start", p);
    // Two graphs without cycles can form one together: a whitelist with 1 -> 2 and a start with 2
    // -> 1 each pass alone and fail here.
    args.acyclic_together(problem.rules.whitelist, problem.start, "`start` and `whitelist`", p);
    problem.order = args.order(element("order"), "order", p);
    // -1 stands for no limit, as the whitelist test below treats it, while 0 is a real limit that
    // allows no parents.
    problem.rules.max_parents = args.whole(element("max_parents"), "max_parents", -1, INT_MAX);
    problem.restarts = args.whole(element("restarts"), "restarts", 0, INT_MAX);
    problem.perturb = args.whole(element("perturb"), "perturb", 0, INT_MAX);
    problem.on_rows = args.flag(element("rows"), "rows");
    problem.follow_rows = args.flag(element("follow_rows"), "follow_rows");
    out.report = args.flag(element("progress"), "progress");
    out.every = args.number(element("progress_every"), "progress_every", 0.0, DBL_MAX);
    // Absent: one line overwritten.
    SEXP lines = element("progress_lines");
    out.lines = Rf_isNull(lines) ? false : args.flag(lines, "progress_lines");
    // Absent: the draws come from R's generator.
    SEXP seed = element("seed");
    out.seeded = !Rf_isNull(seed);
    // The range starts one above INT_MIN because R uses INT_MIN as its missing integer. Other
    // negative seeds are accepted.
    if (out.seeded) out.seed = args.whole(seed, "seed", INT_MIN + 1, INT_MAX);
    SEXP temperature = element("temperature");
    out.temperature = temperature;
    // Without `draw` the temperatures are not read, so they are not checked either and may be
    // absent.
    if (args.ok() && problem.search.draw) {
        // The type is tested before the loop reads the values. ISNAN catches both NA and NaN.
        bool well_formed = TYPEOF(temperature) == REALSXP &&
                           (Rf_xlength(temperature) == 1 || Rf_xlength(temperature) == rows);
        for (R_xlen_t k = 0; well_formed && k < Rf_xlength(temperature); ++k)
            well_formed = !ISNAN(REAL(temperature)[k]) && REAL(temperature)[k] >= 0;
        if (!well_formed)
            args.fail("`temperature` must be one multiplier of at least 0, or one per step (%d)", rows);
    }
    // Columns are children, so the ones in column j count the parents the whitelist forces on node
    // j. With `max_parents` = 2 and three such ones the request is refused here, before any search
    // starts from rules that cannot all hold.
    if (args.ok() && problem.rules.whitelist != nullptr) {
        for (int j = 1; j <= p && args.ok(); ++j) {
            int forced = 0;
            for (int i = 1; i <= p; ++i) {
                const bool white = problem.rules.whitelist[cell(i, j, p)] == 1;
                forced += white;
                if (white && problem.rules.blacklist != nullptr && problem.rules.blacklist[cell(i, j, p)] == 1)
                    args.fail("the arc from node %d to node %d is both whitelisted and blacklisted", i, j);
            }
            if (problem.rules.max_parents >= 0 && forced > problem.rules.max_parents)
                args.fail("the whitelist gives node %d %d parents, more than `max_parents` = %d allows", j,
                          forced, problem.rules.max_parents);
        }
    }
    // Scoring from the rows is offered for these two kinds only; the other penalties work on the
    // prepared statistics.
    const bool own_type = problem.score.kind == penalty_kind::bic || problem.score.kind == penalty_kind::none;
    if (args.ok() && problem.on_rows && !own_type)
        args.fail("only BIC and the unpenalised score are scored from the rows");
    // args.ok() comes first because `holder` is null when the pointer was refused. If both
    // settings ask for rows, the message names `rows`.
    if (args.ok() && (problem.on_rows || problem.follow_rows) && !holder->data.has_rows())
        args.fail("the statistics were given as moments, without rows: `%s` needs the rows",
                  problem.on_rows ? "rows" : "follow_rows");
    return out;
}

// The temperatures of a learn, one per step (a single one spread over the
// history in `heat`); inside the barrier.
void spread_temperature(learn_request& request, std::vector<double>& heat) {
    learn_problem& problem = request.problem;
    if (!problem.search.draw) return;
    // A full-length vector is used in place and `heat` stays empty, also when `maxstep` is 1 and a
    // single value is given. Otherwise the value is repeated: 0.5 with `maxstep` = 1000 becomes
    // 1000 copies of 0.5. The problem then points into `heat`, so the caller must keep that vector
    // alive and unchanged until the search has ended.
    if (Rf_xlength(request.temperature) == request.rows) {
        problem.search.temperature = REAL(request.temperature);
    } else {
        heat.assign(static_cast<std::size_t>(request.rows), REAL(request.temperature)[0]);
        problem.search.temperature = heat.data();
    }
}

// Element `name` of `out`, the history of `r` (steps x 3) and the other
// results of one learn besides its graph and node scores.
void set_learn_outputs(result_list& out, const learn_result& r) {
    // The history is copied as one run of cells, so it must already lie column by column as R
    // stores a matrix. A learn without a step gives a matrix of 0 rows. As this allocates in R, it
    // is called after the barrier and not inside it.
    int* history = out.integer_matrix("history", r.steps, 3);
    std::copy(r.history.begin(), r.history.end(), history);
    out.set("steps", Rf_ScalarInteger(r.steps));
    out.set("stop", Rf_ScalarInteger(static_cast<int>(r.stop)));
    out.set("first_steps", Rf_ScalarInteger(r.first_steps));
    out.set("restarts_ran", Rf_ScalarLogical(r.restarts_ran));
    // Handed over as a double, which can hold counts beyond the range of R's integers.
    out.set("row_fits", Rf_ScalarReal(static_cast<double>(r.row_fits)));
    double* seconds = out.doubles("seconds", 2);
    seconds[0] = r.search_seconds;
    seconds[1] = r.result_seconds;
}

}  // namespace

// One learn on prepared data. The outputs whose size follows from p are allocated first, and the
// engine writes the graph straight into R's matrix; the history, whose length only the search
// decides, is packed afterwards from the result the owner holds.
extern "C" SEXP quillet_learn(SEXP prepared, SEXP settings) {
    call_arguments args;
    prepared_holder* holder = args.prepared(prepared);
    const int p = args.ok() ? holder->data.nodes() : 0;
    learn_request request = read_learn(args, settings, holder, p);
    if (!args.ok()) return refusal(args);

    result_list out({"adjacency", "steps", "history", "node_score", "node_kind", "stop",
                     "first_steps", "restarts_ran", "row_fits", "seconds"});
    SEXP owner = PROTECT(new_owner<learn_result>());
    int* adjacency = out.integer_matrix("adjacency", p, p);
    double* node_score = out.doubles("node_score", p);
    int* node_kind = out.integers("node_kind", p);
    // Set inside the barrier and still null if the run fails before that, so it is followed only
    // under an ok status.
    learn_result* learned = nullptr;
    fault_text fault;
    const engine_status status = run_guarded(
        [&] {
            learned = own_new<learn_result>(owner);
            // Lives in the same scope as the call of learn_network, because the problem may point
            // into it.
            std::vector<double> heat;
            spread_temperature(request, heat);
            console_hooks console(request.report, request.every, request.lines);
            if (request.report) request.problem.progress = &console.shown();
            // Wraps the console's hooks so that the draws come from the package's generator. It is
            // built in either case, but the search is pointed at it only when a seed was given;
            // otherwise the seed is 0 and goes unused.
            const seeded_hooks seeded(console.hooks(), climb_seed(request.seed), true);
            request.problem.search.host = request.seeded ? &seeded.hooks() : &console.hooks();
            learn_network(holder->data, request.problem, adjacency, *learned);
            console.finish();
            std::copy(learned->nodes.score.begin(), learned->nodes.score.end(), node_score);
            std::copy(learned->nodes.kind.begin(), learned->nodes.kind.end(), node_kind);
        },
        &fault);
    // After a failure `steps`, `history` and the other outputs of the search are left unset, and
    // the caller has to look at the status first.
    if (status == engine_status::ok) set_learn_outputs(out, *learned);
    out.status(status, fault.text);
    UNPROTECT(1);
    return out.finish();
}

namespace {

// The climbs of quillet_learn_orders and what they found, owned by an
// external pointer across R's allocations.
struct climbs_holder {
    std::vector<order_climb> climbs;
    std::vector<std::uint64_t> seeds;
};

// Notes of progress as the climbs of several orders end: which ended, its
// score and the best so far (display only: R chooses the best).
class climbs_progress final : public climb_finished {
public:
    climbs_progress(console_progress& shown, int count) : shown_(shown), count_(count) {}
    // `ended_` counts the climbs that have finished, not the column of the order, since the index
    // passed in is ignored. Lower totals are better: with a best of -120, a total of -110 leaves
    // it and -130 replaces it. While `best_` is still NaN the negated comparison is true, so the
    // first total that is a number is taken.
    void finished(int, const order_climb& result) override {
        double total = 0.0;
        for (double v : result.learned.nodes.score) total += v;
        ++ended_;
        // A missing score (an unsolvable node) is never the best.
        if (!std::isnan(total) && !(best_ <= total)) best_ = total;
        progress_note note;
        note.stage = "climbs in node orders:";
        note.index = ended_;
        note.count = count_;
        note.unit = "done";
        note.score = total;
        note.best = best_;
        shown_.note(note);
        // The closing note is sent once, when the count is full, and carries the best score in
        // place of the last one.
        if (ended_ == count_) {
            progress_note last;
            last.stage = "climbs in node orders";
            last.score = best_;
            last.final = true;
            shown_.note(last);
        }
    }

private:
    console_progress& shown_;
    int count_;
    int ended_ = 0;
    double best_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace

// Runs one climb for each column of `orders` under shared settings. The climbs are collected in a
// C++ holder first, and R's vectors are allocated when all have ended, since the steps and arcs of
// a climb are not known before. `run` gives the threads and the progress; the progress settings
// inside `settings` are read but not used here.
extern "C" SEXP quillet_learn_orders(SEXP prepared, SEXP settings, SEXP orders, SEXP seeds, SEXP run) {
    call_arguments args;
    prepared_holder* holder = args.prepared(prepared);
    const int p = args.ok() ? holder->data.nodes() : 0;
    learn_request request = read_learn(args, settings, holder, p);
    const run_settings how = args.run_of(run, "run");
    SEXP dims = Rf_getAttrib(orders, R_DimSymbol);
    int count = 0;
    if (args.ok()) {
        if (TYPEOF(orders) != INTSXP || TYPEOF(dims) != INTSXP || Rf_xlength(dims) != 2 ||
            INTEGER(dims)[0] != p || INTEGER(dims)[1] < 1) {
            args.fail("`orders` must be an integer matrix of %d rows (one order a column)", p);
        } else {
            count = INTEGER(dims)[1];
            // Each column a permutation of 1..p.
            int* seen = reinterpret_cast<int*>(R_alloc(static_cast<std::size_t>(p > 0 ? p : 1), sizeof(int)));
            // `seen` is cleared for each column and reused. It comes from R_alloc, so R frees it
            // when the .Call ends, also after an error.
            for (int k = 0; k < count && args.ok(); ++k) {
                for (int i = 0; i < p; ++i) seen[i] = 0;
                // Widened before the multiplication, because k * p can pass the range of int in a
                // large matrix.
                const int* order = INTEGER(orders) + static_cast<std::size_t>(k) * static_cast<std::size_t>(p);
                for (int i = 0; i < p && args.ok(); ++i) {
                    // The range tests stand before the lookup so that `seen` is not read outside
                    // its bounds. p entries within 1 to p without a repeat make a permutation: for
                    // p = 3 the column 2, 1, 2 fails at its third entry, where the count for 2 is
                    // already 1.
                    if (order[i] == NA_INTEGER || order[i] < 1 || order[i] > p || seen[order[i] - 1]++ != 0)
                        args.fail("column %d of `orders` must be a permutation of 1 to %d", k + 1, p);
                }
            }
        }
    }
    // Each climb takes its order from a column of the matrix and its seed from `seeds`, so one
    // given in the settings would compete with them.
    if (args.ok() && (request.problem.order != nullptr || request.seeded))
        args.fail("the settings of several orders take no `order` or `seed` of their own");
    if (args.ok() && !Rf_isNull(seeds)) {
        if (TYPEOF(seeds) != INTSXP || Rf_xlength(seeds) != count) {
            args.fail("`seeds` must be one integer a column of `orders` (%d), or NULL", count);
        } else {
            for (int k = 0; k < count; ++k)
                if (INTEGER(seeds)[k] == NA_INTEGER) args.fail("`seeds` must not hold NA");
        }
    }
    if (!args.ok()) return refusal(args);

    result_list out({"arcs", "arc_count", "steps", "history", "node_score", "node_kind", "stop",
                     "first_steps", "restarts_ran", "row_fits", "seconds"});
    SEXP owner = PROTECT(new_owner<climbs_holder>());
    climbs_holder* held = nullptr;
    fault_text fault;
    const engine_status status = run_guarded(
        [&] {
            held = own_new<climbs_holder>(owner);
            std::vector<double> heat;
            spread_temperature(request, heat);
            // Stays null when no seeds were given, which tells learn_orders that the climbs have
            // none of their own.
            const std::uint64_t* seed_of = nullptr;
            if (!Rf_isNull(seeds)) {
                held->seeds.resize(static_cast<std::size_t>(count));
                for (int k = 0; k < count; ++k) held->seeds[static_cast<std::size_t>(k)] = climb_seed(INTEGER(seeds)[k]);
                seed_of = held->seeds.data();
            }
            // Made even when no progress is wanted; then `told` is not passed on and so sends no
            // notes.
            console_progress shown(how.every, how.lines);
            climbs_progress told(shown, count);
            learn_orders(holder->data, request.problem, INTEGER(orders), count, seed_of, how.threads, r_hooks(),
                         held->climbs, how.progress ? &told : nullptr);
            shown.finish();
        },
        &fault);
    if (status == engine_status::ok) {
        // One element a climb, in the order of the columns of `orders`.
        const std::vector<order_climb>& climbs = held->climbs;
        // Every container goes into `out` before it is filled, so the allocations inside the loop
        // cannot lose it.
        SEXP arcs = out.set("arcs", Rf_allocVector(VECSXP, count));
        SEXP history = out.set("history", Rf_allocVector(VECSXP, count));
        SEXP node_score = out.set("node_score", Rf_allocMatrix(REALSXP, p, count));
        SEXP node_kind = out.set("node_kind", Rf_allocMatrix(INTSXP, p, count));
        SEXP seconds = out.set("seconds", Rf_allocMatrix(REALSXP, 2, count));
        int* arc_count = out.integers("arc_count", count);
        int* steps = out.integers("steps", count);
        int* stop = out.integers("stop", count);
        int* first_steps = out.integers("first_steps", count);
        SEXP ran = out.set("restarts_ran", Rf_allocVector(LGLSXP, count));
        double* row_fits = out.doubles("row_fits", count);
        for (int k = 0; k < count; ++k) {
            const order_climb& c = climbs[static_cast<std::size_t>(k)];
            const learn_result& r = c.learned;
            // Attached to `arcs` before the next allocation, so it needs no PROTECT; `moves` below
            // follows the same rule.
            SEXP bits = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(c.arcs.size()));
            SET_VECTOR_ELT(arcs, k, bits);
            std::copy(c.arcs.begin(), c.arcs.end(), RAW(bits));
            SEXP moves = Rf_allocMatrix(INTSXP, r.steps, 3);
            SET_VECTOR_ELT(history, k, moves);
            std::copy(r.history.begin(), r.history.end(), INTEGER(moves));
            // The first cell of climb k in the p x count matrices: with p = 5, the climb k = 2
            // starts at cell 10.
            const std::size_t column = static_cast<std::size_t>(k) * static_cast<std::size_t>(p);
            std::copy(r.nodes.score.begin(), r.nodes.score.end(), REAL(node_score) + column);
            std::copy(r.nodes.kind.begin(), r.nodes.kind.end(), INTEGER(node_kind) + column);
            // Two rows a column, search time above result time: climb k = 3 fills cells 6 and 7.
            REAL(seconds)[2 * k] = r.search_seconds;
            REAL(seconds)[2 * k + 1] = r.result_seconds;
            arc_count[k] = c.arc_count;
            steps[k] = r.steps;
            stop[k] = static_cast<int>(r.stop);
            first_steps[k] = r.first_steps;
            LOGICAL(ran)[k] = r.restarts_ran;
            row_fits[k] = static_cast<double>(r.row_fits);
        }
    }
    out.status(status, fault.text);
    UNPROTECT(1);
    return out.finish();
}
