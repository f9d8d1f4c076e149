// Graph state and reachability: move application, state copies, and the
// acyclicity test checked against a brute-force closure over random DAGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "graph/layout.h"
#include "quillet.h"

namespace {

using quillet::cell;
using quillet::cube;

// The structural arrays of one graph with p nodes.
struct GraphState {
    // The value 7 is a filler for the operation states: a cell that a move leaves alone still
    // holds it afterwards. The zeros elsewhere describe a graph without edges.
    explicit GraphState(int nodes)
        : p(nodes),
          adj(quillet::matrix_size(nodes), 0),
          parent_table(quillet::matrix_size(nodes), 0),
          parent_count(nodes, 0),
          child_table(quillet::matrix_size(nodes), 0),
          child_count(nodes, 0),
          oper_state(quillet::cube_size(nodes), 7),
          blacklist(quillet::matrix_size(nodes), 0) {}

    // Adds from -> to directly, as the constraint set-up would.
    void insert(int from, int to) {
        // Each count is raised before it is used, so it gives the 1-based column of the new
        // member: the first insert(1, 2) writes child_table[1, 1] = 2 and parent_table[2, 1] = 1.
        // Duplicates are not checked, and a second insert of the same edge would list it twice
        // while adj stays 1. The operation states are not updated.
        adj[cell(from, to, p)] = 1;
        child_table[cell(from, ++child_count[from - 1], p)] = to;
        parent_table[cell(to, ++parent_count[to - 1], p)] = from;
    }

    // All six arrays are edited in place except the blacklist, which the tests set beforehand.
    // Nothing here checks that the move is legal, so the caller has to choose one that fits the
    // current graph.
    void apply(oper move) {
        oper_adj(p, &move, oper_state.data(), blacklist.data(), parent_table.data(),
                 parent_count.data(), child_table.data(), child_count.data(), adj.data());
    }

    std::vector<int> row(const std::vector<int>& table, const std::vector<int>& count,
                         int node) const {
        // Members come back in stored order, which the row-editing test relies on; callers that
        // want sets must sort the result.
        std::vector<int> members;
        for (int c = 1; c <= count[node - 1]; ++c) members.push_back(table[cell(node, c, p)]);
        return members;
    }

