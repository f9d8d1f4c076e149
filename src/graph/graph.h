// Graph-state routines shared inside the core.  The functions in namespace
// quillet are the implementations behind the exported routines of the same
// names; they may throw std::bad_alloc, which only the exported wrappers catch.
#ifndef QUILLET_GRAPH_GRAPH_H
#define QUILLET_GRAPH_GRAPH_H

#include "quillet.h"
#include "graph/layout.h"

namespace quillet {

// Append `member` to row `node` of a parent or child table (p x p, column-major).
inline void append_member(int p, int node, int member, int* table, int* count) {
    table[cell(node, count[node - 1] + 1, p)] = member;
    ++count[node - 1];
}

// Remove `member` from row `node`: the row's last member moves into its cell.
void remove_member(int p, int node, int member, int* table, int* count);

void oper_adj(int p, const oper* move, int* oper_state, const int* blacklist, int* parent_table,
              int* parent_count, int* child_table, int* child_count, int* adj);
void find_path(const int* p, const int* start, const int* table, const int* count, int* reached,
               int* n_reached);
void acyclic_add(const int* p, const int* target, const int* start, const int* child_table,
                 const int* child_count, int* cycle);
void check_acyclic(const int* p, const int* adj, int* child_table, const int* child_count,
                   const oper* move, int* invalid);

}  // namespace quillet

#endif
