// The order search (see order_search.h).
//
// Moving a variable: the variable is walked from its position to the front
// one swap at a time and then, from its position again, to the back.  A swap
// with a neighbour changes two parent sets only: the variable gains or loses
// the neighbour as a predecessor, and the neighbour loses or gains the
// variable.  So every position costs two tree lookups, and the change of the
// total at each position is the sum of the changes of the neighbours passed
// plus the variable's own.  The positions are then scanned front to back,
// the current one first with change 0, and the first position lower than the
// running best by at least tol wins.
#include "order/order_search.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <queue>

#include "graph/layout.h"
#include "host/guard.h"
#include "host/hooks.h"
#include "order/shuffle.h"
#include "score/local_score.h"
#include "score/score.h"

namespace quillet {

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double not_a_change = std::numeric_limits<double>::quiet_NaN();

// A sum of node changes: the finite ones in extended precision, the
// infinite ones counted, so that one gain of an exact fit is not lost in the
// rounding of large finite terms, and an exact fit gained with one lost is
// no comparable change at all (NaN).
struct change_sum {
    wide finite = 0;
    bool gains_exact = false;  // a -Inf term
    bool loses = false;        // a +Inf term
    void add(double change) {
        if (change == -inf)
            gains_exact = true;
        else if (change == inf)
            loses = true;
        else
            finite += change;
    }
    double value() const {
        if (gains_exact && loses) return not_a_change;
        if (gains_exact) return -inf;
        if (loses) return inf;
        return static_cast<double>(finite);
    }
};

// Lookups between two interrupt checks.
constexpr double lookups_per_check = 4096;

}  // namespace

double score_change(double before, double after) {
    if (after == inf) return before == inf ? 0.0 : inf;
    if (before == inf) return -inf;
    if (after == -inf) return before == -inf ? 0.0 : -inf;
    if (before == -inf) return inf;
    return after - before;
}

std::vector<int> respect_whitelist(const std::vector<int>& perm, const arc_rules& rules) {
    const int p = rules.p;
    std::vector<int> rank(static_cast<std::size_t>(p) + 1, 0);
    for (int i = 0; i < p; ++i) rank[static_cast<std::size_t>(perm[static_cast<std::size_t>(i)])] = i;
    std::vector<int> waiting(static_cast<std::size_t>(p) + 1, 0);  // unplaced whitelisted parents
    if (rules.whitelist != nullptr)
        for (int j = 1; j <= p; ++j)
            for (int i = 1; i <= p; ++i)
                if (i != j && rules.forced(i, j)) ++waiting[static_cast<std::size_t>(j)];
    // Ready nodes by their rank in `perm`, earliest first.
    std::priority_queue<int, std::vector<int>, std::greater<int>> ready;
    for (int j = 1; j <= p; ++j)
        if (waiting[static_cast<std::size_t>(j)] == 0) ready.push(rank[static_cast<std::size_t>(j)]);
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(p));
    while (!ready.empty()) {
        const int u = perm[static_cast<std::size_t>(ready.top())];
        ready.pop();
        order.push_back(u);
        if (rules.whitelist == nullptr) continue;
        for (int j = 1; j <= p; ++j)
            if (j != u && rules.forced(u, j) && --waiting[static_cast<std::size_t>(j)] == 0)
                ready.push(rank[static_cast<std::size_t>(j)]);
    }
    if (static_cast<int>(order.size()) < p) order.clear();
    return order;
}

