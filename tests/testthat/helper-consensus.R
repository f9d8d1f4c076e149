# Shared helpers of the consensus tests: .C wrappers of the consensus routine
# and of the learning entry point in bootstrap mode, and oracles computed in R
# alone (edge frequency scores, acyclicity, history replay).

# Calls score_gshd on a p x p x n_dag array of DAGs; returns the consensus
# adjacency, the history matrix as written and the number of rows written.
consensus_call <- function(stack, gamma, thr, maxstep = NULL, whitelist = NULL,
                           blacklist = NULL, closed_count = 0L) {
  p <- dim(stack)[1]
  n_dag <- dim(stack)[3]
  zero <- matrix(0L, p, p)
  if (is.null(maxstep)) maxstep <- p * p + 1L
  out <- .C("score_gshd", as.integer(p), as.integer(stack), as.double(gamma),
            as.integer(n_dag), as.integer(maxstep), 0L,
            as.integer(if (is.null(blacklist)) zero else blacklist),
            as.integer(if (is.null(whitelist)) zero else whitelist),
            as.double(thr), history = rep(-7L, 3 * maxstep), adj = integer(p * p),
            n_edges = -99L, as.integer(closed_count), PACKAGE = "quillet")
  list(adj = matrix(out$adj, p, p), history = matrix(out$history, maxstep, 3),
       n_edges = out$n_edges)
}

# A stack from a list of edge lists (each a two-column matrix of from, to).
consensus_stack <- function(p, dags) {
  stack <- array(0L, c(p, p, length(dags)))
  for (b in seq_along(dags)) {
    edges <- matrix(dags[[b]], ncol = 2)
    stack[cbind(edges, rep(b, nrow(edges)))] <- 1L
  }
  stack
}

# The frequency score of every ordered pair, computed from the stack in R:
# J/n_dag + K (1 - gamma/2)/n_dag with J DAGs holding i -> j and K holding j -> i.
consensus_scores <- function(stack, gamma) {
  n_dag <- dim(stack)[3]
  with_edge <- apply(stack, c(1, 2), sum)
  with_edge / n_dag + t(with_edge) * (1 - gamma / 2) / n_dag
}

# Is `target` reachable from `start` along the edges of adj?
consensus_reaches <- function(adj, start, target) {
  seen <- start
  frontier <- start
  while (length(frontier) > 0) {
    nxt <- setdiff(which(colSums(adj[frontier, , drop = FALSE]) > 0), seen)
    seen <- c(seen, nxt)
    frontier <- nxt
  }
  target %in% seen
}

# Rows 1..n_edges of a consensus history as a two-column matrix of from, to.
consensus_rows <- function(fit) fit$history[seq_len(fit$n_edges), 1:2, drop = FALSE]

# Learns one DAG per bootstrap replicate through score_interf; returns the
# p x p x n_boot stack.
consensus_bootstrap_stack <- function(data, n_boot, maxstep = 60L, thr = 0, tol = 1e-6) {
  data <- as.matrix(data)
  n <- nrow(data)
  p <- ncol(data)
  zero <- integer(p * p)
  out <- .C("score_interf", as.integer(n), as.integer(p), as.double(data), 1L, 0L,
            as.double(thr), as.double(tol), as.integer(maxstep), 0L, zero, 0L, zero, zero,
            as.integer(n_boot), 0L, 0L, double(maxstep), 0L, 0L,
            integer(3 * maxstep), adj_out = integer(p * p * n_boot), double(maxstep),
            integer(maxstep), 0L, PACKAGE = "quillet")
  array(out$adj_out, c(p, p, n_boot))
}
