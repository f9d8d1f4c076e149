#' Learn a Gaussian Bayesian network by greedy hill climbing
#'
#' Searches the directed acyclic graphs over the columns of `data` by single
#' arc additions, deletions and reversals, each node scored by the BIC of its
#' least-squares regression on its parents.
#'
#' @details
#' Of two moves that change the score equally (adding `a -> b` or `b -> a` to
#' nodes without parents, for instance) the search takes the one into the
#' node that comes first, so the graph found depends on the order of the
#' nodes.  Unless `order = "given"`, the nodes are first put into an order
#' computed from the correlation matrix of `data` (ties broken by node name),
#' the search runs in that order and the result is reported in the order of
#' the columns.  The learned graph is then the same, by node names, for every
#' order and every rescaling of the columns.  The statistics are
#' `"strength"` (the sum of a node's squared correlations with the others),
#' `"r2"` (the share of its variance the other nodes explain) and
#' `"partial"` (the sum of its squared partial correlations); nodes come in
#' increasing order of the statistic, or decreasing with the `"_desc"` forms.
#'
#' With `orders = k`, the search runs on `k` orders: the one `order` gives,
#' then `k - 1` random permutations of it drawn from R's generator.  Each
#' order's search (restarts included) draws from its own seed, drawn up front,
#' and the lowest total score is kept; scores within `tol` of each other count
#' as equal, and the earlier order wins.  With `orders = 1` the search draws
#' from the caller's random stream directly, as a plain search does.  Since
#' the default searches several orders, call [set.seed()] first for a
#' reproducible result; the result does not depend on where the orders run.
#'
#' @section Defaults:
#' The defaults `order = "partial"`, `orders = 12` and `restarts = 0` were
#' chosen by the quality benchmark in the package sources (`bench/quality.R`,
#' figures in `bench/QUALITY.md`): simulated Gaussian networks of 50, 100
#' and 200 nodes (n = 1000) and 50 nodes (n = 200), 20 data sets each, with
#' unit noise and strong arcs or with a noise scale per node and weaker arcs.
#' Twelve orders took 7.2 times as long as one search on average.  Their
#' excess over the best score any setting found on the same data was 0.215
#' times that of the plain search in the given order on average, and at 200
#' nodes their score was 7.1% (unit noise) and 0.05% (noise scale per node)
#' above the best, against 56% and 0.26% for the given order: the best of
#' all settings at 200 nodes, and within noise of the best elsewhere
#' (twelve orders from `"r2_desc"`: 0.206).  The structural Hamming distance
#' between the learned and the true equivalence class fell by 11% to 45%
#' (from 486 to 384 at 200 nodes with unit noise).  With twelve orders the
#' statistic decides only the first of them, and the statistics came within
#' noise of each other (relative excess 0.21 to 0.26).  A single order
#' computed by any statistic was no better than the given order on average,
#' and `"partial"` was among the weaker ones (relative excess 1.41), so with
#' `orders = 1` prefer `order = "given"` or `"r2_desc"` (0.95).  Ten random
#' restarts in each of the twelve orders lowered the relative excess by 0.01
#' to 0.02 for 5% to 18% more time (up to 11 times one search), so none are
#' made by default.  With `order = "given"` the default is one order: the
#' plain search of the columns as they are.
#'
#' @param data numeric matrix or data frame, one column per node.
#' @param whitelist,blacklist arcs forced into or kept out of the graph: a
#'   p x p 0/1 matrix, or a data frame with the `from` and `to` nodes.
#' @param start optional start graph (same forms as `whitelist`).
#' @param score `"bic"` (penalised) or `"loglik"` (unpenalised).
#' @param standardize scale every column to mean 0 and sd 1 first.
#' @param threshold a move is made only when it lowers the score by more than
#'   this (the search stops at the first best move whose change is not below
#'   `-threshold`).
#' @param tol changes smaller than this count as ties.
#' @param max_steps most moves of one search.  By default 200 or 10 per node,
#'   whichever is more, plus room for the `perturb` moves of each restart.
#'   Without restarts a large limit costs memory only for the moves the
#'   search makes; with restarts the whole history is allocated up front.
#' @param restarts,perturb random restarts and random moves per restart.  A
#'   restart needs `perturb` free history rows after the first search; when
#'   `max_steps` leaves fewer, no restart runs and a warning says so.
#' @param temperature how random the choice of moves is: `NULL` or `0` for
#'   the plain search, which makes the best move at every step; a positive
#'   number (or one per step, `max_steps` values) for moves drawn at random,
#'   more randomly the higher it is. See the Weighted moves section.
#' @param order how the nodes are ordered for the search, which breaks ties
#'   between equal moves by node position: `"given"` keeps the columns as
#'   they are; the other choices order the nodes by a statistic of their
#'   correlations (see Details), so that the result does not depend on the
#'   order or the units of the columns.
#' @param orders number of node orders searched: the first `order`, then
#'   random permutations of it; the best total score is kept.  By default 12,
#'   or 1 with `order = "given"`.
#' @param backend,cluster where the searches of several orders run, as in
#'   [bootstrap_dags()]: `"auto"` runs them on `cluster` when one is given,
#'   on the current `future::plan()` when it is not sequential, and one after
#'   another otherwise.  The result is the same on every backend.
#' @section Weighted moves:
#' With a positive `temperature` \eqn{\tau}{tau}, every step draws one of the
#' open moves, or "no move", at random. Let \eqn{\Delta_m}{D_m} be the score
#' change of move m and \eqn{\Delta^*}{D*} the best (lowest) of them; move m
#' is drawn with probability proportional to
#' \deqn{\exp(-(\Delta_m - \Delta^*) / \tau)}{exp(-(D_m - D*) / tau)}
#' and "no move" as a move with change 0, in proportion to
#' \eqn{\exp(\Delta^* / \tau)}{exp(D* / tau)}. Changes within `tol` of the best
#' count as equal to it. The score changes are on the scale of the score (see
#' [quillet-package]), so a move worse than the best by \eqn{\tau}{tau} is
#' \eqn{e}{e} times less likely than the best. As \eqn{\tau}{tau} grows the
#' draw approaches the uniform one over the open moves and "no move" (`Inf`
#' gives it exactly); as it falls it approaches the best move, and `0` (or
#' `NULL`) is the plain search. Drawing "no move", or a move that would not
#' lower the score by more than `threshold`, ends the search, so at high
#' temperatures searches end early. The core
#' weighs by \eqn{\exp(-(\Delta_m - \Delta^*) \beta)}{exp(-(D_m - D*) beta)}
#' with the multiplier \eqn{\beta = 1/\tau}{beta = 1/tau}; with one
#' temperature per step, a step at temperature 0 keeps only the moves within
#' `tol` of the best and draws among them. Draws are made only at steps where
#' the best move would continue the search.
#' @return an object of class `quillet_dag`: a list with `adjacency` (the
#'   named 0/1 adjacency matrix), `arcs` (a `from`/`to` data frame),
#'   `history` (the moves made), `node_score` and `score` (see
#'   [quillet-package] for the score), `nodes`, `score_type`, `orders`
#'   (one row per node order searched, with its score) and `stop_reason`:
#'   `"local optimum"` (no move lowers the score by more than `threshold`),
#'   `"step limit"` (`max_steps` moves were made and a move would still
#'   lower the score) or `"no move drawn"` (a weighted draw
#'   chose no move, or a move that does not lower the score, although
#'   another move would have lowered it).
#'   A node whose regression cannot be solved has the node score `NA`, one
#'   that its parents fit exactly has `-Inf`, and the total follows (a warning
#'   names those nodes).
#' @section Data the model cannot support:
#' Every node is regressed on its parents by least squares, and some data
#' leave regressions that cannot be solved or that fit exactly.
#' `learn_dag()` warns once, naming the columns, when
#' * a column is constant (without `standardize`; with it, a constant column
#'   is an error): drop the column, or blacklist the arcs into and out of it;
#' * columns are linearly dependent, such as a copied column or one that is
#'   the sum of others (found from the rank of the centred data, not only by
#'   comparing pairs): drop one column of each set, or blacklist the arcs
#'   among them; standardising does not help here;
#' * there are no more rows than coefficients in the largest regression the
#'   search can form (all other nodes as parents, those the blacklist allows,
#'   plus the intercept): blacklist arcs into those nodes, or use more
#'   observations.
#'
#' Data whose deviations from the column means are beyond about `1e150` (less
#' with many rows) or below about `1e-150`, or, without `standardize`, whose
#' values are beyond about `1e150`, would overflow or underflow the sums of
#' squares of the regressions; they are refused.  Rescale such columns (for
#' example by a power of 10) or set `standardize = TRUE` when only their
#' values, not their spread, are large.
#' @section Settings the search cannot run:
#' Every number setting must be finite.  `max_steps`, the number of nodes and
#' (in [bootstrap_dags()]) `replicates` are refused, before anything is
#' allocated, when the arrays they imply exceed the core's 32-bit indices or
#' the memory available: the estimate counts the move history and per-step
#' records, the p x p x 3 working arrays, the data and their copies, and the
#' stack of bootstrap networks.  The memory available is `MemAvailable` from
#' `/proc/meminfo` where that exists, else 8 GB; the option
#' `quillet.memory_limit` (in bytes) overrides both.
#' @section Interrupting:
#' A long search stops within about a second of Ctrl-C (the search checks at
#' every step, restart and perturbation attempt, and during the first scoring
#' of all moves) and signals R's usual interrupt condition, which
#' `tryCatch(..., interrupt = )` catches; nothing is returned.  R's random
#' number stream is not put back as it was before the call: it holds the state
#' after the last draws the search made before it stopped.  Call `set.seed()`
#' again before repeating a call whose result must be reproduced.
#' @seealso [bootstrap_dags()], [consensus_dag()], [plot.quillet_dag()].
#' @examples
#' data <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' fit <- learn_dag(data)
#' fit
#' fit$arcs
#'
#' # Constraints by node name
#' learn_dag(data, blacklist = data.frame(from = "predators", to = "rainfall"))
#'
#' # Random restarts, reproducible with set.seed()
#' set.seed(1)
#' learn_dag(data, restarts = 5, perturb = 3)
#' @export
learn_dag <- function(data, whitelist = NULL, blacklist = NULL, start = NULL,
                      score = c("bic", "loglik"), standardize = FALSE,
                      threshold = 0, tol = 1e-6, max_steps = NULL,
                      restarts = 0L, perturb = 1L, temperature = NULL,
                      order = "partial", orders = NULL,
                      backend = c("auto", "sequential", "parallel", "future"),
                      cluster = NULL) {
  restarts <- check_count(restarts, "restarts")
  perturb <- check_count(perturb, "perturb")
  # Without a step limit from the user, the history gets room for the
  # perturbation moves on top of the default limit, so a search that ends
  # before its limit always leaves the restarts the rows they need.
  args <- search_arguments(data, whitelist, blacklist, start, score, standardize,
                           threshold, tol, max_steps, temperature,
                           room = if (restarts > 0) perturb else 0L, restarts = restarts)
  if (restarts > 0 && ncol(args$data) < 2) stop_arg("`restarts` need at least 2 nodes")
  order <- check_order(order)
  orders <- check_orders(orders, order)
  backend <- resolve_backend(backend, cluster)
  # The correlations decide the first node order only; a p x p matrix of them
  # is not kept through the searches.
  first <- first_node_order(args, order)
  args$correlation <- NULL
  learn_in_orders(args, order, orders, restarts, perturb, backend, cluster, first = first)
}

