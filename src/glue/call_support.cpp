// What the .Call routines share (glue/call_support.h).
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "glue/call_support.h"
#include "graph/layout.h"

namespace quillet {

// ---- prepared data ------------------------------------------------------------

SEXP prepared_tag() { return Rf_install("quillet_prepared"); }

// The type is tested before the tag and the address, which only an external pointer has. Tags
// compare by address because Rf_install returns the same symbol for the same name. A released
// pointer keeps its tag but has a null address, so it too gives nullptr.
prepared_holder* prepared_of(SEXP pointer) {
    if (TYPEOF(pointer) != EXTPTRSXP || R_ExternalPtrTag(pointer) != prepared_tag()) return nullptr;
    return static_cast<prepared_holder*>(R_ExternalPtrAddr(pointer));
}

// ---- arguments -----------------------------------------------------------------

SEXP list_element(SEXP list, const char* name) {
    if (TYPEOF(list) != VECSXP) return R_NilValue;
    SEXP labels = Rf_getAttrib(list, R_NamesSymbol);
    // A list without names has NULL here rather than a string vector, so it answers like a missing
    // element.
    if (TYPEOF(labels) != STRSXP) return R_NilValue;
    // Names must match in full, and the first of two equal names wins.
    for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
        if (std::strcmp(CHAR(STRING_ELT(labels, i)), name) == 0) return VECTOR_ELT(list, i);
    return R_NilValue;
}

void call_arguments::fail(const char* format, ...) {
    // The first fault wins, so a routine can read all its arguments in a row and check ok() once;
    // faults that merely follow from the first are dropped.
    if (!ok()) return;
    va_list rest;
    va_start(rest, format);
    std::vsnprintf(message_, sizeof message_, format, rest);
    va_end(rest);
    // An empty text is how ok() recognises success, so a fault whose formatted message came out
    // empty needs some text to count at all.
    if (message_[0] == '\0') std::snprintf(message_, sizeof message_, "a malformed argument");
}

bool call_arguments::flag(SEXP x, const char* name) {
    if (TYPEOF(x) == LGLSXP && Rf_xlength(x) == 1 && LOGICAL(x)[0] != NA_LOGICAL)
        return LOGICAL(x)[0] == TRUE;
    fail("`%s` must be TRUE or FALSE", name);
    return false;
}

// After a fault the result is `least`, which is still in range: penalty_of reads a bad kind as 1
// and search_on a bad `max_parents` as -1. Only an integer vector passes, so the double 3 is
// refused where 3L is taken.
int call_arguments::whole(SEXP x, const char* name, int least, int most) {
    if (TYPEOF(x) == INTSXP && Rf_xlength(x) == 1 && INTEGER(x)[0] != NA_INTEGER &&
        INTEGER(x)[0] >= least && INTEGER(x)[0] <= most)
        return INTEGER(x)[0];
    if (most == INT_MAX)
        fail("`%s` must be one whole number (an integer, not NA) of at least %d", name, least);
    else
        fail("`%s` must be one whole number (an integer, not NA) from %d to %d", name, least, most);
    return least;
}

// A bound of DBL_MAX also shuts out infinity: with `least` 0 and `most` DBL_MAX, +Inf fails the
// last comparison. The wording of the fault follows from which bounds are at that extreme.
double call_arguments::number(SEXP x, const char* name, double least, double most) {
    if (TYPEOF(x) == REALSXP && Rf_xlength(x) == 1 && !ISNAN(REAL(x)[0]) && REAL(x)[0] >= least &&
        REAL(x)[0] <= most)
        return REAL(x)[0];
    if (least <= -DBL_MAX && most >= DBL_MAX)
        fail("`%s` must be one finite number (a double)", name);
    else if (most >= DBL_MAX)
        fail("`%s` must be one finite number (a double) of at least %g", name, least);
    else
        fail("`%s` must be one number (a double) from %g to %g", name, least, most);
    return least;
}

double call_arguments::limit(SEXP x, const char* name, double least) {
    if (TYPEOF(x) == REALSXP && Rf_xlength(x) == 1) {
        const double v = REAL(x)[0];
        // NA_real_ is itself a NaN, so it has to be recognised before the ISNAN test, which
        // refuses the other NaNs. +Inf passes the next line as an ordinary value.
        if (ISNA(v)) return R_PosInf;
        if (!ISNAN(v) && v >= least) return v;
    }
    fail("`%s` must be one number of at least %g, or NA for no limit", name, least);
    return R_PosInf;
}

// The result is null after a fault, so callers must see ok() before they follow it.
prepared_holder* call_arguments::prepared(SEXP pointer) {
    prepared_holder* holder = prepared_of(pointer);
    if (holder == nullptr) fail("the prepared data are gone; prepare them again");
    return holder;
}

const int* call_arguments::arcs(SEXP x, const char* name, int p) {
    if (Rf_isNull(x)) return nullptr;
    // The product is taken in R_xlen_t because it can pass the range of int: p = 50000 gives 2.5e9
    // cells.
    const R_xlen_t cells = static_cast<R_xlen_t>(p) * static_cast<R_xlen_t>(p);
    if (TYPEOF(x) != INTSXP || Rf_xlength(x) != cells) {
        fail("`%s` must be a %d x %d integer matrix of 0 and 1, or NULL", name, p, p);
        return nullptr;
    }
    // The caller gets R's own memory, not a copy, so it must not write there.
    const int* v = INTEGER(x);
    for (R_xlen_t c = 0; c < cells; ++c)
        if (v[c] != 0 && v[c] != 1) {
            // Cells run down the columns, so with p = 3 the cell c = 5 is reported as row 5 % 3 +
            // 1 = 3, column 5 / 3 + 1 = 2.
            fail("`%s` must hold only 0 and 1 (it holds %s at row %d, column %d)", name,
                 v[c] == NA_INTEGER ? "NA" : "another value", static_cast<int>(c % p) + 1,
                 static_cast<int>(c / p) + 1);
            return nullptr;
        }
    for (int j = 1; j <= p; ++j)
        if (v[cell(j, j, p)] == 1) {
            fail("`%s` has an arc from node %d to itself", name, j);
            return nullptr;
        }
    return v;
}

namespace {

// Whether the arcs of `a` and of `b` (p x p 0/1, b may be null) together
// hold no directed cycle: Kahn's order, where a node leaves once all its
// parents have, and the nodes of a cycle stay.  O(p^2), scratch from R_alloc.
bool acyclic_union(const int* a, const int* b, int p) {
    if (p == 0) return true;
    // An arc in both sets is one arc here, so the count of parents below and the later decrements
    // agree.
    const auto arc = [&](int i, int j) { return a[cell(i, j, p)] == 1 || (b != nullptr && b[cell(i, j, p)] == 1); };
    int* waiting = reinterpret_cast<int*>(R_alloc(static_cast<std::size_t>(p), sizeof(int)));
    int* ready = reinterpret_cast<int*>(R_alloc(static_cast<std::size_t>(p), sizeof(int)));
    int count = 0, left = 0;
    for (int j = 1; j <= p; ++j) {
        int parents = 0;
        for (int i = 1; i <= p; ++i) parents += arc(i, j);
        // waiting[j - 1] is the number of parents of j that have not left yet.
        waiting[j - 1] = parents;
        if (parents == 0) ready[count++] = j;
    }
    // `ready` is a queue: entries before `left` have left, those up to `count` wait their turn. A
    // node enters once, when its count reaches 0, so p slots are enough.
    while (left < count) {
        const int i = ready[left++];
        for (int j = 1; j <= p; ++j)
            if (arc(i, j) && --waiting[j - 1] == 0) ready[count++] = j;
    }
    // Nodes on a cycle, and those below one, never reach 0. With arcs 1 to 2 and 2 to 1 and a lone
    // node 3, only node 3 enters, and count = 1 differs from p = 3.
    return count == p;
}

}  // namespace

const int* call_arguments::acyclic_arcs(SEXP x, const char* name, int p) {
    const int* v = arcs(x, name, p);
    // A null `v` is either R's NULL or a fault already kept, and neither leaves arcs to check.
    if (v == nullptr || acyclic_union(v, nullptr, p)) return v;
    fail("`%s` has a directed cycle", name);
    return nullptr;
}

// Two sets can each be acyclic and still clash, as 1 to 2 in `a` with 2 to 1 in `b`. When either
// is null nothing is tested, so a cycle within one set is the business of acyclic_arcs.
void call_arguments::acyclic_together(const int* a, const int* b, const char* names, int p) {
    if (ok() && a != nullptr && b != nullptr && !acyclic_union(a, b, p))
        fail("%s together form a directed cycle", names);
}

const int* call_arguments::order(SEXP x, const char* name, int p) {
    if (Rf_isNull(x)) return nullptr;
    if (TYPEOF(x) != INTSXP || Rf_xlength(x) != p) {
        fail("`%s` must be a permutation of the %d nodes (an integer vector), or NULL", name, p);
        return nullptr;
    }
    // R_alloc does not clear its memory, hence the memset; one byte is asked for even when p is 0.
    char* seen = R_alloc(static_cast<std::size_t>(p > 0 ? p : 1), 1);
    std::memset(seen, 0, static_cast<std::size_t>(p > 0 ? p : 1));
    for (int k = 0; k < p; ++k) {
        const int v = INTEGER(x)[k];
        if (v == NA_INTEGER || v < 1 || v > p) {
            fail("`%s` must be a permutation of 1 to %d: entry %d is %s", name, p, k + 1,
                 v == NA_INTEGER ? "NA" : "out of range");
            return nullptr;
        }
        // With exactly p entries, all within 1 to p, the absence of repeats is enough to make a
        // permutation.
        if (seen[v - 1]) {
            fail("`%s` must be a permutation of 1 to %d: node %d appears twice", name, p, v);
            return nullptr;
        }
        seen[v - 1] = 1;
    }
    return INTEGER(x);
}

prepared_search call_arguments::search_on(SEXP prepared, SEXP order, SEXP whitelist,
                                          SEXP blacklist, SEXP max_parents, SEXP penalty,
                                          SEXP tol) {
    prepared_search out;
    // The parameters `prepared` and `order` hide the methods of those names, hence `this->`.
    out.holder = this->prepared(prepared);
    // After a fault the holder may be null, so p becomes 0 and the remaining readers run on
    // without touching the data. Any size mismatch they then find is not kept, because a fault
    // already is.
    out.p = ok() ? out.holder->data.nodes() : 0;
    out.order = this->order(order, "order", out.p);
    out.rules.p = out.p;
    out.rules.whitelist = arcs(whitelist, "whitelist", out.p);
    out.rules.blacklist = arcs(blacklist, "blacklist", out.p);
    out.rules.max_parents = whole(max_parents, "max_parents", -1, INT_MAX);
    out.rule = penalty_of(penalty, "kind");
    out.tol = number(tol, "tol", 0.0, DBL_MAX);
    return out;
}

penalty call_arguments::penalty_of(SEXP list, const char* kind) {
    penalty out;
    if (TYPEOF(list) != VECSXP) {
        fail("the penalty must be a list of `%s`, `gamma` and `multiplier`", kind);
        return out;
    }
    // The range check comes before the cast, so only codes 1 to 4 become a penalty_kind. A missing
    // element arrives as NULL and is refused by the reader; `gamma` and `multiplier` are therefore
    // required for every kind.
    out.kind = static_cast<penalty_kind>(whole(list_element(list, kind), kind, 1, 4));
    out.gamma = number(list_element(list, "gamma"), "gamma", 0.0, DBL_MAX);
    out.multiplier = number(list_element(list, "multiplier"), "multiplier", 0.0, DBL_MAX);
    return out;
}

// ---- results -------------------------------------------------------------------

result_list::result_list(std::initializer_list<const char*> names) {
    // Two places come before the routine's own names: status() writes to positions 0 and 1
    // directly, so these must stay first.
    const R_xlen_t k = static_cast<R_xlen_t>(names.size()) + 2;
    list_ = PROTECT(Rf_allocVector(VECSXP, k));
    SEXP labels = Rf_allocVector(STRSXP, k);
    // The labels are attached before they are filled, so that the protected list keeps them alive
    // while Rf_mkChar allocates.
    Rf_setAttrib(list_, R_NamesSymbol, labels);
    SET_STRING_ELT(labels, 0, Rf_mkChar("status"));
    SET_STRING_ELT(labels, 1, Rf_mkChar("message"));
    R_xlen_t i = 2;
    for (const char* name : names) SET_STRING_ELT(labels, i++, Rf_mkChar(name));
    SET_VECTOR_ELT(list_, 0, Rf_mkString(status_name(engine_status::ok)));
}

// Storing the value in the protected list is what protects it, so a fresh vector should be set
// before anything else is allocated.
SEXP result_list::set(const char* name, SEXP value) {
    // A name the routine did not give is a fault of the glue, which the
    // tests of every routine's result would show; it is never an R error
    // here, where C++ frames may be alive.
    SEXP labels = Rf_getAttrib(list_, R_NamesSymbol);
    for (R_xlen_t i = 0; i < Rf_xlength(list_); ++i)
        if (std::strcmp(CHAR(STRING_ELT(labels, i)), name) == 0) {
            SET_VECTOR_ELT(list_, i, value);
            break;
        }
    return value;
}

namespace {

template <class T>
T* filled(T* v, R_xlen_t n, T value) {
    std::fill(v, v + n, value);
    return v;
}

}  // namespace

// The NA filling is what R sees if the engine stops before it writes its results.
int* result_list::integers(const char* name, R_xlen_t n) {
    return filled(INTEGER(set(name, Rf_allocVector(INTSXP, n))), n, NA_INTEGER);
}

int* result_list::integer_matrix(const char* name, int rows, int cols) {
    // One factor is widened first so that the cell count is not computed in int.
    return filled(INTEGER(set(name, Rf_allocMatrix(INTSXP, rows, cols))),
                  static_cast<R_xlen_t>(rows) * cols, NA_INTEGER);
}

double* result_list::doubles(const char* name, R_xlen_t n) {
    return filled(REAL(set(name, Rf_allocVector(REALSXP, n))), n, NA_REAL);
}

double* result_list::double_matrix(const char* name, int rows, int cols) {
    return filled(REAL(set(name, Rf_allocMatrix(REALSXP, rows, cols))),
                  static_cast<R_xlen_t>(rows) * cols, NA_REAL);
}

// May be called again: it replaces both elements, so the "ok" set at construction gives way to the
// final outcome. A message passed with another status is dropped.
void result_list::status(engine_status status, const char* message) {
    SET_VECTOR_ELT(list_, 0, Rf_mkString(status_name(status)));
    const bool explained = status == engine_status::bad_argument || status == engine_status::internal_error;
    SET_VECTOR_ELT(list_, 1, explained && message != nullptr ? Rf_mkString(message) : R_NilValue);
}

SEXP result_list::finish() {
    // This pops the top of R's protection stack, so whatever was protected after the list must be
    // unprotected by now. The list is then unprotected, and the caller should return it before
    // allocating again.
    UNPROTECT(1);
    return list_;
}

SEXP refusal(const call_arguments& args) {
    result_list out({});
    out.status(engine_status::bad_argument, args.message());
    return out.finish();
}

}  // namespace quillet
