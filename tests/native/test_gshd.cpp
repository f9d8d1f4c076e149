// Tests of the GSHD consensus graph: hand-derived cases for scoring, tie
// order, thresholds, constraints and the history bound; the closing step on
// its own; and a property test over random stacks of random DAGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quillet.h"

namespace {

using Edge = std::pair<int, int>;  // {from, to}
using EdgeList = std::vector<Edge>;

int at(int i, int j, int p) { return (i - 1) + (j - 1) * p; }

std::vector<int> matrix_of(int p, const EdgeList& edges) {
    std::vector<int> m(static_cast<std::size_t>(p) * p, 0);
    for (const Edge& e : edges) m[at(e.first, e.second, p)] = 1;
    return m;
}

std::vector<int> stack_of(int p, const std::vector<EdgeList>& dags) {
    std::vector<int> stack;
    for (const EdgeList& dag : dags) {
        const std::vector<int> layer = matrix_of(p, dag);
        stack.insert(stack.end(), layer.begin(), layer.end());
    }
    return stack;
}

EdgeList edges_of(int p, const std::vector<int>& adj) {
    EdgeList edges;
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i)
            if (adj[at(i, j, p)] != 0) edges.push_back({i, j});
    return edges;
}

struct GshdResult {
    std::vector<int> history;  // maxstep x 3, exactly as the routine left it
    std::vector<int> adj;
    int n_edges = 0;
    int maxstep = 0;

    oper row(int r) const {
        return oper{history[r], history[maxstep + r], history[2 * maxstep + r]};
    }
    EdgeList written_rows() const {
        EdgeList rows;
        for (int r = 0; r < n_edges; ++r) rows.push_back({history[r], history[maxstep + r]});
        return rows;
    }
};

constexpr int kUnwritten = -7;  // history filler: shows which rows were never written

GshdResult run_gshd(int p, const std::vector<int>& stack, int n_dag, double gamma, double thr,
                    int maxstep, const std::vector<int>& whitelist,
                    const std::vector<int>& blacklist, int closed_count = 0) {
    GshdResult out;
    out.maxstep = maxstep;
    out.history.assign(static_cast<std::size_t>(maxstep) * 3, kUnwritten);
    out.adj.assign(static_cast<std::size_t>(p) * p, 0);
    out.n_edges = 12345;
    const int spare = 0;
    score_gshd(&p, stack.data(), &gamma, &n_dag, &maxstep, &spare, blacklist.data(),
               whitelist.data(), &thr, out.history.data(), out.adj.data(), &out.n_edges,
               &closed_count);
    return out;
}

// ---------------------------------------------------------------------------
// Hand-derived cases.  Records are built in candidate-pass order (by `to`, then
// by `from`), so for equal scores the record met first there is added first.

struct GshdCase {
    std::string name;
    int p;
    std::vector<EdgeList> dags;
    double gamma;
    double thr;
    int maxstep;
    EdgeList whitelist;
    EdgeList blacklist;
    EdgeList expected_history;  // rows 0..n_edges-1, all additions
    EdgeList expected_edges;    // the consensus graph, by `to` then `from`
};

void PrintTo(const GshdCase& c, std::ostream* os) { *os << c.name; }

class GshdCases : public ::testing::TestWithParam<GshdCase> {};

TEST_P(GshdCases, HistoryAndGraphMatchHandDerivation) {
    const GshdCase& c = GetParam();
    const GshdResult r =
        run_gshd(c.p, stack_of(c.p, c.dags), static_cast<int>(c.dags.size()), c.gamma, c.thr,
                 c.maxstep, matrix_of(c.p, c.whitelist), matrix_of(c.p, c.blacklist));
    EXPECT_EQ(r.written_rows(), c.expected_history);
    for (int row = 0; row < r.n_edges; ++row) EXPECT_EQ(r.row(row).type, OPER_ADD) << row;
    for (int row = r.n_edges; row < c.maxstep; ++row)
        EXPECT_EQ(r.row(row).from, kUnwritten) << "row " << row << " written beyond n_edges";
    EXPECT_EQ(edges_of(c.p, r.adj), c.expected_edges);
}

