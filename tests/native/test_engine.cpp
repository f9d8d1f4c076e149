// The engine of the R functions (driver/engine.h) against the learning
// routine it replaces for them: on the same data and settings, one search of
// learn_network on prepared statistics makes score_suffstat's moves and
// learns its graph, in the given node order and in any other, with the lists,
// a start graph and restarts; and its parent limit holds.  Statistics given
// as moments learn what the rows learn and have no rows to give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "driver/engine.h"
#include "quillet.h"
#include "scripted_rng.h"
#include "simulate.h"

namespace {

using quillet::cell;

// Filled by position in the tests, so the order of the fields matters: {"lists", true} sets lists
// and leaves the rest at their defaults. A new field belongs at the end, or every initialiser list
// after it shifts.
struct Setting {
    const char* label;
    bool lists = false, start = false, loglik = false;
    int restarts = 0, perturb = 0;
};

// What one run of score_suffstat leaves behind. Once trimmed, history holds 3 * steps values in
// three blocks, one after another, and adj is a p x p matrix, so both compare directly with the
// engine's output.
struct Learned {
    std::vector<int> history, adj;
    int steps = 0;
};

// Each pair a < b becomes an edge with probability 0.35, weighted 0.7 or -0.6 at even odds. Edges
// only run from a lower to a higher number, so the graph can't have a cycle. Both seeds are fixed,
// so repeated calls in one build give the same data.
std::vector<double> fixture_data(int n, int p) {
    std::vector<simulated::edge> edges;
    std::mt19937 gen(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int a = 1; a < p; ++a)
        for (int b = a + 1; b <= p; ++b)
            if (u(gen) < 0.35) edges.push_back(simulated::edge{a, b, u(gen) < 0.5 ? 0.7 : -0.6});
    return simulated::simulate(n, p, edges, 5);
}

// score_suffstat on the data with its columns in `order`.
Learned with_routine(const std::vector<double>& data, int n, int p, const Setting& s,
                     const std::vector<int>& order, const std::vector<int>& white,
                     const std::vector<int>& black, const std::vector<int>& start) {
    std::vector<double> x(data.size());
    // Relabels a node matrix: position (i, j) of the result takes the entry for the original nodes
    // order[i - 1] and order[j - 1]. With order {3, 1, 2}, new cell (1, 2) reads old cell (3, 1).
    // Lists and start graph must go through this whenever the columns are reordered, or they would
    // name other nodes.
    const auto permuted = [&](const std::vector<int>& m) {
        std::vector<int> out(m.size());
        for (int j = 1; j <= p; ++j)
            for (int i = 1; i <= p; ++i) out[cell(i, j, p)] = m[cell(order[i - 1], order[j - 1], p)];
        return out;
    };
    // Column k of x is column order[k - 1] of the data. With n = 300 and order[0] = 4, values 900
    // to 1199 land at 0 to 299.
    for (int k = 1; k <= p; ++k)
        std::copy(data.begin() + static_cast<std::ptrdiff_t>((order[k - 1] - 1) * n),
                  data.begin() + static_cast<std::ptrdiff_t>(order[k - 1] * n), x.begin() + (k - 1) * n);
    std::vector<int> w = permuted(white), b = permuted(black), st = permuted(start);
    // These settings must match the ones the first test gives the engine: score type 2 is paired
    // there with no penalty and 1 with BIC, and maxstep, thr and tol are repeated by hand.
    // Changing one side alone makes the comparison meaningless.
    int score_type = s.loglik ? 2 : 1, stdize = 0, maxstep = 80, spare = 0, ini = s.start ? 1 : 0;
    int n_boot = 0, boot_std = 0, draw = 0;
    double thr = 0.0, tol = 1e-6;
    std::vector<double> temperature(maxstep, 0.0), delta(maxstep);
    std::vector<int> info(maxstep);
    Learned out;
    // Room for maxstep rows of three columns, stored column by column, so the blocks start at 0,
    // 80 and 160 however few steps are made.
    out.history.assign(3 * maxstep, 0);
    out.adj.assign(static_cast<std::size_t>(p) * p, 0);
    scripted_rng::reset({}, 41);
    // Arguments go by pointer, and the blacklist comes before the whitelist. Both are int arrays,
    // so swapping them would still compile.
    score_suffstat(&n, &p, x.data(), &score_type, &stdize, &thr, &tol, &maxstep, &spare, st.data(), &ini,
                   b.data(), w.data(), &n_boot, &boot_std, &draw, temperature.data(), &s.restarts,
                   &s.perturb, out.history.data(), out.adj.data(), delta.data(), info.data(), &out.steps);
    // Only the rows in use: from, to, type of each, as the engine keeps them.
    std::vector<int> used;
    // Closes the gaps between the blocks: with 4 steps, entries 0-3, 80-83 and 160-163 become 12
    // consecutive values.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < out.steps; ++r) used.push_back(out.history[static_cast<std::size_t>(c * maxstep + r)]);
    out.history = used;
    return out;
}

TEST(Engine, OneSearchMakesTheMovesOfTheStatisticsRoutineInEveryNodeOrder) {
    const int n = 300, p = 9;
    const std::vector<double> data = fixture_data(n, p);
    // black and start are copied from white while it is still all zeros, so the entries set below
    // stay separate.
    std::vector<int> white(static_cast<std::size_t>(p) * p, 0), black(white), start(white);
    white[cell(2, 5, p)] = 1;
    black[cell(7, 1, p)] = black[cell(3, 4, p)] = 1;
    start[cell(1, 6, p)] = 1;
    // The last setting combines both lists and the start graph with 3 restarts and a perturb of 2,
    // so the random draws of the two sides have to agree as well.
    const Setting settings[] = {{"plain"}, {"lists", true}, {"start graph", false, true},
                                {"unpenalised", false, false, true},
                                {"restarts", true, true, false, 3, 2}};
    std::vector<int> shuffled(p);
    std::iota(shuffled.begin(), shuffled.end(), 1);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(8));
    std::vector<int> given(p);
    std::iota(given.begin(), given.end(), 1);
    for (const Setting& s : settings) {
        for (const std::vector<int>& order : {given, shuffled}) {
            quillet::prepared_data prepared;
            quillet::data_source source;
            // The engine gets the columns as they stand and learns the node order through
            // problem.order, whereas with_routine physically moves the columns. Equal results show
            // that the two are equivalent.
            source.data = quillet::dataset{n, p, data.data()};
            prepared.prepare(source, scripted_rng::hooks());
            quillet::learn_problem problem;
            problem.search.host = &scripted_rng::hooks();
            problem.score.kind = s.loglik ? quillet::penalty_kind::none : quillet::penalty_kind::bic;
            problem.search.thr = 0.0;
            problem.search.tol = 1e-6;
            problem.search.maxstep = 80;
            problem.rules.p = p;
            problem.rules.whitelist = s.lists ? white.data() : nullptr;
            problem.rules.blacklist = s.lists ? black.data() : nullptr;
            // The engine takes the lists in the search's node order.
            std::vector<int> w(white.size()), b(black.size()), st(start.size());
            for (int j = 1; j <= p; ++j)
                for (int i = 1; i <= p; ++i) {
                    w[cell(i, j, p)] = white[cell(order[i - 1], order[j - 1], p)];
                    b[cell(i, j, p)] = black[cell(order[i - 1], order[j - 1], p)];
                    st[cell(i, j, p)] = start[cell(order[i - 1], order[j - 1], p)];
                }
            if (s.lists) {
                problem.rules.whitelist = w.data();
                problem.rules.blacklist = b.data();
            }
            problem.start = s.start ? st.data() : nullptr;
            problem.order = order.data();
            problem.restarts = s.restarts;
            problem.follow_rows = true;  // as score_suffstat settles near ties
            problem.perturb = s.perturb;
            std::vector<int> adj(static_cast<std::size_t>(p) * p, 0);
            quillet::learn_result result;
            // with_routine resets the generator with the same arguments just before its own
            // search. Without both resets the restarts would draw different numbers and the
            // histories could part.
            scripted_rng::reset({}, 41);
            quillet::learn_network(prepared, problem, adj.data(), result);
            const Learned expected = with_routine(data, n, p, s, order, s.lists ? white : std::vector<int>(white.size()),
                                                  s.lists ? black : std::vector<int>(black.size()), start);
            const std::string label = std::string(s.label) + (order == given ? ", given order" : ", shuffled");
            EXPECT_EQ(result.steps, expected.steps) << label;
            EXPECT_EQ(result.history, expected.history) << label;
            EXPECT_EQ(adj, expected.adj) << label;
            // Two empty graphs would also be equal, so more than two arcs are required for the
            // match to mean something.
            int arcs = 0;
            for (int v : adj) arcs += v;
            EXPECT_GT(arcs, 2) << label;
            ASSERT_EQ(result.history.size(), static_cast<std::size_t>(3 * result.steps)) << label;
            EXPECT_EQ(result.stop, quillet::stop_reason::local_optimum) << label;
        }
    }
}

