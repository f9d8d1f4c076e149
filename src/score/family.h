// The score of a node on any set of parents (a "family"), from the centred
// cross-products of the data alone: the searches that compare many parent
// sets per node (the exact search, the order search) score them here.
//
// The regression of y on an intercept and the parents P leaves the residual
// sum RSS = S_yy - S_yP S_PP^-1 S_Py, which the Cholesky factor L of S_PP
// gives as S_yy - z'z with z = L^-1 S_Py.  A `family_fit` keeps that factor
// for a list of parents that grows and shrinks at its end, so one more parent
// costs O(k^2) and trying one without adding it costs the same.  The node
// score is n log(RSS / n) + penalty(k) (score/penalty.h), lower is better.
//
// Two fits are not ordinary and are read the same way in any units:
//   unsolvable  a parent whose centred sum of squares the parents before it
//               leave at most `collinear_share` of (it is, to rounding, a
//               linear combination of them, or constant), or fewer
//               observations than coefficients: score +Inf;
//   exact       a residual sum at most `exact_share` of the response's
//               centred sum of squares (nothing but rounding is left; a
//               constant response has none at all): score -Inf.
// Both shares are free of the units, so rescaling a column changes no
// reading, and a score within rounding is what rescaling changes at most.
#ifndef QUILLET_SCORE_FAMILY_H
#define QUILLET_SCORE_FAMILY_H

#include <limits>
#include <vector>

#include "score/cross_products.h"
#include "score/penalty.h"

namespace quillet {

constexpr wide collinear_share = 1e-12L;
constexpr wide exact_share = 1e-13L;

enum class family_kind { ordinary, unsolvable, exact };

// The regression of one node on a list of parents that grows and shrinks at
// its end.  Node numbers are 1-based.  The factor of a list depends on the
// order of its parents only through rounding; callers that must give the same
// result for every column order add the parents in an order of their own
// that does not depend on the columns (their node numbers once the columns
// are in a canonical order).
class family_fit {
public:
    family_fit() = default;
    // A fit of `node` on no parents, with room for `capacity` parents (more
    // are taken too, at the cost of reallocating).
    family_fit(const cross_products& stats, int node, int capacity);
    // Starts again with `node` on no parents (the room is kept).
    void reset(int node);

    int node() const { return node_; }
    int size() const { return static_cast<int>(parents_.size()); }
    int parent(int c) const { return parents_[static_cast<std::size_t>(c)]; }  // 0-based position
    const std::vector<int>& parents() const { return parents_; }
    family_kind kind() const { return kind_; }
    // Residual sum of squares of the current list (meaningful when ordinary
    // or exact).
    wide rss() const { return rss_; }

    // What appending `parent` would give, without appending it: the kind of
    // the longer fit and its residual sum.  O(k^2).
    family_kind try_parent(int parent, wide* rss) const;
    // Appends `parent`.  O(k^2).
    void push(int parent);
    // Drops the last parent.  O(1).
    void pop();

private:
    family_kind kind_of(wide rss, int k) const;
    void grow();  // doubles the room for parents

    const cross_products* stats_ = nullptr;
    int node_ = 0;
    std::vector<int> parents_;
    std::vector<wide> l_;      // row i holds row i of L (i + 1 cells used), stride capacity
    std::vector<wide> z_;      // L^-1 S[P, y]
    std::vector<wide> rss_at_; // residual sum after each prefix of the list
    std::vector<family_kind> kind_at_;
    mutable std::vector<wide> w_;  // scratch of try_parent
    std::size_t stride_ = 0;
    wide rss_ = 0;
    family_kind kind_ = family_kind::ordinary;
};

class family_scorer {
public:
    family_scorer(const cross_products& stats, const penalty_table& penalty)
        : stats_(stats), penalty_(penalty) {}

    int nodes() const { return stats_.nodes(); }
    wide observations() const { return stats_.observations(); }
    const cross_products& statistics() const { return stats_; }
    const penalty_table& penalty() const { return penalty_; }

    // The score of a fit of a given kind and residual sum with k parents:
    // +Inf unsolvable, -Inf exact, else n log(RSS / n) + penalty(k).
    double score_of(family_kind kind, wide rss, int k) const;
    double score(const family_fit& fit) const {
        return score_of(fit.kind(), fit.rss(), fit.size());
    }
    // The score of `node` on `parents` (k of them), formed from scratch in
    // the order given: O(k^3).
    double score(int node, const int* parents, int k) const;

    // The score a search that adds node scores gives an exact fit of `node`
    // on k parents: that of the largest residual sum still read as exact,
    // exact_share of the node's centred sum of squares (for a constant node
    // the least positive double).  Finite, so that a graph holding an exact
    // fit still has the rest of its nodes compared by their scores, and
    // below the score of any ordinary fit of the node with as many parents.
    double exact_fit_score(int node, int k) const;
    // score(fit), with exact_fit_score for an exact fit.
    double summed_score(const family_fit& fit) const {
        return fit.kind() == family_kind::exact ? exact_fit_score(fit.node(), fit.size()) : score(fit);
    }

private:
    const cross_products& stats_;
    const penalty_table& penalty_;
};

}  // namespace quillet

#endif
