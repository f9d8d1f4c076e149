// The observations a search regresses on: n rows of p columns, column-major,
// column j holding node j.  A view only; the caller owns the values.
#ifndef QUILLET_SCORE_DATA_H
#define QUILLET_SCORE_DATA_H

#include "graph/layout.h"

namespace quillet {

struct dataset {
    int n = 0;                      // observations
    int p = 0;                      // nodes
    const double* values = nullptr;  // n x p

    // Column of node `node` (1-based).
    const double* column(int node) const {
        return values + static_cast<index_t>(node - 1) * (n > 0 ? n : 0);
    }
};

// The score settings every regression of a search shares.
struct score_settings {
    int score_type = 1;  // 1 penalised (BIC), 2 unpenalised (log-likelihood)
};

// The outcome of one node regression: the score as bic_cal writes it (with the
// stand-ins for unsolvable and exact fits) and the regression status.
struct fit {
    double score = 0.0;
    int info = 0;
};

}  // namespace quillet

#endif
