// The two scorers of the search.  Both answer the same three questions about
// a node of the current graph: its score on its parents, on its parents plus
// one more (the new one regressed last) and on its parents without one; the
// search is written once against these members (a template parameter, so the
// calls inline).
//
//   row_scorer   forms every regression from the n rows, as the exported
//                routines bic_par, bic_add and bic_del do, read by the search's
//                rules for collinear designs and exact fits (fit_rules::search).
//   stat_scorer  solves every regression from the centred cross-products:
//                a Cholesky factor of the parents' block, kept per node, so an
//                extra parent costs one column extension, O(k^2).  A regression
//                it cannot trust (a nearly collinear parent, a nearly exact fit,
//                a constant column, too few rows) is handed to a row_scorer,
//                so those give exactly the row path's results.
#ifndef QUILLET_SCORE_SCORERS_H
#define QUILLET_SCORE_SCORERS_H

#include <limits>
#include <vector>

#include "graph/dag.h"
#include "score/cross_products.h"
#include "score/data.h"
#include "score/score.h"
#include "quillet.h"

namespace quillet {

class row_scorer {
public:
    row_scorer(const dataset& data, score_settings settings) : data_(data), settings_(settings) {}

    // Score of `node` on its parents (bic_par for one node).
    fit current(const dag& g, int node) const { return with_parent(g, node, 0); }
    // Its parents plus `new_parent` as last regressor (bic_add; none when <= 0).
    fit with_parent(const dag& g, int node, int new_parent) const {
        fit out;
        quillet::bic_add(&data_.n, &data_.p, &new_parent, &node, data_.values,
                         &settings_.score_type, g.parents, g.parent_count, &out.score, &out.info,
                         fit_rules::search);
        return out;
    }
    // Its parents without `old_parent` (bic_del).
    fit without_parent(const dag& g, int node, int old_parent) const {
        fit out;
        quillet::bic_del(&data_.n, &data_.p, &old_parent, &node, data_.values,
                         &settings_.score_type, g.parents, g.parent_count, &out.score, &out.info,
                         fit_rules::search);
        return out;
    }
    // Every node's score on its parents (bic_par).
    void score_all(const dag& g, double* node_score) const {
        quillet::bic_par(&data_.n, &data_.p, data_.values, &settings_.score_type, g.parents,
                         g.parent_count, node_score, fit_rules::search);
    }
    const dataset& data() const { return data_; }

private:
    dataset data_;
    score_settings settings_;
};

// The rows behind a set of statistics.  For a bootstrap replicate they are
// only built (drawn rows, standardised when asked, exactly as the row path
// builds them) once a regression needs them.
class row_fallback {
public:
    explicit row_fallback(const dataset& rows) : rows_(rows), ready_(true) {}
    row_fallback(const dataset& original, const int* drawn, bool standardise)
        : rows_(original), original_(original), drawn_(drawn), standardise_(standardise) {}

    const dataset& rows();

private:
    dataset rows_;
    dataset original_;
    const int* drawn_ = nullptr;
    bool standardise_ = false;
    bool ready_ = false;
    std::vector<double> resample_;
};

class stat_scorer {
public:
    stat_scorer(const cross_products& stats, row_fallback& rows, score_settings settings);

    fit current(const dag& g, int node);
    fit with_parent(const dag& g, int node, int new_parent);
    fit without_parent(const dag& g, int node, int old_parent);
    void score_all(const dag& g, double* node_score);
    // with_parent(g, node, candidates[c]) into out[c] for each of `count`
    // candidates, with the statistics they read gathered first (a cache
    // update forms a whole column of additions at once).
    void with_each_parent(const dag& g, int node, const int* candidates, int count, fit* out);

    // How many regressions went to the rows (for the tests and the benchmarks).
    long long row_fits() const { return row_fits_; }

    // A bound on how far a score change formed so far from these statistics
    // can lie from the same change formed from the rows (see the comment at
    // its definition).
    double rounding_bound() const;

