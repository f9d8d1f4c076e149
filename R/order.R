# Node orders for the search.  The hill climb breaks exact ties between moves
# by the positions of the nodes (of two equal additions a -> b and b -> a the
# one into the earlier node wins), so the graph it finds depends on the order
# of the columns.  Here the columns are put into an order computed from the
# data before the search and the result is mapped back by node name, so the
# learned graph is the same whatever the order and units of the columns.
# Several orders can be searched and the best result kept.

# The statistics a stable order can be built from, all functions of the
# correlation matrix only (so neither column positions nor units change them).
# Nodes are placed in increasing order of the statistic; the "-" forms of a
# statistic would simply reverse it and are kept apart as their own names.
#   strength    sum of squared correlations with the other nodes
#   r2          share of the node's variance explained by all other nodes
#   partial     sum of squared partial correlations with the other nodes
order_statistics <- c("strength", "strength_desc", "r2", "r2_desc",
                      "partial", "partial_desc")

# Correlation matrix of `data` with the correlations of a constant column set
# to 0, and a tiny ridge when it is singular so its inverse exists.  `r`: the
# correlation matrix of `data` when it is known already.
order_correlation <- function(data, r = NULL) {
  if (is.null(r)) r <- column_correlation(data)
  r[is.na(r)] <- 0
  diag(r) <- 1
  r
}

order_precision <- function(r) {
  p <- ncol(r)
  inv <- tryCatch(solve(r), error = function(e) NULL)
  if (is.null(inv) || any(!is.finite(inv)) || any(diag(inv) <= 0)) {
    inv <- solve(r + diag(1e-6, p))
  }
  inv
}

# The statistic of every node (one number per column of `data`).
# Cost: O(n p^2) for the correlations, O(p^3) for an inverse.
node_order_statistic <- function(data, statistic, correlation = NULL) {
  base <- sub("_desc$", "", statistic)
  r <- order_correlation(data, correlation)
  value <- switch(base,
    strength = rowSums(r^2) - 1,
    r2 = 1 - 1 / diag(order_precision(r)),
    partial = {
      inv <- order_precision(r)
      s <- sqrt(diag(inv))
      rowSums((inv / outer(s, s))^2) - 1
    })
  if (statistic != base) -value else value
}

# Positions of the columns of `data` in the stable order: increasing
# statistic, exact ties by node name.  The statistic is rounded to 10
# significant digits first, so that values equal in exact arithmetic but
# apart by rounding (after a permutation or rescaling of the columns) count
# as ties and fall to the names.
stable_node_order <- function(data, statistic, correlation = NULL) {
  value <- signif(node_order_statistic(data, statistic, correlation), 10)
  order(value, colnames(data), method = "radix")
}

check_order <- function(order) {
  choices <- c(order_statistics, "given")
  if (!is.character(order) || length(order) < 1 || is.na(order[1]) ||
      !(order[1] %in% choices)) {
    stop_arg("`order` must be one of ", paste0("\"", choices, "\"", collapse = ", "))
  }
  order[1]
}

# Number of orders searched by default: several for an order computed from
# the data, one for the columns as given (the plain search).
default_orders <- 12L

check_orders <- function(orders, order) {
  if (is.null(orders)) return(if (order == "given") 1L else default_orders)
  check_count(orders, "orders", min = 1L)
}

# The search arguments with the nodes put in the order `perm` (positions of
# the original columns): data columns, node names and every node-indexed
# matrix are permuted together.
permute_search_arguments <- function(args, perm) {
  args$data <- args$data[, perm, drop = FALSE]
  args$nodes <- args$nodes[perm]
  if (!is.null(args$correlation)) args$correlation <- args$correlation[perm, perm, drop = FALSE]
  for (m in c("whitelist", "blacklist", "start")) {
    if (!is.null(args[[m]])) args[[m]] <- args[[m]][perm, perm, drop = FALSE]
  }
  args
}

# A result learned over permuted nodes, told again in the order `nodes`.
restore_node_order <- function(fit, nodes) {
  fit$adjacency <- fit$adjacency[nodes, nodes, drop = FALSE]
  fit$arcs <- arcs_of(fit$adjacency)
  fit$node_score <- fit$node_score[nodes]
  fit$score <- sum(fit$node_score)
  fit$nodes <- nodes
  fit
}

# One search with the nodes in the order `perm`, its result in the original
# node order; without node scores when `scores` is FALSE.
search_in_order <- function(args, perm, restarts, perturb, scores = TRUE) {
  given <- identical(perm, seq_along(args$nodes))
  inner <- if (given) args else permute_search_arguments(args, perm)
  seed <- if (restarts > 0 && inner$draw) random_state() else NULL
  out <- if (restarts > 0) {
    run_search(inner, n_boot = 0L, restarts = restarts, perturb = perturb)
  } else {
    run_search_grown(inner, n_boot = 0L)
  }
  if (restarts > 0) warn_restarts_skipped(inner, out, perturb, seed)
  fit <- new_dag(inner, out, scores)
  if (given) fit else restore_node_order(fit, args$nodes)
}

