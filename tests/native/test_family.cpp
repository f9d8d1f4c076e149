// Node scores on arbitrary parent sets from the cross-products, held to the
// row regression of the exported scoring routine (bic_cal) and to the
// penalties' own formulas; the fits the statistics read as unsolvable or
// exact are read so in any units.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "score/cross_products.h"
#include "score/family.h"
#include "score/local_score.h"
#include "score/score.h"
#include "simulate.h"
#include "scripted_rng.h"

namespace {

using quillet::family_fit;
using quillet::family_kind;
using quillet::family_scorer;
using quillet::penalty;
using quillet::penalty_kind;
using quillet::penalty_table;

// bic_cal's score of `node` on an intercept and `parents`, from the rows.
double row_score(const std::vector<double>& data, int n, int node, const std::vector<int>& parents,
                 int score_type) {
    // The design matrix is stored by column: column 0 keeps the fill value 1.0 as the intercept,
    // and parents[c] goes to column c + 1. An empty parent set leaves the intercept alone, with
    // n_col = 1 and n_par = 0.
    const int n_col = static_cast<int>(parents.size()) + 1;
    const int n_par = n_col - 1;
    std::vector<double> x(static_cast<std::size_t>(n) * n_col, 1.0);
    for (int c = 0; c < n_par; ++c)
        for (int r = 0; r < n; ++r)
            x[static_cast<std::size_t>(c + 1) * n + r] = data[quillet::cell(r + 1, parents[c], n)];
    double score = 0.0;
    int info = 0;
    quillet::bic_cal(&n, &n_col, &n_par, x.data(), &data[quillet::cell(1, node, n)], &score_type,
                     &score, &info);
    // A nonzero info fails the calling test without stopping it, and the score is still returned.
    EXPECT_EQ(info, 0);
    return score;
}

TEST(FamilyScore, EqualsTheRowRegressionForEveryParentSetOfAChain) {
    const int n = 300, p = 6;
    std::vector<double> data = simulated::chain_data(n, p, 11u, 0.8);
    for (int r = 1; r <= n; ++r) data[quillet::cell(r, 3, n)] = 40.0 + 1e3 * data[quillet::cell(r, 3, n)];
    quillet::cross_products stats;
    stats.form(quillet::dataset{n, p, data.data()}, scripted_rng::hooks());
    const penalty_table bic(penalty{}, n, p);
    const penalty_table loglik(penalty::of_score_type(2), n, p);
    const family_scorer scorer(stats, bic), unpenalised(stats, loglik);
    for (int node = 1; node <= p; ++node)
        for (unsigned set = 0; set < (1u << p); ++set) {
            if (set & (1u << (node - 1))) continue;
            std::vector<int> parents;
            for (int j = 1; j <= p; ++j)
                if (set & (1u << (j - 1))) parents.push_back(j);
            const double rows = row_score(data, n, node, parents, 1);
            const int k = static_cast<int>(parents.size());
            EXPECT_NEAR(scorer.score(node, parents.data(), k), rows, 1e-9 * std::fabs(rows));
            EXPECT_NEAR(unpenalised.score(node, parents.data(), k), row_score(data, n, node, parents, 2),
                        1e-9 * std::fabs(rows));
        }
}

TEST(FamilyScore, TryingAParentAgreesWithAddingItAndPoppingRestores) {
    const int n = 200, p = 5;
    const std::vector<double> data = simulated::chain_data(n, p, 3u, 1.2);
    quillet::cross_products stats;
    stats.form(quillet::dataset{n, p, data.data()}, scripted_rng::hooks());
    const penalty_table bic(penalty{}, n, p);
    const family_scorer scorer(stats, bic);
    family_fit fit(stats, 5, 1);  // less room than parents: it grows
    const double alone = scorer.score(fit);
    for (int a : {1, 3, 2, 4}) {
        quillet::wide tried = 0;
        EXPECT_EQ(fit.try_parent(a, &tried), family_kind::ordinary);
        fit.push(a);
        EXPECT_EQ(fit.rss(), tried);
    }
    const std::vector<int> all{1, 3, 2, 4};
    EXPECT_NEAR(scorer.score(fit), row_score(data, n, 5, all, 1), 1e-9 * std::fabs(alone));
    for (int c = 0; c < 4; ++c) fit.pop();
    EXPECT_EQ(fit.size(), 0);
    EXPECT_EQ(scorer.score(fit), alone);
}

TEST(FamilyScore, CollinearAndExactFitsAreReadSoInAnyUnits) {
    const int n = 50, p = 4;
    for (double unit : {1e-6, 1.0, 1e6}) {
        std::vector<double> data = simulated::chain_data(n, p, 5u, 0.5);
        for (int r = 1; r <= n; ++r) {
            // Node 3 = 2 x node 1 - node 2 exactly; node 4 constant.
            data[quillet::cell(r, 3, n)] = 2 * data[quillet::cell(r, 1, n)] - data[quillet::cell(r, 2, n)];
            data[quillet::cell(r, 4, n)] = 7.0;
        }
        for (double& v : data) v *= unit;
        quillet::cross_products stats;
        stats.form(quillet::dataset{n, p, data.data()}, scripted_rng::hooks());
        const penalty_table bic(penalty{}, n, p);
        const family_scorer scorer(stats, bic);
        const int collinear[] = {1, 2, 3}, exact[] = {1, 2}, constant_parent[] = {4};
        EXPECT_EQ(scorer.score(2, collinear, 3), INFINITY) << unit;  // 3 is a mix of 1 and 2
        EXPECT_EQ(scorer.score(3, exact, 2), -INFINITY) << unit;
        EXPECT_EQ(scorer.score(4, exact, 0), -INFINITY) << unit;     // a constant response
        EXPECT_EQ(scorer.score(1, constant_parent, 1), INFINITY) << unit;
        EXPECT_TRUE(std::isfinite(scorer.score(3, exact, 1))) << unit;
    }
}

TEST(FamilyScore, FewerRowsThanCoefficientsCannotBeSolved) {
    const int n = 3, p = 4;
    const std::vector<double> data = simulated::chain_data(n, p, 9u, 0.3);
    quillet::cross_products stats;
    stats.form(quillet::dataset{n, p, data.data()}, scripted_rng::hooks());
    const penalty_table bic(penalty{}, n, p);
    const family_scorer scorer(stats, bic);
    const int two[] = {1, 2}, three[] = {1, 2, 3};
    EXPECT_EQ(scorer.score(4, two, 2), -INFINITY);    // 3 rows, 3 coefficients: no residual
    EXPECT_EQ(scorer.score(4, three, 3), INFINITY);   // 3 rows, 4 coefficients
}

TEST(Penalty, TablesFollowTheirFormulas) {
    const double n = 500;
    const int p = 30;
    const penalty_table bic(penalty{}, n, p);
    penalty ebic_rule;
    ebic_rule.kind = penalty_kind::ebic;
    ebic_rule.gamma = 0.5;
    const penalty_table ebic(ebic_rule, n, p);
    penalty times;
    times.kind = penalty_kind::multiplier;
    times.multiplier = 2.5;
    const penalty_table scaled(times, n, p);
    for (int k = 0; k < p; ++k) {
        // A node has p - 1 candidate parents, so this is the log of C(p - 1, k), using lgamma(m) =
        // log((m - 1)!). At k = p - 1 the last term is lgamma(1) = 0, which is why the loop stops
        // before p.
        const double choose = std::lgamma(p) - std::lgamma(k + 1.0) - std::lgamma(p - k);
        // Only parents are charged, not the intercept, so k = 0 costs nothing.
        EXPECT_DOUBLE_EQ(bic(k), k * std::log(n));
        EXPECT_NEAR(ebic(k), k * std::log(n) + 2 * 0.5 * choose, 1e-9);
        EXPECT_DOUBLE_EQ(scaled(k), 2.5 * k * std::log(n));
    }
    EXPECT_NEAR(std::exp(ebic(2) - bic(2)), 29.0 * 28.0 / 2.0, 1e-6);  // C(29, 2) at gamma 1/2
}

}  // namespace

