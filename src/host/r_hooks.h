// R's hooks, the ones the exported routines of include/quillet.h and the .Call
// routines run the engine with.  Declared apart from their definition
// (host/r_hooks.cpp, the one place that calls R for them), so that the engine
// files defining the exported routines reach R's hooks without R's headers,
// and the native tests, which link no R, can give their own.
#ifndef QUILLET_HOST_R_HOOKS_H
#define QUILLET_HOST_R_HOOKS_H

#include "host/hooks.h"

namespace quillet {

// Polls R_CheckUserInterrupt, and opens and closes R's generator bracket
// (GetRNGstate, PutRNGstate), each inside R_ToplevelExec, so that a pending
// Ctrl-C comes back as a stop instead of a longjmp through the engine's
// frames; draws with unif_rand.  Must be called on R's thread only.
const host_hooks& r_hooks();

}  // namespace quillet

#endif
