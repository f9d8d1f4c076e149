// The dynamic programme over node subsets (see subsets.h).
#include "exact/subsets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "graph/interrupt.h"
#include "score/score.h"

namespace quillet {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// C(i, j) for 0 <= j <= i <= p, row by row.
class binomials {
public:
    explicit binomials(int p) : width_(static_cast<std::size_t>(p) + 1) {
        table_.assign(width_ * width_, 0);
        for (std::size_t i = 0; i < width_; ++i) {
            at(i, 0) = 1;
            for (std::size_t j = 1; j <= i; ++j) at(i, j) = at(i - 1, j - 1) + (j < i ? at(i - 1, j) : 0);
        }
    }
    std::uint64_t operator()(int i, int j) const {
        return j < 0 || j > i ? 0 : table_[static_cast<std::size_t>(i) * width_ + static_cast<std::size_t>(j)];
    }

private:
    std::uint64_t& at(std::size_t i, std::size_t j) { return table_[i * width_ + j]; }
    std::size_t width_;
    std::vector<std::uint64_t> table_;
};

// The next set of the same size in colexicographic order (Gosper).
inline node_set next_of_size(node_set set) {
    const node_set low = set & (~set + 1);
    const node_set ripple = set + low;
    return ripple | (((set ^ ripple) >> 2) / low);
}

}  // namespace

double subset_table_bytes(int p) {
    const double widest = std::round(std::exp(std::lgamma(p + 1.0) - std::lgamma(p / 2 + 1.0) -
                                               std::lgamma(p - p / 2 + 1.0)));
    return std::ldexp(1.0, p) + 2.0 * widest * static_cast<double>(sizeof(double));
}

double best_dag(const std::vector<parent_set_list>& lists, double tol, memory_budget& budget,
                std::vector<node_set>& parents) {
    const int p = static_cast<int>(lists.size());
    parents.assign(static_cast<std::size_t>(p), 0);
    if (p == 0) return 0.0;
    const binomials choose(p);
    const std::size_t widest = static_cast<std::size_t>(choose(p, p / 2));
    const std::size_t subsets = std::size_t{1} << p;
    budget.take(subset_table_bytes(p));
    std::vector<unsigned char> sink(subsets, 0);  // node number + 0; 0: no DAG
    std::vector<double> below(widest, infinity), layer(widest, infinity);
    below[0] = 0.0;  // the empty set
    int members[64];
    std::uint64_t before[64], after[64];
    int ticks = 0;
    for (int k = 1; k <= p; ++k) {
        const std::uint64_t count = choose(p, k);
        node_set set = (node_set{1} << k) - 1;
        for (std::uint64_t rank = 0; rank < count; ++rank, set = next_of_size(set)) {
            if (++ticks >= 4096) {
                ticks = 0;
                check_interrupt();
            }
            int size = 0;
            for (node_set rest = set; rest != 0; rest &= rest - 1) members[size++] = __builtin_ctzll(rest);
            // The colex rank of set minus members[j]: the members below j keep
            // their place, those above move down one.
            std::uint64_t sum = 0;
            for (int j = 0; j < size; ++j) {
                before[j] = sum;
                sum += choose(members[j], j + 1);
            }
            sum = 0;
            for (int j = size - 1; j >= 0; --j) {
                after[j] = sum;
                sum += choose(members[j], j);
            }
            double best = infinity;
            int best_sink = 0;
            for (int j = 0; j < size; ++j) {
                const double rest = below[before[j] + after[j]];
                if (!(rest < infinity)) continue;
                const parent_set_list& list = lists[static_cast<std::size_t>(members[j])];
                const long chosen = list.best_within(set & ~(node_set{1} << members[j]));
                if (chosen < 0) continue;
                const double total = rest + list.scores[static_cast<std::size_t>(chosen)];
                if (beats(total, best, tol)) {
                    best = total;
                    best_sink = members[j] + 1;
                }
            }
            layer[rank] = best;
            sink[set] = static_cast<unsigned char>(best_sink);
        }
        below.swap(layer);
    }
    const double least = below[0];
    if (!(least < infinity)) return infinity;
    for (node_set set = subsets - 1; set != 0;) {
        const int node = sink[set];
        const node_set rest = set & ~node_bit(node);
        const parent_set_list& list = lists[static_cast<std::size_t>(node) - 1];
        parents[static_cast<std::size_t>(node) - 1] =
            list.sets[static_cast<std::size_t>(list.best_within(rest))];
        set = rest;
    }
    return least;
}

}  // namespace quillet
