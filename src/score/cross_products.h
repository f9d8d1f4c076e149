// Sufficient statistics of a data set for least squares: the column means and
// the centred cross-product matrix, accumulated in extended precision over
// blocks of rows.  A
// regression of any column on any set of others then needs only a k x k block
// of the matrix, whatever the number of observations.
#ifndef QUILLET_SCORE_CROSS_PRODUCTS_H
#define QUILLET_SCORE_CROSS_PRODUCTS_H

#include <vector>

#include "host/hooks.h"
#include "score/data.h"

namespace quillet {

class worker_pool;

using wide = long double;  // extended precision of the statistics and factors

class cross_products {
public:
    // Statistics of every row of `data` once, polling `host` for a stop
    // between blocks of rows.  Cost: O(n p^2).
    void form(const dataset& data, const host_hooks& host);
    // Statistics of a resample given by how often each row was drawn
    // (row_count[r] for row r, 0-based), without copying the rows; with
    // `standardise` they are those of the resample scaled to mean 0 and sample
    // sd 1, as data_stdize would leave it.  Cost: O(rows drawn * p^2).
    void form_weighted(const dataset& data, const int* row_count, bool standardise,
                       const host_hooks& host);
    // Statistics given as moments rather than formed from rows: `n`
    // observations with the column means `means` (p) and the centred
    // cross-products `cross` (p x p, column-major, symmetric: the sums over
    // the rows of the products of the deviations from the means), read as
    // the statistics of any rows that have them.  A column whose centred sum
    // of squares is at most (100 eps)^2 of its sum of squares about zero
    // varies by less than its values can resolve: it is constant, and its
    // cross-products are set to 0.  Its range is the widest any such rows can
    // reach, mean -+ sqrt(S_jj).  With `standardise`, the statistics of the
    // rows scaled to mean 0 and sample sd 1 (a constant column stays 0).
    // Cost: O(p^2).
    void assign_moments(int n, int p, const double* means, const double* cross, bool standardise);
    // assign_moments' test of a constant column, from its centred sum of
    // squares and its sum of squares about zero (true for any centred sum
    // below zero: a caller decides whether that is rounding).
    static bool constant_moments(wide centred, wide about_zero) {
        return !(centred > constant_moment_share * about_zero);
    }
    // Lets values whose squares overflow about zero leave the statistics
    // usable when their deviations from the means do not (set before form):
    // their sums of squares about zero are then infinite, which marks their
    // columns rounded away, until standardising makes those sums the centred
    // ones (and the marks are read again from them).
    void allow_large_values(bool allow) { allow_large_ = allow; }
    // The most threads the products may run on (set before form; 1 by
    // default), used once the products (rows times cells) reach `least`;
    // below, starting the threads would cost about as much as the work.  The
    // statistics are the same, bit for bit, for every count: the work is
    // split by columns, and every cell sums its rows in the same order
    // whatever the split.
    static constexpr double threaded_products = 0x1p24;
    void use_threads(int threads, double least = threaded_products) {
        threads_ = threads > 1 ? threads : 1;
        least_threaded_ = least;
    }

    // The statistics of (x_j - centre_j) / spread_j in place of x_j, for
    // every column j.  Cost: O(p^2).
    void rescale(const std::vector<double>& centre, const std::vector<double>& spread);
    // The same statistics with the nodes in another order: node k (1-based)
    // of the copy is node order[k - 1] of `from`.  Bit for bit the statistics
    // of the data with its columns in that order.  Cost: O(p^2).
    void assign_permuted(const cross_products& from, const int* order);

