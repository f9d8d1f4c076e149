// The engine of the R functions: prepared data, the dependent-column check,
// node scores of a graph and one learning search (see engine.h).
#include "driver/engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "host/hooks.h"
#include "graph/layout.h"
#include "parallel/workers.h"
#include "score/family.h"
#include "score/score.h"
#include "driver/run_search.h"
#include "search/standins.h"

namespace quillet {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What data_stdize divides a column by: its sample standard deviation about
// its mean, both in double as data_stdize forms them.
void column_spread(const dataset& data, int column, double* centre, double* spread) {
    const int rows = data.n;
    const double* x = data.column(column);
    const double obs = static_cast<double>(rows);
    double sum = 0.0;
    for (int r = 0; r < rows; ++r) sum += x[r];
    *centre = sum / obs;
    double squares = 0.0;
    for (int r = 0; r < rows; ++r) squares += (x[r] - *centre) * (x[r] - *centre);
    *spread = std::sqrt(squares / (obs - 1.0));
}

bool is_identity(const int* order, int p) {
    if (order == nullptr) return true;
    for (int k = 0; k < p; ++k)
        if (order[k] != k + 1) return false;
    return true;
}

}  // namespace

void prepared_data::prepare(const data_source& source, const host_hooks& host) {
    source_ = source;
    has_rows_ = true;
    const int n = source.data.n > 0 ? source.data.n : 0;
    const int p = source.data.p > 0 ? source.data.p : 0;
    const int* counts = nullptr;
    if (source.drawn != nullptr) {
        counts_.assign(static_cast<std::size_t>(n), 0);
        for (int r = 0; r < n; ++r) ++counts_[static_cast<std::size_t>(source.drawn[r])];
        counts = counts_.data();
    }
    // A standardised resample is scaled by its own columns; a resample of
    // the standardised data by the columns of all the data.
    const bool scale_resample = source.drawn != nullptr && source.standardise_resample;
    const bool scale_all = source.standardise && !scale_resample;
    stats_.allow_large_values(true);
    stats_.use_threads(source.threads);
    stats_.form_weighted(source.data, counts, scale_resample || (scale_all && counts == nullptr), host);
    usable_.assign(static_cast<std::size_t>(p), 1);
    for (int j = 1; j <= p; ++j) {
        const bool finite = std::isfinite(stats_.lowest(j)) && std::isfinite(stats_.highest(j));
        const bool spread = stats_.lowest(j) < stats_.highest(j);
        usable_[static_cast<std::size_t>(j - 1)] = finite && (spread || !standardised());
    }
    if (scale_all && counts != nullptr) {
        std::vector<double> centre(static_cast<std::size_t>(p)), spread(static_cast<std::size_t>(p));
        for (int j = 1; j <= p; ++j)
            column_spread(source.data, j, &centre[static_cast<std::size_t>(j - 1)],
                          &spread[static_cast<std::size_t>(j - 1)]);
        stats_.rescale(centre, spread);
    }
    state_ = data_state::usable;
    bad_row_ = bad_column_ = 0;
    for (int j = 1; j <= p && state_ == data_state::usable; ++j) {
        if (std::isfinite(stats_.lowest(j)) && std::isfinite(stats_.highest(j))) continue;
        state_ = data_state::not_finite;
        const double* x = source.data.column(j);
        for (int r = 0; r < n; ++r)
            if (!std::isfinite(x[r]) && (counts == nullptr || counts[r] > 0)) {
                bad_row_ = r + 1;
                bad_column_ = j;
                break;
            }
    }
    // Finite values whose squares overflow about zero (their regressions are
    // then left to the rows, or to standardising).
    for (int j = 1; j <= p && state_ == data_state::usable; ++j)
        if (!std::isfinite(static_cast<double>(stats_.raw(j))) && usable(j))
            state_ = data_state::squares_overflow;
}

