// The graph of a search: the adjacency matrix and the parent and child lists
// that describe the same DAG, kept consistent by apply_move.  A view over
// arrays owned elsewhere (by the host for the exported routines, by a
// dag_store inside the engine).
#ifndef QUILLET_GRAPH_DAG_H
#define QUILLET_GRAPH_DAG_H

#include <algorithm>
#include <vector>

#include "graph/layout.h"

namespace quillet {

struct dag {
    int p = 0;
    int* adj = nullptr;           // p x p, adj[i,j] = 1 iff i -> j
    int* parents = nullptr;       // p x p, row j lists the parents of j
    int* parent_count = nullptr;  // p
    int* children = nullptr;      // p x p, row i lists the children of i
    int* child_count = nullptr;   // p

    int n_parents(int node) const { return parent_count[node - 1]; }
    // The c-th parent (1-based) of `node`, in the order of its regression.
    int parent(int node, int c) const { return parents[cell(node, c, p)]; }
    int n_children(int node) const { return child_count[node - 1]; }
    int child(int node, int c) const { return children[cell(node, c, p)]; }
    bool has_edge(int from, int to) const { return adj[cell(from, to, p)] == 1; }
};

// A dag with its own arrays, all zero at first (the empty graph).  Given an
// adjacency array (p x p, the caller's), the graph is kept in it instead of
// an own one: it is zeroed here and must outlive the store.
class dag_store {
public:
    explicit dag_store(int p) : dag_store(p, nullptr) {}
    dag_store(int p, int* adjacency)
        : p_(p > 0 ? p : 0),
          own_adj_(adjacency == nullptr ? matrix_size(p_) : 0),
          parents_(matrix_size(p_)),
          children_(matrix_size(p_)),
          parent_count_(p_),
          child_count_(p_),
          adj_(adjacency == nullptr ? own_adj_.data() : adjacency) {
        if (adjacency != nullptr) std::fill(adj_, adj_ + matrix_size(p_), 0);
    }
    dag_store(const dag_store&) = delete;
    dag_store& operator=(const dag_store&) = delete;

    dag view() {
        return dag{p_, adj_, parents_.data(), parent_count_.data(), children_.data(),
                   child_count_.data()};
    }
    // Becomes a copy of `other` (same p), without allocating.
    void assign(const dag_store& other) {
        std::copy(other.adj_, other.adj_ + matrix_size(p_), adj_);
        parents_ = other.parents_;
        children_ = other.children_;
        parent_count_ = other.parent_count_;
        child_count_ = other.child_count_;
    }
    // The p x p adjacency matrix, column-major.
    const int* adjacency() const { return adj_; }

private:
    int p_;
    std::vector<int> own_adj_, parents_, children_, parent_count_, child_count_;
    int* adj_;
};

}  // namespace quillet

#endif
