// The .Call routines of learn_dag(), bootstrap_dags() and score_dag(): R's
// vectors are read in place and unpacked into the engine's types
// (driver/engine.h), and the results packed into R vectors.
//
// Every routine keeps to one order: check the arguments (no allocation, no
// R error: a malformed argument comes back as a message), allocate the R
// vectors the engine writes into, run the engine inside the exception
// barrier (graph/guard.h), and only then allocate what depends on the
// engine's results.  Whatever C++ owns across an R allocation belongs to an
// external pointer whose finaliser releases it, so an R error there (out of
// memory) cannot leak it, and no R error ever passes through a C++ frame.
// Every result is a list with `status` (0, QUILLET_NO_MEMORY or
// QUILLET_INTERRUPTED) and, for a malformed argument, `message`.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/call_support.h"
#include "driver/calls.h"
#include "driver/engine.h"
#include "graph/guard.h"
#include "score/precision.h"
#include "search/progress.h"

namespace quillet {

// Rf_install hands back the same symbol for the same string, so prepared_of can compare tags by
// address. quillet_prepare puts this tag on its pointer, and a changed string here changes both
// sides together.
SEXP prepared_tag() { return Rf_install("quillet_prepared"); }

// Returns nullptr for anything that is not an external pointer, for one with another tag, and for
// one whose address has been cleared by release_prepared. The tag has to be compared before the
// cast, because the stored address is a bare void pointer and carries no type of its own.
prepared_holder* prepared_of(SEXP pointer) {
    if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrTag(pointer) != prepared_tag()) return nullptr;
    return static_cast<prepared_holder*>(R_ExternalPtrAddr(pointer));
}

// A missing name and an element that is NULL both come back as R_NilValue. Required settings are
// then refused by is_int, is_flag or is_number, while optional ones such as `whitelist`, `start`
// and `order` count as not given. When a name occurs twice the first one wins.
SEXP list_element(SEXP list, const char* name) {
    SEXP labels = Rf_getAttrib(list, R_NamesSymbol);
    if (TYPEOF(list) != VECSXP || TYPEOF(labels) != STRSXP) return R_NilValue;
    for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
        if (std::strcmp(CHAR(STRING_ELT(labels, i)), name) == 0) return VECTOR_ELT(list, i);
    return R_NilValue;
}

}  // namespace quillet

