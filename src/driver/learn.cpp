// The learning entry point: builds the constraint and start state once, then
// learns one DAG (single mode, with optional random restarts) or one DAG per
// bootstrap resample of the observations.
#include <algorithm>
#include <vector>

#include "driver/driver.h"
#include "graph/guard.h"
#include "graph/layout.h"
#include "score/score.h"
#include "search/search.h"

namespace quillet {

namespace {

// The arrays that describe one graph during a search, all zero at first.
struct graph_state {
    std::vector<int> adj, parents, children, parent_count, child_count, oper_state;
    explicit graph_state(int p)
        : adj(matrix_size(p)),
          parents(matrix_size(p)),
          children(matrix_size(p)),
          parent_count(p),
          child_count(p),
          oper_state(cube_size(p)) {}
};

}  // namespace

void score_interf(const int* n, const int* p, double* data, const int* score_type,
                  const int* stdize_flag, const double* thr, const double* tol,
                  const int* maxstep, const int* spare, const int* adj_ini, const int* ini_flag,
                  const int* blacklist, const int* whitelist, const int* n_boot,
                  const int* boot_stdize_flag, const int* draw_flag, const double* temperature,
                  const int* n_restart, const int* n_perturb, int* oper_history, int* adj_out,
                  double* step_delta, int* step_info, int* steps) {
    const int rows_n = *n;
    const int nodes = *p > 0 ? *p : 0;
    const int rows = *maxstep;
    const int replicates = *n_boot;
    const int restarts = *n_restart;
    const int perturbations = *n_perturb;
    oper last_oper{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
    int n_white = 0;
    int row_count = 0;

    if (*stdize_flag == 1) quillet::data_stdize(n, p, data, data);

    graph_state start(nodes);
    std::vector<double> node_score(nodes);
    std::vector<double> oper_delta(cube_size(nodes));
    quillet::whitelist_blacklist(p, maxstep, start.adj.data(), oper_history, whitelist, blacklist,
                                 start.oper_state.data(), start.parents.data(),
                                 start.parent_count.data(), start.children.data(),
                                 start.child_count.data(), &n_white);
    if (*ini_flag == 1)
        quillet::adj_ini_fn(p, start.adj.data(), adj_ini, start.oper_state.data(),
                            start.parents.data(), start.parent_count.data(),
                            start.children.data(), start.child_count.data());

    if (replicates <= 0) {
        std::copy(start.adj.begin(), start.adj.end(), adj_out);
        quillet::bic_par(n, p, data, score_type, start.parents.data(), start.parent_count.data(),
                         node_score.data(), fit_rules::search);
        quillet::score_step(n, p, data, score_type, thr, tol, maxstep, spare, &last_oper,
                            blacklist, start.parents.data(), start.parent_count.data(),
                            start.children.data(), start.child_count.data(),
                            start.oper_state.data(), oper_delta.data(), draw_flag, temperature,
                            oper_history, adj_out, step_delta, node_score.data(), step_info,
                            &n_white, &row_count);
        // Restarts need the history room for their perturbation moves (the
        // sum is formed wide so a huge n_perturb cannot wrap around).
        const long long needed = static_cast<long long>(row_count) + perturbations;
        if (row_count <= rows && needed <= rows && restarts > 0) {
            const index_t history_cells = 3 * static_cast<index_t>(rows);
            std::vector<int> best_history(oper_history, oper_history + history_cells);
            std::vector<int> best_adj(adj_out, adj_out + matrix_size(nodes));
            quillet::random_restart(nodes, rows_n, rows, row_count, *thr, *tol, restarts,
                                    perturbations, data, score_type, blacklist,
                                    start.parents.data(), start.parent_count.data(),
                                    start.children.data(), start.child_count.data(),
                                    start.oper_state.data(), oper_delta.data(),
                                    node_score.data(), adj_out, oper_history, step_delta,
                                    step_info, best_history.data(), best_adj.data(), &row_count);
            std::copy(best_history.begin(), best_history.end(), oper_history);
            std::copy(best_adj.begin(), best_adj.end(), adj_out);
        }
        *steps = row_count;
        return;
    }

    // Bootstrap: every replicate searches a fresh resample from a copy of the
    // same start state, beginning with a full evaluation.
    const int sample_size = rows_n > 0 ? rows_n : 0;
    std::vector<double> resample(static_cast<std::size_t>(sample_size) * nodes);
    std::vector<int> drawn(sample_size);
    std::vector<int> population(sample_size);
    for (int r = 0; r < sample_size; ++r) population[r] = r;
    graph_state work(nodes);
    const double uniform = UNIFORM_WEIGHTS;
    for (int b = 0; b < replicates; ++b) {
        last_oper = oper{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        quillet::sampling(n, population.data(), n, &uniform, drawn.data());
        for (int c = 1; c <= nodes; ++c)
            for (int r = 0; r < sample_size; ++r)
                resample[cell(r + 1, c, sample_size)] = data[cell(drawn[r] + 1, c, rows_n)];
        if (*boot_stdize_flag == 1) quillet::data_stdize(n, p, resample.data(), resample.data());

        work.parent_count = start.parent_count;
        work.child_count = start.child_count;
        work.parents = start.parents;
        work.children = start.children;
        work.oper_state = start.oper_state;
        work.adj = start.adj;
        quillet::bic_par(n, p, resample.data(), score_type, work.parents.data(),
                         work.parent_count.data(), node_score.data(), fit_rules::search);
        quillet::score_step(n, p, resample.data(), score_type, thr, tol, maxstep, spare,
                            &last_oper, blacklist, work.parents.data(), work.parent_count.data(),
                            work.children.data(), work.child_count.data(),
                            work.oper_state.data(), oper_delta.data(), draw_flag, temperature,
                            oper_history, work.adj.data(), step_delta, node_score.data(),
                            step_info, &n_white, &row_count);
        std::copy(work.adj.begin(), work.adj.end(),
                  adj_out + static_cast<index_t>(b) * matrix_size(nodes));
    }
}

}  // namespace quillet

// Learns a Gaussian BN structure by hill climbing: one DAG into adj_out with
// its move history and row count (n_boot <= 0, optional random restarts), or
// one DAG per bootstrap resample stacked in adj_out (n_boot > 0).
// Cost: per search O(maxstep) cache scans of 3p^2 cells and O(p) regressions
// per step, each O(n k^2); bootstrap adds O(n p) per replicate.
extern "C" void score_interf(const int* n, const int* p, double* data, const int* score_type,
                             const int* stdize_flag, const double* thr, const double* tol,
                             const int* maxstep, const int* spare, const int* adj_ini,
                             const int* ini_flag, const int* blacklist, const int* whitelist,
                             const int* n_boot, const int* boot_stdize_flag,
                             const int* draw_flag, const double* temperature,
                             const int* n_restart, const int* n_perturb, int* oper_history,
                             int* adj_out, double* step_delta, int* step_info, int* steps) {
    // Without memory `steps` (in both modes) becomes QUILLET_NO_MEMORY and the
    // first status slot INFO_NO_MEMORY.
    quillet::guarded(
        [&] {
            quillet::score_interf(n, p, data, score_type, stdize_flag, thr, tol, maxstep, spare,
                                  adj_ini, ini_flag, blacklist, whitelist, n_boot,
                                  boot_stdize_flag, draw_flag, temperature, n_restart, n_perturb,
                                  oper_history, adj_out, step_delta, step_info, steps);
        },
        [&] {
            *steps = QUILLET_NO_MEMORY;
            if (*maxstep > 0) step_info[0] = INFO_NO_MEMORY;
        });
}
