// What the .Call glue files share: the prepared data of a learn as an R
// external pointer holds them (made by quillet_prepare in learn_call.cpp and
// read by every routine that searches or scores them).
#ifndef QUILLET_DRIVER_CALL_SUPPORT_H
#define QUILLET_DRIVER_CALL_SUPPORT_H

#include <Rinternals.h>

#include <vector>

#include "driver/engine.h"

namespace quillet {

// The prepared data of one learn, and the rows of its resample (the R vector
// their values live in is kept alive by the external pointer's protected
// value).
struct prepared_holder {
    prepared_data data;
    std::vector<int> drawn;
};

// The tag of the external pointers that hold prepared data.
SEXP prepared_tag();
// The prepared data an external pointer holds, or nullptr when it is not one
// of ours or its data are gone (released, saved, or sent to another process).
prepared_holder* prepared_of(SEXP pointer);

// Element `name` of a named list, or R_NilValue.
SEXP list_element(SEXP list, const char* name);
// The penalty a list gives: its code under `kind_name` (1 BIC, 2 none, 3 the
// extended BIC with `gamma`, 4 `multiplier` times BIC's) and the elements
// `gamma` and `multiplier`.  Returns nullptr, or what is wrong with them.
const char* read_penalty(SEXP list, const char* kind_name, penalty* out);

}  // namespace quillet

#endif
