# The learning methods, chosen here once for learn_dag() and bootstrap_dags():
#
#   exact  the optimum of the score over every DAG the constraints allow, by
#          the core's dynamic programme over node subsets (src/exact);
#   order  the order search (src/order): each node order implies a DAG, the
#          search moves nodes through the order, and the hill climbing then
#          polishes the best DAG found by single-arc moves;
#   climb  the hill climbing alone (src/search), from the empty graph or a
#          start graph, over one or several node orders, with restarts and
#          weighted moves when asked;
#   auto   exact where its estimate is small, the order search elsewhere; the
#          climb when a setting only it reads is given.
# Every method returns a quillet_dag, so printing, plotting, bootstrapping and
# comparing never ask which one ran.

learn_methods <- c("auto", "exact", "order", "climb")

# "auto" runs the exact search when it estimates at most this many seconds
# (and a quarter of the memory available).  The estimate counts the rows,
# with which the parent sets a node keeps grow (src/exact/estimate.cpp): it
# allows up to 22 nodes without a parent limit with up to 1000 rows, 21 at
# 2000, 20 at 5000 and 19 at 20,000, and 24 with `max_parents = 3` at every
# n.  Measured against it (bench/auto_choice.R and bench/RESULTS.md, 16 to
# 24 nodes, 100 to 20,000 rows, one core) the search took 0.05 to 1.8 times
# the estimate, and at most 3.9 s where the estimate chose it; before the
# rows counted, 22 nodes with 20,000 rows were chosen and took up to 12 s.
# The order search there takes 0.05 to 0.5 s but misses the optimum on 1 to
# 5 of 6 data sets from 20 nodes on.
auto_exact_seconds <- 5

check_method <- function(method) {
  if (identical(method, learn_methods)) return("auto")
  check_choice(method, learn_methods, "method")
}

# The method that runs: `method` as asked, or for "auto" the climb when a
# setting only the climb reads is given (restarts, weighted moves, a start
# graph), else the exact search when its estimate is small, else the order
# search.  Settings a chosen method cannot honour are refused by name.
choose_method <- function(method, args, restarts = 0L) {
  climb_only <- c(restarts = restarts > 0, temperature = isTRUE(args$draw),
                  start = !is.null(args$start))
  if (method == "auto") {
    if (any(climb_only)) return("climb")
    estimate <- exact_estimate(args$prepared$n, length(args$nodes), args$whitelist,
                               args$blacklist, args$max_parents)
    small <- estimate[["seconds"]] <= auto_exact_seconds &&
      estimate[["bytes"]] <= available_memory() / 4
    return(if (small) "exact" else "order")
  }
  if (method != "climb" && any(climb_only)) {
    used <- names(climb_only)[climb_only][1]
    stop_arg("`", used, "` is a setting of method = \"climb\" only (the hill climbing);",
             " with method = \"", method, "\" leave it out, or use method = \"climb\"")
  }
  method
}

# One learn by `method` (chosen already) on the validated `args`: a
# quillet_dag over args$nodes.  `order`, `orders`: the node-order statistic
# and the number of orders (climb) or start orders (order search; NULL for
# its default); `seed`: the internal generator's seed for the extra orders.
# With `graph_only` only the adjacency is wanted (bootstrap replicates): the
# result is then a bare list(adjacency).
learn_by_method <- function(args, method, order, orders, restarts = 0L, perturb = 1L,
                            backend = "sequential", cluster = NULL, seed = 1L, warn = TRUE,
                            graph_only = FALSE) {
  switch(method,
         exact = exact_fit(args, warn, graph_only),
         order = order_fit(args, order, orders, seed, warn, graph_only),
         climb = {
           orders <- check_orders(orders, order, length(args$nodes))
           # Every order's result is kept until the best is known.
           check_search_size(args, restarts, orders = orders)
           learn_in_orders(args, order, orders, restarts, perturb, backend, cluster,
                           warn = warn, seed = seed)
         })
}

# The constraint matrices of `args` with the nodes in the order `perm` (NULL
# for none), as the core reads them.
arcs_in_order <- function(m, perm) {
  if (is.null(m)) return(NULL)
  if (!is.null(perm)) m <- m[perm, perm, drop = FALSE]
  if (!is.integer(m)) storage.mode(m) <- "integer"
  dimnames(m) <- NULL
  m
}

