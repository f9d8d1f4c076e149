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
//                extra parent costs one column extension, O(k^2).  Following
//                the row path, a regression it cannot trust (a nearly collinear
//                parent, a nearly exact fit, a column whose spread the row
//                path loses, too few rows) is handed to a row_scorer, so those
//                give exactly the row path's results; on its own, it reads
//                every regression from the statistics by the unit-free rules
//                of score/family.h and never reads the rows.
#ifndef QUILLET_SCORE_SCORERS_H
#define QUILLET_SCORE_SCORERS_H

#include <limits>
#include <vector>

#include "graph/dag.h"
#include "score/cross_products.h"
#include "score/data.h"
#include "score/penalty.h"
#include "score/score.h"
#include "quillet.h"

namespace quillet {

// A node score pays the penalty of its score type (BIC's k log n, or none), or,
// given a penalty table, the unpenalised score plus the table's penalty of its
// k parents; a stand-in for an unsolvable or exact fit pays nothing.
inline double with_penalty(double unpenalised, const penalty_table& penalty, int k) {
    if (unpenalised == SCORE_UNSOLVABLE || unpenalised == SCORE_EXACT_FIT) return unpenalised;
    return unpenalised + penalty(k);
}

class row_scorer {
public:
    // `parent_limit` (negative: none) scores a regression on more parents
    // as unsolvable, so that no move ever makes it.
    row_scorer(const dataset& data, score_settings settings,
               const penalty_table* penalty = nullptr, int parent_limit = -1)
        : data_(data), settings_(settings), penalty_(penalty), parent_limit_(parent_limit) {
        if (penalty_ != nullptr) settings_.score_type = 2;
    }

    // Score of `node` on its parents (bic_par for one node).
    fit current(const dag& g, int node) const { return with_parent(g, node, 0); }
    // Its parents plus `new_parent` as last regressor (bic_add; none when <= 0).
    fit with_parent(const dag& g, int node, int new_parent) const {
        fit out;
        if (over_limit(g.n_parents(node) + (new_parent > 0))) {
            out.score = SCORE_UNSOLVABLE;
            return out;
        }
        quillet::bic_add(&data_.n, &data_.p, &new_parent, &node, data_.values,
                         &settings_.score_type, g.parents, g.parent_count, &out.score, &out.info,
                         fit_rules::search);
        if (penalty_ != nullptr)
            out.score = with_penalty(out.score, *penalty_, g.n_parents(node) + (new_parent > 0));
        return out;
    }
    // Its parents without `old_parent` (bic_del, which keeps at most k - 1).
    fit without_parent(const dag& g, int node, int old_parent) const {
        fit out;
        if (over_limit(g.n_parents(node) - 1)) {
            out.score = SCORE_UNSOLVABLE;
            return out;
        }
        quillet::bic_del(&data_.n, &data_.p, &old_parent, &node, data_.values,
                         &settings_.score_type, g.parents, g.parent_count, &out.score, &out.info,
                         fit_rules::search);
        if (penalty_ != nullptr) {
            const int k = g.n_parents(node);
            out.score = with_penalty(out.score, *penalty_, k > 0 ? k - 1 : 0);
        }
        return out;
    }
    // Every node's score on its parents (bic_par).
    void score_all(const dag& g, double* node_score) const {
        quillet::bic_par(&data_.n, &data_.p, data_.values, &settings_.score_type, g.parents,
                         g.parent_count, node_score, fit_rules::search);
        for (int node = 1; node <= g.p; ++node) {
            double& score = node_score[node - 1];
            if (over_limit(g.n_parents(node))) score = SCORE_UNSOLVABLE;
            if (penalty_ != nullptr) score = with_penalty(score, *penalty_, g.n_parents(node));
        }
    }
    const dataset& data() const { return data_; }

private:
    // A regression on `parents` parents is beyond the limit.
    bool over_limit(int parents) const { return parent_limit_ >= 0 && parents > parent_limit_; }

    dataset data_;
    score_settings settings_;
    const penalty_table* penalty_;  // none: the score type's own penalty
    int parent_limit_;
};

// Where a row_fallback finds rows it cannot build itself: a caller that
// holds the rows behind a set of statistics in another form (permuted,
// resampled, standardised) and builds them on request.
class row_source {
public:
    virtual const dataset& rows() = 0;

protected:
    ~row_source() = default;
};

// The rows behind a set of statistics.  For a bootstrap replicate they are
// only built (drawn rows, standardised when asked, exactly as the row path
// builds them) once a regression needs them; a row_source builds them the
// same way, on the first request.
class row_fallback {
public:
    explicit row_fallback(const dataset& rows) : rows_(rows), ready_(true) {}
    row_fallback(const dataset& original, const int* drawn, bool standardise)
        : rows_(original), original_(original), drawn_(drawn), standardise_(standardise) {}
    explicit row_fallback(row_source& source) : source_(&source) {}

