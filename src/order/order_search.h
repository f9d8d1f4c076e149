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
// between batches of lookups.  Nothing a search answers depends on what the
// trees hold.
//
// Threads: the workers (order/batches.h) share the trees, each tree looked
// up by one worker at a time under its own lock, and one memory account;
// each has its own scratch and a copy of the committed order.  The sweeps
// of the next nodes of a pass (each split into its own walk and its
// neighbours' lookups), the tucks of the next arcs, the lookups of a new
// order and the widening's screens run on them at once against the
// committed state, and the main thread takes their results in the order one
// thread would, making again what a move it took made stale.  So the search
// is the same, bit for bit, for every number of threads.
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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph/arc_rules.h"
#include "host/hooks.h"
#include "host/status.h"
#include "order/candidates.h"
#include "order/grow_shrink.h"
#include "order/pool.h"
#include "order/batches.h"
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
    // The most threads the search may run on (parallel/workers.h); the
    // graph is the same for every count.
    int threads = 1;
    // ... of which it takes one for every this many nodes (at least one; 1
    // or less: all of them).  A sweep costs O(p) steps and lookups, a batch
    // handed to the workers tens of microseconds of waking and waiting: at
    // a few dozen nodes the hand-over costs more than the sweeps it shares
    // out.
    int nodes_per_thread = 100;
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
    tree_memory_figures memory;       // what the trees held: the peak, the lists dropped and made again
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

// Internals the tests reach.
//
// What could change the answer each node has (grow_shrink_tree::
// sensitivity()), in rows of p bits: bit u of row v in `gains` is set when u
// joining v's predecessors could change v's answer, in `losses` when u
// leaving them could.  Row 0 is free for a trial answer (the moving node's
// during a sweep).  A row whose tree cannot tell reads the tree's
// relevant() instead.  O(p^2 / 32) bytes for the bits.
class answer_sense {
public:
    // Rows 0..rows - 1 over nodes 1..p.
    answer_sense(int rows, int p);
    // Row `row` from the answer `at` of `tree`; only the kinds asked for
    // (the others then count every node).  O(the sets' sizes).
    void set(int row, const grow_shrink_tree& tree, int at, bool gains = true, bool losses = true);
    bool gains(int row, int u, const grow_shrink_tree& tree) const { return test(row, u, tree, gain_bits_, has_gain_); }
    bool losses(int row, int u, const grow_shrink_tree& tree) const { return test(row, u, tree, loss_bits_, has_loss_); }
    // Every node whose gain (loss) could change the answer of row `row`, or
    // null when the row reads its tree's relevant() or counts every node.
    const std::vector<int>* gain_members(int row) const { return members(row, gain_, has_gain_); }
    const std::vector<int>* loss_members(int row) const { return members(row, loss_, has_loss_); }

private:
    bool test(int row, int u, const grow_shrink_tree& tree, const std::vector<std::uint64_t>& bits,
              const std::vector<char>& has) const {
        const std::size_t r = static_cast<std::size_t>(row);
        if (unsure_[r]) return tree.relevant(u);
        if (!has[r]) return true;
        return (bits[r * words_ + static_cast<std::size_t>(u >> 6)] >> (u & 63)) & 1u;
    }
    const std::vector<int>* members(int row, const std::vector<std::vector<int>>& of, const std::vector<char>& has) const {
        const std::size_t r = static_cast<std::size_t>(row);
        return unsure_[r] || !has[r] ? nullptr : &of[r];
    }
    void clear(std::size_t r, std::vector<std::uint64_t>& bits, std::vector<int>& members);
    void fill(std::size_t r, std::vector<std::uint64_t>& bits, const std::vector<int>& members);
    std::size_t words_;
    std::vector<std::uint64_t> gain_bits_, loss_bits_;
    std::vector<std::vector<int>> gain_, loss_;  // the members of each row, to clear it
    std::vector<char> unsure_, has_gain_, has_loss_;
};

