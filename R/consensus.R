# The consensus network of a collection of networks, and the stack of
# adjacency matrices that both the consensus and the arc strengths read.

# Turns a collection of networks into a named p x p x B 0/1 integer array:
# a `quillet_bootstrap` object, a p x p x B array (row and column names, when
# given, must agree), or a list of networks in any graph form, each matched
# by node names to the nodes of the first.  Every network must be acyclic.
graph_stack <- function(dags, arg = "dags") {
  if (inherits(dags, "quillet_bootstrap")) dags <- dags$dags
  if (is.character(dags) && !is.matrix(dags) && length(dags) > 1) dags <- as.list(dags)
  if (is.array(dags) && length(dim(dags)) == 3) {
    d <- dim(dags)
    if (d[1] != d[2]) stop_arg("`", arg, "` must be a p x p x B array of adjacency matrices")
    if (d[3] < 1) stop_arg("`", arg, "` holds no network")
    if (anyNA(dags) || !all(dags %in% c(0, 1))) stop_arg("`", arg, "` must hold only 0 and 1")
    rn <- dimnames(dags)[[1]]
    cn <- dimnames(dags)[[2]]
    if (!is.null(rn) && !is.null(cn) && !identical(rn, cn)) {
      stop_arg("the row names of `", arg, "` differ from its column names; each network ",
               "needs the same nodes in the same order on both")
    }
    nodes <- if (!is.null(rn)) rn else if (!is.null(cn)) cn else paste0("V", seq_len(d[1]))
    if (anyDuplicated(nodes)) {
      stop_arg("`", arg, "` names node `", nodes[anyDuplicated(nodes)], "` twice")
    }
    stack <- array(as.integer(dags), d, dimnames = list(nodes, nodes, NULL))
  } else if (is.list(dags) && !is.data.frame(dags) && !is_bn(dags) &&
             !inherits(dags, c("quillet_dag", "quillet_consensus", "quillet_fit"))) {
    if (!length(dags)) stop_arg("`", arg, "` is empty")
    nodes <- graph_nodes(dags[[1]], sprintf("%s[[1]]", arg))
    layers <- lapply(seq_along(dags), function(b) {
      as_adjacency(dags[[b]], nodes, sprintf("%s[[%d]]", arg, b),
                 sprintf("a node of `%s[[1]]`", arg))
    })
    stack <- array(unlist(layers, use.names = FALSE), c(length(nodes), length(nodes), length(dags)),
                   dimnames = list(nodes, nodes, NULL))
  } else {
    stop_arg("`", arg, "` must be a bootstrap result, a p x p x B array of adjacency ",
             "matrices or a list of networks")
  }
  for (b in seq_len(dim(stack)[3])) {
    layer <- stack_layer(stack, b)
    if (any(diag(layer) != 0)) {
      stop_arg("network ", b, " of `", arg, "` has an arc from `",
               nodes[which(diag(layer) != 0)[1]], "` to itself (a self-loop)")
    }
    cyc <- find_cycle(layer)
    if (!is.null(cyc)) {
      stop_arg("network ", b, " of `", arg, "` is not acyclic: it has a directed cycle ",
               "through `", cyc, "`")
    }
  }
  stack
}

# Network `b` of a stack as a p x p matrix, also for one node (where
# `stack[, , b]` would drop to a number).
stack_layer <- function(stack, b) {
  p <- dim(stack)[1]
  matrix(stack[, , b], p, p, dimnames = dimnames(stack)[1:2])
}

# Each network of a stack replaced by two layers holding its compelled arcs
# and its reversible edges one way in the first layer and the other way in
# the second, so that arc shares over the doubled stack count a reversible
# edge half each way.
class_stack <- function(stack) {
  p <- dim(stack)[1]
  B <- dim(stack)[3]
  out <- array(0L, c(p, p, 2L * B), dimnames = list(dimnames(stack)[[1]], dimnames(stack)[[2]], NULL))
  for (b in seq_len(B)) {
    m <- cpdag_matrix(stack_layer(stack, b))
    both <- m == 1L & t(m) == 1L
    one_way <- m == 1L & !both
    out[, , 2L * b - 1L] <- (one_way | (both & upper.tri(m))) * 1L
    out[, , 2L * b] <- (one_way | (both & lower.tri(m))) * 1L
  }
  out
}

