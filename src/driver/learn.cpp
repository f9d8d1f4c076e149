// The learning entry points: build the constraint and start state once, then
// learn one DAG (single mode, with optional random restarts) or one DAG per
// bootstrap resample of the observations.  score_interf regresses from the
// rows, score_suffstat from the cross-products; everything else is shared.
#include <optional>
#include <vector>

#include "driver/run_search.h"
#include "graph/layout.h"
#include "host/guard.h"
#include "host/r_hooks.h"
#include "score/cross_products.h"
#include "score/scorers.h"
#include "search/state.h"

namespace quillet {

namespace {

// Scorers of the row path: the data themselves, or a copy of the drawn rows.
class row_path {
public:
    using scorer_type = row_scorer;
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
    using scorer_type = stat_scorer;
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

// The learning call, single or bootstrap, on the scorers of `path`.
template <class Path>
void learn(Path& path, const learn_request& in, const learn_output& out) {
    const search_record record{out.history, in.search.maxstep, out.step_delta, out.step_info};
    search_start start;
    start.p = in.data.p;
    start.whitelist = in.whitelist;
    start.graph = in.start;
    start.restarts = in.n_restart;
    start.perturb = in.n_perturb;
    if (in.n_boot > 0) {
        run_bootstrap(path, in.data.n, in.n_boot, in.boot_standardise, in.search, start, record,
                      out.adj);
        return;
    }
    auto&& scorer = path.whole();
    using search = search_for<typename Path::scorer_type>;
    *out.steps = run_search<search>(scorer, in.search, start, record, out.adj).steps;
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
