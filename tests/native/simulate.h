// Linear Gaussian data for the native tests: each column standard normal
// noise plus weighted earlier columns, drawn column by column, row by row
// from one seeded generator, so a seed always gives the same data.
#ifndef QUILLET_TESTS_SIMULATE_H
#define QUILLET_TESTS_SIMULATE_H

#include <random>
#include <vector>

#include "graph/layout.h"

namespace simulated {

// One arc of the generating DAG over nodes 1..p, in topological order of
// their numbers.
struct edge {
    int from, to;
    double weight;
};

// n x p column-major data from the DAG `edges`.
inline std::vector<double> simulate(int n, int p, const std::vector<edge>& edges, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> data(static_cast<std::size_t>(n) * p);
    for (int j = 1; j <= p; ++j)
        for (int r = 1; r <= n; ++r) {
            double x = noise(gen);
            for (const edge& e : edges)
                if (e.to == j) x += e.weight * data[quillet::cell(r, e.from, n)];
            data[quillet::cell(r, j, n)] = x;
        }
    return data;
}

// The chain 1 -> 2 -> ... -> p with every arc of weight `weight`.
inline std::vector<double> chain_data(int n, int p, unsigned seed, double weight) {
    std::vector<edge> chain;
    for (int j = 2; j <= p; ++j) chain.push_back(edge{j - 1, j, weight});
    return simulate(n, p, chain, seed);
}

}  // namespace simulated

#endif
