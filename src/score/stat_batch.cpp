// The regressions of one node with each of many candidate parents, as a cache
// update forms a whole column of additions: the same fits as with_parent, on
// statistics read from rows kept in one run each (the node's and its
// parents'), instead of a few scattered reads of the packed matrix per fit.
#include <algorithm>
#include <cstring>

#include "score/scorers.h"

namespace quillet {

namespace {

constexpr std::size_t kept_rows = 48;

}  // namespace

const wide* stat_scorer::row_of(int node) {
    const std::size_t p = static_cast<std::size_t>(stats_.nodes());
    const auto copy = [](wide* to, const wide* from) { std::memcpy(to, from, sizeof(wide)); };
    if (diagonal_.empty()) {
        diagonal_.resize(p);
        for (std::size_t i = 0; i < p; ++i)
            copy(&diagonal_[i], stats_.address(static_cast<int>(i) + 1, static_cast<int>(i) + 1));
        row_slot_.assign(p, 0);
        // Room for every kept row at once: a row handed out stays where it is.
        kept_.resize(kept_rows * p);
    }
    ++row_clock_;
    const std::size_t at = static_cast<std::size_t>(node - 1);
    if (row_slot_[at] > 0) {
        const std::size_t slot = static_cast<std::size_t>(row_slot_[at] - 1);
        row_used_[slot] = row_clock_;
        return &kept_[slot * p];
    }
    std::size_t slot = row_node_.size();
    if (slot < kept_rows) {
        row_node_.push_back(0);
        row_used_.push_back(0);
    } else {
        slot = static_cast<std::size_t>(std::min_element(row_used_.begin(), row_used_.end()) - row_used_.begin());
        row_slot_[static_cast<std::size_t>(row_node_[slot] - 1)] = 0;
    }
    row_node_[slot] = node;
    row_used_[slot] = row_clock_;
    row_slot_[at] = static_cast<int>(slot) + 1;
    wide* row = &kept_[slot * p];
    for (std::size_t i = 0; i < p; ++i) copy(&row[i], stats_.address(node, static_cast<int>(i) + 1));
    return row;
}

void stat_scorer::with_each_parent(const dag& g, int node, const int* candidates, int count,
                                   fit* out) {
    if (count <= 0) return;
    if (over_limit(g.n_parents(node) + 1)) {
        for (int c = 0; c < count; ++c) out[c] = fit{SCORE_UNSOLVABLE, 0};
        return;
    }
    const auto one_by_one = [&] {
        for (int c = 0; c < count; ++c) out[c] = with_parent(g, node, candidates[c]);
    };
    if (!stats_.finite()) return one_by_one();
    const factor& f = factor_of(g, node);
    const int k = static_cast<int>(f.parents.size());
    // The rows a fit reads must stay while the others are fetched.
    if (!f.trusted || static_cast<std::size_t>(k) + 1 > kept_rows) return one_by_one();
    gathered_.resize(static_cast<std::size_t>(k) + 1);
    for (int m = 0; m < k; ++m) gathered_[static_cast<std::size_t>(m)] = row_of(f.parents[static_cast<std::size_t>(m)]);
    const wide* with_node = row_of(node);
    const wide* l = f.l.data();
    for (int c = 0; c < count; ++c) {
        const int a = candidates[c];
        if (a <= 0 || unusable(a)) {
            out[c] = with_parent(g, node, a);
            continue;
        }
        const std::size_t column = static_cast<std::size_t>(a - 1);
        // with_parent's arithmetic, on the kept rows.
        const wide own = diagonal_[column];
        wide d = own;
        wide s = with_node[column];
        for (int i = 0; i < k; ++i) {
            const wide* li = l + static_cast<std::size_t>(i) * k;
            wide v = gathered_[static_cast<std::size_t>(i)][column];
            for (int m = 0; m < i; ++m) v -= li[m] * w_[static_cast<std::size_t>(m)];
            v /= li[i];
            w_[static_cast<std::size_t>(i)] = v;
            d -= v * v;
            s -= v * f.z[static_cast<std::size_t>(i)];
        }
        out[c] = extended_fit(g, f, node, a, d, s);
    }
}

}  // namespace quillet
