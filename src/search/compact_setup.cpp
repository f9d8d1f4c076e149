// The start state of a compact search: the lists and the start graph, with
// the rules of whitelist_blacklist and adj_ini_fn read for the cells that
// exist here.
#include <vector>

#include "graph/paths.h"
#include "search/compact_state.h"

namespace quillet {

namespace {

bool marked(const int* matrix, int i, int j, int p) {
    return matrix != nullptr && matrix[cell(i, j, p)] == 1;
}

}  // namespace

int set_up_compact(compact_state& s, const int* whitelist, const int* blacklist, const int* start,
                   bool reversible_start, const search_record& record) {
    const int p = s.p();
    if (p <= 0) return 0;
    // Whitelisted arcs in cell order (head outer, tail inner), each taking a
    // history row while rows remain.  An addition is frozen when its arc or
    // the reverse is whitelisted or its arc is blacklisted.  (Additions that
    // would close a cycle with whitelisted arcs stay illegal for the whole
    // search and are found so when they would be chosen.)
    int history_rows = 0;
    for (int j = 1; j <= p; ++j) {
        for (int i = 1; i <= p; ++i) {
            if (i == j) {
                s.add_flags(i, j) = add_flag::frozen;
                continue;
            }
            if (marked(whitelist, i, j, p) || marked(whitelist, j, i, p) ||
                marked(blacklist, i, j, p))
                s.add_flags(i, j) = add_flag::frozen;
            if (!marked(whitelist, i, j, p)) continue;
            s.insert_arc(i, j, arc_flag::whitelisted | arc_flag::rev_frozen);
            if (history_rows < record.rows) {
                write_history(record.history, record.rows, history_rows, i, j, OPER_ADD);
                ++history_rows;
            }
        }
    }
    if (start == nullptr) return history_rows;

    // The start graph, on top of the whitelisted arcs: every other cell of
    // the adjacency takes the start graph's value, and an arc that would
    // close a cycle with the arcs loaded so far is left out.
    dag g = s.graph();
    path_search paths(p);
    std::vector<int> loaded_from, loaded_to;
    for (int j = 1; j <= p; ++j) {
        for (int i = 1; i <= p; ++i) {
            const index_t c = cell(i, j, p);
            if (i == j) {
                if (start[c] != 1) g.adj[c] = start[c];
                continue;
            }
            if (g.adj[c] == 1 && s.slot_of(i, j) > 0) continue;  // whitelisted
            if (start[c] != 1) {
                g.adj[c] = start[c];
                continue;
            }
            if (g.has_edge(j, i) || paths.reaches(g, j, i)) continue;
            // A blacklisted start arc is loaded like any other: it may be
            // deleted, and then added again.
            const bool rev_frozen = reversible_start
                                        ? marked(blacklist, j, i, p)
                                        : marked(blacklist, j, i, p) || marked(blacklist, i, j, p);
            s.insert_arc(i, j, rev_frozen ? arc_flag::rev_frozen : std::uint8_t{0});
            s.add_flags(i, j) = add_flag::closed;
            if (!(s.add_flags(j, i) & add_flag::frozen)) s.add_flags(j, i) |= add_flag::closed;
            loaded_from.push_back(i);
            loaded_to.push_back(j);
        }
    }
    // A start arc's reversal that a second path makes illegal is closed, so
    // it opens as soon as that path goes; a legal one stays void until a move
    // re-tests it, unless start arcs are reversible.
    for (std::size_t k = 0; k < loaded_from.size(); ++k) {
        const int i = loaded_from[k], j = loaded_to[k];
        arc_cell& a = s.arc(j, s.slot_of(i, j));
        if (a.flags & arc_flag::rev_frozen) continue;
        if (reversible_start || paths.second_path(g, i, j)) a.flags |= arc_flag::activated;
    }
    return history_rows;
}

}  // namespace quillet
