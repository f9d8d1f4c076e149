// Random restarts after a search, written once for both searches (the cube
// search of search/cube_search.h and the compact search of search/compact.h)
// and both scorers: each restart restores the search's result, applies a few
// random open moves drawn from the host's generator, rescores every node,
// climbs again, and replaces the best result when its score is lower by at
// least tol.
#ifndef QUILLET_SEARCH_RESTART_H
#define QUILLET_SEARCH_RESTART_H

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "graph/layout.h"
#include "host/hooks.h"
#include "score/score.h"
#include "search/evaluate.h"
#include "search/recheck.h"
#include "search/standins.h"
#include "search/progress.h"
#include "search/state.h"

namespace quillet {

namespace restart_detail {

// Truncates u * choices to a position 0..choices-1 (the clamp only matters
// should the product round up to `choices`).
inline int truncate_draw(double u, int choices) {
    const int position = static_cast<int>(u * choices);
    return position < choices ? position : choices - 1;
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

// How a restart is rescored and judged, for a scorer that regresses on its
// own numbers: every node scored afresh, and a restart accepted when its
// change against the best graph, node by node under the stand-in rules
// (search/standins.h), beats 0 by the candidate rule.
template <class Scorer, bool = rechecked_scorer<Scorer>::value>
class restart_judge {
public:
    restart_judge(Scorer& scorer, int p, const double* found_score)
        : scorer_(scorer), p_(p), best_score_(found_score, found_score + p) {}
    void begin() {}
    void rescore(const dag& g, double* node_score) { scorer_.score_all(g, node_score); }
    bool accepts(const double* work_score, double tol) const {
        return beats(graph_change(p_, best_score_.data(), work_score), 0.0, tol);
    }
    void accept(const double* work_score) { std::copy(work_score, work_score + p_, best_score_.begin()); }

private:
    Scorer& scorer_;
    int p_;
    std::vector<double> best_score_;
};

// The same for the statistics scorer, which keeps the row path's record
// beside its own (search/recheck.h): each restart begins from the record of
// the search's result, the cached deltas keep the row path's numbers
// through the rescoring (rescore_kept_cache), and the acceptance is settled
// on the row path's node scores whenever the statistics' rounding could put
// it on the other side.
template <class Scorer>
class restart_judge<Scorer, true> {
public:
    restart_judge(Scorer& scorer, int p, const double* found_score)
        : scorer_(scorer), p_(p), best_score_(found_score, found_score + p),
          found_orders_(scorer.save_row_orders()), best_orders_(found_orders_),
          best_row_(static_cast<std::size_t>(p), 0.0), work_row_(static_cast<std::size_t>(p), 0.0),
          row_ready_(static_cast<std::size_t>(p), 0) {}
    void begin() { scorer_.restore_row_orders(found_orders_); }
    void rescore(const dag& g, double* node_score) { scorer_.rescore_kept_cache(g, node_score); }

    // beats(change, 0, tol) on the row path's node scores: settled by the
    // statistics' change when no row change within its rounding could fall
    // on the other side (each of the p node scores of both graphs lies within
    // the rounding bound of the row path's, and the sum adds its own
    // rounding), else formed from the row path's scores of both graphs.  A
    // scorer that does not follow the row path settles it on its own change.
    bool accepts(const double* work_score, double tol) {
        const double change = graph_change(p_, best_score_.data(), work_score);
        if (!scorer_.follows_rows()) return beats(change, 0.0, tol);
        double size = 0.0;
        for (int j = 0; j < p_; ++j) size += std::fabs(node_change(best_score_[static_cast<std::size_t>(j)], work_score[j]));
        const double slack = 2.0 * p_ * scorer_.rounding_bound() +
                             2.0 * p_ * std::numeric_limits<double>::epsilon() * size;
        const recheck_detail::answer settled = recheck_detail::rule_on_rows(change, 0.0, slack, tol);
        if (settled != recheck_detail::answer::unsure) return settled == recheck_detail::answer::yes;
        for (int j = 0; j < p_; ++j) {
            const std::size_t at = static_cast<std::size_t>(j);
            if (!row_ready_[at]) {
                best_row_[at] = scorer_.row_score_in(best_orders_, j + 1);
                row_ready_[at] = 1;
            }
            work_row_[at] = scorer_.row_score(j + 1);
        }
        return beats(graph_change(p_, best_row_.data(), work_row_.data()), 0.0, tol);
    }
    void accept(const double* work_score) {
        std::copy(work_score, work_score + p_, best_score_.begin());
        best_orders_ = scorer_.save_row_orders();
        std::fill(row_ready_.begin(), row_ready_.end(), 0);
    }

private:
    Scorer& scorer_;
    int p_;
    std::vector<double> best_score_;
    typename Scorer::row_orders found_orders_, best_orders_;
    std::vector<double> best_row_, work_row_;
    std::vector<char> row_ready_;
};

}  // namespace restart_detail

// The best of a search's result and its random restarts.  Each restart
// restores the result (`found`, its history and `steps` rows), applies
// n_perturb random open moves (three uniforms of settings.host per attempt),
// rescores and climbs again without weighted draws; a restart whose score is
// lower by at least tol, node by node under the stand-in rules, replaces
// best_adj, best_history and the returned row count (and `reason`, when
// given, by its climb's stop reason).  step_delta and step_info are the
// climbs' scratch.  `Search` is cube_search<Scorer> or compact_search<Scorer>.
// Cost: O(n_restart) climbs plus O(p^2 + maxstep) copies each.
template <class Search>
int restart(typename Search::scorer_type& scorer, const search_settings& settings, int n_restart,
            int n_perturb, typename Search::found_type& found, const int* history, int steps,
            double* step_delta, int* step_info, int* best_history, int* best_adj,
            stop_reason* reason = nullptr) {
    using namespace restart_detail;
    const int p = Search::nodes_of(found);
    const int maxstep = settings.maxstep;
    const host_hooks& host = host_of(settings);
    int best_steps = steps;
    // Restarts need two nodes to draw a move, and a history whose rows in use
    // lie inside it.
    if (p < 2 || n_restart <= 0 || maxstep <= 0 || steps < 0 || steps > maxstep) return best_steps;

    const index_t matrix_cells = matrix_size(p);
    const index_t history_cells = 3 * static_cast<index_t>(maxstep);
    typename Search::state_type work(p, nullptr);
    std::vector<int> work_history(history_cells), node_scratch(static_cast<std::size_t>(p));
    const search_record record{work_history.data(), maxstep, step_delta, step_info};
    search_settings climb_settings = settings;
    climb_settings.draw = false;
    climb_settings.temperature = nullptr;
    Search search(scorer, climb_settings, work);
    const dag g = work.graph();
    restart_judge<typename Search::scorer_type> judge(scorer, p, Search::scores_of(found));
    // The best total so far, for the host's notes of progress.
    double best_total = reports_progress(host) ? total_of(Search::scores_of(found), p).score : 0.0;

    for (int r = 0; r < n_restart; ++r) {
        check_interrupt(host);
        judge.begin();
        Search::restore(work, found);
        search.restored();
        std::copy(history, history + history_cells, work_history.begin());

        // The first perturbation move replaces the search's stop row.
        int row = (steps >= 1 && history[steps - 1] == 0) ? steps - 1 : steps;
        // With no perturbation the climb starts from the restored optimum and
        // stops at once: OPER_NONE asks for no evaluation.
        oper move{OPER_NONE, OPER_NONE, OPER_NONE};
        int moves_made = 0;
        for (int k = 0; k < n_perturb && row < maxstep; ++k) {
            // Redrawing can only succeed while some operation is open.
            if (!search.has_open_operation()) break;
            do {
                check_interrupt(host);
                move = draw_perturbation(p, node_scratch.data(), host);
            } while (!search.is_open(move));
            // Keep node scores in step with the graph, as the climb does, so
            // the cache update measures every rescored delta against them.
            int status = 0;
            refresh_node_scores(scorer, g, move, work.node_score(), &status);
            search.apply(move);
            write_history(work_history.data(), maxstep, row, move.from, move.to, move.type);
            ++row;
            ++moves_made;
            search.follow(move);
        }
        // Perturbations were asked for but none could be made: the restored
        // state has no open operation (or no free history row), and every
        // later restart restores the same state, so the restarts end here
        // with nothing accepted from this one.
        if (n_perturb > 0 && moves_made == 0) break;

        // The cached deltas formed before stay, measured against the node
        // scores before this rescoring; those still screened are formed
        // against the node scores they belong to first.
        search.form_screened_deltas();
        judge.rescore(g, work.node_score());
        search.rescored_all();
        stop_reason climb_reason = stop_reason::local_optimum;
        const int climb_steps =
            search.climb(record, move, row, reason != nullptr ? &climb_reason : nullptr);

        // Accepted only when the total score is lower by at least tol (the
        // candidate rule on the mean with tol/p): a graph whose score equals
        // the best one up to rounding (a Markov-equivalent graph, whose
        // parents are regressed in another order) must not replace it.  A
        // graph with an unsolvable node never replaces one without, and a NaN
        // change (one node lost a stand-in, another gained one) is never
        // accepted.
        if (judge.accepts(work.node_score(), settings.tol)) {
            std::copy(work.adjacency(), work.adjacency() + matrix_cells, best_adj);
            std::copy(work_history.begin(), work_history.end(), best_history);
            best_steps = climb_steps;
            if (reason != nullptr) *reason = climb_reason;
            judge.accept(work.node_score());
            if (reports_progress(host)) best_total = total_of(work.node_score(), p).score;
        }
        if (reports_progress(host)) {
            progress_note note;
            note.stage = "climb: restart";
            note.index = r + 1;
            note.count = n_restart;
            note.score = total_of(work.node_score(), p).score;
            note.best = best_total;
            report_progress(host, note);
        }
    }
    return best_steps;
}

}  // namespace quillet

#endif