// A stack given as groups: {copies, edges} puts `copies` DAGs with those edges.
std::vector<EdgeList> repeat(std::initializer_list<std::pair<int, EdgeList>> groups) {
    std::vector<EdgeList> dags;
    for (const auto& g : groups)
        for (int k = 0; k < g.first; ++k) dags.push_back(g.second);
    return dags;
}

INSTANTIATE_TEST_SUITE_P(
    Gshd, GshdCases,
    ::testing::Values(
        // Both directions score 0.5 + 0.5 * (1 - 1/2) = 0.75; record 2->1 (to = 1)
        // precedes 1->2 (to = 2), so 2->1 is added and 1->2 becomes void.
        GshdCase{"EvenSplitGammaOneAddsFirstInCandidateOrder", 2,
                 {{{1, 2}}, {{2, 1}}}, 1.0, 0.5, 10, {}, {}, {{2, 1}}, {{2, 1}}},
        // Same split on the pair 1-3 next to an unrelated edge 2->3 in both DAGs
        // (score 1): 3->1 (to = 1) precedes 1->3 (to = 3).
        GshdCase{"EvenSplitOnLaterPairAlsoKeepsCandidateOrder", 3,
                 {{{1, 3}, {2, 3}}, {{3, 1}, {2, 3}}}, 1.0, 0.5, 10, {}, {},
                 {{2, 3}, {3, 1}}, {{3, 1}, {2, 3}}},
        // gamma = 0: a reverse edge counts fully, so the split scores 1 for both.
        GshdCase{"GammaZeroCountsReverseAsMuchAsEdge", 2, {{{1, 2}}, {{2, 1}}}, 0.0, 0.99, 10,
                 {}, {}, {{2, 1}}, {{2, 1}}},
        // gamma = 2: the reverse contributes nothing, the split scores 0.5 = thr.
        GshdCase{"GammaTwoIgnoresReverseSoSplitSitsAtThreshold", 2, {{{1, 2}}, {{2, 1}}}, 2.0,
                 0.5, 10, {}, {}, {}, {}},
        // 1->2 in 4 of 4 (score 1), 2->3 in 2 of 4 (exactly 0.5 = thr), 1->3 in 1.
        GshdCase{"ScoreEqualToThresholdIsNotAdded", 3,
                 repeat({{1, {{1, 2}, {2, 3}, {1, 3}}}, {1, {{1, 2}, {2, 3}}}, {2, {{1, 2}}}}),
                 2.0, 0.5, 10, {}, {}, {{1, 2}}, {{1, 2}}},
        // Whitelist pass runs by `to` then `from`: 4->1 before 3->2, although
        // both score 0 and 1->2 scores 1.  1->4 (score 1) reverses the
        // whitelisted 4->1 and is never added.
        GshdCase{"WhitelistedEdgesHeadHistoryInPassOrder", 4, repeat({{3, {{1, 2}, {1, 4}}}}),
                 1.0, 0.1, 10, {{3, 2}, {4, 1}}, {},
                 {{4, 1}, {3, 2}, {1, 2}}, {{4, 1}, {1, 2}, {3, 2}}},
        // 3->1 in every DAG (score 1) would close 1->2->3->1; its reverse 1->3
        // scores 2 * (1 - 1/2) / 2 = 0.5 and is added.
        GshdCase{"EdgeClosingCycleWithWhitelistIsNeverAdded", 3, repeat({{2, {{3, 1}}}}), 1.0,
                 0.0, 10, {{1, 2}, {2, 3}}, {}, {{1, 2}, {2, 3}, {1, 3}},
                 {{1, 2}, {1, 3}, {2, 3}}},
        // Sorted: 1->2 (5/8, added), 2->1 (3/8, void), 3->4 (2/8).  maxstep = 2
        // examines only the first two records.
        GshdCase{"MaxstepCountsVoidRecordsExamined", 4,
                 repeat({{2, {{1, 2}, {3, 4}}}, {3, {{1, 2}}}, {3, {{2, 1}}}}), 2.0, 0.1, 2, {},
                 {}, {{1, 2}}, {{1, 2}}},
        GshdCase{"MaxstepOneMoreReachesNextRecord", 4,
                 repeat({{2, {{1, 2}, {3, 4}}}, {3, {{1, 2}}}, {3, {{2, 1}}}}), 2.0, 0.1, 3, {},
                 {}, {{1, 2}, {3, 4}}, {{1, 2}, {3, 4}}},
        // With 1->2 blacklisted its frozen record is still the first one examined.
        GshdCase{"MaxstepCountsFrozenRecordsExamined", 4,
                 repeat({{2, {{1, 2}, {3, 4}}}, {3, {{1, 2}}}, {3, {{2, 1}}}}), 2.0, 0.1, 2, {},
                 {{1, 2}}, {{2, 1}}, {{2, 1}}},
        // Sorted: 1->2 (1), 2->3 (0.6), 3->1 (0.4, closed by 1->2->3), 4->1 (0.2).
        GshdCase{"EdgeClosingCycleWithGreedyEdgesIsNeverAdded", 4,
                 repeat({{1, {{1, 2}, {2, 3}, {4, 1}}},
                         {2, {{1, 2}, {2, 3}}},
                         {2, {{1, 2}, {3, 1}}}}),
                 2.0, 0.1, 10, {}, {}, {{1, 2}, {2, 3}, {4, 1}}, {{4, 1}, {1, 2}, {2, 3}}},
        GshdCase{"MaxstepCountsClosedRecordsExamined", 4,
                 repeat({{1, {{1, 2}, {2, 3}, {4, 1}}},
                         {2, {{1, 2}, {2, 3}}},
                         {2, {{1, 2}, {3, 1}}}}),
                 2.0, 0.1, 3, {}, {}, {{1, 2}, {2, 3}}, {{1, 2}, {2, 3}}},
        // Scores never exceed 1 when gamma >= 0: threshold 1 leaves the graph empty,
        // also for the gamma = 0 split whose records score exactly 1.
        GshdCase{"ThresholdOneGivesEmptyGraph", 3,
                 {{{1, 2}, {2, 3}}, {{2, 1}, {2, 3}}, {{1, 3}, {2, 3}}}, 0.0, 1.0, 10, {}, {}, {},
                 {}},
        GshdCase{"ThresholdAboveOneGivesEmptyGraph", 3, repeat({{4, {{1, 2}, {2, 3}}}}), 0.5,
                 1.5, 10, {}, {}, {}, {}},
        // Blacklist forbids 1->2 (score 1); its reverse scores 3 * (1 - 1/2) / 3
        // = 0.5 > thr and is added instead.
        GshdCase{"BlacklistedEdgeIsSkippedAndItsReverseMayBeAdded", 2, repeat({{3, {{1, 2}}}}),
                 1.0, 0.0, 10, {}, {{1, 2}}, {{2, 1}}, {{2, 1}}},
        // An edge in both lists is inserted.
        GshdCase{"EdgeInBothListsIsInserted", 2, repeat({{1, {{2, 1}}}}), 1.0, 0.0, 10,
                 {{1, 2}}, {{1, 2}}, {{1, 2}}, {{1, 2}}},
        // More whitelisted edges than history rows: all go into the graph,
        // only the first maxstep are written, and nothing else is added.
        GshdCase{"WhitelistLongerThanMaxstepWritesMaxstepRows", 3, repeat({{2, {{1, 2}}}}),
                 1.0, 0.0, 2, {{2, 1}, {3, 1}, {3, 2}}, {}, {{2, 1}, {3, 1}},
                 {{2, 1}, {3, 1}, {3, 2}}},
        GshdCase{"MaxstepZeroStillInsertsWhitelist", 3, repeat({{2, {{2, 3}}}}), 1.0, 0.0, 0,
                 {{1, 2}}, {}, {}, {{1, 2}}},
        // The whitelisted 3->4 takes one of two rows; 1->2 fills the other after
        // one record examined, and the pass ends there although maxstep = 2
        // would allow a second record (1->3, score 1).
        GshdCase{"GreedyPassStopsWhenHistoryIsFull", 4, repeat({{2, {{1, 2}, {1, 3}, {2, 3}}}}),
                 1.0, 0.0, 2, {{3, 4}}, {}, {{3, 4}, {1, 2}}, {{1, 2}, {3, 4}}},
        // A frozen record (1->2, whitelisted) is examined first and counts.
        GshdCase{"FrozenWhitelistRecordCountsTowardMaxstep", 3,
                 repeat({{2, {{1, 2}, {1, 3}, {2, 3}}}}), 1.0, 0.0, 2, {{1, 2}}, {},
                 {{1, 2}, {1, 3}}, {{1, 2}, {1, 3}}},
        GshdCase{"SingleNodeHasNoRecords", 1, repeat({{3, {}}}), 1.0, -1.0, 5, {}, {}, {}, {}}),
    [](const ::testing::TestParamInfo<GshdCase>& info) { return info.param.name; });

