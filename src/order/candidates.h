// Candidate parents of the order search: for every node a short list of the
// nodes that may become its parents, chosen once from the statistics, so
// that grow-shrink screens and scores those alone instead of every
// predecessor.
//
// A node's list is what a forward selection of its regression on all the
// other allowed nodes takes (the node that lowers the residual sum most,
// given those already taken), while a pick still lowers n log(RSS) by at
// least `weakness` times what BIC charges for a parent, and at most `most`
// picks: the nodes that explain it best whatever their direction, which
// are its parents, its children and its children's other parents where the
// data show them.  The lists are then made symmetric (u is a candidate of v
// when v was picked for u), so that a hub with many children has every child
// among its candidates even when its own selection stopped early.  Forced
// parents are always parents and forbidden ones never, so neither is listed.
//
// The selection runs in double precision over the cross-products of all
// nodes; a pick replaces the running best only when its residual sum is
// lower by the factor exp(-tol / n) (a tol on the score scale), so near-ties
// go to the lower node number and the lists do not depend on the units or
// the order of the columns.
#ifndef QUILLET_ORDER_CANDIDATES_H
#define QUILLET_ORDER_CANDIDATES_H

#include <vector>

#include "graph/arc_rules.h"
#include "host/hooks.h"
#include "score/family.h"

namespace quillet {

struct candidate_settings {
    int most = 0;          // picks of a node's own selection; 0: no lists (every node a candidate)
    double weakness = 0.5; // share of BIC's charge for a parent a pick must still gain
    int strongest = 0;     // also the nodes of the largest squared correlations, this many
    bool widen = true;     // lists grow where a predecessor outside would help (order_search.h)
};

// The p x p cross-products in double, column-major: the screens' arithmetic.
// O(p^2).
std::vector<double> double_cross_products(const cross_products& stats);

// The candidate lists (index node - 1, ascending node numbers) of every node
// under `rules`, from `cov` (double_cross_products()).  Empty when
// settings.most is 0.  Polls `host` for a stop every 64 nodes (the whole
// choice takes about a second at 5000 nodes).  Cost: O(p^2 m^2) for m picks
// a node, and O(p m) memory for the lists.
std::vector<std::vector<int>> choose_candidates(const family_scorer& scorer, const arc_rules& rules,
                                                const std::vector<double>& cov,
                                                const candidate_settings& settings, double tol,
                                                const host_hooks& host);

}  // namespace quillet

#endif
