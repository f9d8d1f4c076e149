// Scoring routines shared inside the core (implementations behind the exported
// routines of the same names; they may throw std::bad_alloc).
#ifndef QUILLET_SCORE_SCORE_H
#define QUILLET_SCORE_SCORE_H

#include <cmath>

#include "host/hooks.h"
#include "quillet.h"

namespace quillet {

// A delta whose magnitude is below tol is stored as exactly 0.
inline double zero_small(double delta, double tol) { return tol > std::fabs(delta) ? 0.0 : delta; }

// The candidate rule: `delta` replaces `best` only when lower by at least tol.
// Ties keep the incumbent; a NaN never wins.
inline bool beats(double delta, double best, double tol) {
    const double diff = delta - best;
    return diff < 0 && !(tol > std::fabs(diff));
}

// How a fit is read.  `exact_arithmetic` is the reading of the exported
// scoring routines: a fit is unsolvable only when dposv fails and exact only
// when the residual sum is exactly 0.  `search` is the reading of the search,
// which must not depend on the units of the data: rounding decides whether a
// collinear design fails dposv by a hair or passes it, and whether a copied
// column leaves a residual sum of exactly 0 or of 1e-30, and either outcome
// changes when a column is rescaled.  So the search also calls a design
// unsolvable when one of its columns is collinear with the columns before it
// to within `collinear_ratio` (the squared Cholesky pivot over the column's
// sum of squares, 1 - R^2 of that column on the others: the tolerance 1e-7 of
// R's lm() on the unsquared ratio), and a fit exact when its residual sum is
// at most `no_residual_ratio` times the response's sum of squares, where only
// rounding is left.  Both ratios are free of the units.
enum class fit_rules { exact_arithmetic, search };
constexpr double collinear_ratio = 1e-14;
constexpr double no_residual_ratio = 1e-20;

void bic_cal(const int* n, const int* n_col, const int* n_par, const double* x, const double* y,
             const int* score_type, double* score, int* info,
             fit_rules rules = fit_rules::exact_arithmetic);
void bic_par(const int* n, const int* p, const double* data, const int* score_type,
             const int* parent_table, const int* parent_count, double* node_score,
             fit_rules rules = fit_rules::exact_arithmetic);
// bic_cal on a design given as a list of its columns (col[0] the intercept).
void fit_columns(const int* n, const int* n_col, const int* n_par, const double* const* col,
                 const double* y, const int* score_type, double* score, int* info,
                 fit_rules rules = fit_rules::exact_arithmetic);
void bic_dag(const int* n, const int* p, const double* data, const int* score_type, const int* adj,
             double* node_score, int* info, double* largest, const host_hooks& host);
void bic_add(const int* n, const int* p, const int* new_parent, const int* node,
             const double* data, const int* score_type, const int* parent_table,
             const int* parent_count, double* score, int* info,
             fit_rules rules = fit_rules::exact_arithmetic);
void bic_del(const int* n, const int* p, const int* old_parent, const int* node,
             const double* data, const int* score_type, const int* parent_table,
             const int* parent_count, double* score, int* info,
             fit_rules rules = fit_rules::exact_arithmetic);
void bic_score(const int* n, const int* p, const double* data, const int* score_type,
               const oper* move, const double* node_score, const int* parent_table,
               const int* parent_count, double* new_score, double* delta, const double* tol,
               int* info);
void data_stdize(const int* n, const int* p, const double* data, double* data_out);

}  // namespace quillet

#endif
