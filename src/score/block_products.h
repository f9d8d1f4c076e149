// The products of one block of centred rows, added to the packed upper
// triangle of the cross-products (score/cross_products.cpp).
//
// A block holds at most panel_rows rows of every column, stored as a
// "panel": the columns in groups of panel_group, and within a group the even
// rows and the odd rows apart, each row's panel_group values side by side.
// Every cell (i, j), i <= j, receives once per block the sum over the block's
// even rows of x_i x_j, summed row by row in double from 0, plus the same sum
// over its odd rows: exactly the numbers of a two-lane sum over row pairs, on
// whatever vector unit the processor has.
#ifndef QUILLET_SCORE_BLOCK_PRODUCTS_H
#define QUILLET_SCORE_BLOCK_PRODUCTS_H

#include <cstddef>

namespace quillet {

constexpr int panel_rows = 128;   // even: the rows of a block come in pairs
constexpr int panel_group = 8;    // columns side by side
constexpr int panel_stack = 3;    // the panel's groups come in multiples of this

// Groups of a panel of p columns (padded with zero columns).
inline int panel_groups(int p) {
    const int groups = (p + panel_group - 1) / panel_group;
    return (groups + panel_stack - 1) / panel_stack * panel_stack;
}
// Doubles of a panel of p columns.
inline std::size_t panel_size(int p) {
    return static_cast<std::size_t>(panel_groups(p)) * panel_rows * panel_group;
}
// Where row b (0-based) of column j (0-based) sits in a panel.
inline std::size_t panel_cell(int b, int j) {
    const std::size_t group = static_cast<std::size_t>(j / panel_group);
    const std::size_t half = static_cast<std::size_t>(b % 2);
    return ((group * 2 + half) * (panel_rows / 2) + static_cast<std::size_t>(b / 2)) * panel_group +
           static_cast<std::size_t>(j % panel_group);
}

// The vector units the products can run on: the widest the processor has,
// or one by name (for the tests, which hold each to the others).
enum class vector_unit { best, plain, avx2, avx512 };
bool vector_unit_available(vector_unit unit);
// The widest unit the processor has (asking costs about as much as the
// products of a small block: ask once per set of blocks).
vector_unit widest_vector_unit();

// Adds to every cell (i, j), i <= j < p, of the packed triangle `s` (cell
// (i, j) at j (j + 1) / 2 + i) the products of column i of `left` and column j
// of `right` over the first `rows` rows (even) of the two panels.  The sums
// are the same on every unit.  Cost: O(rows p^2 / 2).
void add_block_products(const double* left, const double* right, int rows, int p, long double* s,
                        vector_unit unit = vector_unit::best);
// The same for the cells of the columns j of the groups first_group to
// end_group - 1 only (column group g holds columns g panel_group to
// (g + 1) panel_group - 1): each cell receives exactly what the whole block
// adds to it, so the groups can be split among threads and the triangle
// holds the same numbers for every split.  Cost: O(rows (cells of those
// columns)).
void add_block_products(const double* left, const double* right, int rows, int p, long double* s,
                        int first_group, int end_group, vector_unit unit = vector_unit::best);

}  // namespace quillet

#endif