#' Consensus network of a collection of networks
#'
#' Scores every arc i -> j by f(i -> j) + (1 - gamma/2) f(j -> i), where f is
#' the share of networks holding an arc, inserts the whitelisted arcs, then
#' adds arcs in decreasing score order while they score above `threshold` and
#' keep the graph acyclic.  With `gamma = 1` an arc found in 40 percent of
#' the networks one way and in 30 percent the other way scores
#' 0.4 + 0.5 * 0.3 = 0.55.
#'
#' By default (`cpdag = TRUE`) the shares are counted over the equivalence
#' classes of the networks, as [arc_strength()], `print()`, `summary()` and
#' `plot()` of a bootstrap result count them: an edge whose direction the
#' data cannot decide counts half each way, and the printout marks an arc
#' added with equal shares both ways as "direction undecided".  Such a tie
#' is settled the way the consensus of the networks as learned
#' (`cpdag = FALSE`) orders the nodes, so that the consensus of identical
#' networks is that network.
#'
#' @section Estimated threshold:
#' With `threshold = "estimate"` the threshold is estimated from the scores
#' as Scutari and Nagarajan (2013) estimate the significance of arc
#' strengths.  Were every pair of nodes found joined in all networks or in
#' none, the empirical distribution function of the pair scores, F, would be
#' the step function that is t on \eqn{[0, 1)}{[0, 1)} (t being the share of
#' pairs never joined) and 1 at 1.  The estimate of t is the value that
#' brings that step function closest to F in the L1 norm, the
#' integral of \eqn{|F(x) - t|}{|F(x) - t|} over \eqn{[0, 1]}{[0, 1]} (the
#' smallest such t when several are closest), and the threshold is the
#' t-quantile of the scores, \eqn{F^{-1}(t)}{F^-1(t)}: arcs scoring above it
#' are kept.  The scores are those of the better direction of every pair of
#' nodes (pairs no network joins included); with `gamma = 0` they are the
#' shares of networks joining each pair, the arc strengths of the paper.
#' The estimate is in the result's `threshold`.
#'
#' Scutari, M. and Nagarajan, R. (2013). Identifying significant edges in
#' graphical models of molecular networks. Artificial Intelligence in
#' Medicine 57(3), 207-217.
#'
#' @param dags a `quillet_bootstrap` object, a p x p x B 0/1 array, or a list
#'   of networks in any form read by [score_dag()] (fitted networks, adjacency
#'   matrices, from/to tables, model strings, igraph graphs, bnlearn `bn`
#'   objects), matched by node names to the nodes of the first.  Every
#'   network must be acyclic.
#' @param gamma how little the reverse of an arc counts, in \[0, 2\]: a
#'   network holding j -> i adds 1 - gamma/2 of its share to the score of
#'   i -> j, so `gamma = 0` counts the reverse as much as the arc itself,
#'   `gamma = 1` half as much and `gamma = 2` not at all; a larger gamma
#'   weighs it less.
#' @param threshold arcs must score above this number; or `"estimate"` to
#'   estimate it from the scores (see the section Estimated threshold).
#' @param whitelist,blacklist as in [learn_dag()]; by default those of a
#'   `quillet_bootstrap` object.
#' @param cpdag count every network by its equivalence class (see [cpdag()]),
#'   the default: an arc the class leaves undirected counts half each way, so
#'   an arc whose direction the data cannot decide shows f(i -> j) and
#'   f(j -> i) near one half instead of the direction the searches happened
#'   to take.  `FALSE` counts the networks as they are.
#' @return a `quillet_dag`-like object of class `quillet_consensus`: `adjacency`,
#'   `arcs` (in the order they were added, with their `score`, their shares
#'   `forward` = f(from -> to) and `backward` = f(to -> from), `whitelisted`
#'   and `undecided`, equal shares both ways), `frequency` (f for every
#'   ordered pair), `score` (the matrix of arc scores), `n_dag`, `gamma`,
#'   `threshold` (the number used), `estimated` (whether it was estimated),
#'   `cpdag` and `nodes`.
#' @examples
#' data <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' set.seed(42)
#' boot <- bootstrap_dags(data, replicates = 20, progress = FALSE)
#' consensus_dag(boot, threshold = 0.5)
#' consensus_dag(boot, threshold = 0.5, cpdag = FALSE)
#' consensus_dag(boot, threshold = "estimate")
#'
#' # Any list of networks over the same nodes, in any graph form
#' fits <- list(learn_dag(data), learn_dag(data[1:100, ]), learn_dag(data[101:200, ]))
#' consensus_dag(fits, threshold = 0.6)
#' consensus_dag(list("[A][B|A][C|B]", "[A][B|A][C|B]", "[A|B][B][C|B]"), cpdag = FALSE)
#' @export
consensus_dag <- function(dags, gamma = 1, threshold = 0.5, whitelist = NULL, blacklist = NULL,
                          cpdag = TRUE) {
  if (inherits(dags, "quillet_bootstrap")) {
    if (is.null(whitelist)) whitelist <- dags$whitelist
    if (is.null(blacklist)) blacklist <- dags$blacklist
  }
  dags <- graph_stack(dags, "dags")
  cpdag <- check_flag(cpdag, "cpdag")
  nodes <- dimnames(dags)[[1]]
  p <- length(nodes)
  n_dag <- dim(dags)[3]
  learned <- dags
  if (cpdag) dags <- class_stack(dags)
  gamma <- check_number(gamma, "gamma", min = 0)
  if (gamma > 2) stop_arg("`gamma` must lie between 0 and 2")
  estimated <- identical(threshold, "estimate")
  freq <- rowMeans(dags, dims = 2)
  dimnames(freq) <- list(nodes, nodes)
  score <- freq + (1 - gamma / 2) * t(freq)
  threshold <- if (estimated) estimate_threshold(pmax(score, t(score))[upper.tri(score)]) else
    check_threshold(threshold)
  whitelist <- as_adjacency(whitelist, nodes, "whitelist", "a node of `dags`")
  blacklist <- as_adjacency(blacklist, nodes, "blacklist", "a node of `dags`")
  check_constraints(whitelist, blacklist, NULL)
  # Of two arcs with equal scores the core adds the one into the node that
  # comes first.  Counted over classes, the two directions of an edge the
  # classes leave undirected tie; the nodes then go to the core children
  # first in the consensus of the networks as learned, so that a tie is
  # settled the way most networks took it (and the consensus of identical
  # networks is that network).
  perm <- seq_len(p)
  if (cpdag) {
    as_learned <- gshd_consensus(learned, gamma, threshold, whitelist, blacklist)
    perm <- rev(topological_order(as_learned$adjacency))
  }
  out <- gshd_consensus(dags[perm, perm, , drop = FALSE], gamma, threshold,
                        whitelist[perm, perm, drop = FALSE], blacklist[perm, perm, drop = FALSE])
  back <- order(perm)
  adj <- out$adjacency[back, back, drop = FALSE]
  dimnames(adj) <- list(nodes, nodes)
  hist <- out$history
  hist[, 1:2] <- perm[hist[, 1:2]]
  arc <- hist[, 1:2, drop = FALSE]
  arcs <- data.frame(from = nodes[arc[, 1]], to = nodes[arc[, 2]], score = score[arc],
                     forward = freq[arc], backward = freq[arc[, 2:1, drop = FALSE]],
                     whitelisted = whitelist[arc] == 1L, stringsAsFactors = FALSE)
  arcs$undecided <- !arcs$whitelisted & abs(arcs$forward - arcs$backward) < 1e-12
  structure(list(adjacency = adj, arcs = arcs, frequency = freq, score = score,
                 n_dag = n_dag, gamma = gamma, threshold = threshold, estimated = estimated,
                 cpdag = cpdag, nodes = nodes),
            class = "quillet_consensus")
}

