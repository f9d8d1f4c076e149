// The parents one node takes in an order: the best set among the nodes
// before it, found by grow-shrink, with every grow step kept in a tree of the
// node's own so that the next order asks little new.
//
// Grow starts from the node's whitelisted parents and adds, while one does,
// the predecessor that lowers the node score most; shrink then removes, while
// one does, the grown parent whose removal lowers the score most.  Each step
// scans its candidates in node-number order and lets a candidate replace the
// running best (which starts at the current score) only when it is lower by
// at least tol, so near-ties go to the lower node number, whatever rounding
// says.  Blacklisted arcs are never tried and grow stops at the parent limit.
//
// The tree: its root is the set of whitelisted parents, and a tree node is
// the set its path has grown.  When a tree node is first reached, every node
// that could be added to its set is screened once in double precision, from
// the partial sums of squares and cross-products of all candidates at once;
// those whose rough score falls short of beating the set's score by more
// than the screen's rounding could explain are dropped (they can never win a
// grow step there: a candidate that does not beat the current score beats
// no running best either).  The others are kept, sorted by a lower bound of
// their score, and scored in extended precision only when a lookup needs
// them.  For a set of predecessors the grow step at a tree node is read from
// that list: walking it in bound order finds the best two predecessors that
// beat the set's score; when they are at least tol apart the best one is what
// the node-order scan picks (it beats every running best before it and
// nothing after it beats it); otherwise the scan is run over the kept
// candidates among the predecessors.  The result of shrink depends on the
// grown set only, so it is kept at the tree node where grow stopped; its
// removals are scored by downdating one factor of the set.
// A cached answer is the same, bit for bit, as grow-shrink run from scratch
// with the parents fed to the regression in the same order (the path's).
//
// A tree may take its node's parents among a candidate list only
// (order/candidates.h): its screens then follow the list's nodes alone, and
// its answers are exactly those of the unrestricted tree with every other
// arc into the node blacklisted.  A tree node may keep only the candidates
// of least bound; a grow step those cannot decide (the step's best two among
// the predecessors could lie beyond) screens the set again into the
// scratch.  The candidate lists of tree nodes can be dropped to bound the
// memory (tree_memory) and are screened again when a lookup reaches them;
// either way a lookup's answer is the same.
//
// A tree may also hold the node's parent pool (order/pool.h): a lookup then
// reads the best pool set within the predecessors too, and answers with it
// when it beats grow-shrink's set by at least tol.  When the pool holds every
// allowed candidate its answer is the best set outright, and grow-shrink is
// not run.
#ifndef QUILLET_ORDER_GROW_SHRINK_H
#define QUILLET_ORDER_GROW_SHRINK_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "score/parent_sets.h"
#include "graph/arc_rules.h"
#include "score/family.h"
#include "score/block_products.h"

