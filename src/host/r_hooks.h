// R's hooks, the ones the exported routines of include/quillet.h and the .Call
// routines run the engine with.  Declared apart from their definition
// (host/r_hooks.cpp, the one place that calls R for them), so that the engine
// files defining the exported routines reach R's hooks without R's headers,
// and the native tests, which link no R, can give their own.
#ifndef QUILLET_HOST_R_HOOKS_H
#define QUILLET_HOST_R_HOOKS_H

#include "host/console_progress.h"
#include "host/hooks.h"

namespace quillet {

// Polls R_CheckUserInterrupt, and opens and closes R's generator bracket
// (GetRNGstate, PutRNGstate), each inside R_ToplevelExec, so that a pending
// Ctrl-C comes back as a stop instead of a longjmp through the engine's
// frames; draws with unif_rand.  Must be called on R's thread only.
const host_hooks& r_hooks();

// R's hooks with the notes of progress shown on R's console when `report`:
// what a routine of the R functions runs its search on.  finish() ends the
// last line of progress.
class console_hooks {
public:
    console_hooks(bool report, double every, bool lines) : shown_(every, lines), hooks_(r_hooks()) {
        if (report) hooks_.progress = &shown_;
    }
    console_hooks(const console_hooks&) = delete;
    console_hooks& operator=(const console_hooks&) = delete;
    const host_hooks& hooks() const { return hooks_; }
    console_progress& shown() { return shown_; }
    void finish() { shown_.finish(); }

private:
    console_progress shown_;
    host_hooks hooks_;
};

}  // namespace quillet

#endif