# Random restarts run only when the first search leaves `perturb` free history
# rows.  A row count that leaves that room proves they ran; a larger one is
# either a first search without room or an accepted restart with a long
# history, and only the first search, rerun alone from the same random state,
# tells which (`seed`: the generator's state before the search, needed only
# when the search draws its moves).  Warns when no restart could run.
warn_restarts_skipped <- function(args, out, perturb, seed) {
  if (out$steps + perturb <= args$maxstep) return(invisible(FALSE))
  first <- with_random_state(seed, run_search(args, n_boot = 0L))
  if (first$steps + perturb <= args$maxstep) return(invisible(FALSE))
  warning("no random restart was run: the first search used ", first$steps, " of its ",
          args$maxstep, " history rows, leaving fewer than the `perturb` = ", perturb,
          " rows its perturbation moves need; ",
          if (args$fixed_steps) "raise `max_steps` or lower `perturb`" else
            "the search ran to its step limit, so set a larger `max_steps`",
          call. = FALSE)
  invisible(TRUE)
}

# A search without restarts behaves the same whatever the size of its history
# until it reaches the last row, so a large `max_steps` need not be allocated
# up front: the search runs with a history of `first_rows` rows (by default
# ample for a search of p nodes) and, only when it fills every row while the
# step limit allows more, runs again from the same random state with 16 times
# the rows, up to the full limit.  The result is the one a full-size history
# gives.  For single mode and one bootstrap replicate per call (the history
# then holds that replicate's search).
run_search_grown <- function(args, n_boot = 0L, boot_standardize = FALSE,
                             first_rows = NULL) {
  full <- args$maxstep
  if (is.null(first_rows)) {
    first_rows <- sum(args$whitelist) + max(10000, 4 * length(args$nodes)^2)
  }
  rows <- min(full, first_rows)
  seed <- if (rows < full) random_state() else NULL
  repeat {
    part <- args
    part$maxstep <- as.integer(rows)
    out <- run_search(part, n_boot = n_boot, boot_standardize = boot_standardize)
    last_move <- out$oper_history[3L * rows]
    if (rows >= full || last_move <= 0L) return(out)
    assign(".Random.seed", seed, envir = globalenv())
    rows <- min(full, 16 * rows)
  }
}