order_state::order_state(const family_scorer& scorer, const arc_rules& rules, double tol,
                         const host_hooks& host, int branches, int pool,
                         const candidate_settings& candidates, double budget, int kept)
    : scorer_(scorer),
      rules_(rules),
      tol_(tol),
      host_(host),
      p_(rules.p),
      cov_(double_cross_products(scorer.statistics())),
      candidates_(choose_candidates(scorer, rules, cov_, candidates, tol, host)),
      // Room for 16 parents at first (the fits grow when a set needs more).
      listed_(candidates.most > 0),
      scratch_(scorer.statistics(), cov_, std::min(rules.parent_limit() + 1, 16)),
      order_(static_cast<std::size_t>(p_)),
      position_(static_cast<std::size_t>(p_) + 1, 0),
      at_(static_cast<std::size_t>(p_) + 1, 0),
      score_(static_cast<std::size_t>(p_) + 1, 0.0),
      children_(static_cast<std::size_t>(p_) + 1),
      forced_parents_(static_cast<std::size_t>(p_) + 1) {
    trees_.reserve(static_cast<std::size_t>(p_));
    const bool listed = listed_;
    memory_.budget = budget;
    for (int j = 1; j <= p_; ++j) {
        trees_.emplace_back(scorer, rules, j, tol, branches,
                            listed ? &candidates_[static_cast<std::size_t>(j - 1)] : nullptr);
        trees_.back().use_memory(&memory_);
        if (kept > 0) trees_.back().keep_at_most(static_cast<std::size_t>(kept));
    }
    if (pool > 0 && p_ <= pool_most_nodes) {
        // With candidate lists the pools keep to them too: every arc into a
        // node from outside its list is blacklisted for the pools.
        std::vector<int> outside;
        arc_rules pooled = rules;
        if (listed) {
            outside.assign(static_cast<std::size_t>(matrix_size(p_)), 0);
            for (int j = 1; j <= p_; ++j) {
                const std::vector<int>& list = candidates_[static_cast<std::size_t>(j - 1)];
                for (int u = 1; u <= p_; ++u)
                    if (u != j && (rules.forbidden(u, j) ||
                                   (!rules.forced(u, j) && !std::binary_search(list.begin(), list.end(), u))))
                        outside[static_cast<std::size_t>(cell(u, j, p_))] = 1;
            }
            pooled.blacklist = outside.data();
        }
        build_pools(scorer, pooled, pool, tol, pools_, host);
        for (int j = 1; j <= p_; ++j)
            trees_[static_cast<std::size_t>(j - 1)].use_pool(&pools_.lists[static_cast<std::size_t>(j - 1)],
                                                             pools_.complete[static_cast<std::size_t>(j - 1)] != 0);
        count_.pool_sets = pools_.sets_visited;
    }
    if (rules.whitelist != nullptr)
        for (int i = 1; i <= p_; ++i)
            for (int j = 1; j <= p_; ++j)
                if (i != j && rules.forced(i, j)) {
                    children_[static_cast<std::size_t>(i)].push_back(j);
                    forced_parents_[static_cast<std::size_t>(j)].push_back(i);
                }
}

void order_state::refresh(int node) {
    grow_shrink_tree& tree = trees_[static_cast<std::size_t>(node - 1)];
    const int at = tree.lookup(position_.data(), position_[static_cast<std::size_t>(node)], scratch_,
                               count_);
    at_[static_cast<std::size_t>(node)] = at;
    score_[static_cast<std::size_t>(node)] = tree.score(at);
}

void order_state::set_order(const std::vector<int>& order) {
    order_ = order;
    for (int i = 0; i < p_; ++i) position_[static_cast<std::size_t>(order_[static_cast<std::size_t>(i)])] = i;
    for (int j = 1; j <= p_; ++j) {
        collect();
        refresh(j);
    }
}

void order_state::collect() {
    if (!(memory_.held > memory_.budget)) return;
    const double target = 0.75 * memory_.budget;
    // The candidate lists visited least often first (counts halved at every
    // collection, so that old visits weigh less): the sweeps of a pass visit
    // every tree in turn, where dropping the least recent would drop what the
    // next sweep needs.
    visits_.clear();
    for (const grow_shrink_tree& tree : trees_) tree.list_visits(visits_);
    if (!visits_.empty() && memory_.lists > 0) {
        const double excess = memory_.held - target;
        const double share = std::min(1.0, excess / memory_.lists);
        std::size_t drop = static_cast<std::size_t>(std::ceil(share * static_cast<double>(visits_.size())));
        drop = std::min(std::max<std::size_t>(drop, 1), visits_.size() - 1);
        std::nth_element(visits_.begin(), visits_.begin() + static_cast<std::ptrdiff_t>(drop), visits_.end());
        const std::uint32_t cut = visits_[drop] + 1;  // the counts at the cut go too, as far as needed
        double freed = 0;
        for (grow_shrink_tree& tree : trees_) freed += tree.evict_lists(cut, excess - freed);
    }
    if (!(memory_.held > target)) return;
    // The trees' nodes alone are over it: whole trees, used least recently
    // first, each node then finding its parents again.
    std::vector<int> by_age(static_cast<std::size_t>(p_));
    for (int j = 0; j < p_; ++j) by_age[static_cast<std::size_t>(j)] = j;
    std::sort(by_age.begin(), by_age.end(), [&](int a, int b) {
        const std::uint64_t x = trees_[static_cast<std::size_t>(a)].last_used(),
                            y = trees_[static_cast<std::size_t>(b)].last_used();
        return x < y || (x == y && a < b);
    });
    std::vector<int> cleared;
    for (int j : by_age) {
        if (!(memory_.held > target)) break;
        if (trees_[static_cast<std::size_t>(j)].held() == 0) continue;
        trees_[static_cast<std::size_t>(j)].clear(scratch_);
        memory_.trees_cleared += 1;
        cleared.push_back(j + 1);
    }
    for (int v : cleared) refresh(v);
}

