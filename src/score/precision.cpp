// The precision statistics of a correlation matrix (score/precision.h).
//
// The work is LAPACK's dpotrf followed by dpotri (the Cholesky factor L, its
// inverse M = L^-1, then M'M = r^-1), written as blocked loops over BLAS
// calls on tiles of `tile` columns, so that no single call runs for long:
// LAPACK's own routines are one call each, minutes at 10,000 columns, during
// which Ctrl-C cannot be answered.  Every tile costs at most about
// 2 p tile^2 operations, a few tenths of a second at p = 10,000 on the
// reference BLAS, and the check for Ctrl-C runs between tiles.
//
// On threads, the calls that update disjoint tiles of the output at one step
// of a loop run at once (the trailing matrix's tile columns, the panel's
// columns, the rows of a product), each a piece of a worker pool.  The pieces
// are the same for every number of threads (a tile, or a slice of
// `slice` columns), so every BLAS call, and with it every rounding, is the
// same whatever the thread count.
#define USE_FC_LEN_T
#include <R_ext/RS.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#ifndef FCONE
#define FCONE
#endif

#include "score/precision.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "host/hooks.h"
#include "parallel/workers.h"

namespace quillet {

namespace {

constexpr int tile = 128;
// Columns of a panel one piece updates.
constexpr int slice = 32;
constexpr double ridge = 1e-6;
// A pivot whose square is at most this counts as singular (its column is
// almost a combination of the ones before it): the inverse would be rounding.
constexpr double least_pivot_square = 1e-10;

const double one = 1.0;
const double minus_one = -1.0;

// The p x p matrix, column-major, leading dimension p.
struct square {
    int p;
    std::vector<double> cells;
    double* at(int i, int j) {
        return cells.data() + static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(p);
    }
};

// The pieces of the steps below, on a pool of `threads` threads (none: on
// the calling thread).  run(pieces, host, work) runs work(k, hooks) for
// every piece k and returns when all have ended.
class tile_runner {
public:
    explicit tile_runner(int threads) : pool_(threads > 1 ? threads : 1) {}
    template <class Work>
    void run(int pieces, const host_hooks& host, Work&& work) {
        if (pieces <= 0) return;
        if (pieces == 1 || pool_.workers() == 0) {
            for (int k = 0; k < pieces; ++k) {
                work(k);
                check_interrupt(host);
            }
            return;
        }
        pool_.run(pieces, host, nullptr, [&](int k, const host_hooks& hooks) {
            work(k);
            check_interrupt(hooks);
        });
        // A run shorter than the pool's wait may not have polled at all.
        check_interrupt(host);
    }

private:
    worker_pool pool_;
};

int pieces_of(int size, int width) { return size > 0 ? (size + width - 1) / width : 0; }

// The lower triangle of L with L L' = A, in place; false when A is not
// positive definite to working precision.
bool factorise(square& a, tile_runner& tiles, const host_hooks& host) {
    const int p = a.p;
    for (int k = 0; k < p; k += tile) {
        const int b = std::min(tile, p - k);
        int info = 0;
        F77_CALL(dpotrf)("L", &b, a.at(k, k), &p, &info FCONE);
        if (info != 0) return false;
        const int below = p - k - b;
        if (below == 0) break;
        // The panel under the diagonal tile: A21 L11^-T.
        F77_CALL(dtrsm)("R", "L", "T", "N", &below, &b, &one, a.at(k, k), &p, a.at(k + b, k), &p
                        FCONE FCONE FCONE FCONE);
        check_interrupt(host);
        // The trailing matrix less the panel's products, a tile of columns a
        // piece (each writes its own tile column).
        const int first = k + b;
        tiles.run(pieces_of(p - first, tile), host, [&](int piece) {
            const int j = first + piece * tile;
            const int jb = std::min(tile, p - j);
            F77_CALL(dsyrk)("L", "N", &jb, &b, &minus_one, a.at(j, k), &p, &one, a.at(j, j), &p
                            FCONE FCONE);
            const int rest = p - j - jb;
            if (rest > 0)
                F77_CALL(dgemm)("N", "T", &rest, &jb, &b, &minus_one, a.at(j + jb, k), &p, a.at(j, k),
                                &p, &one, a.at(j + jb, j), &p FCONE FCONE);
        });
    }
    return true;
}

// The least square of a pivot of the factor.
double least_pivot(square& a) {
    double least = HUGE_VAL;
    for (int j = 0; j < a.p; ++j) least = std::min(least, *a.at(j, j) * *a.at(j, j));
    return least;
}

// M = L^-1 in place of the lower triangle of L, from the last tile of columns
// to the first: with M22 already in place, a tile column's panel becomes
// -M22 L21 L11^-1, then its diagonal tile L11^-1.
void invert_factor(square& a, tile_runner& tiles, const host_hooks& host) {
    const int p = a.p;
    for (int j = (p - 1) / tile * tile; j >= 0; j -= tile) {
        const int jb = std::min(tile, p - j);
        const int below = p - j - jb;
        if (below > 0) {
            const int first = j + jb;
            // The panel times M22, a slice of the panel's columns a piece (the
            // columns of the product are apart), and within it a tile of
            // rows at a time from the last: rows r0.. of the product read the
            // panel's rows up to theirs, which the tiles above have not yet
            // overwritten.
            tiles.run(pieces_of(jb, slice), host, [&](int piece) {
                const int c = j + piece * slice;
                const int cb = std::min(slice, j + jb - c);
                for (int r0 = (below - 1) / tile * tile; r0 >= 0; r0 -= tile) {
                    const int rb = std::min(tile, below - r0);
                    F77_CALL(dtrmm)("L", "L", "N", "N", &rb, &cb, &one, a.at(first + r0, first + r0), &p,
                                    a.at(first + r0, c), &p FCONE FCONE FCONE FCONE);
                    if (r0 > 0)
                        F77_CALL(dgemm)("N", "N", &rb, &cb, &r0, &one, a.at(first + r0, first), &p,
                                        a.at(first, c), &p, &one, a.at(first + r0, c), &p FCONE FCONE);
                }
            });
            // Then times -L11^-1 from the right, a tile of the panel's rows a
            // piece (its rows are apart).
            tiles.run(pieces_of(below, tile), host, [&](int piece) {
                const int r0 = piece * tile;
                const int rb = std::min(tile, below - r0);
                F77_CALL(dtrsm)("R", "L", "N", "N", &rb, &jb, &minus_one, a.at(j, j), &p,
                                a.at(first + r0, j), &p FCONE FCONE FCONE FCONE);
            });
        }
        int info = 0;
        F77_CALL(dtrtri)("L", "N", &jb, a.at(j, j), &p, &info FCONE FCONE);
        check_interrupt(host);
    }
}

// M'M in place of the lower triangle of M (LAPACK's dlauum), a tile of rows
// at a time from the first: rows i.. of the product read only rows i.. of M.
void square_inverse(square& a, tile_runner& tiles, const host_hooks& host) {
    const int p = a.p;
    for (int i = 0; i < p; i += tile) {
        const int ib = std::min(tile, p - i);
        const int rest = p - i - ib;
        // The tile row left of the diagonal, a tile of its columns a piece:
        // first times M11' from the left, then plus M21' times M21's rows
        // below (the columns of the product are apart).
        tiles.run(pieces_of(i, tile), host, [&](int piece) {
            const int c = piece * tile;
            const int cb = std::min(tile, i - c);
            F77_CALL(dtrmm)("L", "L", "T", "N", &ib, &cb, &one, a.at(i, i), &p, a.at(i, c), &p
                            FCONE FCONE FCONE FCONE);
            if (rest > 0)
                F77_CALL(dgemm)("T", "N", &ib, &cb, &rest, &one, a.at(i + ib, i), &p, a.at(i + ib, c), &p,
                                &one, a.at(i, c), &p FCONE FCONE);
        });
        int info = 0;
        F77_CALL(dlauum)("L", &ib, a.at(i, i), &p, &info FCONE);
        if (rest > 0)
            F77_CALL(dsyrk)("L", "T", &ib, &rest, &one, a.at(i + ib, i), &p, &one, a.at(i, i), &p
                            FCONE FCONE);
        check_interrupt(host);
    }
}

// The lower triangle of r (NA as 0, the diagonal 1) plus `added` on the diagonal.
void load(square& a, const double* r, double added) {
    const int p = a.p;
    for (int j = 0; j < p; ++j) {
        const double* column = r + static_cast<std::size_t>(j) * static_cast<std::size_t>(p);
        double* out = a.at(0, j);
        for (int i = j + 1; i < p; ++i) out[i] = std::isnan(column[i]) ? 0.0 : column[i];
        out[j] = 1.0 + added;
    }
}

// The inverse of r (+ `added` I) in the lower triangle of `a`; false when its
// factor is not usable or the inverse is not a precision matrix.
bool inverse(square& a, const double* r, double added, tile_runner& tiles, const host_hooks& host) {
    load(a, r, added);
    if (!factorise(a, tiles, host) || !(least_pivot(a) > least_pivot_square)) return false;
    invert_factor(a, tiles, host);
    square_inverse(a, tiles, host);
    for (int j = 0; j < a.p; ++j) {
        if (!(*a.at(j, j) > 0)) return false;
        const double* column = a.at(0, j);
        for (int i = j + 1; i < a.p; ++i)
            if (!std::isfinite(column[i])) return false;
    }
    return true;
}

}  // namespace

bool precision_statistics(int p, const double* r, precision_statistic statistic, bool singular,
                          std::vector<double>& value, const host_hooks& host, int threads) {
    value.clear();
    if (p <= 0) return true;
    square a{p, std::vector<double>(static_cast<std::size_t>(p) * static_cast<std::size_t>(p), 0.0)};
    // Threads pay only where the tiles are many.
    tile_runner tiles(p > 2 * tile ? threads : 1);
    if ((singular || !inverse(a, r, 0.0, tiles, host)) && !inverse(a, r, ridge, tiles, host)) return false;
    value.assign(static_cast<std::size_t>(p), 0.0);
    if (statistic == precision_statistic::r2) {
        for (int j = 0; j < p; ++j) value[static_cast<std::size_t>(j)] = 1.0 - 1.0 / *a.at(j, j);
        return true;
    }
    // Each cell below the diagonal counts for both its row and its column.
    for (int j = 0; j < p; ++j) {
        const double* column = a.at(0, j);
        const double djj = column[j];
        double own = 0.0;
        for (int i = j + 1; i < p; ++i) {
            const double v = column[i] * column[i] / (*a.at(i, i) * djj);
            own += v;
            value[static_cast<std::size_t>(i)] += v;
        }
        value[static_cast<std::size_t>(j)] += own;
        if ((j & 63) == 63) check_interrupt(host);
    }
    return true;
}

}  // namespace quillet
