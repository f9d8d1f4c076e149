// Statistics of the inverse of a correlation matrix (its precision matrix):
// the share of each column's variance that the other columns explain, and
// the sum of its squared partial correlations with them.  The node orders of
// the climb are sorted by them (R/node_orders.R).
#ifndef QUILLET_SCORE_PRECISION_H
#define QUILLET_SCORE_PRECISION_H

#include <vector>

#include "host/hooks.h"

namespace quillet {

enum class precision_statistic { r2 = 1, partial = 2 };

// The statistic of every column of the p x p correlation matrix `r`
// (column-major, read only; NA and NaN cells count as 0 and the diagonal as
// 1, which is how a constant column enters) from its inverse P:
//   r2       1 - 1 / P_ii
//   partial  sum over j != i of P_ij^2 / (P_ii P_jj)
// The inverse is formed from the Cholesky factor of r, or of r + 1e-6 I when
// r has a pivot whose square is at most 1e-10 (a column almost a combination
// of the ones before it), when its inverse is not finite or has a diagonal
// cell that is not positive, or at once when `singular`.  Returns false, with
// `value` left empty, when neither matrix has a usable factor.
//
// The factorisation, the inverse of the factor and the product of the
// inverse with itself run a block at a time on BLAS and LAPACK, each block
// a fraction of a second, polling `host` for a stop between blocks (which
// may throw `interrupted`, host/hooks.h).  The tiles of a step that are
// apart run on up to `threads` threads (parallel/workers.h), with the same
// value, bit for bit, for every count.  Cost: O(p^3) time, one p x p matrix
// of doubles.
bool precision_statistics(int p, const double* r, precision_statistic statistic, bool singular,
                          std::vector<double>& value, const host_hooks& host, int threads = 1);

}  // namespace quillet

#endif