TEST(Engine, NoNodeGetsMoreParentsThanTheLimitAndTheNodeScoresAreThoseOfTheGraph) {
    const int n = 400, p = 8;
    // One common cause: without a limit, nodes take several parents.
    std::vector<simulated::edge> edges;
    // Node 1 points to nodes 2 to 8 and node 2 to nodes 3 to 8, which makes 13 edges. Nodes 3 to 8
    // thus have two true parents each, so limits 0 and 1 really constrain the search.
    for (int j = 2; j <= p; ++j) edges.push_back(simulated::edge{1, j, 1.0});
    for (int j = 3; j <= p; ++j) edges.push_back(simulated::edge{2, j, 0.8});
    const std::vector<double> data = simulated::simulate(n, p, edges, 9);
    quillet::prepared_data prepared;
    quillet::data_source source;
    source.data = quillet::dataset{n, p, data.data()};
    prepared.prepare(source, scripted_rng::hooks());
    // -1 stands for no limit and serves as the control: there some node must take at least two
    // parents, or the bounds checked for the other values would prove little.
    for (int limit : {-1, 0, 1, 2}) {
        quillet::learn_problem problem;
        problem.search.host = &scripted_rng::hooks();
        problem.search.tol = 1e-6;
        problem.search.maxstep = 100;
        problem.rules.p = p;
        problem.rules.max_parents = limit;
        problem.restarts = 4;
        problem.perturb = 3;
        std::vector<int> adj(static_cast<std::size_t>(p) * p, 0);
        quillet::learn_result result;
        scripted_rng::reset({}, 3);
        quillet::learn_network(prepared, problem, adj.data(), result);
        int most = 0;
        // Column j of adj marks the parents of node j, so its sum is the number the limit applies
        // to.
        for (int j = 1; j <= p; ++j) {
            int k = 0;
            for (int i = 1; i <= p; ++i) k += adj[cell(i, j, p)];
            most = std::max(most, k);
        }
        if (limit >= 0) EXPECT_LE(most, limit) << "limit " << limit;
        else EXPECT_GE(most, 2);
        // Scores the final graph from scratch. The comparison below is exact, so the node scores
        // the search reports after its moves and restarts may not drift from the graph it returns,
        // even by rounding.
        const quillet::node_scores fresh =
            quillet::score_graph(prepared.statistics(), prepared, adj.data(), problem.score,
                                 scripted_rng::hooks());
        EXPECT_EQ(result.nodes.score, fresh.score) << "limit " << limit;
    }
}


