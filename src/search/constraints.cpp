// Start state of a search: the operation-state cube for the whitelisted and
// blacklisted edges, and the optional start graph loaded on top of it.
#include <vector>

#include "graph/graph.h"
#include "host/guard.h"
#include "graph/layout.h"
#include "search/search.h"

namespace quillet {

namespace {

void set_all_layers(int* oper_state, int i, int j, int p, int state) {
    for (int t = OPER_ADD; t <= OPER_REVERSE; ++t) oper_state[cube(i, j, t, p)] = state;
}

void insert_edge(int p, int from, int to, int* adj, int* parent_table, int* parent_count,
                 int* child_table, int* child_count) {
    quillet::append_member(p, from, to, child_table, child_count);
    quillet::append_member(p, to, from, parent_table, parent_count);
    adj[cell(from, to, p)] = 1;
}

bool addition_invalid(const int* p, const int* adj, int* child_table, const int* child_count,
                      int from, int to, int type) {
    const oper move{from, to, type};
    int invalid = 0;
    quillet::check_acyclic(p, adj, child_table, child_count, &move, &invalid);
    return invalid != 0;
}

}  // namespace

// Whitelisted edges are inserted in cell order (head outer, tail inner).  Each
// takes one history row while rows remain; edges beyond the first `maxstep` are
// still inserted and frozen, so the learned graph always holds the whole
// whitelist, but they get no history row and `n_white` counts the rows written.
// The cycle pass runs whenever an edge was inserted, rows or not.
void whitelist_blacklist(const int* p, const int* maxstep, int* adj, int* oper_history,
                         const int* whitelist, const int* blacklist, int* oper_state,
                         int* parent_table, int* parent_count, int* child_table, int* child_count,
                         int* n_white) {
    const int np = *p;
    if (np <= 0) {
        *n_white = 0;
        return;
    }
    const int rows = *maxstep;
    int inserted = 0;
    int history_rows = 0;
    for (int j = 1; j <= np; ++j) {
        for (int i = 1; i <= np; ++i) {
            oper_state[cube(i, j, OPER_ADD, np)] = STATE_OPEN;
            oper_state[cube(i, j, OPER_DELETE, np)] = STATE_VOID;
            oper_state[cube(i, j, OPER_REVERSE, np)] = STATE_VOID;
            if (whitelist[cell(i, j, np)] == 1) {
                insert_edge(np, i, j, adj, parent_table, parent_count, child_table, child_count);
                set_all_layers(oper_state, i, j, np, STATE_FROZEN);
                set_all_layers(oper_state, j, i, np, STATE_FROZEN);
                if (history_rows < rows) {
                    write_history(oper_history, rows, history_rows, i, j, OPER_ADD);
                    ++history_rows;
                }
                ++inserted;
            }
            // The reverse of a whitelisted edge may have been frozen from the
            // other side earlier in the pass and reset above: freeze it again.
            if (whitelist[cell(j, i, np)] == 1) set_all_layers(oper_state, i, j, np, STATE_FROZEN);
            if (blacklist[cell(i, j, np)] == 1) set_all_layers(oper_state, i, j, np, STATE_FROZEN);
            if (blacklist[cell(j, i, np)] == 1)
                oper_state[cube(i, j, OPER_REVERSE, np)] = STATE_FROZEN;
        }
    }
    // Whitelisted edges are never removed, so an addition that closes a cycle
    // with them can never become legal.
    if (inserted > 0) {
        for (int j = 1; j <= np; ++j) {
            for (int i = 1; i <= np; ++i) {
                if (i == j || oper_state[cube(i, j, OPER_ADD, np)] != STATE_OPEN) continue;
                if (addition_invalid(p, adj, child_table, child_count, i, j, OPER_ADD))
                    set_all_layers(oper_state, i, j, np, STATE_FROZEN);
            }
        }
    }
    *n_white = history_rows;
}

// On entry `adj` holds the whitelisted edges (all zero without a whitelist).
// They stay present and frozen: a start edge that repeats one is not appended
// again and its cells are not touched, and a start edge that would close a
// cycle with the edges already in the graph (its reverse whitelisted, or a
// longer cycle through whitelisted edges) is not loaded at all.  Without a
// whitelist an acyclic start graph loads completely and `adj` becomes a copy
// of `adj_ini`.
void adj_ini_fn(const int* p, int* adj, const int* adj_ini, int* oper_state, int* parent_table,
                int* parent_count, int* child_table, int* child_count) {
    const int np = *p;
    if (np <= 0) return;
    std::vector<char> loaded(static_cast<std::size_t>(matrix_size(np)), 0);
    // A whitelisted edge is present and frozen by the constraint set-up; every
    // other cell of `adj` is output only and starts from 0, so that nothing a
    // caller left there takes part in the tests below.
    std::vector<char> whitelisted(static_cast<std::size_t>(matrix_size(np)), 0);
    for (int j = 1; j <= np; ++j) {
        for (int i = 1; i <= np; ++i) {
            const index_t c = cell(i, j, np);
            whitelisted[static_cast<std::size_t>(c)] =
                adj[c] == 1 && oper_state[cube(i, j, OPER_DELETE, np)] == STATE_FROZEN;
            if (!whitelisted[static_cast<std::size_t>(c)]) adj[c] = 0;
        }
    }
    for (int j = 1; j <= np; ++j) {
        for (int i = 1; i <= np; ++i) {
            const index_t c = cell(i, j, np);
            if (whitelisted[static_cast<std::size_t>(c)]) continue;
            if (adj_ini[c] != 1) {
                adj[c] = adj_ini[c];
                continue;
            }
            if (i != j && addition_invalid(p, adj, child_table, child_count, i, j, OPER_ADD))
                continue;  // conflicts with a whitelisted edge
            insert_edge(np, i, j, adj, parent_table, parent_count, child_table, child_count);
            oper_state[cube(i, j, OPER_ADD, np)] = STATE_CLOSED;
            oper_state[cube(i, j, OPER_DELETE, np)] = STATE_OPEN;
            loaded[static_cast<std::size_t>(c)] = 1;
        }
    }
    for (int j = 1; j <= np; ++j) {
        for (int i = 1; i <= np; ++i) {
            const bool start_edge = loaded[static_cast<std::size_t>(cell(i, j, np))] != 0;
            if (i != j && oper_state[cube(i, j, OPER_ADD, np)] == STATE_OPEN &&
                addition_invalid(p, adj, child_table, child_count, i, j, OPER_ADD))
                oper_state[cube(i, j, OPER_ADD, np)] = STATE_CLOSED;
            // A frozen reversal stays frozen: closing it would let a later
            // re-test reopen it and create an edge the blacklist forbids.
            int& reversal = oper_state[cube(i, j, OPER_REVERSE, np)];
            if (start_edge && reversal != STATE_FROZEN &&
                addition_invalid(p, adj, child_table, child_count, i, j, OPER_REVERSE))
                reversal = STATE_CLOSED;
        }
    }
}

void open_start_reversals(const dag& g, const op_cache& cache, const int* start,
                          const int* blacklist) {
    const int p = g.p;
    for (int j = 1; j <= p; ++j) {
        for (int i = 1; i <= p; ++i) {
            if (i == j || start[cell(i, j, p)] != 1 || !g.has_edge(i, j)) continue;
            // A whitelisted arc keeps its frozen deletion; a start arc's is open.
            if (cache.state_at(i, j, OPER_DELETE) != STATE_OPEN) continue;
            if (blacklist[cell(j, i, p)] == 1) continue;
            int& reversal = cache.state_at(i, j, OPER_REVERSE);
            reversal = addition_invalid(&g.p, g.adj, g.children, g.child_count, i, j, OPER_REVERSE)
                           ? STATE_CLOSED
                           : STATE_OPEN;
        }
    }
}

}  // namespace quillet

