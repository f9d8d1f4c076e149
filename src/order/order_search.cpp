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
#include <functional>
#include <limits>
#include <new>
#include <queue>

#include "host/guard.h"
#include "host/hooks.h"
#include "order/shuffle.h"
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
                         const host_hooks& host, int branches, int pool)
    : scorer_(scorer),
      rules_(rules),
      tol_(tol),
      host_(host),
      p_(rules.p),
      // Room for 16 parents at first (the fits grow when a set needs more).
      scratch_(scorer.statistics(), std::min(rules.parent_limit() + 1, 16)),
      order_(static_cast<std::size_t>(p_)),
      position_(static_cast<std::size_t>(p_) + 1, 0),
      at_(static_cast<std::size_t>(p_) + 1, 0),
      score_(static_cast<std::size_t>(p_) + 1, 0.0),
      children_(static_cast<std::size_t>(p_) + 1),
      forced_parents_(static_cast<std::size_t>(p_) + 1) {
    trees_.reserve(static_cast<std::size_t>(p_));
    for (int j = 1; j <= p_; ++j) trees_.emplace_back(scorer, rules, j, tol, branches);
    if (pool > 0 && p_ <= pool_most_nodes) {
        build_pools(scorer, rules, pool, tol, pools_, host);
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
    for (int j = 1; j <= p_; ++j) refresh(j);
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
    std::vector<char>& ancestor = tuck_mark_;
    ancestor.assign(static_cast<std::size_t>(p_) + 1, 0);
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
    if (allowed)
        for (int k = i; k <= j; ++k) {
            const int u = order_[static_cast<std::size_t>(k)];
            grow_shrink_tree& tree = trees_[static_cast<std::size_t>(u - 1)];
            const int at = tree.lookup(position_.data(), k, scratch_, count_);
            found[static_cast<std::size_t>(k - i)] = at;
            change.add(score_change(score_[static_cast<std::size_t>(u)], tree.score(at)));
        }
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
            order_state state(scorer, rules, settings.tol, host, settings.branches, settings.pool);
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
            for (int s = 1; s <= starts; ++s) {
                check_interrupt(host);
                state.set_order(respect_whitelist(start_permutation(p, settings.seed, s), rules));
                state.settle(settings.tucks);
                out.start_score.push_back(state.total());
                keep_if_better(s);
            }
            out.node_score = best_score;
            out.count = state.counters();
        },
        &fault);
    if (thrown != engine_status::ok) {
        out = order_result{};
        out.status = thrown;
        out.fault = fault;
    }
}

}  // namespace quillet
