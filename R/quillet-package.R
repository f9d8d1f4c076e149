#' quillet: structure learning of Gaussian Bayesian networks
#'
#' quillet learns the directed acyclic graph (DAG) of a Gaussian Bayesian
#' network from an n x p matrix of continuous observations: the optimum of the
#' score by an exact search where the network is small enough, and elsewhere by
#' a search over orders of the nodes followed by greedy hill climbing over
#' single-arc moves (see the Methods section of [learn_dag()]). The searches
#' run in compiled code; the R functions check the inputs, call them and wrap
#' their results.
#'
#' @section The score:
#' Every node is scored by the ordinary least-squares regression of its column
#' on the columns of its parents plus an intercept. With RSS the residual sum
#' of squares, n the number of rows and k the number of parents, the node
#' score is
#' \deqn{n \log(RSS/n) + k \log(n)}{n * log(RSS/n) + k * log(n)}
#' for `score = "bic"` and \eqn{n \log(RSS/n)}{n * log(RSS/n)} for
#' `score = "loglik"`. The score of a graph is the sum of its node scores, and
#' **lower is better**.
#'
#' This is the usual BIC, \eqn{-2 \log L + d \log(n)}{-2 log L + d log(n)},
#' with the terms that no graph can change left out: `BIC(lm(y ~ parents))`
#' of a node equals its score plus \eqn{n(1 + \log 2\pi) + 2\log(n)}{n (1 +
#' log(2 pi)) + 2 log(n)} (the Gaussian constant, and the intercept and the
#' residual variance that every node has). Differences between graphs over the
#' same data are therefore exactly differences of BIC, and a move is an
#' improvement when it lowers the score. [fit_dag()] fits a network's
#' parameters and gives its `logLik()` and `BIC()`, and states the same
#' relation for a whole network. The score counts each parent once, so
#' graphs of one equivalence class (same skeleton and v-structures) score the
#' same.
#'
#' Other penalties replace k log(n) (`penalty` of [learn_dag()],
#' [bootstrap_dags()], [score_dag()] and [cv_dag()]):
#' * `"aic"`: 2k, Akaike's criterion; `AIC()` of [fit_dag()] is this score
#'   plus \eqn{p n (1 + \log 2\pi) + 4p}{p n (1 + log(2 pi)) + 4 p}.
#' * `"ebic"`: the extended BIC of a regression that chooses k of the other
#'   p - 1 nodes as parents (Chen and Chen, Biometrika 2008),
#'   \eqn{k \log(n) + 2 \gamma \log{p - 1 \choose k}}{k log(n) + 2 gamma
#'   log(choose(p - 1, k))}, which also pays for the number of parent sets
#'   of size k and keeps graphs over many nodes sparse.
#' * `"ebic_fd"`: the extended BIC in the form Foygel and Drton (NIPS 2010)
#'   give for a graph with |E| edges over p nodes, \eqn{|E| \log(n) + 4
#'   \gamma |E| \log(p)}{|E| log(n) + 4 gamma |E| log(p)}, counted here per
#'   node: \eqn{k (\log(n) + 4 \gamma \log(p))}{k (log(n) + 4 gamma
#'   log(p))}.  Their 4 gamma log(p) per edge approximates 2 gamma
#'   log(choose(p(p - 1)/2, |E|)), the number of graphs with |E| edges,
#'   where `"ebic"` counts the parent sets of each node; for small k
#'   relative to p, `"ebic"` pays about half as much as `"ebic_fd"` for the
#'   same gamma (2 gamma k log(p) against 4 gamma k log(p)).
#' * a number c: \eqn{c k \log(n)}{c k log(n)}, any multiple of BIC's
#'   penalty.
#'
#' bnlearn scores a Gaussian network on the log-likelihood scale, where
#' higher is better (its `bic-g` and `aic-g` are, up to terms every graph
#' shares, about -1/2 times `"bic"` and `"aic"` here).  Its documentation names `ebic-g` the extended
#' BIC of Foygel and Drton (2010), with the coefficient `gamma` (0.5 by
#' default): that is the form of `"ebic_fd"`, while `"ebic"` is the per-node
#' form above, which pays less for the same gamma.  (bnlearn cannot be
#' installed where this package is developed, so no `ebic-g` value of
#' bnlearn's own was compared with ours; `"ebic_fd"` is tested against
#' Foygel and Drton's formula.)
#'
#' Every regression is solved from the means and centred cross-products of
#' the columns, formed once per learn in one pass over the data (summed in
#' double over short blocks of rows and in extended precision across them);
#' the data checks, every search of a learn and the node scores of its result
#' read them, so the cost of a search no longer grows with the number of
#' rows. Being centred, they keep the spread of a column whatever its mean:
#' a column of timestamps or coordinates that varies by a millionth of its
#' value scores as its deviations from the mean do.
#'
#' A regression that cannot be solved (a constant parent, or one that the
#' other parents explain up to a share of 1e-12 of its centred sum of
#' squares) and a fit that leaves at most a share of 1e-13 of the node's
#' centred sum of squares get stand-in scores inside the search; the scores
#' returned to R show them as `NA` and `-Inf`. Both shares are free of the
#' units and of the means of the columns, and a column counts as constant
#' only when all its values are equal.
#'
#' @section The search:
#' The exact search ([learn_dag()] with `method = "exact"`, the default on
#' small networks) finds the DAG of least score over every DAG the
#' constraints allow, by dynamic programming over the subsets of the nodes;
#' the order search (`method = "order"`) moves nodes through an order of them,
#' each order implying a DAG, and hands its best DAG to the hill climbing.
#' The hill climbing (`method = "climb"`) starts from the empty graph (or
#' `start`, or the order search's graph), evaluates every
#' open move (adding, deleting or reversing one arc without making a cycle)
#' and makes the one that lowers the score most, until no move lowers it by
#' more than `threshold` or `max_steps` moves are made. With `temperature` the
#' move of every step is drawn at random, better moves being likelier; with
#' `restarts` the result is perturbed by `perturb` random moves and climbed
#' again, keeping the best graph found. [bootstrap_dags()] repeats the search
#' on resamples of the rows and [consensus_dag()] combines the resulting
#' networks by how often they hold each arc.
#'
#' @section The cache:
#' A move changes the parents of one node (two for a reversal), so the score
#' change of every other move stays valid. The search keeps the score change
#' of every candidate move in a cache and after each move recomputes only the
#' entries whose regressions involve a node whose parents changed, and the
#' cycle tests the move can have changed. A step costs a few regressions
#' instead of one per candidate, which is what makes searches over many nodes
#' fast.
#'
#' @section Constraints:
#' `whitelist` arcs are put into the graph before the search and are never
#' removed or reversed; `blacklist` arcs are never added. Both are given as a
#' p x p 0/1 matrix or as a table of `from` and `to` node names. An arc may
#' not be on both lists, the whitelist may not hold an arc in both directions
#' or a cycle, and a start graph must be acyclic, keep clear of the blacklist
#' and form no cycle with the whitelist. `tiers` (an order of groups of
#' nodes, such as time points) adds to the blacklist every arc into an
#' earlier tier, and `max_parents` bounds the parents of every node.
#'
#' @section Reproducibility:
#' Random draws (weighted moves, restarts, resamples) come from R's random
#' number generator, so `set.seed()` reproduces every result. The searches
#' that are not random by request (the exact search, the order search, the
#' climb over several node orders) draw nothing from it: they give the same
#' graph on every call.
#'
#' @examples
#' fit <- learn_dag(ecology)
#' fit
#'
#' # A node's score and BIC() of its regression differ by a constant
#' parents <- fit$arcs$from[fit$arcs$to == "plant_growth"]
#' model <- lm(reformulate(c("1", parents), "plant_growth"), data = ecology)
#' n <- nrow(ecology)
#' BIC(model) - fit$node_score[["plant_growth"]]
#' n * (1 + log(2 * pi)) + 2 * log(n)
#' @keywords internal
#' @useDynLib quillet, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
