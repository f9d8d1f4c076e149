// Drawing items with the host's random number generator: with replacement,
// uniformly or by caller-supplied probabilities (`sampling`), and without
// replacement by partial shuffling (`SampleNoReplace`).  Each call opens
// exactly one bracket of draws around all of them (R's GetRNGstate and
// PutRNGstate for the exported routines), so the number of uniforms a caller
// consumes is fixed by its arguments alone.
#include <algorithm>
#include <vector>

#include "host/guard.h"
#include "host/hooks.h"
#include "host/r_hooks.h"
#include "sample/sample.h"

namespace quillet {

namespace {

// Turns a uniform u in (0, 1) into a position 0..choices-1 by truncating
// u * choices.  The clamp only matters if the product rounds up to `choices`.
int truncate_draw(double u, int choices) {
    const int position = static_cast<int>(u * choices);
    return position < choices ? position : choices - 1;
}

}  // namespace

void sampling(const int* n_items, const int* items, const int* n_draws, const double* weights,
              int* drawn, const host_hooks& host) {
    const int item_count = *n_items;
    // Without items there is nothing to draw from: the call then only opens
    // and closes its bracket, as it does for a draw count of zero.
    const int draw_count = item_count > 0 ? *n_draws : 0;

    // cum_weight[j] is the upper end of item j's interval [cum_weight[j-1], cum_weight[j]].
    std::vector<double> cum_weight(static_cast<std::size_t>(item_count > 0 ? item_count : 0) + 1,
                                   0.0);
    if (item_count > 0) {
        if (weights[0] < 0) {
            const double share = 1.0 / item_count;
            for (int j = 1; j <= item_count; ++j) cum_weight[j] = j * share;
        } else {
            double running = 0.0;
            for (int j = 1; j <= item_count; ++j) {
                running += weights[j - 1];
                cum_weight[j] = running;
            }
        }
    }

    // In a non-decreasing table (every uniform draw, and weights that are not
    // negative) the first interval holding u is the first j with
    // cum_weight[j] >= u, found by bisection in O(log m) instead of a scan;
    // other tables (negative or NaN weights) are scanned from j = 1.
    const bool ordered = std::adjacent_find(cum_weight.begin(), cum_weight.end(),
                                            [](double lower, double upper) {
                                                return !(lower <= upper);  // NaN too
                                            }) == cum_weight.end();

    open_draws(host);
    for (int t = 0; t < draw_count; ++t) {
        const double u = draw_uniform(host);
        // First interval that holds u; a u beyond every interval (weights
        // summing to less than u, or NaN weights) falls to the last item.
        int chosen = item_count;
        if (ordered) {
            const auto upper = std::lower_bound(cum_weight.begin() + 1, cum_weight.end(), u);
            if (upper != cum_weight.end()) chosen = static_cast<int>(upper - cum_weight.begin());
        } else {
            for (int j = 1; j <= item_count; ++j) {
                if (cum_weight[j - 1] <= u && u <= cum_weight[j]) {
                    chosen = j;
                    break;
                }
            }
        }
        drawn[t] = items[chosen - 1];
    }
    close_draws(host);
}

void SampleNoReplace(int n_draws, int n_items, int* drawn, int* pool, const host_hooks& host) {
    const int pool_size = n_items > 0 ? n_items : 0;
    // More draws than items cannot all be distinct: draw the whole pool.
    int draw_count = n_draws < pool_size ? n_draws : pool_size;
    if (draw_count < 0) draw_count = 0;

    open_draws(host);
    for (int i = 0; i < pool_size; ++i) pool[i] = i;
    for (int t = 0; t < draw_count; ++t) {
        const int remaining = pool_size - t;
        const int j = truncate_draw(draw_uniform(host), remaining);
        drawn[t] = pool[j];
        pool[j] = pool[remaining - 1];
    }
    close_draws(host);
}

}  // namespace quillet

// Draws n_draws items with replacement, uniformly when weights[0] < 0,
// otherwise with the given probabilities; writes them to drawn in draw order.
// Consumes exactly n_draws uniforms inside one bracket (also for n_draws <= 0).
// Cost: O(n_items * n_draws) time, O(n_items) scratch.
extern "C" void sampling(const int* n_items, const int* items, const int* n_draws,
                         const double* weights, int* drawn) {
    // Without memory for its table the call draws nothing; every drawn slot
    // is marked QUILLET_NO_MEMORY, a value neither library caller can draw
    // (row numbers and table positions are never negative).
    // Interrupted inside the generator's bracket calls, every slot is marked
    // QUILLET_INTERRUPTED instead.
    quillet::guarded([&] { quillet::sampling(n_items, items, n_draws, weights, drawn, quillet::r_hooks()); },
                     [&] {
                         for (int t = 0; t < *n_draws; ++t) drawn[t] = QUILLET_NO_MEMORY;
                     },
                     [&] {
                         for (int t = 0; t < *n_draws; ++t) drawn[t] = QUILLET_INTERRUPTED;
                     });
}

// Draws n_draws distinct positions 0..n_items-1 by partial shuffling of pool
// (overwritten); consumes exactly n_draws uniforms inside one bracket.
// Cost: O(n_items + n_draws) time, no scratch.
extern "C" void SampleNoReplace(int n_draws, int n_items, int* drawn, int* pool) {
    // Allocates nothing and cannot fail; the barrier only keeps the pattern.
    // Only an interrupt inside the generator's bracket calls can stop it;
    // then the slots to draw are marked QUILLET_INTERRUPTED.
    quillet::guarded([&] { quillet::SampleNoReplace(n_draws, n_items, drawn, pool, quillet::r_hooks()); },
                     [] {},
                     [&] {
                         const int slots = n_draws < n_items ? n_draws : n_items;
                         for (int t = 0; t < slots; ++t) drawn[t] = QUILLET_INTERRUPTED;
                     });
}
