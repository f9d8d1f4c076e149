// Scoring routines shared inside the core (implementations behind the exported
// routines of the same names; they may throw std::bad_alloc).
#ifndef QUILLET_SCORE_SCORE_H
#define QUILLET_SCORE_SCORE_H

#include <cmath>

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

void bic_cal(const int* n, const int* n_col, const int* n_par, const double* x, const double* y,
             const int* score_type, double* score, int* info);
void bic_par(const int* n, const int* p, const double* data, const int* score_type,
             const int* parent_table, const int* parent_count, double* node_score);
void bic_add(const int* n, const int* p, const int* new_parent, const int* node,
             const double* data, const int* score_type, const int* parent_table,
             const int* parent_count, double* score, int* info);
void bic_del(const int* n, const int* p, const int* old_parent, const int* node,
             const double* data, const int* score_type, const int* parent_table,
             const int* parent_count, double* score, int* info);
void bic_score(const int* n, const int* p, const double* data, const int* score_type,
               const oper* move, const double* node_score, const int* parent_table,
               const int* parent_count, double* new_score, double* delta, const double* tol,
               int* info);
void data_stdize(const int* n, const int* p, const double* data, double* data_out);

}  // namespace quillet

#endif
