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

#include "host/guard.h"
#include "host/hooks.h"
#include "host/r_hooks.h"
#include "graph/layout.h"
#include "score/score.h"
#include "score/local_score.h"

namespace quillet {

namespace {

// Designs up to this many columns keep their column list on the stack.
constexpr index_t listed_columns = 64;

// The normal equations of the design with columns col[0..width-1] (col[0]
// the intercept) and response y: normal = x'x (both triangles) and xty = x'y.
// Every sum runs over the rows in order, as a loop of its own would, so the
// values are the same to the bit; four columns by two are reduced side by
// side, so eight independent sums share six loads per row and the pass is not
// held up by the latency of each addition.  Cost: O(rows width^2 / 2).
void normal_equations(const double* const* col, index_t width, const double* y, int rows,
                      double* normal, double* xty) {
    // The response is column `width` of the right-hand factor.
    auto right = [&](index_t c) { return c < width ? col[c] : y; };
    for (index_t b = 0; b <= width; b += 2) {
        const index_t b1 = b + 1 <= width ? b + 1 : b;
        const double* y0 = right(b);
        const double* y1 = right(b1);
        const index_t last = std::min(b1, width - 1);
        for (index_t a = 0; a <= last; a += 4) {
            // Beyond `last`, a tile repeats column `last`; those sums are dropped.
            const double* x0 = col[a];
            const double* x1 = col[std::min(a + 1, last)];
            const double* x2 = col[std::min(a + 2, last)];
            const double* x3 = col[std::min(a + 3, last)];
            double s00 = 0.0, s10 = 0.0, s20 = 0.0, s30 = 0.0;
            double s01 = 0.0, s11 = 0.0, s21 = 0.0, s31 = 0.0;
            for (int r = 0; r < rows; ++r) {
                const double u0 = x0[r], u1 = x1[r], u2 = x2[r], u3 = x3[r];
                const double v = y0[r], w = y1[r];
                s00 += u0 * v;
                s10 += u1 * v;
                s20 += u2 * v;
                s30 += u3 * v;
                s01 += u0 * w;
                s11 += u1 * w;
                s21 += u2 * w;
                s31 += u3 * w;
            }
            const double sums[2][4] = {{s00, s10, s20, s30}, {s01, s11, s21, s31}};
            for (int u = 0; u < 2; ++u) {
                const index_t c = u == 0 ? b : b1;
                if (u == 1 && b1 == b) break;
                for (index_t t = 0; t < 4 && a + t <= std::min(c, last); ++t) {
                    const index_t row = a + t;
                    if (c == width) {
                        xty[row] = sums[u][t];
                    } else {
                        normal[row + c * width] = sums[u][t];
                        normal[c + row * width] = sums[u][t];
                    }
                }
            }
        }
    }
}

}  // namespace

void bic_cal(const int* n, const int* n_col, const int* n_par, const double* x, const double* y,
             const int* score_type, double* score, int* info, fit_rules rules) {
    const int k = *n_col;
    if (k < 1) {
        fit_columns(n, n_col, n_par, nullptr, y, score_type, score, info, rules);
        return;
    }
    const index_t width = k;
    const index_t rows = *n;
    const double* listed[listed_columns];
    std::vector<const double*> heap;
    const double** col = listed;
    if (width > listed_columns) {
        heap.resize(static_cast<std::size_t>(width));
        col = heap.data();
    }
    for (index_t c = 0; c < width; ++c) col[c] = x + c * rows;
    fit_columns(n, n_col, n_par, col, y, score_type, score, info, rules);
}

void fit_columns(const int* n, const int* n_col, const int* n_par, const double* const* col,
                 const double* y, const int* score_type, double* score, int* info,
                 fit_rules rules) {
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
    normal_equations(col, width, y, rows, normal.data(), coef.data());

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
        for (index_t c = 0; c < width; ++c) fit += col[c][r] * coef[c];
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
        *score = local_score::score(local_score::data_term(obs, rss),
                                    static_cast<double>(*n_par) * std::log(obs));
    } else if (*score_type == 2) {
        *score = local_score::data_term(obs, rss);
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

void bic_dag(const int* n, const int* p, const double* data, const int* score_type, const int* adj,
             double* node_score, int* info, double* largest, const host_hooks& host) {
    const int rows = *n > 0 ? *n : 0;
    const int nodes = *p > 0 ? *p : 0;
    const index_t column_length = rows;
    std::vector<char> finite(static_cast<std::size_t>(nodes));
    for (int j = 0; j < nodes; ++j) {
        const double* x = data + j * column_length;
        double size = 0.0;
        bool ok = true;
        for (int r = 0; r < rows; ++r) {
            size = std::max(size, std::fabs(x[r]));
            ok = ok && std::isfinite(x[r]);
        }
        largest[j] = ok ? size : std::numeric_limits<double>::quiet_NaN();
        finite[static_cast<std::size_t>(j)] = ok;
    }
    // The columns of a regression: the intercept, then the parents' columns
    // where they are, without copies.
    const std::vector<double> ones(static_cast<std::size_t>(column_length), 1.0);
    std::vector<const double*> col(static_cast<std::size_t>(nodes) + 1);
    col[0] = ones.data();
    for (int node = 1; node <= nodes; ++node) {
        int k = 0;
        bool usable = finite[static_cast<std::size_t>(node - 1)] != 0;
        for (int a = 1; a <= nodes; ++a)
            if (adj[cell(a, node, nodes)] == 1) {
                col[static_cast<std::size_t>(++k)] = data + (a - 1) * column_length;
                usable = usable && finite[static_cast<std::size_t>(a - 1)] != 0;
            }
        if (!usable) {
            node_score[node - 1] = std::numeric_limits<double>::quiet_NaN();
            info[node - 1] = INFO_NOT_FINITE;
            continue;
        }
        const int n_col = k + 1;
        double score = 0.0;
        int status = 0;
        quillet::fit_columns(&rows, &n_col, &k, col.data(), data + (node - 1) * column_length,
                             score_type, &score, &status);
        node_score[node - 1] = score;
        info[node - 1] = status;
        // A node costs O(n k^2); a graph of many nodes with long data, seconds.
        check_interrupt(host);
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

// Scores every node of the graph `adj` (p x p, adj[a,b] = 1 for an arc a -> b)
// on its parents in increasing node order, as bic_cal fits them, writing the
// score and dposv status of each node; a node whose column or parent columns
// hold a value that is not finite is not fitted (score NaN, info
// INFO_NOT_FINITE).  largest[j] is the largest absolute value of column j (NaN
// when not finite).  Cost: O(n p + sum over nodes of n q^2 + q^3), q =
// parents + 1.  Out of memory: info[0] = INFO_NO_MEMORY; interrupted: info[0]
// = INFO_INTERRUPTED.
void bic_dag(const int* n, const int* p, const double* data, const int* score_type, const int* adj,
             double* node_score, int* info, double* largest) {
    guarded([&] { quillet::bic_dag(n, p, data, score_type, adj, node_score, info, largest, quillet::r_hooks()); },
            [&] { info[0] = INFO_NO_MEMORY; }, [&] { info[0] = INFO_INTERRUPTED; });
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
