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

}  // namespace quillet

#endif
