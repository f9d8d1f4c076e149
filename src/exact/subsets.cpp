// The dynamic programme over node subsets (see subsets.h).
#include "exact/subsets.h"

#include <cmath>
#include <limits>

#include "host/hooks.h"
#include "score/score.h"

namespace quillet {

// One double and one byte for each of the 2^p sets: for p = 3, 8 * 9 = 72 bytes. The power is
// formed in floating point, so a large p cannot overflow an integer here.
double subset_table_bytes(int p) {
    return std::ldexp(1.0, p) * static_cast<double>(sizeof(double) + sizeof(unsigned char));
}

// Fills the tables upwards from the empty set, then follows the sinks down from the full set.
// lists[j - 1] must belong to node j; with no DAG the result is infinity and every entry of
// parents stays 0.
double best_dag(const std::vector<parent_set_list>& lists, double tol, memory_budget& budget,
                std::vector<node_set>& parents, const host_hooks& host) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const int p = static_cast<int>(lists.size());
    parents.assign(static_cast<std::size_t>(p), 0);
    if (p == 0) return 0.0;
    const std::size_t subsets = std::size_t{1} << p;
    // Charged before the vectors exist, so tables beyond the limit throw without being allocated.
    budget.take(subset_table_bytes(p));
    std::vector<double> best(subsets, infinity);
    std::vector<unsigned char> sink(subsets, 0);  // the sink's node number; 0: no DAG
    best[0] = 0.0;
    // Dropping a member gives a smaller number, so counting upwards finds best[others] already
    // final.
    for (node_set set = 1; set < subsets; ++set) {
        if ((set & 0xfff) == 0) check_interrupt(host);
        double least = infinity;
        int least_sink = 0;
        for (node_set rest = set; rest != 0; rest &= rest - 1) {
            const int member = __builtin_ctzll(rest);
            const node_set others = set & ~(node_set{1} << member);
            const double before = best[others];
            if (!(before < infinity)) continue;
            const parent_set_list& list = lists[static_cast<std::size_t>(member)];
            const long chosen = list.best_within(others);
            if (chosen < 0) continue;
            const double total = before + list.scores[static_cast<std::size_t>(chosen)];
            if (beats(total, least, tol)) {
                least = total;
                least_sink = member + 1;
            }
        }
        best[set] = least;
        sink[set] = static_cast<unsigned char>(least_sink);
        // Every subset of the first k nodes is done once `set` is 2^k - 1:
        // a layer, with the best score of a DAG on those nodes.
        if ((set & (set + 1)) == 0 && reports_progress(host)) {
            progress_note note;
            note.stage = "exact search: subsets of the first";
            note.index = __builtin_popcountll(set);
            note.count = p;
            note.unit = "nodes";
            note.score = least;
            report_progress(host, note);
        }
    }
    const double total = best[subsets - 1];
    // Must precede the walk: a set without a DAG has sink 0, which is no node.
    if (!(total < infinity)) return infinity;
    for (node_set set = subsets - 1; set != 0;) {
        const int node = sink[set];
        const node_set rest = set & ~node_bit(node);
        const parent_set_list& list = lists[static_cast<std::size_t>(node) - 1];
        // The same lookup as in the forward pass, so it finds the same set and no index need be
        // stored. For example, sink[7] = 2 looks within set 5 (nodes 1 and 3), then continues from
        // sink[5].
        parents[static_cast<std::size_t>(node) - 1] =
            list.sets[static_cast<std::size_t>(list.best_within(rest))];
        set = rest;
    }
    return total;
}

}  // namespace quillet
