// The learning entry points: build the constraint and start state once, then
// learn one DAG (single mode, with optional random restarts) or one DAG per
// bootstrap resample of the observations.  score_interf regresses from the
// rows, score_suffstat from the cross-products; everything else is shared.
#include <algorithm>
#include <optional>
#include <type_traits>
#include <vector>

#include "graph/dag.h"
#include "host/guard.h"
#include "host/r_hooks.h"
#include "graph/layout.h"
#include "sample/sample.h"
#include "score/cross_products.h"
#include "score/scorers.h"
#include "search/climb.h"
#include "search/compact.h"
#include "search/search.h"
#include "search/state.h"

namespace quillet {

namespace {

// Scorers of the row path: the data themselves, or a copy of the drawn rows.
class row_path {
public:
    static constexpr bool compact = false;  // searches the cubes of the .C routines
    row_path(const dataset& data, score_settings settings, const host_hooks&)
        : data_(data), settings_(settings) {}
    row_scorer whole() { return row_scorer(data_, settings_); }
    row_scorer replicate(const int* drawn, bool standardise) {
        const int n = data_.n > 0 ? data_.n : 0;
        resample_.resize(static_cast<std::size_t>(n) * data_.p);
        for (int c = 1; c <= data_.p; ++c)
            for (int r = 0; r < n; ++r)
                resample_[static_cast<std::size_t>(cell(r + 1, c, n))] =
                    data_.values[cell(drawn[r] + 1, c, data_.n)];
        if (standardise) quillet::data_stdize(&data_.n, &data_.p, resample_.data(), resample_.data());
        return row_scorer(dataset{data_.n, data_.p, resample_.data()}, settings_);
    }

private:
    dataset data_;
    score_settings settings_;
    std::vector<double> resample_;
};

// Scorers of the statistics path: the cross-products of the data, or of a
// resample from how often each row was drawn.
class stat_path {
public:
    static constexpr bool compact = true;  // searches the compact state (search/compact.h)
    stat_path(const dataset& data, score_settings settings, const host_hooks& host)
        : data_(data), settings_(settings), host_(host) {}
    stat_scorer& whole() {
        stats_.form(data_, host_);
        rows_.emplace(data_);
        scorer_.emplace(stats_, *rows_, settings_);
        return *scorer_;
    }
    stat_scorer& replicate(const int* drawn, bool standardise) {
        const int n = data_.n > 0 ? data_.n : 0;
        counts_.assign(static_cast<std::size_t>(n), 0);
        for (int r = 0; r < n; ++r) ++counts_[static_cast<std::size_t>(drawn[r])];
        stats_.form_weighted(data_, counts_.data(), standardise, host_);
        rows_.emplace(data_, drawn, standardise);
        scorer_.emplace(stats_, *rows_, settings_);
        return *scorer_;
    }

private:
    dataset data_;
    score_settings settings_;
    const host_hooks& host_;
    cross_products stats_;
    std::vector<int> counts_;
    std::optional<row_fallback> rows_;
    std::optional<stat_scorer> scorer_;
};

// The arguments of a learning call, unpacked once.
struct learn_request {
    dataset data;
    score_settings score;
    search_settings search;
    const int* start = nullptr;  // start graph, or none
    const int* whitelist = nullptr;
    int n_boot = 0;
    bool boot_standardise = false;
    int n_restart = 0;
    int n_perturb = 0;
};

// Where a learning call writes.
struct learn_output {
    int* history;      // maxstep x 3
    int* adj;          // p x p, or p x p x n_boot
    double* step_delta;
    int* step_info;
    int* steps;
};

// What a learning call found besides its outputs: why the single search
// (or the restart kept) ended.  Bootstrap replicates report nothing here.
struct learn_result {
    stop_reason stop = stop_reason::local_optimum;
};

// The learning call on the compact state: the same moves as the cube search
// of learn() below, in O(p^2) memory of 9 bytes per cell, with the parent
// limit and reversible start arcs of search_settings.
template <class Path>
learn_result learn_compact(Path& path, const learn_request& in, const learn_output& out) {
    learn_result result;
    const int nodes = in.data.p > 0 ? in.data.p : 0;
    const int rows = in.search.maxstep;
    const search_record record{out.history, rows, out.step_delta, out.step_info};
    compact_state start(nodes, in.n_boot <= 0 ? out.adj : nullptr);
    const int n_white = set_up_compact(start, in.whitelist, in.search.blacklist, in.start,
                                       in.search.reversible_start, record);
    if (in.n_boot <= 0) {
        auto&& scorer = path.whole();
        using scorer_type = std::remove_reference_t<decltype(scorer)>;
        scorer.score_all(start.graph(), start.node_score());
        compact_search<scorer_type> search(scorer, in.search, start);
        oper last{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        int row_count = search.climb(record, last, n_white, &result.stop);
        const long long needed = static_cast<long long>(row_count) + in.n_perturb;
        if (row_count <= rows && needed <= rows && in.n_restart > 0) {
            const index_t history_cells = 3 * static_cast<index_t>(rows);
            std::vector<int> best_history(out.history, out.history + history_cells);
            std::vector<int> best_adj(out.adj, out.adj + matrix_size(nodes));
            row_count = compact_restart(scorer, in.search, in.n_restart, in.n_perturb, start,
                                        out.history, row_count, out.step_delta, out.step_info,
                                        best_history.data(), best_adj.data(), &result.stop);
            std::copy(best_history.begin(), best_history.end(), out.history);
            std::copy(best_adj.begin(), best_adj.end(), out.adj);
        }
        *out.steps = row_count;
        return result;
    }
    const int sample_size = in.data.n > 0 ? in.data.n : 0;
    std::vector<int> drawn(sample_size);
    std::vector<int> population(sample_size);
    for (int r = 0; r < sample_size; ++r) population[r] = r;
    compact_state work(nodes, nullptr);
    const double uniform = UNIFORM_WEIGHTS;
    const host_hooks& host = host_of(in.search);
    for (int b = 0; b < in.n_boot; ++b) {
        check_interrupt(host);
        oper last{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        quillet::sampling(&in.data.n, population.data(), &in.data.n, &uniform, drawn.data(), host);
        auto&& scorer = path.replicate(drawn.data(), in.boot_standardise);
        using scorer_type = std::remove_reference_t<decltype(scorer)>;
        work.assign(start);
        scorer.score_all(work.graph(), work.node_score());
        compact_search<scorer_type> search(scorer, in.search, work);
        search.climb(record, last, n_white, nullptr);
        std::copy(work.adjacency(), work.adjacency() + matrix_size(nodes),
                  out.adj + static_cast<index_t>(b) * matrix_size(nodes));
    }
    return result;
}

// The learning call on the cubes of the .C routines.  The parent
// limit is kept by the compact search only; the cube search has no such rule.
template <class Path>
learn_result learn_cubes(Path& path, const learn_request& in, const learn_output& out) {
    learn_result result;
    const int nodes = in.data.p > 0 ? in.data.p : 0;
    const int rows = in.search.maxstep;
    oper last{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
    int n_white = 0;

    // A single search runs on the start state itself, with adj_out as its
    // adjacency; the replicates of a bootstrap copy it.
    dag_store start(nodes, in.n_boot <= 0 ? out.adj : nullptr);
    op_cache_store start_cache(nodes);
    std::vector<double> node_score(nodes);
    const dag sg = start.view();
    const search_record record{out.history, rows, out.step_delta, out.step_info};
    n_white = set_up_constraints(sg, start_cache.view(), in.whitelist, in.search.blacklist, record);
    if (in.start != nullptr) {
        load_start_graph(sg, start_cache.view(), in.start);
        if (in.search.reversible_start)
            open_start_reversals(sg, start_cache.view(), in.start, in.search.blacklist);
    }

    if (in.n_boot <= 0) {
        auto&& scorer = path.whole();
        const dag g = sg;
        const search_state s{g, start_cache.view(), node_score.data()};
        scorer.score_all(g, node_score.data());
        int row_count = climb(scorer, in.search, s, record, last, n_white, &result.stop);
        // Restarts need the history room for their perturbation moves (the
        // sum is formed wide so a huge n_perturb cannot wrap around).
        const long long needed = static_cast<long long>(row_count) + in.n_perturb;
        if (row_count <= rows && needed <= rows && in.n_restart > 0) {
            const index_t history_cells = 3 * static_cast<index_t>(rows);
            std::vector<int> best_history(out.history, out.history + history_cells);
            std::vector<int> best_adj(out.adj, out.adj + matrix_size(nodes));
            row_count = restart(scorer, in.search, in.n_restart, in.n_perturb, s, out.history,
                                row_count, out.step_delta, out.step_info, best_history.data(),
                                best_adj.data(), &result.stop);
            std::copy(best_history.begin(), best_history.end(), out.history);
            std::copy(best_adj.begin(), best_adj.end(), out.adj);
        }
        *out.steps = row_count;
        return result;
    }

    // Bootstrap: every replicate searches a fresh resample from a copy of the
    // same start state, beginning with a full evaluation.
    const int sample_size = in.data.n > 0 ? in.data.n : 0;
    std::vector<int> drawn(sample_size);
    std::vector<int> population(sample_size);
    for (int r = 0; r < sample_size; ++r) population[r] = r;
    dag_store work(nodes);
    op_cache_store work_cache(nodes);
    const double uniform = UNIFORM_WEIGHTS;
    int row_count = 0;
    const host_hooks& host = host_of(in.search);
    for (int b = 0; b < in.n_boot; ++b) {
        check_interrupt(host);
        last = oper{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        quillet::sampling(&in.data.n, population.data(), &in.data.n, &uniform, drawn.data(), host);
        auto&& scorer = path.replicate(drawn.data(), in.boot_standardise);
        work.assign(start);
        work_cache.states() = start_cache.states();
        const dag g = work.view();
        const search_state s{g, work_cache.view(), node_score.data()};
        scorer.score_all(g, node_score.data());
        row_count = climb(scorer, in.search, s, record, last, n_white);
        std::copy(work.adjacency(), work.adjacency() + matrix_size(nodes),
                  out.adj + static_cast<index_t>(b) * matrix_size(nodes));
    }
    (void)row_count;
    return result;
}

template <class Path>
learn_result learn(Path& path, const learn_request& in, const learn_output& out) {
    if constexpr (Path::compact) {
        return learn_compact(path, in, out);
    } else {
        return learn_cubes(path, in, out);
    }
}

template <class Path>
void learn_from_host(const int* n, const int* p, double* data, const int* score_type,
                     const int* stdize_flag, const double* thr, const double* tol,
                     const int* maxstep, const int* adj_ini, const int* ini_flag,
                     const int* blacklist, const int* whitelist, const int* n_boot,
                     const int* boot_stdize_flag, const int* draw_flag,
                     const double* temperature, const int* n_restart, const int* n_perturb,
                     int* oper_history, int* adj_out, double* step_delta, int* step_info,
                     int* steps) {
    if (*stdize_flag == 1) quillet::data_stdize(n, p, data, data);
    learn_request in;
    in.data = dataset{*n, *p, data};
    in.score = score_settings{*score_type};
    in.search.thr = *thr;
    in.search.tol = *tol;
    in.search.maxstep = *maxstep;
    in.search.draw = *draw_flag == 1;
    in.search.temperature = temperature;
    in.search.blacklist = blacklist;
    // R's hooks: the entry points are R's .C routines.
    in.search.host = &r_hooks();
    in.start = *ini_flag == 1 ? adj_ini : nullptr;
    in.whitelist = whitelist;
    in.n_boot = *n_boot;
    in.boot_standardise = *boot_stdize_flag == 1;
    in.n_restart = *n_restart;
    in.n_perturb = *n_perturb;
    const learn_output out{oper_history, adj_out, step_delta, step_info, steps};
    Path path(in.data, in.score, r_hooks());
    learn(path, in, out);
}

// The exception barrier of both entry points: without memory `steps` (in
// both modes) becomes QUILLET_NO_MEMORY and the first status slot
// INFO_NO_MEMORY; on a user interrupt (checked at every step, restart,
// perturbation attempt and replicate) QUILLET_INTERRUPTED and
// INFO_INTERRUPTED.
template <class Path>
void guarded_learn(const int* n, const int* p, double* data, const int* score_type,
                   const int* stdize_flag, const double* thr, const double* tol,
                   const int* maxstep, const int* adj_ini, const int* ini_flag,
                   const int* blacklist, const int* whitelist, const int* n_boot,
                   const int* boot_stdize_flag, const int* draw_flag, const double* temperature,
                   const int* n_restart, const int* n_perturb, int* oper_history, int* adj_out,
                   double* step_delta, int* step_info, int* steps) noexcept {
    guarded(
        [&] {
            learn_from_host<Path>(n, p, data, score_type, stdize_flag, thr, tol, maxstep, adj_ini,
                                  ini_flag, blacklist, whitelist, n_boot, boot_stdize_flag,
                                  draw_flag, temperature, n_restart, n_perturb, oper_history,
                                  adj_out, step_delta, step_info, steps);
        },
        [&] {
            *steps = QUILLET_NO_MEMORY;
            if (*maxstep > 0) step_info[0] = INFO_NO_MEMORY;
        },
        [&] {
            *steps = QUILLET_INTERRUPTED;
            if (*maxstep > 0) step_info[0] = INFO_INTERRUPTED;
        });
}

}  // namespace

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
    (void)spare;
    quillet::guarded_learn<quillet::row_path>(n, p, data, score_type, stdize_flag, thr, tol, maxstep,
                                         adj_ini, ini_flag, blacklist, whitelist, n_boot,
                                         boot_stdize_flag, draw_flag, temperature, n_restart,
                                         n_perturb, oper_history, adj_out, step_delta, step_info,
                                         steps);
}

// The same learning call as score_interf, with every regression of the search
// solved from the centred cross-products of the data (formed once, or once per
// bootstrap replicate from its row counts) instead of the rows; regressions
// the statistics cannot resolve are still fitted from the rows.
// Cost: O(n p^2) for the statistics, then per step O(p^2) cache cells and O(p)
// regressions of O(k^2) each, independent of n.
extern "C" void score_suffstat(const int* n, const int* p, double* data, const int* score_type,
                               const int* stdize_flag, const double* thr, const double* tol,
                               const int* maxstep, const int* spare, const int* adj_ini,
                               const int* ini_flag, const int* blacklist, const int* whitelist,
                               const int* n_boot, const int* boot_stdize_flag,
                               const int* draw_flag, const double* temperature,
                               const int* n_restart, const int* n_perturb, int* oper_history,
                               int* adj_out, double* step_delta, int* step_info, int* steps) {
    (void)spare;
    quillet::guarded_learn<quillet::stat_path>(n, p, data, score_type, stdize_flag, thr, tol, maxstep,
                                         adj_ini, ini_flag, blacklist, whitelist, n_boot,
                                         boot_stdize_flag, draw_flag, temperature, n_restart,
                                         n_perturb, oper_history, adj_out, step_delta, step_info,
                                         steps);
}
