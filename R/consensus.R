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
  } else if (is.list(dags) && !is.data.frame(dags) &&
             !inherits(dags, c("quillet_dag", "quillet_consensus"))) {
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
    layer <- stack[, , b]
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

# Each network of a stack replaced by two layers holding its compelled arcs
# and its reversible edges one way in the first layer and the other way in
# the second, so that arc shares over the doubled stack count a reversible
# edge half each way.
class_stack <- function(stack) {
  p <- dim(stack)[1]
  B <- dim(stack)[3]
  out <- array(0L, c(p, p, 2L * B), dimnames = list(dimnames(stack)[[1]], dimnames(stack)[[2]], NULL))
  for (b in seq_len(B)) {
    m <- cpdag_matrix(stack[, , b])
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
#' keep the graph acyclic.  With `gamma = 1` an arc found in 40\% of the
#' networks one way and in 30\% the other way scores 0.4 + 0.5 * 0.3 = 0.55.
#'
#' @param dags a `quillet_bootstrap` object, a p x p x B 0/1 array, or a list
#'   of networks in any form read by [score_dag()] (fitted networks, adjacency
#'   matrices, from/to tables, model strings), matched by node names to the
#'   nodes of the first.  Every network must be acyclic.
#' @param gamma weight of reversed arcs, in \[0, 2\].
#' @param threshold arcs must score above this.
#' @param whitelist,blacklist as in [learn_dag()]; by default those of a
#'   `quillet_bootstrap` object.
#' @param cpdag count every network by its equivalence class (see [cpdag()]):
#'   an arc the class leaves undirected counts half each way, so an arc whose
#'   direction the data cannot decide shows f(i -> j) and f(j -> i) near one
#'   half instead of the direction the searches happened to take.
#' @return a `quillet_dag`-like object of class `quillet_consensus`: `adjacency`,
#'   `arcs` (in the order they were added, with their `score` and their shares
#'   `forward` = f(from -> to) and `backward` = f(to -> from)), `frequency`
#'   (f for every ordered pair), `score` (the matrix of arc scores), `n_dag`,
#'   `gamma`, `threshold` and `nodes`.
#' @examples
#' data <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' set.seed(42)
#' boot <- bootstrap_dags(data, replicates = 20, progress = FALSE)
#' consensus_dag(boot, threshold = 0.5)
#' consensus_dag(boot, threshold = 0.5, cpdag = TRUE)
#'
#' # Any list of networks over the same nodes, in any graph form
#' fits <- list(learn_dag(data), learn_dag(data[1:100, ]), learn_dag(data[101:200, ]))
#' consensus_dag(fits, threshold = 0.6)
#' consensus_dag(list("[A][B|A][C|B]", "[A][B|A][C|B]", "[A|B][B][C|B]"))
#' @export
consensus_dag <- function(dags, gamma = 1, threshold = 0.5, whitelist = NULL, blacklist = NULL,
                          cpdag = FALSE) {
  if (inherits(dags, "quillet_bootstrap")) {
    if (is.null(whitelist)) whitelist <- dags$whitelist
    if (is.null(blacklist)) blacklist <- dags$blacklist
  }
  dags <- graph_stack(dags, "dags")
  cpdag <- check_flag(cpdag, "cpdag")
  nodes <- dimnames(dags)[[1]]
  p <- length(nodes)
  n_dag <- dim(dags)[3]
  if (cpdag) dags <- class_stack(dags)
  gamma <- check_number(gamma, "gamma", min = 0)
  if (gamma > 2) stop_arg("`gamma` must lie between 0 and 2")
  threshold <- check_number(threshold, "threshold")
  whitelist <- as_adjacency(whitelist, nodes, "whitelist", "a node of `dags`")
  blacklist <- as_adjacency(blacklist, nodes, "blacklist", "a node of `dags`")
  check_constraints(whitelist, blacklist, NULL)
  maxstep <- as.integer(p * (p - 1) + sum(whitelist) + 1L)
  out <- .C("score_gshd", p = as.integer(p), adj_stack = as.integer(dags), gamma = gamma,
            n_dag = as.integer(n_dag), maxstep = maxstep, gshd_spare = 0L,
            blacklist = as.integer(blacklist), whitelist = as.integer(whitelist),
            gshd_thr = threshold, oper_history = integer(maxstep * 3L),
            adj = integer(p * p), n_edges = 0L, closed_count = 0L, PACKAGE = "quillet")
  if (out$n_edges == -1L) stop("quillet could not obtain the memory for the consensus", call. = FALSE)
  adj <- matrix(out$adj, p, p, dimnames = list(nodes, nodes))
  hist <- matrix(out$oper_history, ncol = 3)[seq_len(out$n_edges), , drop = FALSE]
  freq <- rowMeans(dags, dims = 2)
  dimnames(freq) <- list(nodes, nodes)
  score <- freq + (1 - gamma / 2) * t(freq)
  arc <- hist[, 1:2, drop = FALSE]
  arcs <- data.frame(from = nodes[arc[, 1]], to = nodes[arc[, 2]], score = score[arc],
                     forward = freq[arc], backward = freq[arc[, 2:1, drop = FALSE]],
                     whitelisted = whitelist[arc] == 1L, stringsAsFactors = FALSE)
  structure(list(adjacency = adj, arcs = arcs, frequency = freq, score = score,
                 n_dag = n_dag, gamma = gamma, threshold = threshold, cpdag = cpdag,
                 nodes = nodes),
            class = "quillet_consensus")
}

#' @rdname consensus_dag
#' @param x a `quillet_consensus` object.
#' @param ... unused.
#' @export
print.quillet_consensus <- function(x, ...) {
  cat(sprintf("consensus of %d networks%s (gamma %g, threshold %g): %d arcs\n",
              x$n_dag, if (isTRUE(x$cpdag)) ", counted over their equivalence classes" else "",
              x$gamma, x$threshold, nrow(x$arcs)))
  a <- x$arcs
  if (nrow(a)) {
    cat(sprintf("arc score = f(from -> to) + %g * f(to -> from), compared with the threshold\n",
                1 - x$gamma / 2))
    width <- max(nchar(paste(a$from, a$to)) + 4)
    label <- formatC(paste0(a$from, " -> ", a$to), width = -width)
    cat(sprintf("  %s score %.2f = %.2f + %g * %.2f%s", label, a$score, a$forward,
                1 - x$gamma / 2, a$backward, ifelse(a$whitelisted, "  (whitelisted)", "")),
        sep = "\n")
  }
  invisible(x)
}
