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

# The correlation matrix `r` with the correlations of a constant column set
# to 0 (they are NA), so that its inverse exists; a tiny ridge is added when
# it is singular.
order_correlation <- function(r) {
  r[is.na(r)] <- 0
  diag(r) <- 1
  r
}

# The inverse of the correlation matrix by its Cholesky factor (a third of
# the work of solve()'s), with the ridge when the matrix is singular; with
# no more rows than columns (`singular`) it always is, and the ridge is
# added at once.
order_precision <- function(r, singular = FALSE) {
  p <- ncol(r)
  # A pivot of the factor below 1e-10 (a column almost a combination of the
  # ones before it) counts as singular too: its inverse would be rounding.
  inverse <- function(m) {
    factor <- tryCatch(chol(m), error = function(e) NULL)
    if (is.null(factor) || !(min(diag(factor))^2 > 1e-10)) NULL else chol2inv(factor)
  }
  inv <- if (singular) NULL else inverse(r)
  if (is.null(inv) || any(!is.finite(inv)) || any(diag(inv) <= 0)) {
    inv <- inverse(r + diag(1e-6, p))
    if (is.null(inv)) inv <- solve(r + diag(1e-6, p))
  }
  inv
}

# The statistic of every node, from the correlation matrix of the columns.
# Cost: O(p^2), and O(p^3) for an inverse ("r2", "partial"), which the core
# forms a block at a time on up to `threads` threads (the same value for
# every count), answering Ctrl-C between blocks; R's own inverse
# is the way out only when neither the matrix nor its ridge can be factored.
node_order_statistic <- function(statistic, correlation, singular = FALSE, threads = 1L) {
  base <- sub("_desc$", "", statistic)
  value <- if (base == "strength") {
    r <- order_correlation(correlation)
    rowSums(r^2) - 1
  } else {
    if (!is.double(correlation)) storage.mode(correlation) <- "double"
    core_result(.Call(C_precision_statistics, correlation, match(base, c("r2", "partial")),
                      isTRUE(singular), as.integer(threads)), "to invert the correlation matrix")$value
  }
  if (is.null(value)) {
    inv <- order_precision(order_correlation(correlation), singular)
    value <- if (base == "r2") 1 - 1 / diag(inv) else {
      s <- sqrt(diag(inv))
      rowSums((inv / outer(s, s))^2) - 1
    }
  }
  value <- as.vector(value)
  names(value) <- colnames(correlation)
  if (statistic != base) -value else value
}

