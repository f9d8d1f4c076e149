// Search over orders of the variables.  An order implies a DAG: every node
// takes the parents grow-shrink finds among the nodes before it
// (order/grow_shrink.h), or the better set its parent pool holds among them
// (order/pool.h).  The search moves one variable at a time to the
// position that lowers the total score most, over passes of all variables
// in node-number order until a pass moves none; then it tries to tuck every
// arc x -> y of the order's DAG (y and its ancestors between x and y put just
// before x) and, when one helps, passes again.  It runs from several start
// orders (the nodes' own numbering first, then permutations drawn from the
// seed, or the best order so far with a few nodes moved at random) and
// keeps the best: the result is a local optimum of both moves.
//
// With candidate lists (order/candidates.h) every node takes its parents
// among its list during the starts; at the end of each start the lists gain
// the predecessors outside them that would help a node, and the search goes
// on until none would; optionally the best order is then settled once more
// over every candidate (the finish), so that the result is a local optimum
// of the moves without lists.
//
// Memory: the trees count what they hold against a budget (tree_memory,
// order/grow_shrink.h) and order_state::collect() brings them back within it
// between lookups.  Nothing a search answers depends on what the trees hold:
// per-worker state lives in the scratch, and the trees and the account are
// the only state a worker would share.
//
// The caller numbers the nodes in an order that does not depend on the
// columns' positions or units (a stable order from the correlations):
// every tie goes to the lower number, parents are fed to the regressions in
// an order fixed by the numbers and the scores, and the permutations of the
// other starts are permutations of the numbers, so the result is the same
// DAG whatever the order and the units of the columns behind the numbers.
#ifndef QUILLET_ORDER_ORDER_SEARCH_H
#define QUILLET_ORDER_ORDER_SEARCH_H

#include <cstdint>
#include <limits>
#include <vector>

#include "graph/arc_rules.h"
#include "host/hooks.h"
#include "host/status.h"
#include "order/candidates.h"
#include "order/grow_shrink.h"
#include "order/pool.h"
#include "score/family.h"

namespace quillet {

struct order_settings {
    double tol = 1e-6;       // a change counts only when at least this large
    int orders = 4;          // start orders: the numbering, then up to orders - 1 drawn ones
    // Starts after the first alternate: even ones perturb the best order so
    // far (`perturb` of its nodes moved at random; 0: none, every start a
    // permutation drawn afresh), odd ones are drawn afresh.
    int perturb = 0;
    // With `patience` > 0 the starts stop once that many in a row end no
    // lower (by tol) than the best before them.
    int patience = 0;
    std::uint64_t seed = 1;  // seed of the drawn start orders
    int branches = 0;        // first parents each parent-set lookup also grows from
    bool tucks = true;       // also tuck arcs when no single move helps
    int pool = 0;            // free candidates in a node's parent pool (order/pool.h); 0: none
    candidate_settings candidates;  // candidate parents (order/candidates.h); most = 0: every node
    bool unlisted_finish = false;   // with lists: the best order settled again without them
    int finish_strongest = 0;       // ... or over lists widened by this many strongest correlations
    // Bytes the grow-shrink trees may hold (tree_memory, order/grow_shrink.h):
    // beyond it the candidate lists visited least recently are dropped, and
    // whole trees when their nodes alone outgrow it.  The graph is the same
    // for every budget; a small one costs time.
    double budget = std::numeric_limits<double>::infinity();
    // Screened candidates a tree node keeps, those of least bound (0: all);
    // a grow step they cannot decide screens the node's set again.  The
    // graph is the same for every number; fewer take less memory.
    int kept = 0;
    const host_hooks* host = nullptr;  // polled for a stop; every search needs one
};

// The statuses of the order search: ok, cyclic_whitelist, no_memory,
// interrupted, internal_error.
struct order_result {
    engine_status status = engine_status::ok;
    fault_text fault;  // of an internal error
    std::vector<int> adjacency;       // p x p, column-major, [i,j] = 1 for i -> j
    std::vector<double> node_score;   // p, the best DAG's node scores
    double score = 0;                 // their sum
    std::vector<int> order;           // the best order (node numbers, first to last)
    std::vector<double> start_score;  // total score each start that ran ended at
    int best_start = 0;               // 1-based start that won
    double finish_score = 0;          // the total after the finish without lists (if any)
    tree_memory memory;               // what the trees held: the peak, the lists dropped and made again
    order_counters count;
};

// The order search over the nodes of `scorer` under `rules` (whitelisted
// parents kept before their children throughout, blacklisted arcs never
// used, at most rules.max_parents parents).  Never throws: a failed
// allocation, a stop asked for by settings.host (polled every few thousand
// lookups, at every start, tuck pass and finish, and while lists are chosen)
// or a cyclic whitelist is reported in out.status, the other outputs then
// empty.
// Cost per pass: O(p^2) tree lookups, each O(depth * kept candidates) once
// the trees hold the sets it reaches.
void order_search(const family_scorer& scorer, const arc_rules& rules,
                  const order_settings& settings, order_result& out) noexcept;

// Internals the tests reach.  The state of one order: positions, the tree
// node and score of every node.  Node numbers are 1-based.
class order_state {
public:
    // With `pool` > 0 (and at most pool_most_nodes nodes) every node also
    // gets a parent pool of that many free candidates (order/pool.h).
    // With `candidates.most` > 0 every node takes its parents among its
    // candidate list (order/candidates.h) and its whitelisted parents.
    // `host` is polled for a stop while the lists are chosen and during
    // passes of many lookups.
    order_state(const family_scorer& scorer, const arc_rules& rules, double tol,
                const host_hooks& host, int branches = 0, int pool = 0,
                const candidate_settings& candidates = candidate_settings{},
                double budget = std::numeric_limits<double>::infinity(), int kept = 0);

