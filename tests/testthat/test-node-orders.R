# Node orders: the stable order's statistics against lm(), learned graphs
# that do not change with the order or units of the columns, searches over
# several orders, and the given order kept exactly as the plain search.

# Data from a random DAG over `p` nodes with about two parents per node, unit
# noise, the columns shuffled so that their order says nothing about the
# causal order.
order_fixture <- function(p = 12, n = 400, seed = 5) graph_random_data(p, n, seed, noise = NULL)

# The same data with the columns permuted and each multiplied by its own unit.
order_scramble <- function(x, seed) {
  set.seed(seed)
  perm <- sample(ncol(x))
  sweep(x[, perm], 2, exp(runif(ncol(x), -4, 4)), "*")
}

by_names <- function(fit, nodes) fit$adjacency[nodes, nodes]

# The correlations of the columns of `x` as the searches read them, and the
# stable order of a statistic from them.
order_correlation_of <- function(x) quillet:::prepared_correlation(quillet:::prepare_data(x))
order_of <- function(x, statistic) {
  quillet:::stable_node_order(colnames(x), statistic, order_correlation_of(x))
}

test_that("the order statistics are those of lm() and of residual correlations", {
  set.seed(3)
  x <- order_fixture(p = 5, n = 200)
  r <- cor(x)
  others <- function(j) x[, -j, drop = FALSE]
  r2 <- vapply(1:5, function(j) summary(lm(x[, j] ~ others(j)))$r.squared, 0)
  partial <- vapply(1:5, function(i) {
    sum(vapply(setdiff(1:5, i), function(j) {
      rest <- x[, -c(i, j), drop = FALSE]
      cor(residuals(lm(x[, i] ~ rest)), residuals(lm(x[, j] ~ rest)))^2
    }, 0))
  }, 0)
  statistic <- function(name) unname(quillet:::node_order_statistic(name, order_correlation_of(x)))
  expect_equal(statistic("strength"), unname(rowSums(r^2) - 1))
  expect_equal(statistic("r2"), r2)
  expect_equal(statistic("partial"), partial)
  expect_equal(statistic("partial_desc"), -partial)
})

test_that("stable orders ignore column positions and units and break ties by name", {
  x <- order_fixture()
  for (statistic in quillet:::order_statistics) {
    ref <- colnames(x)[order_of(x, statistic)]
    for (seed in 1:3) {
      y <- order_scramble(x, seed)
      expect_identical(colnames(y)[order_of(y, statistic)], ref,
                       label = statistic)
    }
  }
  # b and a are one variable up to sign, so every statistic ties them; c is
  # constant and has no correlations.  Names decide between a and b.
  set.seed(8)
  u <- rnorm(50)
  tied <- cbind(b = u, a = -u, c = 1, d = u + rnorm(50))
  for (statistic in quillet:::order_statistics) {
    value <- quillet:::node_order_statistic(statistic, order_correlation_of(tied))
    expect_true(all(is.finite(value)), label = statistic)
    ordered <- colnames(tied)[order_of(tied, statistic)]
    expect_lt(match("a", ordered), match("b", ordered))
  }
})

test_that("a permutation and rescaling of the columns gives the identical graph", {
  x <- order_fixture()
  nodes <- colnames(x)
  settings <- list(
    list(),
    list(orders = 4),
    list(orders = 3, restarts = 3, perturb = 2),
    list(order = "r2_desc"),
    list(order = "partial", orders = 2)
  )
  given <- by_names(learn_dag(x, method = "climb", order = "given"), nodes)
  given_changes <- FALSE
  for (s in settings) {
    set.seed(40)
    ref <- do.call(learn_dag, c(list(x, method = "climb"), s))
    for (seed in 1:3) {
      y <- order_scramble(x, seed)
      set.seed(40)
      fit <- do.call(learn_dag, c(list(y, method = "climb"), s))
      label <- paste(names(s), unlist(s), collapse = ", ")
      expect_identical(by_names(fit, nodes), ref$adjacency, label = label)
      expect_identical(fit$history, ref$history, label = label)
      expect_equal(fit$orders$score - fit$orders$score[1],
                   ref$orders$score - ref$orders$score[1], tolerance = 1e-6)
      expect_identical(fit$orders$nodes, ref$orders$nodes, label = label)
      given_changes <- given_changes ||
        !identical(by_names(learn_dag(y, method = "climb", order = "given"), nodes), given)
    }
  }
  # The fixture is one where the given order does matter.
  expect_true(given_changes)
})

