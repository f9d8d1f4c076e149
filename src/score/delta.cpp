// Score changes of single-edge operations: a node scored with one parent more
// or one fewer than it has, the delta of an oper record, and the rule by which
// a scan decides whether a delta beats the best one so far.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

#include "host/guard.h"
#include "graph/layout.h"
#include "score/score.h"

namespace quillet {

namespace {

// Copies data column `node` into the next free design column.
double* append_column(const double* data, int rows, int node, double* next) {
    const double* column = data + static_cast<index_t>(node - 1) * rows;
    return std::copy(column, column + rows, next);
}

bool is_move_type(int type) {
    return type == OPER_ADD || type == OPER_DELETE || type == OPER_REVERSE;
}

}  // namespace

void bic_add(const int* n, const int* p, const int* new_parent, const int* node, const double* data,
             const int* score_type, const int* parent_table, const int* parent_count, double* score,
             int* info, fit_rules rules) {
    const int rows = *n;
    const int parents = parent_count[*node - 1];
    const int n_col = parents + (*new_parent > 0 ? 2 : 1);
    const int n_par = n_col - 1;
    std::vector<double> design(static_cast<std::size_t>(rows) * n_col);
    double* next = std::fill_n(design.data(), rows, 1.0);
    for (int c = 1; c <= parents; ++c)
        next = append_column(data, rows, parent_table[cell(*node, c, *p)], next);
    if (*new_parent > 0) append_column(data, rows, *new_parent, next);
    double local = 0.0;  // survives only for a score type other than 1 or 2
    quillet::bic_cal(n, &n_col, &n_par, design.data(),
                     data + static_cast<index_t>(*node - 1) * rows, score_type, &local, info,
                     rules);
    *score = local;
}

void bic_del(const int* n, const int* p, const int* old_parent, const int* node, const double* data,
             const int* score_type, const int* parent_table, const int* parent_count, double* score,
             int* info, fit_rules rules) {
    const int rows = *n;
    const int parents = parent_count[*node - 1];
    const int n_col = parents;  // intercept plus the parents other than old_parent
    const int n_par = n_col - 1;
    std::vector<double> design(static_cast<std::size_t>(rows) * (parents > 0 ? parents : 0));
    if (parents > 0) {
        double* next = std::fill_n(design.data(), rows, 1.0);
        // The count bound keeps the design within its columns even when
        // old_parent is missing from the row.
        int kept = 0;
        for (int c = 1; c <= parents && kept < parents - 1; ++c) {
            const int parent = parent_table[cell(*node, c, *p)];
            if (parent == *old_parent) continue;
            next = append_column(data, rows, parent, next);
            ++kept;
        }
    }
    double local = 0.0;
    quillet::bic_cal(n, &n_col, &n_par, design.data(),
                     data + static_cast<index_t>(*node - 1) * rows, score_type, &local, info,
                     rules);
    *score = local;
}

void bic_score(const int* n, const int* p, const double* data, const int* score_type,
               const oper* move, const double* node_score, const int* parent_table,
               const int* parent_count, double* new_score, double* delta, const double* tol,
               int* info) {
    const int from = move->from;
    const int to = move->to;
    // The stop record {0, 0, 0} names no node, so it has no current score.
    if (from >= 1 && from <= *p) new_score[0] = node_score[from - 1];
    if (to >= 1 && to <= *p) new_score[1] = node_score[to - 1];
    switch (move->type) {
    case OPER_ADD:
        quillet::bic_add(n, p, &from, &to, data, score_type, parent_table, parent_count,
                         &new_score[1], info);
        *delta = new_score[1] - node_score[to - 1];
        break;
    case OPER_DELETE:
        quillet::bic_del(n, p, &from, &to, data, score_type, parent_table, parent_count,
                         &new_score[1], info);
        *delta = new_score[1] - node_score[to - 1];
        break;
    case OPER_REVERSE: {
        // Both fits see the parent rows before the move: to loses from, and
        // from gains to as its last regressor.
        int status_to = 0;
        int status_from = 0;
        quillet::bic_del(n, p, &from, &to, data, score_type, parent_table, parent_count,
                         &new_score[1], &status_to);
        quillet::bic_add(n, p, &to, &from, data, score_type, parent_table, parent_count,
                         &new_score[0], &status_from);
        *delta = (new_score[0] + new_score[1]) - (node_score[to - 1] + node_score[from - 1]);
        *info = std::abs(status_to) + std::abs(status_from);
        break;
    }
    default:
        break;  // nothing to fit: delta keeps the caller's value
    }
    *delta = zero_small(*delta, *tol);
}

void score_type_bic(int n, int p, const double* data, int score_type, int mode, const oper* move,
                    double* oper_delta, const double* node_score, const int* parent_table,
                    const int* parent_count, oper* best_oper, double* new_score, double* best_delta,
                    double tol) {
    const int type = move->type;
    if (mode == 0) {
        if (!is_move_type(type)) {
            if (move->from >= 1 && move->from <= p) new_score[0] = node_score[move->from - 1];
            if (move->to >= 1 && move->to <= p) new_score[1] = node_score[move->to - 1];
            return;
        }
        double delta = 0.0;
        int status = 0;
        quillet::bic_score(&n, &p, data, &score_type, move, node_score, parent_table, parent_count,
                           new_score, &delta, &tol, &status);
        oper_delta[cube(move->from, move->to, type, p)] = delta;
        if (beats(delta, *best_delta, tol)) {
            *best_delta = delta;
            *best_oper = *move;
        }
    } else if (mode == 1) {
        if (!is_move_type(type)) return;
        const double delta = oper_delta[cube(move->from, move->to, type, p)];
        if (beats(delta, *best_delta, tol)) {
            *best_delta = delta;
            *best_oper = *move;
        }
    }
}

void comp_delta(const double* delta, double* best_delta, const double* tol, const oper* move,
                oper* best_oper) {
    if (!beats(*delta, *best_delta, *tol)) return;
    *best_delta = *delta;
    *best_oper = *move;
}

}  // namespace quillet