// The state of one order: positions, the tree node and score of every node.
// Node numbers are 1-based.
class order_state {
public:
    // With `pool` > 0 (and at most pool_most_nodes nodes) every node also
    // gets a parent pool of that many free candidates (order/pool.h).
    // With `candidates.most` > 0 every node takes its parents among its
    // candidate list (order/candidates.h) and its whitelisted parents.
    // `host` is polled for a stop while the lists are chosen and during
    // passes of many lookups.
    // `threads` workers (the calling thread one of them) share the trees:
    // the sweeps of the next nodes of a pass, the tucks of the next arcs and
    // the lookups of a new order run on them at once, and their results are
    // taken in the order a single thread would take them (a sweep or tuck
    // after one that changed the order is made again), so the search is the
    // same for every number of threads.
    order_state(const family_scorer& scorer, const arc_rules& rules, double tol,
                const host_hooks& host, int branches = 0, int pool = 0,
                const candidate_settings& candidates = candidate_settings{},
                double budget = std::numeric_limits<double>::infinity(), int kept = 0, int threads = 1);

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
    // until neither changes the order.  When the host takes notes of
    // progress, a note after every pass: `stage` (progress_stage()), the
    // pass, the total and `best`.
    void settle(bool tucks);
    void progress_stage(const std::string& stage, double best);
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
    tree_memory_figures memory() const { return memory_.figures(); }

    const std::vector<int>& order() const { return order_; }
    double node_score(int node) const { return score_[static_cast<std::size_t>(node)]; }
    const std::vector<int>& parents(int node) const { return parents_[static_cast<std::size_t>(node)]; }
    double total() const;
    // Adjacency of the DAG of the current order (p x p, column-major).
    std::vector<int> adjacency() const;
    order_counters& counters() { return count_; }
    int threads() const { return team_.size(); }
    // With `on` (the default) a lookup is skipped where the answer's
    // sensitivity (answer_sense) says the change of predecessors cannot
    // change it; off, only where the moving node is irrelevant to a whole
    // tree.  The answers are the same either way.  Set before the first
    // order.
    void skip_by_answer(bool on) { by_answer_ = on; }
    // The candidate lists (index node - 1; empty without lists).
    const std::vector<std::vector<int>>& candidate_lists() const { return candidates_; }

private:
    // A sweep of one node (sweep()), in parts that can run on several
    // workers: the neighbours' lookups and the node's own walk.
    struct sweep_job {
        int node = 0, from = 0, lo = 0, hi = 0;
        std::vector<int> neighbours;  // positions whose neighbour looks up
        std::vector<double> passed;   // by position: that neighbour's change of score
        std::vector<double> mine;     // by position: the node's own score there
        double skipped = 0;           // neighbours' lookups skipped
        int to = 0;                   // the position the sweep would move the node to
    };
    // What one worker holds: its scratch and counters, a copy of the
    // committed positions its lookups read (with the moving node put
    // elsewhere) and its tucks move nodes about in, and the sense of the
    // moving node's trial answer.
    struct worker {
        worker(const family_scorer& scorer, const std::vector<double>& cov, int capacity, int p);
        grow_shrink_scratch scratch;
        order_counters count;
        std::uint64_t version = 0;   // of the committed order the copy holds (0: none)
        std::vector<int> order, position;
        std::vector<double> change;  // a sweep's changes by position
        sweep_job job;               // the sweep of sweep()
        std::vector<int> saved;      // the order before a sweep or tuck
        answer_sense trial;
        std::vector<char> tuck_mark;
        std::vector<int> tuck_order, tuck_up, tuck_rest, tuck_origin;
        family_fit widen_fit;  // widen_candidates(): a node on its parents
        std::vector<double> widen_rows, widen_d, widen_s;
        double widen_rss = 0;
    };
    // A tuck tried on a worker: whether it helps, and if so the answers the
    // nodes of the stretch i..j get in their new order `moved`.
    struct tuck_trial {
        bool helps = false;
        int i = 0, j = 0;
        std::vector<int> moved, found;
        std::vector<double> scores;
    };
    // An answer of a tree looked up on a worker: the tree node (or pool set)
    // and its score.
    struct answer {
        int at;
        double score;
    };
    // `known`: the answer the caller has; a trial sense (of the kinds asked
    // for) is set only when the answer differs from it.
    answer ask(int node, const int* position, int limit, worker& w, int known = -1, bool trial_gains = false,
               bool trial_losses = false);
    worker& main_worker() { return *workers_[0]; }
    // The worker's copy of the order made the committed one.
    void bring(worker& w);
    void committed() { ++version_; }
    void sweep(int node, worker& w);
    void plan_sweep(int node, sweep_job& job) const;
    void sweep_neighbours(sweep_job& job, std::size_t first, std::size_t last, worker& w);
    void sweep_own(sweep_job& job, worker& w);
    void sweep_changes(const sweep_job& job, std::vector<double>& change) const;
    // The position move() would take `node` to from the changes of a sweep
    // (its own when none is better), and that change.
    int best_position(int node, const worker& w, double* change) const;
    void try_tuck(int x, int y, worker& w, tuck_trial& out);
    void commit_tuck(const tuck_trial& trial);
    void refresh(int node, worker& w);
    void refresh(int node) { refresh(node, main_worker()); }
    // Every node of `nodes` finds its parents again, on the workers.
    void refresh_all(const std::vector<int>& nodes);
    std::vector<int> every_node() const;
    // The tree of `node` takes its parents among `list` from now on (null:
    // every allowed node), and every worker forgets what it held of it.
    void restrict_tree(int node, const std::vector<int>* list);
    void sense(int node) {
        if (by_answer_) sense_.set(node, trees_[static_cast<std::size_t>(node - 1)], at_[static_cast<std::size_t>(node)]);
    }
    void merge_counts();
    // Whether `u` joining (leaving) the predecessors of `node` could change
    // its answer: from the sense of its committed answer, or of the trial
    // answer in `trial`.
    bool gain_matters(int node, int u, const answer_sense* trial = nullptr) const {
        const grow_shrink_tree& tree = trees_[static_cast<std::size_t>(node - 1)];
        if (!by_answer_) return tree.relevant(u);
        return trial != nullptr ? trial->gains(0, u, tree) : sense_.gains(node, u, tree);
    }
    bool loss_matters(int node, int u, const answer_sense* trial = nullptr) const {
        const grow_shrink_tree& tree = trees_[static_cast<std::size_t>(node - 1)];
        if (!by_answer_) return tree.relevant(u);
        return trial != nullptr ? trial->losses(0, u, tree) : sense_.losses(node, u, tree);
    }
    int lowest_position(int node) const;
    int highest_position(int node) const;

