// The statistics of a data set given as its moments (the number of rows, the
// column means and the centred cross-products) instead of its rows: what
// structural EM hands to the searches each round, its expected statistics,
// for which no rows exist.
#include <cmath>
#include <vector>

#include "graph/layout.h"
#include "score/cross_products.h"

namespace quillet {

void cross_products::assign_moments(int n, int p, const double* means, const double* cross,
                                    bool standardise) {
    p_ = p > 0 ? p : 0;
    const std::size_t nodes = static_cast<std::size_t>(p_);
    s_.assign(nodes * (nodes + 1) / 2, 0.0L);
    mean_.assign(nodes, 0.0L);
    raw_.assign(nodes, 0.0L);
    degenerate_.assign(nodes, 0);
    rounded_away_.assign(nodes, 0);
    lowest_.assign(nodes, 0.0);
    highest_.assign(nodes, 0.0);
    finite_ = true;
    total_ = n;
    for (int j = 0; j < p_; ++j)
        for (int i = 0; i <= j; ++i) s_[packed(i, j)] = cross[cell(i + 1, j + 1, p_)];
    std::vector<char> constant(nodes, 0);
    for (int j = 0; j < p_; ++j) {
        const std::size_t at = static_cast<std::size_t>(j);
        mean_[at] = means[at];
        raw_[at] = diagonal(j) + total_ * mean_[at] * mean_[at];
        constant[at] = constant_moments(diagonal(j), raw_[at]);
    }
    for (int j = 0; j < p_; ++j) {
        if (!constant[static_cast<std::size_t>(j)]) continue;
        for (int i = 0; i < p_; ++i) s_[i <= j ? packed(i, j) : packed(j, i)] = 0.0L;
        raw_[static_cast<std::size_t>(j)] = total_ * mean_[static_cast<std::size_t>(j)] * mean_[static_cast<std::size_t>(j)];
    }
    // No value of any row deviates from its mean by more than sqrt(S_jj).
    for (int j = 0; j < p_; ++j) {
        const std::size_t at = static_cast<std::size_t>(j);
        const double half = static_cast<double>(std::sqrt(diagonal(j)));
        lowest_[at] = static_cast<double>(mean_[at]) - half;
        highest_[at] = static_cast<double>(mean_[at]) + half;
    }
    if (standardise) {
        // As form_weighted scales a resample: S'_ij = S_ij / (sd_i sd_j) with
        // sd_i^2 = S_ii / (n - 1), every mean 0.
        std::vector<wide> scale(nodes, 1.0L);
        for (int j = 0; j < p_; ++j)
            if (!constant[static_cast<std::size_t>(j)])
                scale[static_cast<std::size_t>(j)] = 1.0L / std::sqrt(diagonal(j) / (total_ - 1.0L));
        scale_columns(scale);
    }
    mark_columns();
}

}  // namespace quillet
