// The GSHD consensus graph: merges a stack of DAGs over the same nodes into one
// DAG.  Every ordered pair (i, j) is scored by the share of DAGs holding i -> j
// plus a gamma-weighted share holding j -> i; whitelisted edges go in first,
// then the other edges are added greedily from the highest score down while
// they keep the graph acyclic, meet no edge in the other direction and score
// above the threshold.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "graph/graph.h"
#include "host/guard.h"
#include "graph/layout.h"
#include "quillet.h"

namespace quillet {

namespace {

// Frequency score of i -> j over the stack: J DAGs hold the edge, K its reverse.
double pair_score(int p, const int* adj_stack, int n_dag, double gamma, int i, int j) {
    int with_edge = 0;
    int with_reverse = 0;
    for (int b = 0; b < n_dag; ++b) {
        const int* dag = adj_stack + static_cast<index_t>(b) * matrix_size(p);
        with_edge += dag[cell(i, j, p)] == 1;
        with_reverse += dag[cell(j, i, p)] == 1;
    }
    return static_cast<double>(with_edge) / n_dag + (with_reverse * (1.0 - gamma * 0.5)) / n_dag;
}

// Inserts i -> j into the consensus graph (tables and adjacency).
void insert_edge(int p, int i, int j, int* parent_table, int* parent_count, int* child_table,
                 int* child_count, int* adj) {
    append_member(p, i, j, child_table, child_count);
    append_member(p, j, i, parent_table, parent_count);
    adj[cell(i, j, p)] = 1;
}

}  // namespace

void GSHDoper_last(const int* p, const oper* last_oper, const oper* move, int* add_state,
                   const int* parent_table, const int* parent_count, const int* child_table,
                   const int* child_count, int* move_state, int* closed_count) {
    const int nodes = *p;
    std::vector<int> ancestors(nodes);    // Anc(f) of the last added edge f -> t
    std::vector<int> descendants(nodes);  // Desc(t)
    int n_reached = 0;
    quillet::find_path(p, &last_oper->from, parent_table, parent_count, ancestors.data(),
                       &n_reached);
    quillet::find_path(p, &last_oper->to, child_table, child_count, descendants.data(), &n_reached);
    // r -> c closes the cycle c ->* f -> t ->* r -> c when r is below t and c above f.
    for (int c = 1; c <= nodes; ++c) {
        if (ancestors[c - 1] != 1) continue;
        for (int r = 1; r <= nodes; ++r) {
            if (r == c || descendants[r - 1] != 1) continue;
            int& state = add_state[cell(r, c, nodes)];
            if (state == STATE_OPEN) {
                state = STATE_CLOSED;
                // The count is only informative; it saturates instead of
                // overflowing whatever start value the caller passed.
                if (*closed_count < INT_MAX) ++*closed_count;
            }
        }
    }
    *move_state = add_state[cell(move->from, move->to, nodes)];
}

void score_gshd(const int* p, const int* adj_stack, const double* gamma, const int* n_dag,
                const int* maxstep, const int* /*gshd_spare*/, const int* blacklist,
                const int* whitelist, const double* gshd_thr, int* oper_history, int* adj,
                int* n_edges, const int* closed_count) {
    const int nodes = *p;
    const int rows = *maxstep;
    const double threshold = *gshd_thr;
    int closed = *closed_count;  // accumulated by the closing step, never reported

    std::vector<int> parent_table(matrix_size(nodes), 0), child_table(matrix_size(nodes), 0);
    std::vector<int> parent_count(nodes, 0), child_count(nodes, 0);
    std::vector<int> add_state(matrix_size(nodes), STATE_OPEN);
    std::vector<edge_cand> candidates;
    candidates.reserve(static_cast<std::size_t>(nodes) * (nodes > 0 ? nodes - 1 : 0));
    int written = 0;  // rows of oper_history written so far; becomes n_edges

    // Whitelisted edges are always inserted and frozen in both directions; the
    // history receives them while it has rows left.
    bool any_whitelisted = false;
    for (int j = 1; j <= nodes; ++j) {
        for (int i = 1; i <= nodes; ++i) {
            if (whitelist[cell(i, j, nodes)] == 1) {
                insert_edge(nodes, i, j, parent_table.data(), parent_count.data(),
                            child_table.data(), child_count.data(), adj);
                if (written < rows) {
                    write_history(oper_history, rows, written, i, j, OPER_ADD);
                    ++written;
                }
                any_whitelisted = true;
                add_state[cell(i, j, nodes)] = STATE_FROZEN;
                add_state[cell(j, i, nodes)] = STATE_FROZEN;
            }
            if (whitelist[cell(j, i, nodes)] == 1 || blacklist[cell(i, j, nodes)] == 1) {
                add_state[cell(i, j, nodes)] = STATE_FROZEN;
            }
        }
    }

    // One record per ordered pair; additions that would close a cycle with the
    // whitelisted edges are frozen before the greedy pass sees them.
    for (int j = 1; j <= nodes; ++j) {
        for (int i = 1; i <= nodes; ++i) {
            if (i == j) continue;
            if (any_whitelisted && add_state[cell(i, j, nodes)] == STATE_OPEN) {
                const oper addition{i, j, OPER_ADD};
                int invalid = 0;
                quillet::check_acyclic(p, adj, child_table.data(), child_count.data(), &addition,
                                       &invalid);
                if (invalid == 1) add_state[cell(i, j, nodes)] = STATE_FROZEN;
            }
            candidates.push_back(edge_cand{oper{i, j, OPER_ADD},
                                           pair_score(nodes, adj_stack, *n_dag, *gamma, i, j)});
        }
    }

    // Descending scores; equal scores keep their candidate-pass order, so the
    // result does not depend on the C library's sort.
    // NaN scores (only an infinite gamma makes them) sort after every other
    // score, so the comparison stays a strict weak order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const edge_cand& a, const edge_cand& b) {
                         if (std::isnan(a.edge_score)) return false;
                         if (std::isnan(b.edge_score)) return true;
                         return compare_oper(&a, &b) < 0;
                     });

    const index_t examined_limit =
        std::min<index_t>(std::max(rows, 0), static_cast<index_t>(candidates.size()));
    oper last_added{OPER_INITIAL, OPER_INITIAL, OPER_INITIAL};
    for (index_t r = 0; r < examined_limit && written < rows; ++r) {
        const edge_cand& record = candidates[static_cast<std::size_t>(r)];
        const int f = record.edge.from;
        const int t = record.edge.to;
        int state = add_state[cell(f, t, nodes)];
        if (state == STATE_OPEN && last_added.type > 0) {
            quillet::GSHDoper_last(p, &last_added, &record.edge, add_state.data(),
                                   parent_table.data(), parent_count.data(), child_table.data(),
                                   child_count.data(), &state, &closed);
        }
        if (state == STATE_OPEN && record.edge_score > threshold) {
            insert_edge(nodes, f, t, parent_table.data(), parent_count.data(), child_table.data(),
                        child_count.data(), adj);
            add_state[cell(f, t, nodes)] = STATE_VOID;
            add_state[cell(t, f, nodes)] = STATE_VOID;
            write_history(oper_history, rows, written, f, t, OPER_ADD);
            ++written;
            last_added = oper{f, t, OPER_ADD};
        }
        if (record.edge_score <= threshold) break;  // a NaN score does not end the pass
    }
    *n_edges = written;
}

}  // namespace quillet