# The state of R's generator, seeded first if it has none yet.
random_state <- function() {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  get(".Random.seed", envir = globalenv())
}

# Evaluates `expr` with R's generator in the state `seed` (NULL: no state
# saved), then puts the caller's current state back.
with_random_state <- function(seed, expr) {
  env <- globalenv()
  now <- if (exists(".Random.seed", envir = env, inherits = FALSE)) get(".Random.seed", envir = env)
  on.exit({
    if (is.null(now)) {
      if (exists(".Random.seed", envir = env, inherits = FALSE)) rm(".Random.seed", envir = env)
    } else {
      assign(".Random.seed", now, envir = env)
    }
  })
  if (!is.null(seed)) assign(".Random.seed", seed, envir = env)
  expr
}

# Validates and converts everything a search needs; shared with bootstrap_dags().
# `room` extra history rows are added when `max_steps` is not given; the
# memory check counts the working copies of `restarts` when there are any.
search_arguments <- function(data, whitelist, blacklist, start, score, standardize,
                             threshold, tol, max_steps, temperature, room = 0L,
                             restarts = 0L) {
  data <- check_data(data)
  nodes <- colnames(data)
  p <- length(nodes)
  score <- match.arg(score, c("bic", "loglik"))
  standardize <- check_flag(standardize, "standardize")
  if (standardize) {
    # Column by column: apply() would first copy the whole matrix.
    constant <- vapply(seq_len(p), function(j) all(data[, j] == data[1L, j]), logical(1))
    if (any(constant)) {
      stop_arg("`data` column `", nodes[constant][1], "` is constant and cannot be standardized")
    }
  }
  fixed_steps <- !is.null(max_steps)
  if (!fixed_steps) max_steps <- max(200L, 10L * p)
  max_steps <- check_count(max_steps, "max_steps", min = 1L)
  thr <- -check_number(threshold, "threshold", min = 0)
  tol <- check_number(tol, "tol", min = 0)
  if (!is.null(temperature) &&
      (!is.numeric(temperature) || anyNA(temperature) ||
       !(length(temperature) %in% c(1, max_steps)) || any(temperature < 0))) {
    stop_arg("`temperature` must be one non-negative number (Inf included) or one per step (",
             max_steps, " values)")
  }
  # All zero is the plain best-move search, exactly.
  draw <- !is.null(temperature) && any(temperature > 0)
  # Sizes are checked before the p x p constraint matrices exist, counting
  # the most whitelisted arcs an acyclic graph can hold.
  maxstep <- as.double(max_steps) + if (fixed_steps) 0L else room
  check_search_size(list(data = data, nodes = nodes, maxstep = maxstep, draw = draw), restarts,
                    extra_rows = p * (p - 1) / 2)
  whitelist <- as_arc_matrix(whitelist, nodes, "whitelist")
  blacklist <- as_arc_matrix(blacklist, nodes, "blacklist")
  start_adj <- if (is.null(start)) NULL else as_arc_matrix(start, nodes, "start")
  check_constraints(whitelist, blacklist, start_adj)
  maxstep <- maxstep + sum(whitelist)
  check_history_index(maxstep)
  # The core's multipliers, one value or one per step as given; run_search()
  # spreads them over the history it allocates.
  temperature <- if (draw) draw_multiplier(as.double(temperature)) else 0
  correlation <- check_data_support(data, blacklist, standardize)
  list(data = data, correlation = correlation, nodes = nodes, score_type = if (score == "bic") 1L else 2L,
       standardize = standardize, thr = thr, tol = tol, maxstep = as.integer(maxstep),
       whitelist = whitelist, blacklist = blacklist, start = start_adj,
       draw = draw, temperature = temperature, fixed_steps = fixed_steps)
}

