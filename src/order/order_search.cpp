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
#include <string>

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

int order_threads(const order_settings& settings, int p) {
    if (settings.nodes_per_thread <= 1) return std::max(1, settings.threads);
    return std::max(1, std::min(settings.threads, p / settings.nodes_per_thread));
}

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

answer_sense::answer_sense(int rows, int p)
    : words_(static_cast<std::size_t>(p >> 6) + 1),
      gain_bits_(static_cast<std::size_t>(rows) * words_, 0),
      loss_bits_(static_cast<std::size_t>(rows) * words_, 0),
      gain_(static_cast<std::size_t>(rows)),
      loss_(static_cast<std::size_t>(rows)),
      unsure_(static_cast<std::size_t>(rows), 1),
      has_gain_(static_cast<std::size_t>(rows), 0),
      has_loss_(static_cast<std::size_t>(rows), 0) {}

void answer_sense::clear(std::size_t r, std::vector<std::uint64_t>& bits, std::vector<int>& members) {
    for (int u : members) bits[r * words_ + static_cast<std::size_t>(u >> 6)] = 0;
    members.clear();
}

void answer_sense::fill(std::size_t r, std::vector<std::uint64_t>& bits, const std::vector<int>& members) {
    for (int u : members) bits[r * words_ + static_cast<std::size_t>(u >> 6)] |= std::uint64_t{1} << (u & 63);
}

void answer_sense::set(int row, const grow_shrink_tree& tree, int at, bool gains, bool losses) {
    const std::size_t r = static_cast<std::size_t>(row);
    clear(r, gain_bits_, gain_[r]);
    clear(r, loss_bits_, loss_[r]);
    const bool known = tree.sensitivity(at, gains ? &gain_[r] : nullptr, losses ? &loss_[r] : nullptr);
    unsure_[r] = !known;
    has_gain_[r] = gains;
    has_loss_[r] = losses;
    if (!known) {
        gain_[r].clear();
        loss_[r].clear();
        return;
    }
    fill(r, gain_bits_, gain_[r]);
    fill(r, loss_bits_, loss_[r]);
}

order_state::worker::worker(const family_scorer& scorer, const std::vector<double>& cov, int capacity, int p)
    : scratch(scorer.statistics(), cov, capacity),
      order(static_cast<std::size_t>(p)),
      position(static_cast<std::size_t>(p) + 1, 0),
      trial(1, p),
      tuck_mark(static_cast<std::size_t>(p) + 1, 0),
      tuck_origin(static_cast<std::size_t>(p) + 1, 0),
      widen_fit(scorer.statistics(), 1, 16) {}

