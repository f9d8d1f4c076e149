# The exact search: the DAG of least score among those the constraints allow,
# by the core's dynamic programme over node subsets (src/exact).  Internal:
# learn_dag() chooses the method and validates its arguments; these functions
# take them validated.

# The optimal DAG of `data` (a numeric matrix with column names, validated)
# under the constraints: whitelisted arcs present, blacklisted arcs absent, at
# most `max_parents` parents a node (NULL: no limit).  `whitelist` and
# `blacklist` take any graph form (as_adjacency()).  The columns are put in
# name order first, so that the result does not depend on their order; ties
# between equal scores go to the DAG whose nodes, taken as sinks lowest name
# first, come first.  Stops with the estimate when the problem is beyond
# `memory_limit` (bytes) or `time_limit` (seconds).  Returns the named
# adjacency matrix, the score, the node scores and the search's figures.
# `penalty$kind` is the core's code (src/score/penalty.h): 1 BIC, 2 none (the
# log-likelihood), 3 extended BIC with `gamma`, 4 BIC times `multiplier`.
exact_dag <- function(data, whitelist = NULL, blacklist = NULL, max_parents = NULL,
                      penalty = list(kind = 1L, gamma = 0.5, multiplier = 1), tol = 1e-6,
                      memory_limit = available_memory(), time_limit = Inf) {
  nodes <- colnames(data)
  if (!is.double(data)) storage.mode(data) <- "double"
  prepared <- prepare_data(data)
  on.exit(release_prepared(prepared))
  arcs <- function(x, name) if (is.null(x)) NULL else as_arc_matrix(x, nodes, name)
  out <- exact_core(prepared, nodes, arcs(whitelist, "whitelist"), arcs(blacklist, "blacklist"),
                    max_parents, penalty, tol, memory_limit, time_limit)
  out$counters <- NULL
  out
}

# The exact search on prepared data over `nodes`, the constraints as 0/1
# matrices over them (or NULL): the named adjacency, the score, the node
# scores and the search's figures.  The nodes are searched in name order.
exact_core <- function(prepared, nodes, whitelist, blacklist, max_parents, penalty, tol,
                       memory_limit = available_memory(), time_limit = Inf) {
  p <- length(nodes)
  sorted <- order(nodes, method = "radix")
  perm <- if (identical(sorted, seq_len(p))) NULL else sorted
  most <- if (is.null(max_parents)) -1L else as.integer(max_parents)
  out <- .Call(C_exact_dag, prepared$pointer, perm, arcs_in_order(whitelist, perm),
               arcs_in_order(blacklist, perm), most, penalty[c("kind", "gamma", "multiplier")],
               as.double(tol), as.double(memory_limit), as.double(time_limit))
  out <- core_result(out, "for the exact search", explain = function(status, out) {
    floor <- NULL
    if (identical(status, "refused")) {
      # What no constraint gets below: every arc that is not forced left out.
      none <- matrix(1L, p, p)
      diag(none) <- 0L
      floor <- exact_estimate(prepared$n, p, arcs_in_order(whitelist, perm), none, max_parents)
    }
    stop_exact_status(status, out$estimate, memory_limit, time_limit, floor, p)
  })
  adjacency <- matrix(0L, p, p, dimnames = list(nodes, nodes))
  adjacency[sorted, sorted] <- out$adjacency
  node_score <- stats::setNames(numeric(p), nodes)
  node_score[sorted] <- out$node_score
  list(adjacency = adjacency, score = out$score, node_score = node_score,
       stats = c(out$counters, estimated_bytes = out$estimate[["bytes"]],
                 estimated_seconds = out$estimate[["seconds"]]))
}

# The estimate of an exact search over `p` nodes with `n` observations and the
# given constraints (0/1 p x p matrices over the nodes in name order, or
# NULL), before anything is allocated: named bytes, seconds, subsets (2^p) and
# parent_sets (those the search may have to score).
exact_estimate <- function(n, p, whitelist = NULL, blacklist = NULL, max_parents = NULL) {
  as_cells <- function(m) {
    if (is.null(m)) return(NULL)
    storage.mode(m) <- "integer"
    m
  }
  most <- if (is.null(max_parents)) -1L else as.integer(max_parents)
  core_result(.Call(C_exact_estimate, as.double(n), as.integer(p), as_cells(whitelist),
                    as_cells(blacklist), most), "for the exact search's estimate")$estimate
}