const std::vector<int>& order_state::parents(int node) const {
    return trees_[static_cast<std::size_t>(node - 1)].parents(at_[static_cast<std::size_t>(node)]);
}

double order_state::total() const {
    wide sum = 0;
    for (int j = 1; j <= p_; ++j) sum += score_[static_cast<std::size_t>(j)];
    return static_cast<double>(sum);
}

std::vector<int> order_state::adjacency() const {
    std::vector<int> adj(static_cast<std::size_t>(matrix_size(p_)), 0);
    for (int j = 1; j <= p_; ++j)
        for (int u : parents(j)) adj[static_cast<std::size_t>(cell(u, j, p_))] = 1;
    return adj;
}

int order_state::lowest_position(int node) const {
    int lo = 0;
    if (rules_.whitelist == nullptr) return lo;
    for (int u = 1; u <= p_; ++u)
        if (u != node && rules_.forced(u, node))
            lo = std::max(lo, position_[static_cast<std::size_t>(u)] + 1);
    return lo;
}

int order_state::highest_position(int node) const {
    int hi = p_ - 1;
    for (int c : children_[static_cast<std::size_t>(node)])
        hi = std::min(hi, position_[static_cast<std::size_t>(c)] - 1);
    return hi;
}

// The change of the total at every position `node` can take (NaN at those
// it cannot), from the walks to the front and to the back.
void order_state::sweep(int node, std::vector<double>& change) {
    const int from = position_[static_cast<std::size_t>(node)];
    const int lo = lowest_position(node), hi = highest_position(node);
    change.assign(static_cast<std::size_t>(p_), not_a_change);
    change[static_cast<std::size_t>(from)] = 0.0;
    const double own = score_[static_cast<std::size_t>(node)];
    grow_shrink_tree& tree = trees_[static_cast<std::size_t>(node - 1)];
    saved_.assign(order_.begin() + lo, order_.begin() + hi + 1);
    const auto restore = [&]() {
        for (int i = lo; i <= hi; ++i) {
            const int u = saved_[static_cast<std::size_t>(i - lo)];
            order_[static_cast<std::size_t>(i)] = u;
            position_[static_cast<std::size_t>(u)] = i;
        }
    };
    // step = -1 walks to the front (the neighbour passed gains the node as a
    // predecessor), +1 to the back (it loses the node).
    // A lookup is skipped where the swap cannot change its answer: the
    // neighbour's when the node is no candidate anywhere in its tree, the
    // node's when the neighbour is none in the node's.
    for (const int step : {-1, 1}) {
        change_sum passed;
        double mine = own;
        for (int to = from + step; to >= lo && to <= hi; to += step) {
            const int w = order_[static_cast<std::size_t>(to)];
            order_[static_cast<std::size_t>(to)] = node;
            order_[static_cast<std::size_t>(to - step)] = w;
            position_[static_cast<std::size_t>(node)] = to;
            position_[static_cast<std::size_t>(w)] = to - step;
            grow_shrink_tree& other = trees_[static_cast<std::size_t>(w - 1)];
            if (other.relevant(node)) {
                const int at_w = other.lookup(position_.data(), to - step, scratch_, count_);
                passed.add(score_change(score_[static_cast<std::size_t>(w)], other.score(at_w)));
            } else {
                count_.skipped += 1;
            }
            if (tree.relevant(w)) {
                mine = tree.score(tree.lookup(position_.data(), to, scratch_, count_));
            } else {
                count_.skipped += 1;
            }
            change_sum here = passed;
            here.add(score_change(own, mine));
            change[static_cast<std::size_t>(to)] = here.value();
        }
        restore();
    }
}

