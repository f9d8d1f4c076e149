// Candidate parents of the order search (see candidates.h).
#include "order/candidates.h"

#include <algorithm>
#include <cmath>

#include "score/local_score.h"

namespace quillet {

namespace {

// A pivot or residual below this share of its sum of squares is left alone:
// double precision no longer tells its partial sums from rounding there.
constexpr double trusted_share = 1e-11;

}  // namespace

// Reads only the cells with i <= j and writes each value to both mirrored places, so the result is
// exactly symmetric and a column can be read as a row.
std::vector<double> double_cross_products(const cross_products& stats) {
    const int p = stats.nodes();
    const std::size_t pu = static_cast<std::size_t>(p);
    std::vector<double> cov(pu * pu);
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= j; ++i) {
            const double v = static_cast<double>(stats.at(i, j));
            cov[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * pu] = v;
            cov[static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(i - 1) * pu] = v;
        }
    return cov;
}

// Grows a Cholesky factor one parent at a time for each response v and keeps the partial sums d
// and s current, so a trial parent costs a few operations instead of a refit. The picks are merged
// into two-way lists only once every node has had its turn. `cov` must hold p x p cells for the p
// of `rules`.
std::vector<std::vector<int>> choose_candidates(const family_scorer& scorer, const arc_rules& rules,
                                                const std::vector<double>& cov,
                                                const candidate_settings& settings, double tol,
                                                const host_hooks& host) {
    const int p = rules.p;
    std::vector<std::vector<int>> picked(static_cast<std::size_t>(p));
    // Returns p empty lists, even when `strongest` is positive.
    if (settings.most <= 0) return picked;
    const std::size_t pu = static_cast<std::size_t>(p);
    const double n = static_cast<double>(scorer.observations());
    const double tie = std::exp(-tol / n);  // rss factor of a score lower by tol
    const penalty_table& penalty = scorer.penalty();
    const int most = std::min(settings.most, rules.parent_limit());
    const auto s_at = [&](int i, int j) {
        return cov[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * pu];
    };
    // rows: row i of W = L^-1 S[P, .] for the i-th node taken; d and s: the
    // partial sums of squares and cross-products with the response.
    std::vector<double> rows, d(pu), s(pu);
    std::vector<char> taken(pu + 1, 0);
    std::vector<int> path;
    for (int v = 1; v <= p; ++v) {
        if (v % 64 == 0) check_interrupt(host);
        std::fill(taken.begin(), taken.end(), 0);
        taken[static_cast<std::size_t>(v)] = 1;
        // With no parents yet the partial sums are the full ones; each parent taken subtracts its
        // share below.
        for (int c = 1; c <= p; ++c) {
            d[static_cast<std::size_t>(c - 1)] = s_at(c, c);
            s[static_cast<std::size_t>(c - 1)] = s_at(c, v);
        }
        if (settings.strongest > 0) {
            // The strongest marginal associations: largest r^2, ties to the
            // lower node.
            std::vector<std::pair<double, int>> r2;
            for (int c = 1; c <= p; ++c) {
                if (c == v || rules.forbidden(c, v) || rules.forced(c, v)) continue;
                const double scc = s_at(c, c), svv = s_at(v, v), scv = s_at(c, v);
                // Negated so that an ascending sort puts the strongest first and the pair's node
                // number breaks ties. With scc = 4, svv = 9 and scv = 3 it gives -(3/4)(3/9) =
                // -0.25. A column with no variation gets 0.
                r2.emplace_back(scc > 0 && svv > 0 ? -(scv / scc) * (scv / svv) : 0.0, c);
            }
            // These nodes are not marked as taken, so the selection below may pick them again; the
            // merge at the end drops the repeats.
            const std::size_t keep = std::min(r2.size(), static_cast<std::size_t>(settings.strongest));
            std::partial_sort(r2.begin(), r2.begin() + static_cast<std::ptrdiff_t>(keep), r2.end());
            for (std::size_t i = 0; i < keep; ++i) picked[static_cast<std::size_t>(v - 1)].push_back(r2[i].second);
        }
        double rss = s_at(v, v);
        const double syy = rss;
        path.clear();
        rows.clear();
        // The forced parents first: they are in every set.
        std::vector<int> order;
        for (int u = 1; u <= p; ++u)
            if (u != v && rules.forced(u, v)) order.push_back(u);
        const std::size_t forced = order.size();
        int own = 0;  // picks of the selection itself
        for (std::size_t step = 0;; ++step) {
            int a = 0;
            // Forced parents skip the gain test, count towards neither `own` nor `picked`, and
            // only condition the picks that follow.
            if (step < forced) {
                a = order[step];
            } else {
                // The negated comparison also stops on a NaN, and on a response whose sum of
                // squares is zero.
                if (own >= most || !(rss > trusted_share * syy)) break;
                double best = rss;
                for (int c = 1; c <= p; ++c) {
                    if (taken[static_cast<std::size_t>(c)] || rules.forbidden(c, v)) continue;
                    const double dc = d[static_cast<std::size_t>(c - 1)];
                    // dc is what the parents taken so far leave unexplained of c. A nearly
                    // collinear c is skipped, as dividing by its dc would magnify rounding.
                    if (!(dc > trusted_share * s_at(c, c))) continue;
                    const double sc = s[static_cast<std::size_t>(c - 1)];
                    // The residual sum if c joined: rss = 10, sc = 6 and dc = 9 give 10 - 36/9 =
                    // 6.
                    const double longer = rss - sc * sc / dc;
                    if (longer < best * tie) {
                        best = longer;
                        a = c;
                    }
                }
                if (a == 0) break;
                const double k = static_cast<double>(path.size());
                // The step from k to k + 1 parents, where k includes the forced ones. If the
                // penalty does not rise there, log(n) stands in, so a positive weakness still
                // demands a gain: 0.5 at n = 1000 asks for about 3.45.
                const double charge = penalty(static_cast<int>(k) + 1) - penalty(static_cast<int>(k));
                const double bic_charge = std::log(n);
                const double needed = settings.weakness * (charge > 0 ? charge : bic_charge);
                // Rounding can push the residual sum of a near-exact fit below zero, hence the
                // clamp before the fall is computed.
                if (!(local_score::data_term_fall(n, rss, std::max(best, 0.0)) >= needed)) break;
                ++own;
                picked[static_cast<std::size_t>(v - 1)].push_back(a);
            }
            taken[static_cast<std::size_t>(a)] = 1;
            // One more row of W, and the partial sums after it.
            const std::size_t i = path.size();
            rows.resize((i + 1) * pu);
            // Taken after the resize, which may move the storage; the earlier rows keep their
            // values.
            double* row = &rows[i * pu];
            for (int c = 1; c <= p; ++c) row[c - 1] = s_at(a, c);
            for (std::size_t m = 0; m < i; ++m) {
                const double* earlier = &rows[m * pu];
                // At the columns of the parents W holds the transposed factor, so this cell is the
                // factor's entry for a against the m-th parent.
                const double lim = earlier[a - 1];
                for (std::size_t c = 0; c < pu; ++c) row[c] -= lim * earlier[c];
            }
            // Up to rounding this is d for a, computed afresh from the cross-products and the
            // earlier rows.
            const double pivot2 = row[a - 1];
            if (!(pivot2 > trusted_share * s_at(a, a))) break;
            const double pivot = std::sqrt(pivot2);
            for (std::size_t c = 0; c < pu; ++c) row[c] /= pivot;
            // The response's own cell of the new row. In the example of the scan z = 6/3 = 2, so
            // rss falls by 4, the same drop the trial predicted.
            const double z = row[v - 1];
            for (std::size_t c = 0; c < pu; ++c) {
                d[c] -= row[c] * row[c];
                s[c] -= row[c] * z;
            }
            rss -= z * z;
            path.push_back(a);
        }
    }
    // Symmetric lists, without forced or forbidden parents.
    std::vector<std::vector<int>> lists(static_cast<std::size_t>(p));
    // Reads `picked` and writes `lists`, so mirrored entries are not mirrored again. If 7 was
    // picked for 3, list 3 gains 7 and list 7 gains 3.
    for (int v = 1; v <= p; ++v)
        for (int u : picked[static_cast<std::size_t>(v - 1)]) {
            lists[static_cast<std::size_t>(v - 1)].push_back(u);
            lists[static_cast<std::size_t>(u - 1)].push_back(v);
        }
    for (int v = 1; v <= p; ++v) {
        std::vector<int>& list = lists[static_cast<std::size_t>(v - 1)];
        std::sort(list.begin(), list.end());
        // Two nodes that picked each other appear twice, as does a node both strongly associated
        // and selected. The sort must come first, since unique only drops adjacent repeats.
        list.erase(std::unique(list.begin(), list.end()), list.end());
        // Rules have a direction, so a mirrored entry may break one that the original pick did
        // not: u may be allowed as a parent of v while v is forbidden for u. The final lists can
        // therefore be one-sided for such pairs.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](int u) { return rules.forbidden(u, v) || rules.forced(u, v); }),
                   list.end());
    }
    return lists;
}

}  // namespace quillet