order_state::order_state(const family_scorer& scorer, const arc_rules& rules, double tol,
                         const host_hooks& host, int branches, int pool,
                         const candidate_settings& candidates, double budget, int kept, int threads)
    : scorer_(scorer),
      rules_(rules),
      tol_(tol),
      host_(host),
      p_(rules.p),
      team_(std::max(1, threads), host),
      cov_(double_cross_products(scorer.statistics())),
      candidates_(choose_candidates(scorer, rules, cov_, candidates, tol, host, &team_)),
      listed_(candidates.most > 0),
      locks_(static_cast<std::size_t>(rules.p)),
      sense_(rules.p + 1, rules.p),
      order_(static_cast<std::size_t>(p_)),
      position_(static_cast<std::size_t>(p_) + 1, 0),
      at_(static_cast<std::size_t>(p_) + 1, 0),
      score_(static_cast<std::size_t>(p_) + 1, 0.0),
      parents_(static_cast<std::size_t>(p_) + 1),
      children_(static_cast<std::size_t>(p_) + 1),
      forced_parents_(static_cast<std::size_t>(p_) + 1) {
    // Room for 16 parents at first (the fits grow when a set needs more).
    for (int w = 0; w < team_.size(); ++w)
        workers_.push_back(std::make_unique<worker>(scorer, cov_, std::min(rules.parent_limit() + 1, 16), p_));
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

// A lookup of `node`'s tree on worker `w`, under the tree's lock when other
// workers may look it up at once; with a trial the worker's trial sense is
// set from the answer too (the kinds asked for).
order_state::answer order_state::ask(int node, const int* position, int limit, worker& w, int known,
                                     bool trial_gains, bool trial_losses) {
    grow_shrink_tree& tree = trees_[static_cast<std::size_t>(node - 1)];
    std::unique_lock<std::mutex> hold(locks_[static_cast<std::size_t>(node - 1)], std::defer_lock);
    if (team_.size() > 1) hold.lock();
    const int at = tree.lookup(position, limit, w.scratch, w.count);
    if (at != known && (trial_gains || trial_losses) && by_answer_) w.trial.set(0, tree, at, trial_gains, trial_losses);
    return answer{at, tree.score(at)};
}

void order_state::bring(worker& w) {
    if (w.version == version_) return;
    w.order = order_;
    w.position = position_;
    w.version = version_;
}

void order_state::merge_counts() {
    for (std::unique_ptr<worker>& w : workers_) {
        order_counters& c = w->count;
        count_.lookups += c.lookups;
        count_.skipped += c.skipped;
        count_.cache_hits += c.cache_hits;
        count_.families += c.families;
        count_.screened += c.screened;
        count_.tree_nodes += c.tree_nodes;
        count_.pooled += c.pooled;
        count_.rescreened += c.rescreened;
        c = order_counters{};
    }
}

void order_state::refresh(int node, worker& w) {
    const answer found = ask(node, position_.data(), position_[static_cast<std::size_t>(node)], w);
    at_[static_cast<std::size_t>(node)] = found.at;
    score_[static_cast<std::size_t>(node)] = found.score;
    parents_[static_cast<std::size_t>(node)] = trees_[static_cast<std::size_t>(node - 1)].parents(found.at);
    sense(node);
}

void order_state::refresh_all(const std::vector<int>& nodes) {
    // In slices, so that the host is asked between them; each node's tree is
    // its own, so the workers never share one.
    const std::size_t slice = 512;
    for (std::size_t from = 0; from < nodes.size(); from += slice) {
        check_interrupt(host_);
        collect();
        const int tasks = static_cast<int>(std::min(slice, nodes.size() - from));
        team_.run(tasks, [&](int task, int w) { refresh(nodes[from + static_cast<std::size_t>(task)], *workers_[static_cast<std::size_t>(w)]); });
        merge_counts();
    }
    // New answers: no earlier sweep or tuck stands for the state they make.
    committed();
}

std::vector<int> order_state::every_node() const {
    std::vector<int> every(static_cast<std::size_t>(p_));
    for (int j = 1; j <= p_; ++j) every[static_cast<std::size_t>(j - 1)] = j;
    return every;
}

void order_state::restrict_tree(int node, const std::vector<int>* list) {
    grow_shrink_tree& tree = trees_[static_cast<std::size_t>(node - 1)];
    tree.restrict_to(list, main_worker().scratch);
    for (std::size_t w = 1; w < workers_.size(); ++w) tree.forget(workers_[w]->scratch);
}

void order_state::set_order(const std::vector<int>& order) {
    order_ = order;
    for (int i = 0; i < p_; ++i) position_[static_cast<std::size_t>(order_[static_cast<std::size_t>(i)])] = i;
    committed();
    refresh_all(every_node());
}

void order_state::collect() {
    if (!(memory_.held() > memory_.budget)) return;
    const double target = 0.75 * memory_.budget;
    // The candidate lists visited least often first (counts halved at every
    // collection, so that old visits weigh less): the sweeps of a pass visit
    // every tree in turn, where dropping the least recent would drop what the
    // next sweep needs.
    visits_.clear();
    for (const grow_shrink_tree& tree : trees_) tree.list_visits(visits_);
    const double lists = memory_.lists();
    if (!visits_.empty() && lists > 0) {
        const double excess = memory_.held() - target;
        const double share = std::min(1.0, excess / lists);
        std::size_t drop = static_cast<std::size_t>(std::ceil(share * static_cast<double>(visits_.size())));
        drop = std::min(std::max<std::size_t>(drop, 1), visits_.size() - 1);
        std::nth_element(visits_.begin(), visits_.begin() + static_cast<std::ptrdiff_t>(drop), visits_.end());
        const std::uint32_t cut = visits_[drop] + 1;  // the counts at the cut go too, as far as needed
        double freed = 0;
        for (grow_shrink_tree& tree : trees_) freed += tree.evict_lists(cut, excess - freed);
    }
    if (!(memory_.held() > target)) return;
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
        if (!(memory_.held() > target)) break;
        grow_shrink_tree& tree = trees_[static_cast<std::size_t>(j)];
        if (tree.held() == 0) continue;
        tree.clear(main_worker().scratch);
        for (std::size_t w = 1; w < workers_.size(); ++w) tree.forget(workers_[w]->scratch);
        tree_memory::count(memory_.trees_cleared);
        cleared.push_back(j + 1);
    }
    for (int v : cleared) refresh(v);
    merge_counts();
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
    for (int u : forced_parents_[static_cast<std::size_t>(node)])
        lo = std::max(lo, position_[static_cast<std::size_t>(u)] + 1);
    return lo;
}