format_seconds <- function(s) {
  if (!is.finite(s)) return("longer than can be counted")
  if (s < 1) return(paste(format(s, digits = 2), "seconds"))
  units <- c(seconds = 1, minutes = 60, hours = 3600, days = 86400, years = 365.25 * 86400)
  k <- max(which(s >= units))
  paste(format(s / units[[k]], digits = 3), names(units)[k])
}

# The 2^p node subsets of an exact search over p nodes, in words.
format_subsets <- function(p) {
  if (p <= 20) return(paste(format(2^p, big.mark = ","), "node subsets"))
  paste0("2^", p, " = ", format(2^p, digits = 2), " node subsets")
}

# Turns a status of the core's exact search (its name, R/status.R) into the
# error the user sees; the statuses it does not know are left to
# core_result().  A refusal says what the search would need and the remedies
# that bring it within the limits: `floor`, the estimate with every arc that
# is not forced left out, is what no constraint gets below (the table of all
# 2^p node subsets and the p sinks tried in each); blacklisting arcs shrinks
# each node's tables (by half for every candidate parent it loses), and
# `max_parents` the parent sets to score, which cost time but no memory.
stop_exact_status <- function(status, estimate, memory_limit, time_limit, floor = NULL,
                              p = NULL) {
  advice <- paste0("set `max_parents`, blacklist arcs, or use method = \"order\"")
  need <- paste0("about ", format_bytes(estimate[["bytes"]]), " of memory and ",
                 format_seconds(estimate[["seconds"]]))
  time_text <- function(limit) {
    paste0(format_seconds(limit), " (the option `quillet.exact_seconds`)")
  }
  switch(status,
         refused = {
           if (is.null(p)) p <- round(log2(estimate[["subsets"]]))
           others <- "use method = \"order\" (or \"climb\"), or learn fewer nodes at once"
           if (!is.finite(estimate[["bytes"]])) {
             stop_arg("the exact search tabulates every subset of the nodes, ", format_subsets(p),
                      " for ", p, " nodes, more than it can index (it takes at most 63 nodes); ",
                      others)
           }
           memory <- estimate[["bytes"]] > memory_limit
           time <- estimate[["seconds"]] > time_limit
           over <- c(if (memory) paste0("the memory limit of ", memory_limit_text(memory_limit)),
                     if (time) paste0("the time limit of ", time_text(time_limit)))
           stuck <- !is.null(floor) && (memory && floor[["bytes"]] > memory_limit ||
                                        time && floor[["seconds"]] > time_limit)
           remedies <- if (stuck) {
             paste0("no constraint brings it below ",
                    if (memory && floor[["bytes"]] > memory_limit) format_bytes(floor[["bytes"]])
                    else format_seconds(floor[["seconds"]]),
                    " (the table of the node subsets alone): ", others)
           } else {
             paste0(if (memory) "blacklist arcs (every candidate parent a node loses halves its tables)"
                    else "set `max_parents` or blacklist arcs",
                    ", or use method = \"order\"")
           }
           stop_arg("the exact search would need ", need, " (", format_subsets(p), "), beyond ",
                    paste(over, collapse = " and "), "; ", remedies)
         },
         infeasible = stop_arg("no DAG keeps the constraints with a solvable regression at every",
                        " node: the whitelist forms a cycle, forces more parents than",
                        " `max_parents` allows, or forces arcs the blacklist forbids, or",
                        " the data leave every allowed parent set of a node unsolvable"),
         over_limit = stop_arg("the exact search's parent sets outgrew the memory limit of ",
                               memory_limit_text(memory_limit), " (the estimate was ", need, "); ",
                               advice),
         no_memory = stop_arg("the exact search ran out of memory (the estimate was ", need, "); ",
                              advice))
}