double order_state::change_at(int node, int to) {
    sweep(node, change_);
    return change_[static_cast<std::size_t>(to)];
}

bool order_state::move(int node, double* change) {
    collect();
    sweep(node, change_);
    const int from = position_[static_cast<std::size_t>(node)];
    double best = 0.0;
    int to = from;
    for (int i = 0; i < p_; ++i) {
        if (i == from) continue;
        if (beats(change_[static_cast<std::size_t>(i)], best, tol_)) {
            best = change_[static_cast<std::size_t>(i)];
            to = i;
        }
    }
    if (change != nullptr) *change = to == from ? 0.0 : best;
    if (to == from) return false;
    place(node, to);
    count_.moves += 1;
    return true;
}

void order_state::place(int node, int to) {
    const int from = position_[static_cast<std::size_t>(node)];
    to = std::max(lowest_position(node), std::min(highest_position(node), to));
    if (to == from) return;
    // Rotate the node into its new position; every node between the two
    // positions gains or loses it as a predecessor.
    const int lo = std::min(from, to), hi = std::max(from, to);
    if (to < from)
        std::rotate(order_.begin() + to, order_.begin() + from, order_.begin() + from + 1);
    else
        std::rotate(order_.begin() + from, order_.begin() + from + 1, order_.begin() + to + 1);
    for (int i = lo; i <= hi; ++i) position_[static_cast<std::size_t>(order_[static_cast<std::size_t>(i)])] = i;
    for (int i = lo; i <= hi; ++i) refresh(order_[static_cast<std::size_t>(i)]);
}

// The tuck of the arc x -> y: y and those of its ancestors that sit
// between x and y go just before x, in their order, and x and the other
// nodes between follow.  Made when it keeps every whitelisted parent first
// and lowers the total by at least tol.  O(k) lookups for the k positions
// from x to y.
bool order_state::tuck(int x, int y) {
    const int i = position_[static_cast<std::size_t>(x)], j = position_[static_cast<std::size_t>(y)];
    if (i >= j) return false;
    collect();
    // Marks of y's ancestors in the stretch, cleared again before returning
    // (only nodes of the stretch are ever marked), so that a tuck costs
    // O(stretch) and not O(p).
    std::vector<char>& ancestor = tuck_mark_;
    if (ancestor.size() != static_cast<std::size_t>(p_) + 1) ancestor.assign(static_cast<std::size_t>(p_) + 1, 0);
    ancestor[static_cast<std::size_t>(y)] = 1;
    for (int k = j; k > i; --k) {
        const int u = order_[static_cast<std::size_t>(k)];
        if (!ancestor[static_cast<std::size_t>(u)]) continue;
        for (int a : parents(u))
            if (position_[static_cast<std::size_t>(a)] > i) ancestor[static_cast<std::size_t>(a)] = 1;
    }
    std::vector<int>& segment = saved_;
    segment.assign(order_.begin() + i, order_.begin() + j + 1);
    std::vector<int>& moved = tuck_order_;
    moved.clear();
    for (int u : segment)
        if (ancestor[static_cast<std::size_t>(u)]) moved.push_back(u);
    for (int u : segment)
        if (!ancestor[static_cast<std::size_t>(u)]) moved.push_back(u);
    for (int k = i; k <= j; ++k) {
        const int u = moved[static_cast<std::size_t>(k - i)];
        order_[static_cast<std::size_t>(k)] = u;
        position_[static_cast<std::size_t>(u)] = k;
    }
    bool allowed = true;
    for (int k = i; k <= j && allowed; ++k)
        for (int a : forced_parents_[static_cast<std::size_t>(order_[static_cast<std::size_t>(k)])])
            if (position_[static_cast<std::size_t>(a)] > k) allowed = false;
    change_sum change;
    std::vector<int>& found = tuck_at_;
    found.assign(moved.size(), 0);
    // A node of the stretch gains or loses as predecessors exactly the nodes
    // of the other group it swapped places with: a moved ancestor loses the
    // others that stood before it, another node gains the ancestors that
    // stood after it.  When none of those is relevant to its tree, its
    // lookup would give the same answer, and is skipped (as in a sweep).
    std::vector<int>& up = tuck_up_;
    std::vector<int>& rest = tuck_rest_;
    up.clear();
    rest.clear();
    tuck_origin_.resize(static_cast<std::size_t>(p_) + 1);
    for (std::size_t at = 0; at < segment.size(); ++at) {
        const int u = segment[at];
        tuck_origin_[static_cast<std::size_t>(u)] = static_cast<int>(at);
        (ancestor[static_cast<std::size_t>(u)] ? up : rest).push_back(u);
    }
    const auto unchanged = [&](int u) {
        const grow_shrink_tree& tree = trees_[static_cast<std::size_t>(u - 1)];
        const bool lifted = ancestor[static_cast<std::size_t>(u)] != 0;
        const int mine = tuck_origin_[static_cast<std::size_t>(u)];
        // Both groups are in their first order: the swapped ones are a prefix
        // of the others (for a lifted ancestor) or a suffix (for the rest).
        if (lifted) {
            for (int w : rest) {
                if (tuck_origin_[static_cast<std::size_t>(w)] > mine) break;
                if (tree.relevant(w)) return false;
            }
        } else {
            for (auto w = up.rbegin(); w != up.rend(); ++w) {
                if (tuck_origin_[static_cast<std::size_t>(*w)] < mine) break;
                if (tree.relevant(*w)) return false;
            }
        }
        return true;
    };
    if (allowed)
        for (int k = i; k <= j; ++k) {
            const int u = order_[static_cast<std::size_t>(k)];
            if (unchanged(u)) {
                found[static_cast<std::size_t>(k - i)] = at_[static_cast<std::size_t>(u)];
                count_.skipped += 1;
                continue;
            }
            grow_shrink_tree& tree = trees_[static_cast<std::size_t>(u - 1)];
            const int at = tree.lookup(position_.data(), k, scratch_, count_);
            found[static_cast<std::size_t>(k - i)] = at;
            change.add(score_change(score_[static_cast<std::size_t>(u)], tree.score(at)));
        }
    for (int u : segment) ancestor[static_cast<std::size_t>(u)] = 0;
    if (!allowed || !beats(change.value(), 0.0, tol_)) {
        for (int k = i; k <= j; ++k) {
            const int u = segment[static_cast<std::size_t>(k - i)];
            order_[static_cast<std::size_t>(k)] = u;
            position_[static_cast<std::size_t>(u)] = k;
        }
        return false;
    }
    for (int k = i; k <= j; ++k) {
        const int u = order_[static_cast<std::size_t>(k)];
        at_[static_cast<std::size_t>(u)] = found[static_cast<std::size_t>(k - i)];
        score_[static_cast<std::size_t>(u)] = trees_[static_cast<std::size_t>(u - 1)].score(found[static_cast<std::size_t>(k - i)]);
    }
    return true;
}