# The core weighs a move whose change is d above the best by exp(-d * beta);
# the user's temperature divides instead, so beta = 1 / temperature.  Inf is a
# uniform draw (beta = 0).  At temperature 0 (or so small that 1 / temperature
# overflows) beta is the largest double: moves tied with the best keep weight
# exp(0) = 1 and every other weight, the stay entry's included, underflows to 0
# without ever forming 0 * Inf.
draw_multiplier <- function(temperature) {
  pmin(1 / temperature, .Machine$double.xmax)
}

run_search <- function(args, n_boot, restarts = 0L, perturb = 0L,
                       boot_standardize = FALSE) {
  n <- nrow(args$data)
  p <- ncol(args$data)
  layers <- max(1L, n_boot)
  # Both routines take the same arguments and learn the same graphs; the
  # statistics routine solves its regressions from the cross-products.
  scorer <- getOption("quillet.scorer", "statistics")
  routine <- switch(scorer, statistics = "score_suffstat", rows = "score_interf",
                    stop("option `quillet.scorer` must be \"statistics\" or \"rows\"", call. = FALSE))
  # .C copies every argument, so each p x p one is held twice during the
  # call: the constraint matrices go in as they are (integer already) rather
  # than through a third, converted copy.  On a large network the garbage of
  # the set-up (the data checks' n x p and p x p temporaries) is collected
  # first, so that it does not add to the core's working arrays.
  if (as.double(p)^2 >= large_network_cells) invisible(gc(verbose = FALSE))
  out <- .C(routine,
            n = as.integer(n), p = as.integer(p), data = args$data,
            score_type = args$score_type, stdize_flag = as.integer(args$standardize),
            thr = args$thr, tol = args$tol, maxstep = args$maxstep, spare = 0L,
            # Read only with ini_flag = 1: without a start graph one cell stands in.
            adj_ini = if (is.null(args$start)) 0L else integer_cells(args$start),
            ini_flag = as.integer(!is.null(args$start)),
            blacklist = integer_cells(args$blacklist), whitelist = integer_cells(args$whitelist),
            n_boot = as.integer(n_boot), boot_stdize_flag = as.integer(boot_standardize),
            draw_flag = as.integer(args$draw),
            temperature = if (args$draw) rep_len(args$temperature, args$maxstep) else 0,
            n_restart = as.integer(restarts), n_perturb = as.integer(perturb),
            oper_history = integer(args$maxstep * 3L), adj_out = integer(p * p * layers),
            step_delta = double(args$maxstep), step_info = integer(args$maxstep),
            steps = if (n_boot > 0) 0L else -2L,
            PACKAGE = "quillet")
  if (out$steps == core_interrupted) raise_interrupt()
  if (out$steps == -1L) stop("quillet could not obtain the memory for this search", call. = FALSE)
  # The copies of the inputs are not read again (the data only when the core
  # standardised them).
  out$adj_ini <- out$blacklist <- out$whitelist <- out$temperature <- NULL
  if (!args$standardize) out$data <- NULL
  out
}

