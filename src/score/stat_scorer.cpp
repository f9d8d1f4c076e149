// Node regressions from the centred cross-products.  The regression of y on an
// intercept and the parents P has the residual sum of squares of y on the
// centred parents, S_yy - S_yP S_PP^-1 S_Py; with the Cholesky factor L of
// S_PP and z = L^-1 S_Py that is S_yy - z'z, the last pivot of the factor of
// the block augmented with y.  Everything is carried in extended precision.
//
// What the statistics cannot resolve goes to the rows: the rounding of a
// pivot d_i (the part of parent i's sum of squares that the parents before it
// leave) and of the residual sum grows with S_ii / d_i and S_yy / rss, so a
// regression is trusted only while (d_i / S_ii) * (rss / S_yy) stays above
// trust_share for every parent; below that the row path's own normal
// equations are what decide whether the fit is solvable, and only the rows can
// reproduce its answer.  The search reads a row fit as unsolvable when a pivot
// of its normal equations (formed about zero) falls to collinear_ratio of the
// column's sum of squares about zero, and as exact when the residual sum
// falls to no_residual_ratio of the response's; a regression within
// rule_margin of either line is handed to the rows as well.
//
// Going its own way, the scorer reads every fit from the statistics as the
// exact and order searches do (score/family.h): unsolvable when a pivot
// falls to collinear_share of its parent's centred sum of squares, exact when
// the residual sum falls to exact_share of the response's.  Those shares read
// the same in any units and for any column means, which the row path's
// tests, made about zero, do not.
#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

#include "score/family.h"
#include "score/local_score.h"
#include "score/scorers.h"