TEST(GshdScore, RepeatedCallsGiveIdenticalOutputs) {
    // Ties everywhere (every pair split evenly over four DAGs): the output must
    // not depend on anything but the inputs.
    const int p = 4;
    const std::vector<EdgeList> dags = {{{1, 2}, {3, 4}, {1, 3}},
                                        {{2, 1}, {4, 3}, {3, 1}},
                                        {{1, 2}, {4, 3}, {2, 4}},
                                        {{2, 1}, {3, 4}, {4, 2}}};
    const std::vector<int> none(p * p, 0);
    const GshdResult first = run_gshd(p, stack_of(p, dags), 4, 1.0, 0.0, 20, none, none);
    for (int k = 0; k < 3; ++k) {
        const GshdResult again = run_gshd(p, stack_of(p, dags), 4, 1.0, 0.0, 20, none, none);
        EXPECT_EQ(again.history, first.history);
        EXPECT_EQ(again.adj, first.adj);
        EXPECT_EQ(again.n_edges, first.n_edges);
    }
}

TEST(GshdScore, ANaNScoreNeitherEntersTheGraphNorEndsThePass) {
    // gamma = -Inf: a pair whose reverse no DAG holds scores J/n + 0 * Inf =
    // NaN, one whose reverse is held scores +Inf.  Only 3 -> 2 is in the
    // stack, so 2 -> 3 scores +Inf and every other pair NaN.
    const int p = 3;
    const std::vector<int> none(p * p, 0);
    const GshdResult r = run_gshd(p, stack_of(p, {{{3, 2}}}), 1,
                                  -std::numeric_limits<double>::infinity(), 0.0, 10, none, none);
    EXPECT_EQ(r.n_edges, 1);
    std::vector<int> expected(p * p, 0);
    expected[at(2, 3, p)] = 1;
    EXPECT_EQ(r.adj, expected);
}