# Networks of at least this many node pairs collect R's garbage before the
# core runs (a full collection costs milliseconds, the search seconds).
large_network_cells <- 500^2

# The cells of an integer matrix as .C reads them: the matrix itself when it
# is integer (.C copies it anyway), else a converted copy.
integer_cells <- function(m) if (is.integer(m)) m else as.integer(m)

# `scores = FALSE` leaves the node scores NA without fitting any regression,
# for callers that keep only the graph (bootstrap replicates).
new_dag <- function(args, out, scores = TRUE) {
  nodes <- args$nodes
  p <- length(nodes)
  adj <- matrix(out$adj_out, p, p, dimnames = list(nodes, nodes))
  rows <- seq_len(out$steps)
  hist <- matrix(out$oper_history, ncol = 3)[rows, , drop = FALSE]
  moved <- hist[, 3] > 0
  history <- data.frame(
    from = nodes[hist[moved, 1]], to = nodes[hist[moved, 2]],
    move = c("add", "delete", "reverse")[hist[moved, 3]],
    stringsAsFactors = FALSE)
  data <- if (args$standardize) out$data else args$data
  node_score <- if (scores) graph_node_scores(data, adj, args$score_type) else
    stats::setNames(rep(NA_real_, p), nodes)
  structure(list(adjacency = adj, arcs = arcs_of(adj), history = history,
                 node_score = node_score, score = sum(node_score),
                 stop_reason = stop_reason(args, hist, adj, data), nodes = nodes,
                 score_type = c("bic", "loglik")[args$score_type]),
            class = "quillet_dag")
}

