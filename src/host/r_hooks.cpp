// R's hooks (host/r_hooks.h): R's own calls, each that can jump run inside
// R_ToplevelExec so that a pending interrupt comes back as FALSE instead of a
// longjmp through the engine's frames.
#define R_NO_REMAP
#include <R_ext/Random.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "host/r_hooks.h"

namespace quillet {

namespace {

void run_user_interrupt_check(void*) { R_CheckUserInterrupt(); }
void run_get_rng_state(void*) { GetRNGstate(); }
void run_put_rng_state(void*) { PutRNGstate(); }

// Runs `call` at R's top level: false when an interrupt (or an error) ended it.
bool at_top_level(void (*call)(void*)) { return R_ToplevelExec(call, nullptr) != FALSE; }

bool stop_requested(void*) { return !at_top_level(run_user_interrupt_check); }
bool open_bracket(void*) { return at_top_level(run_get_rng_state); }
bool close_bracket(void*) { return at_top_level(run_put_rng_state); }
double uniform(void*) { return unif_rand(); }

constexpr host_hooks r_session{nullptr, stop_requested, open_bracket, close_bracket, uniform};

}  // namespace

const host_hooks& r_hooks() { return r_session; }

}  // namespace quillet