// ---------------------------------------------------------------------------
// The closing step on a hand-built consensus graph 1 -> 2 -> 3 plus node 4.

struct Tables {
    int p;
    std::vector<int> parent_table, parent_count, child_table, child_count;
    explicit Tables(int nodes, const EdgeList& edges)
        : p(nodes), parent_table(nodes * nodes, 0), parent_count(nodes, 0),
          child_table(nodes * nodes, 0), child_count(nodes, 0) {
        for (const Edge& e : edges) {
            child_table[at(e.first, ++child_count[e.first - 1], p)] = e.second;
            parent_table[at(e.second, ++parent_count[e.second - 1], p)] = e.first;
        }
    }
};

TEST(GshdCloseStep, ClosesExactlyTheAdditionsThatCloseACycleThroughTheLastEdge) {
    const int p = 4;
    Tables g(p, {{1, 2}, {2, 3}});
    std::vector<int> state(p * p, STATE_OPEN);
    state[at(3, 2, p)] = STATE_VOID;    // reverse of an added edge: must stay void
    state[at(1, 3, p)] = STATE_FROZEN;  // must stay frozen
    const oper last{2, 3, OPER_ADD};    // Anc(2) = {1, 2}, Desc(3) = {3}
    const oper move{3, 1, OPER_ADD};
    int move_state = 12345;
    int closed = 5;
    GSHDoper_last(&p, &last, &move, state.data(), g.parent_table.data(), g.parent_count.data(),
                  g.child_table.data(), g.child_count.data(), &move_state, &closed);
    std::vector<int> expected(p * p, STATE_OPEN);
    expected[at(3, 2, p)] = STATE_VOID;
    expected[at(1, 3, p)] = STATE_FROZEN;
    expected[at(3, 1, p)] = STATE_CLOSED;  // 3 -> 1 closes 1 -> 2 -> 3 -> 1
    EXPECT_EQ(state, expected);
    EXPECT_EQ(move_state, STATE_CLOSED);
    EXPECT_EQ(closed, 6);

    // Nothing changed in the graph: a second call closes nothing new and
    // reports the state of whichever move it is asked about.
    const oper other{4, 1, OPER_ADD};
    GSHDoper_last(&p, &last, &other, state.data(), g.parent_table.data(), g.parent_count.data(),
                  g.child_table.data(), g.child_count.data(), &move_state, &closed);
    EXPECT_EQ(state, expected);
    EXPECT_EQ(move_state, STATE_OPEN);
    EXPECT_EQ(closed, 6);
}