namespace {

using namespace quillet;

// Runs either as the finaliser or early through quillet_release. Clearing the address is what lets
// both happen to one pointer: the later call finds null, and deleting null does nothing.
void release_prepared(SEXP pointer) {
    delete static_cast<prepared_holder*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

// ---- results -------------------------------------------------------------

// A list with the given names, all NULL at first (protected by the caller).
SEXP new_result(std::initializer_list<const char*> names) {
    // Rf_allocVector fills a list with NULL, so an element that is not set later reaches R as
    // NULL. Several routines rely on this to leave results out after a failure.
    const R_xlen_t k = static_cast<R_xlen_t>(names.size());
    SEXP out = PROTECT(Rf_allocVector(VECSXP, k));
    // Protected because each Rf_mkChar below can allocate and so trigger a collection. Once it is
    // attached as the names of `out`, the list keeps it alive.
    SEXP labels = PROTECT(Rf_allocVector(STRSXP, k));
    R_xlen_t i = 0;
    for (const char* name : names) SET_STRING_ELT(labels, i++, Rf_mkChar(name));
    Rf_setAttrib(out, R_NamesSymbol, labels);
    UNPROTECT(2);
    return out;
}

// Gives the zero-based position that SET_VECTOR_ELT expects, or -1 when the name is not in the
// list.
R_xlen_t index_of(SEXP list, const char* name) {
    SEXP labels = Rf_getAttrib(list, R_NamesSymbol);
    for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
        if (std::strcmp(CHAR(STRING_ELT(labels, i)), name) == 0) return i;
    return -1;
}

// The name must be one of those given to new_result, since the position found is used as it is.
// The list takes over keeping the value alive, so a value stored here needs no protection of its
// own afterwards.
void set(SEXP list, const char* name, SEXP value) { SET_VECTOR_ELT(list, index_of(list, name), value); }

// A result that reports a malformed argument.
SEXP refusal(const char* message) {
    // The status is 0, just as after a successful run, so it is the presence of `message` that
    // marks a refusal. The engine has not been started when this is returned.
    SEXP out = PROTECT(new_result({"status", "message"}));
    set(out, "status", Rf_ScalarInteger(0));
    set(out, "message", Rf_mkString(message));
    UNPROTECT(1);
    return out;
}

// The engine's work inside the barrier: the status to report.
template <class Body>
int run_engine(Body&& body) {
    // Stays 0 when the body runs to its end. The two handlers only record a code and leave
    // building the R result to the caller, after the barrier has been left.
    int status = 0;
    guarded([&] { body(); }, [&] { status = QUILLET_NO_MEMORY; },
            [&] { status = QUILLET_INTERRUPTED; });
    return status;
}

// ---- arguments --------------------------------------------------------------

bool is_flag(SEXP x) { return TYPEOF(x) == LGLSXP && Rf_xlength(x) == 1 && LOGICAL(x)[0] != NA_LOGICAL; }
// Only R's integer type passes: 5L is accepted, the double 5 is not. NA is refused here, so
// callers can compare the value with their limits directly.
bool is_int(SEXP x) { return TYPEOF(x) == INTSXP && Rf_xlength(x) == 1 && INTEGER(x)[0] != NA_INTEGER; }
// Only doubles pass, so 2L is refused where 2 is accepted. The finite test drops NA and NaN along
// with both infinities.
bool is_number(SEXP x) { return TYPEOF(x) == REALSXP && Rf_xlength(x) == 1 && std::isfinite(REAL(x)[0]); }
// An integer p x p matrix of 0 and 1, or NULL.
bool is_arc_matrix(SEXP x, int p) {
    // NULL passes because the arc matrices in quillet_learn are optional. A caller that needs a
    // matrix, such as quillet_score_graph, must test for NULL itself.
    if (Rf_isNull(x)) return true;
    // The cast comes before the multiplication so that the product is formed in R_xlen_t: with p =
    // 50000 it is 2,500,000,000, more than an int holds. Only the length is compared, not the dim
    // attribute.
    if (TYPEOF(x) != INTSXP || Rf_xlength(x) != static_cast<R_xlen_t>(p) * p) return false;
    const int* v = INTEGER(x);
    // NA in an integer vector is the smallest int, so it is neither 0 nor 1 and is refused with
    // the other values.
    for (R_xlen_t c = 0; c < Rf_xlength(x); ++c)
        if (v[c] != 0 && v[c] != 1) return false;
    return true;
}
// The pointer leads into R's own vector and is valid only while that vector is alive. In
// quillet_learn the vectors belong to `settings`, which R keeps for the length of the call.
const int* arcs_or_none(SEXP x) { return Rf_isNull(x) ? nullptr : INTEGER(x); }

// A node order: a permutation of 1..p, or NULL.
bool is_order(SEXP x, int p) {
    if (Rf_isNull(x)) return true;
    if (TYPEOF(x) != INTSXP || Rf_xlength(x) != p) return false;
    // One mark per node. With exactly p entries, each within 1..p and none repeated, every node
    // must occur, so no second pass is needed. For p = 3, the order 1, 3, 3 fails at its third
    // entry because seen[2] is already set.
    std::vector<char> seen(static_cast<std::size_t>(p), 0);
    for (int k = 0; k < p; ++k) {
        const int v = INTEGER(x)[k];
        // The range is tested before the index is used. An NA is the smallest int and so fails as
        // v < 1.
        if (v < 1 || v > p || seen[static_cast<std::size_t>(v - 1)]) return false;
        seen[static_cast<std::size_t>(v - 1)] = 1;
    }
    return true;
}

// ---- progress ----------------------------------------------------------------

// Moves and score so far on R's standard error, at most once a second, from
// the search's safe points; REprintf only writes, it never jumps.
class console_progress final : public search_progress {
public:
    explicit console_progress(double every) : every_(every) {}
    void step(int moves, const double* node_score, int p) override {
        const auto now = std::chrono::steady_clock::now();
        // The clock starts when the object is built, so a search that ends within the first
        // interval prints nothing. With an interval of 0 every call reports.
        if (std::chrono::duration<double>(now - last_).count() < every_) return;
        last_ = now;
        double total = 0.0;
        int stand_ins = 0;
        for (int j = 0; j < p; ++j) {
            if (node_score[j] == SCORE_UNSOLVABLE || node_score[j] == SCORE_EXACT_FIT) {
                ++stand_ins;
                continue;
            }
            total += node_score[j];
        }
        // The carriage return goes back to the start of the line, so each report is written over
        // the one before. No newline is printed until finish().
        REprintf("\rquillet: %d moves, score %.4f", moves, total);
        if (stand_ins > 0) REprintf(" (%d nodes unsolvable or fitted exactly)", stand_ins);
        shown_ = true;
    }
    void finish() {
        // Ends the line that the reports kept rewriting, and prints nothing if there was none, so
        // a quick search leaves the console untouched.
        if (shown_) REprintf("\n");
    }

private:
    double every_;  // seconds between reports
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    bool shown_ = false;
};

// Works like release_prepared, for the report that quillet_dependent_columns must keep while it
// allocates R vectors of sizes known only from that report.
void release_report(SEXP pointer) {
    delete static_cast<dependence_report*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

// What learn_network leaves beyond the vectors allocated before it ran.
struct learn_holder {
    // Its vectors have to outlive the engine run, because quillet_learn copies the history only
    // after allocating an R matrix for it.
    learn_result result;
};

void release_learn(SEXP pointer) {
    delete static_cast<learn_holder*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

}  // namespace

namespace quillet {

// Returns nullptr on success and otherwise the text for refusal(). Nothing is written to `out`
// until all three elements have passed, so a refused list leaves it as it was.
const char* read_penalty(SEXP list, const char* kind_name, penalty* out) {
    SEXP kind = list_element(list, kind_name), gamma = list_element(list, "gamma"),
         multiplier = list_element(list, "multiplier");
    // The range test must precede the cast to penalty_kind below, which checks nothing itself.
    if (!is_int(kind) || INTEGER(kind)[0] < 1 || INTEGER(kind)[0] > 4) return "`penalty` must be 1 to 4";
    if (!is_number(gamma) || REAL(gamma)[0] < 0) return "`gamma` must be a number of at least 0";
    if (!is_number(multiplier) || REAL(multiplier)[0] < 0)
        return "`multiplier` must be a number of at least 0";
    out->kind = static_cast<penalty_kind>(INTEGER(kind)[0]);
    out->gamma = REAL(gamma)[0];
    out->multiplier = REAL(multiplier)[0];
    return nullptr;
}

}  // namespace quillet

extern "C" SEXP quillet_prepare(SEXP data, SEXP standardise, SEXP drawn, SEXP standardise_resample) {
    SEXP dims = Rf_getAttrib(data, R_DimSymbol);
    if (TYPEOF(data) != REALSXP || TYPEOF(dims) != INTSXP || Rf_xlength(dims) != 2)
        return refusal("`data` must be a double matrix");
    const int n = INTEGER(dims)[0], p = INTEGER(dims)[1];
    if (!is_flag(standardise) || !is_flag(standardise_resample))
        return refusal("`standardize` must be TRUE or FALSE");
    if (!Rf_isNull(drawn)) {
        if (TYPEOF(drawn) != INTSXP || Rf_xlength(drawn) != n) return refusal("`drawn` must hold n rows");
        // Rows are counted from zero here, unlike in R: for n = 5 the accepted values are 0 to 4.
        // An NA is negative as an int and is refused too.
        for (int r = 0; r < n; ++r)
            if (INTEGER(drawn)[r] < 0 || INTEGER(drawn)[r] >= n) return refusal("`drawn` holds a row out of range");
    }
    // All refusals come before this line, while nothing is protected, so they can return without
    // an UNPROTECT. From here on there is a single way out.
    SEXP out = PROTECT(new_result({"status", "pointer", "state", "bad", "lowest", "highest", "means"}));
    // The matrix is given as the pointer's protected value, so R keeps it alive as long as the
    // pointer. The engine is handed REAL(data) itself and not a copy made here.
    SEXP pointer = PROTECT(R_MakeExternalPtr(nullptr, prepared_tag(), data));
    // Registered while the address is still null, so there is no moment at which a holder exists
    // without a finaliser. TRUE asks R to run it at the end of the session as well.
    R_RegisterCFinalizerEx(pointer, release_prepared, TRUE);
    set(out, "pointer", pointer);
    SEXP lowest = PROTECT(Rf_allocVector(REALSXP, p)), highest = PROTECT(Rf_allocVector(REALSXP, p)),
         means = PROTECT(Rf_allocVector(REALSXP, p)), bad = PROTECT(Rf_allocVector(INTSXP, 2));
    int state = 0;
    const int status = run_engine([&] {
        auto* holder = new prepared_holder;
        // Handed to the pointer before any work that can throw. If prepare() below runs out of
        // memory or is interrupted, the finaliser still releases the holder.
        R_SetExternalPtrAddr(pointer, holder);
        data_source source;
        source.data = dataset{n, p, REAL(data)};
        source.standardise = LOGICAL(standardise)[0] == TRUE;
        source.standardise_resample = LOGICAL(standardise_resample)[0] == TRUE;
        if (!Rf_isNull(drawn)) {
            // The draws are copied because only `data` is tied to the pointer's life; the R vector
            // `drawn` may be collected after this call. The source then points into the holder's
            // copy, which lives as long as the prepared data.
            holder->drawn.assign(INTEGER(drawn), INTEGER(drawn) + n);
            source.drawn = holder->drawn.data();
        }
        holder->data.prepare(source);
        const cross_products& s = holder->data.statistics();
        // The statistics count columns from 1 and the R vectors are filled from 0, hence the j -
        // 1.
        for (int j = 1; j <= p; ++j) {
            REAL(lowest)[j - 1] = s.lowest(j);
            REAL(highest)[j - 1] = s.highest(j);
            REAL(means)[j - 1] = static_cast<double>(s.mean(j));
        }
        state = static_cast<int>(holder->data.state());
        INTEGER(bad)[0] = holder->data.bad_row();
        INTEGER(bad)[1] = holder->data.bad_column();
    });
    set(out, "status", Rf_ScalarInteger(status));
    set(out, "state", Rf_ScalarInteger(state));
    set(out, "bad", bad);
    set(out, "lowest", lowest);
    set(out, "highest", highest);
    set(out, "means", means);
    UNPROTECT(6);
    return out;
}

extern "C" SEXP quillet_release(SEXP prepared) {
    // A pointer that was already released, or is not one of ours, is passed over silently, so
    // releasing twice is harmless.
    if (prepared_of(prepared) != nullptr) release_prepared(prepared);
    return R_NilValue;
}

extern "C" SEXP quillet_prepared_alive(SEXP prepared) {
    return Rf_ScalarLogical(prepared_of(prepared) != nullptr);
}

extern "C" SEXP quillet_correlation(SEXP prepared) {
    prepared_holder* holder = prepared_of(prepared);
    if (holder == nullptr) return refusal("the prepared data are gone; prepare them again");
    const int p = holder->data.nodes();
    SEXP out = PROTECT(new_result({"status", "correlation"}));
    SEXP r = PROTECT(Rf_allocMatrix(REALSXP, p, p));
    const int status = run_engine([&] {
        const cross_products& s = holder->data.statistics();
        std::vector<double> d(static_cast<std::size_t>(p));
        for (int j = 1; j <= p; ++j) {
            // Written as a negated comparison so that a NaN bound also counts as constant. The
            // test on `ss` below is negated for the same reason.
            const bool constant = !(s.lowest(j) < s.highest(j));
            const double ss = static_cast<double>(s.at(j, j));
            // A constant column gets NA as its divisor, which carries through the division below:
            // its correlations with other columns come out missing, not infinite.
            d[static_cast<std::size_t>(j - 1)] = constant || !(ss > 0) ? NA_REAL : std::sqrt(ss);
        }
        double* v = REAL(r);
        for (int j = 1; j <= p; ++j) {
            for (int i = 1; i <= p; ++i) {
                const double di = d[static_cast<std::size_t>(i - 1)], dj = d[static_cast<std::size_t>(j - 1)];
                // For sums of squares 4 and 9 and a cross-product of 3, the roots are 2 and 3 and
                // the result is 3 / 2 / 3 = 0.5. Dividing twice avoids forming di * dj, which
                // could overflow or underflow for columns on extreme scales. The diagonal is set
                // to 1 outright, even for a constant column.
                v[cell(i, j, p)] = i == j ? 1.0 : static_cast<double>(s.at(i, j)) / di / dj;
            }
            // A second at 10,000 columns: Ctrl-C is looked for on the way.
            if ((j & 255) == 0) check_interrupt();
        }
    });
    set(out, "status", Rf_ScalarInteger(status));
    set(out, "correlation", r);
    UNPROTECT(2);
    return out;
}

extern "C" SEXP quillet_precision_statistics(SEXP correlation, SEXP statistic, SEXP singular) {
    SEXP dims = Rf_getAttrib(correlation, R_DimSymbol);
    if (TYPEOF(correlation) != REALSXP || TYPEOF(dims) != INTSXP || Rf_xlength(dims) != 2 ||
        INTEGER(dims)[0] != INTEGER(dims)[1])
        return refusal("`correlation` must be a square double matrix");
    if (!is_int(statistic) || (INTEGER(statistic)[0] != 1 && INTEGER(statistic)[0] != 2))
        return refusal("`statistic` must be 1 (r2) or 2 (partial)");
    if (!is_flag(singular)) return refusal("`singular` must be TRUE or FALSE");
    const int p = INTEGER(dims)[0];
    SEXP out = PROTECT(new_result({"status", "value"}));
    SEXP value = PROTECT(Rf_allocVector(REALSXP, p));
    // Lives outside the barrier because it is read after it. It stays false when the run is cut
    // short, so `value` is then left out.
    bool factored = false;
    const int status = run_engine([&] {
        std::vector<double> found;
        factored = precision_statistics(p, REAL(correlation),
                                        static_cast<precision_statistic>(INTEGER(statistic)[0]),
                                        LOGICAL(singular)[0] == TRUE, found);
        if (factored) std::copy(found.begin(), found.end(), REAL(value));
    });
    set(out, "status", Rf_ScalarInteger(status));
    // A matrix that could not be factored is not an error: the status is 0 and `value` stays NULL,
    // which is how the caller can tell.
    if (factored) set(out, "value", value);
    UNPROTECT(2);
    return out;
}

extern "C" SEXP quillet_dependent_columns(SEXP prepared) {
    prepared_holder* holder = prepared_of(prepared);
    if (holder == nullptr) return refusal("the prepared data are gone; prepare them again");
    SEXP out = PROTECT(new_result({"status", "full", "rank_deficient", "column", "uses"}));
    // This pointer never leaves the routine, so it needs no tag. It exists only so that an R error
    // in the allocations below still leaves the report to a finaliser.
    SEXP report_pointer = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(report_pointer, release_report, TRUE);
    dependence_report* report = nullptr;
    const int status = run_engine([&] {
        report = new dependence_report;
        // Ownership passes before dependent_columns runs, so the report is released even if that
        // call throws.
        R_SetExternalPtrAddr(report_pointer, report);
        *report = dependent_columns(holder->data, full_dependence_limit(holder->data.observations()));
    });
    set(out, "status", Rf_ScalarInteger(status));
    // After a failed run the report may be null or half filled, so only the status is set and the
    // other elements stay NULL.
    if (status == 0) {
        const R_xlen_t k = static_cast<R_xlen_t>(report->sets.size());
        SEXP column = PROTECT(Rf_allocVector(INTSXP, k)), uses = PROTECT(Rf_allocVector(VECSXP, k));
        for (R_xlen_t i = 0; i < k; ++i) {
            const auto& found = report->sets[static_cast<std::size_t>(i)];
            INTEGER(column)[i] = found.column;
            SEXP u = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(found.uses.size()));
            // Stored in the protected list straight away, before the next round allocates again;
            // that is why `u` needs no PROTECT.
            SET_VECTOR_ELT(uses, i, u);
            std::copy(found.uses.begin(), found.uses.end(), INTEGER(u));
        }
        set(out, "full", Rf_ScalarLogical(report->full));
        set(out, "rank_deficient", Rf_ScalarLogical(report->rank_deficient));
        set(out, "column", column);
        set(out, "uses", uses);
        UNPROTECT(2);
    }
    UNPROTECT(2);
    return out;
}

extern "C" SEXP quillet_score_graph(SEXP prepared, SEXP adjacency, SEXP settings) {
    prepared_holder* holder = prepared_of(prepared);
    if (holder == nullptr) return refusal("the prepared data are gone; prepare them again");
    const int p = holder->data.nodes();
    // is_arc_matrix lets NULL through as "no matrix", but here there must be a graph to score, so
    // NULL is refused separately.
    if (Rf_isNull(adjacency) || !is_arc_matrix(adjacency, p))
        return refusal("`graph` must be a p x p integer matrix of 0 and 1");
    penalty rule;
    if (const char* bad = read_penalty(settings, "penalty", &rule)) return refusal(bad);
    SEXP out = PROTECT(new_result({"status", "score", "kind"}));
    SEXP score = PROTECT(Rf_allocVector(REALSXP, p)), kind = PROTECT(Rf_allocVector(INTSXP, p));
    const int status = run_engine([&] {
        const node_scores found = score_graph(holder->data.statistics(), holder->data,
                                              INTEGER(adjacency), rule);
        std::copy(found.score.begin(), found.score.end(), REAL(score));
        std::copy(found.kind.begin(), found.kind.end(), INTEGER(kind));
    });
    set(out, "status", Rf_ScalarInteger(status));
    set(out, "score", score);
    set(out, "kind", kind);
    UNPROTECT(3);
    return out;
}

extern "C" SEXP quillet_learn(SEXP prepared, SEXP settings) {
    prepared_holder* holder = prepared_of(prepared);
    if (holder == nullptr) return refusal("the prepared data are gone; prepare them again");
    if (TYPEOF(settings) != VECSXP) return refusal("the settings must be a list");
    const int p = holder->data.nodes();
    learn_problem problem;
    if (const char* bad = read_penalty(settings, "penalty", &problem.score)) return refusal(bad);
    SEXP thr = list_element(settings, "thr"), tol = list_element(settings, "tol"),
         maxstep = list_element(settings, "maxstep"), draw = list_element(settings, "draw"),
         temperature = list_element(settings, "temperature"), whitelist = list_element(settings, "whitelist"),
         blacklist = list_element(settings, "blacklist"), start = list_element(settings, "start"),
         order = list_element(settings, "order"), max_parents = list_element(settings, "max_parents"),
         restarts = list_element(settings, "restarts"), perturb = list_element(settings, "perturb"),
         on_rows = list_element(settings, "rows"), progress = list_element(settings, "progress"),
         progress_every = list_element(settings, "progress_every"),
         follow_rows = list_element(settings, "follow_rows"),
         reversible_start = list_element(settings, "reversible_start");
    // The threshold may be negative; the tolerance may not.
    if (!is_number(thr) || !is_number(tol) || REAL(tol)[0] < 0) return refusal("`threshold` and `tol` must be finite");
    if (!is_int(maxstep) || INTEGER(maxstep)[0] < 1) return refusal("`max_steps` must be at least 1");
    if (!is_flag(draw) || !is_flag(on_rows) || !is_flag(progress) || !is_flag(follow_rows) ||
        !is_flag(reversible_start))
        return refusal("flags must be TRUE or FALSE");
    if (!is_number(progress_every) || REAL(progress_every)[0] < 0)
        return refusal("the progress interval must be a number of seconds");
    const int rows = INTEGER(maxstep)[0];
    const bool drawing = LOGICAL(draw)[0] == TRUE;
    // Looked at only when moves are drawn; otherwise `temperature` may be anything, NULL included,
    // and is never read.
    if (drawing && (TYPEOF(temperature) != REALSXP ||
                    (Rf_xlength(temperature) != 1 && Rf_xlength(temperature) != rows)))
        return refusal("`temperature` must be one value or one per step");
    if (!is_arc_matrix(whitelist, p)) return refusal("`whitelist` must be a p x p integer matrix of 0 and 1");
    if (!is_arc_matrix(blacklist, p)) return refusal("`blacklist` must be a p x p integer matrix of 0 and 1");
    if (!is_arc_matrix(start, p)) return refusal("`start` must be a p x p integer matrix of 0 and 1");
    if (!is_order(order, p)) return refusal("`order` must be a permutation of the nodes");
    if (!is_int(max_parents) || !is_int(restarts) || !is_int(perturb) || INTEGER(restarts)[0] < 0 ||
        INTEGER(perturb)[0] < 0)
        return refusal("`max_parents`, `restarts` and `perturb` must be whole numbers");
    const bool own_type = problem.score.kind == penalty_kind::bic || problem.score.kind == penalty_kind::none;
    // Scoring from the rows is limited to two of the four penalty kinds, so the combination is
    // refused here, before any of the result is allocated.
    if (LOGICAL(on_rows)[0] == TRUE && !own_type)
        return refusal("only BIC and the unpenalised score are scored from the rows");

    problem.search.thr = REAL(thr)[0];
    problem.search.tol = REAL(tol)[0];
    problem.search.maxstep = rows;
    problem.search.draw = drawing;
    problem.search.reversible_start = LOGICAL(reversible_start)[0] == TRUE;
    problem.rules.p = p;
    // These matrices, like `start` and `order` below, are passed on as pointers into R's vectors,
    // without a copy. NULL becomes nullptr, meaning no restriction.
    problem.rules.whitelist = arcs_or_none(whitelist);
    problem.rules.blacklist = arcs_or_none(blacklist);
    problem.rules.max_parents = INTEGER(max_parents)[0];
    problem.start = arcs_or_none(start);
    problem.order = Rf_isNull(order) ? nullptr : INTEGER(order);
    problem.restarts = INTEGER(restarts)[0];
    problem.perturb = INTEGER(perturb)[0];
    problem.on_rows = LOGICAL(on_rows)[0] == TRUE;
    problem.follow_rows = LOGICAL(follow_rows)[0] == TRUE;
    const bool report = LOGICAL(progress)[0] == TRUE;

    SEXP out = PROTECT(new_result({"status", "adjacency", "steps", "history", "node_score",
                                   "node_kind", "stop", "first_steps", "restarts_ran",
                                   "row_fits", "seconds"}));
    // Plays the same part as the report pointer in quillet_dependent_columns: the history matrix
    // is allocated after the search, while the C++ result is still needed.
    SEXP holder_pointer = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
    R_RegisterCFinalizerEx(holder_pointer, release_learn, TRUE);
    // Its size is known before the search, so the engine can write the graph straight into R's
    // memory. The history has to wait, as its row count is an outcome of the search.
    SEXP adjacency = PROTECT(Rf_allocMatrix(INTSXP, p, p));
    SEXP node_score = PROTECT(Rf_allocVector(REALSXP, p)), node_kind = PROTECT(Rf_allocVector(INTSXP, p));
    learn_holder* learned = nullptr;
    const int status = run_engine([&] {
        learned = new learn_holder;
        R_SetExternalPtrAddr(holder_pointer, learned);
        // One temperature per step: a single one is spread over the history.
        std::vector<double> heat;
        if (drawing) {
            if (Rf_xlength(temperature) == rows) {
                // A full-length vector is used in place. With max_steps = 1 a single value already
                // has the right length and takes this branch.
                problem.search.temperature = REAL(temperature);
            } else {
                // With 3 steps and a temperature of 0.5 this holds 0.5, 0.5, 0.5. The search gets
                // a pointer into it, so `heat` is declared outside the branch and lives until
                // learn_network has returned.
                heat.assign(static_cast<std::size_t>(rows), REAL(temperature)[0]);
                problem.search.temperature = heat.data();
            }
        }
        console_progress shown(REAL(progress_every)[0]);
        // Without this line the search has no reporter. The object is built either way, and its
        // finish() stays silent if step() never printed.
        if (report) problem.progress = &shown;
        learn_network(holder->data, problem, INTEGER(adjacency), learned->result);
        shown.finish();
        const learn_result& r = learned->result;
        std::copy(r.nodes.score.begin(), r.nodes.score.end(), REAL(node_score));
        std::copy(r.nodes.kind.begin(), r.nodes.kind.end(), INTEGER(node_kind));
    });
    set(out, "status", Rf_ScalarInteger(status));
    // On a failed run the step count, the history and the other search results stay NULL.
    if (status == 0) {
        const learn_result& r = learned->result;
        // One row per step actually taken, not per step allowed. The copy below fills it as it
        // stands, so r.history must hold 3 * r.steps values in R's column order.
        SEXP history = PROTECT(Rf_allocMatrix(INTSXP, r.steps, 3));
        std::copy(r.history.begin(), r.history.end(), INTEGER(history));
        set(out, "history", history);
        UNPROTECT(1);
        set(out, "steps", Rf_ScalarInteger(r.steps));
        set(out, "stop", Rf_ScalarInteger(static_cast<int>(r.stop)));
        set(out, "first_steps", Rf_ScalarInteger(r.first_steps));
        set(out, "restarts_ran", Rf_ScalarLogical(r.restarts_ran));
        set(out, "row_fits", Rf_ScalarReal(static_cast<double>(r.row_fits)));
        SEXP seconds = PROTECT(Rf_allocVector(REALSXP, 2));
        REAL(seconds)[0] = r.search_seconds;
        REAL(seconds)[1] = r.result_seconds;
        set(out, "seconds", seconds);
        UNPROTECT(1);
    }
    set(out, "adjacency", adjacency);
    set(out, "node_score", node_score);
    set(out, "node_kind", node_kind);
    // Matches the five protections made before the engine ran; the history and the timings were
    // already released inside the branch.
    UNPROTECT(5);
    return out;
}
