// The kept parent sets of a node (see parent_sets.h).
#include "score/parent_sets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "host/hooks.h"
#include "score/local_score.h"
#include "score/score.h"

namespace quillet {

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// A set of free candidates by their positions in the visiting order: bit i
// for position i.
using position_set = std::uint64_t;

struct kept_set {
    std::size_t index;  // in the node's table
    node_set set;
    double score;
};

// Polls the host for a stop every 2^16 cells of the table passes.
class cell_pacer {
public:
    explicit cell_pacer(const host_hooks& host) : host_(host) {}
    void add(std::size_t cells) {
        done_ += cells;
        if (done_ >= (std::size_t{1} << 16)) {
            done_ = 0;
            check_interrupt(host_);
        }
    }

private:
    const host_hooks& host_;
    std::size_t done_ = 0;
};

// Calls pass(lower, upper, count) for every candidate c and every run of
// `count` cells whose index lacks c (from `lower`) and the run that holds it
// (from `upper`): what a transform over the subsets of every set does one
// candidate at a time.  The candidates of the low bits are taken within
// blocks that stay in cache, then the others over the whole table, so the
// table is swept once for each high bit only.  The result of a transform
// whose step does not depend on the order of the candidates (a least over
// subsets, a test against each one-smaller subset) is that of any order.
template <class Pass>
void over_subsets(std::size_t cells, Pass pass, cell_pacer& pacer) {
    const std::size_t block = cells < (std::size_t{1} << 13) ? cells : (std::size_t{1} << 13);
    for (std::size_t base = 0; base < cells; base += block) {
        for (std::size_t half = 1; half < block; half <<= 1) {
            pacer.add(block / 2);
            for (std::size_t start = base; start < base + block; start += 2 * half)
                pass(start, start + half, half);
        }
    }
    for (std::size_t half = block; half < cells; half <<= 1)
        for (std::size_t start = 0; start < cells; start += 2 * half) {
            pacer.add(half);
            pass(start, start + half, half);
        }
}

// Each cell of `table` becomes the least over the cells of its subsets.
template <class Value>
void least_over_subsets(std::vector<Value>& table, cell_pacer& pacer) {
    over_subsets(
        table.size(),
        [&table](std::size_t lower, std::size_t upper, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i)
                table[upper + i] = std::min(table[upper + i], table[lower + i]);
        },
        pacer);
}

// The search over the sets of one node: writes the score of every set it
// visits into `table` (indexed like the node's table of first kept sets;
// +Inf elsewhere).
//
// The sets are the nodes of a tree: a set's children add one candidate after
// its last in the visiting order.  Along the current path P it keeps, for
// every candidate b still to come, w_b = L^-1 S[P, b] (L the Cholesky factor
// of S[P, P]), b's residual sum of squares on P and its residual
// cross-product with the node: then a child's residual sum is one division
// away, and entering it updates the others in O(|P|) each.  The forced
// parents come first on every path.  The search only decides which sets are
// kept, and the kept ones are scored afresh in extended precision, so it
// works in double, where its loops over the candidates vectorise.
class set_search {
public:
    set_search(const family_scorer& scorer, int node, const std::vector<int>& forced,
               const std::vector<int>& order, const std::vector<std::size_t>& index_bit, int most,
               std::vector<double>& table, std::vector<std::size_t>* visited,
               parent_set_counts& counts, const host_hooks& host)
        : scorer_(scorer),
          stats_(scorer.statistics()),
          n_(static_cast<double>(scorer.observations())),
          node_(node),
          base_(static_cast<int>(forced.size())),
          most_(most),
          table_(table),
          visited_(visited),
          counts_(counts),
          pacer_(host) {
        position_.reserve(forced.size() + order.size());
        position_.insert(position_.end(), forced.begin(), forced.end());
        position_.insert(position_.end(), order.begin(), order.end());
        index_bit_.assign(forced.size(), 0);
        index_bit_.insert(index_bit_.end(), index_bit.begin(), index_bit.end());
        m_ = static_cast<int>(position_.size());
        const std::size_t m = static_cast<std::size_t>(m_), levels = static_cast<std::size_t>(most) + 2;
        among_.assign(m * m, 0.0);
        node_with_.assign(m, 0.0);
        for (int a = 0; a < m_; ++a) {
            node_with_[static_cast<std::size_t>(a)] = static_cast<double>(stats_.at(node_at(a), node));
            for (int b = 0; b < m_; ++b)
                among_[static_cast<std::size_t>(a) * m + static_cast<std::size_t>(b)] =
                    static_cast<double>(stats_.at(node_at(a), node_at(b)));
        }
        total_ = static_cast<double>(stats_.at(node, node));
        cross_.assign(m * levels, 0.0);
        pivot_.assign(m * levels, 0.0);
        with_.assign(m * levels, 0.0);
        rss_.assign(levels, 0.0);
        bound_.assign(m * levels, 0.0);
        factor_.assign(m * m, 0.0);
        solved_.assign(m, 0.0);
        least_penalty_.assign(levels, infinity);
        for (int k = most; k >= 0; --k)
            least_penalty_[static_cast<std::size_t>(k)] =
                std::min(least_penalty_[static_cast<std::size_t>(k) + 1], scorer.penalty()(k));
    }

