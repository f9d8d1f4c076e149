// Scoring routines that R cannot call (arguments by value) or whose aliasing
// R cannot show, and the agreement of predicted move scores with a fresh
// scoring of the graph after the move.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "graph/layout.h"
#include "quillet.h"

namespace {

using quillet::cell;
using quillet::cube;

// Correlated n x p data with variances well away from 1.
std::vector<double> random_data(int n, int p, unsigned seed) {
    std::mt19937 draw(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> data(static_cast<std::size_t>(n) * p);
    for (int j = 0; j < p; ++j)
        for (int r = 0; r < n; ++r) {
            double value = 4.0 * normal(draw) + 2.0;
            if (j > 0) value += 0.8 * data[r + static_cast<std::size_t>(j - 1) * n];
            data[r + static_cast<std::size_t>(j) * n] = value;
        }
    return data;
}

// A graph as parent lists only (what the scoring routines read).
struct Parents {
    explicit Parents(int nodes)
        : p(nodes), table(quillet::matrix_size(nodes), 0), count(nodes, 0) {}
    void add(int from, int to) { table[cell(to, ++count[to - 1], p)] = from; }
    int p;
    std::vector<int> table, count;
};

struct Fixture {
    int n = 60, p = 5, score_type = 1;
    std::vector<double> data = random_data(60, 5, 17);
    Parents parents{5};
    std::vector<double> node_score = std::vector<double>(5);
    Fixture() {
        parents.add(1, 3);
        parents.add(2, 3);
        parents.add(3, 4);
        bic_par(&n, &p, data.data(), &score_type, parents.table.data(), parents.count.data(),
                node_score.data());
    }
    // bic_score on the fixture, with tol 0
    double delta_of(oper move, std::vector<double>* new_score = nullptr) {
        std::vector<double> scores(2);
        double delta = 0.0, tol = 0.0;
        int info = 0;
        bic_score(&n, &p, data.data(), &score_type, &move, node_score.data(),
                  parents.table.data(), parents.count.data(), scores.data(), &delta, &tol, &info);
        if (new_score != nullptr) *new_score = scores;
        return delta;
    }
};

// Equal values, with NaN equal to NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

struct ScanCase {
    std::string label;
    int mode;
    oper move;
    double cached;      // value in the move's oper_delta cell before the call
    double best_delta;  // running best before the call
    bool wins;          // the move becomes the running best
    bool stores;        // the call writes the move's oper_delta cell
    bool scores;        // the call writes new_score
};

TEST(ScoreTypeBic, ScoresOrLooksUpOneCandidateAndAppliesTheComparisonRule) {
    Fixture fx;
    const oper add{5, 3, OPER_ADD}, del{2, 3, OPER_DELETE}, rev{3, 4, OPER_REVERSE};
    const double add_delta = fx.delta_of(add);
    const std::vector<ScanCase> cases = {
        {"compute, beats the start value", 0, add, 123.0, NO_BEST_DELTA, true, true, true},
        {"compute, loses to a better best", 0, del, 123.0, -1e9, false, true, true},
        {"compute, reversal", 0, rev, 123.0, NO_BEST_DELTA, true, true, true},
        {"compute, equal to best keeps incumbent", 0, add, 123.0, add_delta, false, true, true},
        {"compute, no move type", 0, {5, 3, OPER_NONE}, 123.0, NO_BEST_DELTA, false, false, true},
        {"cached, beats", 1, add, -40.0, -30.0, true, false, false},
        {"cached, within tol of best", 1, add, -30.4, -30.0, false, false, false},
        {"cached, NaN never wins", 1, del, NAN, NO_BEST_DELTA, false, false, false},
        {"cached, type outside 1..3", 1, {5, 3, OPER_INITIAL}, -40.0, 0.0, false, false, false},
        {"other mode", 2, add, -40.0, NO_BEST_DELTA, false, false, false},
        {"negative mode", -1, add, -40.0, NO_BEST_DELTA, false, false, false},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.label);
        const double tol = 0.5;
        std::vector<double> oper_delta(quillet::cube_size(fx.p), 77.0);
        const int layer = c.move.type >= 1 && c.move.type <= 3 ? c.move.type : 1;
        const auto slot = cube(c.move.from, c.move.to, layer, fx.p);
        oper_delta[slot] = c.cached;
        oper best{9, 9, 9};
        double best_delta = c.best_delta;
        std::vector<double> new_score{-1.5, -2.5};
        score_type_bic(fx.n, fx.p, fx.data.data(), fx.score_type, c.mode, &c.move,
                       oper_delta.data(), fx.node_score.data(), fx.parents.table.data(),
                       fx.parents.count.data(), &best, new_score.data(), &best_delta, tol);

        // what bic_score says about the same move, rounded with the same tol
        std::vector<double> expected_scores{fx.node_score[c.move.from - 1],
                                            fx.node_score[c.move.to - 1]};
        double expected_delta = c.cached;
        if (c.stores) {
            expected_delta = fx.delta_of(c.move, &expected_scores);
            if (std::fabs(expected_delta) < tol) expected_delta = 0.0;
        }
        for (std::size_t i = 0; i < oper_delta.size(); ++i) {
            if (i == static_cast<std::size_t>(slot)) {
                EXPECT_TRUE(same(oper_delta[i], expected_delta)) << oper_delta[i];
            } else {
                ASSERT_EQ(oper_delta[i], 77.0) << "cell " << i;
            }
        }
        if (c.scores) {
            EXPECT_EQ(new_score, expected_scores);
        } else {
            EXPECT_EQ(new_score, (std::vector<double>{-1.5, -2.5}));
        }
        if (c.wins) {
            EXPECT_EQ(best_delta, c.stores ? expected_delta : c.cached);
            EXPECT_EQ(best.from, c.move.from);
            EXPECT_EQ(best.to, c.move.to);
            EXPECT_EQ(best.type, c.move.type);
        } else {
            EXPECT_EQ(best_delta, c.best_delta);
            EXPECT_EQ(best.from, 9);
            EXPECT_EQ(best.to, 9);
            EXPECT_EQ(best.type, 9);
        }
    }
}

TEST(ScoreStandardise, InPlaceEqualsOutOfPlaceBitForBit) {
    for (int n : {2, 3, 41}) {
        SCOPED_TRACE(n);
        const int p = 4;
        std::vector<double> data = random_data(n, p, 5 + n);
        std::vector<double> separate(data.size(), -1.0);
        data_stdize(&n, &p, data.data(), separate.data());
        data_stdize(&n, &p, data.data(), data.data());
        EXPECT_EQ(data, separate);
        for (int j = 0; j < p; ++j) {
            double sum = 0.0, squares = 0.0;
            for (int r = 0; r < n; ++r) sum += data[r + j * n];
            for (int r = 0; r < n; ++r) squares += data[r + j * n] * data[r + j * n];
            EXPECT_NEAR(sum / n, 0.0, 1e-12);
            EXPECT_NEAR(squares / (n - 1), 1.0, 1e-12);
        }
    }
}

// The scores bic_score predicts for a move are the scores of the graph after
// it.  Additions append the new parent last, exactly as oper_adj does, so the
// node that gains a parent matches bit for bit; the node that loses a parent
// is refitted in the row order left by the swap-with-last removal, so it
// matches to rounding only.
TEST(ScoreMovePrediction, NewScoresEqualAFreshScoringAfterOperAdj) {
    const int n = 80, p = 6, score_type = 1;
    const std::vector<double> data = random_data(n, p, 29);
    std::mt19937 draw(3);
    std::vector<int> adj(quillet::matrix_size(p), 0), parent_table(adj.size(), 0),
        child_table(adj.size(), 0), parent_count(p, 0), child_count(p, 0),
        oper_state(quillet::cube_size(p), 0), blacklist(adj.size(), 0);
    std::vector<double> node_score(p), fresh(p);
    int counts[4] = {0, 0, 0, 0};
    for (int step = 0; step < 120; ++step) {
        bic_par(&n, &p, data.data(), &score_type, parent_table.data(), parent_count.data(),
                node_score.data());
        std::vector<oper> legal;
        for (int type = OPER_ADD; type <= OPER_REVERSE; ++type)
            for (int f = 1; f <= p; ++f)
                for (int t = 1; t <= p; ++t) {
                    if (f == t) continue;
                    const oper move{f, t, type};
                    int invalid = 1;
                    check_acyclic(&p, adj.data(), child_table.data(), child_count.data(), &move,
                                  &invalid);
                    if (invalid == 0) legal.push_back(move);
                }
        const oper move = legal[draw() % legal.size()];
        std::vector<double> predicted(2);
        double delta = 0.0, tol = 0.0;
        int info = -1;
        bic_score(&n, &p, data.data(), &score_type, &move, node_score.data(),
                  parent_table.data(), parent_count.data(), predicted.data(), &delta, &tol,
                  &info);
        ASSERT_EQ(info, 0);
        oper_adj(p, &move, oper_state.data(), blacklist.data(), parent_table.data(),
                 parent_count.data(), child_table.data(), child_count.data(), adj.data());
        bic_par(&n, &p, data.data(), &score_type, parent_table.data(), parent_count.data(),
                fresh.data());
        ++counts[move.type];
        const double to_score = fresh[move.to - 1], from_score = fresh[move.from - 1];
        if (move.type == OPER_ADD) {
            EXPECT_EQ(predicted[1], to_score);
        } else {
            EXPECT_NEAR(predicted[1], to_score, 1e-9 * std::fabs(to_score));
        }
        if (move.type == OPER_REVERSE) {
            EXPECT_EQ(predicted[0], from_score);
        } else {
            EXPECT_EQ(predicted[0], node_score[move.from - 1]);
        }
        // the delta is the change of the total score
        double before = 0.0, after = 0.0;
        for (int v = 0; v < p; ++v) {
            before += node_score[v];
            after += fresh[v];
        }
        EXPECT_NEAR(delta, after - before, 1e-9 * (std::fabs(before) + std::fabs(after)));
    }
    EXPECT_GT(counts[OPER_ADD], 10);
    EXPECT_GT(counts[OPER_DELETE], 10);
    EXPECT_GT(counts[OPER_REVERSE], 10);
}

TEST(ScoreSentinels, DegenerateRegressionsGiveTheirSentinelsAndStatuses) {
    // n = 4 observations; column 2 constant, column 3 all zero
    const int n = 4, p = 3;
    const std::vector<double> data{1, 2, 4, 3, 5, 5, 5, 5, 0, 0, 0, 0};
    struct Case {
        std::string label;
        int node, new_parent, score_type;
        double score;
        int info;
    };
    const std::vector<Case> cases = {
        {"constant new parent", 1, 2, 1, SCORE_UNSOLVABLE, 2},
        {"zero response", 3, 0, 1, SCORE_EXACT_FIT, 0},
        {"zero response, on a parent", 3, 1, 2, SCORE_EXACT_FIT, 0},
        {"unknown score type", 1, 0, 7, 0.0, 0},
    };
    const std::vector<int> table(quillet::matrix_size(p), 0), count(p, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        double score = -3.0;
        int info = -3;
        bic_add(&n, &p, &c.new_parent, &c.node, data.data(), &c.score_type, table.data(),
                count.data(), &score, &info);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(info, c.info);
    }
}

TEST(ScoreSentinels, ADesignWithoutColumnsIsRejectedWithoutCallingTheSolver) {
    const int n = 3, type = 1;
    const double y[] = {1, 2, 4};
    for (const auto& [n_col, status] : {std::pair{0, -5}, std::pair{-1, -2}}) {
        double score = 0.0;
        int info = 0;
        const int n_par = n_col - 1;
        bic_cal(&n, &n_col, &n_par, y, y, &type, &score, &info);
        EXPECT_EQ(info, status);
        EXPECT_EQ(score, SCORE_UNSOLVABLE);
    }
    // A deletion from a node without parents breaks the caller's promise; it
    // must still come back as an unsolvable fit rather than end the process.
    const int p = 1, node = 1, old_parent = 1;
    const std::vector<int> table(1, 0), count(1, 0);
    double score = 0.0;
    int info = 0;
    bic_del(&n, &p, &old_parent, &node, y, &type, table.data(), count.data(), &score, &info);
    EXPECT_EQ(score, SCORE_UNSOLVABLE);
    EXPECT_EQ(info, -5);
}

}  // namespace
