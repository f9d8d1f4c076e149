/*
 * Replaces R's generator and interrupt entry points at link time with versions driven by one
 * process-wide state. A test calls reset, runs the routine, then reads the tallies; the R-facing
 * functions only count misuse and carry on, so the caller must judge the record. Nothing is
 * locked, so calls must come from one thread.
 */
#include "scripted_rng.h"

#include <deque>

#include <R_ext/Boolean.h>
#include <R_ext/Random.h>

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

}  // namespace

void reset(std::vector<double> uniforms, std::uint64_t seed) {
    Generator& g = gen();
    g.script.assign(uniforms.begin(), uniforms.end());
    g.state = seed;
    g.open = false;
    g.interrupt_call = 0;
    g.rec = Record{};
}

void interrupt_at(int call) { gen().interrupt_call = call; }

// Refers to the live tallies, so copy them before the next reset clears them.
const Record& record() { return gen().rec; }
bool bracket_open() { return gen().open; }

}  // namespace scripted_rng

extern "C" {

Rboolean R_ToplevelExec(void (*fun)(void*), void* data) {
    auto& g = scripted_rng::gen();
    ++g.rec.top_level_calls;
    // Equality makes the interrupt one-shot: with interrupt_call 2, call 1 runs, call 2 is skipped
    // but counted, and call 3 runs again.
    if (g.interrupt_call > 0 && g.rec.top_level_calls == g.interrupt_call) return FALSE;
    fun(data);
    return TRUE;
}

void R_CheckUserInterrupt(void) {}

void GetRNGstate(void) {
    auto& g = scripted_rng::gen();
    if (g.open) ++g.rec.nested_opens;
    g.open = true;
    ++g.rec.opens;
}

void PutRNGstate(void) {
    auto& g = scripted_rng::gen();
    // A flag, not a depth: open, open, close leaves the bracket closed, with opens 2, closes 1 and
    // nested_opens 1.
    g.open = false;
    ++g.rec.closes;
}

double unif_rand(void) {
    auto& g = scripted_rng::gen();
    ++g.rec.draws;
    if (!g.open) ++g.rec.draws_outside;
    // Scripted values leave the stream state untouched, so the stream starts at the seed whatever
    // the script's length.
    if (!g.script.empty()) {
        double u = g.script.front();
        g.script.pop_front();
        return u;
    }
    ++g.rec.draws_beyond_script;
    return scripted_rng::stream_uniform(g.state);
}

}  // extern "C"
