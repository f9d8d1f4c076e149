// The types a search speaks in: its settings, the operation cache (state and
// cached score change of every single-edge operation), the state it changes
// (graph, cache, node scores) and the record it writes (history and per-step
// records).  All are views over arrays owned by the caller: the host for the
// exported routines, the stores below inside the engine.
#ifndef QUILLET_SEARCH_STATE_H
#define QUILLET_SEARCH_STATE_H

#include <vector>

#include "graph/dag.h"
#include "graph/layout.h"
#include "host/hooks.h"
#include "quillet.h"

namespace quillet {

class search_progress;

struct search_settings {
    double thr = 0.0;                     // a move is made only when its delta is below thr
    double tol = 0.0;                     // deltas closer than tol are ties
    int maxstep = 0;                      // rows of the history
    bool draw = false;                    // temperature-weighted move draws
    const double* temperature = nullptr;  // one per step, read when draw
    const int* blacklist = nullptr;       // p x p, read by apply_move
    // Most parents of a node (negative: no limit).  An addition into a node
    // that has this many parents, or a reversal that would give its tail one
    // more than this, is never made.  Kept by the compact search only.
    int max_parents = -1;
    // When set, the reversals of a start graph's arcs are open like those of
    // the arcs a search adds (else they stay void until a move re-tests them).
    bool reversible_start = false;
    // When set, a scorer that can bracket its fits (the statistics scorer)
    // has the compact search keep a lower bound of each addition's delta and
    // form the delta itself only when a decision may need it; the moves are
    // the same either way.  Weighted draws read every delta and turn it off.
    bool screen = true;
    search_progress* progress = nullptr;  // told of every step, or none
    // Polled for a stop at every step, restart and perturbation attempt, and
    // drawn from by weighted moves and perturbations.  Every search needs
    // one (host_of() refuses a search without).
    const host_hooks* host = nullptr;
};

// Why a search ended.
enum class stop_reason {
    local_optimum,  // no open move lowers the score by more than the threshold
    step_limit,     // the history or the step limit ran out with a move still improving
    no_move_drawn,  // a weighted draw chose no move although one would improve
};

// State and cached delta of every operation {i, j, t}, indexed like the cube.
struct op_cache {
    int p = 0;
    int* state = nullptr;     // p x p x 3 STATE_* codes
    double* delta = nullptr;  // p x p x 3, meaningful for open cells

    int& state_at(int i, int j, int t) const { return state[cube(i, j, t, p)]; }
    double& delta_at(int i, int j, int t) const { return delta[cube(i, j, t, p)]; }
};

// The deltas are read only where a cell is open, so those of cells never
// opened (the deletions and reversals of pairs that never become edges) are
// left unwritten and take no memory (zeroed_array).
class op_cache_store {
public:
    explicit op_cache_store(int p)
        : p_(p > 0 ? p : 0), state_(cube_size(p_)), delta_(cube_size(p_)) {}
    op_cache view() { return op_cache{p_, state_.data(), delta_.data()}; }
    std::vector<int>& states() { return state_; }
    const std::vector<int>& states() const { return state_; }
    const zeroed_array<double>& deltas() const { return delta_; }

private:
    int p_;
    std::vector<int> state_;
    zeroed_array<double> delta_;
};

// What one search changes as it moves.
struct search_state {
    dag graph;
    op_cache cache;
    double* node_score = nullptr;  // p
};

// What one search writes: history rows (maxstep x 3) and, indexed by the step
// number counted from 0, the delta and regression status of each step.
struct search_record {
    int* history = nullptr;
    int rows = 0;
    double* step_delta = nullptr;
    int* step_info = nullptr;
};

// The outcome of one evaluation of all candidates.
struct best_move {
    oper move{OPER_NONE, OPER_NONE, OPER_NONE};
    double delta = NO_BEST_DELTA;
    int open = 0;  // open operations counted
};

}  // namespace quillet

#endif