    // Visits every set the bound leaves, from the forced parents up.
    void run() {
        rss_[0] = total_;
        for (int b = 0; b < m_; ++b) {
            pivot(0)[b] = among(b)[b];
            with(0)[b] = node_with_[static_cast<std::size_t>(b)];
        }
        family_kind kind = kind_of(0);
        for (int a = 0; a < base_ && kind == family_kind::ordinary; ++a) kind = enter(a, a);
        visit(0, base_ - 1, base_, kind, infinity);
    }

private:
    // A branch bound is worth its O(t^2 (k + t)) only above a branch of 2^t
    // sets with t at least this.
    static constexpr int bounded_tail = 4;
    // The most free parents of a set whose subsets are all read for the best
    // of them (2^k reads).
    static constexpr int subsets_read = 8;

    const double* among(int a) const { return &among_[static_cast<std::size_t>(a) * static_cast<std::size_t>(m_)]; }
    double* cross(int i) { return &cross_[static_cast<std::size_t>(i) * static_cast<std::size_t>(m_)]; }
    double* pivot(int k) { return &pivot_[static_cast<std::size_t>(k) * static_cast<std::size_t>(m_)]; }
    double* with(int k) { return &with_[static_cast<std::size_t>(k) * static_cast<std::size_t>(m_)]; }
    int node_at(int b) const { return position_[static_cast<std::size_t>(b)]; }

    family_kind kind_of(int k) const {
        if (n_ < k + 1) return family_kind::unsolvable;
        if (stats_.degenerate(node_) ||
            !(rss_[static_cast<std::size_t>(k)] > static_cast<double>(exact_share) * total_))
            return family_kind::exact;
        return family_kind::ordinary;
    }

    // Appends position a to the path of k parents (the path's last position
    // is before a); updates what the positions after a need.  O(k (m - a)).
    family_kind enter(int k, int a) {
        const double own = among(a)[a];
        const double rest = pivot(k)[a];
        if (stats_.degenerate(node_at(a)) || !(rest > static_cast<double>(collinear_share) * own) ||
            n_ < k + 2)
            return family_kind::unsolvable;
        const double lead = std::sqrt(rest);
        const double z = with(k)[a] / lead;
        rss_[static_cast<std::size_t>(k) + 1] = rss_[static_cast<std::size_t>(k)] - z * z;
        double* e = cross(k);
        const double* s = among(a);
        for (int b = a + 1; b < m_; ++b) e[b] = s[b];
        for (int i = 0; i < k; ++i) {
            const double* row = cross(i);
            const double c = row[a];
            for (int b = a + 1; b < m_; ++b) e[b] -= c * row[b];
        }
        const double* piv = pivot(k);
        const double* wth = with(k);
        double* next_piv = pivot(k + 1);
        double* next_wth = with(k + 1);
        for (int b = a + 1; b < m_; ++b) {
            e[b] /= lead;
            next_piv[b] = piv[b] - e[b] * e[b];
            next_wth[b] = wth[b] - e[b] * z;
        }
        return kind_of(k + 1);
    }

