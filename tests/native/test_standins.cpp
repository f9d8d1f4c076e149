// How the search ranks the stand-in scores of unsolvable and exact fits: the
// per-node change rule, the graph comparison of the restarts, the weights of
// the draw, the search's reading of a fit (collinear designs and residuals at
// rounding level), and the exported scoring routines, which keep reporting
// the plain stand-ins and statuses.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "graph/layout.h"
#include "quillet.h"
#include "score/score.h"
#include "scripted_rng.h"
#include "search/search.h"
#include "search/standins.h"

namespace {

using quillet::cell;
using quillet::cube;

const double kInf = std::numeric_limits<double>::infinity();
const double U = SCORE_UNSOLVABLE;
const double E = SCORE_EXACT_FIT;

TEST(StandInRule, NodeChangeRanksAFitByItsKindBeforeItsValue) {
    struct row {
        double before, after, change;
    };
    // Real scores on both sides of the stand-ins: large units put real scores
    // above 1e6, small units below -1e6.
    const std::vector<row> cases = {
        {2.7e6, U, kInf},     // a singular fit is never an improvement, whatever the units
        {-5.0, U, kInf},
        {U, U, kInf},         // a move that keeps a node unsolvable never wins either
        {E, U, kInf},
        {U, 2.7e6, -kInf},    // leaving an unsolvable state beats every real change
        {U, E, -kInf},
        {-1.4e7, E, -kInf},   // an exact fit beats a noisy one below -1e6
        {3.0, E, -kInf},
        {E, E, 0.0},          // between two exact fits nothing changes
        {E, -1.4e7, kInf},    // losing an exact fit is never an improvement
        {2.7e6, 2.6e6, -1e5}, // real fits: the plain difference
        {-3.5, -1.25, 2.25},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
        EXPECT_EQ(quillet::node_change(c.before, c.after), c.change);
    }
    // A reversal that makes one node unsolvable and rescues another is not
    // comparable: NaN, which the candidate rule never lets win.
    const double mixed = quillet::node_change(-2.0, U) + quillet::node_change(U, -2.0);
    EXPECT_TRUE(std::isnan(mixed));
    EXPECT_FALSE(quillet::beats(mixed, NO_BEST_DELTA, 1e-7));
    EXPECT_FALSE(quillet::beats(kInf, NO_BEST_DELTA, 1e-7));
    EXPECT_TRUE(quillet::beats(-kInf, -1e300, 1e-7));
    EXPECT_FALSE(quillet::beats(-kInf, -kInf, 1e-7));  // the first of two -Inf stays
}

TEST(StandInRule, GraphChangeComparesNodeByNodeAndIgnoresNodesUnsolvableInBoth) {
    struct row {
        std::vector<double> before, after;
        double change;  // NaN expected when both infinite signs occur
    };
    const std::vector<row> cases = {
        {{2.7e6, 2.8e6}, {2.7e6 - 1.0, 2.8e6 - 2.0}, -3.0},
        {{U, 5.0}, {U, 4.0}, -1.0},           // the same node unsolvable in both
        {{U, 5.0}, {9.0, 50.0}, -kInf},       // fewer unsolvable nodes wins
        {{1.0, 5.0}, {U, -1e9}, kInf},        // a new unsolvable node never wins
        {{1.0, E}, {E, 2.0}, std::nan("")},   // one exact fit traded for another
    };
    for (const row& c : cases) {
        const double got = quillet::graph_change(2, c.before.data(), c.after.data());
        if (std::isnan(c.change))
            EXPECT_TRUE(std::isnan(got));
        else
            EXPECT_EQ(got, c.change);
    }
}

TEST(StandInRule, DrawNeverWeighsAnUnscorableMoveAndTreatsInfiniteGapsAtZeroTemperatureAsTies) {
    // +Inf and NaN changes get a weight of exactly 0 at every temperature.
    for (double heat : {0.0, 0.5, 3.0}) {
        EXPECT_EQ(std::exp(quillet::draw_exponent(kInf, -2.0, 1e-7, heat)), 0.0);
        EXPECT_EQ(std::exp(quillet::draw_exponent(std::nan(""), -2.0, 1e-7, heat)), 0.0);
        EXPECT_EQ(std::exp(quillet::draw_exponent(-kInf, -kInf, 1e-7, heat)), 1.0);
    }
    // A finite move next to a -Inf best: weight 0 when T > 0, 1 when T = 0.
    EXPECT_EQ(std::exp(quillet::draw_exponent(-4.0, -kInf, 1e-7, 2.0)), 0.0);
    EXPECT_EQ(std::exp(quillet::draw_exponent(-4.0, -kInf, 1e-7, 0.0)), 1.0);
    EXPECT_EQ(quillet::heat_product(-kInf, 0.0), 0.0);
    // Finite gaps keep the plain exponential, a gap of at most tol counts as 0.
    EXPECT_DOUBLE_EQ(quillet::draw_exponent(-1.0, -3.0, 1e-7, 0.5), -1.0);
    EXPECT_EQ(quillet::draw_exponent(-3.0 + 1e-8, -3.0, 1e-7, 0.5), 0.0);
}

// y regressed on an intercept and x, n rows, with both read as the exported
// routine reads them and as the search does.
struct two_readings {
    double plain_score, search_score;
    int plain_info, search_info;
};

two_readings fit_both(const std::vector<double>& x_cols, int n_col, const std::vector<double>& y) {
    const int n = static_cast<int>(y.size());
    const int n_par = n_col - 1;
    const int type = 2;
    two_readings r{0.0, 0.0, -7, -7};
    quillet::bic_cal(&n, &n_col, &n_par, x_cols.data(), y.data(), &type, &r.plain_score,
                     &r.plain_info);
    quillet::bic_cal(&n, &n_col, &n_par, x_cols.data(), y.data(), &type, &r.search_score,
                     &r.search_info, quillet::fit_rules::search);
    return r;
}

TEST(StandInReading, CollinearDesignsAndRoundingResidualsReadTheSameInEveryUnit) {
    std::mt19937 gen(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    const int n = 30;
    std::vector<double> a(n), b(n);
    for (int r = 0; r < n; ++r) {
        a[r] = noise(gen);
        b[r] = noise(gen);
    }
    for (double scale : {1e-3, 0.37, 1.0, 3.0, 1e3}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        // A copy of `a` in other units as a second regressor: collinear.
        std::vector<double> design(3 * n, 1.0);
        for (int r = 0; r < n; ++r) {
            design[n + r] = a[r];
            design[2 * n + r] = scale * a[r];
        }
        const two_readings collinear = fit_both(design, 3, b);
        EXPECT_EQ(collinear.search_score, SCORE_UNSOLVABLE);
        EXPECT_GT(collinear.search_info, 0);

        // The copy as the response: only rounding is left in the residuals.
        std::vector<double> one(2 * n, 1.0), copy(n);
        for (int r = 0; r < n; ++r) {
            one[n + r] = a[r];
            copy[r] = scale * a[r];
        }
        const two_readings exact = fit_both(one, 2, copy);
        EXPECT_EQ(exact.search_score, SCORE_EXACT_FIT);
        EXPECT_EQ(exact.search_info, 0);

        // An ordinary fit reads the same both ways.
        for (int r = 0; r < n; ++r) copy[r] = scale * (a[r] + b[r]);
        const two_readings plain = fit_both(one, 2, copy);
        EXPECT_EQ(plain.search_score, plain.plain_score);
        EXPECT_EQ(plain.search_info, plain.plain_info);
    }
}

TEST(StandInReading, ExportedScoringKeepsThePlainStandInsAndStatuses) {
    // A parent column of zeros: dposv status 2 and 1e6, as the exported
    // routines always reported.  A zero response: exactly -1e6.
    const int n = 4;
    std::vector<double> design = {1, 1, 1, 1, 0, 0, 0, 0};
    std::vector<double> y = {1.0, 2.0, 0.5, 3.0};
    two_readings zero_parent = fit_both(design, 2, y);
    EXPECT_EQ(zero_parent.plain_score, SCORE_UNSOLVABLE);
    EXPECT_EQ(zero_parent.plain_info, 2);
    EXPECT_EQ(zero_parent.search_score, SCORE_UNSOLVABLE);

    std::vector<double> zeros(n, 0.0);
    std::vector<double> intercept(n, 1.0);
    two_readings zero_response = fit_both(intercept, 1, zeros);
    EXPECT_EQ(zero_response.plain_score, SCORE_EXACT_FIT);
    EXPECT_EQ(zero_response.plain_info, 0);

    // A near-collinear pair that dposv still solves (1 - R^2 of the copy on
    // the rest is about 5e-15) keeps its real score through the exported
    // routine: only the search reads it as unsolvable.
    std::vector<double> near(3 * n, 1.0);
    const double x[n] = {0.5, -1.0, 2.0, 0.25};
    for (int r = 0; r < n; ++r) {
        near[n + r] = x[r];
        near[2 * n + r] = x[r] * (1.0 + (r == 2 ? 1e-7 : 0.0));
    }
    two_readings nearly = fit_both(near, 3, y);
    EXPECT_EQ(nearly.plain_info, 0);
    EXPECT_NE(nearly.plain_score, SCORE_UNSOLVABLE);
    EXPECT_EQ(nearly.search_score, SCORE_UNSOLVABLE);
}

// Node 1 and node 2 copies of each other in different units, node 3 noise,
// n rows; columns scaled by `scale` (node 3 by 1).
std::vector<double> copied_columns(int n, double scale) {
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> data(3 * static_cast<std::size_t>(n));
    for (int r = 1; r <= n; ++r) {
        const double v = noise(gen);
        data[cell(r, 1, n)] = 1000.0 * v * scale;
        data[cell(r, 2, n)] = 1000.0 * v * 2.5 * scale;
        data[cell(r, 3, n)] = noise(gen) * 1000.0 * scale;
    }
    return data;
}

// operation_list's full evaluation on a start graph where node 3 has both
// copies as parents: its regression is collinear.  Whatever the units, the
// best move deletes one of them, the first move that makes node 3 solvable.
TEST(StandInSearch, AnUnsolvableStartNodeIsRescuedFirstInEveryUnit) {
    const int n = 50, p = 3;
    for (double scale : {1e-3, 1.0, 1e3}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        std::vector<double> data = copied_columns(n, scale);
        std::vector<int> adj(9, 0), parents(9, 0), children(9, 0), pc(3, 0), cc(3, 0);
        std::vector<int> state(27, STATE_VOID);
        std::vector<double> delta(27, 0.0), score(3, 0.0);
        // Graph 1 -> 3, 2 -> 3: deletions and reversals of both edges open,
        // the additions 1 -> 2 and 2 -> 1 open.
        adj[cell(1, 3, p)] = adj[cell(2, 3, p)] = 1;
        parents[cell(3, 1, p)] = 1;
        parents[cell(3, 2, p)] = 2;
        pc[2] = 2;
        children[cell(1, 1, p)] = 3;
        children[cell(2, 1, p)] = 3;
        cc[0] = cc[1] = 1;
        // The additions 1 -> 2 and 2 -> 1 would make an exact fit of a copy,
        // as good as a rescue and met first in scan order: blacklisted here.
        state[cube(1, 2, OPER_ADD, p)] = state[cube(2, 1, OPER_ADD, p)] = STATE_FROZEN;
        state[cube(1, 3, OPER_DELETE, p)] = state[cube(2, 3, OPER_DELETE, p)] = STATE_OPEN;
        state[cube(1, 3, OPER_REVERSE, p)] = state[cube(2, 3, OPER_REVERSE, p)] = STATE_OPEN;
        const int type = 1;
        quillet::bic_par(&n, &p, data.data(), &type, parents.data(), pc.data(), score.data(),
                         quillet::fit_rules::search);
        ASSERT_EQ(score[2], SCORE_UNSOLVABLE);
        const double tol = 1e-7;
        const oper initial{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        oper best{0, 0, 0};
        double best_delta = 0.0;
        int count = 0;
        quillet::operation_list(&n, &p, data.data(), &type, &tol, adj.data(), &initial,
                                state.data(), delta.data(), parents.data(), pc.data(),
                                children.data(), cc.data(), score.data(), &best, &best_delta,
                                &count, scripted_rng::hooks());
        EXPECT_EQ(count, 4);
        // The first of the two rescuing deletions in scan order.
        EXPECT_EQ(best.type, OPER_DELETE);
        EXPECT_EQ(best.from, 1);
        EXPECT_EQ(best.to, 3);
        EXPECT_EQ(best_delta, -kInf);
        // Reversing 1 -> 3 rescues node 3 as well (node 1 only trades one
        // real fit for another): -Inf, a tie that the deletion met first keeps.
        EXPECT_EQ(delta[cube(1, 3, OPER_REVERSE, p)], -kInf);

        // Opened, the addition 2 -> 1 is the first -Inf in scan order: an
        // exact fit of node 1 by its copy.
        state[cube(1, 2, OPER_ADD, p)] = state[cube(2, 1, OPER_ADD, p)] = STATE_OPEN;
        quillet::operation_list(&n, &p, data.data(), &type, &tol, adj.data(), &initial,
                                state.data(), delta.data(), parents.data(), pc.data(),
                                children.data(), cc.data(), score.data(), &best, &best_delta,
                                &count, scripted_rng::hooks());
        EXPECT_EQ(count, 6);
        EXPECT_EQ(best.type, OPER_ADD);
        EXPECT_EQ(best.from, 2);
        EXPECT_EQ(best.to, 1);
        EXPECT_EQ(delta[cube(1, 2, OPER_ADD, p)], -kInf);
    }
}

// A weighted draw at temperature 0 over a cube holding an unsolvable move:
// each uniform picks its interval among the drawable entries only.
TEST(StandInSearch, WeightedDrawAtZeroTemperatureSkipsUnsolvableMoves) {
    const int p = 2;
    std::vector<int> state(12, STATE_VOID);
    std::vector<double> delta(12, 0.0);
    state[cube(2, 1, OPER_ADD, p)] = STATE_OPEN;  // entry 1
    state[cube(1, 2, OPER_ADD, p)] = STATE_OPEN;  // entry 2
    delta[cube(2, 1, OPER_ADD, p)] = kInf;        // its regression cannot be solved
    delta[cube(1, 2, OPER_ADD, p)] = -3.0;
    const int count = 2;
    const double heat = 0.0, tol = 1e-7, spare = 0.0;
    const int step = 0, cells = 12;
    // Stay entry and 1 -> 2 share the probability: u < 1/2 stays, u > 1/2 adds.
    for (double u : {0.01, 0.49, 0.51, 0.99}) {
        scripted_rng::reset({u});
        double best_delta = -3.0;
        oper best{0, 0, 0};
        quillet::randforest(&p, &count, &best_delta, &heat, state.data(), delta.data(), &tol, &step,
                            &cells, &spare, &best, scripted_rng::hooks());
        if (u < 0.5) {
            EXPECT_EQ(best.type, OPER_NONE);
        } else {
            EXPECT_EQ(best.from, 1);
            EXPECT_EQ(best.to, 2);
            EXPECT_EQ(best_delta, -3.0);
        }
        EXPECT_EQ(scripted_rng::record().draws, 1);
    }
}

}  // namespace
