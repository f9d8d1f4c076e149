// Index arithmetic for the column-major matrices and cubes of the core.
// Every routine goes through these helpers, so an off-by-one lives here only.
// Node numbers and layers are 1-based, as they cross the R boundary.
#ifndef QUILLET_GRAPH_LAYOUT_H
#define QUILLET_GRAPH_LAYOUT_H

#include <cstddef>

namespace quillet {

using index_t = std::ptrdiff_t;

// Cell [i,j] of a p x p matrix.
inline index_t cell(int i, int j, int p) {
    return static_cast<index_t>(i - 1) + static_cast<index_t>(j - 1) * p;
}

// Cell [i,j,t] of a p x p x 3 cube (t = 1 additions, 2 deletions, 3 reversals).
inline index_t cube(int i, int j, int t, int p) {
    return cell(i, j, p) + static_cast<index_t>(t - 1) * p * p;
}

// Number of cells of a p x p matrix and of a p x p x 3 cube.
inline index_t matrix_size(int p) { return static_cast<index_t>(p) * p; }
inline index_t cube_size(int p) { return 3 * matrix_size(p); }

// Row `row` (0-based) of an int history matrix with `rows` rows and columns from, to, type.
inline void write_history(int* history, int rows, int row, int from, int to, int type) {
    history[row] = from;
    history[static_cast<index_t>(rows) + row] = to;
    history[2 * static_cast<index_t>(rows) + row] = type;
}

}  // namespace quillet

#endif