    double score_of(family_kind kind, int k) const {
        if (kind == family_kind::unsolvable) return infinity;
        if (kind == family_kind::exact) return scorer_.exact_fit_score(node_, k);
        return local_score::score(local_score::data_term(n_, rss_[static_cast<std::size_t>(k)]),
                                  scorer_.penalty()(k));
    }

    // The score bound of every branch below the path of k parents: the
    // branch that starts with position b holds sets within the path plus
    // positions b .. m - 1, so their residual sums are at least that set's.
    // Fills bound[b] for b = last + 1 .. m - 1.  A parent collinear with the
    // ones before it leaves the residual in doubt, and with as many
    // coefficients as rows the fits stop being solvable: from there on no
    // branch is skipped.
    void branch_bounds(int k, int last, double* bound) {
        const int tail = m_ - 1 - last;
        bool valid = tail >= bounded_tail;
        double rss = rss_[static_cast<std::size_t>(k)];
        const double floor = static_cast<double>(exact_share) * total_;
        // Row j of the factor of the tail taken from the end (position m - 1 - j).
        for (int j = 0; j < tail; ++j) {
            const int b = m_ - 1 - j;
            if (valid && n_ < k + j + 2) valid = false;
            if (valid) {
                double* row = &factor_[static_cast<std::size_t>(j) * static_cast<std::size_t>(m_)];
                for (int i = 0; i < j; ++i) {
                    const int c = m_ - 1 - i;
                    double v = among(b)[c];
                    for (int l = 0; l < k; ++l) v -= cross(l)[b] * cross(l)[c];
                    const double* above = &factor_[static_cast<std::size_t>(i) * static_cast<std::size_t>(m_)];
                    for (int l = 0; l < i; ++l) v -= row[l] * above[l];
                    row[i] = v / above[i];
                }
                double d = pivot(k)[b];
                double y = with(k)[b];
                for (int l = 0; l < j; ++l) {
                    d -= row[l] * row[l];
                    y -= row[l] * solved_[static_cast<std::size_t>(l)];
                }
                if (stats_.degenerate(node_at(b)) ||
                    !(d > static_cast<double>(collinear_share) * among(b)[b])) {
                    valid = false;
                } else {
                    row[j] = std::sqrt(d);
                    solved_[static_cast<std::size_t>(j)] = y / row[j];
                    rss -= solved_[static_cast<std::size_t>(j)] * solved_[static_cast<std::size_t>(j)];
                }
            }
            bound[b] = valid && rss > floor
                           ? local_score::score(local_score::data_term(n_, rss),
                                                least_penalty_[static_cast<std::size_t>(k) + 1])
                           : -infinity;
        }
    }

    // The set of the path of k parents, with `last` its last position.
    // `path_best`: the best score of the sets on the way here, all subsets of
    // this one (an upper bound of the best of its subsets).
    void visit(std::size_t index, int last, int k, family_kind kind, double path_best) {
        pacer_.tick();
        counts_.visited += 1;
        const double score = score_of(kind, k);
        table_[index] = score;
        if (visited_ != nullptr) visited_->push_back(index);
        double best = std::min(path_best, score);
        // An unsolvable set stays so with more parents, and nothing beats an
        // exact fit.
        if (kind != family_kind::ordinary || k >= most_ || last == m_ - 1) return;
        double* bound = &bound_[static_cast<std::size_t>(k) * static_cast<std::size_t>(m_)];
        branch_bounds(k, last, bound);
        // Where the bounds can skip a branch, the best of every subset
        // visited so far (all of them come before the set) beats the path's.
        if (m_ - 1 - last >= bounded_tail && k - base_ <= subsets_read)
            for (std::size_t sub = index; sub != 0; sub = (sub - 1) & index)
                best = std::min(best, table_[sub]);
        // Children in decreasing position: the search keeps to the sets of
        // one branch at a time.
        for (int b = m_ - 1; b > last; --b) {
            if (!(best > bound[b])) continue;
            const family_kind child = enter(k, b);
            visit(index | index_bit_[static_cast<std::size_t>(b)], b, k + 1, child, best);
        }
    }

