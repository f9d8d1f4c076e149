// Keeping the redundant arrays of a graph state consistent: one move applied
// to adjacency, parent and child tables and the operation-state cube; single
// row edits of a parent or child table; a copy of a whole structural state.
#include <algorithm>

#include "graph/graph.h"
#include "host/guard.h"

namespace quillet {

void remove_member(int p, int node, int member, int* table, int* count) {
    const int last = count[node - 1];
    for (int column = 1; column <= last; ++column) {
        if (table[cell(node, column, p)] != member) continue;
        // The row's last member fills the hole, so the row stays packed; when
        // the member was itself the last one this only zeroes its cell.
        table[cell(node, column, p)] = table[cell(node, last, p)];
        table[cell(node, last, p)] = 0;
        --count[node - 1];
        return;
    }
}

void oper_adj(int p, const oper* move, int* oper_state, const int* blacklist, int* parent_table,
              int* parent_count, int* child_table, int* child_count, int* adj) {
    const int from = move->from;
    const int to = move->to;
    switch (move->type) {
    case OPER_ADD:
        append_member(p, from, to, child_table, child_count);
        append_member(p, to, from, parent_table, parent_count);
        adj[cell(from, to, p)] = 1;
        oper_state[cube(from, to, OPER_ADD, p)] = STATE_CLOSED;
        oper_state[cube(from, to, OPER_DELETE, p)] = STATE_OPEN;
        // The new edge may be reversed only if its reverse is not blacklisted
        // (only the value 1 marks a blacklisted edge); otherwise the cell keeps
        // the code the constraint set-up gave it.
        if (blacklist[cell(to, from, p)] != 1)
            oper_state[cube(from, to, OPER_REVERSE, p)] = STATE_OPEN;
        break;
    case OPER_DELETE:
        remove_member(p, from, to, child_table, child_count);
        remove_member(p, to, from, parent_table, parent_count);
        adj[cell(from, to, p)] = 0;
        oper_state[cube(from, to, OPER_ADD, p)] = STATE_OPEN;
        oper_state[cube(from, to, OPER_DELETE, p)] = STATE_VOID;
        if (blacklist[cell(to, from, p)] != 1)
            oper_state[cube(from, to, OPER_REVERSE, p)] = STATE_VOID;
        break;
    case OPER_REVERSE:
        remove_member(p, from, to, child_table, child_count);
        remove_member(p, to, from, parent_table, parent_count);
        append_member(p, to, from, child_table, child_count);
        append_member(p, from, to, parent_table, parent_count);
        adj[cell(from, to, p)] = 0;
        adj[cell(to, from, p)] = 1;
        oper_state[cube(from, to, OPER_ADD, p)] = STATE_CLOSED;
        oper_state[cube(from, to, OPER_DELETE, p)] = STATE_VOID;
        oper_state[cube(from, to, OPER_REVERSE, p)] = STATE_VOID;
        oper_state[cube(to, from, OPER_ADD, p)] = STATE_VOID;
        oper_state[cube(to, from, OPER_DELETE, p)] = STATE_OPEN;
        // Turning the new edge back would recreate from -> to.  That edge can
        // be blacklisted only when a start graph supplied it; its reversal
        // then keeps the freeze of the constraint set-up, which a later
        // deletion of to -> from also leaves alone, so no open cell is left
        // behind on an absent edge.
        if (blacklist[cell(from, to, p)] != 1)
            oper_state[cube(to, from, OPER_REVERSE, p)] = STATE_OPEN;
        break;
    default:
        break;  // OPER_NONE, OPER_INITIAL: no move to apply
    }
}

void add_parchild(const int* p, const int* node, const int* member, int* table, int* count) {
    append_member(*p, *node, *member, table, count);
}

void del_parchild(const int* p, const int* node, const int* member, int* table, int* count) {
    remove_member(*p, *node, *member, table, count);
}

void copy_data(int p, const int* parent_table, const int* parent_count, int* parent_table_copy,
               int* parent_count_copy, const int* child_table, const int* child_count,
               int* child_table_copy, int* child_count_copy, const int* oper_state,
               int* oper_state_copy, const int* adj, int* adj_copy) {
    if (p <= 0) return;
    std::copy(parent_table, parent_table + matrix_size(p), parent_table_copy);
    std::copy(parent_count, parent_count + p, parent_count_copy);
    std::copy(child_table, child_table + matrix_size(p), child_table_copy);
    std::copy(child_count, child_count + p, child_count_copy);
    std::copy(oper_state, oper_state + cube_size(p), oper_state_copy);
    std::copy(adj, adj + matrix_size(p), adj_copy);
}

}  // namespace quillet

using quillet::guarded;

// Applies one move {from, to, type} to the tables, `adj` and the operation
// states of its node pair; deltas, node scores and history are the caller's.
// Cost: O(p) (one scan of each edited row).  Allocates nothing, so the
// failure branch of the barrier is never taken.
void oper_adj(int p, const oper* move, int* oper_state, const int* blacklist, int* parent_table,
              int* parent_count, int* child_table, int* child_count, int* adj) {
    guarded(
        [&] {
            quillet::oper_adj(p, move, oper_state, blacklist, parent_table, parent_count,
                              child_table, child_count, adj);
        },
        [] {});
}

// Appends `member` to row `node` of a parent or child table and counts it.
// Cost: O(1).  Allocates nothing.
void add_parchild(const int* p, const int* node, const int* member, int* table, int* count) {
    guarded([&] { quillet::add_parchild(p, node, member, table, count); }, [] {});
}

// Removes `member` from row `node`, moving the row's last member into its cell;
// a member the row does not hold changes nothing.  Cost: O(p).  Allocates nothing.
void del_parchild(const int* p, const int* node, const int* member, int* table, int* count) {
    guarded([&] { quillet::del_parchild(p, node, member, table, count); }, [] {});
}

// Copies tables, counts, the operation-state cube and `adj` into their copies,
// cell by cell (nothing when p <= 0).  Cost: O(p^2).  Allocates nothing.
void copy_data(int p, const int* parent_table, const int* parent_count, int* parent_table_copy,
               int* parent_count_copy, const int* child_table, const int* child_count,
               int* child_table_copy, int* child_count_copy, const int* oper_state,
               int* oper_state_copy, const int* adj, int* adj_copy) {
    guarded(
        [&] {
            quillet::copy_data(p, parent_table, parent_count, parent_table_copy, parent_count_copy,
                               child_table, child_count, child_table_copy, child_count_copy,
                               oper_state, oper_state_copy, adj, adj_copy);
        },
        [] {});
}
