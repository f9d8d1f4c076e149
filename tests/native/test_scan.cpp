// The targeted cache update and column-skipping scan of scan_index against
// the plain update that visits every cell: after every move of long random
// walks (every kind of move, with frozen cells from the lists) both leave the
// same states and deltas, bit for bit, and choose the same move with the same
// delta and open count.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "graph/dag.h"
#include "score/scorers.h"
#include "search/scan.h"
#include "search/search.h"
#include "scripted_rng.h"

namespace {

using quillet::cube;

// One complete search setup that owns its data, graph, move cache, node scores and lists. The test
// runs two of them side by side, so neither update can touch the other's arrays.
struct Walk {
    int n, p;
    std::vector<double> data;
    quillet::dag_store graph;
    quillet::op_cache_store cache;
    std::vector<double> node_score;
    std::vector<int> blacklist, whitelist, history;
    // Every random value comes from one generator seeded with `seed`, so two walks built with the
    // same arguments start out identical.
    Walk(int n_, int p_, unsigned seed)
        : n(n_), p(p_), data(static_cast<std::size_t>(n_) * p_), graph(p_), cache(p_),
          node_score(p_), blacklist(quillet::matrix_size(p_)), whitelist(quillet::matrix_size(p_)),
          history(3 * 10) {
        std::mt19937 draw(seed);
        std::normal_distribution<double> normal;
        // Each column after the first adds 0.6 times the column before it, so neighbouring nodes
        // are correlated. Columns must be filled in rising j, because column j reads column j - 1.
        for (int j = 0; j < p; ++j)
            for (int r = 0; r < n; ++r)
                data[r + static_cast<std::size_t>(j) * n] =
                    normal(draw) + (j > 0 ? 0.6 * data[r + static_cast<std::size_t>(j - 1) * n] : 0.0);
        // At most p / 2 ordered pairs are blacklisted, fewer when a draw gives a == b or repeats a
        // pair; p = 8 makes four draws.
        std::uniform_int_distribution<int> node(1, p);
        for (int k = 0; k < p / 2; ++k) {
            const int a = node(draw), b = node(draw);
            if (a != b) blacklist[quillet::cell(a, b, p)] = 1;
        }
        // Comes after the random draws because one of them may have blacklisted 1 -> 2, and the
        // edge must not stand in both lists.
        whitelist[quillet::cell(1, 2, p)] = 1;
        blacklist[quillet::cell(1, 2, p)] = 0;
        const quillet::dag g = graph.view();
        // `rows` must agree with the 3 * 10 entries allocated for `history`.
        int n_white = 0, rows = 10;
        quillet::whitelist_blacklist(&p, &rows, g.adj, history.data(), whitelist.data(),
                                     blacklist.data(), cache.view().state, g.parents,
                                     g.parent_count, g.children, g.child_count, &n_white);
    }
    // Built afresh on each call from pointers into this walk, so it must not outlive the walk or a
    // reallocation of `node_score`.
    quillet::search_state state() {
        return quillet::search_state{graph.view(), cache.view(), node_score.data()};
    }
};

TEST(ScanIndex, MatchesThePlainUpdateAfterEveryMoveOfRandomWalks) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const int p = 7 + static_cast<int>(seed);
        Walk plain(60, p, seed), fast(60, p, seed);
        // One scorer serves both walks, which works because their data are equal.
        quillet::row_scorer scorer(quillet::dataset{plain.n, plain.p, plain.data.data()},
                                   quillet::score_settings{1});
        const double tol = 1e-6;
        const oper none{OPER_NONE, OPER_NONE, OPER_NONE};
        // Scored once and then copied, so both walks start from the same bits.
        scorer.score_all(plain.graph.view(), plain.node_score.data());
        fast.node_score = plain.node_score;
        const oper initial{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
        quillet::evaluate(scorer, plain.state(), tol, initial, none, scripted_rng::hooks());
        // Lives for the whole walk of one seed and follows only `fast`.
        quillet::scan_index index(p);
        quillet::evaluate_indexed(scorer, fast.state(), tol, initial, none, index, scripted_rng::hooks());

        std::mt19937 draw(seed + 100);
        // Indexed by move type 1 to 3; slot 0 stays unused.
        int moves_of_kind[4] = {0, 0, 0, 0};
        for (int step = 0; step < 150; ++step) {
            // A random open operation (open cells are legal moves).
            std::vector<oper> open;
            for (int t = 1; t <= 3; ++t)
                for (int j = 1; j <= p; ++j)
                    for (int i = 1; i <= p; ++i)
                        if (i != j && plain.cache.view().state_at(i, j, t) == STATE_OPEN)
                            open.push_back(oper{i, j, t});
            // Must precede the draw: with no open cell, `open.size() - 1` would wrap round to the
            // largest size_t.
            ASSERT_FALSE(open.empty());
            // The move is picked from the cache of `plain` but applied to both walks; the state
            // comparison that ends each step keeps it open in `fast` for the next one.
            const oper move = open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(draw)];
            ++moves_of_kind[move.type];
            // Runs before oper_adj, while the graphs still hold the parents from before the move.
            for (Walk* w : {&plain, &fast}) {
                int status = 0;
                quillet::refresh_node_scores(scorer, w->graph.view(), move, w->node_score.data(), &status);
            }
            const quillet::dag gp = plain.graph.view(), gf = fast.graph.view();
            quillet::oper_adj(p, &move, plain.cache.view().state, plain.blacklist.data(), gp.parents,
                              gp.parent_count, gp.children, gp.child_count, gp.adj);
            // The index is shown the cache on both sides of oper_adj, which is handed the cell
            // states as well as the graph: `moving` before the change, `moved` after it, and only
            // then evaluate_indexed.
            index.moving(fast.cache.view(), move);
            quillet::oper_adj(p, &move, fast.cache.view().state, fast.blacklist.data(), gf.parents,
                              gf.parent_count, gf.children, gf.child_count, gf.adj);
            index.moved(fast.cache.view());

            const quillet::best_move a = quillet::evaluate(scorer, plain.state(), tol, move, none, scripted_rng::hooks());
            const quillet::best_move b = quillet::evaluate_indexed(scorer, fast.state(), tol, move, none, index, scripted_rng::hooks());
            // Checked first, since the loop below uses the states of `plain` to choose which
            // deltas to compare in both caches.
            ASSERT_EQ(plain.cache.states(), fast.cache.states()) << "seed " << seed << " step " << step;
            for (quillet::index_t c = 0; c < plain.cache.deltas().size(); ++c) {
                // Deltas of cells that are not open are left out of the comparison.
                if (plain.cache.states()[c] != STATE_OPEN) continue;
                // Compares bytes, so 0.0 and -0.0 count as different, which == would miss.
                ASSERT_EQ(std::memcmp(&plain.cache.deltas()[c], &fast.cache.deltas()[c], sizeof(double)), 0)
                    << "seed " << seed << " step " << step << " cell " << c;
            }
            EXPECT_EQ(a.open, b.open) << "step " << step;
            EXPECT_EQ(a.delta, b.delta) << "step " << step;
            EXPECT_EQ(a.move.from, b.move.from) << "step " << step;
            EXPECT_EQ(a.move.to, b.move.to) << "step " << step;
            EXPECT_EQ(a.move.type, b.move.type) << "step " << step;
        }
        // The walks made moves of every kind.
        EXPECT_GT(moves_of_kind[OPER_ADD], 0);
        EXPECT_GT(moves_of_kind[OPER_DELETE], 0);
        EXPECT_GT(moves_of_kind[OPER_REVERSE], 0);
    }
}

}  // namespace