int order_state::highest_position(int node) const {
    int hi = p_ - 1;
    for (int c : children_[static_cast<std::size_t>(node)])
        hi = std::min(hi, position_[static_cast<std::size_t>(c)] - 1);
    return hi;
}

// A sweep of `node` in parts: the positions it can take (lo..hi), the
// neighbours whose answers the walk there could change (from the committed
// senses alone, so known before any lookup), and room for the lookups' scores.
void order_state::plan_sweep(int node, sweep_job& job) const {
    job.node = node;
    job.from = position_[static_cast<std::size_t>(node)];
    job.lo = lowest_position(node);
    job.hi = highest_position(node);
    job.neighbours.clear();
    // Walking to the front the neighbour passed gains the node as a
    // predecessor, walking to the back it loses it.
    for (int to = job.from - 1; to >= job.lo; --to)
        if (gain_matters(order_[static_cast<std::size_t>(to)], node)) job.neighbours.push_back(to);
    for (int to = job.from + 1; to <= job.hi; ++to)
        if (loss_matters(order_[static_cast<std::size_t>(to)], node)) job.neighbours.push_back(to);
    job.passed.assign(static_cast<std::size_t>(p_), 0.0);
    job.mine.assign(static_cast<std::size_t>(p_), 0.0);
    job.skipped = static_cast<double>(job.hi - job.lo) - static_cast<double>(job.neighbours.size());
}

// The lookups of the neighbours job.neighbours[first, last): each one's
// change of score with the node moved past it.  The worker's copy of the
// positions, with the node's own put before everything (a move to the front:
// the neighbour gains it) or after (to the back: it loses it), gives each
// neighbour its predecessors at its own position.
void order_state::sweep_neighbours(sweep_job& job, std::size_t first, std::size_t last, worker& w) {
    bring(w);
    int& mine = w.position[static_cast<std::size_t>(job.node)];
    for (std::size_t k = first; k < last; ++k) {
        const int to = job.neighbours[k];
        const int v = order_[static_cast<std::size_t>(to)];
        mine = to < job.from ? -1 : p_;
        const answer other = ask(v, w.position.data(), to, w);
        job.passed[static_cast<std::size_t>(to)] = score_change(score_[static_cast<std::size_t>(v)], other.score);
    }
    mine = job.from;
}

// The node's own score at every position of the walks to the front and to
// the back, each walk from its committed answer: a lookup only where the
// neighbour passed could change the answer the node has at the position
// before (its committed sense, then the worker's trial sense of the answer
// it changed to).
void order_state::sweep_own(sweep_job& job, worker& w) {
    bring(w);
    const int node = job.node;
    int& mine = w.position[static_cast<std::size_t>(node)];
    for (const int step : {-1, 1}) {
        double score = score_[static_cast<std::size_t>(node)];
        int at = at_[static_cast<std::size_t>(node)];
        const answer_sense* trial = nullptr;
        // Its predecessors at `to`: those before `to` walking to the front,
        // those up to `to` walking to the back.
        mine = step < 0 ? job.from : p_;
        for (int to = job.from + step; to >= job.lo && to <= job.hi; to += step) {
            const int v = order_[static_cast<std::size_t>(to)];
            if (step < 0 ? loss_matters(node, v, trial) : gain_matters(node, v, trial)) {
                const answer now = ask(node, w.position.data(), step < 0 ? to : to + 1, w, at, step > 0, step < 0);
                if (now.at != at) {
                    at = now.at;
                    trial = &w.trial;
                }
                score = now.score;
            } else {
                w.count.skipped += 1;
            }
            job.mine[static_cast<std::size_t>(to)] = score;
        }
    }
    mine = job.from;
}

// The change of the total at every position the node can take (NaN at those
// it cannot) into `change`: the changes of the neighbours passed, summed
// from the node's position outwards, and its own.
void order_state::sweep_changes(const sweep_job& job, std::vector<double>& change) const {
    change.assign(static_cast<std::size_t>(p_), not_a_change);
    change[static_cast<std::size_t>(job.from)] = 0.0;
    const double own = score_[static_cast<std::size_t>(job.node)];
    for (const int step : {-1, 1}) {
        change_sum passed;
        for (int to = job.from + step; to >= job.lo && to <= job.hi; to += step) {
            passed.add(job.passed[static_cast<std::size_t>(to)]);
            change_sum here = passed;
            here.add(score_change(own, job.mine[static_cast<std::size_t>(to)]));
            change[static_cast<std::size_t>(to)] = here.value();
        }
    }
}

void order_state::sweep(int node, worker& w) {
    sweep_job& job = w.job;
    plan_sweep(node, job);
    w.count.skipped += job.skipped;
    sweep_neighbours(job, 0, job.neighbours.size(), w);
    sweep_own(job, w);
    sweep_changes(job, w.change);
}