namespace quillet {

// The scores of `node` on `set` without each of its members from position
// `from` on (out[i]: without set[i]), by downdating one factor of the set's
// cross-products in extended precision instead of refitting: removing g
// raises the residual sum by b_g^2 / (S_GG^-1)_gg.  False when a pivot or
// the residual is near what the fits read as collinear or exact; the caller
// refits then.  O(k^3).
bool drop_one_scores(const family_scorer& scorer, int node, const std::vector<int>& set, int from,
                     std::vector<double>& out, std::vector<wide>& factor, std::vector<wide>& inverse);

// What an order search did, summed over all its trees and starts.
struct order_counters {
    double lookups = 0;     // parent sets asked for (a node and its predecessors)
    double skipped = 0;     // lookups a move's sweep skipped, their answer unchanged
    double cache_hits = 0;  // lookups answered without scoring a family
    double families = 0;    // families scored in extended precision (one node, one parent set)
    double screened = 0;    // candidate grow steps the double-precision screen ruled out
    double tree_nodes = 0;  // grown sets kept in the trees
    double moves = 0;       // variables moved to a better position
    double tucks = 0;       // arcs tucked
    double passes = 0;      // passes over the variables
    double pooled = 0;      // lookups answered with a pool set (order/pool.h)
    double pool_sets = 0;   // parent sets the pools' searches scored
    double widened = 0;     // arcs the candidate lists gained during the search
    double rescreened = 0;  // grow steps that screened a tree node's set again (cut lists)
};

// What a heap block of `bytes` takes: the allocator's header of 8 bytes and
// its rounding to 16 (as glibc's malloc does), so that the budget of the
// trees counts what the process holds.
inline double heap_bytes(std::size_t bytes) {
    return static_cast<double>((bytes + 8 + 15) / 16 * 16);
}

// The kept candidates of a tree node (nodes that may join its set) in order
// of their bounds, ties to the lower node: 6 bytes a candidate (8 beyond
// 65536 nodes), its bound (at most its score: the screen's estimate less its
// error) rounded down to a float, so still a lower bound, and its node in
// 16 bits (32).  The few candidates that were scored in extended precision
// or grew a tree node keep that score and tree node in a side table, in
// list order.
class candidate_list {
public:
    struct known {
        std::uint32_t index;
        int grown;     // the tree node whose set adds the candidate; -1 until made
        double score;  // the score in extended precision; NaN until needed
    };
    std::size_t size() const { return size_; }
    double bound(std::size_t i) const {
        float f;
        std::memcpy(&f, &cells_[2 * i], sizeof f);
        return f;
    }
    int node(std::size_t i) const { return nodes().at(i); }
    // The nodes of the list, read in a loop without asking the width each time.
    struct node_reader {
        const std::uint16_t* ids;
        bool long_ids;
        int at(std::size_t i) const {
            if (!long_ids) return static_cast<int>(ids[i]) + 1;
            std::uint32_t id;
            std::memcpy(&id, ids + 2 * i, sizeof id);
            return static_cast<int>(id);
        }
    };
    node_reader nodes() const { return node_reader{cells_.get() + 2 * static_cast<std::size_t>(size_), long_ids_}; }
    double score(std::size_t i) const {
        const known* k = find(i);
        return k != nullptr ? k->score : std::numeric_limits<double>::quiet_NaN();
    }
    int grown(std::size_t i) const {
        const known* k = find(i);
        return k != nullptr ? k->grown : -1;
    }
    void set_score(std::size_t i, double score) { entry(i).score = score; }
    void set_grown(std::size_t i, int grown) { entry(i).grown = grown; }
    const std::vector<known>& knowns() const { return known_; }
    // The list of the first `most` of `keys` (ascending key() values) of
    // nodes 1..p.
    void assign(const std::uint64_t* keys, std::size_t most, int p);
    void release();
    bool holds() const { return cells_ != nullptr || known_.capacity() > 0; }
    // With what the allocator takes beside each block (heap_bytes()).
    double bytes() const {
        return (cells_ != nullptr ? heap_bytes(cells(size_, long_ids_) * sizeof(std::uint16_t)) : 0) +
               (known_.capacity() > 0 ? heap_bytes(known_.capacity() * sizeof(known)) : 0);
    }
    // A candidate as a key whose order is that of the list: the bound
    // rounded down to a float, then the node.
    static std::uint64_t key(double bound, int node);
    static double key_bound(std::uint64_t key);

private:
    const known* find(std::size_t i) const {
        const auto at = std::lower_bound(known_.begin(), known_.end(), static_cast<std::uint32_t>(i),
                                         [](const known& k, std::uint32_t x) { return k.index < x; });
        return at != known_.end() && at->index == i ? &*at : nullptr;
    }
    known& entry(std::size_t i);
    static std::size_t cells(std::size_t size, bool long_ids) { return size * (long_ids ? 4 : 3); }
    std::unique_ptr<std::uint16_t[]> cells_;  // the bounds' bits, then the nodes
    std::uint32_t size_ = 0;
    bool long_ids_ = false;                   // nodes in 32 bits (more than 65536 nodes)
    std::vector<known> known_;                // ascending index
};

// The memory the trees of one search hold, against a budget in bytes.
// Shared by every tree of the search (with worker threads, the counts must
// become atomic and eviction must run while no worker looks up).  The
// candidate lists of tree nodes can be dropped and made again on demand
// (grow_shrink_tree::evict_lists): a list made again is the same, so what
// the account holds changes the time of a lookup, never its answer.
// What the account says at one time (order_result).
struct tree_memory_figures {
    double budget = std::numeric_limits<double>::infinity();
    double held = 0;           // bytes of the trees: their nodes and candidate lists
    double lists = 0;          // of which candidate lists
    double evicted = 0;        // candidate lists dropped
    double remade = 0;         // lists made again after being dropped
    double trees_cleared = 0;  // whole trees dropped (when their nodes alone outgrew the budget)
    double peak = 0;           // the most `held` reached
};

// Lookups on several workers add to it at once (each tree is looked up by
// one worker at a time); it is read, and the trees evicted, only between
// batches of work.
class tree_memory {
public:
    double budget = std::numeric_limits<double>::infinity();
    void add(double bytes) {
        const double now = add_to(held_, bytes);
        double seen = peak_.load(std::memory_order_relaxed);
        while (now > seen && !peak_.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    void add_lists(double bytes) {
        add(bytes);
        add_to(lists_, bytes);
    }
    double held() const { return held_.load(std::memory_order_relaxed); }
    double lists() const { return lists_.load(std::memory_order_relaxed); }
    // Lookups so far: the age of a tree's last lookup.
    std::uint64_t tick() { return clock_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::atomic<double> evicted{0}, remade{0}, trees_cleared{0};
    tree_memory_figures figures() const {
        tree_memory_figures f;
        f.budget = budget;
        f.held = held();
        f.lists = lists();
        f.evicted = evicted.load();
        f.remade = remade.load();
        f.trees_cleared = trees_cleared.load();
        f.peak = peak_.load();
        return f;
    }
    static void count(std::atomic<double>& counter, double by = 1) { add_to(counter, by); }

private:
    static double add_to(std::atomic<double>& x, double by) {
        double seen = x.load(std::memory_order_relaxed);
        while (!x.compare_exchange_weak(seen, seen + by, std::memory_order_relaxed)) {
        }
        return seen + by;
    }
    std::atomic<double> held_{0}, lists_{0}, peak_{0};
    std::atomic<std::uint64_t> clock_{0};
};

// Scratch of one worker of a search: fits to score families from, the
// screens' terms, and a mark per node.  The cross-products in double that
// the screens read (double_cross_products(), order/candidates.h) are the
// search's, shared by its workers, and must outlive the scratch.  O(p) but
// for the screens' levels, O(k K) each for a set of k parents among K
// candidates.
struct grow_shrink_scratch {
    grow_shrink_scratch(const cross_products& stats, const std::vector<double>& cov, int capacity);
    family_fit fit;  // a fit to work with (roots, shrinks)
    // Fits of the sets of tree nodes, kept for the next lookups: the tree
    // and tree node whose set each holds (see fit_set()).
    struct set_fit {
        family_fit fit;
        const void* tree = nullptr;
        int at = -1;
        double used = 0;
    };
    set_fit set_fits[2];
    int p;
    const double* cov;            // p x p cross-products, column-major, in double
    std::vector<char> mark;       // 1-based nodes
    std::vector<int> path;        // parents of a tree node, in the order they were added
    std::vector<int> candidates;  // kept candidates among the predecessors
    std::vector<int> set;         // a parent set being shrunk
    std::vector<std::uint64_t> keys;       // a tree node's list while it is screened
    std::vector<int> scored_nodes;         // of which scored by the screen ...
    std::vector<double> scored_at;         // ... at these scores (by node; NaN elsewhere)
    std::vector<int> expanding;            // the path of the tree node being screened
    candidate_list whole;                  // a cut list made whole again for one grow step
    std::vector<int> top;         // the first parents a lookup branches on
    std::vector<int> open;        // a screen's candidates it could not rule out (their places)
    std::vector<double> open_rss; // and their residual sums (NaN: not judged)
    std::vector<double> lim;      // a screen level's factor cells
    vector_unit unit;             // the screens' vector unit
    std::vector<double> gram;     // shrink: the trials' scores
    std::vector<wide> wide_gram, wide_inverse;  // shrink: the set's factor and its inverse
    // The grow screen's terms for the parents `path` of `node`, one level
    // per prefix of the path (so a path that extends a screened one reuses
    // its levels): at level i (i parents) rows holds row i of
    // W = L^-1 S[P, .], and level i + 1 of d and s the partial sums of
    // squares S_cc - w'w and cross-products S_cy - w'z of every node c the
    // node's tree screens (its universe, in the tree's order).
    // Several are kept, for the nodes screened last: a move's sweep asks of
    // the moving node and of its neighbours in turn, and the moving node's
    // levels must outlive the neighbours' screens in between.
    struct screen_levels {
        int node = 0;
        std::vector<int> path;
        std::vector<double> rows, d, s, rss;
        double used = 0;
    };
    static constexpr int screen_slots = 8;
    screen_levels screens[screen_slots];
    double screen_clock = 0;

    double at(int i, int j) const {
        return cov[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(p)];
    }
};

class grow_shrink_tree {
public:
    // The tree of `node`; nothing is scored until the first lookup.  With
    // `branches` > 0 a lookup also runs grow-shrink from each of that many
    // best first parents and keeps the best result (see lookup()).
    // With `candidates` (ascending node numbers; the list must outlive the
    // tree) grow-shrink takes its parents among those and the whitelisted
    // parents only, exactly as if every other arc into the node were
    // blacklisted; without, among every allowed node.
    grow_shrink_tree(const family_scorer& scorer, const arc_rules& rules, int node, double tol,
                     int branches = 0, const std::vector<int>* candidates = nullptr);

    // The best parents of the node when exactly the nodes u with
    // position[u] < limit come before it (position indexed by node number,
    // 1-based; the whitelisted parents must be among them).  Returns the tree
    // node where grow stopped, or the pool set that beat it; its parents and
    // score are read with parents() and score().  With branches, grow-shrink
    // also runs from each of the `branches` predecessors that beat the root's
    // score most (ties: lower node) as the first parent, visited in node
    // order, and a result replaces the greedy one only when lower by tol:
    // greedy growth takes a first parent that explains the node well alone,
    // which can shut out a better set that it is not part of.  Cost:
    // O(depth * kept candidates) on a hit; a new grow step adds O(p k^2) to
    // score the candidates of a set of k parents, a new shrink O(k^4); a pool
    // adds O(pool size), and a complete pool's answer is that alone.
    int lookup(const int* position, int limit, grow_shrink_scratch& scratch,
               order_counters& count);

    // The parents (ascending node numbers) and the score the node has at an
    // answer lookup() returned: a tree node, or (negative) a pool set.
    const std::vector<int>& parents(int at) const {
        return at >= 0 ? nodes_[static_cast<std::size_t>(at)].kept : pooled_[static_cast<std::size_t>(-at - 1)].parents;
    }
    double score(int at) const {
        return at >= 0 ? nodes_[static_cast<std::size_t>(at)].kept_score : pooled_[static_cast<std::size_t>(-at - 1)].score;
    }
    int node() const { return node_; }
    // The nodes whose joining the predecessors (`gain`) or leaving them
    // (`loss`) could change the answer `at` of a lookup, appended to either
    // that is not null; false when the tree cannot tell (a pool, branches,
    // a cut or dropped list on the answer's path, a score that is not
    // finite), and then only relevant() says.  A node that is in neither
    // may join or leave without changing the answer, and the sets depend on
    // the answer alone, so any number of such changes leave it as it is:
    // at a grow step that picked c by at least tol over every other
    // predecessor, the pick stays while c stays and no node joins that
    // scores below c's score plus 2 tol; where grow stopped, no node may
    // join that beats the set's score; and at a step decided by a near tie
    // (the scan in node order) every candidate that beats the set's score
    // counts both ways.  O(the candidates of the path's lists up to those
    // scores).
    bool sensitivity(int at, std::vector<int>* gain, std::vector<int>* loss) const;
    // False when `u` is kept as a candidate at no tree node and is in no set
    // of the pool: then whether u comes before the node changes no lookup
    // that the tree answers from the sets it holds (every grow step reads
    // kept candidates only, and the pool's answer is a set of its list).
    bool relevant(int u) const { return relevant_[static_cast<std::size_t>(u)].load(std::memory_order_relaxed) != 0; }
    int size() const { return static_cast<int>(nodes_.size()); }
    // Answers from now on with the node's pool too (see above); `complete`:
    // the pool holds every free candidate.  The list must outlive the tree.
    // O(sets in the list) to mark the pool's relevant candidates.
    void use_pool(const parent_set_list* pool, bool complete);
    // Takes the parents among `candidates` from now on (the list must
    // outlive the tree): every grown set is dropped, and what `scratch`
    // holds of this tree (with several workers, the other workers'
    // scratches must drop it too).  The pool, if any, stays.
    void restrict_to(const std::vector<int>* candidates, grow_shrink_scratch& scratch);
    // Counts what the tree holds in `memory` from now on (shared by the
    // trees of a search; it must outlive them).
    void use_memory(tree_memory* memory);
    // The visit counts of the tree nodes whose candidate lists are held,
    // appended to `visits`.  O(tree nodes).
    void list_visits(std::vector<std::uint32_t>& visits) const;
    // Drops the candidate lists of the tree nodes visited fewer than `cut`
    // times (made again when a lookup reaches them), at most `most` bytes of
    // them, and halves every visit count.  Never during a lookup.  Returns
    // the bytes freed.  O(tree nodes).
    double evict_lists(std::uint32_t cut, double most);
    // Drops every tree node (the root is made again by the next lookup) and
    // what `scratch` holds of this tree (every other worker's scratch must
    // forget() it too); the answers of earlier lookups are gone with them.
    // Returns the bytes freed.
    double clear(grow_shrink_scratch& scratch);
    // Drops what `scratch` holds of this tree.
    void forget(grow_shrink_scratch& scratch) const;
    std::uint64_t last_used() const { return last_used_; }
    // Keeps at most `most` screened candidates at a tree node (those of
    // least bound; the root keeps all when the tree branches); a grow step
    // the kept ones cannot decide screens the node's set again.  The
    // answers are the same for every `most`.
    void keep_at_most(std::size_t most) { kept_most_ = most > 0 ? most : 1; }
    double held() const { return structure_ + lists_; }

private:
    struct tree_node {
        int up = -1;           // tree node above (-1 at the root)
        int added = 0;         // the parent this set added to the one above
        int first_child = -1;  // the tree nodes below, linked through next_sibling, so
        int next_sibling = -1; // that a list made again finds the nodes its candidates grew
        double score = 0;      // score of the set
        bool expanded = false; // `list` holds the screened candidates
        bool shrunk = false;
        bool dropped = false;  // its lists were evicted once
        std::uint32_t visits = 0;       // lookups through it, halved at every collection
        float rest_bound = std::numeric_limits<float>::infinity();  // least bound of the
                                        // screened candidates left out of `list` (none: Inf)
        candidate_list list;            // candidates that may beat `score`, by bound
        std::vector<int> kept;          // the set after shrink, ascending
        double kept_score = 0;
    };
    // What one tree node's candidate lists take, in bytes.
    static double list_bytes(const tree_node& t) { return t.list.bytes(); }
    void account_structure(double kept_bytes = 0);
    void account_lists(double bytes);
    void visit(tree_node& t) {
        if (t.visits < std::numeric_limits<std::uint32_t>::max()) ++t.visits;
    }

    void make_root(grow_shrink_scratch& scratch, order_counters& count);
    void path_of(int at, std::vector<int>& path) const;
    family_fit& fit_set(int at, grow_shrink_scratch& scratch) const;
    // The score in extended precision of candidate i of `list`, a list of
    // tree node `at` (scored the first time it is asked for).
    double score_of(int at, candidate_list& list, std::size_t i, grow_shrink_scratch& scratch,
                    order_counters& count);
    // Screens tree node `at` into scratch.keys (sorted), the candidates the
    // screen scored in scratch.scored_nodes and scratch.scored_at.
    void screen_into(int at, grow_shrink_scratch& scratch, order_counters& count);
    // The first `most` of the screened keys into `list`, with the scores the
    // screen found.
    void fill(candidate_list& list, std::size_t most, grow_shrink_scratch& scratch) const;
    void expand(int at, grow_shrink_scratch& scratch, order_counters& count);
    // The whole list of a tree node whose own is cut short, made again in
    // scratch.whole with what its own list knows.
    candidate_list& whole_list(int at, grow_shrink_scratch& scratch, order_counters& count);
    const grow_shrink_scratch::screen_levels* screen_of(const std::vector<int>& path,
                                                        grow_shrink_scratch& scratch) const;
    // The index the grow step picks in `list` (candidates beyond it: from
    // `rest_bound` on), -1 for none, or -2 when the candidates left out of
    // a cut list could change the pick.
    int pick_in(int at, candidate_list& list, double rest_bound, const int* position, int limit,
                grow_shrink_scratch& scratch, order_counters& count);
    // A grow step's pick: a candidate of a list, or none (null list).
    struct pick {
        candidate_list* list;
        std::size_t index;
    };
    pick grow_step(int at, const int* position, int limit, grow_shrink_scratch& scratch, order_counters& count);
    int child(int at, candidate_list& list, std::size_t i, order_counters& count);
    int descend(int at, const int* position, int limit, grow_shrink_scratch& scratch,
                order_counters& count);
    void first_parents(const int* position, int limit, grow_shrink_scratch& scratch,
                       order_counters& count);
    void shrink(int at, grow_shrink_scratch& scratch, order_counters& count);

    void set_universe(const std::vector<int>* candidates);
    // Where node u stands among the universe (u must be one of it).
    int local(int u) const {
        return static_cast<int>(std::lower_bound(universe_.begin(), universe_.end(), u) - universe_.begin());
    }

    const family_scorer& scorer_;
    const arc_rules& rules_;
    int node_;
    double tol_;
    int branches_;
    std::vector<int> forced_;  // whitelisted parents, ascending
    // The nodes the screens follow, ascending: the node itself, its
    // whitelisted parents and every node it may take as a parent (all the
    // nodes without candidate lists); self_: the node's own place among them.
    std::vector<int> universe_;
    std::vector<double> universe_diag_;  // their sums of squares, in double
    int self_ = 0;
    // 1-based: kept as a candidate at some tree node; read by other workers
    // while a lookup writes it.
    std::vector<std::atomic<unsigned char>> relevant_;
    void mark_relevant(int u) { relevant_[static_cast<std::size_t>(u)].store(1, std::memory_order_relaxed); }
                                  // (never cleared but with the tree: a superset is safe)
    tree_memory* memory_ = nullptr;
    double structure_ = 0, lists_ = 0;  // bytes this tree has told the account
    double nodes_bytes_ = 0;            // of structure_, the array of tree nodes
    std::uint64_t last_used_ = 0;
    std::size_t kept_most_ = std::numeric_limits<std::size_t>::max();
    std::vector<tree_node> nodes_;
    // The pool, and the pool sets lookups answered with so far: the slot of
    // each set of the list in `pooled_` (-1: none yet).
    struct pooled_answer {
        std::vector<int> parents;  // ascending
        double score;
    };
    int pooled_at(long set);
    const parent_set_list* pool_ = nullptr;
    bool complete_ = false;
    std::vector<int> pooled_slot_;
    std::vector<pooled_answer> pooled_;
};

}  // namespace quillet

#endif
