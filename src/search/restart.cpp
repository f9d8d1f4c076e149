// Random restarts: perturb the result of the initial search by a few random
// legal moves, climb again, and keep the graph with the lowest mean node score.
#include <algorithm>
#include <vector>

#include <R_ext/Random.h>

#include "graph/graph.h"
#include "graph/guard.h"
#include "graph/layout.h"
#include "score/score.h"
#include "search/search.h"
#include "search/standins.h"

namespace quillet {

namespace {

// Truncates u * choices to a position 0..choices-1 (the clamp only matters
// should the product round up to `choices`).
int truncate_draw(double u, int choices) {
    const int position = static_cast<int>(u * choices);
    return position < choices ? position : choices - 1;
}

// True when some off-diagonal operation of the cube is open, i.e. when a
// perturbation move can be drawn at all.
bool has_open_operation(int p, const int* oper_state) {
    for (int type = OPER_ADD; type <= OPER_REVERSE; ++type)
        for (int to = 1; to <= p; ++to)
            for (int from = 1; from <= p; ++from)
                if (from != to && oper_state[cube(from, to, type, p)] == STATE_OPEN) return true;
    return false;
}

// One attempt at a perturbation move: two distinct nodes by two partial
// shuffle draws in one bracket, then the operation type in a second bracket.
// Three uniforms. Needs p >= 2; `nodes` is scratch of p ints.
oper draw_perturbation(int p, int* nodes) {
    GetRNGstate();
    for (int i = 0; i < p; ++i) nodes[i] = i;
    const int a = truncate_draw(unif_rand(), p);
    const int from = nodes[a];
    nodes[a] = nodes[p - 1];
    const int b = truncate_draw(unif_rand(), p - 1);
    const int to = nodes[b];
    nodes[b] = nodes[p - 2];
    PutRNGstate();
    GetRNGstate();
    const int kind = truncate_draw(unif_rand(), 3);
    PutRNGstate();
    return oper{from + 1, to + 1, kind + 1};
}

}  // namespace

void random_restart(int p, int n, int maxstep, int steps, double thr, double tol, int n_restart,
                    int n_perturb, const double* data, const int* score_type,
                    const int* blacklist, const int* parent_table, const int* parent_count,
                    const int* child_table, const int* child_count, const int* oper_state,
                    const double* oper_delta, const double* node_score, const int* adj,
                    const int* oper_history, double* step_delta, int* step_info,
                    int* best_history, int* best_adj, int* best_steps) {
    *best_steps = steps;
    // Restarts need two nodes to draw a move, and a history whose rows in use
    // lie inside it.
    if (p < 2 || n_restart <= 0 || maxstep <= 0 || steps < 0 || steps > maxstep) return;

    const index_t matrix_cells = matrix_size(p);
    const index_t cube_cells = cube_size(p);
    const index_t history_cells = 3 * static_cast<index_t>(maxstep);
    std::vector<int> work_adj(matrix_cells), work_parents(matrix_cells),
        work_children(matrix_cells), work_parent_count(p), work_child_count(p),
        work_state(cube_cells), work_history(history_cells), node_scratch(p);
    std::vector<double> work_delta(cube_cells), work_score(p);

    const int zero_flag = 0;
    const int spare = 0;
    // The node scores of the best graph so far: a restart is judged by its
    // change against them, node by node (search/standins.h).
    std::vector<double> best_score(node_score, node_score + p);

    for (int restart = 0; restart < n_restart; ++restart) {
        std::copy(parent_count, parent_count + p, work_parent_count.begin());
        std::copy(child_count, child_count + p, work_child_count.begin());
        std::copy(parent_table, parent_table + matrix_cells, work_parents.begin());
        std::copy(child_table, child_table + matrix_cells, work_children.begin());
        std::copy(oper_state, oper_state + cube_cells, work_state.begin());
        std::copy(adj, adj + matrix_cells, work_adj.begin());
        std::copy(oper_history, oper_history + history_cells, work_history.begin());
        std::copy(oper_delta, oper_delta + cube_cells, work_delta.begin());
        std::copy(node_score, node_score + p, work_score.begin());

        // The first perturbation move replaces the initial search's stop row.
        int row = (steps >= 1 && oper_history[steps - 1] == 0) ? steps - 1 : steps;
        // With no perturbation the climb starts from the restored optimum and
        // stops at once: OPER_NONE asks for no evaluation.
        oper move{OPER_NONE, OPER_NONE, OPER_NONE};
        int moves_made = 0;
        for (int k = 0; k < n_perturb && row < maxstep; ++k) {
            // Redrawing can only succeed while some operation is open.
            if (!has_open_operation(p, work_state.data())) break;
            do {
                move = draw_perturbation(p, node_scratch.data());
            } while (work_state[cube(move.from, move.to, move.type, p)] != STATE_OPEN);

            // Keep node scores in step with the graph, as the climb does, so
            // the cache update measures every rescored delta against them.
            int status = 0;
            quillet::refresh_node_scores(&n, &p, data, score_type, move, work_parents.data(),
                                         work_parent_count.data(), work_score.data(), &status);

            quillet::oper_adj(p, &move, work_state.data(), blacklist, work_parents.data(),
                              work_parent_count.data(), work_children.data(),
                              work_child_count.data(), work_adj.data());
            write_history(work_history.data(), maxstep, row, move.from, move.to, move.type);
            ++row;
            ++moves_made;

            oper ignored_best{OPER_NONE, OPER_NONE, OPER_NONE};
            double ignored_delta = NO_BEST_DELTA;
            int ignored_count = 0;
            auto update = move.type == OPER_ADD      ? &quillet::oper_add
                          : move.type == OPER_DELETE ? &quillet::oper_del
                                                     : &quillet::oper_rev;
            update(&n, &p, data, score_type, work_adj.data(), &move, work_parents.data(),
                   work_parent_count.data(), work_children.data(), work_child_count.data(),
                   work_score.data(), &tol, work_state.data(), work_delta.data(), &ignored_best,
                   &ignored_delta, &ignored_count);
        }
        // Perturbations were asked for but none could be made: the restored
        // state has no open operation (or no free history row), and every
        // later restart restores the same state, so the restarts end here
        // with nothing accepted from this one.
        if (n_perturb > 0 && moves_made == 0) break;

        quillet::bic_par(&n, &p, data, score_type, work_parents.data(), work_parent_count.data(),
                         work_score.data(), fit_rules::search);
        int climb_steps = row;
        quillet::score_step(&n, &p, data, score_type, &thr, &tol, &maxstep, &spare, &move,
                            blacklist, work_parents.data(), work_parent_count.data(),
                            work_children.data(), work_child_count.data(), work_state.data(),
                            work_delta.data(), &zero_flag, nullptr, work_history.data(),
                            work_adj.data(), step_delta, work_score.data(), step_info, &row,
                            &climb_steps);

        // Accepted only when the total score is lower by at least tol (the
        // candidate rule on the mean with tol/p): a graph whose score equals
        // the best one up to rounding (a Markov-equivalent graph, whose
        // parents are regressed in another order) must not replace it.  A
        // graph with an unsolvable node never replaces one without, and a NaN
        // change (one node lost a stand-in, another gained one) is never
        // accepted.
        const double change = graph_change(p, best_score.data(), work_score.data());
        if (beats(change, 0.0, tol)) {
            std::copy(work_adj.begin(), work_adj.end(), best_adj);
            std::copy(work_history.begin(), work_history.end(), best_history);
            *best_steps = climb_steps;
            best_score = work_score;
        }
    }
}

}  // namespace quillet

// Random restarts after the initial search: each restart restores that
// search's state, applies n_perturb random open moves, rescores and climbs
// again; the lowest mean node score wins best_adj/best_history/best_steps.
// Three uniforms per move attempt. Cost: O(n_restart) climbs plus O(p^2 + maxstep) copies each.
extern "C" void random_restart(int p, int n, int maxstep, int steps, double thr, double tol,
                               int n_restart, int n_perturb, const double* data,
                               const int* score_type, const int* blacklist,
                               const int* parent_table, const int* parent_count,
                               const int* child_table, const int* child_count,
                               const int* oper_state, const double* oper_delta,
                               const double* node_score, const int* adj, const int* oper_history,
                               double* step_delta, int* step_info, int* best_history,
                               int* best_adj, int* best_steps) {
    quillet::guarded(
        [&] {
            quillet::random_restart(p, n, maxstep, steps, thr, tol, n_restart, n_perturb, data,
                                    score_type, blacklist, parent_table, parent_count,
                                    child_table, child_count, oper_state, oper_delta, node_score,
                                    adj, oper_history, step_delta, step_info, best_history,
                                    best_adj, best_steps);
        },
        [&] { *best_steps = QUILLET_NO_MEMORY; });
}