int order_state::best_position(int node, const worker& w, double* change) const {
    const int from = position_[static_cast<std::size_t>(node)];
    double best = 0.0;
    int to = from;
    for (int i = 0; i < p_; ++i) {
        if (i == from) continue;
        if (beats(w.change[static_cast<std::size_t>(i)], best, tol_)) {
            best = w.change[static_cast<std::size_t>(i)];
            to = i;
        }
    }
    if (change != nullptr) *change = to == from ? 0.0 : best;
    return to;
}

double order_state::change_at(int node, int to) {
    sweep(node, main_worker());
    merge_counts();
    return main_worker().change[static_cast<std::size_t>(to)];
}

bool order_state::move(int node, double* change) {
    collect();
    sweep(node, main_worker());
    merge_counts();
    const int from = position_[static_cast<std::size_t>(node)];
    const int to = best_position(node, main_worker(), change);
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
    committed();
    // The nodes passed gained the node as a predecessor (a move to the
    // front) or lost it; only those whose answer that could change look up.
    for (int i = lo; i <= hi; ++i) {
        const int v = order_[static_cast<std::size_t>(i)];
        if (v == node || (to < from ? gain_matters(v, node) : loss_matters(v, node))) refresh(v);
    }
    merge_counts();
}

// The tuck of the arc x -> y: y and those of its ancestors that sit
// between x and y go just before x, in their order, and x and the other
// nodes between follow.  Made when it keeps every whitelisted parent first
// and lowers the total by at least tol.  O(k) lookups for the k positions
// from x to y.  Tried on the worker's copy of the order, which is the
// committed one again afterwards.
void order_state::try_tuck(int x, int y, worker& w, tuck_trial& out) {
    bring(w);
    out.helps = false;
    std::vector<int>& order = w.order;
    std::vector<int>& position = w.position;
    const int i = position[static_cast<std::size_t>(x)], j = position[static_cast<std::size_t>(y)];
    if (i >= j) return;
    // Marks of y's ancestors in the stretch, cleared again before returning
    // (only nodes of the stretch are ever marked), so that a tuck costs
    // O(stretch) and not O(p).
    std::vector<char>& ancestor = w.tuck_mark;
    ancestor[static_cast<std::size_t>(y)] = 1;
    {
        // Through plain pointers: a store through a char may alias anything,
        // and the vectors' own pointers would be loaded again at every step.
        char* const marked = ancestor.data();
        const int* const at = position.data();
        const int* const in_order = order.data();
        const std::vector<int>* const parents_of = parents_.data();
        for (int k = j; k > i; --k) {
            const int u = in_order[k];
            if (!marked[u]) continue;
            const std::vector<int>& of = parents_of[u];
            const int* const first = of.data();
            const int* const last = first + of.size();
            for (const int* a = first; a != last; ++a)
                if (at[*a] > i) marked[*a] = 1;
        }
    }
    std::vector<int>& segment = w.saved;
    segment.assign(order.begin() + i, order.begin() + j + 1);
    std::vector<int>& moved = w.tuck_order;
    moved.clear();
    for (int u : segment)
        if (ancestor[static_cast<std::size_t>(u)]) moved.push_back(u);
    for (int u : segment)
        if (!ancestor[static_cast<std::size_t>(u)]) moved.push_back(u);
    for (int k = i; k <= j; ++k) {
        const int u = moved[static_cast<std::size_t>(k - i)];
        order[static_cast<std::size_t>(k)] = u;
        position[static_cast<std::size_t>(u)] = k;
    }
    bool allowed = true;
    for (int k = i; k <= j && allowed; ++k)
        for (int a : forced_parents_[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])])
            if (position[static_cast<std::size_t>(a)] > k) allowed = false;
    change_sum change;
    out.found.assign(moved.size(), 0);
    out.scores.assign(moved.size(), 0.0);
    // A node of the stretch gains or loses as predecessors exactly the nodes
    // of the other group it swapped places with: a moved ancestor loses the
    // others that stood before it, another node gains the ancestors that
    // stood after it.  When none of those could change its answer, its
    // lookup would give the same answer, and is skipped (as in a sweep).
    std::vector<int>& up = w.tuck_up;
    std::vector<int>& rest = w.tuck_rest;
    up.clear();
    rest.clear();
    for (std::size_t at = 0; at < segment.size(); ++at) {
        const int u = segment[at];
        w.tuck_origin[static_cast<std::size_t>(u)] = static_cast<int>(at);
        (ancestor[static_cast<std::size_t>(u)] ? up : rest).push_back(u);
    }
    // `rank`: u's place in its group (up or rest).
    const auto unchanged = [&](int u, std::size_t rank) {
        const bool lifted = ancestor[static_cast<std::size_t>(u)] != 0;
        const int mine = w.tuck_origin[static_cast<std::size_t>(u)];
        // The nodes of the other group u swapped places with: the rest
        // before it (for a lifted ancestor) or the ancestors after it.
        const std::size_t swapped = lifted ? static_cast<std::size_t>(mine) - rank
                                           : up.size() - (static_cast<std::size_t>(mine) - rank);
        // Where u's sense knows the nodes that could change its answer and
        // they are fewer, those against the stretch's positions in the
        // committed order instead.
        const std::vector<int>* could = by_answer_ ? (lifted ? sense_.loss_members(u) : sense_.gain_members(u)) : nullptr;
        if (could != nullptr && could->size() < swapped) {
            const int here = position_[static_cast<std::size_t>(u)];
            for (int v : *could) {
                const int at = position_[static_cast<std::size_t>(v)];
                if (at < i || at > j) continue;
                const bool up_v = ancestor[static_cast<std::size_t>(v)] != 0;
                if (lifted ? (!up_v && at < here) : (up_v && at > here)) return false;
            }
            return true;
        }
        // Both groups are in their first order: the swapped ones are a prefix
        // of the others (for a lifted ancestor) or a suffix (for the rest).
        if (lifted) {
            for (int v : rest) {
                if (w.tuck_origin[static_cast<std::size_t>(v)] > mine) break;
                if (loss_matters(u, v)) return false;
            }
        } else {
            for (auto v = up.rbegin(); v != up.rend(); ++v) {
                if (w.tuck_origin[static_cast<std::size_t>(*v)] < mine) break;
                if (gain_matters(u, *v)) return false;
            }
        }
        return true;
    };
    if (allowed)
        for (int k = i; k <= j; ++k) {
            const int u = order[static_cast<std::size_t>(k)];
            const std::size_t placed = static_cast<std::size_t>(k - i);
            if (unchanged(u, placed < up.size() ? placed : placed - up.size())) {
                out.found[static_cast<std::size_t>(k - i)] = at_[static_cast<std::size_t>(u)];
                out.scores[static_cast<std::size_t>(k - i)] = score_[static_cast<std::size_t>(u)];
                w.count.skipped += 1;
                continue;
            }
            const answer found = ask(u, position.data(), k, w);
            out.found[static_cast<std::size_t>(k - i)] = found.at;
            out.scores[static_cast<std::size_t>(k - i)] = found.score;
            change.add(score_change(score_[static_cast<std::size_t>(u)], found.score));
        }
    for (int u : segment) ancestor[static_cast<std::size_t>(u)] = 0;
    for (int k = i; k <= j; ++k) {
        const int u = segment[static_cast<std::size_t>(k - i)];
        order[static_cast<std::size_t>(k)] = u;
        position[static_cast<std::size_t>(u)] = k;
    }
    if (!allowed || !beats(change.value(), 0.0, tol_)) return;
    out.helps = true;
    out.i = i;
    out.j = j;
    out.moved = moved;
}