    int p;
    std::vector<int> adj, parent_table, parent_count, child_table, child_count, oper_state,
        blacklist;
};

// Tables agree with adj: each row holds its adj members once, in any order,
// and zeros beyond its count.
::testing::AssertionResult consistent(const GraphState& g) {
    // Both sides are compared as sorted lists rather than sets, so a member listed twice makes the
    // row too long and is reported. Sorting works on the copies from row() and leaves the graph's
    // own order alone.
    for (int v = 1; v <= g.p; ++v) {
        std::vector<int> parents = g.row(g.parent_table, g.parent_count, v);
        std::vector<int> children = g.row(g.child_table, g.child_count, v);
        std::sort(parents.begin(), parents.end());
        std::sort(children.begin(), children.end());
        std::vector<int> want_parents, want_children;
        for (int u = 1; u <= g.p; ++u) {
            if (g.adj[cell(u, v, g.p)] == 1) want_parents.push_back(u);
            if (g.adj[cell(v, u, g.p)] == 1) want_children.push_back(u);
        }
        if (parents != want_parents || children != want_children)
            return ::testing::AssertionFailure() << "rows of node " << v << " disagree with adj";
        for (int c = g.parent_count[v - 1] + 1; c <= g.p; ++c)
            if (g.parent_table[cell(v, c, g.p)] != 0)
                return ::testing::AssertionFailure() << "parent row " << v << " not zeroed";
        for (int c = g.child_count[v - 1] + 1; c <= g.p; ++c)
            if (g.child_table[cell(v, c, g.p)] != 0)
                return ::testing::AssertionFailure() << "child row " << v << " not zeroed";
    }
    return ::testing::AssertionSuccess();
}

// reach[u][v]: v can be reached from u along edges (u itself included),
// optionally ignoring one edge.
std::vector<std::vector<bool>> closure(const GraphState& g, int skip_from = 0, int skip_to = 0) {
    // One extra row and column let nodes index the matrix directly from 1. The default skip of 0
    // matches no node, so by default no edge is ignored.
    std::vector<std::vector<bool>> reach(g.p + 1, std::vector<bool>(g.p + 1, false));
    for (int u = 1; u <= g.p; ++u) {
        reach[u][u] = true;
        for (int v = 1; v <= g.p; ++v)
            if (g.adj[cell(u, v, g.p)] == 1 && !(u == skip_from && v == skip_to))
                reach[u][v] = true;
    }
    // The intermediate node k must be the outermost loop: after round k, reach covers all paths
    // whose inner nodes lie in 1..k. For 1 -> 2 -> 3, round k = 2 joins reach[1][2] and
    // reach[2][3] into reach[1][3].
    for (int k = 1; k <= g.p; ++k)
        for (int u = 1; u <= g.p; ++u)
            for (int v = 1; v <= g.p; ++v)
                if (reach[u][k] && reach[k][v]) reach[u][v] = true;
    return reach;
}

// The writes of a case are the complete list: any state cell not named there must keep its filler
// value.
struct OperAdjCase {
    std::string label;
    bool edge_present;  // the graph holds 1 -> 2 before the move
    oper move;
    int blacklist_reverse;  // blacklist[to, from]
    std::vector<std::pair<std::vector<int>, int>> writes;  // {from, to, layer} -> code
};

TEST(GraphOperAdj, WritesTheStateCellsOfEachMoveTypeAndNothingElse) {
    const std::vector<OperAdjCase> cases = {
        {"add, reverse allowed", false, {1, 2, OPER_ADD}, 0,
         {{{1, 2, 1}, STATE_CLOSED}, {{1, 2, 2}, STATE_OPEN}, {{1, 2, 3}, STATE_OPEN}}},
        {"add, reverse blacklisted", false, {1, 2, OPER_ADD}, 1,
         {{{1, 2, 1}, STATE_CLOSED}, {{1, 2, 2}, STATE_OPEN}}},
        // only the value 1 marks a blacklisted edge
        {"add, blacklist value 2", false, {1, 2, OPER_ADD}, 2,
         {{{1, 2, 1}, STATE_CLOSED}, {{1, 2, 2}, STATE_OPEN}, {{1, 2, 3}, STATE_OPEN}}},
        {"delete, reverse allowed", true, {1, 2, OPER_DELETE}, 0,
         {{{1, 2, 1}, STATE_OPEN}, {{1, 2, 2}, STATE_VOID}, {{1, 2, 3}, STATE_VOID}}},
        {"delete, reverse blacklisted", true, {1, 2, OPER_DELETE}, 1,
         {{{1, 2, 1}, STATE_OPEN}, {{1, 2, 2}, STATE_VOID}}},
        {"delete, blacklist value 2", true, {1, 2, OPER_DELETE}, 2,
         {{{1, 2, 1}, STATE_OPEN}, {{1, 2, 2}, STATE_VOID}, {{1, 2, 3}, STATE_VOID}}},
        {"reverse, blacklist ignored", true, {1, 2, OPER_REVERSE}, 1,
         {{{1, 2, 1}, STATE_CLOSED},
          {{1, 2, 2}, STATE_VOID},
          {{1, 2, 3}, STATE_VOID},
          {{2, 1, 1}, STATE_VOID},
          {{2, 1, 2}, STATE_OPEN},
          {{2, 1, 3}, STATE_OPEN}}},
        {"no move", true, {1, 2, OPER_NONE}, 0, {}},
        {"initial record", true, {-1, -1, OPER_INITIAL}, 0, {}},
    };
    for (const OperAdjCase& c : cases) {
        SCOPED_TRACE(c.label);
        GraphState g(4);
        // The two extra edges give node 2 another parent and node 1 a parent of its own, so the
        // move has to edit rows that already hold unrelated members.
        g.insert(3, 2);
        g.insert(4, 1);
        if (c.edge_present) g.insert(1, 2);
        // The move is 1 -> 2, so the cell of its reverse is [2, 1].
        g.blacklist[cell(2, 1, 4)] = c.blacklist_reverse;
        std::vector<int> expected_state = g.oper_state;
        for (const auto& [where, code] : c.writes)
            expected_state[cube(where[0], where[1], where[2], 4)] = code;
        std::vector<int> expected_adj = g.adj;
        if (c.move.type == OPER_ADD) expected_adj[cell(1, 2, 4)] = 1;
        if (c.move.type == OPER_DELETE) expected_adj[cell(1, 2, 4)] = 0;
        if (c.move.type == OPER_REVERSE) {
            expected_adj[cell(1, 2, 4)] = 0;
            expected_adj[cell(2, 1, 4)] = 1;
        }
        // The copy owns its own vectors, so it keeps the tables as they were before the move.
        const GraphState before = g;
        g.apply(c.move);
        EXPECT_EQ(g.oper_state, expected_state);
        EXPECT_EQ(g.adj, expected_adj);
        EXPECT_TRUE(consistent(g));
        // The consistency check accepts any order within a row, so moves that must do nothing are
        // also compared cell by cell. The endpoints -1 of the initial record name no valid cell,
        // so it has to be recognised by its type.
        if (c.writes.empty()) {
            EXPECT_EQ(g.parent_table, before.parent_table);
            EXPECT_EQ(g.child_table, before.child_table);
        }
    }
}

TEST(GraphOperAdj, EditsRowsByAppendingAndBySwappingTheLastMemberForward) {
    // node 2 has parents 1, 3, 4 (in that order); node 1 has children 2, 4
    GraphState g(5);
    g.insert(1, 2);
    g.insert(3, 2);
    g.insert(4, 2);
    g.insert(1, 4);
    // Removing 1 from the parents {1, 3, 4} moves the last member, 4, into the freed first place
    // and gives {4, 3}. The children {2, 4} of node 1 shrink to {4} in the same way, and the new
    // edge 2 -> 1 is appended to the rows of both nodes.
    g.apply({1, 2, OPER_REVERSE});
    EXPECT_EQ(g.row(g.parent_table, g.parent_count, 2), (std::vector<int>{4, 3}));
    EXPECT_EQ(g.row(g.child_table, g.child_count, 1), (std::vector<int>{4}));
    EXPECT_EQ(g.row(g.parent_table, g.parent_count, 1), (std::vector<int>{2}));
    EXPECT_EQ(g.row(g.child_table, g.child_count, 2), (std::vector<int>{1}));
    // both addition cells of the pair are shut, one closed and one void
    EXPECT_EQ(g.oper_state[cube(1, 2, 1, 5)], STATE_CLOSED);
    EXPECT_EQ(g.oper_state[cube(2, 1, 1, 5)], STATE_VOID);
    // reversing back restores the sets but not the order of node 2's parents
    g.apply({2, 1, OPER_REVERSE});
    EXPECT_EQ(g.row(g.parent_table, g.parent_count, 2), (std::vector<int>{4, 3, 1}));
    EXPECT_EQ(g.row(g.child_table, g.child_count, 1), (std::vector<int>{4, 2}));
    // Counts are indexed from 0: entry 0 belongs to node 1 and entry 1 of child_count to node 2.
    // Both lost their only member when the edge was turned back.
    EXPECT_EQ(g.parent_count[0], 0);
    EXPECT_EQ(g.child_count[1], 0);
    EXPECT_TRUE(consistent(g));
}

TEST(GraphCopyData, CopiesEveryCellOfTheSixArraysAndNothingForEmptyGraphs) {
    for (int p : {0, 1, 4}) {
        SCOPED_TRACE(p);
        // Even for p = 0 the buffers keep one cell, so there is a filler value that a stray write
        // would change.
        const std::size_t square = std::max<std::size_t>(1, static_cast<std::size_t>(p) * p);
        const std::size_t line = std::max(1, p);
        std::mt19937 draw(p + 1);
        auto filled = [&](std::size_t size) {
            std::vector<int> v(size);
            // The cast comes before the subtraction so that values from -500 to 499 arise in
            // signed arithmetic. Negative values and zeros show that cells are copied whatever
            // they hold.
            for (int& x : v) x = static_cast<int>(draw() % 1000) - 500;
            return v;
        };
        // sources with arbitrary values everywhere, also beyond every count
        const std::vector<int> pt = filled(square), pc = filled(line), ct = filled(square),
                               cc = filled(line), os = filled(3 * square), adj = filled(square);
        std::vector<int> pt2(square, 9), pc2(line, 9), ct2(square, 9), cc2(line, 9),
            os2(3 * square, 9), adj2(square, 9);
        // Nearly all arguments are int pointers, so the compiler cannot catch an exchange. Sources
        // and copies alternate by group: parent table and counts, then their copies, the same for
        // the children, then the states and adj each followed by its copy.
        copy_data(p, pt.data(), pc.data(), pt2.data(), pc2.data(), ct.data(), cc.data(),
                  ct2.data(), cc2.data(), os.data(), os2.data(), adj.data(), adj2.data());
        if (p == 0) {
            for (const auto* copy : {&pt2, &pc2, &ct2, &cc2, &os2, &adj2})
                EXPECT_TRUE(std::all_of(copy->begin(), copy->end(), [](int x) { return x == 9; }));
        } else {
            EXPECT_EQ(pt2, pt);
            EXPECT_EQ(pc2, pc);
            EXPECT_EQ(ct2, ct);
            EXPECT_EQ(cc2, cc);
            EXPECT_EQ(os2, os);
            EXPECT_EQ(adj2, adj);
        }
    }
}

// A random walk of legal moves over a small DAG.  At every state the
// acyclicity test and find_path must agree with a brute-force closure, the
// test must leave child_table untouched, and oper_adj must keep the tables
// consistent with adj and the graph acyclic.
TEST(GraphReachability, AgreesWithABruteForceClosureAlongRandomMoveSequences) {
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 draw(seed);
        const int p = 7;
        GraphState g(p);
        int moves_applied = 0;
        for (int step = 0; step < 150; ++step) {
            // The closure is rebuilt from adj at each step, so it shares nothing with the tables
            // that find_path and check_acyclic read.
            const auto reach = closure(g);
            for (int v = 1; v <= p; ++v) {
                for (int u = 1; u <= p; ++u) {
                    if (u != v) {
                        // Two different nodes that reach each other lie on a cycle. The test stops
                        // here because the expected answers below assume an acyclic graph.
                        ASSERT_FALSE(reach[u][v] && reach[v][u]) << "cycle";
                    }
                }
                std::vector<int> descendants(p), ancestors(p);
                int n_desc = 0, n_anc = 0;
                // The same routine serves both directions: on the child rows it finds descendants,
                // on the parent rows ancestors. The start node is flagged and counted too, so an
                // isolated node gives a count of 1.
                find_path(&g.p, &v, g.child_table.data(), g.child_count.data(), descendants.data(),
                          &n_desc);
                find_path(&g.p, &v, g.parent_table.data(), g.parent_count.data(),
                          ancestors.data(), &n_anc);
                int want_desc = 0, want_anc = 0;
                for (int u = 1; u <= p; ++u) {
                    EXPECT_EQ(descendants[u - 1], reach[v][u] ? 1 : 0);
                    EXPECT_EQ(ancestors[u - 1], reach[u][v] ? 1 : 0);
                    want_desc += reach[v][u];
                    want_anc += reach[u][v];
                }
                EXPECT_EQ(n_desc, want_desc);
                EXPECT_EQ(n_anc, want_anc);
            }
            std::vector<oper> legal;
            // The range runs past the three edge moves on purpose. For other types the expected
            // answer stays 0, and they are kept out of the legal list below.
            for (int type = -1; type <= 4; ++type) {
                for (int f = 1; f <= p; ++f) {
                    for (int t = 1; t <= p; ++t) {
                        if (f == t) continue;
                        const bool edge = g.adj[cell(f, t, p)] == 1;
                        const bool back = g.adj[cell(t, f, p)] == 1;
                        bool expected = false;
                        // Adding f -> t closes a cycle exactly when t already reaches f.
                        if (type == OPER_ADD) expected = edge || back || reach[t][f];
                        // A deletion cannot create a cycle, so it is invalid only when the edge is
                        // missing.
                        if (type == OPER_DELETE) expected = !edge;
                        // The reversed edge t -> f closes a cycle if f still reaches t some other
                        // way. The edge itself has to be ignored, or every reversal would look
                        // cyclic. With 1 -> 2, 1 -> 3 and 3 -> 2, reversing 1 -> 2 would give 2 ->
                        // 1 -> 3 -> 2.
                        if (type == OPER_REVERSE)
                            expected = !edge || back || closure(g, f, t)[f][t];
                        const oper move{f, t, type};
                        const std::vector<int> table_before = g.child_table;
                        // The start value is neither 0 nor 1, so a call that leaves the result
                        // unwritten fails the comparison.
                        int invalid = -5;
                        check_acyclic(&g.p, g.adj.data(), g.child_table.data(),
                                      g.child_count.data(), &move, &invalid);
                        ASSERT_EQ(invalid, expected ? 1 : 0)
                            << "move {" << f << ", " << t << ", " << type << "}";
                        ASSERT_EQ(g.child_table, table_before);
                        if (!expected && type >= OPER_ADD && type <= OPER_REVERSE)
                            legal.push_back(move);
                    }
                }
            }
            // favour additions early so the graph gets dense enough to matter
            std::vector<oper> chosen_from = legal;
            // Seven nodes allow at most 21 edges in a DAG, so 20 steps of additions can come close
            // to a full graph. When no addition is legal any more, the choice falls back to all
            // legal moves.
            if (step < 20) {
                chosen_from.clear();
                for (const oper& m : legal)
                    if (m.type == OPER_ADD) chosen_from.push_back(m);
                if (chosen_from.empty()) chosen_from = legal;
            }
            if (chosen_from.empty()) break;
            // The index comes from the raw generator output and not from a library distribution,
            // whose results may differ between implementations, so a seed gives the same walk
            // everywhere.
            g.apply(chosen_from[draw() % chosen_from.size()]);
            ++moves_applied;
            ASSERT_TRUE(consistent(g));
        }
        // A walk that ended early would pass the checks above with little tested, so more than 100
        // of the 150 steps must have applied a move.
        EXPECT_GT(moves_applied, 100);
    }
}

}  // namespace