void prepared_data::prepare_moments(int n, int p, const double* means, const double* cross,
                                    bool standardise) {
    source_ = data_source{};
    source_.data = dataset{n, p, nullptr};
    source_.standardise = standardise;
    has_rows_ = false;
    rows_ready_ = false;
    stats_.assign_moments(n, p, means, cross, standardise);
    usable_.assign(static_cast<std::size_t>(p > 0 ? p : 0), 1);
    for (int j = 1; j <= p; ++j)
        usable_[static_cast<std::size_t>(j - 1)] = stats_.lowest(j) < stats_.highest(j) || !standardise;
    state_ = data_state::usable;
    bad_row_ = bad_column_ = 0;
}

const dataset& prepared_data::rows() {
    if (!has_rows_)
        throw std::logic_error("a search asked for the rows of statistics given as moments, which have none");
    if (rows_ready_.load(std::memory_order_acquire)) return rows_;
    std::lock_guard<std::mutex> lock(rows_mutex_);
    if (rows_ready_.load(std::memory_order_relaxed)) return rows_;
    const dataset& in = source_.data;
    const int n = in.n > 0 ? in.n : 0;
    const int p = in.p > 0 ? in.p : 0;
    const std::size_t cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(p);
    rows_ = in;
    // The row path's own construction: the data standardised in place first,
    // then the drawn rows in the order drawn, then the resample standardised.
    if (source_.standardise) {
        built_.assign(in.values, in.values + cells);
        quillet::data_stdize(&in.n, &in.p, built_.data(), built_.data());
        rows_.values = built_.data();
    }
    if (source_.drawn != nullptr) {
        std::vector<double> resample(cells);
        for (int c = 1; c <= p; ++c) {
            const double* x = rows_.column(c);
            double* out = resample.data() + static_cast<std::size_t>(c - 1) * static_cast<std::size_t>(n);
            for (int r = 0; r < n; ++r) out[r] = x[source_.drawn[r]];
        }
        built_.swap(resample);
        rows_.values = built_.data();
        if (source_.standardise_resample)
            quillet::data_stdize(&in.n, &in.p, built_.data(), built_.data());
    }
    rows_ready_.store(true, std::memory_order_release);
    return rows_;
}

int full_dependence_limit(int n) {
    // Every combination costs about p^3 / 6 operations in extended precision,
    // the statistics n p^2 / 2 at many times their speed: in full up to 300
    // columns, and further only while the rows outnumber the columns tenfold.
    const int rows_bound = n / 10;
    return std::max(300, std::min(2000, rows_bound));
}

