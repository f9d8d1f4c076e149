// What the data checks of the R functions need to know about the columns, in
// one pass: whether every value is finite, each column's range, and the
// means and centred cross-products (the correlation matrix, and from it the
// rank screen of dependent columns).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "graph/layout.h"
#include "host/guard.h"
#include "host/r_hooks.h"
#include "quillet.h"
#include "score/cross_products.h"

namespace quillet {

namespace {

// Status of data_moments beyond 0 and the shared failure codes.
constexpr int not_finite = 1;
constexpr int squares_overflow = 2;

void data_moments(const dataset& data, double* lowest, double* highest, double* means,
                  double* crossprod, int* status, const host_hooks& host) {
    const int rows = data.n > 0 ? data.n : 0;
    const int nodes = data.p > 0 ? data.p : 0;
    bool finite = true;
    for (int j = 1; j <= nodes; ++j) {
        const double* x = data.column(j);
        double lo = rows > 0 ? x[0] : 0.0, hi = lo;
        bool ok = true;
        for (int r = 0; r < rows; ++r) {
            lo = std::min(lo, x[r]);
            hi = std::max(hi, x[r]);
            ok = ok && std::isfinite(x[r]);
        }
        // A column holding NA, NaN or an infinity has no range (range() in R
        // gives NA); min and max would pass over a NaN.
        if (!ok) lo = hi = std::numeric_limits<double>::quiet_NaN();
        lowest[j - 1] = lo;
        highest[j - 1] = hi;
        finite = finite && ok;
    }
    *status = finite ? 0 : not_finite;
    if (!finite || nodes == 0 || rows == 0) return;
    cross_products stats;
    stats.form(data, host);
    // Values so large that their squares overflow.
    if (!stats.finite()) {
        *status = squares_overflow;
        return;
    }
    for (int j = 1; j <= nodes; ++j) {
        means[j - 1] = static_cast<double>(stats.mean(j));
        for (int i = 1; i <= nodes; ++i)
            crossprod[cell(i, j, nodes)] = static_cast<double>(stats.at(i, j));
    }
}

}  // namespace

}  // namespace quillet

using quillet::guarded;

// Writes the smallest and largest value of every column (lowest, highest;
// NaN for a column holding a value that is not finite), and, when every value
// is finite, the column means and the p x p centred cross-product matrix
// (crossprod, column-major, both triangles); status 0, 1 when a value is not
// finite, 2 when the sums of squares of the values overflow (means and
// crossprod are left as they were in both cases).  Cost: O(n p^2), the
// cross-products dominating.  Out of memory: status = QUILLET_NO_MEMORY;
// interrupted: status = QUILLET_INTERRUPTED.
void data_moments(const int* n, const int* p, const double* data, double* lowest,
                  double* highest, double* means, double* crossprod, int* status) {
    guarded(
        [&] {
            quillet::data_moments(quillet::dataset{*n, *p, data}, lowest, highest, means, crossprod,
                                  status, quillet::r_hooks());
        },
        [&] { *status = QUILLET_NO_MEMORY; }, [&] { *status = QUILLET_INTERRUPTED; });
}