int order_state::tuck_pass() {
    int made = 0;
    std::vector<int> from;
    for (int y = 1; y <= p_; ++y) {
        check_interrupt(host_);
        from = parents(y);
        for (int x : from)
            if (tuck(x, y)) ++made;
    }
    count_.tucks += made;
    return made;
}

void order_state::settle(bool tucks) {
    for (;;) {
        while (pass() > 0) {
        }
        if (!tucks || tuck_pass() == 0) return;
    }
}

// The partial sums of squares and cross-products of every node with `v`
// given the parents `set`, in double, into widen_d_, widen_s_ and
// widen_rss_; false when a pivot or the residual keeps too small a share of
// its sum of squares for double precision (then nothing is ruled out).
// O(p k^2).
bool order_state::widen_screen(int v, const std::vector<int>& set) {
    const std::size_t pu = static_cast<std::size_t>(p_);
    const auto at = [&](int i, int j) {
        return cov_[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * pu];
    };
    widen_d_.resize(pu);
    widen_s_.resize(pu);
    widen_rows_.assign(set.size() * pu, 0.0);
    for (std::size_t c = 0; c < pu; ++c) {
        widen_d_[c] = cov_[c * pu + c];
        widen_s_[c] = cov_[static_cast<std::size_t>(v - 1) * pu + c];
    }
    widen_rss_ = at(v, v);
    for (std::size_t i = 0; i < set.size(); ++i) {
        const int a = set[i];
        double* row = &widen_rows_[i * pu];
        for (std::size_t c = 0; c < pu; ++c) row[c] = cov_[static_cast<std::size_t>(a - 1) * pu + c];
        for (std::size_t m = 0; m < i; ++m) {
            const double* earlier = &widen_rows_[m * pu];
            const double lim = earlier[a - 1];
            for (std::size_t c = 0; c < pu; ++c) row[c] -= lim * earlier[c];
        }
        const double pivot2 = row[a - 1];
        if (!(pivot2 > 1e-6 * at(a, a))) return false;
        const double pivot = std::sqrt(pivot2);
        for (std::size_t c = 0; c < pu; ++c) row[c] /= pivot;
        const double z = row[v - 1];
        for (std::size_t c = 0; c < pu; ++c) {
            widen_d_[c] -= row[c] * row[c];
            widen_s_[c] -= row[c] * z;
        }
        widen_rss_ -= z * z;
    }
    return widen_rss_ > 1e-6 * at(v, v);
}

