# learn_dag()'s methods seen from the outside: which one the default runs, the
# same graph for every order and unit of the columns and on every call, R's
# random stream left alone unless a method is random by request, the
# constraints kept, and results that are optima of the kind each method
# promises (checked with lm() scores).

# Data from a random DAG over `p` nodes with about two parents per node,
# noise scales that differ by node, and columns in an order that says
# nothing about the causal one.
methods_fixture <- function(p, n = 300, seed = 1) graph_random_data(p, n, seed, weights = c(0.3, 1.2))

# The columns of `x` permuted and each multiplied by a factor from 1e-3 to 1e3.
methods_scramble <- function(x, seed) {
  set.seed(seed)
  perm <- sample(ncol(x))
  sweep(x[, perm], 2, 10^runif(ncol(x), -3, 3), "*")
}

# The least change of the lm() score that one legal single-arc move gives.
methods_best_move <- function(x, adj, max_parents = Inf) {
  here <- lm_graph_score(x, adj)
  changes <- vapply(learn_legal_moves(adj), function(m) {
    if (max(colSums(m$adj)) > max_parents) return(Inf)
    lm_graph_score(x, m$adj) - here
  }, 0)
  min(c(Inf, changes))
}

test_that("the default runs the exact search on small networks and the order search on large ones", {
  small <- learn_dag(methods_fixture(8))
  expect_identical(small$method, "exact")
  expect_identical(small$stop_reason, "optimum")
  expect_output(print(small), "search: exact, the least score of all DAGs")
  large <- learn_dag(methods_fixture(30, n = 200))
  expect_identical(large$method, "order")
  expect_output(print(large), "search: order search from [0-9]+ start orders?, then")
  # A parent limit brings a larger network within the exact search's reach.
  expect_identical(learn_dag(methods_fixture(23, n = 200), max_parents = 2)$method, "exact")
  # At 20 nodes, where the order search can miss the optimum, the default
  # is the exact search, and no search scores below it.
  x20 <- methods_fixture(20, n = 50, seed = 2)
  default <- learn_dag(x20)
  expect_identical(default$method, "exact")
  expect_lte(default$score, learn_dag(x20, method = "order")$score + 1e-6)
  # Settings only the hill climbing reads make it the method; other methods
  # refuse them by name.
  x <- methods_fixture(6)
  set.seed(1)
  expect_identical(learn_dag(x, restarts = 2)$method, "climb")
  expect_identical(learn_dag(x, temperature = 1)$method, "climb")
  expect_identical(learn_dag(x, start = "[N1][N2|N1][N3][N4][N5][N6]")$method, "climb")
  expect_error(learn_dag(x, method = "exact", restarts = 2),
               "`restarts` is a setting of method = \"climb\" only")
  expect_error(learn_dag(x, method = "order", temperature = 1),
               "`temperature` is a setting of method = \"climb\" only")
  expect_error(learn_dag(x, method = "tabu"), "`method` must be")
  expect_error(learn_dag(x, seed = NA), "`seed` must be a whole number")
})

test_that("a cluster or a backend is refused by name for the methods that do not run there", {
  # Only the climb's node orders run on other processes; the refusal comes
  # before the cluster is used, so a stand-in object does.
  x <- methods_fixture(6)
  cluster <- structure(list(list(), list()), class = c("SOCKcluster", "cluster"))
  cases <- list(
    list(quote(learn_dag(x, method = "order", cluster = cluster)),
         "`cluster` runs the climb's node orders on other R processes, not the order search"),
    list(quote(learn_dag(x, method = "exact", cluster = cluster)),
         "not the exact search \\(method = \"exact\"\\)"),
    # The default chooses the exact search here.
    list(quote(learn_dag(x, cluster = cluster)), "`cluster` .* not the exact search"))
  if (requireNamespace("future.apply", quietly = TRUE)) {
    cases[[4]] <- list(quote(learn_dag(x, method = "order", backend = "future")),
                       "`backend = \"future\"` runs the climb's node orders, not the order search")
  }
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  # "sequential" is where these methods run anyway.
  expect_identical(learn_dag(x, method = "order", backend = "sequential")$method, "order")
})

