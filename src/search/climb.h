// The hill-climbing loop and the random restarts, written once for both
// scorers.
#ifndef QUILLET_SEARCH_CLIMB_H
#define QUILLET_SEARCH_CLIMB_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "graph/graph.h"
#include "host/hooks.h"
#include "graph/layout.h"
#include "score/score.h"
#include "score/scorers.h"
#include "search/evaluate.h"
#include "search/progress.h"
#include "search/scan.h"
#include "search/search.h"
#include "search/standins.h"
#include "search/state.h"

namespace quillet {

// One greedy search from the current state: each step takes the best open
// operation (or a temperature-weighted draw), stops when its delta is not
// below thr, else refreshes the node scores, applies the move and appends it
// to the history from `start_row` on.  `last` is the move before the first
// step (OPER_INITIAL asks for a full evaluation) and ends as the last move.
// Returns the history rows in use.  This is the search on the cubes of the
// .C routines (include/quillet.h), with the row scorer; the statistics path
// searches the compact state of search/compact.h, which makes the same moves.
// `reason`, when given, says why the search ended: a search cut short by the
// step limit or the history evaluates the graph once more to tell whether a
// move would still improve it (which leaves the cache current for `last`).
template <class Scorer>
int climb(Scorer& scorer, const search_settings& settings, const search_state& s,
          const search_record& record, oper& last, int start_row, scan_index& index,
          stop_reason* reason = nullptr) {
    const int nodes = s.graph.p;
    const int rows = record.rows;
    const int cube_cells = static_cast<int>(cube_size(nodes));
    const double spare_double = 0.0;
    const host_hooks& host = host_of(settings);
    int row = start_row;
    stop_reason why = stop_reason::local_optimum;
    // The best move after `last` and the value the stop test reads.
    const auto evaluate_step = [&](best_move* best, double* stop_value) {
        *best = evaluate_indexed(scorer, s, settings.tol, last, oper{OPER_NONE, OPER_NONE, OPER_NONE},
                                 index, host);
        *stop_value = best->delta;
    };
    const auto limit_reason = [&]() {
        best_move best;
        double stop_value = 0.0;
        evaluate_step(&best, &stop_value);
        return stop_value < settings.thr ? stop_reason::step_limit : stop_reason::local_optimum;
    };
    // A negative start row would write before the history; like a full
    // history, it leaves no row to write.
    if (rows <= 0 || row < 0 || row >= rows) {
        if (reason != nullptr) {
            index.rebuild(s.cache);
            *reason = limit_reason();
        }
        return row;
    }

    index.rebuild(s.cache);
    for (int step = 0;;) {
        check_interrupt(host);
        if (settings.progress != nullptr) settings.progress->step(row, s.node_score, nodes);
        best_move best;
        double stop_value = 0.0;
        evaluate_step(&best, &stop_value);
        oper chosen = best.move;
        double chosen_delta = best.delta;
        bool drew = false;
        // The draw only runs when the best move would itself continue the search.
        if (stop_value < settings.thr && settings.draw && best.open > 0) {
            quillet::randforest(&nodes, &best.open, &chosen_delta, &settings.temperature[step],
                                s.cache.state, s.cache.delta, &settings.tol, &step, &cube_cells,
                                &spare_double, &chosen, host);
            drew = true;
            stop_value = chosen_delta;
        }
        if (chosen.type == OPER_NONE) why = drew ? stop_reason::no_move_drawn : stop_reason::local_optimum;
        if (stop_value >= settings.thr) {  // a NaN delta does not stop the search
            why = drew ? stop_reason::no_move_drawn : stop_reason::local_optimum;
            chosen = oper{OPER_NONE, OPER_NONE, OPER_NONE};
            record.step_delta[step] = 0.0;
            record.step_info[step] = 0;
        } else if (chosen.type > 0) {
            int status = 0;
            const double change = refresh_node_scores(scorer, s.graph, chosen, s.node_score, &status);
            record.step_delta[step] = zero_small(change, settings.tol);
            record.step_info[step] = status;
        }
        // A stay entry (type 0) reaches here without records and ends the search below.
        index.moving(s.cache, chosen);
        apply_move(s, settings.blacklist, chosen);
        index.moved(s.cache);
        write_history(record.history, rows, row, chosen.from, chosen.to, chosen.type);
        ++row;
        last = chosen;
        if (chosen.type == OPER_NONE) break;
        ++step;
        if (step >= rows || row >= rows) {
            why = reason != nullptr ? limit_reason() : stop_reason::step_limit;
            break;
        }
    }
    if (reason != nullptr) *reason = why;
    return row;
}

template <class Scorer>
int climb(Scorer& scorer, const search_settings& settings, const search_state& s,
          const search_record& record, oper& last, int start_row, stop_reason* reason = nullptr) {
    scan_index index(s.graph.p);
    return climb(scorer, settings, s, record, last, start_row, index, reason);
}

namespace restart_detail {

// Truncates u * choices to a position 0..choices-1 (the clamp only matters
// should the product round up to `choices`).
inline int truncate_draw(double u, int choices) {
    const int position = static_cast<int>(u * choices);
    return position < choices ? position : choices - 1;
}

// True when some off-diagonal operation is open, i.e. when a perturbation
// move can be drawn at all.
inline bool has_open_operation(const op_cache& cache) {
    const int p = cache.p;
    for (int type = OPER_ADD; type <= OPER_REVERSE; ++type)
        for (int to = 1; to <= p; ++to)
            for (int from = 1; from <= p; ++from)
                if (from != to && cache.state_at(from, to, type) == STATE_OPEN) return true;
    return false;
}

// One attempt at a perturbation move: two distinct nodes by two partial
// shuffle draws in one bracket, then the operation type in a second bracket.
// Three uniforms of the host's.  Needs p >= 2; `nodes` is scratch of p ints.
inline oper draw_perturbation(int p, int* nodes, const host_hooks& host) {
    open_draws(host);
    for (int i = 0; i < p; ++i) nodes[i] = i;
    const int a = truncate_draw(draw_uniform(host), p);
    const int from = nodes[a];
    nodes[a] = nodes[p - 1];
    const int b = truncate_draw(draw_uniform(host), p - 1);
    const int to = nodes[b];
    nodes[b] = nodes[p - 2];
    close_draws(host);
    open_draws(host);
    const int kind = truncate_draw(draw_uniform(host), 3);
    close_draws(host);
    return oper{from + 1, to + 1, kind + 1};
}

}  // namespace restart_detail

// The best of a search's result and its random restarts.  Each restart
// restores the result (`found`, its history and `steps` rows), applies
// n_perturb random open moves, rescores and climbs again; a restart whose
// score is lower by at least tol, node by node under the stand-in rules,
// replaces best_adj, best_history and the returned row count (and `reason`,
// when given, by its climb's stop reason).  step_delta and step_info are the
// climbs' scratch.
template <class Scorer>
int restart(Scorer& scorer, const search_settings& settings, int n_restart, int n_perturb,
            const search_state& found, const int* history, int steps, double* step_delta,
            int* step_info, int* best_history, int* best_adj, stop_reason* reason = nullptr) {
    using namespace restart_detail;
    const int p = found.graph.p;
    const int maxstep = settings.maxstep;
    const host_hooks& host = host_of(settings);
    int best_steps = steps;
    // Restarts need two nodes to draw a move, and a history whose rows in use
    // lie inside it.
    if (p < 2 || n_restart <= 0 || maxstep <= 0 || steps < 0 || steps > maxstep) return best_steps;

    const index_t matrix_cells = matrix_size(p);
    const index_t cube_cells = cube_size(p);
    const index_t history_cells = 3 * static_cast<index_t>(maxstep);
    dag_store work_graph(p);
    op_cache_store work_cache(p);
    std::vector<int> work_history(history_cells), node_scratch(p);
    std::vector<double> work_score(p);
    const dag g = work_graph.view();
    const search_state work{g, work_cache.view(), work_score.data()};
    const search_record record{work_history.data(), maxstep, step_delta, step_info};
    scan_index index(p);
    search_settings climb_settings = settings;
    climb_settings.draw = false;
    climb_settings.temperature = nullptr;

    // The node scores of the best graph so far: a restart is judged by its
    // change against them, node by node (search/standins.h).
    std::vector<double> best_score(found.node_score, found.node_score + p);
    for (int r = 0; r < n_restart; ++r) {
        check_interrupt(host);
        std::copy(found.graph.parent_count, found.graph.parent_count + p, g.parent_count);
        std::copy(found.graph.child_count, found.graph.child_count + p, g.child_count);
        std::copy(found.graph.parents, found.graph.parents + matrix_cells, g.parents);
        std::copy(found.graph.children, found.graph.children + matrix_cells, g.children);
        std::copy(found.cache.state, found.cache.state + cube_cells, work.cache.state);
        std::copy(found.graph.adj, found.graph.adj + matrix_cells, g.adj);
        std::copy(history, history + history_cells, work_history.begin());
        std::copy(found.cache.delta, found.cache.delta + cube_cells, work.cache.delta);
        std::copy(found.node_score, found.node_score + p, work_score.begin());

        // The first perturbation move replaces the search's stop row.
        int row = (steps >= 1 && history[steps - 1] == 0) ? steps - 1 : steps;
        // With no perturbation the climb starts from the restored optimum and
        // stops at once: OPER_NONE asks for no evaluation.
        oper move{OPER_NONE, OPER_NONE, OPER_NONE};
        int moves_made = 0;
        for (int k = 0; k < n_perturb && row < maxstep; ++k) {
            // Redrawing can only succeed while some operation is open.
            if (!has_open_operation(work.cache)) break;
            do {
                check_interrupt(host);
                move = draw_perturbation(p, node_scratch.data(), host);
            } while (work.cache.state_at(move.from, move.to, move.type) != STATE_OPEN);

            // Keep node scores in step with the graph, as the climb does, so
            // the cache update measures every rescored delta against them.
            int status = 0;
            refresh_node_scores(scorer, g, move, work.node_score, &status);
            apply_move(work, settings.blacklist, move);
            write_history(work_history.data(), maxstep, row, move.from, move.to, move.type);
            ++row;
            ++moves_made;
            // The cache follows the move; the best candidate is not needed.
            index.update(scorer, work, settings.tol, move, false);
        }
        // Perturbations were asked for but none could be made: the restored
        // state has no open operation (or no free history row), and every
        // later restart restores the same state, so the restarts end here
        // with nothing accepted from this one.
        if (n_perturb > 0 && moves_made == 0) break;

        // The cached deltas formed before stay, measured against the node
        // scores before this rescoring.
        scorer.score_all(g, work.node_score);
        stop_reason climb_reason = stop_reason::local_optimum;
        const int climb_steps = climb(scorer, climb_settings, work, record, move, row, index,
                                      reason != nullptr ? &climb_reason : nullptr);

        // Accepted only when the total score is lower by at least tol (the
        // candidate rule on the mean with tol/p): a graph whose score equals
        // the best one up to rounding (a Markov-equivalent graph, whose
        // parents are regressed in another order) must not replace it.  A
        // graph with an unsolvable node never replaces one without, and a NaN
        // change (one node lost a stand-in, another gained one) is never
        // accepted.
        const double change = graph_change(p, best_score.data(), work.node_score);
        if (beats(change, 0.0, settings.tol)) {
            std::copy(g.adj, g.adj + matrix_cells, best_adj);
            std::copy(work_history.begin(), work_history.end(), best_history);
            best_steps = climb_steps;
            if (reason != nullptr) *reason = climb_reason;
            std::copy(work_score.begin(), work_score.end(), best_score.begin());
        }
    }
    return best_steps;
}

// The row path's instances are compiled once, in climb.cpp.
extern template int climb<row_scorer>(row_scorer&, const search_settings&, const search_state&,
                                      const search_record&, oper&, int, scan_index&, stop_reason*);
extern template int climb<row_scorer>(row_scorer&, const search_settings&, const search_state&,
                                      const search_record&, oper&, int, stop_reason*);
extern template int restart<row_scorer>(row_scorer&, const search_settings&, int, int,
                                        const search_state&, const int*, int, double*, int*, int*,
                                        int*, stop_reason*);

}  // namespace quillet

#endif
