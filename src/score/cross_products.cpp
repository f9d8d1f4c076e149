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

#include <algorithm>

#include "host/hooks.h"
#include "parallel/workers.h"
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
    scale_columns(scale);
    if (allow_large_) mark_columns();
}

void cross_products::scale_columns(const std::vector<wide>& scale) {
    for (int j = 0; j < p_; ++j)
        for (int i = 0; i <= j; ++i)
            s_[packed(i, j)] *= scale[static_cast<std::size_t>(i)] * scale[static_cast<std::size_t>(j)];
    for (int j = 0; j < p_; ++j) {
        mean_[static_cast<std::size_t>(j)] = 0.0L;
        raw_[static_cast<std::size_t>(j)] = diagonal(j);
    }
}

namespace {

// Column j of a block of centred rows into the panels (score/block_products.h):
// the `filled` rows `rows` of x, less the centre m, into `block`, and with
// `row_count` their counted values into `counted` as well (the rows of an
// unweighted block are consecutive).  A padding row closes an odd block.
// Returns the block's sum of the centred (counted) values.  The serial and
// the threaded passes both fill through here, so their panels and sums are
// the same.
double fill_column(const double* x, double m, const int* rows, int filled, const int* row_count,
                   double* block, double* counted, int j) {
    double part = 0.0;
    const bool odd = (filled & 1) != 0;
    if (row_count != nullptr) {
        for (int b = 0; b < filled; ++b) {
            const int row = rows[b];
            const double centred = x[row] - m;
            const double weighted = centred * row_count[row];
            block[panel_cell(b, j)] = centred;
            counted[panel_cell(b, j)] = weighted;
            part += weighted;
        }
        if (odd) counted[panel_cell(filled, j)] = 0.0;
    } else {
        const int first = rows[0];
        for (int b = 0; b < filled; ++b) {
            const double centred = x[first + b] - m;
            block[panel_cell(b, j)] = centred;
            part += centred;
        }
    }
    if (odd) block[panel_cell(filled, j)] = 0.0;
    return part;
}

// The next column's rows of a block, asked for ahead: the block reads every
// column a short stretch at a time, too short for the processor to see the
// stream by itself.
inline void prefetch_rows(const double* next, int filled) {
#if defined(__GNUC__)
    for (int b = 0; b < filled; b += 8) __builtin_prefetch(next + b);
#else
    (void)next;
    (void)filled;
#endif
}

// The panels a threaded round fills before their products run: about this
// many bytes, so that the threads meet once per several blocks.
constexpr double round_bytes = 32e6;

}  // namespace

