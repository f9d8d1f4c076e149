// The exception barrier of every exported routine: no C++ exception may unwind
// into R's frames.  The body runs with its scratch memory owned by RAII
// containers; if anything throws (in practice std::bad_alloc), the containers
// are released by the unwinding and `on_failure` then marks the outputs so the
// caller can see that the routine did not run (see QUILLET_NO_MEMORY).
#ifndef QUILLET_GRAPH_GUARD_H
#define QUILLET_GRAPH_GUARD_H

namespace quillet {

template <class Body, class OnFailure>
void guarded(Body&& body, OnFailure&& on_failure) noexcept {
    try {
        body();
    } catch (...) {
        on_failure();
    }
}

}  // namespace quillet

#endif