test_that("order = \"given\" with one order is the plain search, draws included", {
  x <- order_fixture(p = 8, n = 300)
  maxstep <- max(200L, 10L * ncol(x))
  cases <- list(
    list(learn = list(), core = list()),
    list(learn = list(restarts = 4, perturb = 2), core = list(n_restart = 4L, n_perturb = 2L)),
    # The core weighs by the multiplier 1 / temperature.
    list(learn = list(temperature = 2), core = list(draw = 1L, temperature = rep(1 / 2, maxstep))),
    list(learn = list(standardize = TRUE), core = list(stdize = 1L))
  )
  for (case in cases) {
    set.seed(9)
    fit <- do.call(learn_dag, c(list(x, method = "climb", order = "given"), case$learn))
    after_fit <- runif(1)
    set.seed(9)
    core <- do.call(learn_call, c(list(x, maxstep = maxstep), case$core))
    after_core <- runif(1)
    expect_identical(unname(fit$adjacency), core$adj)
    moved <- core$history[seq_len(core$steps), 3] > 0
    expect_identical(fit$history$from, colnames(x)[core$history[seq_len(core$steps), 1][moved]])
    expect_identical(after_fit, after_core)
  }
})

test_that("the best of several orders is never worse than its first order alone", {
  for (seed in 1:4) {
    x <- order_fixture(p = 10, n = 200, seed = seed)
    alone <- learn_dag(x, method = "climb", orders = 1)
    set.seed(seed)
    several <- learn_dag(x, method = "climb", orders = 5)
    expect_identical(several$orders$score[1], alone$score)
    expect_lte(several$score, alone$score)
    best <- several$orders$best
    expect_identical(sum(best), 1L)
    expect_identical(several$score, several$orders$score[best])
    expect_output(print(several), sprintf("best of 5 node orders \\(order %d\\)", which(best)))
    # An earlier order keeps the lead unless a later one is lower by tol.
    expect_true(all(several$orders$score[seq_len(which(best) - 1)] >=
                      several$score + 1e-6))
    # The first k orders of a call with more orders are those of a call with k.
    set.seed(seed)
    fewer <- learn_dag(x, method = "climb", orders = 3, restarts = 2)
    set.seed(seed)
    more <- learn_dag(x, method = "climb", orders = 5, restarts = 2)
    expect_identical(more$orders[1:3, c("score", "seed", "nodes")],
                     fewer$orders[, c("score", "seed", "nodes")])
  }
})

test_that("every order's search keeps the constraints and the start graph", {
  x <- order_fixture(p = 9, n = 300)
  nodes <- colnames(x)
  white <- data.frame(from = c("N3", "N7"), to = c("N1", "N2"))
  black <- data.frame(from = c("N1", "N4", "N5"), to = c("N4", "N9", "N6"))
  start <- data.frame(from = c("N8", "N6"), to = c("N5", "N2"))
  set.seed(2)
  fit <- learn_dag(x, method = "climb", whitelist = white, blacklist = black, start = start,
                   orders = 4, restarts = 2)
  for (i in seq_len(nrow(fit$orders))) {
    # Order i alone: the columns in that order, searched as given, from the
    # seed the order drew.
    set.seed(fit$orders$seed[i])
    alone <- learn_dag(x[, fit$orders$nodes[[i]]], whitelist = white, blacklist = black,
                       start = start, order = "given", restarts = 2)
    expect_equal(alone$score, fit$orders$score[i], tolerance = 1e-9)
    adj <- by_names(alone, nodes)
    expect_true(all(adj[as.matrix(white)] == 1L))
    expect_true(all(adj[as.matrix(black)] == 0L))
    if (fit$orders$best[i]) expect_identical(adj, fit$adjacency)
  }
  # With a threshold no move meets, the result is the start graph and the
  # whitelist, whatever the order.
  frozen <- learn_dag(x, method = "climb", whitelist = white, start = start, threshold = 1e9, orders = 3)
  want <- matrix(0L, 9, 9, dimnames = list(nodes, nodes))
  want[as.matrix(rbind(white, start))] <- 1L
  expect_identical(frozen$adjacency, want)
})

