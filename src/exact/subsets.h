// The dynamic programme over node subsets of the exact search (exact.h):
// best(W) = min over sinks v in W of best(W \ v) + bps_v(W \ v), for every
// subset W after all of its subsets (in increasing order of its bits), with
// bps_v read from the node's table of first kept parent sets
// (exact/parent_sets.h).  One score and one sink byte per subset; the optimal
// DAG is read back from the sinks.
#ifndef QUILLET_EXACT_SUBSETS_H
#define QUILLET_EXACT_SUBSETS_H

#include <vector>

#include "score/parent_sets.h"

namespace quillet {

// Bytes of the programme's tables over p nodes: 2^p scores and sinks.  O(1).
double subset_table_bytes(int p);

// The optimal DAG given every node's kept parent sets (lists[j - 1] for node
// j): parents[j - 1] is node j's parent set.  Returns the least total score,
// +Inf when no DAG has an allowed parent set at every node (parents then
// empty).  Sinks are tried in increasing node number and one replaces the
// running best only when lower by at least tol.  Polls `host` for a stop
// every few thousand subsets.  Cost: O(p 2^p) table lookups of O(p / 8).
double best_dag(const std::vector<parent_set_list>& lists, double tol, memory_budget& budget,
                std::vector<node_set>& parents, const host_hooks& host);

}  // namespace quillet

#endif
