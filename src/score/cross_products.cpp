// Column means and centred cross-products in extended precision.  The rows are
// taken a block at a time: each block is centred into a column-major scratch
// panel, and every pair of columns is reduced over the panel before it is
// added to the matrix, so the matrix is touched once per block and the inner
// loop runs over contiguous memory.
#include "score/cross_products.h"

#include <cmath>

#include "graph/interrupt.h"

namespace quillet {

namespace {

constexpr int block_rows = 64;

// A column whose centred sum of squares is below this share of its sum of
// squares about zero is constant up to the rounding of its values: the row
// path's normal equations, formed about zero, cannot resolve it either.
constexpr wide degenerate_share = 1e-11L;

}  // namespace

void cross_products::form(const dataset& data) { form_weighted(data, nullptr, false); }

void cross_products::form_weighted(const dataset& data, const int* row_count, bool standardise) {
    p_ = data.p > 0 ? data.p : 0;
    const std::size_t cells = static_cast<std::size_t>(p_) * (static_cast<std::size_t>(p_) + 1) / 2;
    s_.assign(cells, 0.0L);
    mean_.assign(static_cast<std::size_t>(p_), 0.0L);
    raw_.assign(static_cast<std::size_t>(p_), 0.0L);
    degenerate_.assign(static_cast<std::size_t>(p_), 0);
    finite_ = true;
    total_ = 0;
    accumulate(data, row_count);
    finish(data, row_count);
    if (!standardise || !finite_) return;
    // The resample scaled to sample sd 1: S'_ij = S_ij / (sd_i sd_j) with
    // sd_i^2 = S_ii / (N - 1), and every mean 0.  A column without spread
    // would be divided by zero, as in data_stdize.
    std::vector<wide> scale(static_cast<std::size_t>(p_));
    for (int j = 0; j < p_; ++j) {
        const wide ss = diagonal(j);
        scale[static_cast<std::size_t>(j)] = 1.0L / std::sqrt(ss / (total_ - 1.0L));
        if (!(ss > 0) || !std::isfinite(scale[static_cast<std::size_t>(j)])) finite_ = false;
    }
    for (int j = 0; j < p_; ++j)
        for (int i = 0; i <= j; ++i)
            s_[packed(i, j)] *= scale[static_cast<std::size_t>(i)] * scale[static_cast<std::size_t>(j)];
    for (int j = 0; j < p_; ++j) {
        mean_[static_cast<std::size_t>(j)] = 0.0L;
        raw_[static_cast<std::size_t>(j)] = diagonal(j);
    }
}

void cross_products::accumulate(const dataset& data, const int* row_count) {
    const int n = data.n > 0 ? data.n : 0;
    auto weight = [&](int r) -> int { return row_count == nullptr ? 1 : row_count[r]; };
    for (int r = 0; r < n; ++r) total_ += weight(r);
    if (p_ == 0 || total_ <= 0) return;

    for (int j = 0; j < p_; ++j) {
        const double* x = data.column(j + 1);
        wide sum = 0.0L, squares = 0.0L;
        for (int r = 0; r < n; ++r) {
            const int w = weight(r);
            if (w == 0) continue;
            const wide v = x[r];
            sum += w * v;
            squares += w * v * v;
        }
        mean_[static_cast<std::size_t>(j)] = sum / total_;
        raw_[static_cast<std::size_t>(j)] = squares;
        if (!std::isfinite(squares)) finite_ = false;
    }
    if (!finite_) return;

    const bool weighted = row_count != nullptr;
    block_.assign(static_cast<std::size_t>(block_rows) * p_, 0.0L);
    if (weighted) wblock_.assign(block_.size(), 0.0L);
    rows_.resize(block_rows);
    int r = 0;
    while (r < n) {
        int filled = 0;
        for (; r < n && filled < block_rows; ++r)
            if (weight(r) != 0) rows_[static_cast<std::size_t>(filled++)] = r;
        if (filled == 0) break;
        for (int j = 0; j < p_; ++j) {
            const double* x = data.column(j + 1);
            const wide m = mean_[static_cast<std::size_t>(j)];
            wide* panel = &block_[static_cast<std::size_t>(j) * block_rows];
            for (int b = 0; b < filled; ++b) panel[b] = x[rows_[static_cast<std::size_t>(b)]] - m;
            if (weighted) {
                wide* wpanel = &wblock_[static_cast<std::size_t>(j) * block_rows];
                for (int b = 0; b < filled; ++b)
                    wpanel[b] = panel[b] * weight(rows_[static_cast<std::size_t>(b)]);
            }
        }
        const std::vector<wide>& right = weighted ? wblock_ : block_;
        // Pairs of columns two by two: each row's four products reuse the
        // four values loaded, and the four sums are independent.
        for (int j = 0; j < p_; j += 2) {
            const int j2 = j + 1 < p_ ? j + 1 : j;
            const wide* yj = &right[static_cast<std::size_t>(j) * block_rows];
            const wide* yk = &right[static_cast<std::size_t>(j2) * block_rows];
            wide* out_j = &s_[packed(0, j)];
            wide* out_k = &s_[packed(0, j2)];
            for (int i = 0; i <= j2; i += 2) {
                const int i2 = i + 1 < p_ ? i + 1 : i;
                const wide* xi = &block_[static_cast<std::size_t>(i) * block_rows];
                const wide* xh = &block_[static_cast<std::size_t>(i2) * block_rows];
                wide a = 0.0L, b = 0.0L, c = 0.0L, d = 0.0L;
                for (int r = 0; r < filled; ++r) {
                    const wide u = xi[r], v = xh[r], y = yj[r], z = yk[r];
                    a += u * y;
                    b += v * y;
                    c += u * z;
                    d += v * z;
                }
                // Only the upper triangle (i <= j) is kept; the rest is
                // mirrored below, and a repeated last column is not added twice.
                if (i <= j) out_j[i] += a;
                if (i2 <= j && i2 != i) out_j[i2] += b;
                if (j2 != j) {
                    out_k[i] += c;
                    if (i2 != i) out_k[i2] += d;
                }
            }
        }
        // One block costs p^2/2 products per row: at p = 1000 the whole
        // accumulation runs for seconds, so it stops for Ctrl-C between blocks.
        check_interrupt();
    }
    // The scratch panels are not needed again for this data set.
    std::vector<wide>().swap(block_);
    std::vector<wide>().swap(wblock_);
}

void cross_products::finish(const dataset&, const int*) {
    for (int j = 0; j < p_ && finite_; ++j) {
        const wide ss = diagonal(j);
        if (!std::isfinite(ss)) finite_ = false;
        degenerate_[static_cast<std::size_t>(j)] =
            !(ss > degenerate_share * raw_[static_cast<std::size_t>(j)]);
    }
    if (total_ <= 0) finite_ = false;
}

}  // namespace quillet
