// The start state of a search: the operation-state cube that the whitelist and
// blacklist leave, the whitelisted edges and their history rows, and a start
// graph loaded on top of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "graph/layout.h"
#include "quillet.h"
#include "search/search.h"

namespace {

using quillet::cell;
using quillet::cube;

// Nodes are numbered from 1, and `cell` takes those numbers as they stand, so an edge must not be
// shifted to 0-based before use.
struct edge {
    int from, to;
};

// One listed exception to the default state: the cell of tail i and head j in layer t, where t
// runs from 1 to 3 and the first layer holds the additions.
struct expected_cell {
    int i, j, t, state;
};

// The arrays the learning entry point hands to the set-up, freshly zeroed.
struct start_state {
    // Both sizes are members and not constants because the routines under test take them by
    // address.
    int p;
    int maxstep;
    std::vector<int> whitelist, blacklist, adj_ini, adj, history, oper_state;
    std::vector<int> parent_table, parent_count, child_table, child_count;
    // No count can be negative, so -7 left in place shows that the set-up did not write it.
    int n_white = -7;

    start_state(int nodes, int rows) : p(nodes), maxstep(rows) {
        // The cast comes before the multiplication, so the product is formed in `std::size_t` and
        // not in `int`.
        const std::size_t pp = static_cast<std::size_t>(p) * p;
        whitelist.assign(pp, 0);
        blacklist.assign(pp, 0);
        adj_ini.assign(pp, 0);
        adj.assign(pp, 0);
        // Untouched rows keep the -5, which is no node number, so the tests can tell a written row
        // from a spare one. A negative row count is clamped to 0, since cast to an unsigned type
        // it would ask for an enormous vector.
        history.assign(3 * static_cast<std::size_t>(std::max(rows, 0)), -5);
        // The cube has three layers of p * p cells. The filler 12345 is no expected state, so a
        // cell that the set-up skips fails in expect_states instead of passing by luck.
        oper_state.assign(3 * pp, 12345);
        parent_table.assign(pp, 0);
        child_table.assign(pp, 0);
        parent_count.assign(p, 0);
        child_count.assign(p, 0);
    }

    // Only the listed cells are set and the rest are left alone, so the matrix must be zeroed
    // first. It is static so that expect_tables_follow_adj can build its expected matrix in the
    // same way.
    static void mark(std::vector<int>& m, int p, const std::vector<edge>& edges) {
        for (const edge& e : edges) m[cell(e.from, e.to, p)] = 1;
    }

    // Has to run before load_start, which continues from the adj, cube and tables filled here. The
    // whitelist and blacklist must be marked before the call.
    void constrain() {
        whitelist_blacklist(&p, &maxstep, adj.data(), history.data(), whitelist.data(),
                            blacklist.data(), oper_state.data(), parent_table.data(),
                            parent_count.data(), child_table.data(), child_count.data(),
                            &n_white);
    }

    // The routine is handed neither the whitelist nor the blacklist. What it knows of them comes
    // through the frozen cells of oper_state and the edges already in adj and the tables.
    void load_start() {
        adj_ini_fn(&p, adj.data(), adj_ini.data(), oper_state.data(), parent_table.data(),
                   parent_count.data(), child_table.data(), child_count.data());
    }

    int state(int i, int j, int t) const { return oper_state[cube(i, j, t, p)]; }