    int nodes() const { return p_; }
    wide observations() const { return total_; }
    // Centred cross-product of nodes i and j (1-based).
    wide at(int i, int j) const { return i <= j ? s_[packed(i - 1, j - 1)] : s_[packed(j - 1, i - 1)]; }
    // Where at(i, j) is stored (for copying many of them in one pass).
    const wide* address(int i, int j) const {
        return i <= j ? &s_[packed(i - 1, j - 1)] : &s_[packed(j - 1, i - 1)];
    }
    wide mean(int node) const { return mean_[static_cast<std::size_t>(node - 1)]; }
    // Sum of squares about zero: what the row path's normal equations hold on
    // their diagonal, and what its collinearity and exact-fit tests compare with.
    wide raw(int node) const { return raw_[static_cast<std::size_t>(node - 1)]; }
    // False when a value is not finite (the rows must then be used throughout).
    bool finite() const { return finite_; }
    // A column without spread: every value counted is the same (or the
    // centred sum of squares is not positive).  Only such a column is
    // constant; one that varies by a hair around a large mean is not, and
    // its centred statistics hold its spread exactly.
    bool degenerate(int node) const { return degenerate_[static_cast<std::size_t>(node - 1)] != 0; }
    // A column whose centred sum of squares is at most 1e-11 of its sum of
    // squares about zero: normal equations formed about zero, as the row path
    // forms them, lose its spread in the rounding of the raw values, so the
    // row path cannot resolve a regression it enters (the column is far from
    // zero for its spread, or constant).
    bool rounded_away(int node) const { return rounded_away_[static_cast<std::size_t>(node - 1)] != 0; }
    // Smallest and largest value of a column over the rows counted (NaN for
    // a column holding a value that is not finite).
    double lowest(int node) const { return lowest_[static_cast<std::size_t>(node - 1)]; }
    double highest(int node) const { return highest_[static_cast<std::size_t>(node - 1)]; }

private:
    // A centred sum of squares at most this share of the sum of squares
    // about zero is a spread of less than 100 units in the last place of the
    // values: rounding, not variation (the bar at which EM's M-step calls a
    // node fitted exactly by its mean).
    static constexpr wide constant_moment_share = 1e4L * 0x1p-52L * 0x1p-52L;

    // Cell (i, j), i <= j, 0-based, of the upper triangle stored column by
    // column: column j's cells 0..j are contiguous.
    static std::size_t packed(int i, int j) {
        return static_cast<std::size_t>(j) * (static_cast<std::size_t>(j) + 1) / 2 +
               static_cast<std::size_t>(i);
    }
    wide& diagonal(int j) { return s_[packed(j, j)]; }

    void accumulate(const dataset& data, const int* row_count, const host_hooks& host);
    // The sums, squares and ranges of the columns first..end-1 (0-based);
    // false when one of them leaves the statistics unusable.
    bool column_sums(const dataset& data, const int* row_count, int first, int end);
    // The products of the centred rows on the pool's threads (see the .cpp).
    void products_on_threads(const dataset& data, const int* row_count, const std::vector<double>& centre,
                             std::vector<wide>& centred_sum, const host_hooks& host, worker_pool& pool);
    void finish(const dataset& data, const int* row_count);
    // The statistics of the columns scaled by `scale` (one factor a column,
    // 1 / sd to standardise): S'_ij = S_ij scale_i scale_j, every mean 0.
    void scale_columns(const std::vector<wide>& scale);
    // Both marks of every column from its range and sums.
    void mark_columns();

    int p_ = 0;
    bool allow_large_ = false;
    int threads_ = 1;
    double least_threaded_ = threaded_products;
    wide total_ = 0;
    bool finite_ = true;
    std::vector<wide> s_;      // upper triangle of the p x p matrix, packed
    std::vector<wide> mean_;   // p
    std::vector<wide> raw_;    // p: sum of squares about 0, for the degeneracy test
    std::vector<char> degenerate_;    // p: no spread
    std::vector<char> rounded_away_;  // p: spread lost about zero
    std::vector<double> lowest_, highest_;  // p: range of every column
    std::vector<double> block_;   // scratch: a block of centred rows (a panel)
    std::vector<double> wblock_;  // scratch: the same block times the row counts
    std::vector<int> rows_;     // scratch: the rows of the block
};

}  // namespace quillet

#endif
