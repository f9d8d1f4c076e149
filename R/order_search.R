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
# Beyond, 64 from 21 nodes, halving every 10 nodes, to 4 at 64 nodes.  From
# 65 nodes on the starts run over the candidate lists (default_tuning()),
# which make a start a fraction of what one over every candidate costs, and
# the finish over every candidate runs once, from the best start's order:
# up to 8 starts (fewer from 500 nodes on, as a start's cost grows: 4 at
# 1000 nodes, 2 at 2000, 1 from 2700), the stable order, then in turn the
# best order so far with a twentieth of its nodes moved and an order drawn
# afresh, stopping after three starts in a row that end no lower (a number of
# starts given by the caller all run).  On hub-heavy networks (bench/,
# preferential attachment, p = 200 and 500) one start ended above the true
# graph's score on 2 of 10 sets, four starts below it on all 10.
default_search_orders <- function(p) {
  if (p <= 20) return(512L)
  if (p > 64) return(as.integer(max(1, min(8, round(4000 / p)))))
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

# Candidate parents by default (src/order/candidates.h): none up to 64 nodes,
# where the parent pools know every node's best sets.  Beyond, every node
# takes its parents among a list at first: what a forward selection over all
# the other nodes takes (at most `candidates` picks, each gaining at least
# `weakness` times a BIC penalty) and its `strongest` correlations, made
# symmetric, widened where a predecessor outside the list would help a node
# at the end of a start; the grow-shrink trees then screen a few dozen
# candidates a node instead of every predecessor (at 1000 nodes, n = 5000,
# the starts take a tenth of the time of unrestricted ones).  Lists alone
# end at worse orders on some networks (bench/RESULTS.md: on unstandardised
# data at 500 nodes up to 1300 score units worse), so with `finish` the best
# order is settled again without them; up to 2000 nodes by default, where
# that finish takes about as long as the listed starts and less than
# unrestricted starts.
# Whether the best order is settled again over every candidate: up to 2000
# nodes, or as the option `quillet.order_finish` says (FALSE: the lists'
# search alone, several times faster at 1000 nodes and up to a few hundred
# score units worse on some networks, bench/RESULTS.md).
order_finish <- function(p) {
  set <- getOption("quillet.order_finish")
  if (is.null(set)) return(p <= 2000)
  check_flag(set, "option quillet.order_finish")
}

default_tuning <- function(p) {
  listed <- p > 64
  list(candidates = if (listed) 20L else 0L, strongest = 10L, weakness = 0.5,
       finish = order_finish(p), budget = order_budget(p), kept = 0L,
       perturb = if (listed) max(2L, as.integer(round(p / 20))) else 0L,
       patience = if (listed) 3L else 0L, finish_strongest = 0L)
}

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
                      orders = NULL, seed = 1L, branches = NULL, tucks = TRUE, pool = NULL,
                      tuning = NULL) {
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
  if (!is.null(orders) && is.null(tuning$patience)) tuning$patience <- 0L  # asked for: all run
  orders <- if (is.null(orders)) default_search_orders(p) else check_count(orders, "orders", min = 1L)
  branches <- if (is.null(branches)) default_branches(p) else check_count(branches, "branches")
  pool <- if (is.null(pool)) default_pool(p) else check_count(pool, "pool")
  tuning <- order_tuning(tuning, p)
  prepared <- prepare_data(data)
  on.exit(release_prepared(prepared))
  out <- order_core(prepared, NULL, whitelist, blacklist, limit, penalty,
                    check_number(tol, "tol", min = 0), orders, check_count(seed, "seed"), branches,
                    check_flag(tucks, "tucks"), pool, tuning)
  dimnames(out$adjacency) <- list(nodes, nodes)
  names(out$node_score) <- nodes
  out$order <- nodes[out$order]
  out
}

# Bytes the grow-shrink trees of one order search may hold by default (the
# option `quillet.order_budget` sets another figure): a share of the memory
# available to each of `workers` searches at once, and no more than the
# problem needs at `order_budget_per_cell` bytes a node pair (64 MB at
# least).  Beyond the budget the candidate lists of tree nodes visited least
# recently are dropped and screened again when a lookup needs them, and whole
# trees when their nodes alone outgrow it; the graph is the same for every
# budget.  At 1000 nodes, n = 2000, the trees of one default learn held
# about 1 GB without a budget (bench/RESULTS.md).
order_budget <- function(p, workers = 1L) {
  set <- getOption("quillet.order_budget")
  if (!is.null(set)) return(check_number(set, "option quillet.order_budget", min = 0))
  min(available_memory() / (4 * workers), max(256e6, order_budget_per_cell * as.double(p)^2))
}
order_budget_per_cell <- 2000

