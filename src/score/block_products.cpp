// The products of a block of rows on the widest vector unit the processor
// has (see block_products.h).  One routine, written once over a vector type,
// is compiled for AVX-512, for AVX2 and for the SSE2 every x86-64 processor
// has, and the unit is chosen when the block is added; elsewhere the plain
// form runs.
//
// Every vector lane holds one column i of the left panel, so a lane's sum runs
// over the rows in order exactly as a scalar loop would: the even rows in one
// pass from 0, the odd rows in another, and the two added at the end.  A
// product is rounded before it is added (no fused multiply-add, which would
// round once and give other last bits), so every unit gives the same numbers.
//
// A tile of several column groups of the left panel against a few columns of
// the right one keeps its sums in registers for the whole block; the left
// columns are taken a chunk at a time against every right column after them,
// so that the chunk stays in the core's own cache while the right columns
// stream past.
#include "score/block_products.h"

#include "score/vector_lanes.h"

namespace quillet {

namespace {

#if defined(__GNUC__)
#define QUILLET_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define QUILLET_UNROLL QUILLET_PRAGMA(clang loop unroll(full))
#else
#define QUILLET_UNROLL QUILLET_PRAGMA(GCC unroll 32)
#endif
#else
#define QUILLET_UNROLL
#endif

// Left groups taken together: 24 groups of 8 columns of 64 row pairs, 192 kB.
constexpr int chunk_groups = 24;
constexpr std::size_t half_stride = static_cast<std::size_t>(panel_rows / 2) * panel_group;
constexpr std::size_t group_stride = 2 * half_stride;

// Every lane of a vector the value at `x`.  On AVX units the broadcast is
// read from memory by the load unit; written as lane copies, the compiler
// would load a whole row of values and shuffle each one out, which occupies
// the unit the products need.
template <class V, int lanes>
QUILLET_ALWAYS_INLINE void splat(V& v, const double* x) {
    if constexpr (lanes == 1) {
        v = *x;
    } else {
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
        if constexpr (sizeof(V) >= 32) {
            __asm__("vbroadcastsd %1, %0" : "=v"(v) : "m"(*x));
            return;
        }
#endif
        QUILLET_UNROLL
        for (int l = 0; l < lanes; ++l) v[l] = *x;
    }
}

// Hides a product from the compiler's contraction into a fused multiply-add.
// (Clang contracts only within one expression, and the product and the sum
// are two; GCC contracts across them.)
template <class V>
QUILLET_ALWAYS_INLINE void keep_rounded(V& x) {
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
    if constexpr (sizeof(V) == 64) {
        __asm__("" : "+v"(x));
    } else {
        __asm__("" : "+x"(x));
    }
#else
    (void)x;
#endif
}

// The block on vectors of `lanes` doubles, tiles of `tile_groups` left groups
// by `tile_columns` right columns (tile_columns divides panel_group).
template <class V, int lanes, int tile_groups, int tile_columns>
QUILLET_ALWAYS_INLINE void products_on(const double* left, const double* right, int rows, int p,
                                       long double* s, int first_group, int end_group) {
#if defined(__clang__)
#pragma clang fp contract(off)
#endif
    constexpr int per_group = panel_group / lanes;
    constexpr int vectors = tile_groups * per_group;
    static_assert(panel_group % lanes == 0 && panel_group % tile_columns == 0, "tile shape");
    static_assert(chunk_groups % tile_groups == 0 && panel_stack % tile_groups == 0, "tile shape");
    const int groups = panel_groups(p);
    const int last = end_group < groups ? end_group : groups;
    const int pairs = rows / 2;
    double part[2][vectors * lanes * tile_columns];
    for (int c0 = 0; c0 < last; c0 += chunk_groups) {
        const int c1 = c0 + chunk_groups < groups ? c0 + chunk_groups : groups;
        for (int gj = c0 > first_group ? c0 : first_group; gj < last && gj * panel_group < p; ++gj) {
            for (int k0 = 0; k0 < panel_group && gj * panel_group + k0 < p; k0 += tile_columns) {
                const int j0 = gj * panel_group + k0;
                for (int gi = c0; gi < c1 && gi <= gj; gi += tile_groups) {
                    for (int half = 0; half < 2; ++half) {
                        const double* a_base = left + static_cast<std::size_t>(gi) * group_stride +
                                               static_cast<std::size_t>(half) * half_stride;
                        const double* b_base = right + static_cast<std::size_t>(gj) * group_stride +
                                               static_cast<std::size_t>(half) * half_stride + k0;
                        V acc[vectors][tile_columns];
                        QUILLET_UNROLL
                        for (int v = 0; v < vectors; ++v)
                            QUILLET_UNROLL
                            for (int k = 0; k < tile_columns; ++k) acc[v][k] = V{};
                        for (int r = 0; r < pairs; ++r) {
                            V a[vectors];
                            QUILLET_UNROLL
                            for (int t = 0; t < tile_groups; ++t)
                                QUILLET_UNROLL
                                for (int u = 0; u < per_group; ++u)
                                    load_lanes(a[t * per_group + u],
                                                a_base + static_cast<std::size_t>(t) * group_stride +
                                                    static_cast<std::size_t>(r) * panel_group +
                                                    static_cast<std::size_t>(u) * lanes);
                            const double* b_row = b_base + static_cast<std::size_t>(r) * panel_group;
                            QUILLET_UNROLL
                            for (int k = 0; k < tile_columns; ++k) {
                                V b;
                                splat<V, lanes>(b, b_row + k);
                                QUILLET_UNROLL
                                for (int v = 0; v < vectors; ++v) {
                                    V product = a[v] * b;
                                    keep_rounded(product);
                                    acc[v][k] += product;
                                }
                            }
                        }
                        QUILLET_UNROLL
                        for (int v = 0; v < vectors; ++v)
                            QUILLET_UNROLL
                            for (int k = 0; k < tile_columns; ++k)
                                store_lanes(&part[half][(k * vectors + v) * lanes], acc[v][k]);
                    }
                    for (int k = 0; k < tile_columns; ++k) {
                        const int j = j0 + k;
                        if (j >= p) break;
                        long double* column = s + static_cast<std::size_t>(j) * (static_cast<std::size_t>(j) + 1) / 2;
                        for (int v = 0; v < vectors; ++v)
                            for (int l = 0; l < lanes; ++l) {
                                const int i = (gi + v / per_group) * panel_group + (v % per_group) * lanes + l;
                                if (i > j) continue;
                                const int at = (k * vectors + v) * lanes + l;
                                column[i] += part[0][at] + part[1][at];
                            }
                    }
                }
            }
        }
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
typedef double lanes8 __attribute__((vector_size(64)));
typedef double lanes4 __attribute__((vector_size(32)));
typedef double lanes2 __attribute__((vector_size(16)));

__attribute__((target("avx512f"))) void products_avx512(const double* left, const double* right,
                                                       int rows, int p, long double* s,
                                                       int first_group, int end_group) {
    products_on<lanes8, 8, 3, 8>(left, right, rows, p, s, first_group, end_group);
}

__attribute__((target("avx2"))) void products_avx2(const double* left, const double* right,
                                                  int rows, int p, long double* s,
                                                  int first_group, int end_group) {
    products_on<lanes4, 4, 1, 4>(left, right, rows, p, s, first_group, end_group);
}

void products_plain(const double* left, const double* right, int rows, int p, long double* s,
                    int first_group, int end_group) {
    products_on<lanes2, 2, 1, 2>(left, right, rows, p, s, first_group, end_group);
}
#else
void products_plain(const double* left, const double* right, int rows, int p, long double* s,
                    int first_group, int end_group) {
    products_on<double, 1, 1, 2>(left, right, rows, p, s, first_group, end_group);
}
#endif

}  // namespace

bool vector_unit_available(vector_unit unit) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    switch (unit) {
    case vector_unit::avx512: return __builtin_cpu_supports("avx512f");
    case vector_unit::avx2: return __builtin_cpu_supports("avx2");
    case vector_unit::plain: return true;
    case vector_unit::best: return true;
    }
    return false;
#else
    return unit == vector_unit::plain || unit == vector_unit::best;
#endif
}

vector_unit widest_vector_unit() {
    return vector_unit_available(vector_unit::avx512) ? vector_unit::avx512
           : vector_unit_available(vector_unit::avx2) ? vector_unit::avx2
                                                      : vector_unit::plain;
}

void add_block_products(const double* left, const double* right, int rows, int p, long double* s,
                        vector_unit unit) {
    add_block_products(left, right, rows, p, s, 0, panel_groups(p), unit);
}

void add_block_products(const double* left, const double* right, int rows, int p, long double* s,
                        int first_group, int end_group, vector_unit unit) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (unit == vector_unit::best) unit = widest_vector_unit();
    if (unit == vector_unit::avx512) return products_avx512(left, right, rows, p, s, first_group, end_group);
    if (unit == vector_unit::avx2) return products_avx2(left, right, rows, p, s, first_group, end_group);
#else
    (void)unit;
#endif
    products_plain(left, right, rows, p, s, first_group, end_group);
}

}  // namespace quillet
