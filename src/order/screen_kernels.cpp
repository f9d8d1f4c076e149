// The grow screens' arithmetic (see screen_kernels.h).
#include "order/screen_kernels.h"

#include <cmath>
#include <cstring>
#include <limits>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace quillet {

namespace {

// Does column-wise arithmetic for a screen over many candidates, in vector groups where the target
// allows. One kernel subtracts multiples of earlier rows from a new row, the next scales that row
// and takes its effect out of the running d and s, and the last lists the columns whose new
// residual rss - s * s / d is low enough or cannot be trusted. Each public function picks a
// variant by the vector_unit it is given, so the caller must name one the processor has. This NaN
// marks a listed column that has no usable residual.
constexpr double unknown = std::numeric_limits<double>::quiet_NaN();

// The loops once over a vector type V of L doubles (L = 1: plain doubles),
// the remainder of every loop in plain doubles.
template <class V, int L>
struct lanes {
    // memcpy lets x have any alignment; reading through a V pointer would require x to be aligned
    // to the whole vector.
    static V load(const double* x) {
        V v;
        std::memcpy(&v, x, sizeof v);
        return v;
    }
    static void store(double* x, V v) { std::memcpy(x, &v, sizeof v); }
    // Adding a scalar to a zero vector copies it into every lane, and the same expression also
    // works when V is a plain double.
    static V splat(double a) { return V{} + a; }
};

// Computes row[c] -= lim[j] * rows[j * width + c] summed over j < m, so the earlier rows lie one
// after another, width apart. The columns are the outer loop: a group stays in acc through all m
// rows and is stored once. With m = 0 the row is unchanged.
template <class V, int L>
inline void subtract_rows_on(double* row, const double* rows, const double* lim, int m, std::size_t width) {
    using W = lanes<V, L>;
    std::size_t c = 0;
    for (; c + L <= width; c += L) {
        V acc = W::load(row + c);
        for (int j = 0; j < m; ++j) acc -= W::splat(lim[j]) * W::load(rows + static_cast<std::size_t>(j) * width + c);
        W::store(row + c, acc);
    }
    // Columns that do not fill a group: for width 10 and L = 4 the groups start at 0 and 4, and
    // this loop does 8 and 9.
    for (; c < width; ++c) {
        double acc = row[c];
        for (int j = 0; j < m; ++j) acc -= lim[j] * rows[static_cast<std::size_t>(j) * width + c];
        row[c] = acc;
    }
}

// Scales row in place, then subtracts r * r from d and r * z from s. With row 6, scale 0.5, z 2, d
// 10 and s 7, r is 3 and both outputs are 1. Each group of d_in is read before the same columns of
// d_out are written, and likewise for s, so an output may be the same array as its own input.
template <class V, int L>
inline void scale_and_update_on(double* row, double scale, double z, const double* d_in, const double* s_in,
                                double* d_out, double* s_out, std::size_t width) {
    using W = lanes<V, L>;
    const V vs = W::splat(scale), vz = W::splat(z);
    std::size_t c = 0;
    for (; c + L <= width; c += L) {
        const V r = W::load(row + c) * vs;
        W::store(row + c, r);
        W::store(d_out + c, W::load(d_in + c) - r * r);
        W::store(s_out + c, W::load(s_in + c) - r * vz);
    }
    for (; c < width; ++c) {
        const double r = row[c] * scale;
        row[c] = r;
        d_out[c] = d_in[c] - r * r;
        s_out[c] = s_in[c] - r * z;
    }
}

// Decides one column, appending to out and longer together so that their entries stay paired. With
// rss 10, d 2 and s 4 the new residual is 10 - 16 / 2 = 2: a bar of 3 lists the column with 2, a
// bar of 1 drops it, provided the floor is below 2.
inline void judge(std::size_t c, double d, double s, double diag, double share, double rss, double floor,
                  double bar, std::vector<int>& out, std::vector<double>& longer) {
    // Written as a negated test so that a NaN in d also lands here. It comes first because the
    // division below needs a d that is not tiny beside diag.
    if (!(d > share * diag)) {
        out.push_back(static_cast<int>(c));
        longer.push_back(unknown);
        return;
    }
    const double l = rss - s * s / d;
    // A residual at or below the floor, or NaN, is listed without its value rather than dropped.
    if (!(l > floor)) {
        out.push_back(static_cast<int>(c));
        longer.push_back(unknown);
    } else if (!(l > bar)) {
        out.push_back(static_cast<int>(c));
        longer.push_back(l);
    }
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The sizes are in bytes: 64, 32 and 16 hold 8, 4 and 2 doubles, and must match the L passed with
// each type.
typedef double lanes8 __attribute__((vector_size(64)));
typedef double lanes4 __attribute__((vector_size(32)));
typedef double lanes2 __attribute__((vector_size(16)));

// The target attribute permits AVX-512 instructions in this function alone, so the rest of the
// file still runs on processors without them.
__attribute__((target("avx512f"))) void subtract_rows_avx512(double* row, const double* rows, const double* lim, int m,
                                                            std::size_t width) {
    subtract_rows_on<lanes8, 8>(row, rows, lim, m, width);
}
__attribute__((target("avx2"))) void subtract_rows_avx2(double* row, const double* rows, const double* lim, int m,
                                                       std::size_t width) {
    subtract_rows_on<lanes4, 4>(row, rows, lim, m, width);
}
// No target attribute: two lanes need nothing beyond what the whole file is built for, so this is
// the fallback for any other unit.
void subtract_rows_plain(double* row, const double* rows, const double* lim, int m, std::size_t width) {
    subtract_rows_on<lanes2, 2>(row, rows, lim, m, width);
}

__attribute__((target("avx512f"))) void scale_and_update_avx512(double* row, double scale, double z, const double* d_in,
                                                               const double* s_in, double* d_out, double* s_out,
                                                               std::size_t width) {
    scale_and_update_on<lanes8, 8>(row, scale, z, d_in, s_in, d_out, s_out, width);
}
__attribute__((target("avx2"))) void scale_and_update_avx2(double* row, double scale, double z, const double* d_in,
                                                          const double* s_in, double* d_out, double* s_out,
                                                          std::size_t width) {
    scale_and_update_on<lanes4, 4>(row, scale, z, d_in, s_in, d_out, s_out, width);
}
void scale_and_update_plain(double* row, double scale, double z, const double* d_in, const double* s_in,
                            double* d_out, double* s_out, std::size_t width) {
    scale_and_update_on<lanes2, 2>(row, scale, z, d_in, s_in, d_out, s_out, width);
}

// The lanes of a group that the screen cannot rule out, by `judge`; `kept`
// has bit l set for each lane l it rules out.
inline void judge_lanes(unsigned kept, int lanes, std::size_t c, const double* d, const double* s,
                        const double* diag, double share, double rss, double floor, double bar,
                        std::vector<int>& out, std::vector<double>& longer) {
    // Lanes are taken in rising order, so out stays sorted by column. With 4 lanes and kept = 1011
    // in binary, only lane 2 is judged, and judge may still drop it.
    for (int l = 0; l < lanes; ++l)
        if (!((kept >> l) & 1u))
            judge(c + static_cast<std::size_t>(l), d[c + l], s[c + l], diag[c + l], share, rss, floor, bar, out, longer);
}

// Ruled out: d large enough, and rss - s^2 / d above the floor and the bar,
// tested as (rss - floor) d > s^2 without the division.
__attribute__((target("avx512f"))) void unscreened_avx512(const double* d, const double* s, const double* diag,
                                                         double share, double rss, double floor, double bar,
                                                         std::size_t width, std::vector<int>& out,
                                                         std::vector<double>& longer) {
    // Both differences are the same for all columns, so they are formed once. Multiplying through
    // by d keeps the inequality only for positive d, which the share test ensures when share *
    // diag is not negative.
    const __m512d vshare = _mm512_set1_pd(share), above_floor = _mm512_set1_pd(rss - floor),
                  above_bar = _mm512_set1_pd(rss - bar);
    std::size_t c = 0;
    for (; c + 8 <= width; c += 8) {
        const __m512d vd = _mm512_loadu_pd(d + c), vs = _mm512_loadu_pd(s + c);
        const __m512d s2 = _mm512_mul_pd(vs, vs);
        // For rss 10, bar 3, d 2 and s 4 the last test is 7 * 2 > 16, which fails, so the lane
        // goes to judge. The ordered comparisons are false on NaN, so such a lane is never ruled
        // out here.
        const __mmask8 kept = _mm512_cmp_pd_mask(vd, _mm512_mul_pd(vshare, _mm512_loadu_pd(diag + c)), _CMP_GT_OQ) &
                              _mm512_cmp_pd_mask(_mm512_mul_pd(above_floor, vd), s2, _CMP_GT_OQ) &
                              _mm512_cmp_pd_mask(_mm512_mul_pd(above_bar, vd), s2, _CMP_GT_OQ);
        // A full mask means all eight columns are ruled out, and the group costs no division or
        // scalar work.
        if (kept != 0xFF) judge_lanes(kept, 8, c, d, s, diag, share, rss, floor, bar, out, longer);
    }
    for (; c < width; ++c) judge(c, d[c], s[c], diag[c], share, rss, floor, bar, out, longer);
}

__attribute__((target("avx2"))) void unscreened_avx2(const double* d, const double* s, const double* diag,
                                                    double share, double rss, double floor, double bar,
                                                    std::size_t width, std::vector<int>& out,
                                                    std::vector<double>& longer) {
    const __m256d vshare = _mm256_set1_pd(share), above_floor = _mm256_set1_pd(rss - floor),
                  above_bar = _mm256_set1_pd(rss - bar);
    std::size_t c = 0;
    for (; c + 4 <= width; c += 4) {
        const __m256d vd = _mm256_loadu_pd(d + c), vs = _mm256_loadu_pd(s + c);
        const __m256d s2 = _mm256_mul_pd(vs, vs);
        // Each comparison fills a lane with ones or zeros, so the bitwise and leaves ones only
        // where all three tests hold.
        const __m256d kept = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(vd, _mm256_mul_pd(vshare, _mm256_loadu_pd(diag + c)), _CMP_GT_OQ),
                          _mm256_cmp_pd(_mm256_mul_pd(above_floor, vd), s2, _CMP_GT_OQ)),
            _mm256_cmp_pd(_mm256_mul_pd(above_bar, vd), s2, _CMP_GT_OQ));
        // Takes the top bit of each lane, giving the one bit per lane that judge_lanes expects.
        const unsigned bits = static_cast<unsigned>(_mm256_movemask_pd(kept));
        if (bits != 0xFu) judge_lanes(bits, 4, c, d, s, diag, share, rss, floor, bar, out, longer);
    }
    for (; c < width; ++c) judge(c, d[c], s[c], diag[c], share, rss, floor, bar, out, longer);
}