namespace quillet {

const dataset& row_fallback::rows() {
    if (ready_) return rows_;
    if (source_ != nullptr) {
        rows_ = source_->rows();
        ready_ = true;
        return rows_;
    }
    // The resample as the row path draws it: row r of the copy is row
    // drawn[r] of the original, then standardised in place when asked.
    const int n = original_.n > 0 ? original_.n : 0;
    const int p = original_.p > 0 ? original_.p : 0;
    resample_.assign(static_cast<std::size_t>(n) * p, 0.0);
    for (int c = 1; c <= p; ++c)
        for (int r = 0; r < n; ++r)
            resample_[static_cast<std::size_t>(cell(r + 1, c, n))] =
                original_.values[cell(drawn_[r] + 1, c, original_.n)];
    if (standardise_) quillet::data_stdize(&original_.n, &original_.p, resample_.data(),
                                           resample_.data());
    rows_ = dataset{original_.n, original_.p, resample_.data()};
    ready_ = true;
    return rows_;
}

stat_scorer::stat_scorer(const cross_products& stats, row_fallback& rows, score_settings settings,
                         const penalty_table* penalty)
    : stats_(stats), rows_(rows), settings_(settings), penalty_(penalty),
      log_observations_(std::log(stats.observations())) {
    if (penalty_ != nullptr) settings_.score_type = 2;
    const std::size_t p = static_cast<std::size_t>(stats.nodes());
    factors_.resize(p);
    drops_.resize(p);
    list_.resize(p);
    w_.resize(p);
    order_.resize(p);
    stale_order_.resize(p);
    row_score_.assign(p, 0.0);
    stale_score_.assign(p, 0.0);
    row_ready_.assign(p, 0);
    stale_ready_.assign(p, 0);
    scratch_scores_.assign(p, 0.0);
}

void stat_scorer::follow_rows(bool follow) {
    if (follow == follow_rows_) return;
    follow_rows_ = follow;
    // Factors and the screen's copy read the columns by the mode's rules.
    const std::size_t p = factors_.size();
    factors_.assign(p, factor{});
    drops_.assign(p, {});
    dense_.clear();
    bound_ = -1.0;
}

bool stat_scorer::trusted(int k, int node, wide rss, wide worst, wide worst_raw) const {
    const wide syy = stats_.at(node, node);
    if (!follow_rows_) return stats_.observations() >= k + 1 && !stats_.degenerate(node) &&
                              rss > exact_share * syy && worst > collinear_share;
    return stats_.observations() > k + 1 && !stats_.rounded_away(node) && syy > 0 && rss > 0 &&
           worst * rss > trust_share * syy &&
           worst_raw > rule_margin * static_cast<wide>(collinear_ratio) &&
           rss > rule_margin * static_cast<wide>(no_residual_ratio) * stats_.raw(node);
}

void stat_scorer::note_rounding(int node, wide rss, wide worst_raw) {
    const wide residual_share = rss / stats_.raw(node);
    if (worst_raw < least_pivot_share_ || residual_share < least_residual_share_ ||
        rss < least_rss_ || rss > largest_rss_) {
        least_pivot_share_ = std::min(least_pivot_share_, worst_raw);
        least_residual_share_ = std::min(least_residual_share_, residual_share);
        least_rss_ = std::min(least_rss_, rss);
        largest_rss_ = std::max(largest_rss_, rss);
        bound_ = -1.0;
        ++record_version_;
    }
}

fit stat_scorer::own_fit(int k, int node, wide rss) const {
    if (stats_.observations() < k + 1) return unsolvable_fit(k + 1);
    if (stats_.degenerate(node) || !(rss > exact_share * stats_.at(node, node)))
        return fit{SCORE_EXACT_FIT, 0};
    return fit{score_of(rss, k), 0};
}

double stat_scorer::rounding_scale() const {
    const wide obs = stats_.observations();
    if (!(largest_rss_ > 0) || !(obs > 0)) return 0.0;
    const wide pivots = 1 / std::sqrt(least_pivot_share_);
    const wide residuals = 1 / std::sqrt(least_residual_share_);
    const wide logs = std::max(std::fabs(local_score::log_ratio(obs, least_rss_)),
                               std::fabs(local_score::log_ratio(obs, largest_rss_)));
    const wide u = std::numeric_limits<double>::epsilon() / 2;
    return static_cast<double>(u * obs * (std::sqrt(obs) * (pivots + residuals) + logs + std::log(obs)));
}

// How far a node score from the statistics can lie from the row path's
// score of the same regression.  The row path forms the normal equations of
// the intercept and the raw columns in double precision and sums n squared
// residuals; its error in n log(RSS / n) grows with n sqrt(n) (the sums) times
// the loss of the Cholesky pivots against the raw sums of squares (1 / sqrt of
// the smallest d_i / raw_i) and of the residual sum against the response's raw
// sum of squares, plus the rounding of the score itself (n |log(RSS / n)|).
// The statistics' own error is far below it: their products are summed in
// double over blocks of 128 centred rows only, and in extended precision
// across the blocks and in every factor.  The scale tracks the extremes over
// every regression solved from the statistics so far (fits handed to the rows
// are the row path's numbers), so it covers every cached change.  Measured on 600 data sets (n 30 to 20000,
// means up to 1000 standard deviations, near-copies of columns with 1 - R^2
// down to 1e-12, scales 1e-3 to 1e3) the gap of a whole score change, two or
// four scores, never passed 1.5 times this scale; the bound takes 64 times it.
double stat_scorer::rounding_bound() const {
    if (!follow_rows_) return 0.0;
    if (bound_ < 0) bound_ = 64.0 * rounding_scale();
    return bound_;
}

void stat_scorer::set_table_orders(const dag& g) {
    for (int node = 1; node <= g.p; ++node) {
        std::vector<int>& order = order_[static_cast<std::size_t>(node - 1)];
        order.clear();
        for (int c = 1; c <= g.n_parents(node); ++c) order.push_back(g.parent(node, c));
    }
    std::fill(row_ready_.begin(), row_ready_.end(), 0);
}

void stat_scorer::refreshing(const dag& g, const oper& move) {
    const auto with = [&](int node, int added) {
        std::vector<int>& order = order_[static_cast<std::size_t>(node - 1)];
        order.clear();
        for (int c = 1; c <= g.n_parents(node); ++c) order.push_back(g.parent(node, c));
        order.push_back(added);
        row_ready_[static_cast<std::size_t>(node - 1)] = 0;
    };
    const auto without = [&](int node, int removed) {
        // The parents bic_del keeps: every one but `removed`, at most k - 1.
        std::vector<int>& order = order_[static_cast<std::size_t>(node - 1)];
        order.clear();
        const int k = g.n_parents(node);
        for (int c = 1; c <= k && static_cast<int>(order.size()) < k - 1; ++c)
            if (g.parent(node, c) != removed) order.push_back(g.parent(node, c));
        row_ready_[static_cast<std::size_t>(node - 1)] = 0;
    };
    if (move.type == OPER_ADD) with(move.to, move.from);
    if (move.type == OPER_DELETE) without(move.to, move.from);
    if (move.type == OPER_REVERSE) {
        without(move.to, move.from);
        with(move.from, move.to);
    }
}

void stat_scorer::rescore_kept_cache(const dag& g, double* node_score) {
    stale_order_.swap(order_);
    stale_score_.swap(row_score_);
    stale_ready_.swap(row_ready_);
    order_.resize(stale_order_.size());
    score_all(g, node_score);
    stale_active_ = true;
}

void stat_scorer::restore_row_orders(const row_orders& saved) {
    order_ = saved.order;
    std::fill(row_ready_.begin(), row_ready_.end(), 0);
    stale_active_ = false;
}

// bic_add's regression of `node` on the intercept and `order`, with the same
// design and the same call, so the same number.
double stat_scorer::fit_order(const std::vector<int>& order, int node) {
    const dataset& data = rows_.rows();
    const int rows = data.n;
    const int n_par = static_cast<int>(order.size());
    const int n_col = n_par + 1;
    const std::size_t length = rows > 0 ? static_cast<std::size_t>(rows) : 0;
    design_.resize(length * static_cast<std::size_t>(n_col));
    std::fill_n(design_.begin(), length, 1.0);
    for (int c = 0; c < n_par; ++c) {
        const double* column = data.column(order[static_cast<std::size_t>(c)]);
        std::copy(column, column + length, design_.begin() + static_cast<std::ptrdiff_t>((c + 1) * length));
    }
    double score = 0.0;
    int info = 0;
    if (over_limit(n_par)) return SCORE_UNSOLVABLE;
    quillet::bic_cal(&data.n, &n_col, &n_par, design_.data(), data.column(node),
                     &settings_.score_type, &score, &info, fit_rules::search);
    return penalty_ != nullptr ? with_penalty(score, *penalty_, n_par) : score;
}

double stat_scorer::kept_fit(const std::vector<std::vector<int>>& orders, std::vector<double>& scores,
                             std::vector<char>& ready, int node) {
    const std::size_t at = static_cast<std::size_t>(node - 1);
    if (!ready[at]) {
        scores[at] = fit_order(orders[at], node);
        ready[at] = 1;
    }
    return scores[at];
}

double stat_scorer::row_score(int node) { return kept_fit(order_, row_score_, row_ready_, node); }

double stat_scorer::row_score_in(const row_orders& saved, int node) {
    return fit_order(saved.order[static_cast<std::size_t>(node - 1)], node);
}

double stat_scorer::stale_row_score(int node) {
    return kept_fit(stale_order_, stale_score_, stale_ready_, node);
}

double stat_scorer::score_of(wide rss, int k) const {
    const wide obs = stats_.observations();
    const wide data = local_score::data_term(obs, rss);
    if (penalty_ != nullptr) return local_score::score(static_cast<double>(data), (*penalty_)(k));
    if (settings_.score_type == 1) return static_cast<double>(local_score::score(data, k * log_observations_));
    if (settings_.score_type == 2) return static_cast<double>(data);
    return 0.0;  // as bic_add leaves a score type it does not know
}

int stat_scorer::shared_rows(const factor& f, const int* list, int k) {
    if (!f.built) return 0;
    const int most = std::min({k, static_cast<int>(f.parents.size()), f.rows_done});
    int same = 0;
    while (same < most && f.parents[static_cast<std::size_t>(same)] == list[same]) ++same;
    return same;
}

void stat_scorer::factorise(const int* list, int k, int node, factor& out, int reuse) const {
    reuse = out.built ? std::max(0, std::min({reuse, k, out.rows_done})) : 0;
    const int old_k = static_cast<int>(out.parents.size());
    // The kept rows move from rows of old_k values to rows of k values, in
    // the order that reads every row before it is overwritten.
    if (k > old_k) {
        out.l.resize(static_cast<std::size_t>(k) * k);
        for (int i = reuse - 1; i > 0; --i)
            std::memmove(out.l.data() + static_cast<std::size_t>(i) * k,
                         out.l.data() + static_cast<std::size_t>(i) * old_k, sizeof(wide) * (i + 1));
    } else {
        for (int i = 1; i < reuse && k < old_k; ++i)
            std::memmove(out.l.data() + static_cast<std::size_t>(i) * k,
                         out.l.data() + static_cast<std::size_t>(i) * old_k, sizeof(wide) * (i + 1));
        out.l.resize(static_cast<std::size_t>(k) * k);
    }
    out.parents.assign(list, list + k);
    out.z.resize(static_cast<std::size_t>(k));
    out.worst_upto.resize(static_cast<std::size_t>(k));
    out.worst_raw_upto.resize(static_cast<std::size_t>(k));
    out.trusted = false;
    out.built = true;
    out.screen_ready = false;
    out.worst = reuse > 0 ? out.worst_upto[static_cast<std::size_t>(reuse - 1)] : 1;
    out.worst_raw = reuse > 0 ? out.worst_raw_upto[static_cast<std::size_t>(reuse - 1)] : 1;
    out.rows_done = reuse;
    wide* l = out.l.data();
    for (int i = reuse; i < k; ++i) {
        const int a = list[i];
        if (unusable(a)) return;
        wide* li = l + static_cast<std::size_t>(i) * k;
        for (int j = 0; j < i; ++j) {
            const wide* lj = l + static_cast<std::size_t>(j) * k;
            wide s = stats_.at(a, list[j]);
            for (int m = 0; m < j; ++m) s -= li[m] * lj[m];
            li[j] = s / lj[j];
        }
        const wide saa = stats_.at(a, a);
        wide d = saa;
        wide s = stats_.at(a, node);
        for (int m = 0; m < i; ++m) {
            d -= li[m] * li[m];
            s -= li[m] * out.z[static_cast<std::size_t>(m)];
        }
        if (!(d > (follow_rows_ ? 0 : collinear_share * saa))) return;
        out.worst = std::min(out.worst, d / saa);
        out.worst_raw = std::min(out.worst_raw, d / stats_.raw(a));
        out.worst_upto[static_cast<std::size_t>(i)] = out.worst;
        out.worst_raw_upto[static_cast<std::size_t>(i)] = out.worst_raw;
        li[i] = std::sqrt(d);
        out.z[static_cast<std::size_t>(i)] = s / li[i];
        out.rows_done = i + 1;
    }
    wide rss = stats_.at(node, node);
    for (int i = 0; i < k; ++i) rss -= out.z[static_cast<std::size_t>(i)] * out.z[static_cast<std::size_t>(i)];
    out.rss = rss;
    out.trusted = trusted(k, node, rss, out.worst, out.worst_raw);
}

const stat_scorer::factor& stat_scorer::factor_of(const dag& g, int node) {
    factor& f = factors_[static_cast<std::size_t>(node - 1)];
    const int k = g.n_parents(node);
    bool same = f.built && static_cast<int>(f.parents.size()) == k;
    for (int c = 1; same && c <= k; ++c) same = f.parents[static_cast<std::size_t>(c - 1)] == g.parent(node, c);
    if (!same) {
        for (int c = 1; c <= k; ++c) list_[static_cast<std::size_t>(c - 1)] = g.parent(node, c);
        factorise(list_.data(), k, node, f, shared_rows(f, list_.data(), k));
    }
    return f;
}

fit stat_scorer::from_rows_with(const dag& g, int node, int new_parent) {
    ++row_fits_;
    return rows().with_parent(g, node, new_parent);
}

fit stat_scorer::from_rows_without(const dag& g, int node, int old_parent) {
    ++row_fits_;
    return rows().without_parent(g, node, old_parent);
}

fit stat_scorer::current(const dag& g, int node) {
    if (over_limit(g.n_parents(node))) return fit{SCORE_UNSOLVABLE, 0};
    if (!stats_.finite()) return from_rows_with(g, node, 0);
    const factor& f = factor_of(g, node);
    const int k = static_cast<int>(f.parents.size());
    if (!follow_rows_) return f.rows_done < k ? unsolvable_fit(f.rows_done + 2) : own_fit(k, node, f.rss);
    if (!f.trusted) return from_rows_with(g, node, 0);
    note_rounding(node, f.rss, f.worst_raw);
    return fit{score_of(f.rss, k), 0};
}

fit stat_scorer::extended_fit(const dag& g, const factor& f, int node, int new_parent, wide d, wide s) {
    const int k = static_cast<int>(f.parents.size());
    if (!follow_rows_) {
        if (!(d > collinear_share * stats_.at(new_parent, new_parent))) return unsolvable_fit(k + 2);
        return own_fit(k + 1, node, f.rss - s * s / d);
    }
    if (!(d > 0)) return from_rows_with(g, node, new_parent);
    const wide rss = f.rss - s * s / d;
    const wide worst = std::min(f.worst, d / stats_.at(new_parent, new_parent));
    const wide worst_raw = std::min(f.worst_raw, d / stats_.raw(new_parent));
    if (!trusted(k + 1, node, rss, worst, worst_raw)) return from_rows_with(g, node, new_parent);
    note_rounding(node, rss, worst_raw);
    return fit{score_of(rss, k + 1), 0};
}

fit stat_scorer::with_parent(const dag& g, int node, int new_parent) {
    if (new_parent <= 0) return current(g, node);
    if (over_limit(g.n_parents(node) + 1)) return fit{SCORE_UNSOLVABLE, 0};
    if (!stats_.finite()) return from_rows_with(g, node, new_parent);
    if (unusable(new_parent)) {
        if (follow_rows_) return from_rows_with(g, node, new_parent);
        return unsolvable_fit(g.n_parents(node) + 2);
    }
    const factor& f = factor_of(g, node);
    if (!follow_rows_) {
        // An unsolvable design stays so with another column; an exact fit
        // is extended like any other.
        const int k = static_cast<int>(f.parents.size());
        if (f.rows_done < k) return unsolvable_fit(f.rows_done + 2);
        if (stats_.observations() < k + 2) return unsolvable_fit(k + 2);
    } else if (!f.trusted) {
        return from_rows_with(g, node, new_parent);
    }
    // One more column of the factor: w = L^-1 S[P, a], pivot d = S_aa - w'w,
    // and the response's new element (S_ay - w'z) / sqrt(d).
    const int k = static_cast<int>(f.parents.size());
    const wide* l = f.l.data();
    wide d = stats_.at(new_parent, new_parent);
    wide s = stats_.at(new_parent, node);
    for (int i = 0; i < k; ++i) {
        const wide* li = l + static_cast<std::size_t>(i) * k;
        wide v = stats_.at(f.parents[static_cast<std::size_t>(i)], new_parent);
        for (int m = 0; m < i; ++m) v -= li[m] * w_[static_cast<std::size_t>(m)];
        v /= li[i];
        w_[static_cast<std::size_t>(i)] = v;
        d -= v * v;
        s -= v * f.z[static_cast<std::size_t>(i)];
    }
    return extended_fit(g, f, node, new_parent, d, s);
}

fit stat_scorer::without_parent(const dag& g, int node, int old_parent) {
    const int k = g.n_parents(node);
    if (over_limit(k - 1)) return fit{SCORE_UNSOLVABLE, 0};
    if (!stats_.finite() || k == 0) return from_rows_without(g, node, old_parent);
    // The parents bic_del keeps: every one but old_parent, at most k - 1.
    int kept = 0;
    for (int c = 1; c <= k && kept < k - 1; ++c) {
        const int parent = g.parent(node, c);
        if (parent != old_parent) list_[static_cast<std::size_t>(kept++)] = parent;
    }
    std::vector<drop_factor>& drops = drops_[static_cast<std::size_t>(node - 1)];
    drop_factor* slot = nullptr;
    for (drop_factor& d : drops)
        if (d.dropped == old_parent) slot = &d;
    // Else the slot of a node that is no longer a parent, or a new one.
    for (std::size_t c = 0; slot == nullptr && c < drops.size(); ++c)
        if (!g.has_edge(drops[c].dropped, node)) slot = &drops[c];
    if (slot == nullptr) slot = &drops.emplace_back();
    slot->dropped = old_parent;
    factor& f = slot->f;
    factorise(list_.data(), kept, node, f, shared_rows(f, list_.data(), kept));
    if (!follow_rows_) return f.rows_done < kept ? unsolvable_fit(f.rows_done + 2) : own_fit(kept, node, f.rss);
    if (!f.trusted) return from_rows_without(g, node, old_parent);
    note_rounding(node, f.rss, f.worst_raw);
    return fit{score_of(f.rss, kept), 0};
}

void stat_scorer::score_all(const dag& g, double* node_score) {
    for (int node = 1; node <= g.p; ++node) node_score[node - 1] = current(g, node).score;
    set_table_orders(g);
    stale_active_ = false;
}

}  // namespace quillet
