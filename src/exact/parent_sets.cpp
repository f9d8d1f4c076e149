// The kept parent sets of a node (see parent_sets.h).
#include "exact/parent_sets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <cstdlib>

#include "graph/interrupt.h"
#include "score/score.h"

namespace quillet {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// A set of free candidates by their positions in the visiting order: bit i
// for position i.
using position_set = std::uint64_t;

// The best score among the subsets of each visited set, by open addressing
// (the visited sets are usually a small share of all sets, so no table of all
// 2^m sets is made).  Keys are position sets of at most 63 positions, so the
// all-ones word never is one and marks an empty slot.
class subset_bests {
public:
    explicit subset_bests(memory_budget& budget) : budget_(budget) {}
    ~subset_bests() { budget_.give(bytes()); }
    subset_bests(const subset_bests&) = delete;
    subset_bests& operator=(const subset_bests&) = delete;

    void insert(position_set key, double value) {
        if (2 * (count_ + 1) > keys_.size()) grow();
        std::size_t slot = home(key);
        while (keys_[slot] != empty && keys_[slot] != key) slot = (slot + 1) & mask_;
        if (keys_[slot] == empty) ++count_;
        keys_[slot] = key;
        values_[slot] = value;
    }
    const double* find(position_set key) const {
        if (keys_.empty()) return nullptr;
        std::size_t slot = home(key);
        while (keys_[slot] != empty) {
            if (keys_[slot] == key) return &values_[slot];
            slot = (slot + 1) & mask_;
        }
        return nullptr;
    }

private:
    static constexpr position_set empty = ~position_set{0};
    std::size_t home(position_set key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
    }
    double bytes() const {
        return static_cast<double>(keys_.size() * (sizeof(position_set) + sizeof(double)));
    }
    void grow() {
        const std::size_t size = keys_.empty() ? 1024 : 2 * keys_.size();
        budget_.take(static_cast<double>(size * (sizeof(position_set) + sizeof(double))));
        std::vector<position_set> keys(size, empty);
        std::vector<double> values(size, 0.0);
        keys.swap(keys_);
        values.swap(values_);
        const double old_bytes = static_cast<double>(keys.size() * (sizeof(position_set) + sizeof(double)));
        mask_ = size - 1;
        shift_ = 64;
        for (std::size_t s = size; s > 1; s >>= 1) --shift_;
        count_ = 0;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] != empty) insert(keys[i], values[i]);
        budget_.give(old_bytes);
    }

    memory_budget& budget_;
    std::vector<position_set> keys_;
    std::vector<double> values_;
    std::size_t count_ = 0;
    std::size_t mask_ = 0;
    int shift_ = 64;
};

struct kept_set {
    node_set set;
    double score;
};

// The search over the sets of one node.
class set_search {
public:
    set_search(const family_scorer& scorer, int node, node_set forced,
               const std::vector<int>& order, int most, double tol, memory_budget& budget,
               std::vector<kept_set>& kept, budget_hold& kept_bytes, parent_set_counts& counts)
        : scorer_(scorer),
          node_(node),
          forced_(forced),
          order_(order),
          m_(static_cast<int>(order.size())),
          most_(most),
          tol_(tol),
          counts_(counts),
          bests_(budget),
          kept_(kept),
          kept_bytes_(kept_bytes) {
        const int p = scorer.nodes();
        fit_ = family_fit(scorer.statistics(), node, p);
        for (int j = 1; j <= p; ++j)
            if ((forced & node_bit(j)) != 0) fit_.push(j);
        base_ = fit_.size();
        // least_penalty_[k]: the least penalty of a set of k to `most` parents.
        least_penalty_.assign(static_cast<std::size_t>(most + 2), infinity);
        for (int k = most; k >= 0; --k)
            least_penalty_[static_cast<std::size_t>(k)] =
                std::min(least_penalty_[static_cast<std::size_t>(k) + 1], scorer.penalty()(k));
        bounds_.assign(static_cast<std::size_t>(m_ + 1) * static_cast<std::size_t>(m_ > 0 ? m_ : 1), 0.0);
    }

