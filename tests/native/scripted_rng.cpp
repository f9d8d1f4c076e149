/*
 * Keeps one static generator behind the host hooks, so polls, bracket calls and draws all update
 * the same state and record. Polls and bracket calls pass through a shared counter that can turn
 * one of them into an interrupt; draws bypass it. Call reset() before interrupt_at(), or the
 * schedule is lost.
 */
#include "scripted_rng.h"

#include <deque>

#include "host/r_hooks.h"

namespace scripted_rng {
namespace {

struct Generator {
    std::deque<double> script;
    std::uint64_t state = 1;
    bool open = false;
    int interrupt_call = 0;
    Record rec;
};

Generator& gen() {
    static Generator g;
    return g;
}

double stream_uniform(std::uint64_t& s) {
    // splitmix64, mapped into the open interval (0, 1)
    s += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
}

// A host call: false when it is the one scheduled to report an interrupt
// (its work then does not happen).
bool call_goes_through() {
    Generator& g = gen();
    ++g.rec.host_calls;
    // Matches a single call: with interrupt_call 3, the third call fails and the fourth goes
    // through again.
    return !(g.interrupt_call > 0 && g.rec.host_calls == g.interrupt_call);
}

bool stop_requested(void*) { return !call_goes_through(); }

bool open_draws(void*) {
    if (!call_goes_through()) return false;
    Generator& g = gen();
    if (g.open) ++g.rec.nested_opens;
    g.open = true;
    ++g.rec.opens;
    return true;
}

bool close_draws(void*) {
    // An interrupted close leaves the bracket open and closes unchanged, so the next successful
    // opening counts as nested.
    if (!call_goes_through()) return false;
    Generator& g = gen();
    g.open = false;
    ++g.rec.closes;
    return true;
}

double uniform(void*) {
    Generator& g = gen();
    ++g.rec.draws;
    // A draw outside a bracket is only recorded; it still uses up a scripted value.
    if (!g.open) ++g.rec.draws_outside;
    if (!g.script.empty()) {
        double u = g.script.front();
        g.script.pop_front();
        return u;
    }
    ++g.rec.draws_beyond_script;
    return stream_uniform(g.state);
}

constexpr quillet::host_hooks scripted{nullptr, stop_requested, open_draws, close_draws, uniform};

}  // namespace

void reset(std::vector<double> uniforms, std::uint64_t seed) {
    Generator& g = gen();
    g.script.assign(uniforms.begin(), uniforms.end());
    g.state = seed;
    // Drops an open bracket without counting a close.
    g.open = false;
    g.interrupt_call = 0;
    g.rec = Record{};
}

void interrupt_at(int call) { gen().interrupt_call = call; }

// The reference is live: later host calls and draws change it, and reset() zeroes it.
const Record& record() { return gen().rec; }
bool bracket_open() { return gen().open; }

const quillet::host_hooks& hooks() { return scripted; }

}  // namespace scripted_rng

// The exported routines' hooks, R's in the package, are the script's here.
const quillet::host_hooks& quillet::r_hooks() { return scripted_rng::hooks(); }