// Builds the start state for the empty graph plus the whitelisted edges:
// every cell of oper_state, the edges in adj and the tables, their history
// rows and their count n_white.  Cost: O(p^2) cells plus, with a whitelist,
// one reachability test per open addition, O(p^2 (p + |W|)).
// On failure n_white is QUILLET_NO_MEMORY.
extern "C" void whitelist_blacklist(const int* p, const int* maxstep, int* adj, int* oper_history,
                                    const int* whitelist, const int* blacklist, int* oper_state,
                                    int* parent_table, int* parent_count, int* child_table,
                                    int* child_count, int* n_white) {
    quillet::guarded(
        [&] {
            quillet::whitelist_blacklist(p, maxstep, adj, oper_history, whitelist, blacklist,
                                         oper_state, parent_table, parent_count, child_table,
                                         child_count, n_white);
        },
        [&] { *n_white = QUILLET_NO_MEMORY; });
}

// Loads the start graph adj_ini into adj and the tables, closes its additions,
// opens its deletions and closes every addition and reversal that would close
// a cycle.  Cost: O(p^2) reachability tests, O(p^2 (p + |E|)).
// On failure every cell of adj is QUILLET_NO_MEMORY (an adjacency matrix holds
// only 0 and 1 otherwise).
extern "C" void adj_ini_fn(const int* p, int* adj, const int* adj_ini, int* oper_state,
                           int* parent_table, int* parent_count, int* child_table,
                           int* child_count) {
    quillet::guarded(
        [&] {
            quillet::adj_ini_fn(p, adj, adj_ini, oper_state, parent_table, parent_count,
                                child_table, child_count);
        },
        [&] {
            for (quillet::index_t c = 0; c < quillet::matrix_size(*p); ++c)
                adj[c] = QUILLET_NO_MEMORY;
        });
}