    // Reads only the first count[node - 1] entries of the node's row, so whatever lies behind them
    // in the table is not compared. A count of 0 gives an empty vector.
    std::vector<int> row(const std::vector<int>& table, const std::vector<int>& count,
                         int node) const {
        std::vector<int> members;
        for (int c = 1; c <= count[node - 1]; ++c) members.push_back(table[cell(node, c, p)]);
        return members;
    }
};

// Every off-diagonal cell holds add open, delete and reverse void unless the
// case lists it.
void expect_states(const start_state& s, const std::vector<expected_cell>& listed) {
    for (int t = 1; t <= 3; ++t) {
        for (int j = 1; j <= s.p; ++j) {
            for (int i = 1; i <= s.p; ++i) {
                // The diagonal follows other defaults and has a test of its own.
                if (i == j) continue;
                int want = t == OPER_ADD ? STATE_OPEN : STATE_VOID;
                // The whole list is scanned without stopping, so if a cell were listed twice the
                // later entry would win.
                for (const expected_cell& e : listed)
                    if (e.i == i && e.j == j && e.t == t) want = e.state;
                EXPECT_EQ(s.state(i, j, t), want)
                    << "cell [" << i << "," << j << "," << t << "]";
            }
        }
    }
}

// The tables list exactly the edges of adj, each row in increasing order.
void expect_tables_follow_adj(const start_state& s, const std::vector<edge>& edges) {
    // Built from the edge list alone, so adj and the two tables are each held against the same
    // independent matrix, and an extra edge fails just as a missing one does.
    std::vector<int> want(static_cast<std::size_t>(s.p) * s.p, 0);
    start_state::mark(want, s.p, edges);
    EXPECT_EQ(s.adj, want);
    for (int v = 1; v <= s.p; ++v) {
        std::vector<int> parents, children;
        // u rises, so both expected lists come out in increasing order. Vector equality then
        // checks the length, the members and the order of the table row at once.
        for (int u = 1; u <= s.p; ++u) {
            if (want[cell(u, v, s.p)] == 1) parents.push_back(u);
            if (want[cell(v, u, s.p)] == 1) children.push_back(u);
        }
        EXPECT_EQ(s.row(s.parent_table, s.parent_count, v), parents) << "parents of " << v;
        EXPECT_EQ(s.row(s.child_table, s.child_count, v), children) << "children of " << v;
    }
}

// Covers the add, delete and reverse cell of one ordered pair; the opposite pair (j, i) has to be
// listed separately.
std::vector<expected_cell> all_layers(int i, int j, int state) {
    return {{i, j, 1, state}, {i, j, 2, state}, {i, j, 3, state}};
}

// Concatenates without removing duplicates, which lets a case mix whole frozen pairs with single
// cells.
std::vector<expected_cell> joined(std::initializer_list<std::vector<expected_cell>> parts) {
    std::vector<expected_cell> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The expected graph needs no field of its own: with no start graph loaded, adj must equal `white`
// exactly.
struct constraint_case {
    std::string label;
    int p;
    std::vector<edge> white, black;
    std::vector<expected_cell> states;
};

TEST(ConstraintsWhitelistBlacklist, CellStatesEdgesAndHistoryFollowTheConstraints) {
    const int F = STATE_FROZEN;
    // With 2->3 and 3->4 whitelisted, 4->2 would close 2->3->4->2 and is frozen, while 2->4 closes
    // nothing and keeps the default. With 1->2 blacklisted, 2->1 may still be added, but reversing
    // it would produce 1->2, so only its third layer is frozen.
    const std::vector<constraint_case> cases = {
        {"no constraints", 4, {}, {}, {}},
        {"whitelist 2->3, 3->4 freezes both pairs and the cycle-closing 4->2",
         4,
         {{2, 3}, {3, 4}},
         {},
         joined({all_layers(2, 3, F), all_layers(3, 2, F), all_layers(3, 4, F),
                 all_layers(4, 3, F), all_layers(4, 2, F)})},
        {"blacklist 1->2 freezes its pair and the reversal that would create it",
         3,
         {},
         {{1, 2}},
         joined({all_layers(1, 2, F), {{2, 1, 3, F}}})},
        {"whitelisted tail visited after its reverse cell is still frozen both ways",
         3,
         {{3, 1}, {2, 1}},
         {},
         joined({all_layers(3, 1, F), all_layers(1, 3, F), all_layers(2, 1, F),
                 all_layers(1, 2, F)})},
    };
    for (const constraint_case& c : cases) {
        SCOPED_TRACE(c.label);
        // Ten history rows exceed the longest whitelist here, so no edge goes without a row and
        // some rows stay spare for the last check.
        start_state s(c.p, 10);
        start_state::mark(s.whitelist, c.p, c.white);
        start_state::mark(s.blacklist, c.p, c.black);
        s.constrain();
        expect_states(s, c.states);
        expect_tables_follow_adj(s, c.white);
        // An assertion, not an expectation: n_white bounds the loops below and indexes `ordered`,
        // so a wrong count would read past its end.
        ASSERT_EQ(s.n_white, static_cast<int>(c.white.size()));
        // History rows in cell order: by increasing head, then tail.
        std::vector<edge> ordered = c.white;
        // The head is compared first. The whitelist {3->1, 2->1} becomes 2->1, 3->1, because both
        // heads are 1 and the tails decide.
        std::sort(ordered.begin(), ordered.end(), [](const edge& x, const edge& y) {
            return std::tie(x.to, x.from) < std::tie(y.to, y.from);
        });
        // History is stored by column with maxstep entries in each: tails, then heads, then
        // operation types. With maxstep 10, row 1 has its tail at index 1, its head at 11 and its
        // type at 21.
        for (int r = 0; r < s.n_white; ++r) {
            EXPECT_EQ(s.history[r], ordered[r].from) << "row " << r;
            EXPECT_EQ(s.history[s.maxstep + r], ordered[r].to) << "row " << r;
            EXPECT_EQ(s.history[2 * s.maxstep + r], OPER_ADD) << "row " << r;
        }
        for (int r = s.n_white; r < s.maxstep; ++r) EXPECT_EQ(s.history[r], -5) << "row " << r;
    }
}

// expect_states skips the diagonal, so these cells are pinned here. A blacklisted self-loop
// freezes all three layers of its cell, and the other nodes keep the defaults.
TEST(ConstraintsWhitelistBlacklist, DiagonalIsOpenVoidVoidUnlessBlacklisted) {
    start_state s(3, 5);
    s.blacklist[cell(2, 2, 3)] = 1;
    s.constrain();
    for (int v : {1, 3}) {
        EXPECT_EQ(s.state(v, v, 1), STATE_OPEN);
        EXPECT_EQ(s.state(v, v, 2), STATE_VOID);
        EXPECT_EQ(s.state(v, v, 3), STATE_VOID);
    }
    for (int t = 1; t <= 3; ++t) EXPECT_EQ(s.state(2, 2, t), STATE_FROZEN);
}

// A test for non-zero instead of equality with 1 would take the 2 for a whitelisted edge and the
// -1 for a blacklisted one. Both must leave the cube, adj and the tables as if the lists were
// empty.
TEST(ConstraintsWhitelistBlacklist, OnlyTheValueOneMarksAnEdge) {
    start_state s(3, 5);
    s.whitelist[cell(1, 2, 3)] = 2;
    s.blacklist[cell(2, 3, 3)] = -1;
    s.constrain();
    EXPECT_EQ(s.n_white, 0);
    expect_states(s, {});
    expect_tables_follow_adj(s, {});
}

// More whitelisted edges than history rows: every edge is still inserted and
// frozen, only the first maxstep of them (in cell order) get a row.
TEST(ConstraintsWhitelistBlacklist, WhitelistLongerThanHistoryWritesOnlyMaxstepRows) {
    // All three values are below the three whitelisted edges, and 0 covers a history with no rows
    // at all.
    for (int maxstep : {0, 1, 2}) {
        SCOPED_TRACE("maxstep " + std::to_string(maxstep));
        start_state s(4, maxstep);
        // Guard cells around the history catch a row written past its end.
        std::vector<int> guarded(3 * maxstep + 16, -5);
        const std::vector<edge> white = {{1, 2}, {2, 3}, {1, 4}};
        start_state::mark(s.whitelist, 4, white);
        // Called directly and not through constrain(), because the history pointer must point
        // inside the guarded buffer and not at the member vector.
        whitelist_blacklist(&s.p, &s.maxstep, s.adj.data(), guarded.data() + 8,
                            s.whitelist.data(), s.blacklist.data(), s.oper_state.data(),
                            s.parent_table.data(), s.parent_count.data(), s.child_table.data(),
                            s.child_count.data(), &s.n_white);
        // The count reports the rows written, not the edges inserted: three edges with maxstep 1
        // give 1.
        EXPECT_EQ(s.n_white, maxstep);
        // The heads 2, 3, 4 already rise, so cell order is the order in which the edges were
        // listed.
        const std::vector<edge> in_cell_order = {{1, 2}, {2, 3}, {1, 4}};
        for (int r = 0; r < maxstep; ++r) {
            EXPECT_EQ(guarded[8 + r], in_cell_order[r].from);
            EXPECT_EQ(guarded[8 + maxstep + r], in_cell_order[r].to);
            EXPECT_EQ(guarded[8 + 2 * maxstep + r], OPER_ADD);
        }
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(guarded[k], -5);
            EXPECT_EQ(guarded[8 + 3 * maxstep + k], -5);
        }
        expect_tables_follow_adj(s, white);
        // The cycle pass still runs: 3 -> 1 would close 1 -> 2 -> 3 -> 1.
        expect_states(s, joined({all_layers(1, 2, STATE_FROZEN), all_layers(2, 1, STATE_FROZEN),
                                 all_layers(2, 3, STATE_FROZEN), all_layers(3, 2, STATE_FROZEN),
                                 all_layers(1, 4, STATE_FROZEN), all_layers(4, 1, STATE_FROZEN),
                                 all_layers(3, 1, STATE_FROZEN)}));
    }
}

TEST(ConstraintsWhitelistBlacklist, NoNodesWritesOnlyACountOfZero) {
    // The count starts at 9 so that the expected 0 must have been written by the routine.
    int p = 0, maxstep = 3, n_white = 9;
    int untouched = 77;
    // One int stands in for all the arrays, since without nodes none of them has a cell to touch.
    // History would still have room for three rows, so a stray row would also show as a changed
    // 77.
    whitelist_blacklist(&p, &maxstep, &untouched, &untouched, &untouched, &untouched, &untouched,
                        &untouched, &untouched, &untouched, &untouched, &n_white);
    EXPECT_EQ(n_white, 0);
    EXPECT_EQ(untouched, 77);
    adj_ini_fn(&p, &untouched, &untouched, &untouched, &untouched, &untouched, &untouched,
               &untouched);
    EXPECT_EQ(untouched, 77);
}

// `start` is what the caller asks for and `graph` what survives; they differ where a start edge
// contradicts the whitelisted edges.
struct start_case {
    std::string label;
    int p;
    std::vector<edge> white, black, start;
    std::vector<edge> graph;  // the edges the set-up leaves in adj and the tables
    std::vector<expected_cell> states;
};

// Loading an edge closes its own addition and that of its reverse, and opens its deletion.
// Additions that would complete a directed cycle close too. Frozen cells must keep their state
// throughout.
TEST(ConstraintsStartGraph, StartGraphClosesWhatItRulesOutAndOpensItsDeletions) {
    const int C = STATE_CLOSED, O = STATE_OPEN, F = STATE_FROZEN;
    // In the triangle, turning 1->3 into 3->1 would complete 1->2->3->1, so its reverse cell is
    // closed. Turning 1->2 round closes no cycle, and that cell stays void, not open. If 1->3 or
    // 3->1 is blacklisted, the same reverse cell reads frozen instead of closed.
    const std::vector<start_case> cases = {
        {"chain 1->2->3",
         3,
         {},
         {},
         {{1, 2}, {2, 3}},
         {{1, 2}, {2, 3}},
         {{1, 2, 1, C}, {2, 3, 1, C}, {1, 2, 2, O}, {2, 3, 2, O}, {2, 1, 1, C}, {3, 2, 1, C},
          {3, 1, 1, C}}},
        {"1->2, 2->3, 1->3: only the reversal of 1->3 closes a cycle",
         3,
         {},
         {},
         {{1, 2}, {2, 3}, {1, 3}},
         {{1, 2}, {2, 3}, {1, 3}},
         {{1, 2, 1, C}, {2, 3, 1, C}, {1, 3, 1, C}, {1, 2, 2, O}, {2, 3, 2, O}, {1, 3, 2, O},
          {2, 1, 1, C}, {3, 2, 1, C}, {3, 1, 1, C}, {1, 3, 3, C}}},
        {"a blacklisted start edge is loaded; its reversal stays frozen",
         3,
         {},
         {{1, 2}},
         {{1, 2}},
         {{1, 2}},
         {{1, 2, 1, C}, {1, 2, 2, O}, {1, 2, 3, F}, {2, 1, 1, C}, {2, 1, 3, F}}},
        {"a blacklisted start edge whose reversal closes a cycle keeps a frozen reversal",
         3,
         {},
         {{1, 3}},
         {{1, 2}, {2, 3}, {1, 3}},
         {{1, 2}, {2, 3}, {1, 3}},
         {{1, 2, 1, C}, {2, 3, 1, C}, {1, 3, 1, C}, {1, 2, 2, O}, {2, 3, 2, O}, {1, 3, 2, O},
          {2, 1, 1, C}, {3, 2, 1, C}, {3, 1, 1, C}, {1, 3, 3, F}, {3, 1, 3, F}}},
        {"a start edge whose reverse is blacklisted keeps a frozen reversal",
         3,
         {},
         {{3, 1}},
         {{1, 2}, {2, 3}, {1, 3}},
         {{1, 2}, {2, 3}, {1, 3}},
         joined({{{1, 2, 1, C}, {2, 3, 1, C}, {1, 3, 1, C}, {1, 2, 2, O}, {2, 3, 2, O},
                  {1, 3, 2, O}, {2, 1, 1, C}, {3, 2, 1, C}, {1, 3, 3, F}},
                 all_layers(3, 1, F)})},
        {"a start edge repeating a whitelisted edge is kept once and stays frozen",
         3,
         {{1, 2}},
         {},
         {{1, 2}, {2, 3}},
         {{1, 2}, {2, 3}},
         joined({all_layers(1, 2, F), all_layers(2, 1, F),
                 {{2, 3, 1, C}, {2, 3, 2, O}, {3, 2, 1, C}, {3, 1, 1, C}}})},
        {"a start edge whose reverse is whitelisted is not loaded",
         3,
         {{1, 2}},
         {},
         {{2, 1}, {2, 3}},
         {{1, 2}, {2, 3}},
         joined({all_layers(1, 2, F), all_layers(2, 1, F),
                 {{2, 3, 1, C}, {2, 3, 2, O}, {3, 2, 1, C}, {3, 1, 1, C}}})},
        {"a start edge closing a longer cycle with whitelisted edges is not loaded",
         3,
         {{1, 2}, {2, 3}},
         {},
         {{3, 1}},
         {{1, 2}, {2, 3}},
         joined({all_layers(1, 2, F), all_layers(2, 1, F), all_layers(2, 3, F),
                 all_layers(3, 2, F), all_layers(3, 1, F)})},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.label);
        start_state s(c.p, 10);
        start_state::mark(s.whitelist, c.p, c.white);
        start_state::mark(s.blacklist, c.p, c.black);
        start_state::mark(s.adj_ini, c.p, c.start);
        // The constraints come first: load_start needs the frozen cells to tell which start edges
        // clash with them.
        s.constrain();
        s.load_start();
        expect_states(s, c.states);
        expect_tables_follow_adj(s, c.graph);
        // load_start is not handed n_white, so the count must still be the number of whitelisted
        // edges even when start edges were added.
        EXPECT_EQ(s.n_white, static_cast<int>(c.white.size()));
    }
}