    // Visits every set the bound leaves, from the forced parents up.
    void run() { visit(0, -1, 0); }

private:
    // The score bound of the sets within the current fit plus positions
    // last + 1 .. m - 1, for each start position b of a branch: every set of the
    // branch rooted at the current set plus b lies within the current set
    // plus positions b .. m - 1.  Fills bounds for b = last + 1 .. m - 1.
    void branch_bounds(int last, double* bound) {
        const wide n = scorer_.observations();
        const int k = fit_.size();
        int pushed = 0;
        bool valid = true;
        for (int b = m_ - 1; b > last; --b) {
            // With as many coefficients as rows the fits stop being solvable,
            // and a parent collinear with the others leaves the bound's
            // residual in doubt: from there on no branch is skipped.
            if (valid && n < fit_.size() + 2) valid = false;
            if (valid) {
                fit_.push(order_[static_cast<std::size_t>(b)]);
                ++pushed;
                if (fit_.kind() == family_kind::unsolvable) valid = false;
            }
            if (!valid || fit_.kind() == family_kind::exact) {
                bound[b] = -infinity;
            } else {
                bound[b] = static_cast<double>(n * std::log(fit_.rss() / n)) +
                           least_penalty_[static_cast<std::size_t>(k) + 1];
            }
        }
        for (int i = 0; i < pushed; ++i) fit_.pop();
    }

    // The best score among the subsets of `set`, or an upper bound of it for
    // a set whose branch was skipped: the best of its deepest visited prefix
    // (every set of a skipped branch lies above that prefix).
    double best_of(position_set set) const {
        for (;;) {
            if (const double* found = bests_.find(set)) return *found;
            // Drop the last position: the set's parent in the visiting tree.
            set &= ~(position_set{1} << (63 - __builtin_clzll(set)));
        }
    }

    void visit(position_set set, int last, int depth) {
        pacer_.tick();
        counts_.visited += 1;
        const int k = base_ + depth;
        const double score = scorer_.score(fit_);
        double below = infinity;  // best over the proper subsets
        for (position_set rest = set; rest != 0; rest &= rest - 1) {
            const position_set one = rest & (~rest + 1);
            below = std::min(below, best_of(set & ~one));
        }
        const bool keep = score < infinity && beats(score, below, tol_);
        const double best = keep ? score : below;
        bests_.insert(set, best);
        if (keep) {
            node_set members = forced_;
            for (position_set rest = set; rest != 0; rest &= rest - 1)
                members |= node_bit(order_[static_cast<std::size_t>(__builtin_ctzll(rest))]);
            if (kept_.size() == kept_.capacity()) {
                const std::size_t more = kept_.empty() ? 64 : kept_.capacity();
                kept_bytes_.take(static_cast<double>(more * sizeof(kept_set)));
                kept_.reserve(kept_.capacity() + more);
            }
            kept_.push_back(kept_set{members, score});
        }
        // An unsolvable set stays so with more parents, and nothing beats an
        // exact fit.
        if (fit_.kind() != family_kind::ordinary || k >= most_ || last == m_ - 1) return;
        double* bound = &bounds_[static_cast<std::size_t>(depth) * static_cast<std::size_t>(m_)];
        static const int thr = getenv("BT") ? atoi(getenv("BT")) : 0;
        if (m_ - 1 - last >= thr) branch_bounds(last, bound);
        else for (int b = m_ - 1; b > last; --b) bound[b] = -infinity;
        // Children in decreasing position: then every subset of a set is
        // visited before it.
        for (int b = m_ - 1; b > last; --b) {
            if (!(best > bound[b])) continue;
            fit_.push(order_[static_cast<std::size_t>(b)]);
            visit(set | (position_set{1} << b), b, depth + 1);
            fit_.pop();
        }
    }

    const family_scorer& scorer_;
    int node_;
    node_set forced_;
    const std::vector<int>& order_;
    int m_;
    int most_;
    double tol_;
    parent_set_counts& counts_;
    family_fit fit_;
    int base_ = 0;
    std::vector<double> least_penalty_;
    std::vector<double> bounds_;  // one row of m per depth
    subset_bests bests_;
    std::vector<kept_set>& kept_;
    budget_hold& kept_bytes_;
    interrupt_pacer pacer_;
};