# Positions of the nodes in the stable order: increasing statistic, exact
# ties by node name.  The statistic is rounded to 10 significant digits
# first, so that values equal in exact arithmetic but apart by rounding
# (after a permutation or rescaling of the columns) count as ties and fall to
# the names.
stable_node_order <- function(nodes, statistic, correlation, singular = FALSE, threads = 1L) {
  value <- signif(node_order_statistic(statistic, correlation, singular, threads), 10)
  order(value, nodes, method = "radix")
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

check_orders <- function(orders, order, p = 2L) {
  if (is.null(orders)) return(if (order == "given" || p < 2) 1L else default_orders)
  check_count(orders, "orders", min = 1L)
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
# node order; the node-score warnings are given unless `warn` is FALSE.
# With `seed` the search draws from the package's generator seeded by it.
search_in_order <- function(args, perm, restarts, perturb, warn = TRUE, seed = NULL) {
  given <- identical(perm, seq_along(args$nodes))
  out <- run_learn(args, if (given) NULL else perm, restarts, perturb, seed)
  fit_in_order(args, out, perm, restarts, perturb, warn)
}

# The network of one search's result `out` in the order `perm`, told in the
# original node order (with the warnings of search_in_order()).
fit_in_order <- function(args, out, perm, restarts, perturb, warn = TRUE) {
  given <- identical(perm, seq_along(args$nodes))
  if (restarts > 0) warn_restarts_skipped(args, out, perturb)
  fit <- new_dag(args, out, args$nodes[perm], warn = warn)
  if (given) fit else restore_node_order(fit, args$nodes)
}

# Learns over `orders` node orders: the first is the stable order of
# `order` (or the given one), the others permutations of it drawn from the
# internal generator seeded by `seed` (never R's), so that a search that is
# not random by request gives the same graph on every call and leaves R's
# random stream as it was.  A random search (restarts, weighted moves) with
# one order draws from R's generator, the caller's stream; with several, each
# order draws from the package's generator seeded by a seed of its own, drawn
# from R's generator up front, so that the result does not depend on where
# the orders run.  In this process the orders are climbed on the threads of
# `args` (one call of the core); on a cluster or a future plan one order a
# task.  The best total score wins; scores within `tol` of each other count
# as equal and the earlier order wins.  With `warn = FALSE` the node-score
# warnings are not given (bootstrap replicates).
learn_in_orders <- function(args, order, orders, restarts, perturb,
                            backend = "sequential", cluster = NULL, warn = TRUE, seed = 1L) {
  p <- length(args$nodes)
  first <- first_node_order(args, order)
  if (orders == 1L) {
    fit <- timed_search(args, first, restarts, perturb, warn)
    fit$orders <- order_summary(list(score = fit$score, arcs = nrow(fit$arcs),
                                     seconds = attr(fit, "seconds")),
                                list(first), args$nodes, NA_integer_, 1L)
    fit$method <- "climb"
    attr(fit, "seconds") <- NULL
    return(fit)
  }
  # The first k orders of a call with more orders are those of a call with
  # k orders.
  random <- restarts > 0 || isTRUE(args$draw)
  shuffles <- node_orders(p, orders, seed)
  tasks <- vector("list", orders)
  for (i in seq_len(orders)) {
    tasks[[i]] <- list(seed = if (random) sample.int(.Machine$integer.max, 1L) else NA_integer_,
                       perm = first[shuffles[, i]])
  }
  perms <- lapply(tasks, `[[`, "perm")
  seeds <- vapply(tasks, `[[`, 0L, "seed")
  if (backend == "sequential") {
    climbs <- climbs_in_orders(args, perms, if (random) seeds, restarts, perturb, warn)
    best <- best_order(climbs$score, args$tol)
    fit <- climbs$fit(best)
    summary <- climbs$summary
  } else {
    job <- list(args = args, restarts = restarts, perturb = perturb, warn = warn)
    fits <- run_replicates(tasks, "climb_in_order", job, backend = backend, cluster = cluster)
    # The orders' warnings, said once each here whichever process ran them.
    for (w in unique(unlist(lapply(fits, attr, "warnings")))) warning(w, call. = FALSE)
    best <- best_order(vapply(fits, function(f) f$score, 0), args$tol)
    fit <- fits[[best]]
    summary <- list(score = vapply(fits, function(f) f$score, 0),
                    arcs = vapply(fits, function(f) nrow(f$arcs), 0L),
                    seconds = vapply(fits, function(f) attr(f, "seconds"), 0))
  }
  fit$orders <- order_summary(summary, perms, args$nodes, seeds, best)
  fit$method <- "climb"
  attr(fit, "seconds") <- NULL
  attr(fit, "warnings") <- NULL
  fit
}

# How many of the climbs of climbs_in_orders() run at once: `threads`, or
# fewer when the memory available (less what one search was counted for by
# check_search_size()) does not hold the working arrays, the history (with
# restarts, held in full) and the permuted statistics of that many.  The
# result is the same for every count.
climbs_at_once <- function(args, restarts, threads) {
  if (threads <= 1L) return(1L)
  p <- length(args$nodes)
  one <- search_memory(nrow(args$data), p, args$maxstep, args$draw, restarts, FALSE,
                       constraints = !is.null(args$whitelist) || !is.null(args$blacklist))
  each <- one[["network"]] + 12 * as.double(p)^2 + if (restarts > 0) one[["history"]] else 0
  spare <- available_memory() - sum(one)
  as.integer(max(1, min(threads, 1 + floor(spare / each))))
}

# The climbs of learn_in_orders() in this process: one call of the core
# climbs every order of `perms` on the threads of `args` (climb k drawing
# from the package's generator seeded by seeds[k] when `seeds` are given).
# Returns each order's total `score` (as the network of that order would
# report it), a `summary` for order_summary() and `fit(k)`, the network of
# order k, built as search_in_order() builds it.  Each order's warnings are
# said once here.
climbs_in_orders <- function(args, perms, seeds, restarts, perturb, warn = TRUE) {
  prepared <- prepared_for(args)
  p <- length(args$nodes)
  k <- length(perms)
  settings <- learn_settings(args, NULL, restarts, perturb)
  if (as.double(p)^2 >= large_network_cells) invisible(gc(verbose = FALSE))
  threads <- climbs_at_once(args, restarts, min(learn_threads_of(args), k))
  out <- core_result(.Call(C_learn_orders, prepared$pointer, settings,
                           matrix(as.integer(unlist(perms)), p, k),
                           if (is.null(seeds)) NULL else as.integer(seeds),
                           run_settings(threads, args$progress)),
                     "for these searches")
  result <- function(i) {
    bits <- as.integer(rawToBits(out$arcs[[i]]))[seq_len(p * p)]
    list(adjacency = matrix(bits, p, p), history = out$history[[i]],
         node_score = out$node_score[, i], node_kind = out$node_kind[, i], stop = out$stop[i],
         first_steps = out$first_steps[i], restarts_ran = out$restarts_ran[i],
         row_fits = out$row_fits[i], seconds = out$seconds[, i])
  }
  said <- character()
  scores <- numeric(k)
  for (i in seq_len(k)) {
    withCallingHandlers({
      if (restarts > 0) {
        warn_restarts_skipped(args, list(restarts_ran = out$restarts_ran[i],
                                         first_steps = out$first_steps[i]), perturb)
      }
      scores[i] <- sum(reported_node_scores(out$node_score[, i], out$node_kind[, i],
                                            args$nodes[perms[[i]]], warn))
    }, warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  }
  for (w in unique(said)) warning(w, call. = FALSE)
  list(score = scores,
       summary = list(score = scores, arcs = out$arc_count, seconds = colSums(out$seconds)),
       fit = function(i) suppressWarnings(fit_in_order(args, result(i), perms[[i]], restarts,
                                                       perturb, warn)))
}

# `k` orders of `p` nodes from the internal generator seeded by `seed`, as
# the columns of a p x k matrix of positions; the first is 1..p.  R's random
# stream is not touched.
node_orders <- function(p, k, seed) {
  core_result(.Call(C_node_orders, as.integer(p), as.integer(k), as.integer(seed)),
              "for the node orders")$orders
}

# The first node order of learn_in_orders(): the stable order of `order`
# from the correlations of the prepared data, or the columns as given.
first_node_order <- function(args, order) {
  if (order == "given" || length(args$nodes) < 2) return(seq_along(args$nodes))
  prepared <- prepared_for(args)
  # With no more rows than columns the correlation matrix is singular.
  stable_node_order(args$nodes, order, prepared_correlation(prepared),
                    singular = prepared$n <= length(args$nodes), threads = learn_threads_of(args))
}

# One order of learn_in_orders(), drawing from the package's generator
# seeded by the order's own seed when it has one (a random search), as the
# same order does as one of the climbs of climbs_in_orders(); a task of
# run_replicates(), so it also runs on workers.
climb_in_order <- function(task, job) {
  said <- character()
  fit <- withCallingHandlers(
    timed_search(job$args, task$perm, job$restarts, job$perturb, isTRUE(job$warn),
                 seed = if (is.na(task$seed)) NULL else task$seed),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  attr(fit, "warnings") <- said
  fit
}

timed_search <- function(args, perm, restarts, perturb, warn = TRUE, seed = NULL) {
  start <- proc.time()[["elapsed"]]
  fit <- search_in_order(args, perm, restarts, perturb, warn, seed)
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
# search drew from (NA: the caller's stream, or none), its time in seconds,
# whether it won, and the node order itself as a list column of names.
# `found`: the orders' `score`, `arcs` and `seconds`.
order_summary <- function(found, perms, nodes, seeds, best) {
  k <- length(perms)
  out <- data.frame(order = seq_len(k), score = as.double(found$score),
                    arcs = as.integer(found$arcs), seed = as.integer(seeds),
                    seconds = as.double(found$seconds), best = seq_len(k) == best)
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