# Learns over `orders` node orders: the first is the stable order of
# `order` (or the given one), the others random permutations of it drawn
# from R's generator.  With one order the search draws from the caller's
# stream directly; with several, each order gets its own seed drawn up front
# so that the result does not depend on how the orders are run.  The best
# total score wins; scores within `tol` of each other count as equal and the
# earlier order wins.  With one order and `scores = FALSE` only the graph is
# wanted: no node scores are computed (they are NA).  `first`: the first
# order when the caller has formed it already (and dropped the correlations).
learn_in_orders <- function(args, order, orders, restarts, perturb,
                            backend = "sequential", cluster = NULL, scores = TRUE,
                            first = first_node_order(args, order)) {
  p <- length(args$nodes)
  if (orders == 1L) {
    fit <- timed_search(args, first, restarts, perturb, scores)
    fit$orders <- order_summary(list(fit), list(first), args$nodes, NA_integer_, 1L)
    attr(fit, "seconds") <- NULL
    return(fit)
  }
  # Each order draws its seed and then its permutation, so the first k
  # orders of a call with more orders are those of a call with k orders.
  tasks <- vector("list", orders)
  for (i in seq_len(orders)) {
    seed <- sample.int(.Machine$integer.max, 1L)
    tasks[[i]] <- list(seed = seed, perm = if (i == 1L) first else first[sample.int(p)])
  }
  job <- list(args = args, restarts = restarts, perturb = perturb, rng_kinds = RNGkind())
  fits <- run_replicates(tasks, "order_search", job, backend = backend, cluster = cluster)
  # The orders' warnings, said once each here whichever process ran them.
  for (w in unique(unlist(lapply(fits, attr, "warnings")))) warning(w, call. = FALSE)
  best <- best_order(vapply(fits, function(f) f$score, 0), args$tol)
  fit <- fits[[best]]
  fit$orders <- order_summary(fits, lapply(tasks, `[[`, "perm"), args$nodes,
                              vapply(tasks, `[[`, 0L, "seed"), best)
  attr(fit, "seconds") <- NULL
  attr(fit, "warnings") <- NULL
  fit
}

# The first node order of learn_in_orders(): the stable order of `order`, or
# the columns as given.
first_node_order <- function(args, order) {
  if (order == "given") seq_along(args$nodes) else
    stable_node_order(args$data, order, args$correlation)
}

# One order of learn_in_orders(), drawing from the order's own seed; a task
# of run_replicates(), so it also runs on workers.
order_search <- function(task, job) {
  said <- character()
  fit <- withCallingHandlers(
    with_task_seed(task$seed, job$rng_kinds,
                   timed_search(job$args, task$perm, job$restarts, job$perturb)),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  attr(fit, "warnings") <- said
  fit
}

timed_search <- function(args, perm, restarts, perturb, scores = TRUE) {
  start <- proc.time()[["elapsed"]]
  fit <- search_in_order(args, perm, restarts, perturb, scores)
  attr(fit, "seconds") <- proc.time()[["elapsed"]] - start
  fit
}

# Index of the lowest score; a later score must be lower by at least `tol`
# to replace the running best, and a missing score never wins.
best_order <- function(scores, tol) {
  best <- 1L
  for (i in seq_along(scores)[-1]) {
    if (is.na(scores[i])) next
    if (is.na(scores[best]) || scores[i] < scores[best] - tol) best <- i
  }
  best
}

# One row per order searched: its total score and arc count, the seed its
# search drew from (NA: the caller's stream), its time in seconds, whether it
# won, and the node order itself as a list column of names.
order_summary <- function(fits, perms, nodes, seeds, best) {
  k <- length(fits)
  out <- data.frame(order = seq_len(k),
                    score = vapply(fits, function(f) f$score, 0),
                    arcs = vapply(fits, function(f) nrow(f$arcs), 0L),
                    seed = as.integer(seeds),
                    seconds = vapply(fits, function(f) attr(f, "seconds"), 0),
                    best = seq_len(k) == best)
  out$nodes <- lapply(perms, function(perm) nodes[perm])
  out
}

# The line print.quillet_dag() gives about a search over several orders.
print_orders <- function(orders) {
  if (is.null(orders) || nrow(orders) < 2) return(invisible(NULL))
  cat(sprintf("best of %d node orders (order %d); their scores range from %s to %s\n",
              nrow(orders), which(orders$best), format(min(orders$score), nsmall = 4),
              format(max(orders$score), nsmall = 4)))
  invisible(NULL)
}
