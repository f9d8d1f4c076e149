// Whole vectors of the compiler's vector extension moved to and from arrays
// of doubles, for the kernels written once over a vector type and compiled
// for each vector unit (block_products.cpp, stat_screen.cpp).  Vectors pass
// by reference only: a vector wider than the plain unit's passed or returned
// by value would change the calling convention.
#ifndef QUILLET_SCORE_VECTOR_LANES_H
#define QUILLET_SCORE_VECTOR_LANES_H

#include <cstring>

#if defined(__GNUC__)
#define QUILLET_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define QUILLET_ALWAYS_INLINE inline
#endif

namespace quillet {

template <class V>
QUILLET_ALWAYS_INLINE void load_lanes(V& v, const double* x) {
    std::memcpy(&v, x, sizeof v);
}

template <class V>
QUILLET_ALWAYS_INLINE void store_lanes(double* x, const V& v) {
    std::memcpy(x, &v, sizeof v);
}

}  // namespace quillet

#endif