using quillet::guarded;

// Score of `node` on its parents (row order) plus `new_parent` as last
// regressor (none when new_parent <= 0); writes score and dposv status.
// Cost: O(n q^2 + q^3), q = parents + 2.
// Out of memory: info = INFO_NO_MEMORY, score = SCORE_UNSOLVABLE.
void bic_add(const int* n, const int* p, const int* new_parent, const int* node, const double* data,
             const int* score_type, const int* parent_table, const int* parent_count, double* score,
             int* info) {
    guarded(
        [&] {
            quillet::bic_add(n, p, new_parent, node, data, score_type, parent_table, parent_count,
                             score, info);
        },
        [&] {
            *info = INFO_NO_MEMORY;
            *score = SCORE_UNSOLVABLE;
        });
}

// Score of `node` on its parents without `old_parent` (others in row order);
// writes score and dposv status.  Cost: O(n q^2 + q^3), q = parents.
// Out of memory: info = INFO_NO_MEMORY, score = SCORE_UNSOLVABLE.
void bic_del(const int* n, const int* p, const int* old_parent, const int* node, const double* data,
             const int* score_type, const int* parent_table, const int* parent_count, double* score,
             int* info) {
    guarded(
        [&] {
            quillet::bic_del(n, p, old_parent, node, data, score_type, parent_table, parent_count,
                             score, info);
        },
        [&] {
            *info = INFO_NO_MEMORY;
            *score = SCORE_UNSOLVABLE;
        });
}

// New scores of the move's two nodes (from, to) and its delta, rounded to 0
// below tol; info is the fit status (|a| + |b| for a reversal).
// Cost: one regression, two for a reversal.
// Out of memory: info = INFO_NO_MEMORY and delta = NaN, which never wins a scan.
void bic_score(const int* n, const int* p, const double* data, const int* score_type,
               const oper* move, const double* node_score, const int* parent_table,
               const int* parent_count, double* new_score, double* delta, const double* tol,
               int* info) {
    guarded(
        [&] {
            quillet::bic_score(n, p, data, score_type, move, node_score, parent_table, parent_count,
                               new_score, delta, tol, info);
        },
        [&] {
            *info = INFO_NO_MEMORY;
            *delta = std::numeric_limits<double>::quiet_NaN();
        });
}

// One candidate of a scan: mode 0 scores the move, caches its delta in
// oper_delta and compares it with the running best; mode 1 compares the cached
// delta.  Cost: mode 0 as bic_score, mode 1 O(1).
// Out of memory: the move's oper_delta cell becomes NaN and the best is kept.
void score_type_bic(int n, int p, const double* data, int score_type, int mode, const oper* move,
                    double* oper_delta, const double* node_score, const int* parent_table,
                    const int* parent_count, oper* best_oper, double* new_score, double* best_delta,
                    double tol) {
    guarded(
        [&] {
            quillet::score_type_bic(n, p, data, score_type, mode, move, oper_delta, node_score,
                                    parent_table, parent_count, best_oper, new_score, best_delta,
                                    tol);
        },
        [&] {
            if (mode == 0 && quillet::is_move_type(move->type))
                oper_delta[quillet::cube(move->from, move->to, move->type, p)] =
                    std::numeric_limits<double>::quiet_NaN();
        });
}

// Replaces best_delta and best_oper by delta and move when delta is lower by at
// least tol (ties keep the incumbent, NaN never wins).  Cost: O(1).
// Allocates nothing.
void comp_delta(const double* delta, double* best_delta, const double* tol, const oper* move,
                oper* best_oper) {
    guarded([&] { quillet::comp_delta(delta, best_delta, tol, move, best_oper); }, [] {});
}