void order_state::commit_tuck(const tuck_trial& trial) {
    for (int k = trial.i; k <= trial.j; ++k) {
        const int u = trial.moved[static_cast<std::size_t>(k - trial.i)];
        order_[static_cast<std::size_t>(k)] = u;
        position_[static_cast<std::size_t>(u)] = k;
        const int at = trial.found[static_cast<std::size_t>(k - trial.i)];
        if (at == at_[static_cast<std::size_t>(u)]) continue;
        at_[static_cast<std::size_t>(u)] = at;
        score_[static_cast<std::size_t>(u)] = trial.scores[static_cast<std::size_t>(k - trial.i)];
        parents_[static_cast<std::size_t>(u)] = trees_[static_cast<std::size_t>(u - 1)].parents(at);
        sense(u);
    }
    committed();
}

bool order_state::tuck(int x, int y) {
    collect();
    tuck_trial trial;
    try_tuck(x, y, main_worker(), trial);
    merge_counts();
    if (!trial.helps) return false;
    commit_tuck(trial);
    return true;
}

bool order_state::tried_in_vain(int x, int y) const {
    if (vain_.empty()) return false;
    for (const auto& tried : vain_[static_cast<std::size_t>(y)])
        if (tried.first == x) return tried.second == version_;
    return false;
}

void order_state::vain(int x, int y) {
    if (vain_.empty()) vain_.resize(static_cast<std::size_t>(p_) + 1);
    std::vector<std::pair<int, std::uint64_t>>& tried = vain_[static_cast<std::size_t>(y)];
    for (auto& t : tried)
        if (t.first == x) {
            t.second = version_;
            return;
        }
    tried.emplace_back(x, version_);
}

