// The exception barrier: no C++ exception may unwind into its caller's frames
// (R's, for the exported routines and the .Call glue).  The body runs with
// its scratch memory owned by RAII containers; whatever it throws unwinds
// them first, and the barrier then reports what ended it as an
// engine_status (host/status.h): a stop the host asked for (`interrupted`,
// host/hooks.h), std::bad_alloc, or any other exception, a fault of the
// engine whose text is kept.
#ifndef QUILLET_HOST_GUARD_H
#define QUILLET_HOST_GUARD_H

#include <exception>
#include <new>

#include "host/hooks.h"
#include "host/status.h"

namespace quillet {

// Runs `body`; ok when it returns, else the status of what it threw, the
// text of an internal error in `fault` when given.
template <class Body>
engine_status run_guarded(Body&& body, fault_text* fault = nullptr) noexcept {
    try {
        body();
        return engine_status::ok;
    } catch (const interrupted&) {
        return engine_status::interrupted;
    } catch (const std::bad_alloc&) {
        return engine_status::no_memory;
    } catch (const std::exception& e) {
        if (fault != nullptr) fault->keep(e.what());
        return engine_status::internal_error;
    } catch (...) {
        if (fault != nullptr) fault->keep("an exception of an unknown type");
        return engine_status::internal_error;
    }
}

// The barrier of an exported .C routine, whose outputs have room for two
// codes only: on_interrupt marks them for a stop the host asked for
// (QUILLET_INTERRUPTED), on_failure for anything else (QUILLET_NO_MEMORY,
// which in practice is all a .C routine can meet: it runs on R's hooks, which
// have a generator).
template <class Body, class OnFailure, class OnInterrupt>
void guarded(Body&& body, OnFailure&& on_failure, OnInterrupt&& on_interrupt) noexcept {
    const engine_status status = run_guarded(body);
    if (status == engine_status::interrupted) {
        on_interrupt();
    } else if (status != engine_status::ok) {
        on_failure();
    }
}

// The same for a .C routine that neither polls nor draws.
template <class Body, class OnFailure>
void guarded(Body&& body, OnFailure&& on_failure) noexcept {
    if (run_guarded(body) != engine_status::ok) on_failure();
}

}  // namespace quillet

#endif