bool cross_products::column_sums(const dataset& data, const int* row_count, int first, int end) {
    const int n = data.n > 0 ? data.n : 0;
    bool finite = true;
    // Sums and sums of squares about zero, in double over a block of rows and
    // in extended precision across blocks.
    // The range of every column comes with it (a value that is not finite,
    // NaN included, leaves NaN).
    for (int j = first; j < end; ++j) {
        const double* x = data.column(j + 1);
        wide sum = 0.0L, squares = 0.0L;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        bool seen_nan = false;
        for (int start = 0; start < n; start += block_rows) {
            const int stop = start + block_rows < n ? start + block_rows : n;
            double part = 0.0, part_squares = 0.0;
            if (row_count == nullptr) {
                for (int r = start; r < stop; ++r) {
                    part += x[r];
                    part_squares += x[r] * x[r];
                    lo = x[r] < lo ? x[r] : lo;
                    hi = x[r] > hi ? x[r] : hi;
                    seen_nan = seen_nan || x[r] != x[r];
                }
            } else {
                for (int r = start; r < stop; ++r) {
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
        if (!std::isfinite(squares) && !(allow_large_ && std::isfinite(sum))) finite = false;
    }
    return finite;
}

void cross_products::accumulate(const dataset& data, const int* row_count, const host_hooks& host) {
    const int n = data.n > 0 ? data.n : 0;
    auto weight = [&](int r) -> int { return row_count == nullptr ? 1 : row_count[r]; };
    for (int r = 0; r < n; ++r) total_ += weight(r);
    if (p_ == 0 || total_ <= 0) return;

    const double products = static_cast<double>(total_) * p_ * (p_ + 1.0) / 2;
    worker_pool pool(threads_ > 1 && products >= least_threaded_ ? threads_ : 1);
    if (pool.workers() == 0) {
        finite_ = column_sums(data, row_count, 0, p_);
    } else {
        // The columns apart, each summed by one thread as above.
        const int pieces = std::min(p_, 4 * pool.workers());
        std::vector<char> finite(static_cast<std::size_t>(pieces), 1);
        pool.run(pieces, host, nullptr, [&](int piece, const host_hooks&) {
            const int first = static_cast<int>(static_cast<long long>(p_) * piece / pieces);
            const int end = static_cast<int>(static_cast<long long>(p_) * (piece + 1) / pieces);
            finite[static_cast<std::size_t>(piece)] = column_sums(data, row_count, first, end);
        });
        for (char f : finite) finite_ = finite_ && f != 0;
    }
    if (!finite_) return;

    std::vector<double> centre(static_cast<std::size_t>(p_));
    std::vector<wide> centred_sum(static_cast<std::size_t>(p_), 0.0L);
    for (int j = 0; j < p_; ++j)
        centre[static_cast<std::size_t>(j)] = static_cast<double>(mean_[static_cast<std::size_t>(j)]);
    if (pool.workers() > 0) {
        products_on_threads(data, row_count, centre, centred_sum, host, pool);
    } else {
        const bool weighted = row_count != nullptr;
        // Asked once: the question costs the processor more than a block of rows.
        const vector_unit unit = widest_vector_unit();
        // Padding columns stay zero throughout.
        block_.assign(panel_size(p_), 0.0);
        if (weighted) wblock_.assign(block_.size(), 0.0);
        rows_.resize(block_rows);
        int r = 0;
        while (r < n) {
            int filled = 0;
            for (; r < n && filled < block_rows; ++r)
                if (weight(r) != 0) rows_[static_cast<std::size_t>(filled++)] = r;
            if (filled == 0) break;
            const int rows = filled + (filled & 1);
            for (int j = 0; j < p_; ++j) {
                if (!weighted && j + 1 < p_) prefetch_rows(data.column(j + 2) + rows_[0], filled);
                centred_sum[static_cast<std::size_t>(j)] +=
                    fill_column(data.column(j + 1), centre[static_cast<std::size_t>(j)], rows_.data(), filled,
                                row_count, block_.data(), weighted ? wblock_.data() : nullptr, j);
            }
            add_block_products(block_.data(), weighted ? wblock_.data() : block_.data(), rows, p_,
                               s_.data(), unit);
            // One block costs p^2/2 products per row: at p = 1000 the whole
            // accumulation runs for seconds, so it stops for Ctrl-C between blocks.
            check_interrupt(host);
        }
        // The scratch panels are not needed again for this data set.
        std::vector<double>().swap(block_);
        std::vector<double>().swap(wblock_);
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
}

// The products on threads, a round of blocks at a time: the blocks' rows
// are chosen in order, the threads fill the round's panels a range of
// columns each (every column's blocks in order, so its centred sum adds up
// as on one thread), then add their products a range of the triangle's
// columns each, of about equal work (the columns of group g meet g + 1 left
// groups).  Every cell thus receives the same block sums in the same order as
// on one thread.
void cross_products::products_on_threads(const dataset& data, const int* row_count,
                                         const std::vector<double>& centre, std::vector<wide>& centred_sum,
                                         const host_hooks& host, worker_pool& pool) {
    const int n = data.n > 0 ? data.n : 0;
    const bool weighted = row_count != nullptr;
    const vector_unit unit = widest_vector_unit();
    const std::size_t panel = panel_size(p_);
    const double block_bytes = static_cast<double>(panel) * sizeof(double) * (weighted ? 2 : 1);
    const double blocks_needed = std::ceil(static_cast<double>(total_) / block_rows);
    const int round = static_cast<int>(std::max(1.0, std::min(blocks_needed, std::floor(round_bytes / block_bytes))));
    std::vector<double> panels(static_cast<std::size_t>(round) * panel, 0.0);
    std::vector<double> counted(weighted ? panels.size() : 0, 0.0);
    std::vector<int> rows(static_cast<std::size_t>(round) * block_rows);
    std::vector<int> filled(static_cast<std::size_t>(round), 0);

    const int workers = pool.workers();
    const int fill_pieces = std::min(p_, 4 * workers);
    const int groups = (p_ + panel_group - 1) / panel_group;
    const int pieces = std::min(groups, 4 * workers);
    std::vector<int> bounds(static_cast<std::size_t>(pieces) + 1, groups);
    bounds[0] = 0;
    // Groups 0..g-1 hold g (g + 1) / 2 of the work: piece k ends where
    // that reaches k / pieces of it (at least one group a piece).
    const double total_work = 0.5 * groups * (groups + 1.0);
    for (int k = 1; k < pieces; ++k) {
        const double target = total_work * k / pieces;
        int g = static_cast<int>(std::ceil((std::sqrt(1.0 + 8.0 * target) - 1.0) / 2.0));
        g = std::max(g, bounds[static_cast<std::size_t>(k) - 1] + 1);
        g = std::min(g, groups - (pieces - k));
        bounds[static_cast<std::size_t>(k)] = g;
    }

    int r = 0;
    while (r < n) {
        int blocks = 0;
        while (blocks < round && r < n) {
            int* block_rows_of = rows.data() + static_cast<std::size_t>(blocks) * block_rows;
            int count = 0;
            for (; r < n && count < block_rows; ++r)
                if (row_count == nullptr || row_count[r] != 0) block_rows_of[count++] = r;
            if (count == 0) break;
            filled[static_cast<std::size_t>(blocks++)] = count;
        }
        if (blocks == 0) break;
        pool.run(fill_pieces, host, nullptr, [&](int piece, const host_hooks&) {
            const int first = static_cast<int>(static_cast<long long>(p_) * piece / fill_pieces);
            const int end = static_cast<int>(static_cast<long long>(p_) * (piece + 1) / fill_pieces);
            for (int j = first; j < end; ++j) {
                const double* x = data.column(j + 1);
                for (int b = 0; b < blocks; ++b) {
                    const std::size_t at = static_cast<std::size_t>(b) * panel;
                    centred_sum[static_cast<std::size_t>(j)] += fill_column(
                        x, centre[static_cast<std::size_t>(j)], rows.data() + static_cast<std::size_t>(b) * block_rows,
                        filled[static_cast<std::size_t>(b)], row_count, panels.data() + at,
                        weighted ? counted.data() + at : nullptr, j);
                }
            }
        });
        pool.run(pieces, host, nullptr, [&](int piece, const host_hooks& hooks) {
            for (int b = 0; b < blocks; ++b) {
                const std::size_t at = static_cast<std::size_t>(b) * panel;
                const int count = filled[static_cast<std::size_t>(b)];
                add_block_products(panels.data() + at, weighted ? counted.data() + at : panels.data() + at,
                                   count + (count & 1), p_, s_.data(), bounds[static_cast<std::size_t>(piece)],
                                   bounds[static_cast<std::size_t>(piece) + 1], unit);
                check_interrupt(hooks);
            }
        });
    }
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
