// Brackets of the scores of a node's additions (stat_scorer::bracket_each_parent),
// in double precision, many candidates at once on the vector unit.
//
// with_parent extends the node's factor by a candidate parent a:
//   w = L^-1 S[P, a],  d = S_aa - w'w,  s = S_ay - w'z,  rss' = rss - s^2 / d,
// in extended precision, and scores n log(rss' / n) plus the penalty.  Here
// the same steps run in double, one candidate per vector lane, beside a
// bound on how far each value lies from what exact arithmetic gives on the
// same extended inputs (a running error analysis).  The extended computation
// lies within 1/2048 of that bound of the same exact value, so widening the
// bound by a hundredth brackets the extended result as well.
//
// The bound.  With u the unit roundoff of double and c = 1.1 (k + 8) u (the
// rounding of the inputs to double, sums of at most k + 1 rounded terms, and
// the reciprocal of each pivot), the error e_i of w_i obeys
//   e_i <= c r_i (|b_i| + sum_{m<i} |l_im| (|w_m| + e_m / c)),  r_i = 1 / l_ii,
// b = S[P, a]; by induction e_i <= c (P_i beta_i + Q_i omega_i), where beta_i
// is the largest |b_m| for m <= i, omega_i the largest |w_m| for m < i, and,
// once per factor,
//   P_i = r_i (1 + sum_{m<i} |l_im| P_m),  Q_i = r_i sum_{m<i} |l_im| (1 + Q_m).
// Then d is off by at most c (S_aa + w'w) + sum (2 |w_m| + e_m) e_m, s by at
// most c (|S_ay| + sum |w_m z_m|) + sum e_m |z_m|, and rss' lies between the
// extremes of rss - s^2 / d over those ranges.  No log is formed per
// candidate: with rho = rss' / rss, n log(rss' / n) = n log(rss / n) + n log(rho),
// and for every rho > 0
//   (rho - 1) min(rho + 1, 2) / (2 rho) <= log(rho) <= 2 (rho - 1) / min(rho + 1, 2),
// both within |log rho|^3 / 6 of it (about 1e-4 n for a fit that takes a
// tenth of the residual sum, 1e-10 n for one that takes a thousandth).
//
// Every column enters divided by the root of its centred sum of squares
// (the statistics of the columns scaled to unit spread, where S_aa = 1): the
// values of a pass are then of the order of one in any units, where the
// products of the raw sums would underflow or overflow double at scales of
// 1e-100 or 1e100.  Scaling changes no ratio the tests read (pivot shares,
// rho), and the residual sums of a node are in units of its own S_yy.
//
// A bracket is sure only when every test with_parent makes would pass for
// every value in it: a positive pivot, the fit trusted from the statistics,
// and none of the extremes of the rounding record moved, so that forming the
// fit later, or never, leaves every other number of the search as it is.
#include <algorithm>
#include <cmath>
#include <limits>

#include "score/block_products.h"
#include "score/family.h"
#include "score/local_score.h"
#include "score/scorers.h"
#include "score/vector_lanes.h"

