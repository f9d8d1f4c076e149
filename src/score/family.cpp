// Node scores on any parent set from the cross-products (see family.h).
#include "score/family.h"

#include <cmath>

#include "score/local_score.h"

namespace quillet {

// Grows a Cholesky factor one parent at a time and turns the resulting residual sum into a score.
// try_parent solves for the next factor row into w_, and push calls it and copies that scratch
// into l_ and z_ before another trial overwrites it. rss_at_ and kind_at_ keep one entry per
// prefix, the empty one included, so pop only reads back the previous fit. try_parent writes w_
// although it is const, so threads must not share a family_fit.
family_fit::family_fit(const cross_products& stats, int node, int capacity)
    : stats_(&stats), stride_(static_cast<std::size_t>(capacity > 0 ? capacity : 0)) {
    parents_.reserve(stride_);
    l_.assign(stride_ * stride_, 0.0L);
    z_.assign(stride_, 0.0L);
    rss_at_.reserve(stride_ + 1);
    kind_at_.reserve(stride_ + 1);
    w_.assign(stride_, 0.0L);
    reset(node);
}

// l_ and z_ keep stale cells, which is harmless: push writes row k before any later trial reads
// it.
void family_fit::reset(int node) {
    node_ = node;
    parents_.clear();
    rss_at_.clear();
    kind_at_.clear();
    rss_ = stats_->at(node, node);
    kind_ = kind_of(rss_, 0);
    rss_at_.push_back(rss_);
    kind_at_.push_back(kind_);
}

family_kind family_fit::kind_of(wide rss, int k) const {
    // k parents and the intercept are k + 1 coefficients, so 3 parents need at least 4
    // observations.
    if (stats_->observations() < k + 1) return family_kind::unsolvable;
    // The negated comparison also reads a NaN or a residual sum rounded below zero as exact.
    if (stats_->degenerate(node_) || !(rss > exact_share * stats_->at(node_, node_)))
        return family_kind::exact;
    return family_kind::ordinary;
}

family_kind family_fit::try_parent(int parent, wide* rss) const {
    const int k = size();
    *rss = rss_;
    // An unsolvable list has no factor row for its last parent, so nothing longer can be solved
    // from it.
    if (kind_ == family_kind::unsolvable || stats_->degenerate(parent))
        return family_kind::unsolvable;
    // w = L^-1 S[P, a], pivot d = S_aa - w'w, and the response's new element
    // (S_ay - w'z) / sqrt(d).
    const wide saa = stats_->at(parent, parent);
    wide d = saa;
    wide s = stats_->at(parent, node_);
    for (int i = 0; i < k; ++i) {
        const wide* li = &l_[static_cast<std::size_t>(i) * stride_];
        wide v = stats_->at(parents_[static_cast<std::size_t>(i)], parent);
        for (int m = 0; m < i; ++m) v -= li[m] * w_[static_cast<std::size_t>(m)];
        v /= li[i];
        w_[static_cast<std::size_t>(i)] = v;
        d -= v * v;
        s -= v * z_[static_cast<std::size_t>(i)];
    }
    // With S_aa = 50 the pivot must exceed 5e-11; passing also keeps d positive for the division
    // here and the square root in push.
    if (!(d > collinear_share * saa)) return family_kind::unsolvable;
    // For a first parent with S_yy = 10, S_aa = 4 and S_ay = 6, this leaves 10 - 36/4 = 1.
    const wide longer = rss_ - s * s / d;
    *rss = longer;
    if (kind_ == family_kind::exact) return stats_->observations() < k + 2 ? family_kind::unsolvable
                                                                           : family_kind::exact;
    return kind_of(longer, k + 1);
}

void family_fit::push(int parent) {
    const int k = size();
    if (static_cast<std::size_t>(k) >= stride_) grow();
    wide longer = 0;
    const family_kind kind = try_parent(parent, &longer);
    // Appended even when unsolvable, so that each push is undone by one pop.
    parents_.push_back(parent);
    if (kind != family_kind::unsolvable) {
        // try_parent left w = L^-1 S[P, a] in the scratch.
        wide* row = &l_[static_cast<std::size_t>(k) * stride_];
        wide d = stats_->at(parent, parent);
        wide s = stats_->at(parent, node_);
        for (int i = 0; i < k; ++i) {
            row[i] = w_[static_cast<std::size_t>(i)];
            d -= row[i] * row[i];
            s -= row[i] * z_[static_cast<std::size_t>(i)];
        }
        row[k] = std::sqrt(d);
        z_[static_cast<std::size_t>(k)] = s / row[k];
        rss_ = longer;
    }
    kind_ = kind;
    rss_at_.push_back(rss_);
    kind_at_.push_back(kind_);
}

void family_fit::grow() {
    const std::size_t wider = stride_ > 0 ? 2 * stride_ : 4;
    std::vector<wide> l(wider * wider, 0.0L);
    // Cells move with the stride, (2, 1) from 9 to 17 when it goes from 4 to 8, so a plain resize
    // would scramble the rows.
    for (std::size_t i = 0; i < parents_.size(); ++i)
        for (std::size_t j = 0; j <= i; ++j) l[i * wider + j] = l_[i * stride_ + j];
    l_.swap(l);
    z_.resize(wider, 0.0L);
    w_.resize(wider, 0.0L);
    stride_ = wider;
}

void family_fit::pop() {
    if (parents_.empty()) return;
    parents_.pop_back();
    rss_at_.pop_back();
    kind_at_.pop_back();
    rss_ = rss_at_.back();
    kind_ = kind_at_.back();
}

double family_scorer::score_of(family_kind kind, wide rss, int k) const {
    if (kind == family_kind::unsolvable) return std::numeric_limits<double>::infinity();
    if (kind == family_kind::exact) return -std::numeric_limits<double>::infinity();
    const wide obs = stats_.observations();
    return local_score::score(static_cast<double>(local_score::data_term(obs, rss)), penalty_(k));
}

double family_scorer::exact_fit_score(int node, int k) const {
    const wide obs = stats_.observations();
    wide floor = exact_share * stats_.at(node, node);
    // A constant node has a zero floor, whose logarithm would be -Inf.
    if (!(floor > 0)) floor = std::numeric_limits<double>::min();
    return local_score::score(static_cast<double>(local_score::data_term(obs, floor)), penalty_(k));
}

double family_scorer::score(int node, const int* parents, int k) const {
    family_fit fit(stats_, node, k);
    for (int c = 0; c < k; ++c) fit.push(parents[c]);
    return score(fit);
}

}  // namespace quillet