# The exact optimum.  The nodes are searched in name order, which breaks
# ties between equal scores, so the result is the same for every order of
# the columns.
exact_fit <- function(args, warn = TRUE, graph_only = FALSE) {
  started <- proc.time()[["elapsed"]]
  memory_limit <- if (is.null(args$memory_limit)) available_memory() else args$memory_limit
  out <- exact_core(prepared_for(args), args$nodes, args$whitelist, args$blacklist,
                    args$max_parents, args$penalty, args$tol, memory_limit,
                    time_limit = getOption("quillet.exact_seconds", Inf),
                    run = run_settings(learn_threads_of(args), args$progress))
  if (graph_only) return(list(adjacency = out$adjacency))
  fit <- method_dag(args, out$adjacency, "optimum", warn)
  fit$method <- "exact"
  fit$search <- c(out$stats, seconds = proc.time()[["elapsed"]] - started)
  fit
}

# The order search from the stable order of `order` and `orders - 1` orders
# drawn from the internal generator seeded by `seed`, then the hill climbing
# from its graph (start arcs reversible like any other), in the same node
# order, so that the result is also a local optimum of single-arc moves.
order_fit <- function(args, order, orders, seed, warn = TRUE, graph_only = FALSE) {
  nodes <- args$nodes
  p <- length(nodes)
  first <- first_node_order(args, order)
  perm <- if (identical(first, seq_len(p))) NULL else first
  starts <- if (is.null(orders)) default_search_orders(p) else check_count(orders, "orders", min = 1L)
  started <- proc.time()[["elapsed"]]
  # Searches running at once (bootstrap workers) share the memory available.
  workers <- if (is.null(args$workers)) 1L else args$workers
  out <- order_core(prepared_for(args), perm, args$whitelist, args$blacklist,
                    if (is.null(args$max_parents)) -1L else args$max_parents, args$penalty,
                    args$tol, starts, seed, default_branches(p), TRUE,
                    tuning = list(budget = order_budget(p, workers),
                                  # Starts asked for all run; the default stops early.
                                  patience = if (is.null(orders)) default_tuning(p)$patience else 0L),
                    run = run_settings(learn_threads_of(args), args$progress))
  found <- matrix(0L, p, p, dimnames = list(nodes, nodes))
  found[first, first] <- out$adjacency
  searched <- proc.time()[["elapsed"]] - started
  # The polish: the climb from the order search's graph.
  polish <- args
  polish$start <- found
  polish$reversible_start <- TRUE
  learned <- run_learn(polish, first)
  if (graph_only) {
    adjacency <- found
    adjacency[first, first] <- learned$adjacency
    return(list(adjacency = adjacency))
  }
  fit <- new_dag(polish, learned, nodes[first], warn = warn)
  fit <- restore_node_order(fit, nodes)
  fit$method <- "order"
  fit$search <- list(starts = length(out$start_scores), best_start = out$best_start,
                     order_score = out$score, order = nodes[first][out$order],
                     start_scores = out$start_scores, moves = out$moves, tucks = out$tucks,
                     passes = out$passes, memory_peak = out$memory_peak,
                     order_seconds = searched, polish_moves = nrow(fit$history),
                     seconds = proc.time()[["elapsed"]] - started)
  fit
}

# A learned network from its adjacency alone (no search history), its node
# scores from the prepared statistics.
method_dag <- function(args, adjacency, stop_reason, warn = TRUE) {
  scores <- core_result(.Call(C_score_graph, prepared_for(args)$pointer,
                              arcs_in_order(adjacency, NULL),
                              list(penalty = args$penalty$kind, gamma = args$penalty$gamma,
                                   multiplier = args$penalty$multiplier)),
                        "to score the network")
  node_score <- reported_node_scores(scores$score, scores$kind, args$nodes, warn)
  structure(list(adjacency = adjacency, arcs = arcs_of(adjacency),
                 history = data.frame(from = character(), to = character(),
                                      move = character(), stringsAsFactors = FALSE),
                 node_score = node_score, score = sum(node_score), stop_reason = stop_reason,
                 nodes = args$nodes, score_type = args$penalty$label),
            class = "quillet_dag")
}
