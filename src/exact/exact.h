// The exact search: the DAG of least total score among those the arc rules
// allow, by dynamic programming over the subsets of the nodes.
//
// A DAG has a sink, a node without children; removing it leaves a DAG on the
// other nodes.  So the best score of a DAG on a node set W is
//   best(W) = min over v in W of best(W \ v) + bps_v(W \ v),
// where bps_v(U) is the best score of v on a parent set within U
// (Silander and Myllymaki, UAI 2006).  Two parts:
//   parent sets  for every node, the parent sets an optimal DAG may give it:
//                those that score better than each of their own subsets (any
//                other is never needed, a subset does at least as well),
//                found by a search over sets that skips the branches a score
//                bound proves unneeded, and a table of the first of them
//                within every set of the node's candidates
//                (exact/parent_sets.h);
//   subsets      best(W) for every subset W after its subsets, one score and
//                one sink byte each; the optimal DAG is read back from the
//                sinks (exact/subsets.h).
// Cost: O(p 2^p) table lookups and O(p^2 2^p) table passes; about
// 9 2^p + 2 p 2^(p-1) bytes (less with forbidden arcs); plus the parent-set
// search, which the bound keeps below the sum over nodes of the sets of at
// most max_parents parents it may have to visit, and which runs a node a
// thread on settings.threads threads (most of the time up to 22 nodes).
//
// Ties: of candidates within `tol` of each other the first wins, with sinks
// visited in increasing node number and parent sets ordered by score, then by
// size, then by their smallest differing node.  The caller gives the columns
// in an order that does not depend on the data's layout (by node name), so
// the result is the same for every column order and every unit.
#ifndef QUILLET_EXACT_EXACT_H
#define QUILLET_EXACT_EXACT_H

#include <limits>
#include <vector>

#include "graph/arc_rules.h"
#include "host/hooks.h"
#include "host/status.h"
#include "score/family.h"

namespace quillet {

// What a problem of the exact search costs before it runs: peak memory of
// the subset tables and a typical share for the parent sets, and the time the
// cost model predicts on this machine's calibration (bench/exact.R).
struct exact_estimate {
    double bytes = 0;         // peak memory, bytes
    double seconds = 0;       // predicted time
    double subsets = 0;       // 2^p node sets of the dynamic programme
    double parent_sets = 0;   // parent sets the search may have to visit, all nodes
};

// The most nodes the subset tables can index (node sets are 64-bit words).
constexpr int exact_most_nodes = 63;

// The estimate for p nodes where node j (1-based, j - 1 in the arrays) has
// candidates[j-1] allowed parents (forced ones included), forced[j-1] of them
// forced, at most max_parents parents (negative: no limit), n observations.
// O(p^2).
exact_estimate estimate_exact(int p, const int* candidates, const int* forced, int max_parents,
                              double n);
// The same for the candidates the arc rules leave.  O(p^2).
exact_estimate estimate_exact(const arc_rules& rules, double n);

struct exact_settings {
    double tol = 1e-6;  // a candidate wins only when lower by at least this
    double memory_limit = std::numeric_limits<double>::infinity();  // bytes
    double time_limit = std::numeric_limits<double>::infinity();    // seconds
    // The most threads the search may run on (parallel/workers.h); the
    // graph is the same for every count.
    int threads = 1;
    const host_hooks* host = nullptr;  // polled for a stop, told of progress; every search needs one
};

// The statuses of the exact search: ok, refused (the estimate is beyond a
// limit; nothing was allocated), infeasible (no DAG keeps the rules with a
// solvable fit at every node), over_limit (the parent sets outgrew the
// memory limit while collected), no_memory, interrupted, internal_error.
struct exact_result {
    engine_status status = engine_status::ok;
    fault_text fault;  // of an internal error
    exact_estimate estimate;
    std::vector<int> adjacency;       // p x p, [i,j] = 1 for the arc i -> j (column-major)
    std::vector<double> node_score;   // p: each node on its parents
    double score = 0;                 // their sum
    // Counters of the run.
    double families_scored = 0;   // parent sets whose score was formed
    double parent_sets_kept = 0;  // of these, those an optimal DAG may use
    double bytes_used = 0;        // peak bytes of the search's own tables
    double seconds = 0;           // wall time of the search
    double seconds_parent_sets = 0;  // of which collecting the parent sets
    double seconds_subsets = 0;      // and the subset programme
};

// The optimal DAG for the scorer's node scores under the arc rules: whitelisted
// arcs in every candidate parent set of their child, no blacklisted arc, at
// most rules.max_parents parents.  Refuses (status refused) when the estimate
// is beyond settings' limits, before allocating anything of the problem's
// size.  Polls settings.host for a stop at safe points.  Never throws: every
// failure comes back as a status, with the outputs of a successful run only
// when the status is ok.  Cost: see the top of this file.
void exact_search(const family_scorer& scorer, const arc_rules& rules,
                  const exact_settings& settings, exact_result& result) noexcept;

}  // namespace quillet

#endif