void unscreened_plain(const double* d, const double* s, const double* diag, double share, double rss,
                      double floor, double bar, std::size_t width, std::vector<int>& out,
                      std::vector<double>& longer) {
    for (std::size_t c = 0; c < width; ++c) judge(c, d[c], s[c], diag[c], share, rss, floor, bar, out, longer);
}
// Tells the public functions below that the vector variants exist; elsewhere they run the one-lane
// loops and ignore unit.
#define QUILLET_SCREEN_UNITS 1
#endif

}  // namespace

void subtract_rows(double* row, const double* rows, const double* lim, int m, std::size_t width,
                   vector_unit unit) {
#ifdef QUILLET_SCREEN_UNITS
    if (unit == vector_unit::avx512) return subtract_rows_avx512(row, rows, lim, m, width);
    if (unit == vector_unit::avx2) return subtract_rows_avx2(row, rows, lim, m, width);
    subtract_rows_plain(row, rows, lim, m, width);
#else
    (void)unit;
    subtract_rows_on<double, 1>(row, rows, lim, m, width);
#endif
}

void scale_and_update(double* row, double scale, double z, const double* d_in, const double* s_in,
                      double* d_out, double* s_out, std::size_t width, vector_unit unit) {
#ifdef QUILLET_SCREEN_UNITS
    if (unit == vector_unit::avx512) return scale_and_update_avx512(row, scale, z, d_in, s_in, d_out, s_out, width);
    if (unit == vector_unit::avx2) return scale_and_update_avx2(row, scale, z, d_in, s_in, d_out, s_out, width);
    scale_and_update_plain(row, scale, z, d_in, s_in, d_out, s_out, width);
#else
    (void)unit;
    scale_and_update_on<double, 1>(row, scale, z, d_in, s_in, d_out, s_out, width);
#endif
}

void unscreened(const double* d, const double* s, const double* diag, double share, double rss,
                double floor, double enough_plus_slack, std::size_t width, std::vector<int>& out,
                std::vector<double>& longer, vector_unit unit) {
    // The lists are replaced, not extended, so a caller can pass the same vectors again and reuse
    // their storage.
    out.clear();
    longer.clear();
#ifdef QUILLET_SCREEN_UNITS
    if (unit == vector_unit::avx512)
        return unscreened_avx512(d, s, diag, share, rss, floor, enough_plus_slack, width, out, longer);
    if (unit == vector_unit::avx2)
        return unscreened_avx2(d, s, diag, share, rss, floor, enough_plus_slack, width, out, longer);
    unscreened_plain(d, s, diag, share, rss, floor, enough_plus_slack, width, out, longer);
#else
    (void)unit;
    for (std::size_t c = 0; c < width; ++c) judge(c, d[c], s[c], diag[c], share, rss, floor, enough_plus_slack, out, longer);
#endif
}

}  // namespace quillet
