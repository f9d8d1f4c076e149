// Column means and centred cross-products.  The rows are taken a block at a
// time: each block is centred on the column means rounded to double into a
// panel, the products of every pair of columns are summed over the block in
// double (the even rows and the odd rows apart), and the block sums are added
// to the matrix in extended precision.  A block is short, so the double sums
// lose nothing that matters (their rounding does not grow with the number of
// rows), and the products run on the widest vector unit the processor has,
// with the same numbers on every unit (score/block_products.h).  The rounding
// of the means is corrected exactly at the end from the sums of the centred
// columns.
#include "score/cross_products.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "host/hooks.h"
#include "score/block_products.h"

namespace quillet {

namespace {

// Rows of a block: those of a panel (see score/block_products.h).
constexpr int block_rows = panel_rows;

// A column whose centred sum of squares is below this share of its sum of
// squares about zero has its spread lost in the rounding of normal equations
// formed about zero, as the row path forms them.
constexpr wide rounded_away_share = 1e-11L;

}  // namespace

void cross_products::form(const dataset& data, const host_hooks& host) {
    form_weighted(data, nullptr, false, host);
}

void cross_products::form_weighted(const dataset& data, const int* row_count, bool standardise,
                                   const host_hooks& host) {
    p_ = data.p > 0 ? data.p : 0;
    const std::size_t cells = static_cast<std::size_t>(p_) * (static_cast<std::size_t>(p_) + 1) / 2;
    s_.assign(cells, 0.0L);
    mean_.assign(static_cast<std::size_t>(p_), 0.0L);
    raw_.assign(static_cast<std::size_t>(p_), 0.0L);
    degenerate_.assign(static_cast<std::size_t>(p_), 0);
    rounded_away_.assign(static_cast<std::size_t>(p_), 0);
    lowest_.assign(static_cast<std::size_t>(p_), 0.0);
    highest_.assign(static_cast<std::size_t>(p_), 0.0);
    finite_ = true;
    total_ = 0;
    accumulate(data, row_count, host);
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
    if (allow_large_) mark_columns();
}

void cross_products::accumulate(const dataset& data, const int* row_count, const host_hooks& host) {
    const int n = data.n > 0 ? data.n : 0;
    auto weight = [&](int r) -> int { return row_count == nullptr ? 1 : row_count[r]; };
    for (int r = 0; r < n; ++r) total_ += weight(r);
    if (p_ == 0 || total_ <= 0) return;

    // Sums and sums of squares about zero, in double over a block of rows and
    // in extended precision across blocks.
    // The range of every column comes with it (a value that is not finite,
    // NaN included, leaves NaN).
    for (int j = 0; j < p_; ++j) {
        const double* x = data.column(j + 1);
        wide sum = 0.0L, squares = 0.0L;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        bool seen_nan = false;
        for (int start = 0; start < n; start += block_rows) {
            const int end = start + block_rows < n ? start + block_rows : n;
            double part = 0.0, part_squares = 0.0;
            if (row_count == nullptr) {
                for (int r = start; r < end; ++r) {
                    part += x[r];
                    part_squares += x[r] * x[r];
                    lo = x[r] < lo ? x[r] : lo;
                    hi = x[r] > hi ? x[r] : hi;
                    seen_nan = seen_nan || x[r] != x[r];
                }
            } else {
                for (int r = start; r < end; ++r) {
                    const double wv = row_count[r] * x[r];
                    if (row_count[r] == 0) continue;
                    part += wv;
                    part_squares += wv * x[r];
                    lo = x[r] < lo ? x[r] : lo;
                    hi = x[r] > hi ? x[r] : hi;
                    seen_nan = seen_nan || x[r] != x[r];
                }
            }
            sum += part;
            squares += part_squares;
        }
        mean_[static_cast<std::size_t>(j)] = sum / total_;
        raw_[static_cast<std::size_t>(j)] = squares;
        if (seen_nan || !std::isfinite(lo) || !std::isfinite(hi))
            lo = hi = std::numeric_limits<double>::quiet_NaN();
        lowest_[static_cast<std::size_t>(j)] = lo;
        highest_[static_cast<std::size_t>(j)] = hi;
        if (!std::isfinite(squares) && !(allow_large_ && std::isfinite(sum))) finite_ = false;
    }
    if (!finite_) return;

    const bool weighted = row_count != nullptr;
    // Asked once: the question costs the processor more than a block of rows.
    const vector_unit unit = widest_vector_unit();
    // Padding columns stay zero throughout.
    block_.assign(panel_size(p_), 0.0);
    if (weighted) wblock_.assign(block_.size(), 0.0);
    rows_.resize(block_rows);
    std::vector<double> centre(static_cast<std::size_t>(p_));
    std::vector<wide> centred_sum(static_cast<std::size_t>(p_), 0.0L);
    for (int j = 0; j < p_; ++j)
        centre[static_cast<std::size_t>(j)] = static_cast<double>(mean_[static_cast<std::size_t>(j)]);
    int r = 0;
    while (r < n) {
        int filled = 0;
        for (; r < n && filled < block_rows; ++r)
            if (weight(r) != 0) rows_[static_cast<std::size_t>(filled++)] = r;
        if (filled == 0) break;
        const int rows = filled + (filled & 1);
        for (int j = 0; j < p_; ++j) {
            const double* x = data.column(j + 1);
            const double m = centre[static_cast<std::size_t>(j)];
            double part = 0.0;
            if (weighted) {
                for (int b = 0; b < filled; ++b) {
                    const int row = rows_[static_cast<std::size_t>(b)];
                    const double centred = x[row] - m;
                    const double counted = centred * row_count[row];
                    block_[panel_cell(b, j)] = centred;
                    wblock_[panel_cell(b, j)] = counted;
                    part += counted;
                }
                if (rows != filled) wblock_[panel_cell(filled, j)] = 0.0;
            } else {
                const int first = rows_[0];
                // The next column's rows of this block, asked for ahead: the
                // block reads every column a short stretch at a time, too
                // short for the processor to see the stream by itself.
#if defined(__GNUC__)
                if (j + 1 < p_) {
                    const double* next = data.column(j + 2) + first;
                    for (int b = 0; b < filled; b += 8) __builtin_prefetch(next + b);
                }
#endif
                for (int b = 0; b < filled; ++b) {
                    const double centred = x[first + b] - m;
                    block_[panel_cell(b, j)] = centred;
                    part += centred;
                }
            }
            if (rows != filled) block_[panel_cell(filled, j)] = 0.0;
            centred_sum[static_cast<std::size_t>(j)] += part;
        }
        add_block_products(block_.data(), weighted ? wblock_.data() : block_.data(), rows, p_,
                           s_.data(), unit);
        // One block costs p^2/2 products per row: at p = 1000 the whole
        // accumulation runs for seconds, so it stops for Ctrl-C between blocks.
        check_interrupt(host);
    }
    // The columns were centred on means rounded to double, off the exact
    // means by delta_j = c_j / N (c_j the sum of the centred column), which
    // leaves c_i c_j / N too much in every product.
    for (int j = 0; j < p_; ++j) {
        const wide cj = centred_sum[static_cast<std::size_t>(j)];
        mean_[static_cast<std::size_t>(j)] = centre[static_cast<std::size_t>(j)] + cj / total_;
        for (int i = 0; i <= j; ++i)
            s_[packed(i, j)] -= centred_sum[static_cast<std::size_t>(i)] * cj / total_;
    }
    // The scratch panels are not needed again for this data set.
    std::vector<double>().swap(block_);
    std::vector<double>().swap(wblock_);
}

void cross_products::rescale(const std::vector<double>& centre, const std::vector<double>& spread) {
    for (int j = 0; j < p_; ++j) {
        const std::size_t at = static_cast<std::size_t>(j);
        const wide shift = mean_[at] - static_cast<wide>(centre[at]);
        const wide s = static_cast<wide>(spread[at]);
        raw_[at] = (diagonal(j) + total_ * shift * shift) / (s * s);
        mean_[at] = shift / s;
    }
    for (int j = 0; j < p_; ++j)
        for (int i = 0; i <= j; ++i)
            s_[packed(i, j)] /= static_cast<wide>(spread[static_cast<std::size_t>(i)]) *
                                static_cast<wide>(spread[static_cast<std::size_t>(j)]);
    for (int j = 0; j < p_; ++j)
        if (!std::isfinite(diagonal(j))) finite_ = false;
    mark_columns();
}

void cross_products::assign_permuted(const cross_products& from, const int* order) {
    p_ = from.p_;
    total_ = from.total_;
    finite_ = from.finite_;
    const std::size_t p = static_cast<std::size_t>(p_);
    s_.resize(from.s_.size());
    mean_.resize(p);
    raw_.resize(p);
    degenerate_.resize(p);
    rounded_away_.resize(p);
    lowest_.resize(p);
    highest_.resize(p);
    for (std::size_t k = 0; k < p; ++k) {
        const std::size_t o = static_cast<std::size_t>(order[k] - 1);
        mean_[k] = from.mean_[o];
        raw_[k] = from.raw_[o];
        degenerate_[k] = from.degenerate_[o];
        rounded_away_[k] = from.rounded_away_[o];
        lowest_[k] = from.lowest_[o];
        highest_[k] = from.highest_[o];
    }
    for (int j = 0; j < p_; ++j)
        for (int i = 0; i <= j; ++i) s_[packed(i, j)] = from.at(order[i], order[j]);
}

void cross_products::finish(const dataset&, const int*) {
    for (int j = 0; j < p_ && finite_; ++j)
        if (!std::isfinite(diagonal(j))) finite_ = false;
    if (finite_) mark_columns();
    if (total_ <= 0) finite_ = false;
}

void cross_products::mark_columns() {
    for (int j = 0; j < p_; ++j) {
        const std::size_t at = static_cast<std::size_t>(j);
        const wide ss = diagonal(j);
        // The range is over the rows counted, so a resample that drew one
        // value of a column only finds it constant too.
        degenerate_[at] = !(lowest_[at] < highest_[at]) || !(ss > 0);
        rounded_away_[at] = !(ss > rounded_away_share * raw_[at]);
    }
}

}  // namespace quillet
