// The .Call routines of the R functions: each takes R's vectors in place and
// returns an R object.  No R error and no C++ exception crosses the other's
// frames: the work runs inside the core's exception barrier and reports a
// status, which the R function turns into its error or interrupt.
#ifndef QUILLET_DRIVER_CALLS_H
#define QUILLET_DRIVER_CALLS_H

#include <Rinternals.h>

extern "C" {
}

// The registration table's rows: {name, routine, number of arguments}.
#define QUILLET_CALL_ROUTINES

#endif
