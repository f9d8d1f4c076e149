// A scripted host for the native tests (host/hooks.h): a generator whose
// uniforms tests can script (a queue handed out in order, then, once it is
// exhausted, a deterministic stream), with a record of how many uniforms
// were drawn and how the brackets of draws were opened and closed, and
// interrupts that tests can schedule.
//
// The exported routines run with R's hooks (host/r_hooks.h); the native
// build links no R, and scripted_rng.cpp defines quillet::r_hooks() as these
// hooks, so the exported routines run on the script too.  Tests that call
// the engine directly pass hooks() themselves.
//
// Every poll and every bracket call is a host call; a test can have the
// k-th of them report an interrupt, as R does when Ctrl-C lands inside the
// function R_ToplevelExec runs, whether that is the interrupt check or a
// generator bracket call.
#ifndef QUILLET_SCRIPTED_RNG_H
#define QUILLET_SCRIPTED_RNG_H

#include <cstdint>
#include <vector>

#include "host/hooks.h"

namespace scripted_rng {

struct Record {
    int draws = 0;              // uniforms handed out
    int opens = 0;              // bracket openings (R's GetRNGstate)
    int closes = 0;             // bracket closings (R's PutRNGstate)
    int draws_outside = 0;      // uniforms taken outside a bracket (a contract violation)
    int nested_opens = 0;       // openings while a bracket was open
    int draws_beyond_script = 0;  // uniforms taken from the fallback stream
    int host_calls = 0;         // polls for a stop and bracket calls
};

// Start afresh: the given uniforms come first, then a stream seeded by `seed`.
void reset(std::vector<double> uniforms = {}, std::uint64_t seed = 1);
const Record& record();
bool bracket_open();

// The `call`-th host call from now on (counted from 1 after the last reset)
// reports an interrupt; 0 schedules none.  reset() clears it.
void interrupt_at(int call);

// The scripted host's hooks.
const quillet::host_hooks& hooks();

}  // namespace scripted_rng

#endif