int order_state::tuck_pass() {
    // The arcs in the order one thread tries them: children in number order,
    // each child's parents as they were when it was reached.  A batch of the
    // next arcs is tried on the workers; the first tuck that helps is made,
    // and those after it are tried again from the order it made.
    struct cursor {
        int y = 0;              // the child whose parents are being tried
        std::vector<int> from;  // its parents when it was reached
        std::size_t next = 0;   // the next of them
    };
    // The batch grows while no tuck helps (the trials' costs differ widely,
    // and a longer batch keeps the workers busy) and falls back to one trial
    // a worker when one does (the trials after it are lost).
    int made = 0;
    const std::size_t threads = static_cast<std::size_t>(team_.size());
    std::size_t batch = threads;
    std::vector<std::pair<int, int>> arcs;  // the next arcs to try: (x, y)
    std::vector<cursor> after;              // where the arcs stand after each
    cursor at;
    for (;;) {
        arcs.clear();
        after.clear();
        cursor c = at;
        while (arcs.size() < batch) {
            if (c.y == 0 || c.next >= c.from.size()) {
                if (c.y >= p_) break;
                ++c.y;
                c.from = parents(c.y);
                c.next = 0;
                continue;
            }
            const int x = c.from[c.next++];
            if (tried_in_vain(x, c.y)) continue;
            arcs.emplace_back(x, c.y);
            after.push_back(c);
        }
        if (arcs.empty()) break;
        check_interrupt(host_);
        collect();
        if (tuck_trials_.size() < arcs.size()) tuck_trials_.resize(arcs.size());
        team_.run(static_cast<int>(arcs.size()), [&](int task, int w) {
            try_tuck(arcs[static_cast<std::size_t>(task)].first, arcs[static_cast<std::size_t>(task)].second,
                     *workers_[static_cast<std::size_t>(w)], tuck_trials_[static_cast<std::size_t>(task)]);
        });
        merge_counts();
        // The trials in order up to the first that helps.
        std::size_t taken = 0;
        bool helped = false;
        while (taken < arcs.size() && !helped) {
            helped = tuck_trials_[taken].helps;
            if (helped) {
                commit_tuck(tuck_trials_[taken]);
                ++made;
            } else {
                vain(arcs[taken].first, arcs[taken].second);
            }
            ++taken;
        }
        batch = helped || threads == 1 ? threads : std::min(2 * batch, 8 * threads);
        at = after[taken - 1];
    }
    count_.tucks += made;
    return made;
}

void order_state::settle(bool tucks) {
    int passes = 0;
    for (;;) {
        int moved;
        do {
            moved = pass();
            note_pass(++passes);
        } while (moved > 0);
        if (!tucks) return;
        const int tucked = tuck_pass();
        note_pass(++passes);
        if (tucked == 0) return;
    }
}

void order_state::progress_stage(const std::string& stage, double best) {
    stage_ = stage;
    best_ = best;
}

// A note of the pass just made (passes and tuck passes counted together
// within one settle()), with the total and the best so far, when the host
// takes notes.
void order_state::note_pass(int passes) {
    if (!reports_progress(host_)) return;
    const std::string stage = stage_.empty() ? std::string("pass") : stage_ + ", pass";
    progress_note note;
    note.stage = stage.c_str();
    note.index = passes;
    note.score = total();
    note.best = best_;
    report_progress(host_, note);
}

// The partial sums of squares and cross-products of every node with `v`
// given the parents `set`, in double, into widen_d_, widen_s_ and
// widen_rss_; false when a pivot or the residual keeps too small a share of
// its sum of squares for double precision (then nothing is ruled out).
// O(p k^2).
bool order_state::widen_screen(int v, const std::vector<int>& set, worker& w) {
    const std::size_t pu = static_cast<std::size_t>(p_);
    const auto at = [&](int i, int j) {
        return cov_[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * pu];
    };
    w.widen_d.resize(pu);
    w.widen_s.resize(pu);
    w.widen_rows.assign(set.size() * pu, 0.0);
    for (std::size_t c = 0; c < pu; ++c) {
        w.widen_d[c] = cov_[c * pu + c];
        w.widen_s[c] = cov_[static_cast<std::size_t>(v - 1) * pu + c];
    }
    w.widen_rss = at(v, v);
    for (std::size_t i = 0; i < set.size(); ++i) {
        const int a = set[i];
        double* row = &w.widen_rows[i * pu];
        for (std::size_t c = 0; c < pu; ++c) row[c] = cov_[static_cast<std::size_t>(a - 1) * pu + c];
        for (std::size_t m = 0; m < i; ++m) {
            const double* earlier = &w.widen_rows[m * pu];
            const double lim = earlier[a - 1];
            for (std::size_t c = 0; c < pu; ++c) row[c] -= lim * earlier[c];
        }
        const double pivot2 = row[a - 1];
        if (!(pivot2 > 1e-6 * at(a, a))) return false;
        const double pivot = std::sqrt(pivot2);
        for (std::size_t c = 0; c < pu; ++c) row[c] /= pivot;
        const double z = row[v - 1];
        for (std::size_t c = 0; c < pu; ++c) {
            w.widen_d[c] -= row[c] * row[c];
            w.widen_s[c] -= row[c] * z;
        }
        w.widen_rss -= z * z;
    }
    return w.widen_rss > 1e-6 * at(v, v);
}

