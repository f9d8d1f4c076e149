// The graph of a search: the adjacency matrix and the parent and child lists
// that describe the same DAG, kept consistent by apply_move.  A view over
// arrays owned elsewhere (by the host for the exported routines, by a
// dag_store inside the engine).
#ifndef QUILLET_GRAPH_DAG_H
#define QUILLET_GRAPH_DAG_H

#include <algorithm>
#include <cstdlib>
#include <new>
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

// An array of n values of T, zero at first, that owns its memory.  The zeros
// come from calloc rather than from writing them: a large block is then
// mapped page by page as it is first written, so an array of which only some
// parts are ever used occupies memory for those parts only (the leading
// columns of a parent table, the cells of the edges in the deletion layer of
// a cube).
template <class T>
class zeroed_array {
public:
    explicit zeroed_array(index_t n) : n_(n > 0 ? n : 0) {
        if (n_ == 0) return;
        data_ = static_cast<T*>(std::calloc(static_cast<std::size_t>(n_), sizeof(T)));
        if (data_ == nullptr) throw std::bad_alloc();
    }
    ~zeroed_array() { std::free(data_); }
    zeroed_array(const zeroed_array&) = delete;
    zeroed_array& operator=(const zeroed_array&) = delete;

    T* data() const { return data_; }
    index_t size() const { return n_; }
    T& operator[](index_t i) const { return data_[i]; }

private:
    index_t n_;
    T* data_ = nullptr;
};
using zeroed_ints = zeroed_array<int>;

// A dag with its own arrays, all zero at first (the empty graph).  Given an
// adjacency array (p x p, the caller's), the graph is kept in it instead of
// an own one: it is zeroed here and must outlive the store.  The parent and
// child tables hold, column c, the c-th member of every node's list, so a
// graph whose nodes have at most k parents and k children writes only the
// first k columns of each (see zeroed_ints).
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
    // Becomes a copy of `other` (same p), without allocating.  Table columns
    // past the longest list of either store are zero in both (a removal
    // zeroes the cell it empties) and are not touched.
    void assign(const dag_store& other) {
        std::copy(other.adj_, other.adj_ + matrix_size(p_), adj_);
        copy_table(other.parents_, other.parent_count_, parents_, parent_count_);
        copy_table(other.children_, other.child_count_, children_, child_count_);
    }
    // The p x p adjacency matrix, column-major.
    const int* adjacency() const { return adj_; }

private:
    void copy_table(const zeroed_ints& from, const std::vector<int>& from_count,
                    const zeroed_ints& to, std::vector<int>& to_count) const {
        int columns = 0;
        for (int v = 0; v < p_; ++v)
            columns = std::max({columns, from_count[static_cast<std::size_t>(v)],
                                to_count[static_cast<std::size_t>(v)]});
        const index_t cells = static_cast<index_t>(columns) * p_;
        std::copy(from.data(), from.data() + cells, to.data());
        to_count = from_count;
    }

    int p_;
    std::vector<int> own_adj_;
    zeroed_ints parents_, children_;
    std::vector<int> parent_count_, child_count_;
    int* adj_;
};

}  // namespace quillet

#endif