    const family_scorer& scorer_;
    const cross_products& stats_;
    double n_;
    int node_;
    int base_;
    int most_;
    int m_ = 0;
    std::vector<int> position_;             // node at each position: forced, then free
    std::vector<std::size_t> index_bit_;    // table bit of each position (0 for forced)
    std::vector<double>& table_;
    std::vector<std::size_t>* visited_;  // the index of every visited set, or none kept
    parent_set_counts& counts_;
    std::vector<double> among_;      // S among the positions, m x m
    std::vector<double> node_with_;  // S of each position with the node
    double total_ = 0;               // S of the node
    std::vector<double> cross_;      // cross(i)[b]: element i of w_b
    std::vector<double> pivot_;      // pivot(k)[b]: b's residual sum of squares on k of the path
    std::vector<double> with_;       // with(k)[b]: b's residual cross-product with the node
    std::vector<double> rss_;        // the node's residual sum on k of the path
    std::vector<double> bound_;      // one row of m per path length
    std::vector<double> factor_;     // scratch of branch_bounds
    std::vector<double> solved_;
    std::vector<double> least_penalty_;  // least penalty of k or more parents (up to most)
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

// The first kept set within each set: each kept set's position at its own
// cell, then the least position over the subsets of each cell, one
// candidate at a time.
template <class Position>
void fill_first(std::vector<Position>& first, const std::vector<kept_set>& kept, std::size_t cells,
                cell_pacer& pacer) {
    first.assign(cells, std::numeric_limits<Position>::max());
    for (std::size_t i = 0; i < kept.size(); ++i) first[kept[i].index] = static_cast<Position>(i);
    least_over_subsets(first, pacer);
}

}  // namespace

void parent_set_list::pack_free_set() {
    packed.assign(static_cast<std::size_t>((64 - __builtin_clzll(free | 1) + 7) / 8), {});
    std::uint32_t next = 0;
    for (int j = 1; j <= 64; ++j) {
        if ((free & node_bit(j)) == 0) continue;
        const std::size_t byte = static_cast<std::size_t>(j - 1) / 8;
        const unsigned in_byte = static_cast<unsigned>(j - 1) % 8;
        for (unsigned v = 0; v < 256; ++v)
            if ((v >> in_byte) & 1u) packed[byte][v] |= std::uint32_t{1} << next;
        ++next;
    }
}