TEST(ConstraintsStartGraph, StaleCellsOfAdjAreOverwrittenNotTakenForWhitelistedEdges) {
    // A host that reuses `adj` hands in ones that no whitelist put there: the
    // start graph must be loaded exactly as into a zeroed matrix.
    start_state fresh(3, 5), reused(3, 5);
    // Both states get the same start graph and empty lists, so the only difference between them is
    // the content of adj set afterwards.
    for (start_state* s : {&fresh, &reused}) {
        start_state::mark(s->adj_ini, 3, {{1, 2}, {2, 3}});
        s->constrain();
    }
    // Filled after constrain(), so the ones contradict the cube and the tables, which record no
    // whitelisted edge. Loading must therefore rely on those and not on adj.
    std::fill(reused.adj.begin(), reused.adj.end(), 1);
    fresh.load_start();
    reused.load_start();
    // With `fresh` as the reference, a stale one that survived in adj, or that closed or froze a
    // cell in the cube, shows up as a difference.
    EXPECT_EQ(reused.adj, fresh.adj);
    EXPECT_EQ(reused.oper_state, fresh.oper_state);
    EXPECT_EQ(reused.parent_table, fresh.parent_table);
    EXPECT_EQ(reused.child_count, fresh.child_count);
}

}  // namespace