TEST(GshdCloseStep, TheClosedCountSaturatesInsteadOfOverflowing) {
    const int p = 4;
    Tables g(p, {{1, 2}, {2, 3}, {3, 4}});
    std::vector<int> state(p * p, STATE_OPEN);
    const oper last{2, 3, OPER_ADD};
    const oper move{4, 1, OPER_ADD};
    int move_state = 0;
    int closed = std::numeric_limits<int>::max() - 1;  // four cells close
    GSHDoper_last(&p, &last, &move, state.data(), g.parent_table.data(), g.parent_count.data(),
                  g.child_table.data(), g.child_count.data(), &move_state, &closed);
    EXPECT_EQ(closed, std::numeric_limits<int>::max());
    EXPECT_EQ(move_state, STATE_CLOSED);
}

TEST(GshdCloseStep, UsesWholeAncestorAndDescendantSets) {
    // Chain 1 -> 2 -> 3 -> 4, last edge 2 -> 3: Anc(2) = {1, 2}, Desc(3) = {3, 4};
    // closed: 3->1, 3->2, 4->1, 4->2 (all four open before).
    const int p = 4;
    Tables g(p, {{1, 2}, {2, 3}, {3, 4}});
    std::vector<int> state(p * p, STATE_OPEN);
    const oper last{2, 3, OPER_ADD};
    const oper move{4, 1, OPER_ADD};
    int move_state = 0;
    int closed = 0;
    GSHDoper_last(&p, &last, &move, state.data(), g.parent_table.data(), g.parent_count.data(),
                  g.child_table.data(), g.child_count.data(), &move_state, &closed);
    EdgeList closed_cells;
    for (int c = 1; c <= p; ++c)
        for (int r = 1; r <= p; ++r)
            if (state[at(r, c, p)] == STATE_CLOSED) closed_cells.push_back({r, c});
    EXPECT_EQ(closed_cells, (EdgeList{{3, 1}, {4, 1}, {3, 2}, {4, 2}}));
    EXPECT_EQ(closed, 4);
    EXPECT_EQ(move_state, STATE_CLOSED);
}