# The core's consensus of a p x p x B stack: its adjacency and the rows of
# its history (arcs in the order added, as node indices).
gshd_consensus <- function(stack, gamma, threshold, whitelist, blacklist) {
  p <- dim(stack)[1]
  maxstep <- as.integer(p * (p - 1) + sum(whitelist) + 1L)
  out <- .C("score_gshd", p = as.integer(p), adj_stack = as.integer(stack), gamma = gamma,
            n_dag = as.integer(dim(stack)[3]), maxstep = maxstep, gshd_spare = 0L,
            blacklist = as.integer(blacklist), whitelist = as.integer(whitelist),
            gshd_thr = threshold, oper_history = integer(maxstep * 3L),
            adj = integer(p * p), n_edges = 0L, closed_count = 0L, PACKAGE = "quillet")
  c_result(out$n_edges, "for the consensus")
  list(adjacency = matrix(out$adj, p, p),
       history = matrix(out$oper_history, ncol = 3)[seq_len(out$n_edges), , drop = FALSE])
}

check_threshold <- function(threshold) {
  if (is.character(threshold)) {
    stop_arg("`threshold` must be a number or \"estimate\", not \"", threshold[1], "\"")
  }
  check_number(threshold, "threshold")
}

# The threshold on `scores` (one per pair of nodes) estimated by the L1 fit of
# Scutari and Nagarajan (2013): the empirical distribution function F of the
# scores is a step function on [0, 1] that takes the value v_i on an interval
# of length w_i; the step function equal to t on [0, 1) is closest to it in
# L1 at a weighted median t of the v_i, and the threshold is the quantile
# F^-1(t), the smallest score at which F reaches t.  The scores lie in
# [0, 1] (the two shares of a pair add up to at most 1); rounding beyond
# that is clipped.  O(k log k) for k pairs.
estimate_threshold <- function(scores) {
  if (!length(scores)) return(0)
  s <- sort(pmin(pmax(scores, 0), 1))
  at <- unique(s)
  cdf <- findInterval(at, s) / length(s)
  value <- c(0, cdf)
  width <- diff(c(0, at, 1))
  # The smallest t at which the widths of the values up to t reach one half.
  t <- value[order(value)][which(cumsum(width[order(value)]) >= 0.5 - 1e-12)[1]]
  if (t <= 0) return(0)
  at[which(cdf >= t - 1e-12)[1]]
}

