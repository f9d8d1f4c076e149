// The engine as the R functions (and every other caller) use it: the data are
// prepared once per learn (their statistics, the checks the R functions
// report, the rows a regression falls back to), then searched with the
// settings of one search, and any graph can be scored on them.  Plain C++
// over the engine's types; the .Call glue (glue/*_call.cpp) unpacks R's
// vectors into these types and packs the results.  Every routine polls the
// host its caller gives (host/hooks.h) and may throw std::bad_alloc or
// `interrupted`; the caller's barrier catches them.
#ifndef QUILLET_DRIVER_ENGINE_H
#define QUILLET_DRIVER_ENGINE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "graph/arc_rules.h"
#include "graph/dag.h"
#include "score/cross_products.h"
#include "score/data.h"
#include "score/penalty.h"
#include "score/scorers.h"
#include "search/progress.h"
#include "search/state.h"

namespace quillet {

// The rows a learn reads: the caller's n x p values, read in place and never
// written, optionally standardised (every column to mean 0 and sample sd 1)
// and optionally a bootstrap resample of them.
struct data_source {
    dataset data;
    bool standardise = false;
    const int* drawn = nullptr;  // a resample: n row numbers (0-based) in the order drawn
    bool standardise_resample = false;  // then scaled again, as the resample's own columns
    int threads = 1;  // the most threads forming the statistics (the same numbers for every count)
};

// What prepared_data::prepare found about the values.
enum class data_state { usable = 0, not_finite = 1, squares_overflow = 2 };

// The data of one learn: the statistics every search, check and node score
// reads, and the rows behind them.  The rows the statistics describe
// (standardised or resampled) are built only when a regression needs them.
class prepared_data final : public row_source {
public:
    // Forms the statistics of `source` (whose values must outlive this
    // object), polling `host` for a stop.  Cost: O(n p^2), one pass over the
    // values for their ranges and sums and one for the cross-products.
    void prepare(const data_source& source, const host_hooks& host);
    // The statistics of `n` rows given as their moments instead
    // (cross_products::assign_moments: the column means and the p x p
    // centred cross-products, copied), optionally standardised.  No rows
    // stand behind them: a search must read the statistics alone, and
    // rows() throws.  Cost: O(p^2).
    void prepare_moments(int n, int p, const double* means, const double* cross, bool standardise);
    // Whether rows stand behind the statistics (false for given moments).
    bool has_rows() const { return has_rows_; }

