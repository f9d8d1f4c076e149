// The hill climb on the cubes of the .C routines (include/quillet.h), as one
// object with the members the compact search of search/compact.h has, so
// that the driver and the restarts (search/restart.h) are written once for
// both: the state it runs on (cube_state: the graph, the operation-state and
// delta cubes and the node scores) and the search over it (cube_search: the
// climb of search/climb.h and the moves and cache updates of a restart's
// perturbation).
#ifndef QUILLET_SEARCH_CUBE_SEARCH_H
#define QUILLET_SEARCH_CUBE_SEARCH_H

#include <algorithm>
#include <vector>

#include "graph/dag.h"
#include "graph/layout.h"
#include "search/climb.h"
#include "search/restart.h"
#include "search/scan.h"
#include "search/search.h"
#include "search/state.h"

namespace quillet {

// The state of a cube search, owned: graph, cubes and node scores.
class cube_state {
public:
    // The empty graph on p nodes; `adjacency` (p x p, the caller's, zeroed
    // here) holds the graph when given.
    cube_state(int p, int* adjacency)
        : p_(p > 0 ? p : 0), graph_(p_, adjacency), cache_(p_),
          node_score_(static_cast<std::size_t>(p_), 0.0) {}
    cube_state(const cube_state&) = delete;
    cube_state& operator=(const cube_state&) = delete;

    int p() const { return p_; }
    dag graph() { return graph_.view(); }
    const int* adjacency() const { return graph_.adjacency(); }
    double* node_score() { return node_score_.data(); }
    search_state view() { return search_state{graph_.view(), cache_.view(), node_score_.data()}; }

    // The start state on the empty graph: the operation states of the
    // lists, the whitelisted edges (also the first history rows), then the
    // start graph when given (adj_ini_fn's rules), its arcs' reversals open
    // with `reversible_start`.  Both lists must be given (p x p).  Returns the
    // history rows written.  Cost: see whitelist_blacklist.
    int set_up(const int* whitelist, const int* blacklist, const int* start, bool reversible_start,
               const search_record& record) {
        const dag g = graph();
        const int n_white = set_up_constraints(g, cache_.view(), whitelist, blacklist, record);
        if (start != nullptr) {
            load_start_graph(g, cache_.view(), start);
            if (reversible_start) open_start_reversals(g, cache_.view(), start, blacklist);
        }
        return n_white;
    }

    // The start of a fresh search from `start` (same p): its graph and
    // operation states.  The deltas stay as they are: the search's first,
    // full evaluation forms every delta it reads.  O(p^2).
    void start_from(const cube_state& start) {
        graph_.assign(start.graph_);
        cache_.states() = start.cache_.states();
    }

private:
    int p_;
    dag_store graph_;
    op_cache_store cache_;
    std::vector<double> node_score_;
};

template <class Scorer>
class cube_search {
public:
    using scorer_type = Scorer;
    using state_type = cube_state;
    // What the restarts start again from: a search state over any arrays
    // (the exported random_restart's are the host's).
    using found_type = search_state;

    cube_search(Scorer& scorer, const search_settings& settings, cube_state& s)
        : scorer_(scorer), settings_(settings), s_(s.view()), index_(s.p()) {}

    // One greedy search from the current state (climb() of search/climb.h).
    int climb(const search_record& record, oper& last, int start_row, stop_reason* reason) {
        return quillet::climb(scorer_, settings_, s_, record, last, start_row, index_, reason);
    }

    // The state of `found`, copied in full: graph, both cubes, node scores.
    // O(p^2).
    static void restore(cube_state& work, const search_state& found) {
        const search_state to = work.view();
        const int p = found.graph.p;
        const index_t matrix_cells = matrix_size(p), cube_cells = cube_size(p);
        std::copy(found.graph.parent_count, found.graph.parent_count + p, to.graph.parent_count);
        std::copy(found.graph.child_count, found.graph.child_count + p, to.graph.child_count);
        std::copy(found.graph.parents, found.graph.parents + matrix_cells, to.graph.parents);
        std::copy(found.graph.children, found.graph.children + matrix_cells, to.graph.children);
        std::copy(found.cache.state, found.cache.state + cube_cells, to.cache.state);
        std::copy(found.graph.adj, found.graph.adj + matrix_cells, to.graph.adj);
        std::copy(found.cache.delta, found.cache.delta + cube_cells, to.cache.delta);
        std::copy(found.node_score, found.node_score + p, to.node_score);
    }
    static search_state found_of(cube_state& s) { return s.view(); }
    static int nodes_of(const search_state& found) { return found.graph.p; }
    static const double* scores_of(const search_state& found) { return found.node_score; }

    // A restored state: the climb rebuilds its index from the cubes itself.
    void restored() {}
    // Whether some off-diagonal operation is open, i.e. whether a
    // perturbation move can be drawn at all.  O(p^2).
    bool has_open_operation() const {
        const op_cache& cache = s_.cache;
        const int p = cache.p;
        for (int type = OPER_ADD; type <= OPER_REVERSE; ++type)
            for (int to = 1; to <= p; ++to)
                for (int from = 1; from <= p; ++from)
                    if (from != to && cache.state_at(from, to, type) == STATE_OPEN) return true;
        return false;
    }
    bool is_open(const oper& move) const {
        return s_.cache.state_at(move.from, move.to, move.type) == STATE_OPEN;
    }
    // Applies `move` to the graph and the states of its node pair.
    void apply(const oper& move) { apply_move(s_, settings_.blacklist, move); }
    // The cache update after `move` (the best candidate is not needed).
    void follow(const oper& move) { index_.update(scorer_, s_, settings_.tol, move, false); }
    // Every delta is held in the cubes: nothing to form before the node
    // scores change under them, nothing to follow after.
    void form_screened_deltas() {}
    void rescored_all() {}

private:
    Scorer& scorer_;
    search_settings settings_;
    search_state s_;
    scan_index index_;
};

// The row path's restarts are compiled once, in restart.cpp.
extern template int restart<cube_search<row_scorer>>(row_scorer&, const search_settings&, int, int,
                                                     search_state&, const int*, int, double*, int*,
                                                     int*, int*, stop_reason*);

}  // namespace quillet

#endif