# Why the search ended, judged on the graph it returned.  A plain search that
# wrote its stop record ended at a local optimum.  Otherwise (a weighted draw
# may have picked the stay entry or a move that does not lower the score,
# restarts may have run out of history) the returned graph is tested: if no
# single move lowers its score by more than the threshold it is a local
# optimum; if one does, the search was cut short by the step limit, or by the
# draw when the last record is a stop.  `data` is the data the search scored
# (standardised when asked).
stop_reason <- function(args, hist, adj, data) {
  ended_by_stop <- nrow(hist) > 0 && hist[nrow(hist), 3] == 0
  if (ended_by_stop && !args$draw) return("local optimum")
  if (ncol(adj) < 2 || !can_improve(args, adj, data)) return("local optimum")
  if (ended_by_stop) "no move drawn" else "step limit"
}

# TRUE when one addition, deletion or reversal the constraints allow lowers the
# score of `adj` by more than the threshold.  Additions and deletions: one
# best-move step of the core from `adj`.  The core offers no reversal of an
# edge of its start graph, so reversals are scored here, each from the two
# regressions it changes.
can_improve <- function(args, adj, data) {
  probe <- args
  probe$start <- adj
  probe$draw <- FALSE
  probe$temperature <- 0
  probe$maxstep <- as.integer(sum(args$whitelist) + 1L)
  out <- run_search(probe, n_boot = 0L)
  if (matrix(out$oper_history, ncol = 3)[out$steps, 3] != 0) return(TRUE)
  data <- matrix(as.double(data), ncol = ncol(adj))
  node_fit <- function(node, parents) {
    x <- cbind(1, data[, parents, drop = FALSE])
    .C("bic_cal", nrow(data), ncol(x), length(parents), as.double(x), as.double(data[, node]),
       args$score_type, score = 0, info = 0L, PACKAGE = "quillet")$score
  }
  # Whitelisted edges stay as they are; a reversal may not create a
  # blacklisted edge.
  edges <- which(adj == 1L & args$whitelist == 0L & t(args$blacklist) == 0L, arr.ind = TRUE)
  for (k in seq_len(nrow(edges))) {
    from <- edges[k, 1]
    to <- edges[k, 2]
    reversed <- adj
    reversed[from, to] <- 0L
    reversed[to, from] <- 1L
    if (!is.null(find_cycle(reversed))) next
    change <- node_fit(to, which(reversed[, to] == 1L)) +
      node_fit(from, which(reversed[, from] == 1L)) -
      node_fit(to, which(adj[, to] == 1L)) - node_fit(from, which(adj[, from] == 1L))
    if (is.finite(change) && abs(change) >= args$tol && change < args$thr) return(TRUE)
  }
  FALSE
}

