// What the engine asks of whoever runs it: whether to stop, and uniform
// random numbers.  The engine never calls its host by name; every routine
// that polls or draws is handed a host_hooks by its caller, so the same
// engine runs under R (host/r_hooks.h), in a worker thread (a stop flag and
// a generator of the worker's own) and in the native tests (scripted hooks).
//
// A stop asked for by the host unwinds the engine: the poll throws
// `interrupted`, every scratch buffer is released on the way out, and the
// caller's barrier (host/guard.h) turns it into QUILLET_INTERRUPTED (the .C
// routines) or the interrupt status (the .Call routines), after which the R
// caller raises R's interrupt condition itself.
//
// Safe points: each step of a climb, each restart, each perturbation attempt,
// each bootstrap replicate, and every `interrupt_pacer::period` regressions of
// a full evaluation (and the like in the other long loops); never inside a
// cache update or a regression.
//
// A host may also take notes of progress (`progress`): what a long search is
// doing and its score so far.  Only the thread that called the engine
// reports; the hooks of a worker thread (parallel/workers.h) have none.
#ifndef QUILLET_HOST_HOOKS_H
#define QUILLET_HOST_HOOKS_H

#include <limits>
#include <stdexcept>

namespace quillet {

// One note of a long search's progress.  `stage` names what is under way
// ("climb: restart", "order search: start order", "exact search: subsets
// of the first", ...), `index` which of `count` of them (1-based; 0 when
// there is no index or no known count), `unit` what they count (shown after
// them: "nodes"; may be empty), `score` the current score and `best` the
// best so far (NaN when there is none).  The last note of a search is
// `final`, its `score` the search's final score.  Shown as "quillet: <stage>
// <index> of <count> <unit>, score <score>, best <best>", or "quillet:
// <stage> done, final score <score>".
struct progress_note {
    const char* stage = "";
    int index = 0;
    int count = 0;
    const char* unit = "";
    double score = std::numeric_limits<double>::quiet_NaN();
    double best = std::numeric_limits<double>::quiet_NaN();
    bool final = false;
};

// Takes the notes of a search; it decides how often to show anything.
class progress_reporter {
public:
    virtual void note(const progress_note& note) = 0;

protected:
    ~progress_reporter() = default;
};

// The calls a host offers the engine, with the host's own state in
// `context`.  A member left null is a call the host does without: no
// `stop_requested`, never stop; no bracket calls, draws need no bracket; no
// `uniform`, no generator (a draw is then an internal error); no
// `progress`, no notes.
struct host_hooks {
    void* context = nullptr;
    // True when the run should stop at this safe point.
    bool (*stop_requested)(void* context) = nullptr;
    // Open and close a bracket of draws (R's GetRNGstate and PutRNGstate);
    // false when the host was interrupted inside the call.
    bool (*open_draws)(void* context) = nullptr;
    bool (*close_draws)(void* context) = nullptr;
    // A uniform number in (0, 1), drawn inside a bracket.
    double (*uniform)(void* context) = nullptr;
    // Notes of progress, from the calling thread only.
    progress_reporter* progress = nullptr;
};

// A host that never stops and has no generator: for work that must not be
// interrupted half-way (a cache update) and draws nothing.
inline const host_hooks& no_host() {
    static constexpr host_hooks none{};
    return none;
}

// Thrown at a safe point when the host asks to stop.
struct interrupted {};

// Throws `interrupted` when the host asks to stop.
inline void check_interrupt(const host_hooks& host) {
    if (host.stop_requested != nullptr && host.stop_requested(host.context)) throw interrupted{};
}

// The bracket around a group of draws; an interrupt inside either call
// throws `interrupted`.
inline void open_draws(const host_hooks& host) {
    if (host.open_draws != nullptr && !host.open_draws(host.context)) throw interrupted{};
}
inline void close_draws(const host_hooks& host) {
    if (host.close_draws != nullptr && !host.close_draws(host.context)) throw interrupted{};
}

// Whether the host takes notes of progress (a search that must add up a
// score for a note asks first).
inline bool reports_progress(const host_hooks& host) { return host.progress != nullptr; }
// Hands `note` to the host's reporter, if it has one.
inline void report_progress(const host_hooks& host, const progress_note& note) {
    if (host.progress != nullptr) host.progress->note(note);
}

// One uniform number in (0, 1) from the host's generator.
inline double draw_uniform(const host_hooks& host) {
    if (host.uniform == nullptr) throw std::logic_error("the search drew a random number, but its caller gave no generator");
    return host.uniform(host.context);
}

// The host of a search's settings (search_settings, order_settings,
// exact_settings: their member `host`).  A search started without one is a
// fault of its caller.
template <class Settings>
const host_hooks& host_of(const Settings& settings) {
    if (settings.host == nullptr) throw std::logic_error("a search was started without its host's hooks");
    return *settings.host;
}

// Asks the host on every `period`-th tick: for loops whose single iteration
// is too short to be worth a poll of its own.
class interrupt_pacer {
public:
    static constexpr int period = 256;
    explicit interrupt_pacer(const host_hooks& host) : host_(host) {}
    void tick() {
        if (++ticks_ >= period) {
            ticks_ = 0;
            check_interrupt(host_);
        }
    }

private:
    const host_hooks& host_;
    int ticks_ = 0;
};

}  // namespace quillet

#endif