dependence_report dependent_columns(const prepared_data& data, int full_limit,
                                    const host_hooks& host) {
    const cross_products& s = data.statistics();
    const int p = s.nodes();
    dependence_report out;
    std::vector<int> keep;
    for (int j = 1; j <= p; ++j)
        if (data.usable(j) && s.lowest(j) < s.highest(j) && s.at(j, j) > 0) keep.push_back(j);
    const int k = static_cast<int>(keep.size());
    if (k < 2) {
        out.full = true;
        return out;
    }
    // The same test as R's QR with tolerance 1e-7 on the unit columns: a
    // column is dependent when the part of it the earlier accepted columns
    // leave is at most 1e-14 of its sum of squares.
    constexpr wide share = 1e-14L;
    constexpr double uses_coefficient = 1e-6;
    out.rank_deficient = k > data.observations() - 1;
    std::vector<wide> scale(static_cast<std::size_t>(k));
    for (int a = 0; a < k; ++a) scale[static_cast<std::size_t>(a)] = 1 / std::sqrt(s.at(keep[a], keep[a]));
    const auto r = [&](int a, int b) {
        return s.at(keep[a], keep[b]) * scale[static_cast<std::size_t>(a)] * scale[static_cast<std::size_t>(b)];
    };
    interrupt_pacer pacer(host);
    if (out.rank_deficient || k > full_limit) {
        // Copies up to scale: a pair whose correlation leaves no more.
        for (int b = 1; b < k; ++b) {
            for (int a = 0; a < b; ++a) {
                const wide rho = r(a, b);
                if (1 - rho * rho <= share) {
                    out.sets.push_back(dependence_report::set{keep[b], {keep[a]}});
                    break;
                }
            }
            pacer.tick();
        }
        return out;
    }
    out.full = true;
    // Cholesky factor of the accepted columns' correlations, built in column
    // order; a column the accepted ones explain is set aside (as R's QR moves
    // it to the end) with the combination that explains it.
    std::vector<int> accepted;
    std::vector<wide> l;  // row i: the first i + 1 cells of row i of L, stride k
    l.assign(static_cast<std::size_t>(k) * static_cast<std::size_t>(k), 0.0L);
    std::vector<wide> w(static_cast<std::size_t>(k)), beta(static_cast<std::size_t>(k));
    for (int c = 0; c < k; ++c) {
        const int m = static_cast<int>(accepted.size());
        wide d = 1;
        for (int i = 0; i < m; ++i) {
            const wide* li = &l[static_cast<std::size_t>(i) * static_cast<std::size_t>(k)];
            wide v = r(accepted[static_cast<std::size_t>(i)], c);
            for (int q = 0; q < i; ++q) v -= li[q] * w[static_cast<std::size_t>(q)];
            v /= li[i];
            w[static_cast<std::size_t>(i)] = v;
            d -= v * v;
        }
        if (d > share) {
            wide* row = &l[static_cast<std::size_t>(m) * static_cast<std::size_t>(k)];
            for (int i = 0; i < m; ++i) row[i] = w[static_cast<std::size_t>(i)];
            row[m] = std::sqrt(d);
            accepted.push_back(c);
        } else {
            // beta = L'^-1 w: the coefficients of the unit columns.
            for (int i = m - 1; i >= 0; --i) {
                wide v = w[static_cast<std::size_t>(i)];
                for (int q = i + 1; q < m; ++q)
                    v -= l[static_cast<std::size_t>(q) * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)] *
                         beta[static_cast<std::size_t>(q)];
                beta[static_cast<std::size_t>(i)] =
                    v / l[static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + static_cast<std::size_t>(i)];
            }
            dependence_report::set found{keep[c], {}};
            for (int i = 0; i < m; ++i)
                if (std::fabs(static_cast<double>(beta[static_cast<std::size_t>(i)])) > uses_coefficient)
                    found.uses.push_back(keep[accepted[static_cast<std::size_t>(i)]]);
            out.sets.push_back(found);
        }
        // A column costs up to k^2 / 2 operations in extended precision
        // (milliseconds at 2000 columns): a check after each.
        check_interrupt(host);
    }
    return out;
}

node_scores score_graph(const cross_products& stats, const prepared_data& data, const int* adj,
                        const penalty& rule, const host_hooks& host, const int* order) {
    const int p = stats.nodes();
    node_scores out;
    out.score.assign(static_cast<std::size_t>(p), 0.0);
    out.kind.assign(static_cast<std::size_t>(p), static_cast<int>(node_fit::ordinary));
    const penalty_table table(rule, static_cast<double>(stats.observations()), p);
    const family_scorer scorer(stats, table);
    const auto usable = [&](int node) { return data.usable(order == nullptr ? node : order[node - 1]); };
    std::vector<int> parents;
    family_fit fit(stats, 1, 4);
    for (int node = 1; node <= p; ++node) {
        parents.clear();
        bool finite = usable(node);
        for (int a = 1; a <= p; ++a)
            if (adj[cell(a, node, p)] == 1) {
                parents.push_back(a);
                finite = finite && usable(a);
            }
        const std::size_t at = static_cast<std::size_t>(node - 1);
        if (!finite) {
            out.score[at] = std::numeric_limits<double>::quiet_NaN();
            out.kind[at] = static_cast<int>(node_fit::not_finite);
            continue;
        }
        fit.reset(node);
        for (const int a : parents) fit.push(a);
        const double score = scorer.score(fit);
        if (fit.kind() == family_kind::unsolvable) {
            out.score[at] = std::numeric_limits<double>::quiet_NaN();
            out.kind[at] = static_cast<int>(node_fit::unsolvable);
        } else if (fit.kind() == family_kind::exact) {
            out.score[at] = -std::numeric_limits<double>::infinity();
            out.kind[at] = static_cast<int>(node_fit::exact);
        } else {
            out.score[at] = score;
        }
        if ((node & 255) == 0) check_interrupt(host);
    }
    return out;
}