test_that("every method gives the identical graph for every order and unit of the columns", {
  x <- methods_fixture(12, n = 250, seed = 3)
  nodes <- colnames(x)
  for (method in c("exact", "order", "climb")) {
    reference <- learn_dag(x, method = method)
    for (seed in 1:3) {
      y <- methods_scramble(x, seed)
      fit <- learn_dag(y, method = method)
      expect_identical(fit$adjacency[nodes, nodes], reference$adjacency,
                       info = paste(method, "scramble", seed))
      # Rescaling shifts each node score by n log of its factor squared.
      expect_equal(fit$score - reference$score, 2 * nrow(x) * sum(log(apply(y, 2, sd) /
                                                                      apply(x[, colnames(y)], 2, sd))),
                   tolerance = 1e-7, info = method)
    }
  }
})

test_that("a method that is not random gives the same graph on every call and leaves R's stream alone", {
  x <- methods_fixture(14, n = 200, seed = 5)
  for (method in c("auto", "exact", "order", "climb")) {
    set.seed(11)
    before <- .Random.seed
    first <- learn_dag(x, method = method)
    expect_identical(.Random.seed, before, info = method)
    second <- learn_dag(x, method = method)
    expect_identical(second$adjacency, first$adjacency, info = method)
    expect_identical(second$score, first$score, info = method)
  }
  # Without a stream at all, none is made.
  if (exists(".Random.seed", envir = globalenv())) rm(".Random.seed", envir = globalenv())
  learn_dag(x, method = "climb")
  expect_false(exists(".Random.seed", envir = globalenv()))
  # The seed of the internal generator picks other extra orders.
  climbs <- lapply(1:6, function(s) learn_dag(x, method = "climb", seed = s)$orders$nodes)
  expect_true(length(unique(climbs)) > 1)
})

test_that("every method keeps the lists, the tiers and the parent limit", {
  x <- methods_fixture(10, n = 300, seed = 7)
  white <- data.frame(from = c("N3", "N7"), to = c("N1", "N2"))
  black <- data.frame(from = c("N1", "N4", "N5"), to = c("N4", "N9", "N6"))
  tiers <- list(c("N1", "N2", "N3", "N4", "N5"), c("N6", "N7", "N8", "N9", "N10"))
  for (method in c("exact", "order", "climb")) {
    for (limit in list(NULL, 1L, 2L)) {
      fit <- learn_dag(x, method = method, whitelist = white, blacklist = black,
                       max_parents = limit)
      adj <- fit$adjacency
      expect_true(all(adj[as.matrix(white)] == 1L), info = method)
      expect_true(all(adj[as.matrix(black)] == 0L), info = method)
      expect_true(is_acyclic(adj), info = method)
      if (!is.null(limit)) expect_lte(max(colSums(adj)), limit)
    }
    tiered <- learn_dag(x, method = method, tiers = tiers)$adjacency
    expect_identical(sum(tiered[tiers[[2]], tiers[[1]]]), 0L, info = method)
  }
})

test_that("the exact search's graph scores no worse than any other method's, and the others are local optima", {
  for (seed in 1:3) {
    x <- methods_fixture(7, n = 120, seed = 20 + seed)
    exact <- learn_dag(x, method = "exact")
    for (method in c("order", "climb")) {
      fit <- learn_dag(x, method = method)
      expect_gte(fit$score, exact$score - 1e-6)
      expect_gte(methods_best_move(x, fit$adjacency), -1e-6)
    }
    expect_gte(methods_best_move(x, exact$adjacency), -1e-6)
    # Scored as lm() scores the graph.
    expect_equal(exact$score, lm_graph_score(x, exact$adjacency), tolerance = 1e-9)
    limited <- learn_dag(x, method = "order", max_parents = 1)
    expect_gte(methods_best_move(x, limited$adjacency, max_parents = 1), -1e-6)
  }
})

test_that("bootstrap replicates of every method are the same on every backend", {
  x <- methods_fixture(8, n = 150, seed = 9)
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl))
  for (method in c("auto", "exact", "order")) {
    set.seed(3)
    serial <- bootstrap_dags(x, 4, method = method, progress = FALSE, backend = "sequential")
    set.seed(3)
    parallel <- bootstrap_dags(x, 4, method = method, progress = FALSE, cluster = cl)
    expect_identical(parallel$dags, serial$dags, info = method)
    # Each replicate is the method's graph on the rows its seed draws.
    set.seed(serial$seeds[2])
    rows <- floor(runif(nrow(x)) * nrow(x)) + 1
    expect_identical(serial$dags[, , 2], learn_dag(x[rows, ], method = method)$adjacency,
                     info = method)
  }
  expect_identical(serial$settings$method, "order")
})