int order_state::widen_candidates() {
    if (!listed_) return 0;
    // Each node's predecessors are screened on their own; the workers take
    // the nodes of a slice, and the arcs found are taken in node order.
    widen_found_.resize(static_cast<std::size_t>(p_) + 1);
    const auto screen = [&](int v, worker& w) {
        std::vector<std::pair<int, int>>& found = widen_found_[static_cast<std::size_t>(v)];
        found.clear();
        family_fit& fit = w.widen_fit;
        const std::vector<int>& list = candidates_[static_cast<std::size_t>(v - 1)];
        const std::vector<int>& set = parents(v);
        if (rules_.parent_limit() <= static_cast<int>(set.size())) return;
        fit.reset(v);
        for (int u : set) fit.push(u);
        const double here = scorer_.score(fit);
        if (!(here > -inf && here < inf)) return;
        const int limit = position_[static_cast<std::size_t>(v)];
        // The same screen as a tree node's, in double over every node: a
        // predecessor whose rough residual sum, less its error, leaves it
        // short of beating `here` by tol is ruled out without a fit.
        const bool screened = widen_screen(v, set, w);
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
                const double d = w.widen_d[c], sc = w.widen_s[c];
                const double suu = cov_[c * static_cast<std::size_t>(p_) + c];
                if (d > 1e-6 * suu) {
                    const double longer = w.widen_rss - sc * sc / d;
                    if (longer > 1e-6 * syy && longer - slack > enough) continue;
                }
            }
            wide rss = 0;
            const family_kind kind = fit.try_parent(u, &rss);
            if (beats(scorer_.score_of(kind, rss, fit.size() + 1), here, tol_)) found.emplace_back(u, v);
        }
    };
    constexpr int slice = 256;
    for (int first = 1; first <= p_; first += slice) {
        check_interrupt(host_);
        const int count = std::min(slice, p_ - first + 1);
        team_.run(count, [&](int task, int w) { screen(first + task, *workers_[static_cast<std::size_t>(w)]); });
    }
    std::vector<std::pair<int, int>> found;  // (from, to)
    for (int v = 1; v <= p_; ++v)
        found.insert(found.end(), widen_found_[static_cast<std::size_t>(v)].begin(), widen_found_[static_cast<std::size_t>(v)].end());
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
    std::vector<int> regrown;
    for (int v = 1; v <= p_; ++v)
        if (changed[static_cast<std::size_t>(v)]) {
            restrict_tree(v, &candidates_[static_cast<std::size_t>(v - 1)]);
            regrown.push_back(v);
        }
    refresh_all(regrown);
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
            restrict_tree(v, &list);
        }
        refresh_all(every_node());
        return;
    }
    listed_ = false;
    for (int v = 1; v <= p_; ++v) restrict_tree(v, nullptr);
    refresh_all(every_node());
    candidates_.clear();
    candidates_.shrink_to_fit();
}

