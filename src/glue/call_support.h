// What the .Call routines share: the prepared data an R external pointer
// holds (made by quillet_prepare in learn_call.cpp and read by every routine
// that searches or scores them), the checks of their arguments, and the one
// builder of the lists they return.
//
// Every .Call routine keeps to one order: check every argument (nothing is
// allocated before, and a malformed one comes back as a result of status
// "bad_argument" with its message), allocate the R vectors the engine
// writes into, run the engine behind the barrier (host/guard.h), and only
// then allocate what depends on its results.  Whatever C++ owns across an R
// allocation belongs to an external pointer whose finaliser releases it,
// and the objects here are trivially destructible, so an R error in an
// allocation (out of memory) leaks nothing and never passes a destructor.
#ifndef QUILLET_GLUE_CALL_SUPPORT_H
#define QUILLET_GLUE_CALL_SUPPORT_H

#include <Rinternals.h>

#include <initializer_list>
#include <vector>

#include "driver/engine.h"
#include "graph/arc_rules.h"
#include "host/status.h"
#include "score/penalty.h"

namespace quillet {

// ---- prepared data ------------------------------------------------------------

// The prepared data of one learn, and the rows of its resample (the R vector
// their values live in is kept alive by the external pointer's protected
// value).
struct prepared_holder {
    prepared_data data;
    std::vector<int> drawn;
};

// ---- what C++ owns across R's allocations --------------------------------------

// Deletes the T an external pointer owns; it then holds nothing.
template <class T>
void release_owned(SEXP pointer) {
    delete static_cast<T*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}
// A new external pointer (with `tag`, keeping `keep` alive) whose finaliser
// deletes the T it comes to own; the caller protects it.
template <class T>
SEXP new_owner(SEXP tag = R_NilValue, SEXP keep = R_NilValue) {
    SEXP pointer = PROTECT(R_MakeExternalPtr(nullptr, tag, keep));
    R_RegisterCFinalizerEx(pointer, release_owned<T>, TRUE);
    UNPROTECT(1);
    return pointer;
}
// A new T owned by `owner` (inside the barrier: it may throw bad_alloc).
template <class T>
T* own_new(SEXP owner) {
    T* made = new T;
    R_SetExternalPtrAddr(owner, made);
    return made;
}

// The tag of the external pointers that hold prepared data.
SEXP prepared_tag();
// The prepared data an external pointer holds, or nullptr when it is not one
// of ours or its data are gone (released, saved, sent to another process, or
// never prepared because the preparation failed).
prepared_holder* prepared_of(SEXP pointer);
// Releases what an external pointer of ours holds; it then holds nothing.
inline void release_prepared(SEXP pointer) { release_owned<prepared_holder>(pointer); }

// ---- arguments -----------------------------------------------------------------

// Element `name` of a named list, or R_NilValue.
SEXP list_element(SEXP list, const char* name);

// What a search on prepared data reads first: the data, the node order the
// search takes them in, the arc rules over the nodes in that order, the
// penalty and the tolerance of its comparisons.
struct prepared_search {
    prepared_holder* holder = nullptr;
    int p = 0;
    const int* order = nullptr;  // a permutation of 1..p, or none
    arc_rules rules;
    quillet::penalty rule;
    double tol = 0;
};

// Reads and checks the arguments of one .Call routine.  Each reader returns
// the value (a neutral one after a fault) and keeps the first fault's
// message, in the words of the R argument it names; ok() says whether all
// were well formed.  Scratch memory comes from R_alloc (released when the
// .Call returns), so that nothing here has a destructor.
class call_arguments {
public:
    bool ok() const { return message_[0] == '\0'; }
    const char* message() const { return message_; }
    // Keeps `message` (printf-style) as the fault, unless one is kept already.
    void fail(const char* format, ...);

    // TRUE or FALSE.
    bool flag(SEXP x, const char* name);
    // One integer (not NA) from `least` to `most`.
    int whole(SEXP x, const char* name, int least, int most);
    // One double, not NA, from `least` to `most` (either may be infinite).
    double number(SEXP x, const char* name, double least, double most);
    // One double that is not NaN, at least `least`: NA stands for no limit
    // (+Inf).
    double limit(SEXP x, const char* name, double least);
    // The prepared data of an external pointer of ours.
    prepared_holder* prepared(SEXP pointer);
    // A p x p integer matrix of 0 and 1, or NULL (nullptr).
    const int* arcs(SEXP x, const char* name, int p);
    // The same, refused when its arcs hold a directed cycle.  O(p^2).
    const int* acyclic_arcs(SEXP x, const char* name, int p);
    // Refuses two sets of arcs (p x p, either may be null) that together
    // hold a directed cycle; `names` says which they are.  O(p^2).
    void acyclic_together(const int* a, const int* b, const char* names, int p);
    // A permutation of 1..p (no entry out of range, no NA, none twice), or
    // NULL (nullptr).  O(p).
    const int* order(SEXP x, const char* name, int p);
    // The prepared data, `order` (a permutation or NULL), the lists (p x p
    // 0/1 or NULL), `max_parents` (-1: no limit), the penalty (a list, its
    // code under `kind`) and `tol` (at least 0) of a search.
    prepared_search search_on(SEXP prepared, SEXP order, SEXP whitelist, SEXP blacklist,
                              SEXP max_parents, SEXP penalty, SEXP tol);
    // The penalty of a list: its code under `kind` (1 BIC, 2 none, 3 the
    // extended BIC with `gamma`, 4 `multiplier` times BIC's) and the elements
    // `gamma` and `multiplier`.
    penalty penalty_of(SEXP list, const char* kind);

private:
    char message_[400] = "";
};

// ---- results -------------------------------------------------------------------

// A named list a .Call routine returns, with the elements `status` (the name
// of an engine_status, host/status.h) and `message` (the text of a
// malformed argument or an internal error, else NULL) besides its own, all
// NULL at first.  It protects the list from its construction to finish().
class result_list {
public:
    explicit result_list(std::initializer_list<const char*> names);
    // Sets element `name` (one of the names given) and returns the value.
    SEXP set(const char* name, SEXP value);
    // A new vector set as element `name`, returned filled with NA.
    int* integers(const char* name, R_xlen_t n);
    int* integer_matrix(const char* name, int rows, int cols);
    double* doubles(const char* name, R_xlen_t n);
    double* double_matrix(const char* name, int rows, int cols);
    // `status` and, for a bad argument or an internal error, `message`.
    void status(engine_status status, const char* message = nullptr);
    // Unprotects the list and returns it.
    SEXP finish();

private:
    SEXP list_;
};

// The result of a call whose arguments are malformed: status "bad_argument"
// and the first fault's message.
SEXP refusal(const call_arguments& args);

}  // namespace quillet

#endif
