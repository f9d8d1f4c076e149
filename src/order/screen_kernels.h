// The arithmetic of the grow screens (order/grow_shrink.h) over all the
// candidates of a tree at once, on the widest vector unit the processor has:
// the rows of the screened set's factor and the partial sums of squares and
// cross-products every candidate has given that set, and the test of which
// candidates the screen can rule out.  The screens only ever rule out, so
// the rounding of one unit or another changes which candidates a lookup
// scores, never its answer.
#ifndef QUILLET_ORDER_SCREEN_KERNELS_H
#define QUILLET_ORDER_SCREEN_KERNELS_H

#include <cstddef>
#include <vector>

#include "score/block_products.h"

namespace quillet {

// row[c] -= sum over j < m of lim[j] * rows[j * width + c], for c < width.
// O(m width).
void subtract_rows(double* row, const double* rows, const double* lim, int m, std::size_t width,
                   vector_unit unit);

// Scales the row by `scale` and updates the partial sums:
// r = row[c] * scale, row[c] = r, d_out[c] = d_in[c] - r^2,
// s_out[c] = s_in[c] - r z.  O(width).
void scale_and_update(double* row, double scale, double z, const double* d_in, const double* s_in,
                      double* d_out, double* s_out, std::size_t width, vector_unit unit);

// The candidates c < width the screen cannot rule out: those whose partial
// sum of squares d[c] keeps no more than share * diag[c], whose residual sum
// rss - s[c]^2 / d[c] (`longer`) keeps no more than floor, or is at most
// enough + slack.  Their indices go to `out` (ascending) and their residual
// sums to `longer` (NaN where d[c] or the residual is too small to judge).
// O(width).
void unscreened(const double* d, const double* s, const double* diag, double share, double rss,
                double floor, double enough_plus_slack, std::size_t width, std::vector<int>& out,
                std::vector<double>& longer, vector_unit unit);

}  // namespace quillet

#endif
