// The search driver, written once for both searches and used by both
// interfaces (the .C routines score_interf and score_suffstat in
// driver/learn.cpp, the engine of the R functions in driver/engine.cpp): set
// up the start state, score every node, climb, restart while the history has
// room and keep the best; and the bootstrap loop of the .C routines.
#ifndef QUILLET_DRIVER_RUN_SEARCH_H
#define QUILLET_DRIVER_RUN_SEARCH_H

#include <algorithm>
#include <type_traits>
#include <vector>

#include "graph/layout.h"
#include "host/hooks.h"
#include "sample/sample.h"
#include "score/scorers.h"
#include "search/compact.h"
#include "search/cube_search.h"
#include "search/restart.h"
#include "search/state.h"

namespace quillet {

// Rows versus statistics, decided here only: the row scorer climbs the cubes
// of the .C routines (the row path, and the oracle of the fast one), every
// other scorer the compact state, which makes the same moves in memory of a
// few bytes per node pair.
template <class Scorer>
struct search_of {
    using type = compact_search<Scorer>;
};
template <>
struct search_of<row_scorer> {
    using type = cube_search<row_scorer>;
};
template <class Scorer>
using search_for = typename search_of<Scorer>::type;

// Where a search starts beyond its settings: the whitelist (p x p; the cube
// search needs it given, and the blacklist of the settings too), the start
// graph (or none), and the restarts after the first climb.
struct search_start {
    int p = 0;
    const int* whitelist = nullptr;
    const int* graph = nullptr;
    int restarts = 0;
    int perturb = 0;
};

// What one search found besides its graph and history.
struct search_outcome {
    int steps = 0;              // history rows in use
    int first_steps = 0;        // history rows the first climb used
    bool restarts_ran = false;  // false when they had no room in the history
    stop_reason stop = stop_reason::local_optimum;
};

// One search: the start state with the whitelist and the start graph (its
// arcs' reversals open with settings.reversible_start), every node scored,
// one climb from history row n_white, then the restarts when the history
// leaves their perturbation moves room.  Writes the graph into `adjacency`
// (p x p, the caller's) and the history and per-step records into `record`.
// Cost: the climbs' (search/climb.h, search/compact.h) and O(p^2) set-up.
template <class Search>
search_outcome run_search(typename Search::scorer_type& scorer, const search_settings& settings,
                          const search_start& start, const search_record& record, int* adjacency) {
    const int p = start.p > 0 ? start.p : 0;
    const int rows = settings.maxstep;
    search_outcome out;
    typename Search::state_type state(p, adjacency);
    const int n_white = state.set_up(start.whitelist, settings.blacklist, start.graph,
                                     settings.reversible_start, record);
    scorer.score_all(state.graph(), state.node_score());
    {
        Search search(scorer, settings, state);
        oper last{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        out.steps = search.climb(record, last, n_white, &out.stop);
    }
    out.first_steps = out.steps;
    // Restarts need the history room for their perturbation moves (the sum
    // is formed wide so a huge perturb cannot wrap around).
    const long long needed = static_cast<long long>(out.steps) + start.perturb;
    out.restarts_ran = out.steps <= rows && needed <= rows && start.restarts > 0;
    if (out.restarts_ran) {
        const index_t history_cells = 3 * static_cast<index_t>(rows);
        std::vector<int> best_history(record.history, record.history + history_cells);
        std::vector<int> best_adj(adjacency, adjacency + matrix_size(p));
        auto&& found = Search::found_of(state);
        out.steps = restart<Search>(scorer, settings, start.restarts, start.perturb, found,
                                    record.history, out.steps, record.step_delta, record.step_info,
                                    best_history.data(), best_adj.data(), &out.stop);
        std::copy(best_history.begin(), best_history.end(), record.history);
        std::copy(best_adj.begin(), best_adj.end(), adjacency);
    }
    return out;
}

// One search on each of n_boot bootstrap resamples of the n observations:
// every replicate draws its n rows (n uniforms of settings.host, in one
// bracket), takes its scorer from `resamples` (replicate(drawn,
// standardise)), starts from a copy of the same start state and climbs once
// from a full evaluation; its graph is layer b of `adj_out` (p x p x n_boot).
// The history and records are each replicate's scratch.
template <class Resamples>
void run_bootstrap(Resamples& resamples, int n, int n_boot, bool standardise,
                   const search_settings& settings, const search_start& start,
                   const search_record& record, int* adj_out) {
    using Search = search_for<typename Resamples::scorer_type>;
    const int p = start.p > 0 ? start.p : 0;
    typename Search::state_type first(p, nullptr);
    const int n_white = first.set_up(start.whitelist, settings.blacklist, start.graph,
                                     settings.reversible_start, record);
    const int sample_size = n > 0 ? n : 0;
    std::vector<int> drawn(static_cast<std::size_t>(sample_size));
    std::vector<int> population(static_cast<std::size_t>(sample_size));
    for (int r = 0; r < sample_size; ++r) population[static_cast<std::size_t>(r)] = r;
    typename Search::state_type work(p, nullptr);
    const host_hooks& host = host_of(settings);
    const double uniform = UNIFORM_WEIGHTS;
    for (int b = 0; b < n_boot; ++b) {
        check_interrupt(host);
        oper last{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        quillet::sampling(&n, population.data(), &n, &uniform, drawn.data(), host);
        auto&& scorer = resamples.replicate(drawn.data(), standardise);
        work.start_from(first);
        scorer.score_all(work.graph(), work.node_score());
        Search search(scorer, settings, work);
        search.climb(record, last, n_white, nullptr);
        std::copy(work.adjacency(), work.adjacency() + matrix_size(p),
                  adj_out + static_cast<index_t>(b) * matrix_size(p));
    }
}

}  // namespace quillet

#endif