// The moments of `data` (n x p) in double, as a caller hands them over: the
// column means and the centred cross-products, each from the deviations.
void moments_of(const std::vector<double>& data, int n, int p, std::vector<double>& means,
                std::vector<double>& cross) {
    // Needs n of at least 1, as the means divide by it. All means must be finished before the
    // cross-products, which use those of two columns. The products are plain sums, not divided by
    // n: a column 1, 2, 3 has mean 2 and gives 2 on the diagonal.
    means.assign(static_cast<std::size_t>(p), 0.0);
    cross.assign(static_cast<std::size_t>(p) * p, 0.0);
    for (int j = 0; j < p; ++j) {
        for (int r = 0; r < n; ++r) means[j] += data[static_cast<std::size_t>(j) * n + r];
        means[j] /= n;
    }
    for (int j = 0; j < p; ++j)
        for (int i = 0; i <= j; ++i) {
            double s = 0.0;
            for (int r = 0; r < n; ++r)
                s += (data[static_cast<std::size_t>(i) * n + r] - means[i]) *
                     (data[static_cast<std::size_t>(j) * n + r] - means[j]);
            // Only pairs with i <= j are summed; writing both cells at once keeps the matrix
            // exactly symmetric.
            cross[cell(i + 1, j + 1, p)] = cross[cell(j + 1, i + 1, p)] = s;
        }
}

