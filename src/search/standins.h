// How the search ranks node scores that stand in for a fit.
//
// The regression routines report a fit whose normal equations cannot be
// solved as SCORE_UNSOLVABLE and a fit without residual as SCORE_EXACT_FIT,
// and their direct callers keep seeing exactly those numbers.  Compared as
// plain numbers they would make the search depend on the units of the data:
// a real node score is n log(RSS/n) (+ penalty), which passes 1e6 for large
// units and falls below -1e6 for small ones, so a singular fit could look like
// an improvement and an exact fit like a loss.  Every comparison the search
// makes (the scans, the weighted draw, the acceptance of a restart) therefore
// goes through the rules below, which rank a fit by its kind before its
// value: an unsolvable regression is worse than every fit, an exact fit better
// than every noisy one.  Between two real fits only the difference counts, and
// that difference does not depend on the units.
#ifndef QUILLET_SEARCH_STANDINS_H
#define QUILLET_SEARCH_STANDINS_H

#include <cmath>
#include <limits>

#include "quillet.h"

namespace quillet {

// The change of one node's score from `before` to `after` as the search sees
// it: +Inf when the new regression cannot be solved (never an improvement,
// whatever it replaces), -Inf when it leaves an unsolvable state or reaches an
// exact fit from a noisy one, +Inf when it loses an exact fit, 0 between two
// exact fits, and the plain difference between two real fits.  Summing two
// changes of opposite infinite sign gives NaN, which never wins a comparison.
inline double node_change(double before, double after) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (after == SCORE_UNSOLVABLE) return inf;
    if (before == SCORE_UNSOLVABLE) return -inf;
    const bool exact_before = before == SCORE_EXACT_FIT;
    if (after == SCORE_EXACT_FIT) return exact_before ? 0.0 : -inf;
    if (exact_before) return inf;
    return after - before;
}

// The change of a whole graph's score, node by node, from `before` to
// `after` (p scores each).  A node that is unsolvable in both graphs adds
// nothing (unlike a move, which never wins by keeping it so); otherwise each
// node counts as in node_change.  Per-node differences keep the comparison of
// two graphs free of the units, which a difference of two totals near 1e6
// would not be.
inline double graph_change(int p, const double* before, const double* after) {
    double change = 0.0;
    for (int j = 0; j < p; ++j) {
        if (before[j] == SCORE_UNSOLVABLE && after[j] == SCORE_UNSOLVABLE) continue;
        change += node_change(before[j], after[j]);
    }
    return change;
}

// x * T with an infinite x and T = 0 taken as 0, so that a temperature of 0
// still makes every drawable entry equally likely.
inline double heat_product(double x, double heat) { return heat == 0.0 ? 0.0 : x * heat; }

// The exponent of the weight exp(-(delta - best) T) of an open operation in
// the weighted draw, with a difference of at most tol counted as 0.  A move
// whose change is +Inf (its new regression cannot be solved) or NaN (not
// comparable) gets -Inf, a weight of exactly 0: it is never drawn, at any
// temperature.  When the best change is -Inf, the other -Inf moves tie with
// it and every finite move is infinitely worse.
inline double draw_exponent(double delta, double best, double tol, double heat) {
    if (!(delta < std::numeric_limits<double>::infinity())) return -std::numeric_limits<double>::infinity();
    double gap = delta == best ? 0.0 : delta - best;
    if (std::fabs(gap) <= tol) gap = 0.0;
    return heat_product(-gap, heat);
}

}  // namespace quillet

#endif