    const family_scorer& scorer_;
    const arc_rules& rules_;
    double tol_;
    const host_hooks& host_;
    int p_;
    batch_team team_;
    std::vector<double> cov_;  // the cross-products in double, shared by the screens
    std::vector<std::vector<int>> candidates_;
    bool listed_;
    tree_memory memory_;
    std::vector<std::uint32_t> visits_;  // scratch of collect()
    std::vector<grow_shrink_tree> trees_;  // index node - 1
    std::vector<std::mutex> locks_;        // one a tree, held by a lookup on a worker
    parent_pools pools_;
    std::vector<std::unique_ptr<worker>> workers_;  // 0: the calling thread's
    answer_sense sense_;
    bool by_answer_ = true;
    std::uint64_t version_ = 1;  // of the committed order
    std::vector<int> order_;     // node at each position
    std::vector<int> position_;  // position of each node (1-based index)
    std::vector<int> at_;        // tree node of each node's current parents
    std::vector<double> score_;  // current score of each node
    std::vector<std::vector<int>> parents_;   // each node's current parents
    std::vector<std::vector<int>> children_;  // whitelisted children of each node
    std::vector<std::vector<int>> forced_parents_;  // whitelisted parents of each node
    std::vector<tuck_trial> tuck_trials_;      // a batch of tucks
    std::vector<sweep_job> jobs_;              // a batch of sweeps
    std::vector<int> sweeping_;                // the nodes of a batch of sweeps
    // By node: the committed order's version its last sweep ran against
    // when that sweep moved nothing (0: none).  A sweep depends on nothing
    // but the committed order and answers, so until the version changes the
    // node's sweep would move nothing again.
    std::vector<std::uint64_t> still_;
    // By child y: the parents x whose tuck of x -> y did not help, each with
    // the version of the committed order it was tried against; the same
    // tuck tried again against that version would not help either.
    std::vector<std::vector<std::pair<int, std::uint64_t>>> vain_;
    bool tried_in_vain(int x, int y) const;
    void vain(int x, int y);
    std::vector<double> job_change_;
    bool widen_screen(int v, const std::vector<int>& set, worker& w);
    std::vector<std::vector<std::pair<int, int>>> widen_found_;  // by node: the arcs its widening found
    void note_pass(int passes);
    std::string stage_;  // what the notes of settle() say is under way
    double best_ = std::numeric_limits<double>::quiet_NaN();
    order_counters count_;
};

// The start order begun from `perm` (node numbers) with every whitelisted
// parent moved just early enough: repeatedly the earliest node of `perm`
// whose whitelisted parents are all placed.  Empty when the whitelist has a
// cycle.  O(p^2).
std::vector<int> respect_whitelist(const std::vector<int>& perm, const arc_rules& rules);

// The threads the search over p nodes runs on (see
// order_settings::nodes_per_thread).
int order_threads(const order_settings& settings, int p);

// The change of one node's score as the search sees it: unsolvable (+Inf)
// never an improvement, an exact fit (-Inf) better than any noisy fit, two
// exact fits equal.
double score_change(double before, double after);

}  // namespace quillet

#endif