test_that("bad order settings stop with a message naming the argument", {
  x <- order_fixture(p = 4, n = 50)
  cases <- list(
    list(quote(learn_dag(x, method = "climb", order = "variance")), "`order` must be one of"),
    list(quote(learn_dag(x, method = "climb", order = NA)), "`order` must be one of"),
    list(quote(learn_dag(x, method = "climb", orders = 0)), "`orders` must be a whole number of at least 1"),
    list(quote(learn_dag(x, method = "climb", orders = 2.5)), "`orders` must be a whole number")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("several orders give the same result on 1 and 2 threads and on a 2-worker cluster", {
  x <- order_fixture(p = 10, n = 200)
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl))
  same <- c("score", "arcs", "seed", "nodes", "best")
  for (s in list(list(orders = 4), list(orders = 3, restarts = 2, perturb = 2),
                 list(orders = 5, temperature = 3, max_steps = 60))) {
    set.seed(17)
    serial <- do.call(learn_dag, c(list(x, method = "climb", backend = "sequential", threads = 1), s))
    after_serial <- runif(1)
    set.seed(17)
    threaded <- do.call(learn_dag, c(list(x, method = "climb", threads = 2), s))
    after_threaded <- runif(1)
    set.seed(17)
    on_cluster <- do.call(learn_dag, c(list(x, method = "climb", cluster = cl), s))
    after_cluster <- runif(1)
    for (got in list(threaded, on_cluster)) {
      expect_identical(got$adjacency, serial$adjacency)
      expect_identical(got$history, serial$history)
      expect_identical(got$orders[, same], serial$orders[, same])
    }
    expect_identical(c(after_threaded, after_cluster), c(after_serial, after_serial))
  }
  # Bootstrap replicates searching several orders each.
  set.seed(3)
  serial <- bootstrap_dags(x, replicates = 4, orders = 2, restarts = 1, progress = FALSE)
  set.seed(3)
  on_cluster <- bootstrap_dags(x, replicates = 4, orders = 2, restarts = 1, cluster = cl)
  expect_identical(on_cluster$dags, serial$dags)
})

test_that("bootstrap networks ignore the order and units of the columns", {
  x <- order_fixture(p = 8, n = 150)
  nodes <- colnames(x)
  y <- order_scramble(x, 4)
  for (s in list(list(), list(orders = 2, restarts = 1))) {
    set.seed(21)
    ref <- do.call(bootstrap_dags, c(list(x, replicates = 5, progress = FALSE), s))
    set.seed(21)
    fit <- do.call(bootstrap_dags, c(list(y, replicates = 5, progress = FALSE), s))
    expect_identical(fit$dags[nodes, nodes, ], ref$dags)
  }
  # The given order keeps the replicates of the core's bootstrap mode.
  set.seed(21)
  given <- bootstrap_dags(x, replicates = 5, method = "climb", order = "given", progress = FALSE)
  set.seed(21)
  seeds <- sample.int(.Machine$integer.max, 5)
  core <- vapply(seeds, function(seed) {
    set.seed(seed)
    as.vector(learn_call(x, maxstep = 200L, n_boot = 1L)$adj)
  }, integer(64))
  expect_identical(unname(given$dags), array(core, c(8, 8, 5)))
})

test_that("a warning of the orders' searches is given once, also from workers", {
  x <- order_fixture(p = 6, n = 100)
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl))
  # One step leaves no history room for the restarts of any order.
  serial <- warnings_of(learn_dag(x, method = "climb", max_steps = 1, restarts = 2, orders = 3, backend = "sequential"))
  on_cluster <- warnings_of(learn_dag(x, method = "climb", max_steps = 1, restarts = 2, orders = 3, cluster = cl))
  expect_length(serial, 1)
  expect_match(serial, "no random restart was run")
  expect_identical(on_cluster, serial)
})

test_that("several orders give the same result on a future plan", {
  skip_if_not_installed("future.apply")
  x <- order_fixture(p = 8, n = 150)
  set.seed(23)
  serial <- learn_dag(x, method = "climb", orders = 3, restarts = 1, backend = "sequential")
  old_plan <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old_plan), add = TRUE)
  set.seed(23)
  on_future <- learn_dag(x, method = "climb", orders = 3, restarts = 1)
  expect_identical(on_future$adjacency, serial$adjacency)
  expect_identical(on_future$orders[, c("score", "seed", "nodes", "best")],
                   serial$orders[, c("score", "seed", "nodes", "best")])
})
