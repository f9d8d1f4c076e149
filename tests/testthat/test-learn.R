# The learning entry point through .C: single-mode results are local optima of
# the lm() score, histories replay to the returned graph, and every random
# draw comes from R's generator in the documented number.

learn_tol <- 1e-6
# Our Cholesky scores and lm() agree to about 1e-9 relative; scores here are
# of the order of 1e3, so a move "improves" only below -(tol + slack).
learn_slack <- 1e-5

learn_expect_local_optimum <- function(fit, data, start, whitelist = NULL, blacklist = NULL) {
  adj <- fit$adj
  p <- ncol(adj)
  expect_true(is_acyclic(adj))
  if (!is.null(whitelist)) expect_true(all(adj[whitelist == 1] == 1))
  if (!is.null(blacklist)) expect_true(all(adj[blacklist == 1] == 0))
  expect_identical(learn_replay(fit$history, fit$steps, start), adj)

  base <- vapply(seq_len(p), function(j) lm_node_score(data, j, which(adj[, j] == 1)), 0)
  for (m in learn_legal_moves(adj, whitelist, blacklist)) {
    changed <- unique(m$move[2:1][if (m$move[3] == 3) 1:2 else 1])
    after <- vapply(changed, function(j) lm_node_score(data, j, which(m$adj[, j] == 1)), 0)
    delta <- sum(after) - sum(base[changed])
    expect_gt(delta, -(learn_tol + learn_slack),
              label = sprintf("lm() change of move (%s)", paste(m$move, collapse = ", ")))
  }
}

# Each recorded change is the lm() change of its move; the stop row and its
# zero records close the search.
learn_expect_records <- function(fit, data, start, n_white) {
  steps <- fit$steps
  expect_identical(fit$history[steps, ], c(0L, 0L, 0L))
  expect_equal(fit$step_delta[steps - n_white], 0)
  expect_equal(fit$step_info[steps - n_white], 0L)
  adj <- start
  if (n_white > 0) adj <- learn_replay(fit$history, n_white, adj)
  for (r in seq_len(steps - n_white - 1) + n_white) {
    expect_gt(fit$history[r, 3], 0L)
    after <- learn_replay(fit$history[r, , drop = FALSE], 1, adj)
    change <- lm_graph_score(data, after) - lm_graph_score(data, adj)
    expect_lt(fit$step_delta[r - n_white], 0)
    expect_lt(abs(fit$step_delta[r - n_white] - change), learn_slack)
    expect_identical(fit$step_info[r - n_white], 0L)
    adj <- after
  }
}

test_that("single-mode learning without draws returns a local optimum of the lm() score", {
  set.seed(20)
  d <- learn_simulate(500)
  p <- 6
  none <- matrix(0L, p, p)
  white <- none; white[1, 2] <- 1L; white[5, 3] <- 1L
  black <- none; black[4, 5] <- 1L; black[2, 4] <- 1L; black[6, 1] <- 1L
  start <- none; start[6, 5] <- 1L; start[4, 1] <- 1L
  cases <- list(
    list(name = "no constraints", args = list()),
    list(name = "white and black lists", args = list(whitelist = white, blacklist = black)),
    list(name = "start graph", args = list(adj_ini = start)),
    list(name = "standardised data", args = list(stdize = 1L))
  )
  for (case in cases) {
    fit <- do.call(learn_call, c(list(d, tol = learn_tol), case$args))
    data <- fit$data
    if (identical(case$args$stdize, 1L)) {
      # The host's data come back standardised, as scale() does it.
      scaled <- scale(d)
      attributes(scaled) <- list(dim = dim(d))
      expect_equal(data, scaled, tolerance = 1e-10)
    } else {
      expect_identical(data, d)
    }
    begin <- case$args$adj_ini %learn_or% none
    n_white <- sum(case$args$whitelist %learn_or% none)
    label <- case$name
    expect_lt(fit$steps, 60L, label = label)
    learn_expect_local_optimum(fit, data, begin, case$args$whitelist, case$args$blacklist)
    learn_expect_records(fit, data, begin, n_white)
  }
  # The whitelisted edges open the history as additions, by head then tail.
  fit <- learn_call(d, tol = learn_tol, whitelist = white, blacklist = black)
  expect_identical(fit$history[1:2, ], rbind(c(1L, 2L, 1L), c(5L, 3L, 1L)))
})

test_that("a search that runs out of steps ends with a real move and no stop row", {
  set.seed(3)
  d <- learn_simulate(300)
  fit <- learn_call(d, maxstep = 3L)
  expect_identical(fit$steps, 3L)
  expect_true(all(fit$history[, 3] > 0))
  expect_identical(learn_replay(fit$history, 3, matrix(0L, 6, 6)), fit$adj)
})

test_that("calls with the same seed reproduce every output, another seed changes them", {
  set.seed(7)
  d <- learn_simulate(80)
  heat <- rep(0.4, 60)
  runs <- list(
    bootstrap = function() learn_call(d, n_boot = 5L, draw = 1L, temperature = heat),
    restarts = function() learn_call(d, draw = 1L, temperature = heat, n_restart = 4L,
                                     n_perturb = 2L)
  )
  for (name in names(runs)) {
    set.seed(101); first <- runs[[name]]()
    set.seed(101); second <- runs[[name]]()
    expect_identical(first, second, label = name)
  }
  set.seed(101); one <- runs$bootstrap()
  set.seed(202); other <- runs$bootstrap()
  expect_false(identical(one$adj, other$adj) && identical(one$step_delta, other$step_delta))
  # Bootstrap mode leaves `steps` as the host passed it.
  expect_identical(one$steps, -99L)
  expect_identical(dim(one$adj), c(6L, 6L, 5L))
})