// ---------------------------------------------------------------------------
// Comparators.

TEST(GshdComparators, CompareOperSortsLargerScoresFirst) {
    struct Row {
        double a, b;
        int expected;
    };
    for (const Row& row : {Row{0.75, 0.5, -1}, Row{0.5, 0.75, 1}, Row{0.75, 0.75, 0},
                           Row{0.0, -0.0, 0}, Row{-1.0, -2.0, -1}}) {
        const edge_cand a{{1, 2, OPER_ADD}, row.a};
        const edge_cand b{{2, 1, OPER_ADD}, row.b};
        EXPECT_EQ(compare_oper(&a, &b), row.expected) << row.a << " vs " << row.b;
    }
}

TEST(GshdComparators, CompareDoubleIsMinusOneWhenDifferenceIsNotNegative) {
    struct Row {
        double a, b;
        int expected;
    };
    for (const Row& row : {Row{2.0, 1.0, -1}, Row{1.0, 1.0, -1}, Row{1.0, 2.0, 1},
                           Row{-0.0, 0.0, -1}, Row{std::nan(""), 1.0, 1}}) {
        EXPECT_EQ(compare_double(row.a, row.b), row.expected) << row.a << " vs " << row.b;
    }
}

// ---------------------------------------------------------------------------
// Property test over random stacks of random DAGs.

struct Instance {
    int p = 0, n_dag = 0, maxstep = 0;
    double gamma = 0, thr = 0;
    std::vector<int> stack, whitelist, blacklist;
};

// A random DAG: edges only from earlier to later nodes of a random order.
std::vector<int> random_dag(int p, double density, std::mt19937& rng) {
    std::vector<int> order(p);
    std::iota(order.begin(), order.end(), 1);
    std::shuffle(order.begin(), order.end(), rng);
    std::bernoulli_distribution edge(density);
    std::vector<int> adj(p * p, 0);
    for (int a = 0; a < p; ++a)
        for (int b = a + 1; b < p; ++b)
            if (edge(rng)) adj[at(order[a], order[b], p)] = 1;
    return adj;
}

Instance random_instance(std::mt19937& rng) {
    Instance in;
    in.p = std::uniform_int_distribution<int>(1, 15)(rng);
    in.n_dag = std::uniform_int_distribution<int>(1, 50)(rng);
    const double density = std::uniform_real_distribution<double>(0.05, 0.6)(rng);
    // A few shared backbones make frequent edges (and so ties and conflicts) common.
    const std::vector<int> backbone = random_dag(in.p, density, rng);
    std::bernoulli_distribution keep_backbone(0.5);
    for (int b = 0; b < in.n_dag; ++b) {
        const std::vector<int> dag =
            keep_backbone(rng) ? backbone : random_dag(in.p, density, rng);
        in.stack.insert(in.stack.end(), dag.begin(), dag.end());
    }
    in.gamma = std::uniform_real_distribution<double>(-0.5, 2.5)(rng);
    // Thresholds: sometimes exactly a share of the stack, so that scores hit them.
    if (std::bernoulli_distribution(0.3)(rng)) {
        in.thr = static_cast<double>(std::uniform_int_distribution<int>(0, in.n_dag)(rng)) /
                 in.n_dag;
    } else {
        in.thr = std::uniform_real_distribution<double>(-0.2, 1.1)(rng);
    }
    // Whitelist: acyclic (edges along a random order), so never an edge and its reverse.
    const double white_density = std::bernoulli_distribution(0.5)(rng) ? 0.0 : 0.08;
    in.whitelist = random_dag(in.p, white_density, rng);
    in.blacklist.assign(in.p * in.p, 0);
    std::bernoulli_distribution black(std::bernoulli_distribution(0.5)(rng) ? 0.0 : 0.15);
    for (int j = 1; j <= in.p; ++j)
        for (int i = 1; i <= in.p; ++i)
            if (i != j && in.whitelist[at(i, j, in.p)] == 0 && black(rng))
                in.blacklist[at(i, j, in.p)] = 1;
    const int pairs = in.p * (in.p - 1);
    const int n_white = std::accumulate(in.whitelist.begin(), in.whitelist.end(), 0);
    if (std::bernoulli_distribution(0.6)(rng)) {
        in.maxstep = n_white + pairs + std::uniform_int_distribution<int>(0, 3)(rng);
    } else {
        in.maxstep = std::uniform_int_distribution<int>(0, std::max(1, pairs))(rng);
    }
    return in;
}

