// The host side of the interrupt checks: R's own calls, each run inside
// R_ToplevelExec so that a pending interrupt comes back as FALSE instead of a
// longjmp through the core's frames.
#define R_NO_REMAP
#include <R_ext/Random.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "host/hooks.h"

namespace quillet {

namespace {

void run_user_interrupt_check(void*) { R_CheckUserInterrupt(); }
void run_get_rng_state(void*) { GetRNGstate(); }
void run_put_rng_state(void*) { PutRNGstate(); }

// Runs `call` at R's top level; an interrupt (or an error) inside it stops
// the core.
void at_top_level(void (*call)(void*)) {
    if (!R_ToplevelExec(call, nullptr)) throw interrupted{};
}

}  // namespace

void check_interrupt() { at_top_level(run_user_interrupt_check); }
void open_rng_bracket() { at_top_level(run_get_rng_state); }
void close_rng_bracket() { at_top_level(run_put_rng_state); }

}  // namespace quillet