test_that("each bootstrap replicate learns the resample drawn by R's generator", {
  set.seed(11)
  d <- learn_simulate(120)
  n <- nrow(d)
  for (boot_stdize in c(0L, 1L)) {
    set.seed(5)
    fit <- learn_call(d, n_boot = 3L, boot_stdize = boot_stdize)
    after <- runif(1)
    set.seed(5)
    for (b in 1:3) {
      rows <- ceiling(runif(n) * n)
      alone <- learn_call(d[rows, ], stdize = boot_stdize)
      expect_identical(fit$adj[, , b], alone$adj, label = sprintf("replicate %d", b))
    }
    # Exactly n uniforms per replicate and nothing else.
    expect_identical(runif(1), after)
    # The history holds the last replicate's search.
    expect_identical(fit$history[seq_len(alone$steps), ], alone$history[seq_len(alone$steps), ])
  }
})

test_that("sampling through .C turns R's uniforms into items by the interval rule", {
  items <- c(10L, 20L, 30L, 40L, 50L)
  set.seed(9)
  uniform <- .C("sampling", 5L, items, 200L, -1, drawn = integer(200), PACKAGE = "quillet")$drawn
  after <- runif(1)
  set.seed(9)
  u <- runif(200)
  expect_identical(uniform, items[ceiling(u * 5)])
  expect_identical(runif(1), after)
  w <- c(0.1, 0, 0.6, 0.3, 0)
  set.seed(9)
  weighted <- .C("sampling", 5L, items, 200L, w, drawn = integer(200), PACKAGE = "quillet")$drawn
  expect_identical(weighted, items[findInterval(u, cumsum(c(0, w)), left.open = TRUE)])
})

test_that("random restarts never return a worse graph and keep the initial moves", {
  accepted <- 0
  for (seed in 1:6) {
    set.seed(seed)
    d <- learn_simulate(60, scale = 1)
    single <- learn_call(d, tol = learn_tol)
    set.seed(seed)
    restarted <- learn_call(d, tol = learn_tol, n_restart = 5L, n_perturb = 3L)
    expect_lte(lm_graph_score(d, restarted$adj), lm_graph_score(d, single$adj) + learn_slack)
    expect_true(is_acyclic(restarted$adj))
    expect_identical(learn_replay(restarted$history, restarted$steps, matrix(0L, 6, 6)),
                     restarted$adj)
    kept <- seq_len(single$steps - 1)
    expect_identical(restarted$history[kept, ], single$history[kept, ])
    if (!identical(restarted$adj, single$adj)) {
      accepted <- accepted + 1
      # Initial moves, 3 perturbation moves from the stop row on, the new climb.
      expect_gte(restarted$steps, single$steps - 1 + 3 + 1)
      expect_identical(restarted$history[restarted$steps, ], c(0L, 0L, 0L))
      learn_expect_local_optimum(restarted, d, matrix(0L, 6, 6))
    }
  }
  expect_gt(accepted, 0)
})

test_that("restarts without room in the history or without open moves change nothing", {
  set.seed(4)
  d <- learn_simulate(100)
  single <- learn_call(d, maxstep = 20L)
  # steps + n_perturb > maxstep: no restart runs and no uniform is drawn.
  set.seed(1)
  crowded <- learn_call(d, maxstep = 20L, n_restart = 5L, n_perturb = 20L - single$steps + 1L)
  after <- runif(1)
  set.seed(1)
  expect_identical(runif(1), after)
  expect_identical(crowded, single)
  # Every edge blacklisted: nothing can be perturbed, and the call ends.
  all_black <- matrix(1L, 6, 6)
  blocked <- learn_call(d, blacklist = all_black, n_restart = 3L, n_perturb = 2L)
  expect_identical(blocked$steps, 1L)
  expect_identical(blocked$adj, matrix(0L, 6, 6))
})

test_that("a flag other than 1 switches its feature off", {
  set.seed(12)
  d <- learn_simulate(150)
  plain <- learn_call(d)
  for (flag in c(0L, 2L, -1L)) {
    set.seed(1)
    off <- learn_call(d, draw = flag, temperature = rep(0.1, 60), stdize = flag)
    expect_identical(off, plain, label = sprintf("flag %d", flag))
  }
})

test_that("a restart reaching a graph of equal score, up to rounding, is not accepted", {
  # Chains are Markov equivalent to their reversals: their scores agree but for
  # the last bits, which a restart must not take for an improvement.
  equal_score_replacements <- 0
  for (seed in 1:30) {
    set.seed(seed)
    x1 <- rnorm(80); x2 <- x1 + rnorm(80); x3 <- x2 + rnorm(80); x4 <- x3 + rnorm(80)
    d <- cbind(x1, x2, x3, x4)
    single <- learn_call(d, tol = 1e-6)
    restarted <- learn_call(d, tol = 1e-6, n_restart = 8L, n_perturb = 2L)
    if (!identical(restarted$adj, single$adj) &&
        abs(lm_graph_score(d, restarted$adj) - lm_graph_score(d, single$adj)) < 1e-6) {
      equal_score_replacements <- equal_score_replacements + 1
    }
  }
  expect_equal(equal_score_replacements, 0)
})