int order_state::widen_candidates() {
    if (!listed_) return 0;
    std::vector<std::pair<int, int>> found;  // (from, to)
    family_fit fit(scorer_.statistics(), 1, 16);
    interrupt_pacer pacer(host_);
    for (int v = 1; v <= p_; ++v) {
        pacer.tick();
        const std::vector<int>& list = candidates_[static_cast<std::size_t>(v - 1)];
        const std::vector<int>& set = parents(v);
        if (rules_.parent_limit() <= static_cast<int>(set.size())) continue;
        fit.reset(v);
        for (int u : set) fit.push(u);
        const double here = scorer_.score(fit);
        if (!(here > -inf && here < inf)) continue;
        const int limit = position_[static_cast<std::size_t>(v)];
        // The same screen as a tree node's, in double over every node: a
        // predecessor whose rough residual sum, less its error, leaves it
        // short of beating `here` by tol is ruled out without a fit.
        const bool screened = widen_screen(v, set);
        const double obs = static_cast<double>(scorer_.observations());
        const double syy = cov_[static_cast<std::size_t>(v - 1) * static_cast<std::size_t>(p_) + static_cast<std::size_t>(v - 1)];
        const double enough = local_score::rss_scoring(obs, here - 0.5 * tol_, scorer_.penalty()(fit.size() + 1));
        const double slack = 1e-7 * syy;
        for (int i = 0; i < limit; ++i) {
            const int u = order_[static_cast<std::size_t>(i)];
            if (rules_.forbidden(u, v) || rules_.forced(u, v) ||
                std::binary_search(list.begin(), list.end(), u) ||
                std::binary_search(set.begin(), set.end(), u))
                continue;
            if (screened) {
                const std::size_t c = static_cast<std::size_t>(u - 1);
                const double d = widen_d_[c], sc = widen_s_[c];
                const double suu = cov_[c * static_cast<std::size_t>(p_) + c];
                if (d > 1e-6 * suu) {
                    const double longer = widen_rss_ - sc * sc / d;
                    if (longer > 1e-6 * syy && longer - slack > enough) continue;
                }
            }
            wide rss = 0;
            const family_kind kind = fit.try_parent(u, &rss);
            if (beats(scorer_.score_of(kind, rss, fit.size() + 1), here, tol_)) found.emplace_back(u, v);
        }
    }
    if (found.empty()) return 0;
    std::vector<char> changed(static_cast<std::size_t>(p_) + 1, 0);
    const auto add = [&](int u, int v) {
        if (rules_.forbidden(u, v) || rules_.forced(u, v)) return;
        std::vector<int>& list = candidates_[static_cast<std::size_t>(v - 1)];
        const auto at = std::lower_bound(list.begin(), list.end(), u);
        if (at != list.end() && *at == u) return;
        list.insert(at, u);
        changed[static_cast<std::size_t>(v)] = 1;
    };
    for (const auto& arc : found) {
        add(arc.first, arc.second);
        add(arc.second, arc.first);
    }
    for (int v = 1; v <= p_; ++v)
        if (changed[static_cast<std::size_t>(v)])
            trees_[static_cast<std::size_t>(v - 1)].restrict_to(&candidates_[static_cast<std::size_t>(v - 1)], scratch_);
    for (int v = 1; v <= p_; ++v)
        if (changed[static_cast<std::size_t>(v)]) refresh(v);
    count_.widened += static_cast<double>(found.size());
    return static_cast<int>(found.size());
}

