// Least-squares node scores: one regression solved through its normal
// equations (Cholesky, LAPACK dposv), and the scores of every node of a graph.
#define USE_FC_LEN_T
#include <R_ext/RS.h>
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "graph/guard.h"
#include "graph/layout.h"
#include "score/score.h"

namespace quillet {

void bic_cal(const int* n, const int* n_col, const int* n_par, const double* x, const double* y,
             const int* score_type, double* score, int* info, fit_rules rules) {
    const bool search_rules = rules == fit_rules::search;
    const int rows = *n;
    int k = *n_col;
    // A design without columns has nothing to solve.  dposv would reject its
    // leading dimension (argument 5) through the Fortran error handler, which
    // must never run inside the host process, so the status it would give is
    // reported here instead.
    if (k < 1) {
        *info = k < 0 ? -2 : -5;
        *score = SCORE_UNSOLVABLE;
        return;
    }
    const index_t width = k;
    std::vector<double> normal(static_cast<std::size_t>(width * width));  // G = x'x
    std::vector<double> coef(static_cast<std::size_t>(width));            // x'y, then beta

    for (index_t b = 0; b < width; ++b) {
        const double* xb = x + b * rows;
        for (index_t a = 0; a <= b; ++a) {
            const double* xa = x + a * rows;
            double sum = 0.0;
            for (int r = 0; r < rows; ++r) sum += xa[r] * xb[r];
            normal[a + b * width] = sum;
            normal[b + a * width] = sum;
        }
        double sum = 0.0;
        for (int r = 0; r < rows; ++r) sum += xb[r] * y[r];
        coef[b] = sum;
    }

    // The columns' sums of squares, for the collinearity test after the
    // factorisation (which overwrites the upper triangle, diagonal included).
    std::vector<double> column_squares;
    if (search_rules)
        for (index_t a = 0; a < width; ++a) column_squares.push_back(normal[a + a * width]);

    char uplo = 'U';
    int nrhs = 1;
    int status = 0;
    F77_CALL(dposv)(&uplo, &k, &nrhs, normal.data(), &k, coef.data(), &k, &status FCONE);
    // A pivot this small is what rounding left of a column that the columns
    // before it explain; the status is the one dposv gives a zero pivot.
    if (search_rules && status == 0) {
        for (index_t a = 0; a < width; ++a) {
            const double pivot = normal[a + a * width];
            if (pivot * pivot <= collinear_ratio * column_squares[a]) {
                status = static_cast<int>(a) + 1;
                break;
            }
        }
    }
    *info = status;
    if (status != 0) {
        *score = SCORE_UNSOLVABLE;
        return;
    }

    double rss = 0.0;
    for (int r = 0; r < rows; ++r) {
        double fit = 0.0;
        for (index_t c = 0; c < width; ++c) fit += x[r + c * rows] * coef[c];
        const double residual = y[r] - fit;
        rss += residual * residual;
    }
    // Not greater than 0 covers an exact fit and a NaN residual sum alike.
    double exact_below = 0.0;
    if (search_rules) {
        double response_squares = 0.0;
        for (int r = 0; r < rows; ++r) response_squares += y[r] * y[r];
        exact_below = no_residual_ratio * response_squares;
    }
    if (!(rss > exact_below)) {
        *score = SCORE_EXACT_FIT;
        return;
    }
    const double obs = static_cast<double>(rows);
    if (*score_type == 1) {
        *score = obs * std::log(rss / obs) + static_cast<double>(*n_par) * std::log(obs);
    } else if (*score_type == 2) {
        *score = obs * std::log(rss / obs);
    }
    // Any other score type leaves `score` as the caller preset it.
}

void bic_par(const int* n, const int* p, const double* data, const int* score_type,
             const int* parent_table, const int* parent_count, double* node_score,
             fit_rules rules) {
    const int rows = *n;
    const int nodes = *p;
    if (nodes <= 0) return;
    const index_t column_length = rows > 0 ? rows : 0;
    // The widest regression has every other node as parent plus the intercept.
    std::vector<double> design(static_cast<std::size_t>(column_length * nodes));
    std::fill(design.begin(), design.begin() + column_length, 1.0);
    for (int node = 1; node <= nodes; ++node) {
        const int parents = parent_count[node - 1];
        for (int c = 1; c <= parents; ++c) {
            const double* column = data + (parent_table[cell(node, c, nodes)] - 1) * column_length;
            std::copy(column, column + column_length, design.begin() + c * column_length);
        }
        const int n_col = parents + 1;
        double score = 0.0;
        int status = 0;
        quillet::bic_cal(n, &n_col, &parents, design.data(), data + (node - 1) * column_length,
                         score_type, &score, &status, rules);
        node_score[node - 1] = score;
    }
}

}  // namespace quillet

using quillet::guarded;

// Fits y on the n x n_col design x (intercept first) by the normal equations and
// writes the node score (1 penalised, 2 unpenalised; sentinels for unsolvable
// and exact fits) and the dposv status.  Cost: O(n k^2 + k^3), k = n_col.
// Out of memory: info = INFO_NO_MEMORY, score = SCORE_UNSOLVABLE.
void bic_cal(const int* n, const int* n_col, const int* n_par, const double* x, const double* y,
             const int* score_type, double* score, int* info) {
    guarded([&] { quillet::bic_cal(n, n_col, n_par, x, y, score_type, score, info); },
            [&] {
                *info = INFO_NO_MEMORY;
                *score = SCORE_UNSOLVABLE;
            });
}

// Scores every node on its parents (regressors in parent-row order) into
// node_score.  Cost: O(sum over nodes of n q^2 + q^3), q = parents + 1.
// Out of memory: every node_score entry becomes NaN (no status slot exists).
void bic_par(const int* n, const int* p, const double* data, const int* score_type,
             const int* parent_table, const int* parent_count, double* node_score) {
    guarded(
        [&] { quillet::bic_par(n, p, data, score_type, parent_table, parent_count, node_score); },
        [&] {
            for (int node = 0; node < *p; ++node)
                node_score[node] = std::numeric_limits<double>::quiet_NaN();
        });
}
