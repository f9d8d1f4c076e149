// The temperature-weighted move draw: instead of taking the best operation,
// a step may draw one open operation (or the choice to stay put) with
// probability growing as its cached score change approaches the best one.
#include <algorithm>
#include <cmath>
#include <vector>

#include "graph/layout.h"
#include "host/guard.h"
#include "host/r_hooks.h"
#include "sample/sample.h"
#include "search/draw.h"
#include "search/search.h"
#include "search/standins.h"

namespace quillet {

void randforest(const int* p, const int* n_candidates, double* best_delta,
                const double* temperature, const int* oper_state, const double* oper_delta,
                const double* tol, const int* step_index, const int* cube_size,
                const double* spare_double, oper* best_oper, const host_hooks& host) {
    (void)step_index;
    (void)cube_size;
    (void)spare_double;
    const int nodes = *p;
    const double best = *best_delta;
    const double heat = *temperature;
    const double tolerance = *tol;

    // Entry 0 stays put; entries 1.. are the open operations in scan order.
    // The table follows the scan of the cube; the candidate count only sizes
    // it, capped by the number of off-diagonal cells.
    const index_t cells = quillet::cube_size(nodes) - 3 * static_cast<index_t>(nodes);
    const index_t counted = *n_candidates > 0 ? *n_candidates : 0;
    const std::size_t expected = 1 + static_cast<std::size_t>(std::min(counted, cells > 0 ? cells : 0));
    draw_table table(best, tolerance, heat, expected);
    for (int type = OPER_ADD; type <= OPER_REVERSE; ++type) {
        for (int to = 1; to <= nodes; ++to) {
            for (int from = 1; from <= nodes; ++from) {
                if (from == to) continue;
                const index_t at = cube(from, to, type, nodes);
                if (oper_state[at] != STATE_OPEN) continue;
                table.add(oper{from, to, type}, oper_delta[at]);
            }
        }
    }
    table.draw(best_oper, best_delta, host);
}

// The exponent of entry e is exponent[e]; its weight is exp(exponent[e]).
void draw_table::draw(oper* move, double* delta, const host_hooks& host) const {
    const std::size_t entries = moves_.size();
    std::vector<double> weight(entries);
    double total = 0.0;
    for (std::size_t e = 0; e < entries; ++e) {
        weight[e] = std::exp(exponent_[e]);
        total += weight[e];
    }
    // A weight that overflows (b > 0 with a large temperature, or a negative
    // temperature), or weights that all underflow, cannot be normalised.
    // Shifting every exponent by the largest one leaves the probabilities
    // unchanged and makes the largest weight 1; ordinary draws never take
    // this path, so their weights are exactly the plain exponentials.
    if (!(total > 0.0 && std::isfinite(total))) {
        double largest = exponent_[0];
        for (double x : exponent_) largest = x > largest ? x : largest;
        if (std::isfinite(largest)) {
            total = 0.0;
            for (std::size_t e = 0; e < entries; ++e) {
                weight[e] = std::exp(exponent_[e] - largest);
                total += weight[e];
            }
        }
    }
    for (double& w : weight) w /= total;

    std::vector<int> positions(entries);
    for (std::size_t e = 0; e < entries; ++e) positions[e] = static_cast<int>(e) + 1;
    const int entry_count = static_cast<int>(entries);
    const int one_draw = 1;
    int chosen = 1;
    quillet::sampling(&entry_count, positions.data(), &one_draw, weight.data(), &chosen, host);

    const std::size_t pick = static_cast<std::size_t>(chosen - 1);
    *move = moves_[pick];
    *delta = cached_delta_[pick];
}

}  // namespace quillet

// Draws the move of a weighted step: the stay entry with weight exp(b*T) and
// every open operation with weight exp(-(delta - b)*T), b = *best_delta, T =
// *temperature; writes the drawn move and its cached delta. One uniform.
// Cost: O(p^2) time and scratch.
extern "C" void randforest(const int* p, const int* n_candidates, double* best_delta,
                           const double* temperature, const int* oper_state,
                           const double* oper_delta, const double* tol, const int* step_index,
                           const int* cube_size, const double* spare_double, oper* best_oper) {
    // Without memory nothing is drawn; best_oper becomes a record with node
    // numbers QUILLET_NO_MEMORY, which no draw can return.
    quillet::guarded(
        [&] {
            quillet::randforest(p, n_candidates, best_delta, temperature, oper_state, oper_delta,
                                tol, step_index, cube_size, spare_double, best_oper,
                                quillet::r_hooks());
        },
        [&] { *best_oper = oper{QUILLET_NO_MEMORY, QUILLET_NO_MEMORY, QUILLET_NO_MEMORY}; },
        [&] {
            *best_oper = oper{QUILLET_INTERRUPTED, QUILLET_INTERRUPTED, QUILLET_INTERRUPTED};
        });
}