    const dataset& rows();

private:
    dataset rows_;
    dataset original_;
    const int* drawn_ = nullptr;
    bool standardise_ = false;
    bool ready_ = false;
    row_source* source_ = nullptr;
    std::vector<double> resample_;
};

// Where the score with_parent would give lies, found without forming it
// (stat_scorer::bracket_each_parent): low <= score <= high, and bounds of what
// the fit would add to the scorer's rounding record (its residual sum and the
// least pivot share of its parents).  `sure` is false when no such bracket
// was found or when the fit might not be taken from the statistics: only
// with_parent itself then gives the answer.
struct score_bracket {
    double low = 0.0;
    double high = 0.0;
    double rss_low = 0.0;
    double rss_high = 0.0;
    double pivot_low = 0.0;
    bool sure = false;
};

class stat_scorer {
public:
    // With a penalty table every score is n log(RSS / n) plus the table's
    // penalty of its parents (regressions on the rows are fitted unpenalised
    // and pay the same); without one, the score type's own.
    stat_scorer(const cross_products& stats, row_fallback& rows, score_settings settings,
                const penalty_table* penalty = nullptr);

    // Scores a regression on more than `most` parents as unsolvable (as
    // row_scorer does), so that no move ever makes one and a node that has
    // more (after a random perturbation) is brought back first; negative: no
    // limit.
    void limit_parents(int most) { parent_limit_ = most; }

    fit current(const dag& g, int node);
    fit with_parent(const dag& g, int node, int new_parent);
    fit without_parent(const dag& g, int node, int old_parent);
    void score_all(const dag& g, double* node_score);
    // with_parent(g, node, candidates[c]) into out[c] for each of `count`
    // candidates, with the statistics they read gathered first (a cache
    // update forms a whole column of additions at once).
    void with_each_parent(const dag& g, int node, const int* candidates, int count, fit* out);
    // A bracket of with_parent(g, node, a) for every node a = first .. last
    // (into out[a - first]; those of `node` and its parents mean nothing),
    // formed in double precision with a bound on its rounding, so that a
    // search need form in extended precision only the fits whose exact
    // value can decide something.  A bracket is sure only when with_parent
    // would fit from the statistics and leave rounding_bound as it is, so
    // that forming the fit later, or never, changes nothing else once
    // leaves_record says so.  False when no bracket of this node can be sure
    // (its fits are then best formed at once).  Cost: O(k^2) per candidate
    // on the vector unit, and O(p^2) once per scorer for a dense copy of the
    // statistics in double.
    bool bracket_each_parent(const dag& g, int node, int first, int last, score_bracket* out);
    // Whether the fit of `node` with the new parent `a`, of the sure bracket
    // `b` from the last bracket_each_parent of `node`, would leave the
    // rounding record (and so rounding_bound) as it stands now: only then may
    // a search leave it unformed.  Asked in the order the fits would be
    // formed, after each fit formed before it.  O(1).
    bool leaves_record(int node, int a, const score_bracket& b) {
        if (!follow_rows_) return true;  // no record is kept
        if (record_node_ != node || record_seen_ != record_version_) set_record_floors(node);
        if (record_.never || b.rss_low < record_.rss_floor || b.rss_high > record_.rss_ceiling) return false;
        if (record_.alone) return !(alone_share_[static_cast<std::size_t>(a - 1)] < least_pivot_share_);
        return b.pivot_low >= record_.pivot_floor || b.pivot_low > record_.pivot_factor;
    }

    // How many regressions went to the rows (for the tests and the benchmarks).
    long long row_fits() const { return row_fits_; }

    // A bound on how far a score change formed so far from these statistics
    // can lie from the same change formed from the rows (see the comment at
    // its definition).
    double rounding_bound() const;
    // Whether the scorer follows the row path (the default: the search then
    // makes the row path's moves; the fits the statistics cannot reproduce
    // go to the rows, and a choice the row path's rounding could decide is
    // settled on its numbers), or goes its own way on the statistics, which
    // are the more accurate ones: then every fit is read from them as
    // score/family.h reads it (unsolvable and exact fits by shares of the
    // centred sums of squares, so that neither the units nor the means of
    // the columns change a reading), the bound is 0 and the rows are never
    // read.  The row path forms its normal equations about zero and loses
    // the spread of a column whose mean is large for it; its error also
    // grows with n^1.5, so on long data following it costs many regressions
    // on the rows.  Set before the first fit.
    void follow_rows(bool follow);
    bool follows_rows() const { return follow_rows_; }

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
    // A row scorer on the same rows (for the bootstrap, the replicate's),
    // with the same penalty.
    row_scorer rows() { return row_scorer(rows_.rows(), settings_, penalty_, parent_limit_); }
    // p scores of scratch for a row delta's node scores.
    std::vector<double>& row_scratch() { return scratch_scores_; }

private:
    // The shares below which a fit goes to the rows (see stat_scorer.cpp).
    static constexpr wide trust_share = 1e-6L;
    static constexpr wide rule_margin = 1e4L;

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
        // worst and worst_raw over the first i + 1 parents, and how many rows
        // were formed before a parent ended the factorisation.
        std::vector<wide> worst_upto, worst_raw_upto;
        int rows_done = 0;
        bool trusted = false;
        bool built = false;  // false until factorise has run for `parents`
        bool screen_ready = false;  // false until screen_of has filled `screen`
        std::vector<double> screen;  // the factor in double for the brackets (stat_screen.cpp)
    };