// The free candidates in the order a forward selection takes them, starting
// from the forced parents; those it cannot add (collinear with the ones before
// them, or past the number of rows) come last, in node order.
std::vector<int> selection_order(const family_scorer& scorer, int node, node_set forced,
                                 std::vector<int> free) {
    const int p = scorer.nodes();
    family_fit fit(scorer.statistics(), node, p);
    for (int j = 1; j <= p; ++j)
        if ((forced & node_bit(j)) != 0) fit.push(j);
    std::vector<int> order;
    order.reserve(free.size());
    while (!free.empty() && fit.kind() != family_kind::unsolvable) {
        std::size_t best = free.size();
        wide best_rss = 0;
        for (std::size_t i = 0; i < free.size(); ++i) {
            wide rss = 0;
            if (fit.try_parent(free[i], &rss) == family_kind::unsolvable) continue;
            if (best == free.size() || rss < best_rss) {
                best = i;
                best_rss = rss;
            }
        }
        if (best == free.size()) break;
        order.push_back(free[best]);
        fit.push(free[best]);
        free.erase(free.begin() + static_cast<std::ptrdiff_t>(best));
    }
    order.insert(order.end(), free.begin(), free.end());
    return order;
}

// Position of the first node of `a` xor `b`, for the tie order of sets.
bool first_in_node_order(node_set a, node_set b) {
    const int size_a = __builtin_popcountll(a), size_b = __builtin_popcountll(b);
    if (size_a != size_b) return size_a < size_b;
    const node_set differ = a ^ b;
    return differ != 0 && (a & differ & (~differ + 1)) != 0;
}

}  // namespace

void collect_parent_sets(const family_scorer& scorer, const arc_rules& rules, int node,
                         double tol, memory_budget& budget, parent_set_list& out,
                         parent_set_counts& counts) {
    const int p = scorer.nodes();
    out.node = node;
    out.required = 0;
    out.sets.clear();
    out.scores.clear();
    std::vector<int> free;
    bool possible = true;
    for (int j = 1; j <= p; ++j) {
        if (j == node) continue;
        if (rules.forced(j, node)) {
            out.required |= node_bit(j);
            if (rules.forbidden(j, node)) possible = false;
        } else if (!rules.forbidden(j, node)) {
            free.push_back(j);
        }
    }
    const int most = rules.parent_limit();
    const int base = __builtin_popcountll(out.required);
    if (!possible || base > most) return;

    std::vector<kept_set> kept;
    budget_hold kept_bytes(budget);
    {
        const std::vector<int> order = selection_order(scorer, node, out.required, free);
        set_search search(scorer, node, out.required, order, most, tol, budget, kept, kept_bytes,
                          counts);
        search.run();
    }
    // Scored afresh with the parents in increasing node number.
    family_fit fit(scorer.statistics(), node, most > 0 ? most : 1);
    std::size_t solvable = 0;
    for (kept_set& k : kept) {
        fit.reset(node);
        for (node_set rest = k.set; rest != 0; rest &= rest - 1) fit.push(__builtin_ctzll(rest) + 1);
        k.score = scorer.score(fit);
        if (k.score < infinity) kept[solvable++] = k;
    }
    kept.resize(solvable);
    // Best first; of sets within tol of the first of a run, the smaller, then
    // the one with the first differing node, first.
    std::sort(kept.begin(), kept.end(), [](const kept_set& a, const kept_set& b) {
        if (a.score != b.score) return a.score < b.score;
        return first_in_node_order(a.set, b.set);
    });
    const auto tied = [tol](double score, double lead) {
        return score == lead || score - lead < tol;
    };
    for (std::size_t start = 0; start < kept.size();) {
        std::size_t end = start + 1;
        while (end < kept.size() && tied(kept[end].score, kept[start].score)) ++end;
        std::sort(kept.begin() + static_cast<std::ptrdiff_t>(start),
                  kept.begin() + static_cast<std::ptrdiff_t>(end),
                  [](const kept_set& a, const kept_set& b) { return first_in_node_order(a.set, b.set); });
        start = end;
    }
    budget.take(static_cast<double>(kept.size() * (sizeof(node_set) + sizeof(double))));
    out.sets.resize(kept.size());
    out.scores.resize(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        out.sets[i] = kept[i].set;
        out.scores[i] = kept[i].score;
    }
    counts.kept += static_cast<double>(kept.size());
}

}  // namespace quillet