int order_state::pass() {
    // A batch of the next nodes' sweeps runs on the workers against the
    // committed order, each in parts (its own walk, and its neighbours'
    // lookups a few at a time); their moves are taken in node order up to
    // the first node that moves, and the sweeps after it run again from the
    // order it made.  The batch grows while no node moves (the sweeps' costs
    // differ widely, and a longer batch keeps the workers busy) and falls
    // back to one sweep a worker when one does.
    int moved = 0;
    const int threads = team_.size();
    int batch = threads;
    constexpr std::size_t chunk = 8;  // neighbours' lookups a task
    struct part {
        int job;
        std::size_t first, last;  // neighbours; first > last: the node's own walk
    };
    std::vector<part> parts;
    double checked = count_.lookups;
    if (still_.size() != static_cast<std::size_t>(p_) + 1) still_.assign(static_cast<std::size_t>(p_) + 1, 0);
    for (int node = 1; node <= p_;) {
        if (count_.lookups - checked >= lookups_per_check) {
            check_interrupt(host_);
            checked = count_.lookups;
        }
        collect();
        // The next nodes to sweep: those whose last sweep, which moved
        // nothing, did not run against the committed order would give the
        // same answer again, and are passed over.
        sweeping_.clear();
        int scanned = node;
        for (; scanned <= p_ && static_cast<int>(sweeping_.size()) < batch; ++scanned)
            if (still_[static_cast<std::size_t>(scanned)] != version_) sweeping_.push_back(scanned);
        const int tasks = static_cast<int>(sweeping_.size());
        if (tasks == 0) break;
        if (static_cast<int>(jobs_.size()) < tasks) jobs_.resize(static_cast<std::size_t>(tasks));
        // Three steps on the workers, each O(p) or more a sweep: the plans,
        // the lookups, and the changes by position with the best of them.
        team_.run(tasks, [&](int j, int) { plan_sweep(sweeping_[static_cast<std::size_t>(j)], jobs_[static_cast<std::size_t>(j)]); });
        parts.clear();
        for (int j = 0; j < tasks; ++j) {
            count_.skipped += jobs_[static_cast<std::size_t>(j)].skipped;
            parts.push_back(part{j, 1, 0});
        }
        for (int j = 0; j < tasks; ++j)
            for (std::size_t first = 0; first < jobs_[static_cast<std::size_t>(j)].neighbours.size(); first += chunk)
                parts.push_back(part{j, first, std::min(first + chunk, jobs_[static_cast<std::size_t>(j)].neighbours.size())});
        team_.run(static_cast<int>(parts.size()), [&](int task, int w) {
            const part& it = parts[static_cast<std::size_t>(task)];
            sweep_job& job = jobs_[static_cast<std::size_t>(it.job)];
            worker& on = *workers_[static_cast<std::size_t>(w)];
            if (it.first > it.last)
                sweep_own(job, on);
            else
                sweep_neighbours(job, it.first, it.last, on);
        });
        team_.run(tasks, [&](int j, int w) {
            sweep_job& job = jobs_[static_cast<std::size_t>(j)];
            worker& on = *workers_[static_cast<std::size_t>(w)];
            sweep_changes(job, on.change);
            job.to = best_position(job.node, on, nullptr);
        });
        merge_counts();
        int next = scanned;
        bool any = false;
        for (int j = 0; j < tasks; ++j) {
            const sweep_job& job = jobs_[static_cast<std::size_t>(j)];
            const int to = job.to;
            if (to == job.from) {
                still_[static_cast<std::size_t>(job.node)] = version_;
                continue;
            }
            place(job.node, to);
            count_.moves += 1;
            ++moved;
            next = job.node + 1;  // the sweeps after it run again
            batch = threads;
            any = true;
            break;
        }
        if (!any && threads > 1) batch = std::min(2 * batch, 8 * threads);
        node = next;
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
                              settings.candidates, settings.budget, settings.kept, order_threads(settings, p));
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
            // Notes of progress: each start order's passes and its end, the
            // finish's passes, and the final score.
            const bool noting = reports_progress(host);
            const auto note_start = [&](int s, double score) {
                if (!noting) return;
                progress_note note;
                note.stage = "order search: start order";
                note.index = s;
                note.count = starts;
                note.score = score;
                note.best = out.score;
                report_progress(host, note);
            };
            for (int s = 1; s <= starts; ++s) {
                check_interrupt(host);
                if (noting)
                    state.progress_stage("order search: start order " + std::to_string(s) + " of " + std::to_string(starts),
                                         best_score.empty() ? std::numeric_limits<double>::quiet_NaN() : out.score);
                const bool near = settings.perturb > 0 && s > 1 && s % 2 == 0;
                state.set_order(respect_whitelist(near ? perturbed_order(out.order, settings.perturb, settings.seed, s)
                                                       : start_permutation(p, settings.seed, s),
                                                  rules));
                state.settle(settings.tucks);
                while (settings.candidates.widen && state.widen_candidates() > 0) state.settle(settings.tucks);
                out.start_score.push_back(state.total());
                idle = keep_if_better(s) ? 0 : idle + 1;
                note_start(s, out.start_score.back());
                if (settings.patience > 0 && idle >= settings.patience) break;
            }
            if (settings.unlisted_finish && state.listed()) {
                // The best order again without the lists: every node may
                // take any predecessor again, and the moves go on from there.
                check_interrupt(host);
                if (noting) state.progress_stage("order search: best order over every candidate", out.score);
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
            if (noting) {
                progress_note done;
                done.stage = "order search";
                done.score = out.score;
                done.final = true;
                report_progress(host, done);
            }
        },
        &fault);
    if (thrown != engine_status::ok) {
        out = order_result{};
        out.status = thrown;
        out.fault = fault;
    }
}

}  // namespace quillet