TEST(Engine, StatisticsGivenAsMomentsLearnWhatTheRowsLearnAndRefuseToBeReadAsRows) {
    const int n = 250, p = 8;
    std::vector<double> data = fixture_data(n, p);
    // A constant column, far from zero.
    std::fill(data.begin() + 7 * n, data.end(), 3.25);
    // 3.25 and its partial sums are exact in binary, so the mean of column 8 is exactly 3.25 and
    // its cross-products are exactly zero, not rounding residue.
    std::vector<double> means, cross;
    moments_of(data, n, p, means, cross);
    for (const bool standardise : {false, true}) {
        quillet::prepared_data rows, moments;
        quillet::data_source source;
        source.data = quillet::dataset{n, p, data.data()};
        source.standardise = standardise;
        rows.prepare(source, scripted_rng::hooks());
        moments.prepare_moments(n, p, means.data(), cross.data(), standardise);
        EXPECT_FALSE(moments.has_rows());
        const quillet::cross_products& a = rows.statistics();
        const quillet::cross_products& b = moments.statistics();
        ASSERT_EQ(b.nodes(), p);
        EXPECT_EQ(static_cast<double>(b.observations()), n);
        for (int j = 1; j <= p; ++j) {
            EXPECT_EQ(b.degenerate(j), a.degenerate(j)) << "column " << j;
            EXPECT_EQ(moments.usable(j), rows.usable(j)) << "column " << j;
            // Moments carry no minimum or maximum, so equality isn't asked for: the range they
            // report must enclose the one seen on the rows, give or take 1e-12.
            EXPECT_LE(b.lowest(j), a.lowest(j) + 1e-12) << "column " << j;
            EXPECT_GE(b.highest(j), a.highest(j) - 1e-12) << "column " << j;
            for (int i = 1; i <= p; ++i) {
                // A standardised constant column is divided by zero on the rows.
                if (!rows.usable(i) || !rows.usable(j)) continue;
                // The tolerance follows the size of the two columns: diagonals of 250 and 1000
                // give a scale of 500 and allow 5e-10. The added 1e-300 keeps it above zero when a
                // diagonal is zero.
                const double scale = std::sqrt(static_cast<double>(a.at(i, i) * a.at(j, j)));
                EXPECT_NEAR(static_cast<double>(b.at(i, j)), static_cast<double>(a.at(i, j)), 1e-12 * scale + 1e-300)
                    << "cell " << i << ", " << j;
            }
        }
        if (standardise) continue;  // the rows refuse a standardised constant column
        quillet::learn_problem problem;
        problem.search.host = &scripted_rng::hooks();
        problem.search.tol = 1e-6;
        problem.search.maxstep = 80;
        problem.rules.p = p;
        std::vector<int> from_rows(static_cast<std::size_t>(p) * p, 0), from_moments(from_rows);
        quillet::learn_result learned_rows, learned_moments;
        quillet::learn_network(rows, problem, from_rows.data(), learned_rows);
        quillet::learn_network(moments, problem, from_moments.data(), learned_moments);
        EXPECT_EQ(from_moments, from_rows);
        EXPECT_GT(std::count(from_rows.begin(), from_rows.end(), 1), 2);
        EXPECT_EQ(learned_moments.history, learned_rows.history);
        // The same moves must be reached without a single fit on rows, since the moments have
        // none.
        EXPECT_EQ(learned_moments.row_fits, 0);
        for (int j = 0; j < p; ++j)
            EXPECT_EQ(learned_moments.nodes.kind[j], learned_rows.nodes.kind[j]) << "node " << j + 1;
        // Turns on one of the two row-dependent options at a time, so each has to be refused by
        // itself. Setting both together would let one refusal hide the lack of the other.
        for (const bool on_rows : {true, false}) {
            quillet::learn_problem needs_rows = problem;
            needs_rows.on_rows = on_rows;
            needs_rows.follow_rows = !on_rows;
            std::vector<int> adj(from_rows.size(), 0);
            quillet::learn_result result;
            EXPECT_THROW(quillet::learn_network(moments, needs_rows, adj.data(), result), std::logic_error)
                << (on_rows ? "the row scorer" : "following the rows");
        }
    }
}

}  // namespace
