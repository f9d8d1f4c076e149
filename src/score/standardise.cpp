// Column standardisation to mean 0 and sample standard deviation 1, and the
// mean of a vector.  Neither allocates.
#include <cmath>

#include "host/guard.h"
#include "graph/layout.h"
#include "score/score.h"

namespace quillet {

void data_stdize(const int* n, const int* p, const double* data, double* data_out) {
    const int rows = *n;
    if (rows <= 0) return;
    const double obs = static_cast<double>(rows);
    for (int column = 0; column < *p; ++column) {
        const double* in = data + static_cast<index_t>(column) * rows;
        double* out = data_out + static_cast<index_t>(column) * rows;
        // Both sums read the whole column before it is written, so `out` may be `in`.
        double sum = 0.0;
        for (int r = 0; r < rows; ++r) sum += in[r];
        const double centre = sum / obs;
        double squares = 0.0;
        for (int r = 0; r < rows; ++r) squares += (in[r] - centre) * (in[r] - centre);
        const double spread = std::sqrt(squares / (obs - 1.0));
        for (int r = 0; r < rows; ++r) out[r] = (in[r] - centre) / spread;
    }
}

void mean(const int* n, const double* vec, double* mean_out) {
    double sum = 0.0;
    for (int i = 0; i < *n; ++i) sum += vec[i];
    *mean_out = sum / static_cast<double>(*n);
}

}  // namespace quillet

using quillet::guarded;

// Rescales every column to mean 0 and sample sd 1 (denominator n - 1) into
// data_out, which may be data itself; a constant column becomes NaN.
// Cost: O(n p).  Allocates nothing.
void data_stdize(const int* n, const int* p, const double* data, double* data_out) {
    guarded([&] { quillet::data_stdize(n, p, data, data_out); }, [] {});
}

// mean_out = sum(vec[1..n]) / n (NaN for n = 0).  Cost: O(n).  Allocates nothing.
void mean(const int* n, const double* vec, double* mean_out) {
    guarded([&] { quillet::mean(n, vec, mean_out); }, [] {});
}
