// The hill-climbing loop on the cubes, written once for both scorers (the
// cube search of search/cube_search.h runs it; its restarts are those of
// search/restart.h).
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

// The row path's instances are compiled once, in climb.cpp.
extern template int climb<row_scorer>(row_scorer&, const search_settings&, const search_state&,
                                      const search_record&, oper&, int, scan_index&, stop_reason*);
extern template int climb<row_scorer>(row_scorer&, const search_settings&, const search_state&,
                                      const search_record&, oper&, int, stop_reason*);

}  // namespace quillet

#endif