namespace {

// The rows of a search in its node order: the prepared rows themselves, or
// a copy with the columns in that order, built on the first request.
class ordered_rows final : public row_source {
public:
    ordered_rows(prepared_data& data, const int* order) : data_(data), order_(order) {}
    const dataset& rows() override {
        if (ready_) return rows_;
        const dataset& in = data_.rows();
        rows_ = in;
        if (order_ != nullptr) {
            const std::size_t n = static_cast<std::size_t>(in.n > 0 ? in.n : 0);
            built_.resize(n * static_cast<std::size_t>(in.p > 0 ? in.p : 0));
            for (int k = 1; k <= in.p; ++k)
                std::copy(in.column(order_[k - 1]), in.column(order_[k - 1]) + n,
                          built_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(k - 1) * n));
            rows_.values = built_.data();
        }
        ready_ = true;
        return rows_;
    }

private:
    prepared_data& data_;
    const int* order_;
    std::vector<double> built_;
    dataset rows_;
    bool ready_ = false;
};

// The history rows in use, column by column, as learn_result keeps them.
void keep_history(const zeroed_array<int>& history, int rows, int row_count, learn_result& result) {
    result.steps = row_count;
    result.history.assign(static_cast<std::size_t>(3) * static_cast<std::size_t>(row_count), 0);
    for (int c = 0; c < 3; ++c)
        std::copy(history.data() + static_cast<index_t>(c) * rows,
                  history.data() + static_cast<index_t>(c) * rows + row_count,
                  result.history.begin() + static_cast<std::ptrdiff_t>(c) * row_count);
}

}  // namespace

void learn_network(prepared_data& data, const learn_problem& problem, int* adjacency,
                   learn_result& result) {
    const auto started = std::chrono::steady_clock::now();
    const int p = data.nodes();
    const int* order = is_identity(problem.order, p) ? nullptr : problem.order;
    const cross_products* stats = &data.statistics();
    cross_products permuted;
    if (order != nullptr) {
        permuted.assign_permuted(*stats, order);
        stats = &permuted;
    }
    ordered_rows rows_of_order(data, order);

    // The constraint set-up reads a p x p matrix of each list: a missing one
    // stands in as zeros that are never written, so its pages are never
    // mapped.
    zeroed_array<int> no_arcs(problem.rules.whitelist == nullptr || problem.rules.blacklist == nullptr
                                  ? matrix_size(p)
                                  : 0);
    const int* whitelist = problem.rules.whitelist != nullptr ? problem.rules.whitelist : no_arcs.data();
    search_settings search = problem.search;
    search.blacklist = problem.rules.blacklist != nullptr ? problem.rules.blacklist : no_arcs.data();
    search.max_parents = problem.rules.max_parents;
    search.progress = problem.progress;
    search_start start;
    start.p = p;
    start.whitelist = whitelist;
    start.graph = problem.start;
    start.restarts = problem.restarts;
    start.perturb = problem.perturb;
    const int rows = search.maxstep;
    zeroed_array<int> history(3 * static_cast<index_t>(rows));
    zeroed_array<double> step_delta(rows);
    zeroed_array<int> step_info(rows);
    const search_record record{history.data(), rows, step_delta.data(), step_info.data()};

    // BIC and the unpenalised score are the score types of the row path;
    // any other penalty is tabulated.
    const penalty_kind kind = problem.score.kind;
    const bool own_type = kind == penalty_kind::bic || kind == penalty_kind::none;
    const score_settings settings{kind == penalty_kind::none ? 2 : 1};
    const penalty_table table(problem.score, static_cast<double>(stats->observations()), p);
    const penalty_table* extra = own_type ? nullptr : &table;
    search_outcome found;
    if (problem.on_rows) {
        row_scorer scorer(rows_of_order.rows(), settings, extra, problem.rules.max_parents);
        found = run_search<search_for<row_scorer>>(scorer, search, start, record, adjacency);
    } else {
        row_fallback fallback(rows_of_order);
        stat_scorer scorer(*stats, fallback, settings, extra);
        scorer.limit_parents(problem.rules.max_parents);
        scorer.follow_rows(problem.follow_rows);
        found = run_search<search_for<stat_scorer>>(scorer, search, start, record, adjacency);
        result.row_fits = scorer.row_fits();
    }
    keep_history(history, rows, found.steps, result);
    result.first_steps = found.first_steps;
    result.restarts_ran = found.restarts_ran;
    result.stop = found.stop;
    result.search_seconds = seconds_since(started);
    const auto scoring = std::chrono::steady_clock::now();
    const host_hooks& host = host_of(problem.search);
    result.nodes = score_graph(*stats, data, adjacency, problem.score, host, order);
    result.result_seconds = seconds_since(scoring);
    if (reports_progress(host)) {
        progress_note note;
        note.stage = "climb";
        note.score = 0.0;
        for (double v : result.nodes.score) note.score += v;
        note.final = true;
        report_progress(host, note);
    }
}

