// The precision statistics of a correlation matrix, formed a tile at a time,
// against the inverse by Gauss-Jordan elimination in extended precision, on
// sizes that end inside a tile and on one; and a Ctrl-C at any of the checks
// between tiles stops the work (the sanitizers' leak check runs over this
// binary).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "host/hooks.h"
#include "score/precision.h"
#include "scripted_rng.h"

namespace {

using quillet::precision_statistic;
using quillet::precision_statistics;

// The correlation matrix of n random rows of p columns, each column mixed
// with the one before it; NaN in the row and column of `constant` (a column
// without spread), 1 on its diagonal.
std::vector<double> correlation(int p, int n, unsigned seed, int constant = -1) {
    std::mt19937 draw(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(n) * p);
    for (int j = 0; j < p; ++j)
        for (int r = 0; r < n; ++r)
            x[static_cast<std::size_t>(j) * n + r] =
                normal(draw) + (j > 0 ? 0.7 * x[static_cast<std::size_t>(j - 1) * n + r] : 0.0);
    std::vector<long double> mean(p, 0.0L), sd(p, 0.0L);
    for (int j = 0; j < p; ++j) {
        for (int r = 0; r < n; ++r) mean[j] += x[static_cast<std::size_t>(j) * n + r];
        mean[j] /= n;
        for (int r = 0; r < n; ++r) {
            const long double d = x[static_cast<std::size_t>(j) * n + r] - mean[j];
            sd[j] += d * d;
        }
        sd[j] = std::sqrt(sd[j]);
    }
    std::vector<double> out(static_cast<std::size_t>(p) * p);
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i) {
            long double s = 0.0L;
            for (int r = 0; r < n; ++r)
                s += (x[static_cast<std::size_t>(i) * n + r] - mean[i]) *
                     (x[static_cast<std::size_t>(j) * n + r] - mean[j]);
            double v = static_cast<double>(s / (sd[i] * sd[j]));
            if (i == constant || j == constant) v = i == j ? 1.0 : std::numeric_limits<double>::quiet_NaN();
            out[static_cast<std::size_t>(j) * p + i] = v;
        }
    return out;
}

// r2 and partial of every column from the inverse by Gauss-Jordan
// elimination with partial pivoting in extended precision (NaN read as 0).
void reference(int p, const std::vector<double>& r, double added, std::vector<double>& r2,
               std::vector<double>& partial) {
    using wide = long double;
    std::vector<wide> a(static_cast<std::size_t>(p) * 2 * p, 0.0L);  // row-major [r | I]
    auto at = [&](int i, int j) -> wide& { return a[static_cast<std::size_t>(i) * 2 * p + j]; };
    for (int i = 0; i < p; ++i) {
        for (int j = 0; j < p; ++j) {
            const double v = r[static_cast<std::size_t>(j) * p + i];
            at(i, j) = i == j ? 1.0L + added : (std::isnan(v) ? 0.0L : v);
        }
        at(i, p + i) = 1.0L;
    }
    for (int c = 0; c < p; ++c) {
        int pivot = c;
        for (int i = c + 1; i < p; ++i)
            if (std::fabs(at(i, c)) > std::fabs(at(pivot, c))) pivot = i;
        for (int j = 0; j < 2 * p; ++j) std::swap(at(c, j), at(pivot, j));
        const wide d = at(c, c);
        for (int j = 0; j < 2 * p; ++j) at(c, j) /= d;
        for (int i = 0; i < p; ++i) {
            if (i == c || at(i, c) == 0) continue;
            const wide f = at(i, c);
            for (int j = 0; j < 2 * p; ++j) at(i, j) -= f * at(c, j);
        }
    }
    r2.assign(p, 0.0);
    partial.assign(p, 0.0);
    for (int i = 0; i < p; ++i) {
        r2[i] = static_cast<double>(1.0L - 1.0L / at(i, p + i));
        wide sum = 0.0L;
        for (int j = 0; j < p; ++j)
            if (j != i) sum += at(i, p + j) * at(i, p + j) / (at(i, p + i) * at(j, p + j));
        partial[i] = static_cast<double>(sum);
    }
}

