// A stand-in for R's random number calls (GetRNGstate, unif_rand,
// PutRNGstate) that tests can script: a queue of uniforms is handed out in
// order, then, once it is exhausted, a deterministic stream.  It records how
// many uniforms were drawn and how brackets were opened and closed.
//
// It also stands in for R's interrupt machinery: R_CheckUserInterrupt does
// nothing, and R_ToplevelExec runs its function and returns TRUE, unless a
// test has scheduled an interrupt: then the chosen call returns FALSE without
// running it, as R does when Ctrl-C lands inside it.
#ifndef QUILLET_SCRIPTED_RNG_H
#define QUILLET_SCRIPTED_RNG_H

#include <cstdint>
#include <vector>

namespace scripted_rng {

struct Record {
    int draws = 0;              // uniforms handed out
    int opens = 0;              // GetRNGstate calls
    int closes = 0;             // PutRNGstate calls
    int draws_outside = 0;      // uniforms taken outside a bracket (a contract violation)
    int nested_opens = 0;       // GetRNGstate while a bracket was open
    int draws_beyond_script = 0;  // uniforms taken from the fallback stream
    int top_level_calls = 0;    // R_ToplevelExec calls (interrupt checks and bracket calls)
};

// Start afresh: the given uniforms come first, then a stream seeded by `seed`.
void reset(std::vector<double> uniforms = {}, std::uint64_t seed = 1);
const Record& record();
bool bracket_open();

// The `call`-th R_ToplevelExec from now on (counted from 1 after the last
// reset) reports an interrupt; 0 schedules none.  reset() clears it.
void interrupt_at(int call);

}  // namespace scripted_rng

#endif