namespace {

// The p x p matrix `m` (or none) with the nodes in the order `order`:
// cell (i, j) of the copy is cell (order[i - 1], order[j - 1]) of `m`.
const int* permuted_arcs(const int* m, const int* order, int p, std::vector<int>& copy) {
    if (m == nullptr) return nullptr;
    copy.resize(static_cast<std::size_t>(matrix_size(p)));
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i)
            copy[static_cast<std::size_t>(cell(i, j, p))] = m[cell(order[i - 1], order[j - 1], p)];
    return copy.data();
}

}  // namespace

void learn_orders(prepared_data& data, const learn_problem& problem, const int* orders, int count,
                  const std::uint64_t* seeds, int threads, const host_hooks& caller,
                  std::vector<order_climb>& out, climb_finished* finished) {
    const int p = data.nodes();
    out.assign(static_cast<std::size_t>(count > 0 ? count : 0), order_climb{});
    worker_pool pool(std::min(threads, count));
    const auto climb = [&](int k, const host_hooks& hooks) {
        const int* order = orders + static_cast<std::size_t>(k) * static_cast<std::size_t>(p);
        learn_problem mine = problem;
        std::vector<int> white, black, start;
        mine.rules.whitelist = permuted_arcs(problem.rules.whitelist, order, p, white);
        mine.rules.blacklist = permuted_arcs(problem.rules.blacklist, order, p, black);
        mine.start = permuted_arcs(problem.start, order, p, start);
        mine.order = order;
        mine.search.host = &hooks;
        mine.progress = nullptr;
        order_climb& result = out[static_cast<std::size_t>(k)];
        std::vector<int> adjacency(static_cast<std::size_t>(matrix_size(p)), 0);
        learn_network(data, mine, adjacency.data(), result.learned);
        result.arcs.assign((adjacency.size() + 7) / 8, 0);
        for (std::size_t c = 0; c < adjacency.size(); ++c)
            if (adjacency[c] == 1) {
                result.arcs[c / 8] = static_cast<unsigned char>(result.arcs[c / 8] | (1u << (c % 8)));
                ++result.arc_count;
            }
    };
    if (finished == nullptr) {
        pool.run(count, caller, seeds, climb);
    } else {
        pool.run(count, caller, seeds, climb,
                 [&](int k) { finished->finished(k, out[static_cast<std::size_t>(k)]); });
    }
}

}  // namespace quillet
