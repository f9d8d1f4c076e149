// Shared pieces of the fuzz targets: arrays of exactly the size a routine's
// contract states (so AddressSanitizer sees any access beyond it), decoding of
// the fuzzer's bytes into the values the routines accept, and the graph checks
// that every result must pass.  A failed check aborts, which libFuzzer reports
// as a crash together with the input that caused it.
#ifndef QUILLET_FUZZ_SUPPORT_H
#define QUILLET_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace fuzz {

// Aborts with a message naming the violated property.
[[noreturn]] inline void violated(const char* what) {
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}
#define FUZZ_REQUIRE(cond, what) \
    do {                         \
        if (!(cond)) ::fuzz::violated(what); \
    } while (0)

// A heap array of exactly `size` elements.  Unlike an empty std::vector, a
// zero-size array still owns a heap block, so even reading its first element
// is reported.
template <class T>
class exact_array {
public:
    exact_array(std::size_t size, T fill) : size_(size), cells_(new T[size]) {
        std::fill(cells_.get(), cells_.get() + size, fill);
    }
    T* data() { return cells_.get(); }
    const T* data() const { return cells_.get(); }
    T& operator[](std::size_t i) { return cells_[i]; }
    const T& operator[](std::size_t i) const { return cells_[i]; }
    std::size_t size() const { return size_; }
    bool same_bytes(const exact_array& other) const {
        return size_ == other.size_ &&
               (size_ == 0 || std::memcmp(cells_.get(), other.cells_.get(), size_ * sizeof(T)) == 0);
    }

private:
    std::size_t size_;
    std::unique_ptr<T[]> cells_;
};

// Column-major cell [i,j] (1-based) of a p x p matrix.
inline std::size_t at(int i, int j, int p) {
    return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * p;
}

// A double for a threshold, tolerance, temperature or weight: mostly one of
// the values where comparisons change behaviour, sometimes eight raw bytes.
inline double pick_double(FuzzedDataProvider& in) {
    static const double table[] = {0.0,     -0.0,    1e-12,  1e-7,   1e-3,   0.5,    1.0,
                                   2.0,     10.0,    100.0,  1e6,    1e300,  -1e-7,  -1.0,
                                   -10.0,   -1e6,    -1e300, 0.75,   1.0 / 3, 1e-300,
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::denorm_min()};
    const int n_table = static_cast<int>(sizeof table / sizeof table[0]);
    const int choice = in.ConsumeIntegralInRange<int>(0, n_table + 1);
    if (choice < n_table) return table[choice];
    if (choice == n_table) return in.ConsumeIntegralInRange<int>(-2000, 2000) / 100.0;
    double raw = 0.0;
    const auto bytes = in.ConsumeBytes<unsigned char>(sizeof raw);
    if (!bytes.empty()) std::memcpy(&raw, bytes.data(), bytes.size());
    return raw;
}

// A flag value: only 1 switches a feature on; 0, 2 and -1 must all mean off.
inline int pick_flag(FuzzedDataProvider& in) {
    static const int values[] = {0, 1, 2, -1};
    return values[in.ConsumeIntegralInRange<int>(0, 3)];
}

// A value of a constraint cell that is not an edge (only 1 marks one).
inline int pick_non_edge(FuzzedDataProvider& in) {
    static const int values[] = {0, 0, 0, 2, -1};
    return values[in.ConsumeIntegralInRange<int>(0, 4)];
}

// A random order of the nodes 1..p: rank[node-1] is its position.  An edge
// i -> j with rank[i] < rank[j] can never close a cycle.
inline std::vector<int> pick_ranks(FuzzedDataProvider& in, int p) {
    std::vector<int> nodes(p);
    std::iota(nodes.begin(), nodes.end(), 0);
    for (int k = p - 1; k > 0; --k) std::swap(nodes[k], nodes[in.ConsumeIntegralInRange<int>(0, k)]);
    std::vector<int> rank(p);
    for (int k = 0; k < p; ++k) rank[nodes[k]] = k;
    return rank;
}

// A random DAG (0/1 cells) that follows a random order, each forward edge
// present with probability 1/density_inverse.
inline void pick_dag(FuzzedDataProvider& in, int p, int density_inverse, int* adj) {
    const std::vector<int> rank = pick_ranks(in, p);
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i)
            adj[at(i, j, p)] = (i != j && rank[i - 1] < rank[j - 1] &&
                                in.ConsumeIntegralInRange<int>(0, density_inverse - 1) == 0)
                                   ? 1
                                   : 0;
}

// Acyclicity of the edges marked 1, by repeatedly removing nodes without a
// parent (Kahn's algorithm).  Self-loops count as cycles.
inline bool acyclic(int p, const int* adj) {
    std::vector<int> in_degree(p, 0);
    for (int j = 1; j <= p; ++j)
        for (int i = 1; i <= p; ++i)
            if (adj[at(i, j, p)] == 1) ++in_degree[j - 1];
    std::vector<int> ready;
    for (int j = 0; j < p; ++j)
        if (in_degree[j] == 0) ready.push_back(j + 1);
    int removed = 0;
    while (!ready.empty()) {
        const int i = ready.back();
        ready.pop_back();
        ++removed;
        for (int j = 1; j <= p; ++j)
            if (adj[at(i, j, p)] == 1 && --in_degree[j - 1] == 0) ready.push_back(j);
    }
    return removed == p;
}

// True when every cell is 0 or 1.
inline bool binary(std::size_t cells, const int* adj) {
    for (std::size_t c = 0; c < cells; ++c)
        if (adj[c] != 0 && adj[c] != 1) return false;
    return true;
}

// True when `to` is reachable from `from` along edges marked 1 (from itself included).
inline bool reaches(int p, const int* adj, int from, int to) {
    std::vector<char> seen(p, 0);
    std::vector<int> stack{from};
    seen[from - 1] = 1;
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        if (i == to) return true;
        for (int j = 1; j <= p; ++j)
            if (adj[at(i, j, p)] == 1 && !seen[j - 1]) {
                seen[j - 1] = 1;
                stack.push_back(j);
            }
    }
    return false;
}

}  // namespace fuzz

#endif
