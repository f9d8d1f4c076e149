// The exception barrier of every exported routine: no C++ exception may unwind
// into R's frames.  The body runs with its scratch memory owned by RAII
// containers; if anything throws (in practice std::bad_alloc), the containers
// are released by the unwinding and `on_failure` then marks the outputs so the
// caller can see that the routine did not run (see QUILLET_NO_MEMORY).  A user
// interrupt unwinds the same way and is reported apart from a failure.
#ifndef QUILLET_GRAPH_GUARD_H
#define QUILLET_GRAPH_GUARD_H

#include "host/hooks.h"

namespace quillet {

template <class Body, class OnFailure>
void guarded(Body&& body, OnFailure&& on_failure) noexcept {
    try {
        body();
    } catch (...) {
        on_failure();
    }
}

// The barrier of a routine that checks for a user interrupt (host/hooks.h)
// or draws from the host's generator: a stop asked for by the user is reported
// by `on_interrupt` (see QUILLET_INTERRUPTED), anything else by `on_failure`.
template <class Body, class OnFailure, class OnInterrupt>
void guarded(Body&& body, OnFailure&& on_failure, OnInterrupt&& on_interrupt) noexcept {
    try {
        body();
    } catch (const interrupted&) {
        on_interrupt();
    } catch (...) {
        on_failure();
    }
}

}  // namespace quillet

#endif