    // The row path's own node scores.  Its score of a node is the regression
    // on the parent order of the fit that last set it: the table order when
    // every node was scored, else the order its last refresh regressed on
    // (the old parents in table order with the new one last, or without the
    // removed one), which the table's swap-removal does not keep.  The
    // search reports every refresh before it changes the graph and every
    // rescoring of all nodes; the scores themselves are fitted from the rows
    // only when asked for.
    void refreshing(const dag& g, const oper& move);
    // score_all followed by rescore_kept_cache: the row path keeps the cached
    // score changes formed before, against the node scores before it; those
    // stay answerable through stale_row_score until the next score_all.
    void rescore_kept_cache(const dag& g, double* node_score);
    bool has_stale_scores() const { return stale_active_; }
    double row_score(int node);
    double stale_row_score(int node);
    // What the search must put back when it restores an earlier state.
    struct row_orders {
        std::vector<std::vector<int>> order;
    };
    row_orders save_row_orders() const { return row_orders{order_}; }
    void restore_row_orders(const row_orders& saved);
    // The row path's score of `node` in a saved state.
    double row_score_in(const row_orders& saved, int node);
    // A row scorer on the same rows (for the bootstrap, the replicate's).
    row_scorer rows() { return row_scorer(rows_.rows(), settings_); }
    // p scores of scratch for a row delta's node scores.
    std::vector<double>& row_scratch() { return scratch_scores_; }

private:
    // The Cholesky factor of the centred cross-products of a parent list,
    // extended by the response: l is the k x k lower factor (row-major),
    // z = L^-1 S[P, y], rss = S_yy - z'z, and `worst` the smallest share
    // d_i / S_ii of a parent's sum of squares that the parents before it leave
    // (`worst_raw` the same share of its sum of squares about zero).
    struct factor {
        std::vector<int> parents;
        std::vector<wide> l;
        std::vector<wide> z;
        wide rss = 0;
        wide worst = 1;
        wide worst_raw = 1;
        bool trusted = false;
        bool built = false;  // false until factorise has run for `parents`
    };

    void factorise(const int* list, int k, int node, factor& out) const;
    const factor& factor_of(const dag& g, int node);
    bool trusted(int k, int node, wide rss, wide worst, wide worst_raw) const;
    double score_of(wide rss, int k) const;
    void note_rounding(int node, wide rss, wide worst_raw);
    double rounding_scale() const;
    double fit_order(const std::vector<int>& order, int node);
    double kept_fit(const std::vector<std::vector<int>>& orders, std::vector<double>& scores,
                    std::vector<char>& ready, int node);
    void set_table_orders(const dag& g);
    fit from_rows_with(const dag& g, int node, int new_parent);
    fit from_rows_without(const dag& g, int node, int old_parent);

    const cross_products& stats_;
    row_fallback& rows_;
    score_settings settings_;
    wide log_observations_;  // the penalty's log n, formed once
    std::vector<factor> factors_;  // per node, for the parent list it was built from
    factor scratch_;
    std::vector<int> list_;
    std::vector<wide> w_;
    long long row_fits_ = 0;
    wide least_pivot_share_ = 1;
    wide least_residual_share_ = 1;
    wide least_rss_ = std::numeric_limits<wide>::infinity();
    wide largest_rss_ = 0;
    mutable double bound_ = -1.0;  // rounding_bound, -1 until formed for the extremes
    std::vector<std::vector<int>> order_, stale_order_;  // per node
    std::vector<double> row_score_, stale_score_;        // per node, once fitted
    std::vector<char> row_ready_, stale_ready_;
    bool stale_active_ = false;
    // Rows S[a, 1..p] of the statistics for the nodes whose regressions were
    // extended last (a node and its parents), and the diagonal, each laid out
    // in one run: with_each_parent reads them whole.  Least recently used
    // rows make room for new ones.
    const wide* row_of(int node);
    std::vector<wide> kept_, diagonal_;
    std::vector<int> row_node_, row_slot_;
    std::vector<unsigned> row_used_;
    unsigned row_clock_ = 0;
    std::vector<const wide*> gathered_;  // scratch of with_each_parent
    std::vector<double> design_;  // scratch of a row fit
    std::vector<double> scratch_scores_;
};

}  // namespace quillet

#endif