double independent_score(const Instance& in, int i, int j) {
    int with_edge = 0, with_reverse = 0;
    for (int b = 0; b < in.n_dag; ++b) {
        with_edge += in.stack[b * in.p * in.p + at(i, j, in.p)];
        with_reverse += in.stack[b * in.p * in.p + at(j, i, in.p)];
    }
    return static_cast<double>(with_edge) / in.n_dag +
           with_reverse * (1 - in.gamma / 2) / in.n_dag;
}

// Is `target` reachable from `start` along the edges of adj (start itself counts)?
bool reaches(int p, const std::vector<int>& adj, int start, int target) {
    std::vector<int> seen(p, 0), queue{start};
    seen[start - 1] = 1;
    for (std::size_t h = 0; h < queue.size(); ++h) {
        const int v = queue[h];
        if (v == target) return true;
        for (int w = 1; w <= p; ++w)
            if (adj[at(v, w, p)] == 1 && !seen[w - 1]) {
                seen[w - 1] = 1;
                queue.push_back(w);
            }
    }
    return false;
}

bool acyclic(int p, const std::vector<int>& adj) {
    for (int i = 1; i <= p; ++i)
        for (int j = 1; j <= p; ++j)
            if (adj[at(i, j, p)] == 1 && reaches(p, adj, j, i)) return false;
    return true;
}

// The consensus built directly: examine the records in descending score
// (candidate-pass order among equal scores) and test each against the graph
// built so far, without any cached states.
EdgeList direct_consensus(const Instance& in, std::vector<int>& adj) {
    const int p = in.p;
    adj.assign(p * p, 0);
    EdgeList rows;
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i)
            if (in.whitelist[at(i, j, p)] == 1) {
                adj[at(i, j, p)] = 1;
                if (static_cast<int>(rows.size()) < in.maxstep) rows.push_back({i, j});
            }
    struct Rec {
        int i, j;
        double s;
    };
    std::vector<Rec> recs;
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i)
            if (i != j) recs.push_back({i, j, independent_score(in, i, j)});
    std::stable_sort(recs.begin(), recs.end(),
                     [](const Rec& a, const Rec& b) { return a.s > b.s; });
    const std::vector<int> white = in.whitelist;
    for (int r = 0; r < static_cast<int>(recs.size()) && r < in.maxstep &&
                    static_cast<int>(rows.size()) < in.maxstep;
         ++r) {
        const Rec& rec = recs[r];
        const bool allowed = in.blacklist[at(rec.i, rec.j, p)] != 1 &&
                             white[at(rec.j, rec.i, p)] != 1 && adj[at(rec.i, rec.j, p)] == 0 &&
                             adj[at(rec.j, rec.i, p)] == 0 && !reaches(p, adj, rec.j, rec.i);
        if (!(rec.s > in.thr)) break;
        if (allowed) {
            adj[at(rec.i, rec.j, p)] = 1;
            rows.push_back({rec.i, rec.j});
        }
    }
    return rows;
}