void collect_parent_sets(const family_scorer& scorer, const arc_rules& rules, int node,
                         double tol, memory_budget& budget, parent_set_list& out,
                         parent_set_counts& counts, const host_hooks& host) {
    const int p = scorer.nodes();
    out = parent_set_list{};
    out.node = node;
    std::vector<int> free;
    bool possible = true;
    for (int j = 1; j <= p; ++j) {
        if (j == node) continue;
        if (rules.forced(j, node)) {
            out.required |= node_bit(j);
            if (rules.forbidden(j, node)) possible = false;
        } else if (!rules.forbidden(j, node)) {
            free.push_back(j);
            out.free |= node_bit(j);
        }
    }
    out.pack_free_set();
    const int m = static_cast<int>(free.size());
    const std::size_t cells = std::size_t{1} << m;
    const int most = rules.parent_limit();
    const int base = __builtin_popcountll(out.required);
    if (!possible || base > most) return;

    // The score of every visited set (+Inf for the others); a set is kept
    // when it beats the best score of each of its subsets that lack one of
    // its members, which the least over the subsets of each set (`least`)
    // gives.  Both by passes over one candidate at a time, each a sweep
    // through the table.
    std::vector<kept_set> kept;
    budget_hold held(budget);
    cell_pacer pacer(host);
    {
        const int free_most = std::min(m, most - base);
        const bool reading = kept_by_reading_subsets(m, free_most);
        held.take(static_cast<double>(cells * sizeof(double) * (reading ? 1 : 2)));
        std::vector<double> table(cells, infinity);
        std::vector<std::size_t> visited;
        if (reading) {
            const double sets = sets_up_to(m, free_most);
            held.take(sets * sizeof(std::size_t));
            visited.reserve(static_cast<std::size_t>(sets));
        }
        {
            const std::vector<int> order = selection_order(scorer, node, out.required, free);
            std::vector<std::size_t> index_bit(order.size());
            for (std::size_t b = 0; b < order.size(); ++b)
                index_bit[b] = std::size_t{1}
                               << __builtin_popcountll(out.free & (node_bit(order[b]) - 1));
            std::vector<int> forced;
            for (int j = 1; j <= p; ++j)
                if ((out.required & node_bit(j)) != 0) forced.push_back(j);
            set_search search(scorer, node, forced, order, index_bit, most, table,
                              reading ? &visited : nullptr, counts, host);
            search.run();
        }
        const auto keep = [&](std::size_t index, double score) {
            if (kept.size() == kept.capacity()) {
                const std::size_t more = kept.empty() ? 64 : kept.capacity();
                held.take(static_cast<double>(more * sizeof(kept_set)));
                kept.reserve(kept.capacity() + more);
            }
            node_set set = out.required;
            for (std::size_t rest = index; rest != 0; rest &= rest - 1)
                set |= node_bit(free[static_cast<std::size_t>(__builtin_ctzll(rest))]);
            kept.push_back(kept_set{index, set, score});
        };
        if (reading) {
            for (const std::size_t index : visited) {
                pacer.add(std::size_t{1} << __builtin_popcountll(index));
                const double score = table[index];
                if (!(score < infinity)) continue;
                double below = infinity;
                if (index != 0)
                    for (std::size_t sub = (index - 1) & index;; sub = (sub - 1) & index) {
                        below = std::min(below, table[sub]);
                        if (sub == 0) break;
                    }
                if (beats(score, below, tol)) keep(index, score);
            }
        } else {
            std::vector<double> least(table);
            least_over_subsets(least, pacer);
            over_subsets(
                cells,
                [&least, &table, tol](std::size_t lower, std::size_t upper, std::size_t count) {
                    for (std::size_t i = 0; i < count; ++i)
                        if (!beats(table[upper + i], least[lower + i], tol)) table[upper + i] = infinity;
                },
                pacer);
            std::vector<double>().swap(least);
            for (std::size_t index = 0; index < cells; ++index) {
                pacer.add(1);
                if (table[index] < infinity) keep(index, table[index]);
            }
        }
    }
    // Scored afresh with the parents in increasing node number.
    family_fit fit(scorer.statistics(), node, most > 0 ? most : 1);
    std::size_t solvable = 0;
    interrupt_pacer rescored(host);
    for (kept_set& k : kept) {
        rescored.tick();
        fit.reset(node);
        for (node_set rest = k.set; rest != 0; rest &= rest - 1) fit.push(__builtin_ctzll(rest) + 1);
        k.score = scorer.summed_score(fit);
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
    if (kept.empty()) return;
    if (kept.size() < parent_set_list::short_none) {
        budget.take(static_cast<double>(cells * sizeof(std::uint16_t)));
        fill_first(out.first_short, kept, cells, pacer);
    } else {
        budget.take(static_cast<double>(cells * sizeof(std::uint32_t)));
        fill_first(out.first_long, kept, cells, pacer);
    }
}

}  // namespace quillet