TEST(Precision, TheStatisticsAreThoseOfTheInverseOnEveryTiling) {
    // One column, less than a tile, a tile exactly, a tile and one, three
    // tiles and a part; a constant column; a singular matrix taken with the
    // ridge at once.
    struct matrix_case {
        int p, n, constant;
        bool singular;
    };
    const std::vector<matrix_case> cases = {{1, 20, -1, false},   {7, 40, -1, false},
                                            {128, 400, -1, false}, {129, 400, 5, false},
                                            {300, 900, 200, false}, {150, 90, -1, true}};
    for (const matrix_case& c : cases) {
        const std::vector<double> r = correlation(c.p, c.n, 7u + static_cast<unsigned>(c.p), c.constant);
        std::vector<double> r2, partial, got;
        reference(c.p, r, c.singular ? 1e-6 : 0.0, r2, partial);
        ASSERT_TRUE(precision_statistics(c.p, r.data(), precision_statistic::r2, c.singular, got,
                                         scripted_rng::hooks()));
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.p));
        // The ridged matrix is conditioned near 1e6: its statistics keep fewer digits.
        const double tolerance = c.singular ? 1e-8 : 1e-11;
        for (int i = 0; i < c.p; ++i)
            EXPECT_NEAR(got[i], r2[i], tolerance * (1 + std::fabs(r2[i]))) << "p " << c.p << " r2 " << i;
        ASSERT_TRUE(precision_statistics(c.p, r.data(), precision_statistic::partial, c.singular, got,
                                         scripted_rng::hooks()));
        for (int i = 0; i < c.p; ++i)
            EXPECT_NEAR(got[i], partial[i], tolerance * (1 + std::fabs(partial[i])))
                << "p " << c.p << " partial " << i;
        if (c.constant >= 0) {
            EXPECT_EQ(got[c.constant], 0.0);
        }
    }
}

TEST(Precision, ACopiedColumnTakesTheRidge) {
    // Columns 0 and 1 equal: the factor's pivot vanishes, and the statistics
    // are those of r + 1e-6 I.
    const int p = 140;
    std::vector<double> r = correlation(p, 500, 3u);
    for (int i = 0; i < p; ++i) r[static_cast<std::size_t>(1) * p + i] = r[i];
    for (int j = 0; j < p; ++j) r[static_cast<std::size_t>(j) * p + 1] = r[static_cast<std::size_t>(j) * p];
    r[static_cast<std::size_t>(1) * p + 1] = 1.0;
    std::vector<double> r2, partial, got;
    reference(p, r, 1e-6, r2, partial);
    ASSERT_TRUE(precision_statistics(p, r.data(), precision_statistic::r2, false, got, scripted_rng::hooks()));
    for (int i = 0; i < p; ++i) EXPECT_NEAR(got[i], r2[i], 1e-8 * (1 + std::fabs(r2[i]))) << i;
}

TEST(Precision, StopsAtEveryInterruptCheck) {
    const int p = 300;
    const std::vector<double> r = correlation(p, 600, 11u);
    std::vector<double> got;
    scripted_rng::reset();
    ASSERT_TRUE(precision_statistics(p, r.data(), precision_statistic::partial, false, got,
                                     scripted_rng::hooks()));
    const int checks = scripted_rng::record().host_calls;
    ASSERT_GT(checks, 10);
    for (int k = 1; k <= checks; k += 7) {
        scripted_rng::reset();
        scripted_rng::interrupt_at(k);
        EXPECT_THROW(precision_statistics(p, r.data(), precision_statistic::partial, false, got,
                                          scripted_rng::hooks()),
                     quillet::interrupted)
            << "check " << k;
    }
    scripted_rng::reset();
}

}  // namespace

TEST(Precision, TheSameBitsOnEveryNumberOfThreads) {
    // Above two tiles of columns the tiles of a step run on the threads.
    for (const int p : {300, 450}) {
        const std::vector<double> r = correlation(p, 2 * p, 5u + static_cast<unsigned>(p));
        for (const precision_statistic statistic : {precision_statistic::r2, precision_statistic::partial}) {
            std::vector<double> one, got;
            ASSERT_TRUE(precision_statistics(p, r.data(), statistic, false, one, scripted_rng::hooks(), 1));
            for (const int threads : {2, 3, 8}) {
                ASSERT_TRUE(precision_statistics(p, r.data(), statistic, false, got, scripted_rng::hooks(),
                                                 threads));
                ASSERT_EQ(got.size(), one.size());
                for (int i = 0; i < p; ++i)
                    ASSERT_EQ(got[i], one[i]) << "p " << p << " threads " << threads << " node " << i;
            }
        }
    }
}

TEST(Precision, StopsOnThreadsWhenTheHostAsks) {
    const int p = 400;
    const std::vector<double> r = correlation(p, 800, 13u);
    std::vector<double> got;
    for (const int k : {1, 5, 20}) {
        scripted_rng::reset();
        scripted_rng::interrupt_at(k);
        EXPECT_THROW(precision_statistics(p, r.data(), precision_statistic::partial, false, got,
                                          scripted_rng::hooks(), 4),
                     quillet::interrupted)
            << "check " << k;
    }
    scripted_rng::reset();
}
