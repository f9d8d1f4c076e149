# The order search through R: the same DAG for every order and unit of the
# columns, R's random stream left alone, the constraints kept, and node
# scores that are lm()'s.

# Data from a random DAG over `p` nodes, about two parents per node, columns
# shuffled so that their order says nothing about the causal order.
order_search_fixture <- function(p = 10, n = 300, seed = 4) graph_random_data(p, n, seed)

# The order search on `x` with its columns put in the stable order first, as
# learn_dag() does; the adjacency is told in the order of `x`.
searched_in_stable_order <- function(x, ...) {
  correlation <- quillet:::prepared_correlation(quillet:::prepare_data(x))
  stable <- quillet:::stable_node_order(colnames(x), "partial", correlation)
  fit <- quillet:::order_dag(x[, stable], ...)
  fit$adjacency <- fit$adjacency[colnames(x), colnames(x)]
  fit
}

test_that("permuting and rescaling the columns gives the identical DAG", {
  # The defaults (parent pools of every candidate at 11 nodes), pools of four
  # candidates beside grow-shrink, and grow-shrink alone; few observations
  # and more, where the pools change the DAG and where they rarely do; and
  # short candidate lists (chosen in double precision, widened during the
  # search), with and without the finish over every candidate.
  cases <- expand.grid(seed = 1:3, pool = c(NA, 4, 0), n = c(40, 200), lists = "none",
                       stringsAsFactors = FALSE)
  cases <- rbind(cases, expand.grid(seed = 1:3, pool = 0, n = c(40, 200),
                                    lists = c("short", "finished"), stringsAsFactors = FALSE))
  for (i in seq_len(nrow(cases))) {
    seed <- cases$seed[i]
    pool <- if (is.na(cases$pool[i])) NULL else cases$pool[i]
    tuning <- switch(cases$lists[i], none = NULL,
                     short = list(candidates = 2L, strongest = 1L, finish = FALSE),
                     finished = list(candidates = 2L, strongest = 1L, finish = TRUE))
    x <- order_search_fixture(p = 11, n = cases$n[i], seed = seed)
    fit <- searched_in_stable_order(x, pool = pool, tuning = tuning)
    set.seed(100 + seed)
    perm <- sample(ncol(x))
    y <- sweep(x[, perm], 2, exp(runif(ncol(x), -5, 5)), "*")
    y <- sweep(y, 2, runif(ncol(y), -1e3, 1e3), "+")
    other <- searched_in_stable_order(y, pool = pool, tuning = tuning)
    expect_identical(other$adjacency[colnames(x), colnames(x)], fit$adjacency)
    # Scores differ by the units only: n log(c^2) per rescaled column.
    expect_equal(fit$score - sum(nrow(x) * log(apply(x, 2, var))),
                 other$score - sum(nrow(y) * log(apply(y, 2, var))), tolerance = 1e-9)
  }
})

test_that("two calls give the identical result and leave R's random stream alone", {
  x <- order_search_fixture(p = 9, seed = 2)
  set.seed(42)
  before <- .Random.seed
  a <- quillet:::order_dag(x, orders = 6)
  b <- quillet:::order_dag(x, orders = 6)
  expect_identical(.Random.seed, before)
  a$seconds <- b$seconds <- NULL
  expect_identical(a, b)
  # Without a stream, none is started.
  rm(".Random.seed", envir = globalenv())
  quillet:::order_dag(x, orders = 3)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  set.seed(1)
})

