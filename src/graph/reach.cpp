// Reachability along parent or child tables and the acyclicity test of a
// single-edge operation.  Each call owns its breadth-first queue; a node enters
// the queue only when first marked, so p cells always suffice.
#include <algorithm>
#include <vector>

#include "graph/graph.h"
#include "host/guard.h"

namespace quillet {

namespace {

// Child cells masked by the reversal test hold this value and are skipped.
constexpr int MASKED_CHILD = -1;

// Puts a masked child cell back when the reversal test ends, also when the
// search inside it throws, so the table is never left masked.
class child_mask {
public:
    child_mask(int* slot, int child) : slot_(slot), child_(child) {
        if (slot_ != nullptr) *slot_ = MASKED_CHILD;
    }
    ~child_mask() {
        if (slot_ != nullptr) *slot_ = child_;
    }
    child_mask(const child_mask&) = delete;
    child_mask& operator=(const child_mask&) = delete;

private:
    int* slot_;
    int child_;
};

}  // namespace

void find_path(const int* p, const int* start, const int* table, const int* count, int* reached,
               int* n_reached) {
    const int nodes = *p;
    std::vector<int> queue(static_cast<std::size_t>(nodes > 0 ? nodes : 0));
    std::fill(reached, reached + (nodes > 0 ? nodes : 0), 0);
    std::size_t queued = 0;
    queue[queued++] = *start;
    reached[*start - 1] = 1;
    for (std::size_t taken = 0; taken < queued; ++taken) {
        const int node = queue[taken];
        for (int column = 1; column <= count[node - 1]; ++column) {
            const int member = table[cell(node, column, nodes)];
            if (reached[member - 1] != 0) continue;
            reached[member - 1] = 1;
            queue[queued++] = member;
        }
    }
    *n_reached = static_cast<int>(queued);
}

void acyclic_add(const int* p, const int* target, const int* start, const int* child_table,
                 const int* child_count, int* cycle) {
    const int nodes = *p;
    std::vector<int> queue(static_cast<std::size_t>(nodes > 0 ? nodes : 0));
    std::vector<char> visited(queue.size(), 0);
    std::size_t queued = 0;
    queue[queued++] = *start;
    visited[*start - 1] = 1;
    for (std::size_t taken = 0; taken < queued; ++taken) {
        const int node = queue[taken];
        // The target is recognised when taken, so start == target counts.
        if (node == *target) {
            *cycle = 1;
            return;
        }
        for (int column = 1; column <= child_count[node - 1]; ++column) {
            const int child = child_table[cell(node, column, nodes)];
            if (child == MASKED_CHILD || visited[child - 1] != 0) continue;
            visited[child - 1] = 1;
            queue[queued++] = child;
        }
    }
    *cycle = 0;
}

void check_acyclic(const int* p, const int* adj, int* child_table, const int* child_count,
                   const oper* move, int* invalid) {
    const int nodes = *p;
    const int from = move->from;
    const int to = move->to;
    switch (move->type) {
    case OPER_ADD:
        if (adj[cell(to, from, nodes)] == 1 || adj[cell(from, to, nodes)] == 1) {
            *invalid = 1;
        } else {
            // The new edge from -> to closes a cycle iff from is reachable from to.
            quillet::acyclic_add(p, &from, &to, child_table, child_count, invalid);
        }
        break;
    case OPER_REVERSE:
        if (adj[cell(to, from, nodes)] == 1 || adj[cell(from, to, nodes)] == 0) {
            *invalid = 1;
        } else {
            // Hide the edge being reversed: t -> f closes a cycle iff t is still
            // reachable from f along another path.
            int* slot = nullptr;
            for (int column = 1; column <= child_count[from - 1]; ++column) {
                if (child_table[cell(from, column, nodes)] == to) {
                    slot = &child_table[cell(from, column, nodes)];
                    break;
                }
            }
            child_mask mask(slot, to);
            quillet::acyclic_add(p, &to, &from, child_table, child_count, invalid);
        }
        break;
    case OPER_DELETE:
        *invalid = adj[cell(from, to, nodes)] == 0 ? 1 : 0;
        break;
    default:
        *invalid = 0;
        break;
    }
}

}  // namespace quillet

using quillet::guarded;

// Marks `start` and every node reachable from it along the rows of `table`
// (descendants via child_table, ancestors via parent_table) and counts them.
// Cost: O(p + cells visited).  Out of memory: n_reached = QUILLET_NO_MEMORY.
void find_path(const int* p, const int* start, const int* table, const int* count, int* reached,
               int* n_reached) {
    guarded([&] { quillet::find_path(p, start, table, count, reached, n_reached); },
            [&] { *n_reached = QUILLET_NO_MEMORY; });
}

// cycle = 1 when `target` is `start` or reachable from it along child rows
// (cells holding -1 skipped), else 0; stops at the target.
// Cost: O(p + cells visited).  Out of memory: cycle = QUILLET_NO_MEMORY.
void acyclic_add(const int* p, const int* target, const int* start, const int* child_table,
                 const int* child_count, int* cycle) {
    guarded([&] { quillet::acyclic_add(p, target, start, child_table, child_count, cycle); },
            [&] { *cycle = QUILLET_NO_MEMORY; });
}

// invalid = 1 when `move` is not allowed in the current graph (edge state or a
// cycle it would close), else 0; child_table is restored cell by cell.
// Cost: O(1) for deletions, otherwise O(p + cells visited).
// Out of memory: invalid = QUILLET_NO_MEMORY (non-zero, so the move is refused).
void check_acyclic(const int* p, const int* adj, int* child_table, const int* child_count,
                   const oper* move, int* invalid) {
    guarded([&] { quillet::check_acyclic(p, adj, child_table, child_count, move, invalid); },
            [&] { *invalid = QUILLET_NO_MEMORY; });
}
