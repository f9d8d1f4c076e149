# The order search (src/order): every order of the nodes implies a DAG, each
# node on the parents grow-shrink finds among the nodes before it; the search
# moves one node at a time to its best position until none helps, from the
# columns' own order and `orders - 1` permutations of it drawn from an
# internal generator seeded by `seed` (R's generator is not used), and keeps
# the best.  The columns of `data` must already be in the stable order: the
# node numbers break every tie, so the result is the same DAG for every
# permutation and rescaling of the columns that leaves that order.

# Codes of the penalties the core knows (score/penalty.h).
penalty_codes <- c(bic = 1L, none = 2L, ebic = 3L, multiplier = 4L)

# Statuses of the core's order search beyond success.
order_status_messages <- c(
  "-1" = "quillet could not obtain the memory for the order search",
  "-4" = "`whitelist` has a directed cycle",
  "-5" = "`data` holds values that are not finite")

# The order search on `data` (numeric, named columns in the stable order).
# `whitelist`, `blacklist`: p x p 0/1 matrices (or any graph form) or NULL;
# `max_parents`: the most parents of a node (NULL: no limit); `penalty`: the
# core's penalty as list(kind, gamma, multiplier) with kind a code of
# `penalty_codes`.  Returns the named adjacency, the total and node scores,
# the best order (names), every start's total score and the counters.
order_dag <- function(data, whitelist = NULL, blacklist = NULL, max_parents = NULL,
                      penalty = list(kind = 1L, gamma = 0.5, multiplier = 1), tol = 1e-6,
                      orders = 4L, seed = 1L, branches = 0L) {
  if (is.data.frame(data)) data <- as.matrix(data)
  if (!is.matrix(data) || !is.numeric(data)) stop_arg("`data` must be a numeric matrix")
  if (!is.double(data)) storage.mode(data) <- "double"
  nodes <- colnames(data)
  if (is.null(nodes)) stop_arg("`data` must have column names")
  p <- length(nodes)
  constraint <- function(m, arg) {
    if (is.null(m)) return(NULL)
    m <- as_adjacency(m, nodes, arg)
    storage.mode(m) <- "integer"
    m
  }
  whitelist <- constraint(whitelist, "whitelist")
  blacklist <- constraint(blacklist, "blacklist")
  if (!is.null(whitelist)) {
    check_constraints(whitelist, if (is.null(blacklist)) whitelist * 0L else blacklist, NULL)
  }
  limit <- if (is.null(max_parents)) -1L else check_count(max_parents, "max_parents")
  if (limit >= 0L && !is.null(whitelist) && any(colSums(whitelist) > limit)) {
    j <- which(colSums(whitelist) > limit)[1]
    stop_arg("`max_parents` = ", limit, " is below the ", sum(whitelist[, j]),
             " whitelisted parents of `", nodes[j], "`")
  }
  penalty <- list(kind = as.integer(penalty$kind), gamma = as.double(penalty$gamma),
                  multiplier = as.double(penalty$multiplier))
  out <- .Call(C_order_search, data, whitelist, blacklist, limit, penalty,
               check_number(tol, "tol", min = 0), check_count(orders, "orders", min = 1L),
               check_count(seed, "seed"), check_count(branches, "branches"))
  if (out$status == core_interrupted) raise_interrupt()
  if (out$status != 0L) stop(order_status_messages[[as.character(out$status)]], call. = FALSE)
  dimnames(out$adjacency) <- list(nodes, nodes)
  names(out$node_score) <- nodes
  out$order <- nodes[out$order]
  out$status <- NULL
  out
}