namespace {

// The inverse form the screens read: a fit whose residual sum is the one
// rss_scoring gives scores the bar it was asked for, and a larger residual
// sum scores more, in the precision of the statistics too; and the fall of
// the data term the candidate lists read is the difference of two data
// terms.
TEST(LocalScore, TheInverseAndTheFallAgreeWithTheDataTermAndScoresAreMonotone) {
    using quillet::local_score;
    for (const double n : {5.0, 137.0, 1e6})
        for (const double rss : {1e-8, 0.3, 42.0, 1e9})
            for (const double pen : {0.0, 2.5, 700.0}) {
                const double bar = local_score::score(local_score::data_term(n, rss), pen);
                const double back = local_score::rss_scoring(n, bar, pen);
                EXPECT_NEAR(back / rss, 1.0, 1e-12) << n << " " << rss << " " << pen;
                EXPECT_GT(local_score::score(local_score::data_term(n, rss * (1 + 1e-9)), pen), bar);
                const long double wide_term =
                    local_score::data_term(static_cast<long double>(n), static_cast<long double>(rss));
                EXPECT_NEAR(static_cast<double>(wide_term), local_score::data_term(n, rss),
                            1e-13 * std::fabs(local_score::data_term(n, rss)) + 1e-300);
                const double lower = 0.37 * rss;
                const double terms = local_score::data_term(n, rss) - local_score::data_term(n, lower);
                EXPECT_NEAR(local_score::data_term_fall(n, rss, lower), terms,
                            1e-13 * (std::fabs(local_score::data_term(n, rss)) + std::fabs(terms)) + 1e-12);
            }
}

}  // namespace
