// The statistics scorer's record of the row path's numbers, which settles the
// near-tied steps of a search: the row node scores it reproduces must be the
// row path's bit for bit, after refreshes that reorder a node's regressors,
// after a rescoring of every node and after a restored state; and its
// rounding bound must cover the gap between the two paths' score changes.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "graph/dag.h"
#include "score/cross_products.h"
#include "score/scorers.h"
#include "search/evaluate.h"
#include "search/search.h"
#include "search/state.h"
#include "quillet.h"
#include "scripted_rng.h"

namespace {



// Node j a noisy mix of the nodes before it, plus `offset`, times `scale`;
// with `copy` the last column nearly copies the first (1 - R^2 about copy^2).
std::vector<double> mixed_data(int n, int p, unsigned seed, double offset, double scale,
                               double copy) {
    std::mt19937 draw(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(n) * p);
    auto at = [&](int r, int j) -> double& { return x[static_cast<std::size_t>(r) + static_cast<std::size_t>(j) * n]; };
    for (int j = 0; j < p; ++j)
        for (int r = 0; r < n; ++r) {
            double v = normal(draw);
            for (int k = 0; k < j; ++k) v += (k % 2 == 0 ? 0.5 : -0.4) * at(r, k) / (1 + j - k);
            at(r, j) = v;
        }
    if (copy > 0)
        for (int r = 0; r < n; ++r) at(r, p - 1) = at(r, 0) + copy * normal(draw);
    for (double& v : x) v = (v + offset) * scale;
    return x;
}

// A state the tests move by hand, and both scorers of its data.
struct Paths {
    Paths(int n, int p, std::vector<double> values)
        : data(std::move(values)),
          set{n, p, data.data()},
          graph(p),
          cache(p),
          blacklist(static_cast<std::size_t>(p) * p, 0),
          rows_of_stats(set),
          rows(set, quillet::score_settings{1}),
          row_score(p),
          stat_score(p) {
        stats.form(set, scripted_rng::hooks());
        scorer.emplace(stats, rows_of_stats, quillet::score_settings{1});
        g = graph.view();
        rows.score_all(g, row_score.data());
        scorer->score_all(g, stat_score.data());
    }
    // A move as climb makes it: both paths refresh their node scores on the
    // graph before it, then it is applied.
    void move(const oper& m) {
        int status = 0;
        quillet::refresh_node_scores(rows, g, m, row_score.data(), &status);
        quillet::refresh_node_scores(*scorer, g, m, stat_score.data(), &status);
        const quillet::search_state s{g, cache.view(), stat_score.data()};
        quillet::apply_move(s, blacklist.data(), m);
    }
    std::vector<double> data;
    quillet::dataset set;
    quillet::dag_store graph;
    quillet::dag g;
    quillet::op_cache_store cache;
    std::vector<int> blacklist;
    quillet::cross_products stats;
    quillet::row_fallback rows_of_stats;
    std::optional<quillet::stat_scorer> scorer;
    quillet::row_scorer rows;
    std::vector<double> row_score, stat_score;
};

// The row path's node scores as the record reproduces them, compared bit for bit.
void expect_row_scores(Paths& paths, const std::string& when) {
    for (int j = 1; j <= paths.g.p; ++j)
        EXPECT_EQ(paths.scorer->row_score(j), paths.row_score[static_cast<std::size_t>(j - 1)])
            << when << ", node " << j;
}

TEST(RowRecord, ReproducesTheRowPathsNodeScoresBitForBit) {
    // Node 6 gains four parents, then loses its first one: the table moves
    // its last parent into the freed place, while the row path's score was
    // fitted on the remaining parents in their old order.  Reversals change
    // two nodes at once.
    Paths paths(300, 6, mixed_data(300, 6, 11, 40.0, 3.0, 0.0));
    const oper moves[] = {{1, 6, OPER_ADD},    {2, 6, OPER_ADD},     {3, 6, OPER_ADD},
                          {4, 6, OPER_ADD},    {1, 6, OPER_DELETE},  {1, 2, OPER_ADD},
                          {1, 2, OPER_REVERSE}, {5, 6, OPER_ADD},    {3, 6, OPER_DELETE},
                          {4, 6, OPER_REVERSE}};
    expect_row_scores(paths, "start");
    int k = 0;
    for (const oper& m : moves) {
        paths.move(m);
        expect_row_scores(paths, "after move " + std::to_string(++k));
    }

    // A restart keeps the cache formed before its rescoring: the scores
    // before it stay answerable, the new ones are the table-order fits.
    const quillet::stat_scorer::row_orders before = paths.scorer->save_row_orders();
    const std::vector<double> old_rows = paths.row_score;
    paths.scorer->rescore_kept_cache(paths.g, paths.stat_score.data());
    paths.rows.score_all(paths.g, paths.row_score.data());
    EXPECT_TRUE(paths.scorer->has_stale_scores());
    for (int j = 1; j <= 6; ++j)
        EXPECT_EQ(paths.scorer->stale_row_score(j), old_rows[static_cast<std::size_t>(j - 1)]) << "node " << j;
    expect_row_scores(paths, "after the rescoring");

    // A saved state's scores, and the state put back.
    for (int j = 1; j <= 6; ++j)
        EXPECT_EQ(paths.scorer->row_score_in(before, j), old_rows[static_cast<std::size_t>(j - 1)]) << "node " << j;
    paths.scorer->restore_row_orders(before);
    EXPECT_FALSE(paths.scorer->has_stale_scores());
    for (int j = 1; j <= 6; ++j)
        EXPECT_EQ(paths.scorer->row_score(j), old_rows[static_cast<std::size_t>(j - 1)]) << "node " << j;
}

struct BoundCase {
    int n, p;
    double offset, scale, copy;
};

TEST(RowRecord, TheRoundingBoundCoversEveryScoreChange) {
    // Means far from zero, near-copied columns, small and large units, many
    // rows: every change a search can cache, from both paths, on a graph with
    // a few parents per node.
    const BoundCase cases[] = {{30, 6, 0.0, 1e-3, 0.0},    {200, 8, 1e3, 1.0, 1e-3},
                               {2000, 7, 10.0, 1e3, 1e-6}, {20000, 5, 1e3, 1e3, 1e-3},
                               {5000, 6, 0.0, 1.0, 0.0}};
    unsigned seed = 5;
    for (const BoundCase& c : cases) {
        Paths paths(c.n, c.p, mixed_data(c.n, c.p, seed++, c.offset, c.scale, c.copy));
        for (int j = 3; j <= c.p; ++j) {
            paths.move(oper{j - 2, j, OPER_ADD});
            paths.move(oper{j - 1, j, OPER_ADD});
        }
        int compared = 0;
        for (int t = OPER_ADD; t <= OPER_REVERSE; ++t)
            for (int j = 1; j <= c.p; ++j)
                for (int i = 1; i <= c.p; ++i) {
                    if (i == j) continue;
                    const bool edge = paths.g.has_edge(i, j);
                    if ((t == OPER_ADD) == edge || (t == OPER_ADD && paths.g.has_edge(j, i))) continue;
                    const oper m{i, j, t};
                    int info = 0;
                    const double row = quillet::move_delta(paths.rows, paths.g, paths.row_score.data(), m, 0.0, &info);
                    const double stat = quillet::move_delta(*paths.scorer, paths.g, paths.stat_score.data(), m, 0.0, &info);
                    if (!std::isfinite(row) && !std::isfinite(stat)) continue;
                    EXPECT_LE(std::fabs(row - stat), paths.scorer->rounding_bound())
                        << "n " << c.n << " offset " << c.offset << " move " << i << " " << j << " " << t;
                    ++compared;
                }
        EXPECT_GT(compared, c.p) << "n " << c.n;
    }
}

}  // namespace