    int nodes() const { return p_; }
    // Puts the nodes in `order` (node numbers, first to last, whitelisted
    // parents before their children) and finds every node's parents.
    void set_order(const std::vector<int>& order);
    // Moves `node` to the position that lowers the total score most, if one
    // does by at least tol; returns whether it moved.  `change` receives the
    // change of the total the move was chosen for.
    bool move(int node, double* change = nullptr);
    // The change of the total if `node` went to position `to` (0-based),
    // from the sweep move() makes (positions it cannot reach: NaN).
    double change_at(int node, int to);
    // Puts `node` at position `to` (within the whitelist's bounds) and
    // finds the parents of every node that gained or lost it.
    void place(int node, int to);
    // One pass over the nodes in number order; returns the moves made.
    int pass();
    // Tucks the arc x -> y of the current DAG (see above) if that lowers
    // the total by at least tol; returns whether it did.
    bool tuck(int x, int y);
    // One tuck of every arc, children in number order, their parents
    // ascending; returns the tucks made.
    int tuck_pass();
    // Passes until none moves a node, then (with `tucks`) a tuck pass, again
    // until neither changes the order.
    void settle(bool tucks);
    // With candidate lists: adds to the list of every node each predecessor
    // outside it that would lower the node's score, given its parents, by
    // at least tol (and the node to that predecessor's list), regrows the
    // trees of the lists that changed and finds those nodes' parents again.
    // Returns the arcs added to the lists.  O(p^2 k^2) for k parents a node.
    int widen_candidates();
    // Drops the candidate lists: every tree regrown over all allowed
    // parents, every node's parents found again.
    // With `strongest` > 0 the lists instead gain every node's that many
    // strongest correlations.
    void unrestrict(int strongest = 0);
    bool listed() const { return listed_; }
    // Brings the trees back within the budget when they are over it (see
    // order_settings::budget); the nodes whose trees were dropped get their
    // parents again.  Called between lookups only.
    void collect();
    const tree_memory& memory() const { return memory_; }

    const std::vector<int>& order() const { return order_; }
    double node_score(int node) const { return score_[static_cast<std::size_t>(node)]; }
    const std::vector<int>& parents(int node) const;
    double total() const;
    // Adjacency of the DAG of the current order (p x p, column-major).
    std::vector<int> adjacency() const;
    order_counters& counters() { return count_; }
    // The candidate lists (index node - 1; empty without lists).
    const std::vector<std::vector<int>>& candidate_lists() const { return candidates_; }

private:
    void sweep(int node, std::vector<double>& change);
    void refresh(int node);
    int lowest_position(int node) const;
    int highest_position(int node) const;

    const family_scorer& scorer_;
    const arc_rules& rules_;
    double tol_;
    const host_hooks& host_;
    int p_;
    std::vector<double> cov_;  // the cross-products in double, shared by the screens
    std::vector<std::vector<int>> candidates_;
    bool listed_;
    tree_memory memory_;
    std::vector<std::uint32_t> visits_;  // scratch of collect()
    std::vector<grow_shrink_tree> trees_;  // index node - 1
    parent_pools pools_;
    grow_shrink_scratch scratch_;
    std::vector<int> order_;     // node at each position
    std::vector<int> position_;  // position of each node (1-based index)
    std::vector<int> at_;        // tree node of each node's current parents
    std::vector<double> score_;  // current score of each node
    std::vector<int> saved_;     // scratch: the order before a sweep
    std::vector<double> change_;
    std::vector<std::vector<int>> children_;  // whitelisted children of each node
    std::vector<std::vector<int>> forced_parents_;  // whitelisted parents of each node
    std::vector<char> tuck_mark_;
    std::vector<int> tuck_order_, tuck_at_, tuck_up_, tuck_rest_, tuck_origin_;
    bool widen_screen(int v, const std::vector<int>& set);
    std::vector<double> widen_rows_, widen_d_, widen_s_;  // scratch of widen_screen()
    double widen_rss_ = 0;
    order_counters count_;
};

// The start order begun from `perm` (node numbers) with every whitelisted
// parent moved just early enough: repeatedly the earliest node of `perm`
// whose whitelisted parents are all placed.  Empty when the whitelist has a
// cycle.  O(p^2).
std::vector<int> respect_whitelist(const std::vector<int>& perm, const arc_rules& rules);

// The change of one node's score as the search sees it: unsolvable (+Inf)
// never an improvement, an exact fit (-Inf) better than any noisy fit, two
// exact fits equal.
double score_change(double before, double after);

}  // namespace quillet

#endif