    data_state state() const { return state_; }
    // The first value that is not finite, 1-based (0, 0 when there is none).
    int bad_row() const { return bad_row_; }
    int bad_column() const { return bad_column_; }
    int nodes() const { return stats_.nodes(); }
    int observations() const { return source_.data.n; }
    const cross_products& statistics() const { return stats_; }
    // The statistics with the nodes in the order `order` (node k is column
    // order[k - 1]): as they are when `order` is nullptr, otherwise a copy
    // permuted into `scratch`.  Cost: O(p^2) for a copy.
    const cross_products& statistics_in_order(const int* order, cross_products& scratch) const {
        if (order == nullptr) return stats_;
        scratch.assign_permuted(stats_, order);
        return scratch;
    }
    // Whether a column's statistics can be used at all: its values are
    // finite and, when standardised, not constant.
    bool usable(int node) const { return usable_[static_cast<std::size_t>(node - 1)] != 0; }
    // The rows the statistics describe, built on the first request (by
    // whichever thread asks first: searches on several threads share them;
    // a logic_error for given moments, which have none).
    const dataset& rows() override;
    bool standardised() const { return source_.standardise || source_.standardise_resample; }

private:
    data_source source_;
    cross_products stats_;
    data_state state_ = data_state::usable;
    int bad_row_ = 0, bad_column_ = 0;
    std::vector<char> usable_;
    std::vector<int> counts_;
    std::vector<double> built_;  // the rows when they differ from the caller's
    dataset rows_;
    std::mutex rows_mutex_;
    std::atomic<bool> rows_ready_{false};
    bool has_rows_ = true;
};

// Columns that are linear combinations of others.  Constant columns take no
// part.  `full` when every combination was looked for (then `sets` lists each
// dependent column with the earlier columns its combination uses); otherwise
// only columns that copy another up to scale are named, and `rank_deficient`
// says when there are more columns than the rows can make independent.
struct dependence_report {
    bool full = false;
    bool rank_deficient = false;  // more non-constant columns than n - 1
    struct set {
        int column = 0;          // 1-based
        std::vector<int> uses;   // 1-based, increasing
    };
    std::vector<set> sets;
};

// Finds the dependent columns from the statistics, polling `host` for a
// stop: O(p^2) for the copies, and O(p^3 / 6) for every combination, which is
// looked for only when that costs little beside forming the statistics (at
// most `full_limit` columns).
dependence_report dependent_columns(const prepared_data& data, int full_limit,
                                    const host_hooks& host);
// The largest number of columns dependent_columns() checks in full for n rows.
int full_dependence_limit(int n);

// The score of every node of a graph on the prepared statistics: n log(RSS / n)
// plus the penalty of its parents, read as in score/family.h (an unsolvable
// regression and an exact fit recognised in any units).
enum class node_fit { ordinary = 0, unsolvable = 1, exact = 2, not_finite = 3 };
struct node_scores {
    std::vector<double> score;  // NaN for unsolvable and not finite, -Inf for exact
    std::vector<int> kind;      // node_fit
};
// `adj` p x p (adj[i, j] = 1 for i -> j); nodes in the order of the
// statistics, parents in increasing node order; `host` polled for a stop.
// Cost: O(sum of k^3).
node_scores score_graph(const cross_products& stats, const prepared_data& data,
                        const int* adj, const penalty& rule, const host_hooks& host,
                        const int* order = nullptr);

// One search's settings beyond the data.
struct learn_problem {
    penalty score;                   // the node scores' penalty
    search_settings search;          // thr, tol, maxstep, draw (temperature: maxstep values), host
    arc_rules rules;                 // whitelist, blacklist (either may be none), max_parents
    const int* start = nullptr;      // start graph, p x p, or none
    const int* order = nullptr;      // node k of the search is column order[k - 1]; none: as given
    int restarts = 0;
    int perturb = 0;
    bool on_rows = false;            // regressions from the rows (BIC or no penalty only)
    // On the statistics, settle the choices the row path's rounding could
    // decide on the row path's numbers, as score_suffstat does (to make the
    // row path's moves), rather than on the statistics' own.
    bool follow_rows = false;
    search_progress* progress = nullptr;
};

struct learn_result {
    int steps = 0;                   // history rows in use
    std::vector<int> history;        // steps x 3, column-major: from, to, type
    node_scores nodes;               // of the learned graph, in the search's node order
    stop_reason stop = stop_reason::local_optimum;
    int first_steps = 0;             // history rows the first climb used
    bool restarts_ran = false;       // false when they had no room in the history
    long long row_fits = 0;          // regressions the statistics handed to the rows
    double search_seconds = 0;
    double result_seconds = 0;
};

// Learns one graph into `adjacency` (p x p, the caller's; in the search's node
// order): the start graph or the empty one with the whitelist, one climb and
// the restarts, then the node scores of the result from the statistics.
// This is the routine a search method calls to polish its graph: give the
// graph as `start` and the parent limit in `rules.max_parents`.
// Cost: the search's (see search/climb.h) plus O(p^2) for the set-up.
void learn_network(prepared_data& data, const learn_problem& problem, int* adjacency,
                   learn_result& result);

// One climb of several, each in a node order of its own (learn_orders).
struct order_climb {
    learn_result learned;
    // The learned graph in the climb's node order as bits, column-major:
    // cell c (0-based) is bit c % 8 of byte c / 8.
    std::vector<unsigned char> arcs;
    int arc_count = 0;
};

// What learn_orders calls on the calling thread after each climb that
// ended, with the climb's number (0-based), in the order they end.
class climb_finished {
public:
    virtual void finished(int climb, const order_climb& result) = 0;

protected:
    ~climb_finished() = default;
};

// `count` climbs, climb k as learn_network climbs with problem.order set to
// the order orders[k p .. k p + p - 1] (node i of the climb is column
// orders[k p + i - 1]) and the constraints and start graph of `problem`,
// given over the columns, taken into that order.  The climbs are the pieces
// of a worker pool of `threads` threads (parallel/workers.h): climb k
// draws from the package's generator seeded by seeds[k] (restarts, weighted
// moves), and `caller` is polled while they run.  The results are the same
// for every number of threads.  problem.search.host and problem.progress
// are not used (each climb has hooks of its own, and no progress).
// Cost: the climbs', `threads` at a time, plus O(p^2) memory for each climb
// running.
void learn_orders(prepared_data& data, const learn_problem& problem, const int* orders, int count,
                  const std::uint64_t* seeds, int threads, const host_hooks& caller,
                  std::vector<order_climb>& out, climb_finished* finished = nullptr);

}  // namespace quillet

#endif
