// Stopping a long call on the user's Ctrl-C, and the host generator's bracket
// calls, which can be interrupted too.
//
// The host (R) notices Ctrl-C only when the core asks.  Its check longjmps on
// a pending interrupt, which must never happen across C++ frames (destructors
// would be skipped), so every call into the host that can be interrupted runs
// inside R_ToplevelExec, which turns the jump into a return value.  The core
// then throws `interrupted`: the search unwinds with all its scratch memory
// released, the exported routine's barrier (host/guard.h) catches it and
// writes QUILLET_INTERRUPTED / INFO_INTERRUPTED, and the R caller raises R's
// interrupt condition once .C has returned.
//
// Safe points: each step of a climb, each restart, each perturbation attempt,
// each bootstrap replicate, and every `interrupt_pacer::period` regressions of
// a full evaluation; never inside a cache update or a regression.
#ifndef QUILLET_GRAPH_INTERRUPT_H
#define QUILLET_GRAPH_INTERRUPT_H

namespace quillet {

// Thrown at a safe point when the user has asked to stop.
struct interrupted {};

// Asks the host whether the user pressed Ctrl-C; throws `interrupted` if so.
void check_interrupt();

// GetRNGstate and PutRNGstate, each run so that an interrupt landing inside
// them throws `interrupted` instead of jumping out of the core.
void open_rng_bracket();
void close_rng_bracket();

// Checks for an interrupt on every `period`-th tick: for loops whose single
// iteration is too short to be worth a check of its own.
class interrupt_pacer {
public:
    static constexpr int period = 256;
    void tick() {
        if (++ticks_ >= period) {
            ticks_ = 0;
            check_interrupt();
        }
    }

private:
    int ticks_ = 0;
};

}  // namespace quillet

#endif
