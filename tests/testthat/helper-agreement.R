# The agreement of the two learning routines: score_interf (regressions from
# the rows) and score_suffstat (from the cross-products) must make the same
# moves on the same data and settings.  Shared by the small agreement test
# and the full suite in tests/agreement/run.R.

# Data from a random linear Gaussian DAG with expected in-degree 2; optionally
# columns that nearly copy another (condition number about 1 / `collinear`),
# and a common offset of the means.
agreement_data <- function(p, n, collinear = 0, offset = 0) {
  order <- sample(p)
  w <- matrix(0, p, p)
  prob <- min(1, 4 / max(1, p - 1))
  for (a in seq_len(p - 1)) for (b in (a + 1):p) {
    if (runif(1) < prob) w[order[a], order[b]] <- sample(c(-1, 1), 1) * runif(1, 0.4, 1.2)
  }
  x <- matrix(0, n, p)
  for (j in order) x[, j] <- x %*% w[, j] + rnorm(n)
  if (collinear > 0) {
    for (k in seq_len(max(1, p %/% 10))) {
      j <- sample(p, 2)
      x[, j[1]] <- x[, j[2]] + collinear * rnorm(n)
    }
  }
  x + offset
}

# One case of the suite: its data and the settings of both calls.
agreement_case <- function(id) {
  set.seed(1000 + id)
  p <- sample(c(5:12, 15, 20, 30, 40, 60), 1)
  n <- sample(c(30, 50, 100, 200, 500, 1000, 2000, 5000), 1)
  if (n < 2 * p) n <- 2 * p + sample(0:20, 1)
  kind <- c("plain", "collinear", "lists", "start", "restarts", "draw", "bootstrap",
            "standardise")[(id %% 8) + 1]
  collinear <- if (kind == "collinear" || id %% 5 == 0) 10^-sample(3:6, 1) else 0
  offset <- if (id %% 3 == 0) sample(c(10, 1e3), 1) else 0
  data <- agreement_data(p, n, collinear, offset)
  zero <- matrix(0L, p, p)
  args <- list(data = data, maxstep = as.integer(max(40, 4 * p)), tol = 1e-6)
  if (kind == "lists") {
    black <- zero
    black[sample(p * p, p)] <- 1L
    diag(black) <- 0L
    white <- zero
    pair <- sample(p, 2)
    white[pair[1], pair[2]] <- 1L
    black[pair[1], pair[2]] <- 0L
    args$whitelist <- white
    args$blacklist <- black
  }
  if (kind == "start") {
    start <- zero
    for (j in 2:p) if (runif(1) < 0.5) start[sample(j - 1, 1), j] <- 1L
    args$adj_ini <- start
  }
  if (kind == "restarts") {
    args$n_restart <- 3L
    args$n_perturb <- as.integer(min(5, p))
    args$maxstep <- args$maxstep + 40L
  }
  if (kind == "draw") {
    args$draw <- 1L
    args$temperature <- rep(sample(c(0.5, 2, 10), 1), args$maxstep)
  }
  if (kind == "bootstrap") {
    args$n_boot <- 3L
    args$boot_stdize <- as.integer(id %% 2)
  }
  if (kind == "standardise") args$stdize <- 1L
  if (id %% 4 == 1) args$score_type <- 2L
  if (id %% 7 == 2) args$thr <- -2
  list(id = id, p = p, n = n, kind = kind, collinear = collinear, offset = offset,
       args = args)
}

# Runs both routines on one case under the same seed and compares them.
agreement_compare <- function(case) {
  run <- function(routine) {
    set.seed(case$id)
    do.call(learn_call, c(case$args, routine = routine))
  }
  rows <- run("score_interf")
  stats <- run("score_suffstat")
  used <- seq_len(max(0, rows$steps))
  same_history <- identical(rows$steps, stats$steps) &&
    identical(rows$history[used, , drop = FALSE], stats$history[used, , drop = FALSE])
  same_graph <- identical(rows$adj, stats$adj)
  # The score changes of the steps both made, against the size of a node score.
  p <- ncol(case$args$data)
  scale <- max(1, abs(lm_graph_score(rows$data, if (is.matrix(rows$adj)) rows$adj else rows$adj[, , 1])) / p)
  steps <- seq_len(min(length(used), max(0, stats$steps)))
  delta_gap <- if (length(steps)) max(abs(rows$step_delta[steps] - stats$step_delta[steps])) else 0
  first <- NA_integer_
  if (!same_history) {
    diff_row <- which(rowSums(rows$history[used, , drop = FALSE] !=
                                stats$history[seq_along(used), , drop = FALSE]) > 0)
    first <- if (length(diff_row)) diff_row[1] else length(used)
  }
  data.frame(id = case$id, kind = case$kind, p = case$p, n = case$n,
             collinear = case$collinear, offset = case$offset, moves = length(used),
             same_history = same_history, same_graph = same_graph,
             first_difference = first, delta_gap = delta_gap,
             relative_gap = delta_gap / scale, stringsAsFactors = FALSE)
}