void order_state::unrestrict(int strongest) {
    if (!listed_) return;
    if (strongest > 0 && strongest < p_ - 1) {
        // Wider lists: the strongest correlations added to the widened ones.
        candidate_settings wide;
        wide.most = 1;
        wide.weakness = 1e300;
        wide.strongest = strongest;
        const std::vector<std::vector<int>> more = choose_candidates(scorer_, rules_, cov_, wide, tol_, host_);
        for (int v = 1; v <= p_; ++v) {
            std::vector<int>& list = candidates_[static_cast<std::size_t>(v - 1)];
            const std::vector<int>& add = more[static_cast<std::size_t>(v - 1)];
            std::vector<int> merged;
            std::set_union(list.begin(), list.end(), add.begin(), add.end(), std::back_inserter(merged));
            list.swap(merged);
            trees_[static_cast<std::size_t>(v - 1)].restrict_to(&list, scratch_);
        }
        for (int v = 1; v <= p_; ++v) refresh(v);
        return;
    }
    listed_ = false;
    for (int v = 1; v <= p_; ++v) trees_[static_cast<std::size_t>(v - 1)].restrict_to(nullptr, scratch_);
    for (int v = 1; v <= p_; ++v) refresh(v);
    candidates_.clear();
    candidates_.shrink_to_fit();
}

int order_state::pass() {
    int moved = 0;
    double checked = count_.lookups;
    for (int node = 1; node <= p_; ++node) {
        if (count_.lookups - checked >= lookups_per_check) {
            check_interrupt(host_);
            checked = count_.lookups;
        }
        if (move(node)) ++moved;
    }
    count_.passes += 1;
    return moved;
}

void order_search(const family_scorer& scorer, const arc_rules& rules,
                  const order_settings& settings, order_result& out) noexcept {
    fault_text fault;
    const engine_status thrown = run_guarded(
        [&]() {
            out = order_result{};
            const int p = rules.p;
            if (respect_whitelist(start_permutation(p, settings.seed, 1), rules).size() !=
                static_cast<std::size_t>(p)) {
                out.status = engine_status::cyclic_whitelist;
                return;
            }
            const host_hooks& host = host_of(settings);
            order_state state(scorer, rules, settings.tol, host, settings.branches, settings.pool,
                              settings.candidates, settings.budget, settings.kept);
            std::vector<double> best_score, here(static_cast<std::size_t>(p));
            const int starts = std::max(1, settings.orders);
            // Keeps the current order's DAG when it beats the best so far
            // (node by node, as the moves were compared).
            const auto keep_if_better = [&](int start) {
                for (int j = 1; j <= p; ++j) here[static_cast<std::size_t>(j - 1)] = state.node_score(j);
                bool better = best_score.empty();
                if (!better) {
                    change_sum diff;
                    for (int j = 0; j < p; ++j)
                        diff.add(score_change(best_score[static_cast<std::size_t>(j)],
                                              here[static_cast<std::size_t>(j)]));
                    better = beats(diff.value(), 0.0, settings.tol);
                }
                if (!better) return false;
                best_score = here;
                out.best_start = start;
                out.adjacency = state.adjacency();
                out.order = state.order();
                out.score = state.total();
                return true;
            };
            int idle = 0;  // starts in a row that found nothing better
            for (int s = 1; s <= starts; ++s) {
                check_interrupt(host);
                const bool near = settings.perturb > 0 && s > 1 && s % 2 == 0;
                state.set_order(respect_whitelist(near ? perturbed_order(out.order, settings.perturb, settings.seed, s)
                                                       : start_permutation(p, settings.seed, s),
                                                  rules));
                state.settle(settings.tucks);
                while (settings.candidates.widen && state.widen_candidates() > 0) state.settle(settings.tucks);
                out.start_score.push_back(state.total());
                idle = keep_if_better(s) ? 0 : idle + 1;
                if (settings.patience > 0 && idle >= settings.patience) break;
            }
            if (settings.unlisted_finish && state.listed()) {
                // The best order again without the lists: every node may
                // take any predecessor again, and the moves go on from there.
                check_interrupt(host);
                state.unrestrict(settings.finish_strongest);
                state.set_order(out.order);
                state.settle(settings.tucks);
                while (state.listed() && settings.candidates.widen && state.widen_candidates() > 0)
                    state.settle(settings.tucks);
                keep_if_better(out.best_start);
                out.finish_score = state.total();
            }
            out.node_score = best_score;
            out.count = state.counters();
            out.memory = state.memory();
        },
        &fault);
    if (thrown != engine_status::ok) {
        out = order_result{};
        out.status = thrown;
        out.fault = fault;
    }
}

}  // namespace quillet
