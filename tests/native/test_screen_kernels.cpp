// The grow screens' arithmetic on every vector unit the processor has
// against the formulas written plainly in extended precision: the rows and
// partial sums to rounding, and every candidate the formulas keep clear of
// the bar left open (the screens may only rule out what cannot beat).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "order/screen_kernels.h"

namespace {

using quillet::vector_unit;

// Lists the vector units this processor can run, so both tests loop over them and a unit it lacks
// is left out instead of failing.
std::vector<vector_unit> units() {
    std::vector<vector_unit> out;
    for (vector_unit unit : {vector_unit::plain, vector_unit::avx2, vector_unit::avx512})
        if (quillet::vector_unit_available(unit)) out.push_back(unit);
    return out;
}

TEST(ScreenKernels, RowsAndPartialSumsMatchThePlainFormulas) {
    std::mt19937 gen(3u);
    std::normal_distribution<double> normal(0.0, 1.0);
    // The widths fall below, on and past a multiple of eight doubles, so full vectors and
    // leftovers both run: 13 is one vector of eight and five more, 101 is twelve and five.
    for (std::size_t width : {1u, 7u, 8u, 13u, 64u, 101u})
        for (int m : {0, 1, 4}) {
            // Row j of `rows` starts at j * width. With m = 0 both `rows` and `lim` are empty and
            // the expected row is `start` itself.
            std::vector<double> rows(static_cast<std::size_t>(m) * width), lim(static_cast<std::size_t>(m)),
                start(width), d_in(width), s_in(width);
            for (double& x : rows) x = normal(gen);
            for (double& x : lim) x = normal(gen);
            for (std::size_t c = 0; c < width; ++c) {
                start[c] = normal(gen);
                d_in[c] = 5.0 + normal(gen);
                s_in[c] = normal(gen);
            }
            const double scale = 0.7, z = -1.3;
            for (vector_unit unit : units()) {
                SCOPED_TRACE(testing::Message() << "width " << width << ", m " << m << ", unit " << static_cast<int>(unit));
                std::vector<double> row = start, d_out(width), s_out(width);
                quillet::subtract_rows(row.data(), rows.data(), lim.data(), m, width, unit);
                // scale_and_update overwrites `row`, so the state between the two kernels is kept
                // here to check each on its own.
                std::vector<double> after = row;
                quillet::scale_and_update(row.data(), scale, z, d_in.data(), s_in.data(), d_out.data(), s_out.data(),
                                          width, unit);
                for (std::size_t c = 0; c < width; ++c) {
                    long double expect = start[c];
                    for (int j = 0; j < m; ++j) expect -= static_cast<long double>(lim[static_cast<std::size_t>(j)]) * rows[static_cast<std::size_t>(j) * width + c];
                    EXPECT_NEAR(after[c], static_cast<double>(expect), 1e-12 * (1 + std::fabs(static_cast<double>(expect))));
                    // Formed from the kernel's own `after`, not from `expect`, so rounding in the
                    // subtraction is not charged to the scaling.
                    const long double r = static_cast<long double>(after[c]) * scale;
                    EXPECT_NEAR(row[c], static_cast<double>(r), 1e-13 * (1 + std::fabs(static_cast<double>(r))));
                    EXPECT_NEAR(d_out[c], static_cast<double>(d_in[c] - r * r), 1e-12 * (1 + std::fabs(d_in[c])));
                    EXPECT_NEAR(s_out[c], static_cast<double>(s_in[c] - r * z), 1e-12 * (1 + std::fabs(s_in[c])));
                }
            }
        }
}

TEST(ScreenKernels, EveryCandidateThatCouldBeatTheBarStaysOpen) {
    // Residual sums rss - s^2 / d spread around the bar, some partial sums
    // of squares below the share of their column's (not judged), some
    // residuals below the floor (not judged either).
    std::mt19937 gen(9u);
    std::uniform_real_distribution<double> unit_draw(0.0, 1.0);
    const double rss = 100.0, share = 1e-6, floor = 1e-4, bar = 60.0;
    for (std::size_t width : {5u, 8u, 29u, 300u}) {
        std::vector<double> d(width), s(width), diag(width);
        for (std::size_t c = 0; c < width; ++c) {
            diag[c] = 1.0 + 10.0 * unit_draw(gen);
            // About one in ten gets d at 1e-8 of its diag, a hundredth of `share`; the rest keep
            // at least 0.01 of it, far above.
            d[c] = unit_draw(gen) < 0.1 ? 1e-8 * diag[c] : diag[c] * (0.01 + unit_draw(gen));
            // Taking away all of rss leaves a residual of about 0, under the floor. Otherwise it
            // lies between 20 and 100: gone = 50 leaves 50, which must be listed, and gone = 20
            // leaves 80, which must not.
            const double gone = unit_draw(gen) < 0.05 ? rss : 80.0 * unit_draw(gen);  // rss - longer
            // Makes s^2 / d equal `gone` whatever d was drawn.
            s[c] = std::sqrt(gone * d[c]);
        }
        for (vector_unit unit : units()) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", unit " << static_cast<int>(unit));
            std::vector<int> open;
            std::vector<double> longer;
            quillet::unscreened(d.data(), s.data(), diag.data(), share, rss, floor, bar, width, open, longer, unit);
            ASSERT_EQ(open.size(), longer.size());
            // The single forward pass with `next` below relies on ascending indices.
            EXPECT_TRUE(std::is_sorted(open.begin(), open.end()));
            std::size_t next = 0;
            for (std::size_t c = 0; c < width; ++c) {
                const bool judged = d[c] > share * diag[c];
                const long double l = static_cast<long double>(rss) - static_cast<long double>(s[c]) * s[c] / d[c];
                const bool listed = next < open.size() && open[next] == static_cast<int>(c);
                if (!judged || l <= floor) {
                    ASSERT_TRUE(listed) << c << " cannot be judged";
                    // A candidate that cannot be judged is still listed, with NaN in place of a
                    // residual sum.
                    EXPECT_TRUE(std::isnan(longer[next]));
                } else if (l < bar * (1 - 1e-12)) {
                    ASSERT_TRUE(listed) << c << " could beat the bar";
                    // The tolerance scales with rss, not l, because l is a difference from rss and
                    // carries rounding of that size.
                    EXPECT_NEAR(longer[next], static_cast<double>(l), 1e-12 * rss);
                } else if (l > bar * (1 + 1e-12)) {
                    // A residual within a relative 1e-12 of the bar reaches neither check, since
                    // rounding may put it on either side.
                    EXPECT_FALSE(listed) << c << " is clear of the bar";
                }
                if (listed) ++next;
            }
            // A repeated or out-of-range index would never match a column, leaving `next` short of
            // the list's end.
            EXPECT_EQ(next, open.size());
        }
    }
}

}  // namespace
