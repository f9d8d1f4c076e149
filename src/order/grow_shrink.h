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
// that could be added to its set is scored once, and the candidates that
// lower the score by at least tol are kept, sorted by score.  Only those can
// ever win a grow step there (a candidate that does not beat the current
// score beats no running best either).  For a set of predecessors the grow
// step at a tree node is then read from that list: when the best two
// predecessors on it are at least tol apart, the best one is what the
// node-order scan picks (it beats every running best before it and nothing
// after it beats it); otherwise the scan is run over the kept candidates
// among the predecessors.  The result of shrink depends on the grown set
// only, so it is kept at the tree node where grow stopped.  A cached answer
// is the same, bit for bit, as grow-shrink run from scratch with the parents
// fed to the regression in the same order (the path's).
#ifndef QUILLET_ORDER_GROW_SHRINK_H
#define QUILLET_ORDER_GROW_SHRINK_H

#include <vector>

#include "graph/arc_rules.h"
#include "score/family.h"

namespace quillet {

// What an order search did, summed over all its trees and starts.
struct order_counters {
    double lookups = 0;     // parent sets asked for (a node and its predecessors)
    double cache_hits = 0;  // lookups answered without scoring a family
    double families = 0;    // families scored (one node on one parent set)
    double tree_nodes = 0;  // grown sets kept in the trees
    double moves = 0;       // variables moved to a better position
    double passes = 0;      // passes over the variables
};

// Scratch shared by the trees of one search: a fit to score families from
// and a mark per node.  Sized once per search.
struct grow_shrink_scratch {
    grow_shrink_scratch(const cross_products& stats, int capacity)
        : fit(stats, 1, capacity), mark(static_cast<std::size_t>(stats.nodes()) + 1, 0) {}
    family_fit fit;
    std::vector<char> mark;       // 1-based nodes
    std::vector<int> path;        // parents of a tree node, in the order they were added
    std::vector<int> candidates;  // kept candidates among the predecessors
    std::vector<int> set;         // a parent set being shrunk
};

class grow_shrink_tree {
public:
    // The tree of `node`; nothing is scored until the first lookup.
    grow_shrink_tree(const family_scorer& scorer, const arc_rules& rules, int node, double tol);

    // The best parents of the node when exactly the nodes u with
    // position[u] < limit come before it (position indexed by node number,
    // 1-based; the whitelisted parents must be among them).  Returns the tree
    // node where grow stopped; its parents and score are read with
    // parents() and score().  Cost: O(depth * kept candidates) on a hit; a
    // new grow step adds O(p k^2) to score the candidates of a set of k
    // parents, a new shrink O(k^4).
    int lookup(const int* position, int limit, grow_shrink_scratch& scratch,
               order_counters& count);

    // The parents (ascending node numbers) and the score the node has at a
    // tree node lookup() returned.
    const std::vector<int>& parents(int at) const { return nodes_[static_cast<std::size_t>(at)].kept; }
    double score(int at) const { return nodes_[static_cast<std::size_t>(at)].kept_score; }
    int node() const { return node_; }
    int size() const { return static_cast<int>(nodes_.size()); }

private:
    struct candidate {
        double score;
        int node;
    };
    struct tree_node {
        int up = -1;           // tree node above (-1 at the root)
        int added = 0;         // the parent this set added to the one above
        int depth = 0;         // parents in the set
        double score = 0;      // score of the set
        bool expanded = false;
        bool shrunk = false;
        std::vector<candidate> better;           // candidates that beat `score`, by score
        std::vector<std::pair<int, int>> below;  // (added parent, tree node) of the grown sets
        std::vector<int> kept;                   // the set after shrink, ascending
        double kept_score = 0;
    };

    void make_root(grow_shrink_scratch& scratch, order_counters& count);
    void path_of(int at, std::vector<int>& path) const;
    void expand(int at, grow_shrink_scratch& scratch, order_counters& count);
    int grow_step(int at, const int* position, int limit, grow_shrink_scratch& scratch) const;
    int child(int at, int parent, double score, order_counters& count);
    void shrink(int at, grow_shrink_scratch& scratch, order_counters& count);

    const family_scorer& scorer_;
    const arc_rules& rules_;
    int node_;
    double tol_;
    std::vector<int> forced_;  // whitelisted parents, ascending
    std::vector<tree_node> nodes_;
};

}  // namespace quillet

#endif
