// Grow-shrink trees of the order search (see grow_shrink.h).
#include "order/grow_shrink.h"

#include <algorithm>

#include "score/score.h"

namespace quillet {

grow_shrink_tree::grow_shrink_tree(const family_scorer& scorer, const arc_rules& rules, int node,
                                   double tol)
    : scorer_(scorer), rules_(rules), node_(node), tol_(tol) {
    for (int u = 1; u <= rules.p; ++u)
        if (u != node && rules.forced(u, node)) forced_.push_back(u);
}

void grow_shrink_tree::make_root(grow_shrink_scratch& scratch, order_counters& count) {
    family_fit& fit = scratch.fit;
    fit.reset(node_);
    for (int u : forced_) fit.push(u);
    tree_node root;
    root.depth = fit.size();
    root.score = scorer_.score(fit);
    count.families += 1;
    nodes_.push_back(std::move(root));
    count.tree_nodes += 1;
}

// The parents of tree node `at` in the order they entered the set: the
// whitelisted ones first, then the grow steps from the root down.
void grow_shrink_tree::path_of(int at, std::vector<int>& path) const {
    path.clear();
    for (int t = at; t > 0; t = nodes_[static_cast<std::size_t>(t)].up)
        path.push_back(nodes_[static_cast<std::size_t>(t)].added);
    path.insert(path.end(), forced_.rbegin(), forced_.rend());
    std::reverse(path.begin(), path.end());
}

// Scores every node that may join the set of tree node `at` and keeps those
// that beat its score, sorted by score (ties by node number).  O(p k^2).
void grow_shrink_tree::expand(int at, grow_shrink_scratch& scratch, order_counters& count) {
    std::vector<int>& path = scratch.path;
    path_of(at, path);
    std::vector<candidate> better;
    const double here = nodes_[static_cast<std::size_t>(at)].score;
    if (static_cast<int>(path.size()) < rules_.parent_limit()) {
        family_fit& fit = scratch.fit;
        fit.reset(node_);
        for (int u : path) {
            fit.push(u);
            scratch.mark[static_cast<std::size_t>(u)] = 1;
        }
        const int k = fit.size() + 1;
        for (int c = 1; c <= rules_.p; ++c) {
            if (c == node_ || scratch.mark[static_cast<std::size_t>(c)] || rules_.forbidden(c, node_))
                continue;
            wide rss = 0;
            const family_kind kind = fit.try_parent(c, &rss);
            const double s = scorer_.score_of(kind, rss, k);
            count.families += 1;
            if (beats(s, here, tol_)) better.push_back(candidate{s, c});
        }
        for (int u : path) scratch.mark[static_cast<std::size_t>(u)] = 0;
        std::sort(better.begin(), better.end(), [](const candidate& a, const candidate& b) {
            return a.score < b.score || (a.score == b.score && a.node < b.node);
        });
    }
    tree_node& t = nodes_[static_cast<std::size_t>(at)];
    t.better = std::move(better);
    t.expanded = true;
}

// The candidate the node-order scan of the grow step at `at` picks among the
// predecessors, as an index into its kept list, or -1 when none improves.
int grow_shrink_tree::grow_step(int at, const int* position, int limit,
                                grow_shrink_scratch& scratch) const {
    const std::vector<candidate>& better = nodes_[static_cast<std::size_t>(at)].better;
    const auto before = [&](int u) { return position[u] < limit; };
    int first = -1, second = -1;
    const int kept = static_cast<int>(better.size());
    for (int i = 0; i < kept; ++i) {
        if (!before(better[static_cast<std::size_t>(i)].node)) continue;
        if (first < 0) {
            first = i;
        } else {
            second = i;
            break;
        }
    }
    if (first < 0) return -1;
    if (second < 0 || better[static_cast<std::size_t>(second)].score -
                              better[static_cast<std::size_t>(first)].score >= tol_)
        return first;
    // A near-tie: the scan itself, over the kept predecessors in node order.
    std::vector<int>& order = scratch.candidates;
    order.clear();
    for (int i = first; i < kept; ++i)
        if (before(better[static_cast<std::size_t>(i)].node)) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return better[static_cast<std::size_t>(a)].node < better[static_cast<std::size_t>(b)].node;
    });
    double best = nodes_[static_cast<std::size_t>(at)].score;
    int pick = -1;
    for (int i : order) {
        if (beats(better[static_cast<std::size_t>(i)].score, best, tol_)) {
            best = better[static_cast<std::size_t>(i)].score;
            pick = i;
        }
    }
    return pick;
}

// The tree node below `at` whose set adds `parent` (made when new).
int grow_shrink_tree::child(int at, int parent, double score, order_counters& count) {
    for (const auto& b : nodes_[static_cast<std::size_t>(at)].below)
        if (b.first == parent) return b.second;
    tree_node t;
    t.up = at;
    t.added = parent;
    t.depth = nodes_[static_cast<std::size_t>(at)].depth + 1;
    t.score = score;
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back(std::move(t));
    nodes_[static_cast<std::size_t>(at)].below.emplace_back(parent, index);
    count.tree_nodes += 1;
    return index;
}

// Shrink from the set of tree node `at`: while removing a grown parent lowers
// the score by at least tol, remove the one that lowers it most (node-order
// scan).  Each trial refits the set without that parent in the path's order.
void grow_shrink_tree::shrink(int at, grow_shrink_scratch& scratch, order_counters& count) {
    std::vector<int>& set = scratch.set;
    path_of(at, set);
    const int forced = static_cast<int>(forced_.size());
    double current = nodes_[static_cast<std::size_t>(at)].score;
    family_fit& fit = scratch.fit;
    std::vector<int>& grown = scratch.candidates;
    for (;;) {
        // The removable parents (those after the whitelisted ones) in node order.
        grown.assign(set.begin() + forced, set.end());
        std::sort(grown.begin(), grown.end());
        double best = current;
        int drop = 0;
        for (int g : grown) {
            fit.reset(node_);
            for (int u : set)
                if (u != g) fit.push(u);
            const double s = scorer_.score(fit);
            count.families += 1;
            if (beats(s, best, tol_)) {
                best = s;
                drop = g;
            }
        }
        if (drop == 0) break;
        set.erase(std::find(set.begin() + forced, set.end(), drop));
        current = best;
    }
    tree_node& t = nodes_[static_cast<std::size_t>(at)];
    t.kept.assign(set.begin(), set.end());
    std::sort(t.kept.begin(), t.kept.end());
    t.kept_score = current;
    t.shrunk = true;
}

int grow_shrink_tree::lookup(const int* position, int limit, grow_shrink_scratch& scratch,
                             order_counters& count) {
    count.lookups += 1;
    const double scored = count.families;
    if (nodes_.empty()) make_root(scratch, count);
    int at = 0;
    for (;;) {
        if (!nodes_[static_cast<std::size_t>(at)].expanded) expand(at, scratch, count);
        const int pick = grow_step(at, position, limit, scratch);
        if (pick < 0) break;
        const candidate c = nodes_[static_cast<std::size_t>(at)].better[static_cast<std::size_t>(pick)];
        at = child(at, c.node, c.score, count);
    }
    if (!nodes_[static_cast<std::size_t>(at)].shrunk) shrink(at, scratch, count);
    if (count.families == scored) count.cache_hits += 1;
    return at;
}

}  // namespace quillet