namespace quillet {

namespace {

constexpr double unit = std::numeric_limits<double>::epsilon() / 2;
constexpr double widen = 1 + 32 * unit;   // past the rounding of a few operations, up
constexpr double narrow = 1 - 32 * unit;  // and down
constexpr double beyond = 1 + 1e-9;       // a threshold of with_parent, passed with room
constexpr int max_lanes = 8;

// Where the factor's double copy keeps its parts (factor::screen).
struct screen_layout {
    int k;
    std::size_t l() const { return 0; }
    std::size_t inverse() const { return static_cast<std::size_t>(k) * k; }
    std::size_t z() const { return inverse() + k; }
    std::size_t z_abs() const { return z() + k; }
    std::size_t p_coef() const { return z_abs() + k; }
    std::size_t q_coef() const { return p_coef() + k; }
    std::size_t scalars() const { return q_coef() + k; }
    std::size_t size() const { return scalars() + 5; }
};
enum scalar_slot { rss_slot, inverse_rss_slot, log_rss_slot, worst_slot, worst_raw_slot };

// One run of candidates of one node.
struct bracket_job {
    int k = 0;
    std::size_t first = 0;  // 0-based column of the first candidate
    int count = 0;
    const double* const* rows = nullptr;  // the parents' rows
    const double* row_y = nullptr;
    const double* diagonal = nullptr;
    const double* raw = nullptr;
    const double* l = nullptr;
    const double* inverse = nullptr;
    const double* z = nullptr;
    const double* z_abs = nullptr;
    const double* p_coef = nullptr;
    const double* q_coef = nullptr;
    double c = 0.0;
    double rss = 0.0, inverse_rss = 0.0, log_rss = 0.0, worst = 1.0, worst_raw = 1.0;
    double observations = 0.0, penalty = 0.0, margin_base = 0.0;
    double cubic_limit = 0.0;  // n (1 - rho)^3 past which the logs are formed
    double pivot_floor = 0.0, rss_floor = 0.0, trust_floor = 0.0;
};

template <class V>
QUILLET_ALWAYS_INLINE void absolute(V& out, const V& x) {
    out = x < 0.0 ? -x : x;
}
// The smaller of each pair; a NaN in `y` is kept (so that it fails every test).
template <class V>
QUILLET_ALWAYS_INLINE void smaller(V& out, const V& x, const V& y) {
    out = x < y ? x : y;
}
template <class V>
QUILLET_ALWAYS_INLINE void larger(V& out, const V& x, const V& y) {
    out = x > y ? x : y;
}

template <class V, int lanes>
QUILLET_ALWAYS_INLINE void brackets_on(const bracket_job& job, score_bracket* out, double* w) {
    const int k = job.k;
    const V zero{};
    const V two = zero + 2.0;
    const double per_unit = job.observations * unit * 16.0;
    for (int a0 = 0; a0 < job.count; a0 += lanes) {
        const std::size_t at = job.first + static_cast<std::size_t>(a0);
        V beta = zero, omega = zero, q = zero, sz = zero, wz = zero, ed = zero, es = zero;
        V b, t, wi, wm, aw, e;
        for (int i = 0; i < k; ++i) {
            load_lanes(b, job.rows[i] + at);
            t = b;
            const double* li = job.l + static_cast<std::size_t>(i) * k;
            for (int m = 0; m < i; ++m) {
                load_lanes(wm, w + static_cast<std::size_t>(m) * lanes);
                t -= li[m] * wm;
            }
            wi = t * job.inverse[i];
            store_lanes(w + static_cast<std::size_t>(i) * lanes, wi);
            absolute(aw, b);
            larger(beta, beta, aw);
            e = job.c * (job.p_coef[i] * beta + job.q_coef[i] * omega);
            absolute(aw, wi);
            larger(omega, omega, aw);
            q += wi * wi;
            sz += wi * job.z[i];
            wz += aw * job.z_abs[i];
            ed += (2.0 * aw + e) * e;
            es += e * job.z_abs[i];
        }
        V diag, y, raw;
        load_lanes(diag, job.diagonal + at);
        load_lanes(y, job.row_y + at);
        load_lanes(raw, job.raw + at);
        const V d = diag - q;
        const V s = y - sz;
        V y_abs, s_abs;
        absolute(y_abs, y);
        absolute(s_abs, s);
        const V d_error = 1.01 * (job.c * (diag + q) + ed);
        const V s_error = 1.01 * (job.c * (y_abs + wz) + es);
        const V d_low = (d - d_error) * narrow;
        const V d_high = (d + d_error) * widen;
        const V s_high = (s_abs + s_error) * widen;
        V s_low;
        larger(s_low, (s_abs - s_error) * narrow, zero);
        const V gain_high = s_high * s_high / d_low * widen;
        const V gain_low = s_low * s_low / d_high * narrow;
        const V rss_low = (job.rss * narrow - gain_high) * narrow;
        const V rss_high = (job.rss * widen - gain_low) * widen;
        V pivot_share, share;
        smaller(share, zero + job.worst, d_low / diag);
        const V pivot_low = d_low / raw * narrow;
        smaller(pivot_share, zero + job.worst_raw, pivot_low);
        const auto sure = (d_low > 0.0) & (rss_low > job.rss_floor) & (pivot_share > job.pivot_floor) &
                          (share * narrow * rss_low > job.trust_floor);
        const V rho_low = rss_low * job.inverse_rss * narrow;
        const V rho_high = rss_high * job.inverse_rss * widen;
        V low_factor, high_factor;
        smaller(low_factor, rho_low + 1.0, two);
        smaller(high_factor, rho_high + 1.0, two);
        const V log_low = (rho_low - 1.0) * low_factor / (2.0 * rho_low);
        const V log_high = 2.0 * (rho_high - 1.0) / high_factor;
        V log_low_abs, log_high_abs;
        absolute(log_low_abs, log_low);
        absolute(log_high_abs, log_high);
        const V spread = job.margin_base + per_unit / rho_low;
        const V low = job.observations * (job.log_rss + log_low) + job.penalty -
                      (spread + per_unit * log_low_abs);
        const V high = job.observations * (job.log_rss + log_high) + job.penalty +
                       (spread + per_unit * log_high_abs);
        for (int lane = 0; lane < lanes && a0 + lane < job.count; ++lane) {
            score_bracket& out_lane = out[a0 + lane];
            if constexpr (lanes == 1) {
                out_lane = score_bracket{low, high, rss_low, rss_high, pivot_low, sure != 0};
            } else {
                out_lane = score_bracket{low[lane], high[lane], rss_low[lane], rss_high[lane],
                                         pivot_low[lane], sure[lane] != 0};
            }
            if (!out_lane.sure) continue;
            // A fit that takes much of the residual sum: its logs formed,
            // for a bracket as narrow as the others'.
            double rho = 0.0, rho_up = 0.0, spread_lane = 0.0;
            if constexpr (lanes == 1) {
                rho = rho_low;
                rho_up = rho_high;
                spread_lane = spread;
            } else {
                rho = rho_low[lane];
                rho_up = rho_high[lane];
                spread_lane = spread[lane];
            }
            const double gone = 1.0 - rho;
            if (!(job.observations * gone * gone * gone > job.cubic_limit)) continue;
            const double at_low = std::log(rho), at_high = std::log(rho_up);
            const double low_log = at_low - 4 * unit * std::fabs(at_low);
            const double high_log = at_high + 4 * unit * std::fabs(at_high);
            out_lane.low = local_score::score(local_score::data_term_of_log(job.observations, job.log_rss + low_log),
                                              job.penalty) -
                           (spread_lane + per_unit * std::fabs(low_log));
            out_lane.high = local_score::score(local_score::data_term_of_log(job.observations, job.log_rss + high_log),
                                               job.penalty) +
                            (spread_lane + per_unit * std::fabs(high_log));
        }
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
typedef double screen_lanes8 __attribute__((vector_size(64)));
typedef double screen_lanes4 __attribute__((vector_size(32)));
typedef double screen_lanes2 __attribute__((vector_size(16)));

__attribute__((target("avx512f"))) void brackets_avx512(const bracket_job& job, score_bracket* out,
                                                       double* w) {
    brackets_on<screen_lanes8, 8>(job, out, w);
}
__attribute__((target("avx2,fma"))) void brackets_avx2(const bracket_job& job, score_bracket* out,
                                                      double* w) {
    brackets_on<screen_lanes4, 4>(job, out, w);
}
void brackets_plain(const bracket_job& job, score_bracket* out, double* w) {
    brackets_on<screen_lanes2, 2>(job, out, w);
}
#else
void brackets_plain(const bracket_job& job, score_bracket* out, double* w) {
    brackets_on<double, 1>(job, out, w);
}
#endif

}  // namespace

void stat_scorer::form_dense() {
    const std::size_t p = static_cast<std::size_t>(stats_.nodes());
    // Whole vectors may be read past the last column.
    stride_ = (p + max_lanes - 1) / max_lanes * max_lanes + max_lanes;
    dense_.assign(p * stride_, 0.0);
    dense_diagonal_.assign(stride_, 0.0);
    dense_raw_.assign(stride_, 0.0);
    alone_share_.assign(p, 0);
    unit_.assign(p, 1.0L);
    for (std::size_t j = 0; j < p; ++j) {
        const wide sjj = stats_.at(static_cast<int>(j) + 1, static_cast<int>(j) + 1);
        if (sjj > 0) unit_[j] = std::sqrt(sjj);
    }
    for (std::size_t j = 0; j < p; ++j) {
        const int node = static_cast<int>(j) + 1;
        const wide* column = stats_.address(1, node);
        for (std::size_t i = 0; i <= j; ++i) {
            const double v = static_cast<double>(column[i] / (unit_[i] * unit_[j]));
            dense_[j * stride_ + i] = v;
            dense_[i * stride_ + j] = v;
        }
        dense_diagonal_[j] = dense_[j * stride_ + j];
        // with_parent's pivot share of a first parent: its d is S_aa itself.
        alone_share_[j] = stats_.at(node, node) / stats_.raw(node);
        dense_raw_[j] = unusable(node) ? std::numeric_limits<double>::quiet_NaN()
                        : follow_rows_ ? static_cast<double>(stats_.raw(node) / (unit_[j] * unit_[j]))
                                       : 1.0;
    }
}

const std::vector<double>& stat_scorer::screen_of(factor& f, int node) {
    if (f.screen_ready) return f.screen;
    const int k = static_cast<int>(f.parents.size());
    const screen_layout at{k};
    std::vector<double>& out = f.screen;
    out.assign(at.size(), 0.0);
    // Each coefficient rounded up past the rounding of its own sum.
    const double up = 1 + 4 * (k + 2) * unit;
    // The factor of the scaled statistics: row i of L divided by the unit
    // of parent i, z by the unit of the response, rss by its square.
    const wide unit_y = unit_[static_cast<std::size_t>(node - 1)];
    for (int i = 0; i < k; ++i) {
        const wide* li = f.l.data() + static_cast<std::size_t>(i) * k;
        const wide unit_i = unit_[static_cast<std::size_t>(f.parents[static_cast<std::size_t>(i)] - 1)];
        double sum_p = 0.0, sum_q = 0.0;
        for (int m = 0; m < i; ++m) {
            const double l = static_cast<double>(li[m] / unit_i);
            out[at.l() + static_cast<std::size_t>(i) * k + m] = l;
            sum_p += std::fabs(l) * out[at.p_coef() + m];
            sum_q += std::fabs(l) * (1.0 + out[at.q_coef() + m]);
        }
        const double inverse = static_cast<double>(unit_i / li[i]);
        out[at.inverse() + i] = inverse;
        out[at.p_coef() + i] = inverse * (1.0 + sum_p) * up;
        out[at.q_coef() + i] = inverse * sum_q * up;
        const double z = static_cast<double>(f.z[static_cast<std::size_t>(i)] / unit_y);
        out[at.z() + i] = z;
        out[at.z_abs() + i] = std::fabs(z);
    }
    const wide scaled_rss = f.rss / (unit_y * unit_y);
    const wide obs = stats_.observations();
    out[at.scalars() + rss_slot] = static_cast<double>(scaled_rss);
    out[at.scalars() + inverse_rss_slot] = static_cast<double>(1 / scaled_rss);
    out[at.scalars() + log_rss_slot] = static_cast<double>(local_score::log_ratio(obs, f.rss));
    out[at.scalars() + worst_slot] = static_cast<double>(f.worst);
    // The pivot share the mode's rules read.
    out[at.scalars() + worst_raw_slot] = static_cast<double>(follow_rows_ ? f.worst_raw : f.worst);
    f.screen_ready = true;
    return out;
}

void stat_scorer::set_record_floors(int node) {
    const factor& f = factors_[static_cast<std::size_t>(node - 1)];
    record_node_ = node;
    record_seen_ = record_version_;
    record_.never = f.worst_raw < least_pivot_share_;
    record_.alone = f.parents.empty();
    record_.pivot_floor = beyond * static_cast<double>(least_pivot_share_);
    record_.pivot_factor = beyond * static_cast<double>(f.worst_raw);
    // In the units of the brackets' residual sums (the node's S_yy).
    const wide unit_y = unit_[static_cast<std::size_t>(node - 1)];
    const wide scale = unit_y * unit_y;
    record_.rss_floor = beyond * static_cast<double>(std::max(least_residual_share_ * stats_.raw(node), least_rss_) / scale);
    // The new fit's residual sum is at most the factor's.
    record_.rss_ceiling = f.rss <= largest_rss_ ? std::numeric_limits<double>::infinity()
                                                : static_cast<double>(largest_rss_ / scale) / beyond;
}

bool stat_scorer::bracket_each_parent(const dag& g, int node, int first, int last,
                                      score_bracket* out) {
    const int count = last - first + 1;
    if (count <= 0) return false;
    // The bound covers the extended fit only when it carries at least 11
    // more bits than double (see the head of this file).
    if (std::numeric_limits<wide>::digits < std::numeric_limits<double>::digits + 11) return false;
    const int k = g.n_parents(node);
    const wide obs = stats_.observations();
    const bool known_score = penalty_ != nullptr || settings_.score_type == 1 || settings_.score_type == 2;
    if (!stats_.finite() || over_limit(k + 1) || !known_score || !(obs > k + 2)) return false;
    factor& f = factors_[static_cast<std::size_t>(node - 1)];
    factor_of(g, node);
    if (!f.trusted || !(f.rss > 0)) return false;
    if (dense_.empty()) form_dense();
    if (screen_unit_ < 0) screen_unit_ = static_cast<int>(widest_vector_unit());
    const std::vector<double>& screen = screen_of(f, node);
    const screen_layout at{k};

    bracket_job job;
    job.k = k;
    job.first = static_cast<std::size_t>(first - 1);
    job.count = count;
    screen_rows_.resize(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i)
        screen_rows_[static_cast<std::size_t>(i)] =
            &dense_[static_cast<std::size_t>(f.parents[static_cast<std::size_t>(i)] - 1) * stride_];
    job.rows = screen_rows_.data();
    job.row_y = &dense_[static_cast<std::size_t>(node - 1) * stride_];
    job.diagonal = dense_diagonal_.data();
    job.raw = dense_raw_.data();
    job.l = screen.data() + at.l();
    job.inverse = screen.data() + at.inverse();
    job.z = screen.data() + at.z();
    job.z_abs = screen.data() + at.z_abs();
    job.p_coef = screen.data() + at.p_coef();
    job.q_coef = screen.data() + at.q_coef();
    job.c = 1.1 * (k + 8) * unit;
    job.rss = screen[at.scalars() + rss_slot];
    job.inverse_rss = screen[at.scalars() + inverse_rss_slot];
    job.log_rss = screen[at.scalars() + log_rss_slot];
    job.worst = screen[at.scalars() + worst_slot];
    job.worst_raw = screen[at.scalars() + worst_raw_slot];
    job.observations = static_cast<double>(obs);
    if (penalty_ != nullptr) job.penalty = (*penalty_)(k + 1);
    else if (settings_.score_type == 1) job.penalty = static_cast<double>((k + 1) * log_observations_);
    job.margin_base = job.observations * unit * (16.0 + 16.0 * std::fabs(job.log_rss)) +
                      16.0 * unit * std::fabs(job.penalty);
    // with_parent's tests, each passed with room for the rounding of the
    // thresholds; residual sums in units of the node's S_yy.
    const wide unit_y = unit_[static_cast<std::size_t>(node - 1)];
    const wide scale = unit_y * unit_y;
    if (follow_rows_) {
        job.pivot_floor = beyond * static_cast<double>(rule_margin * static_cast<wide>(collinear_ratio));
        job.rss_floor = beyond * static_cast<double>(rule_margin * static_cast<wide>(no_residual_ratio) *
                                                     stats_.raw(node) / scale);
        job.trust_floor = beyond * static_cast<double>(trust_share * stats_.at(node, node) / scale);
    } else {
        // The scorer's own reading: an ordinary fit of family.h.
        job.pivot_floor = beyond * static_cast<double>(collinear_share);
        job.rss_floor = beyond * static_cast<double>(exact_share * stats_.at(node, node) / scale);
        job.trust_floor = 0.0;
    }
    // The rational bounds of the log lie within n |log rho|^3 / 6 of it.
    job.cubic_limit = 0.003;
    record_node_ = 0;

    screen_scratch_.resize(static_cast<std::size_t>(k > 0 ? k : 1) * max_lanes);
    double* w = screen_scratch_.data();
    const auto chosen = static_cast<vector_unit>(screen_unit_);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (chosen == vector_unit::avx512) brackets_avx512(job, out, w);
    else if (chosen == vector_unit::avx2) brackets_avx2(job, out, w);
    else brackets_plain(job, out, w);
#else
    (void)chosen;
    brackets_plain(job, out, w);
#endif
    return true;
}

}  // namespace quillet