TEST(GshdProperty, RandomStacksGiveConstrainedAcyclicMaximalConsensus) {
    std::mt19937 rng(20261222);
    int uncut = 0, with_white = 0, with_added = 0;
    for (int trial = 0; trial < 600; ++trial) {
        const Instance in = random_instance(rng);
        const int p = in.p;
        SCOPED_TRACE("trial " + std::to_string(trial) + ", p = " + std::to_string(p) +
                     ", n_dag = " + std::to_string(in.n_dag) + ", maxstep = " +
                     std::to_string(in.maxstep));
        const GshdResult r = run_gshd(p, in.stack, in.n_dag, in.gamma, in.thr, in.maxstep,
                                      in.whitelist, in.blacklist, trial);

        ASSERT_TRUE(acyclic(p, r.adj));
        ASSERT_GE(r.n_edges, 0);
        ASSERT_LE(r.n_edges, in.maxstep);

        // Whitelisted edges present; blacklisted ones absent unless whitelisted.
        int n_white = 0;
        for (int j = 1; j <= p; ++j)
            for (int i = 1; i <= p; ++i) {
                const int e = r.adj[at(i, j, p)];
                ASSERT_TRUE(e == 0 || e == 1);
                if (in.whitelist[at(i, j, p)] == 1) {
                    ++n_white;
                    EXPECT_EQ(e, 1) << i << "->" << j << " whitelisted but absent";
                } else if (in.blacklist[at(i, j, p)] == 1) {
                    EXPECT_EQ(e, 0) << i << "->" << j << " blacklisted but present";
                }
            }
        with_white += n_white > 0;

        // The history: whitelisted edges first in pass order, then additions that
        // score above the threshold; replayed together with the whitelist (whose
        // tail the bound may cut from the history) it gives adj.
        EdgeList white_order;
        for (int j = 1; j <= p; ++j)
            for (int i = 1; i <= p; ++i)
                if (in.whitelist[at(i, j, p)] == 1) white_order.push_back({i, j});
        const int white_rows = std::min(n_white, in.maxstep);
        std::vector<int> replay = in.whitelist;
        std::set<Edge> seen;
        for (int row = 0; row < r.n_edges; ++row) {
            const oper o = r.row(row);
            ASSERT_EQ(o.type, OPER_ADD);
            ASSERT_TRUE(seen.insert({o.from, o.to}).second) << "edge written twice";
            if (row < white_rows) {
                EXPECT_EQ(Edge(o.from, o.to), white_order[row]);
            } else {
                EXPECT_GT(independent_score(in, o.from, o.to), in.thr)
                    << o.from << "->" << o.to << " added at or below the threshold";
                ++with_added;
            }
            replay[at(o.from, o.to, p)] = 1;
        }
        for (int row = r.n_edges; row < in.maxstep; ++row) ASSERT_EQ(r.row(row).from, kUnwritten);
        EXPECT_EQ(replay, r.adj);

        // Maximality when neither bound cut the pass: every allowed pair above the
        // threshold is present, reversed, or would close a cycle.
        if (in.maxstep >= n_white + p * (p - 1)) {
            ++uncut;
            for (int j = 1; j <= p; ++j)
                for (int i = 1; i <= p; ++i) {
                    if (i == j || in.blacklist[at(i, j, p)] == 1) continue;
                    if (!(independent_score(in, i, j) > in.thr)) continue;
                    if (r.adj[at(i, j, p)] == 1 || r.adj[at(j, i, p)] == 1) continue;
                    EXPECT_TRUE(reaches(p, r.adj, j, i))
                        << i << "->" << j << " could still be added";
                }
        }

        // The incremental closing agrees with testing every record afresh.
        std::vector<int> direct_adj;
        EXPECT_EQ(r.written_rows(), direct_consensus(in, direct_adj));
        EXPECT_EQ(r.adj, direct_adj);
    }
    // The generator must exercise the interesting regimes.
    EXPECT_GT(uncut, 100);
    EXPECT_GT(with_white, 100);
    EXPECT_GT(with_added, 1000);
}

}  // namespace