using quillet::guarded;

// Merges n_dag DAGs into one GSHD consensus DAG: writes it into adj (zero on
// entry), its edges as additions into oper_history (whitelisted edges first, at
// most maxstep rows; whitelisted edges beyond that are in adj only) and the
// number of rows written into n_edges (QUILLET_NO_MEMORY if scratch memory ran
// out; adj and the history then hold a partial result).
// Cost: O(n_dag p^2) for the scores, O(p^2 log p) for the sort and O(p^2) per
// examined record for the closing step, so O(p^4) at worst.
extern "C" void score_gshd(const int* p, const int* adj_stack, const double* gamma,
                           const int* n_dag, const int* maxstep, const int* gshd_spare,
                           const int* blacklist, const int* whitelist, const double* gshd_thr,
                           int* oper_history, int* adj, int* n_edges, const int* closed_count) {
    guarded(
        [&] {
            quillet::score_gshd(p, adj_stack, gamma, n_dag, maxstep, gshd_spare, blacklist,
                                whitelist, gshd_thr, oper_history, adj, n_edges, closed_count);
        },
        [&] { *n_edges = QUILLET_NO_MEMORY; });
}

// After the edge last_oper was added, closes every open addition of add_state
// that would complete a cycle through it, adds their number to closed_count and
// writes the state of `move` into move_state.
// Cost: O(p^2).  If scratch memory runs out, move_state and closed_count become
// QUILLET_NO_MEMORY, which is no state code.
extern "C" void GSHDoper_last(const int* p, const oper* last_oper, const oper* move, int* add_state,
                              const int* parent_table, const int* parent_count,
                              const int* child_table, const int* child_count, int* move_state,
                              int* closed_count) {
    guarded(
        [&] {
            quillet::GSHDoper_last(p, last_oper, move, add_state, parent_table, parent_count,
                                   child_table, child_count, move_state, closed_count);
        },
        [&] {
            *move_state = QUILLET_NO_MEMORY;
            *closed_count = QUILLET_NO_MEMORY;
        });
}

// Orders two edge_cand records by descending edge_score: -1 when a scores
// higher, 1 when lower, 0 when equal (or unordered).  Cost: O(1).
extern "C" int compare_oper(const void* a, const void* b) {
    const double score_a = static_cast<const edge_cand*>(a)->edge_score;
    const double score_b = static_cast<const edge_cand*>(b)->edge_score;
    if (score_a > score_b) return -1;
    if (score_a < score_b) return 1;
    return 0;
}

// -1 when a - b >= 0, otherwise 1 (so a NaN difference gives 1).  Cost: O(1).
extern "C" int compare_double(double a, double b) { return a - b >= 0 ? -1 : 1; }
