// The products of a block of rows: every vector unit the processor has gives
// the numbers of the plain two-lane sum (even rows and odd rows apart, each
// summed in order, products rounded before they are added), bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "score/block_products.h"

namespace {

using quillet::panel_cell;

// The reference: cell (i, j) gets sum over even rows plus sum over odd rows.
std::vector<long double> reference(const std::vector<double>& left, const std::vector<double>& right,
                                   int rows, int p, const std::vector<long double>& start) {
    std::vector<long double> s = start;
    for (int j = 0; j < p; ++j)
        for (int i = 0; i <= j; ++i) {
            volatile double even = 0.0, odd = 0.0;
            for (int b = 0; b < rows; b += 2) {
                volatile double x = left[panel_cell(b, i)] * right[panel_cell(b, j)];
                even = even + x;
                volatile double y = left[panel_cell(b + 1, i)] * right[panel_cell(b + 1, j)];
                odd = odd + y;
            }
            s[static_cast<std::size_t>(j) * (j + 1) / 2 + i] += even + odd;
        }
    return s;
}

TEST(BlockProducts, EveryVectorUnitSumsAsTheTwoLaneLoop) {
    std::mt19937 gen(3);
    std::normal_distribution<double> normal;
    for (int p : {1, 5, 8, 9, 23, 24, 25, 70, 200}) {
        for (int rows : {2, 6, 128}) {
            for (bool weighted : {false, true}) {
                std::vector<double> left(quillet::panel_size(p), 0.0), right(left.size(), 0.0);
                for (int j = 0; j < p; ++j)
                    for (int b = 0; b < rows; ++b) {
                        // Magnitudes far apart, and exact zeros, so that the order
                        // of every sum shows in its last bits.
                        const double x = normal(gen) * (b % 7 == 0 ? 1e6 : 1.0) * (b % 11 == 3 ? 0.0 : 1.0);
                        left[panel_cell(b, j)] = x;
                        right[panel_cell(b, j)] = weighted ? x * static_cast<double>(b % 3) : x;
                    }
                std::vector<long double> start(static_cast<std::size_t>(p) * (p + 1) / 2);
                for (auto& v : start) v = normal(gen);
                const std::vector<long double> expected = reference(left, right, rows, p, start);
                for (auto unit : {quillet::vector_unit::plain, quillet::vector_unit::avx2,
                                  quillet::vector_unit::avx512, quillet::vector_unit::best}) {
                    if (!quillet::vector_unit_available(unit)) continue;
                    std::vector<long double> got = start;
                    quillet::add_block_products(left.data(), weighted ? right.data() : left.data(), rows, p,
                                                got.data(), unit);
                    const std::vector<long double> want =
                        weighted ? expected : reference(left, left, rows, p, start);
                    ASSERT_EQ(got.size(), want.size());
                    for (std::size_t c = 0; c < got.size(); ++c)
                        ASSERT_EQ(std::memcmp(&got[c], &want[c], 10), 0)
                            << "p " << p << " rows " << rows << " unit " << static_cast<int>(unit)
                            << " cell " << c << ": " << static_cast<double>(got[c]) << " vs "
                            << static_cast<double>(want[c]);
                }
            }
        }
    }
}

}  // namespace
