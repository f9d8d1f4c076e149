# The order search (src/order): every order of the nodes implies a DAG, each
# node on the parents grow-shrink finds among the nodes before it, or on the
# better set its parent pool holds among them (the exact best set among its
# first candidates, src/order/pool.h); the search moves one node at a time
# to its best position, and tucks arcs, until neither helps, from the
# columns' own order and `orders - 1` permutations of it drawn from an
# internal generator seeded by `seed` (R's generator is not used), and keeps
# the best.  The columns of `data` must already be in the
# stable order: the node numbers break every tie, so the result is the same
# DAG for every permutation and rescaling of the columns that leaves that
# order.

# Start orders by default.  A start from the stable order settles in a few
# passes; one from a random permutation takes many more moves and grows the
# trees much further (7 times the first start's time at 200 nodes,
# bench/order.R and bench/RESULTS.md).  With few observations the orders have
# many local optima of nearly the same score: up to 20 nodes, where the
# parent pools make a start cheap, 512 starts (on seeds apart from the
# benchmark's, at 18 and 20 nodes: 256 starts reached the optimum on 92.7% of
# the sets, 512 on 96.9%, 1024 on 97.9% at 1.5 times the time of 512).
# Beyond, 64 from 21 nodes, halving every 10 nodes, to the stable order alone
# from 90 nodes on, where more starts gained a few score units out of
# hundreds below the true graph's.
default_search_orders <- function(p) {
  if (p <= 20) return(512L)
  as.integer(max(1, min(128, 2^floor(7 - (p - 20) / 10))))
}

# First parents a parent-set lookup also grows from by default: none.  With
# the parent pools they gained nothing and cost 3.5 times the search at 20
# nodes (on seeds apart from the benchmark's: 512 starts with pools of 17
# reached the optimum on 95.8% of the sets without branches, on 93.8% with
# five); beyond 24 nodes they cost several times the search and gained
# nothing even without pools.
default_branches <- function(p) 0L

# Free candidates in a node's parent pool by default (src/order/pool.h): the
# most for which the pools' set searches visit at most 2^22 sets in all
# (p 2^pool <= 2^22), so that they take at most about a second: every
# candidate up to 18 nodes (the best parent set within the predecessors,
# exactly, and no grow-shrink at all), 17 from 19 to 32 nodes, 16 from 33 to
# 64; none beyond, where node sets no longer fit one machine word.
default_pool <- function(p) if (p > 64) 0L else as.integer(floor(22 - log2(p)))

# The order search on `data` (numeric, named columns in the stable order).
# `whitelist`, `blacklist`: p x p 0/1 matrices (or any graph form) or NULL;
# `max_parents`: the most parents of a node (NULL: no limit); `penalty`: the
# core's penalty as list(kind, gamma, multiplier), kind 1 BIC, 2 none, 3
# extended BIC, 4 BIC times the multiplier; `orders`, `branches`: NULL for
# the defaults above; `tucks`: also tuck arcs when no single move helps;
# `pool`: free candidates in a node's parent pool (0: none; NULL: the default
# above; pools are formed up to 64 nodes).
# Returns the named adjacency, the total and node scores, the best order
# (names), every start's total score, the counters and the seconds taken.
order_dag <- function(data, whitelist = NULL, blacklist = NULL, max_parents = NULL,
                      penalty = list(kind = 1L, gamma = 0.5, multiplier = 1), tol = 1e-6,
                      orders = NULL, seed = 1L, branches = NULL, tucks = TRUE, pool = NULL) {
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
  if (!is.list(penalty) || !all(c("kind", "gamma", "multiplier") %in% names(penalty))) {
    stop_arg("`penalty` must be a list of `kind`, `gamma` and `multiplier`")
  }
  penalty <- list(kind = check_count(penalty$kind, "penalty$kind", min = 1L),
                  gamma = check_number(penalty$gamma, "penalty$gamma", min = 0),
                  multiplier = check_number(penalty$multiplier, "penalty$multiplier", min = 0))
  if (penalty$kind > 4L) stop_arg("`penalty$kind` must be 1 to 4")
  orders <- if (is.null(orders)) default_search_orders(p) else check_count(orders, "orders", min = 1L)
  branches <- if (is.null(branches)) default_branches(p) else check_count(branches, "branches")
  pool <- if (is.null(pool)) default_pool(p) else check_count(pool, "pool")
  prepared <- prepare_data(data)
  on.exit(release_prepared(prepared))
  out <- order_core(prepared, NULL, whitelist, blacklist, limit, penalty,
                    check_number(tol, "tol", min = 0), orders, check_count(seed, "seed"), branches,
                    check_flag(tucks, "tucks"), pool)
  dimnames(out$adjacency) <- list(nodes, nodes)
  names(out$node_score) <- nodes
  out$order <- nodes[out$order]
  out
}

# The order search on prepared data with the nodes in the order `perm`
# (positions of the columns, NULL: as they are); the constraints are 0/1
# matrices over the columns (or NULL), `limit` the parent limit (-1: none).
# `pool`: the parent pools' size (NULL: default_pool()).  The result is in
# the search's node order: the adjacency, the scores, the best order as node
# numbers of the search, and the counters.
order_core <- function(prepared, perm, whitelist, blacklist, limit, penalty, tol, orders, seed,
                       branches, tucks, pool = NULL) {
  if (is.null(pool)) pool <- default_pool(length(prepared$nodes))
  out <- .Call(C_order_search, prepared$pointer, perm, arcs_in_order(whitelist, perm),
               arcs_in_order(blacklist, perm), as.integer(limit),
               penalty[c("kind", "gamma", "multiplier")], as.double(tol), as.integer(orders),
               as.integer(seed), as.integer(branches), tucks, as.integer(pool))
  core_result(out, "for the order search")
}
