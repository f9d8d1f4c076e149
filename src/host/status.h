// The one status vocabulary of the engine: what a search, a preparation or a
// scoring ended with, reported by every routine the .Call glue runs and
// turned into R's condition in one place on the R side (R/status.R, which
// reads the names of status_name()).  The codes that the .C routines write
// into their outputs (QUILLET_NO_MEMORY, QUILLET_INTERRUPTED) keep their
// values here.
#ifndef QUILLET_HOST_STATUS_H
#define QUILLET_HOST_STATUS_H

#include "quillet.h"

namespace quillet {

enum class engine_status : int {
    ok = 0,
    refused = 1,       // the estimate is beyond a limit the caller set; nothing was allocated
    infeasible = 2,    // no DAG keeps the rules with a solvable fit at every node
    over_limit = 3,    // a memory budget was outgrown while the work ran
    no_memory = QUILLET_NO_MEMORY,      // an allocation failed (std::bad_alloc)
    interrupted = QUILLET_INTERRUPTED,  // the host asked to stop
    cyclic_whitelist = -4,  // the whitelist has a directed cycle
    internal_error = -5,    // any other exception: a fault of the engine, its text kept
    bad_argument = -6,      // a malformed argument of a .Call routine
};

// The name R reads: "ok", "refused", ..., "bad_argument".
inline const char* status_name(engine_status status) {
    switch (status) {
    case engine_status::ok: return "ok";
    case engine_status::refused: return "refused";
    case engine_status::infeasible: return "infeasible";
    case engine_status::over_limit: return "over_limit";
    case engine_status::no_memory: return "no_memory";
    case engine_status::interrupted: return "interrupted";
    case engine_status::cyclic_whitelist: return "cyclic_whitelist";
    case engine_status::internal_error: return "internal_error";
    case engine_status::bad_argument: return "bad_argument";
    }
    return "internal_error";
}

// The text of a fault, kept without allocating (the barrier that fills it
// runs where an allocation may be what failed).
struct fault_text {
    static constexpr int size = 240;
    char text[size] = "";
    void keep(const char* what);
};

inline void fault_text::keep(const char* what) {
    int k = 0;
    for (; what != nullptr && what[k] != '\0' && k < size - 1; ++k) text[k] = what[k];
    text[k] = '\0';
}

}  // namespace quillet

#endif