# What one order search over `p` nodes needs, before anything is allocated:
# named bytes (the statistics in the search's node order and in double, the
# candidate lists, and the grow-shrink trees: at the least every node's
# current parent set with its screened candidates, at the most the budget),
# the least of them, and a rough number of seconds on one core (from
# bench/RESULTS.md: about 13 s at 1000 nodes, n = 5000, growing as p^2.3).
# `limit`: the parent limit (-1: none); `permuted`: the statistics are
# copied into the search's node order.
order_estimate <- function(p, tuning, limit = -1L, permuted = TRUE) {
  p <- as.double(p)
  statistics <- (if (permuted) 8 * p * (p + 1) else 0) + 8 * p^2
  listed <- tuning$candidates > 0
  width <- if (listed) min(p - 1, 2 * (tuning$candidates + tuning$strongest)) else p - 1
  lists <- if (listed) 4 * p * width else 0
  # A tree node: about 160 bytes, and 28 a screened candidate; a node's
  # current parents take a tree node a parent and one for the set before.
  depth <- 1 + if (limit >= 0) min(limit, 4) else 4
  screened <- if (tuning$finish || !listed) p - 1 else width
  least <- p * depth * (160 + 28 * screened)
  # An unbounded budget (the caller's choice) is counted at the least.
  trees <- if (is.finite(tuning$budget)) max(least, tuning$budget) else least
  c(bytes = statistics + lists + trees, least = statistics + lists + least,
    statistics = statistics, trees = trees, seconds = 1.6e-6 * p^2.3)
}

# Stops, before the order search allocates anything, when its memory is
# beyond what is available, with the estimate and the ways out: even its
# least (a parent limit or fewer nodes), or with the trees' budget (a lower
# budget, option `quillet.order_budget`).
check_order_memory <- function(p, tuning, limit = -1L, permuted = TRUE,
                               available = available_memory()) {
  estimate <- order_estimate(p, tuning, limit, permuted)
  over_least <- estimate[["least"]] > available
  if (over_least || estimate[["bytes"]] > available) {
    need <- if (over_least) estimate[["least"]] else estimate[["bytes"]]
    stop_arg("the order search over ", p, " nodes would need ",
             if (over_least) "at least " else "", "about ", format_bytes(need), " of memory (",
             format_bytes(estimate[["statistics"]]), " for the statistics, the rest for the ",
             "grow-shrink trees) and ", format_seconds(estimate[["seconds"]]), " on one core, but",
             " only about ", format_bytes(available), " is available; ",
             if (over_least) "set `max_parents` (a few parents a node) or use fewer nodes" else
               paste0("lower the trees' budget, options(quillet.order_budget = ",
                      format(signif(available / 4, 2), scientific = FALSE), ") for instance"))
  }
  invisible(estimate)
}

# The order search's tuning, as the core reads it: default_tuning(p) with
# the elements `tuning` gives in their place.
order_tuning <- function(tuning, p) {
  out <- default_tuning(p)
  if (!is.null(tuning)) {
    if (!is.list(tuning) || is.null(names(tuning)) || !all(names(tuning) %in% names(out))) {
      stop_arg("`tuning` must be a list of any of ", name_list(names(out)))
    }
    out[names(tuning)] <- tuning
  }
  list(candidates = check_count(out$candidates, "tuning$candidates"),
       strongest = check_count(out$strongest, "tuning$strongest"),
       weakness = check_number(out$weakness, "tuning$weakness", min = 0),
       finish = check_flag(out$finish, "tuning$finish"),
       budget = if (identical(out$budget, Inf)) Inf else check_number(out$budget, "tuning$budget", min = 0),
       kept = check_count(out$kept, "tuning$kept"),
       perturb = check_count(out$perturb, "tuning$perturb"),
       patience = check_count(out$patience, "tuning$patience"),
       finish_strongest = check_count(out$finish_strongest, "tuning$finish_strongest"))
}

# The order search on prepared data with the nodes in the order `perm`
# (positions of the columns, NULL: as they are); the constraints are 0/1
# matrices over the columns (or NULL), `limit` the parent limit (-1: none).
# `pool`: the parent pools' size (NULL: default_pool()).  The result is in
# the search's node order: the adjacency, the scores, the best order as node
# numbers of the search, and the counters.
order_core <- function(prepared, perm, whitelist, blacklist, limit, penalty, tol, orders, seed,
                       branches, tucks, pool = NULL, tuning = NULL) {
  p <- length(prepared$nodes)
  if (is.null(pool)) pool <- default_pool(p)
  tuning <- order_tuning(tuning, p)
  check_order_memory(p, tuning, limit, permuted = !is.null(perm))
  out <- .Call(C_order_search, prepared$pointer, perm, arcs_in_order(whitelist, perm),
               arcs_in_order(blacklist, perm), as.integer(limit),
               penalty[c("kind", "gamma", "multiplier")], as.double(tol), as.integer(orders),
               as.integer(seed), as.integer(branches), tucks, as.integer(pool),
               tuning)
  core_result(out, "for the order search")
}