test_that("constraints and the parent limit hold", {
  x <- order_search_fixture(p = 10, n = 500, seed = 7)
  nodes <- colnames(x)
  white <- data.frame(from = c("N1", "N9", "N9"), to = c("N2", "N1", "N5"))
  black <- data.frame(from = c("N3", "N4", "N6", "N8"), to = c("N4", "N3", "N7", "N2"))
  for (limit in list(NULL, 1L, 2L)) {
    for (orders in c(1L, 5L)) {
      fit <- quillet:::order_dag(x, whitelist = white, blacklist = black, max_parents = limit,
                                 orders = orders)
      adj <- fit$adjacency
      expect_true(is_acyclic(adj))
      expect_true(all(adj[cbind(white$from, white$to)] == 1L))
      expect_true(all(adj[cbind(black$from, black$to)] == 0L))
      if (!is.null(limit)) expect_true(all(colSums(adj) <= limit))
      # The best order keeps every parent before its child.
      position <- match(nodes, fit$order)
      arcs <- which(adj == 1L, arr.ind = TRUE)
      expect_true(all(position[arcs[, 1]] < position[arcs[, 2]]))
    }
  }
  expect_error(quillet:::order_dag(x, whitelist = white, max_parents = 0L),
               "`max_parents` = 0 is below the 1 whitelisted parents of `N1`")
  expect_error(quillet:::order_dag(x, whitelist = data.frame(from = c("N1", "N2"), to = c("N2", "N1"))),
               "`whitelist` holds both")
  expect_error(quillet:::order_dag(x, penalty = list(kind = 7L, gamma = 0, multiplier = 1)),
               "`penalty\\$kind` must be 1 to 4")
  expect_error(quillet:::order_dag(x, orders = 0), "`orders` must be a whole number of at least 1")
  expect_error(quillet:::order_dag(x, pool = -1), "`pool` must be a whole number of at least 0")
})

test_that("node scores are lm()'s for every penalty", {
  x <- order_search_fixture(p = 8, n = 150, seed = 9)
  penalties <- list(list(kind = 1L, gamma = 0.5, multiplier = 1),
                    list(kind = 2L, gamma = 0.5, multiplier = 1),
                    list(kind = 3L, gamma = 0.5, multiplier = 1),
                    list(kind = 4L, gamma = 0.5, multiplier = 2.5))
  arcs <- integer()
  for (penalty in penalties) {
    fit <- quillet:::order_dag(x, penalty = penalty, orders = 3)
    expected <- vapply(colnames(x), function(v) {
      lm_node_score(x, v, names(which(fit$adjacency[, v] == 1L)), penalty)
    }, 0)
    expect_equal(fit$node_score, expected, tolerance = 1e-9)
    expect_equal(fit$score, sum(expected), tolerance = 1e-9)
    expect_equal(fit$score, min(fit$start_scores), tolerance = 1e-6)
    arcs <- c(arcs, sum(fit$adjacency))
  }
  # Without a penalty every node takes every predecessor it can; the
  # multiplier 2.5 penalises more than BIC.
  expect_equal(arcs[2], ncol(x) * (ncol(x) - 1) / 2)
  expect_lte(arcs[4], arcs[1])
})

test_that("the trees' budget changes the time, never the graph, and a search beyond memory is refused", {
  # 70 nodes: candidate lists, starts near the best order, and the finish
  # over every candidate.  A budget of a few tree nodes drops and screens
  # lists again all the time, and whole trees.
  x <- order_search_fixture(p = 70, n = 200, seed = 5)
  roomy <- quillet:::order_dag(x, orders = 3, tuning = list(budget = Inf))
  tight <- quillet:::order_dag(x, orders = 3, tuning = list(budget = 2e5))
  expect_identical(tight$adjacency, roomy$adjacency)
  expect_identical(tight$node_score, roomy$node_score)
  expect_identical(tight$start_scores, roomy$start_scores)
  expect_equal(roomy$lists_evicted, 0)
  expect_gt(tight$lists_evicted, 0)
  expect_gt(tight$lists_remade, 0)
  expect_lt(tight$memory_peak, roomy$memory_peak)
  # The estimate comes before anything is allocated, with the ways out.
  withr_memory <- function(limit, budget, code) {
    old <- options(quillet.memory_limit = limit, quillet.order_budget = budget)
    on.exit(options(old))
    code
  }
  least <- quillet:::order_estimate(70, quillet:::order_tuning(NULL, 70))[["least"]]
  withr_memory(least / 2, NULL, expect_error(quillet:::order_dag(x),
                                             "at least about .*`max_parents`.*fewer nodes"))
  withr_memory(4 * least, 8 * least, expect_error(quillet:::order_dag(x),
                                                  "quillet.order_budget"))
  # With a parent limit the least is smaller and the search runs.
  limited <- quillet:::order_estimate(70, quillet:::order_tuning(NULL, 70), limit = 1L)[["least"]]
  expect_lt(limited, least)
})