# Score of every node of `adj` on `data` (lower is better), each from its own
# regression so that its status is known: NA where the normal equations cannot
# be solved, -Inf where the parents fit the node exactly (no residual beyond
# rounding), never the core's stand-in values.  Warns once, naming those nodes.
graph_node_scores <- function(data, adj, score_type = 1L) {
  data <- as.matrix(data)
  if (!is.double(data)) storage.mode(data) <- "double"
  n <- nrow(data)
  p <- ncol(adj)
  nodes <- colnames(adj)
  if (is.null(nodes)) nodes <- colnames(data)
  if (is.null(nodes)) nodes <- paste0("V", seq_len(p))
  # The core reads p columns of `data`, one per node.
  stopifnot(ncol(data) == p)
  # Every node in one call, each from its own regression on the rows.
  fit <- .C("bic_dag", as.integer(n), as.integer(p), data, as.integer(score_type),
            as.integer(adj), score = double(p), info = integer(p), largest = double(p),
            NAOK = TRUE, PACKAGE = "quillet")
  # The first status is INFO_NO_MEMORY or INFO_INTERRUPTED when the call did
  # not finish.
  if (isTRUE(fit$info[1] == -1000L)) {
    stop("quillet could not obtain the memory to score the network", call. = FALSE)
  }
  if (isTRUE(fit$info[1] == -1001L)) raise_interrupt()
  score <- fit$score
  k <- colSums(matrix(as.integer(adj), p, p) == 1L)
  # INFO_NOT_FINITE: standardising a constant column leaves NaN, which no
  # regression can use.
  not_finite <- fit$info == -1002L
  solvable <- fit$info == 0L
  exact <- solvable & score_type %in% 1:2 &
    fitted_rss(score, n, k, score_type) <= n * (100 * .Machine$double.eps * fit$largest)^2
  # The core's exact-fit value is taken only when R's own QR agrees; else the
  # node is scored from the QR's residuals.
  for (j in which(solvable & !exact & score == -1000000)) {
    score[j] <- qr_node_score(cbind(1, data[, adj[, j] == 1L, drop = FALSE]), data[, j],
                              score_type)
    exact[j] <- score[j] == -Inf
  }
  score[!solvable] <- NA_real_
  score[exact] <- -Inf
  unusable <- nodes[not_finite]
  singular <- nodes[!solvable & !not_finite]
  exact <- nodes[exact]
  if (length(singular) || length(exact) || length(unusable)) {
    warning(paste(c(
      if (length(unusable)) paste0("node score NA for ", name_list(unusable),
                                   ": its regression holds values that are not finite",
                                   " (for example a standardised constant column)"),
      if (length(singular)) paste0("node score NA for ", name_list(singular),
                                   ": the regression on the parents cannot be solved",
                                   " (parents collinear or constant, or fewer rows than",
                                   " coefficients)"),
      if (length(exact)) paste0("node score -Inf for ", name_list(exact),
                                ": the parents fit the node exactly (no residual)")),
      collapse = "; "),
      ". The total score is ", if (length(singular) || length(unusable)) "NA" else "-Inf",
      "; drop or blacklist the constant or collinear columns, or use more observations.",
      call. = FALSE)
  }
  stats::setNames(score, nodes)
}

# The residual sum of squares behind a node score n log(RSS/n) (+ k log n).
fitted_rss <- function(score, n, k, score_type) {
  n * exp((score - if (score_type == 1L) k * log(n) else 0) / n)
}

# Residuals no larger than rounding leaves: a residual sum of squares within
# n (100 eps max|y|)^2, where a fit the arithmetic makes exact ends (a
# constant response, a column copied from a parent).
rounding_rss <- function(y) length(y) * (100 * .Machine$double.eps * max(abs(y)))^2

# The score of the node `y` regressed on the design `x` (intercept first) by
# R's own QR: -Inf when the fit leaves no residual beyond rounding, else
# n log(RSS/n) (+ k log n for BIC, k the parents).
qr_node_score <- function(x, y, score_type) {
  rss <- sum(qr.resid(qr(x), y)^2)
  if (rss <= rounding_rss(y)) return(-Inf)
  n <- length(y)
  n * log(rss / n) + if (score_type == 1L) (ncol(x) - 1) * log(n) else 0
}

#' @export
print.quillet_dag <- function(x, ...) {
  cat(sprintf("Gaussian Bayesian network: %d nodes, %d arcs, %s score %s\n",
              length(x$nodes), nrow(x$arcs), x$score_type,
              if (is.finite(x$score)) sprintf("%.4f", x$score) else
                paste0(format(x$score), " (see node_score)")))
  if (nrow(x$arcs)) {
    cat(paste0("  ", x$arcs$from, " -> ", x$arcs$to, collapse = "\n"), "\n", sep = "")
  }
  cat(sprintf("search: %d moves, stopped: %s\n", nrow(x$history), stop_message(x$stop_reason)))
  print_orders(x$orders)
  invisible(x)
}

stop_message <- function(reason) {
  switch(reason,
         "local optimum" = "at a local optimum (no move lowers the score)",
         "step limit" = "at the step limit (a move would still lower the score)",
         "no move drawn" = "a weighted draw chose no move (another move would lower the score)",
         reason)
}