    // Factorises `list` into `out`, keeping the first `reuse` rows of `out`
    // when its parents begin with the same `reuse` nodes: each row depends
    // only on the parents before it, so the result is the same, bit for bit,
    // as a factorisation from scratch.  O(k^2 (k - reuse)).
    void factorise(const int* list, int k, int node, factor& out, int reuse = 0) const;
    // How many leading rows of `f` a factorisation of `list` may keep.
    static int shared_rows(const factor& f, const int* list, int k);
    const factor& factor_of(const dag& g, int node);
    bool trusted(int k, int node, wide rss, wide worst, wide worst_raw) const;
    // A column no regression may use from the statistics: for the row path,
    // one whose spread it loses about zero; on the scorer's own, a constant.
    bool unusable(int node) const {
        return follow_rows_ ? stats_.rounded_away(node) : stats_.degenerate(node);
    }
    // The scorer's own reading (not following the rows) of a regression of
    // `node` on k parents with residual sum rss, its design solvable; and of
    // one whose design is not, its column `column` (1-based, the intercept
    // first) a combination of those before it.
    fit own_fit(int k, int node, wide rss) const;
    static fit unsolvable_fit(int column) { return fit{SCORE_UNSOLVABLE, column}; }
    // with_parent's reading of the extension of `f` by `new_parent`, pivot d
    // and the response's new element s.
    fit extended_fit(const dag& g, const factor& f, int node, int new_parent, wide d, wide s);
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
    const penalty_table* penalty_;
    int parent_limit_ = -1;
    bool over_limit(int parents) const { return parent_limit_ >= 0 && parents > parent_limit_; }
    wide log_observations_;  // the penalty's log n, formed once
    std::vector<factor> factors_;  // per node, for the parent list it was built from
    // Per node, the factors without one of its parents (without_parent), by
    // the parent left out: a deletion and a reversal of the same arc, the
    // reversals into a node whose parents did not change, and the lists that
    // only grew by a parent at the end reuse them.
    struct drop_factor {
        int dropped = 0;
        factor f;
    };
    std::vector<std::vector<drop_factor>> drops_;
    std::vector<int> list_;
    std::vector<wide> w_;
    long long row_fits_ = 0;
    wide least_pivot_share_ = 1;
    wide least_residual_share_ = 1;
    wide least_rss_ = std::numeric_limits<wide>::infinity();
    wide largest_rss_ = 0;
    mutable double bound_ = -1.0;  // rounding_bound, -1 until formed for the extremes
    bool follow_rows_ = true;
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
    // The statistics in double for the brackets, each column divided by the
    // root of its centred sum of squares (kept in `unit_`, 1 for a column
    // without spread), so that no product of them underflows or overflows
    // whatever the units: p rows of `stride_` values (padded with zeros to
    // whole vectors), the diagonal, the sums of squares about zero in the
    // same units (NaN for a column the fits may not use; 1 on the scorer's
    // own, whose rules read the centred sums), formed on the first bracket;
    // and the scratch of one bracket pass.
    void form_dense();
    const std::vector<double>& screen_of(factor& f, int node);
    // The record a new fit of one node must reach to change it, for the
    // record as it stands and the node's factor (leaves_record).
    struct record_floors {
        bool never = false;  // the node's own factor is below the least pivot share
        bool alone = false;  // no parents: the pivot share is the candidate's own
        double rss_floor = 0.0, rss_ceiling = 0.0, pivot_floor = 0.0, pivot_factor = 0.0;
    };
    void set_record_floors(int node);
    record_floors record_;
    int record_node_ = 0;
    unsigned long record_version_ = 0, record_seen_ = 0;
    std::vector<wide> alone_share_;  // per node a: S_aa / raw_a, its pivot share alone
    std::size_t stride_ = 0;
    std::vector<double> dense_, dense_diagonal_, dense_raw_;
    std::vector<wide> unit_;
    std::vector<double> screen_scratch_;
    std::vector<const double*> screen_rows_;
    int screen_unit_ = -1;  // the vector unit of the brackets, once asked
    std::vector<double> design_;  // scratch of a row fit
    std::vector<double> scratch_scores_;
};

}  // namespace quillet

#endif
