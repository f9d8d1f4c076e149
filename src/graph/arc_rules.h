// Which arcs a learned graph may hold, as every search method reads it: arcs
// the whitelist forces in, arcs the blacklist keeps out, and a limit on the
// parents of every node.  (Tiers and other knowledge reach the core as
// blacklisted arcs.)  A view over the caller's p x p 0/1 matrices.
#ifndef QUILLET_GRAPH_ARC_RULES_H
#define QUILLET_GRAPH_ARC_RULES_H

#include "graph/layout.h"

namespace quillet {

struct arc_rules {
    int p = 0;
    const int* whitelist = nullptr;  // p x p, [i,j] = 1 forces i -> j; or none
    const int* blacklist = nullptr;  // p x p, [i,j] = 1 forbids i -> j; or none
    int max_parents = -1;            // most parents of a node; negative: no limit

    bool forced(int from, int to) const {
        return whitelist != nullptr && whitelist[cell(from, to, p)] == 1;
    }
    bool forbidden(int from, int to) const {
        return from == to || (blacklist != nullptr && blacklist[cell(from, to, p)] == 1);
    }
    // The most parents any node may have: the limit, or p - 1.
    int parent_limit() const {
        return max_parents >= 0 && max_parents < p - 1 ? max_parents : (p > 0 ? p - 1 : 0);
    }
};

}  // namespace quillet

#endif