#' @rdname consensus_dag
#' @param x a `quillet_consensus` object.
#' @param n the most arcs listed, strongest first (see [print.quillet_dag()]).
#' @param ... unused.
#' @export
print.quillet_consensus <- function(x, n = NULL, ...) {
  n <- print_limit(n)
  cat(sprintf("consensus of %d networks%s (gamma %g, threshold %s): %d arcs\n",
              x$n_dag, if (isTRUE(x$cpdag)) ", counted over their equivalence classes" else "",
              x$gamma, if (isTRUE(x$estimated)) sprintf("%.3g, estimated", x$threshold) else
                format(x$threshold), nrow(x$arcs)))
  a <- x$arcs[shown_items(nrow(x$arcs), n), , drop = FALSE]
  if (nrow(a)) {
    cat(sprintf("arc score = f(from -> to) + %g * f(to -> from), compared with the threshold\n",
                1 - x$gamma / 2))
    width <- max(nchar(paste(a$from, a$to)) + 4)
    label <- formatC(paste0(a$from, " -> ", a$to), width = -width)
    note <- ifelse(a$whitelisted, "  (whitelisted)",
                   ifelse(a$undecided %in% TRUE, "  direction undecided", ""))
    cat(sprintf("  %s score %.2f = %.2f + %g * %.2f%s", label, a$score, a$forward,
                1 - x$gamma / 2, a$backward, note), sep = "\n")
  }
  cat_rest(nrow(a), nrow(x$arcs), "arcs", "x$arcs holds them")
  invisible(x)
}
