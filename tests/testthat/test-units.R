# The learned graph must not depend on the units of the data: a singular fit
# is never an improvement and an exact fit never looks worse than a noisy
# one, whatever the size of the real node scores around the stand-ins.

test_that("a copied column learns the same graph in thousands as in units", {
  set.seed(1)
  n <- 200000
  x1 <- rnorm(n, sd = 1000)
  x2 <- 0.5 * x1 + rnorm(n, sd = 1000)
  x3 <- rnorm(n, sd = 1000)
  d <- data.frame(x1, x2, x3, dup = x1)
  # Each learn warns about the copy and about the exact fits it leaves.
  copy_named <- "`dup` is a linear combination of `x1`"
  for (method in c("exact", "order", "climb")) {
    expect_true(any(grepl(copy_named, warnings_of(large <- learn_dag(d, method = method)),
                          fixed = TRUE)))
    expect_true(any(grepl(copy_named, warnings_of(small <- learn_dag(d / 1000, method = method)),
                          fixed = TRUE)))
    expect_identical(large$adjacency, small$adjacency, info = method)
    expect_true(is_acyclic(large$adjacency))
    # No node has both copies as parents, a regression that cannot be solved,
    # and the copy fits its column exactly.
    expect_false(any(large$adjacency["x1", ] == 1L & large$adjacency["dup", ] == 1L), info = method)
    expect_identical(unname(large$node_score[["dup"]] == -Inf || large$node_score[["x1"]] == -Inf),
                     TRUE, info = method)
    # x2 is joined to x1 or to its copy (in one direction or the other), and
    # x3 stays alone.
    near <- c("x1", "dup")
    expect_gte(sum(large$adjacency[near, "x2"]) + sum(large$adjacency["x2", near]), 1)
    expect_equal(sum(large$adjacency["x3", ]) + sum(large$adjacency[, "x3"]), 0, info = method)
  }
})

# Small data sets that provoke every stand-in: a copy of a column (in other
# units once the columns are rescaled), a constant column, and few rows, so
# that regressions with several parents leave no residual or cannot be solved.
units_data <- function(seed) {
  set.seed(seed)
  n <- c(5, 6, 7, 9, 40)[seed %% 5 + 1]
  x <- matrix(rnorm(n * 4), n, 4)
  x[, 2] <- x[, 2] + 0.8 * x[, 1]
  x[, 4] <- x[, 4] - 0.6 * x[, 2] + 0.5 * x[, 3]
  cbind(x, dup = x[, 2], const = 3)
}

test_that("rescaling the columns never changes the learned graph in any search mode", {
  p <- 6
  upper <- matrix(0L, p, p)
  upper[upper.tri(upper)] <- 1L
  modes <- list(
    best_move = list(),
    score_loglik = list(score_type = 2L),
    weighted_draws = list(draw = 1L, temperature = rep(c(0, 0.5, 3), 20)),
    restarts = list(n_restart = 4L, n_perturb = 2L),
    bootstrap = list(n_boot = 3L),
    bootstrap_standardised = list(n_boot = 2L, boot_stdize = 1L),
    full_start_graph = list(adj_ini = upper),
    start_graph_restarts = list(adj_ini = upper, n_restart = 3L, n_perturb = 3L)
  )
  # Both learning routines: from the rows and from the cross-products.
  for (routine in c("score_interf", "score_suffstat")) for (seed in 1:25) {
    x <- units_data(seed)
    for (mode in names(modes)) {
      learn <- function(d) {
        set.seed(77)
        do.call(learn_call, c(list(d, routine = routine), modes[[mode]]))$adj
      }
      reference <- learn(x)
      expect_true(all(apply(if (is.matrix(reference)) array(reference, c(p, p, 1)) else reference,
                            3, is_acyclic)))
      for (k in 1:2) {
        set.seed(100 * seed + k)
        scaled <- sweep(x, 2, 10^runif(p, -3, 3), "*")
        expect_identical(learn(scaled), reference,
                         info = sprintf("%s, seed %d, mode %s, scaling %d", routine, seed,
                                        mode, k))
      }
    }
  }
})

test_that("standardised learning gives the same graph for data in any units", {
  for (seed in 1:10) {
    x <- units_data(seed)[, 1:5]  # standardising refuses the constant column
    reference <- learn_call(x, stdize = 1L)$adj
    set.seed(seed)
    scaled <- sweep(x, 2, 10^runif(5, -3, 3), "*")
    expect_identical(learn_call(scaled, stdize = 1L)$adj, reference, info = paste("seed", seed))
  }
})

test_that("a start graph with an unsolvable node is left for a solvable one", {
  # Node 3 starts with both copies as parents: its regression is singular.
  set.seed(3)
  n <- 60
  a <- rnorm(n)
  d <- cbind(a = a, copy = 4 * a, y = a + rnorm(n), z = rnorm(n))
  start <- matrix(0L, 4, 4)
  start[1, 3] <- start[2, 3] <- 1L
  for (scale in c(1e-3, 1, 1e3)) {
    out <- learn_call(d * scale, adj_ini = start)
    # y never keeps both copies as parents, and the learned graph scores every
    # node with a solvable regression.
    expect_lt(sum(out$adj[1:2, 3]), 2)
    scores <- vapply(1:4, function(j) {
      pa <- which(out$adj[, j] == 1L)
      fit <- if (length(pa)) lm(d[, j] ~ d[, pa, drop = FALSE]) else lm(d[, j] ~ 1)
      sum(is.na(coef(fit)))
    }, 0)
    expect_equal(scores, c(0, 0, 0, 0), info = paste("scale", scale))
  }
})

test_that("weighted draws never pick a move whose regression cannot be solved", {
  # With temperature 0 every drawable move is equally likely: over many seeds
  # the search must still never give a node two copies as parents, nor the
  # constant column any parent or child.
  x <- units_data(4)
  for (seed in 1:40) {
    set.seed(seed)
    out <- learn_call(x, draw = 1L, temperature = rep(0, 60))
    adj <- out$adj
    expect_true(all(colSums(adj[c(2, 5), , drop = FALSE]) < 2), info = paste("seed", seed))
    expect_equal(sum(adj[6, ]) + sum(adj[, 6]), 0, info = paste("seed", seed))
  }
})

# Columns far from zero for their spread, and columns in units near the ends
# of the range the package accepts.  Every regression is that of the centred
# columns, which neither a mean nor a unit changes.
units_fixture <- function() {
  set.seed(12)
  x <- learn_simulate(300)
  colnames(x) <- paste0("v", seq_len(ncol(x)))
  x
}

test_that("large column means give every method the graph and score of the centred data", {
  x <- units_fixture()
  spread <- apply(x, 2, sd)
  reference <- learn_dag(x, method = "exact")
  for (offset in c(1e6, 1e8, 1e10, 1e12)) {
    far <- sweep(x, 2, offset * spread, "+")
    # The stored values less their means: each difference is exact, so these
    # are the offset data's own deviations (rounded to the offset's precision).
    centred <- sweep(far, 2, colMeans(far))
    for (method in c("exact", "order", "climb")) {
      info <- sprintf("offset %g sd, %s", offset, method)
      # No column is called constant and no fit exact.
      expect_length(warnings_of(learned <- learn_dag(far, method = method)), 0)
      expect_equal(learned$score, lm_graph_score(centred, learned$adjacency), tolerance = 1e-10,
                   info = info)
      if (offset <= 1e10) {
        expect_identical(learned$adjacency, learn_dag(centred, method = method)$adjacency,
                         info = info)
        expect_identical(learned$adjacency, learn_dag(x, method = method)$adjacency, info = info)
      }
    }
    expect_equal(score_dag(reference, far)$score, lm_graph_score(centred, reference$adjacency),
                 tolerance = 1e-10, info = paste("score_dag, offset", offset))
  }
  # Up to 2^53 times the spread the scores are still the stored values' own;
  # beyond it the spread is below the rounding of the values themselves.
  far <- sweep(x, 2, 1e15 * spread, "+")
  expect_equal(score_dag(reference, far)$score,
               lm_graph_score(sweep(far, 2, colMeans(far)), reference$adjacency), tolerance = 1e-10)
  # A column that is constant still is, however large its value.
  expect_match(warnings_of(learn_dag(cbind(x + 1e8, fixed = 1e8), method = "climb")),
               "constant columns: `fixed`", all = FALSE, fixed = TRUE)
})

test_that("large column means leave resamples and standardised data as in small units", {
  x <- units_fixture()
  far <- sweep(x, 2, 1e10 * apply(x, 2, sd), "+")
  set.seed(5)
  near <- bootstrap_dags(x, replicates = 6, method = "climb")
  set.seed(5)
  expect_identical(bootstrap_dags(far, replicates = 6, method = "climb")$dags, near$dags)
  expect_identical(learn_dag(far, standardize = TRUE, method = "climb")$adjacency,
                   learn_dag(x, standardize = TRUE, method = "climb")$adjacency)
  # The fitted network's slopes are lm()'s on the centred values, and its
  # likelihood theirs.
  graph <- learn_dag(x, method = "exact")
  centred <- sweep(far, 2, colMeans(far))
  fitted <- fit_dag(graph, far)
  for (v in colnames(x)) {
    parents <- graph$arcs$from[graph$arcs$to == v]
    if (!length(parents)) next
    expect_equal(unname(coef(fitted)[[v]][-1]),
                 unname(coef(lm(centred[, v] ~ centred[, parents, drop = FALSE]))[-1]),
                 tolerance = 1e-10, info = v)
  }
  expect_equal(as.numeric(logLik(fitted)), as.numeric(logLik(fit_dag(graph, centred))),
               tolerance = 1e-12)
})

test_that("columns in units of 1e-100 or 1e100 give every method the graph of the data in units", {
  x <- graph_random_data(10, 300, seed = 1)
  set.seed(2)
  scales <- list(tiny = rep(1e-100, 10), alternating = rep(c(1e100, 1e-100), 5),
                 scattered = 10^runif(10, -120, 120))
  for (method in c("exact", "order", "climb")) {
    reference <- learn_dag(x, method = method)
    for (name in names(scales)) {
      scale <- scales[[name]]
      scaled <- learn_dag(sweep(x, 2, scale, "*"), method = method)
      info <- paste(name, method)
      expect_identical(scaled$adjacency, reference$adjacency, info = info)
      # Every node's score moves by n log(scale^2), whatever its parents.
      expect_equal(scaled$score - nrow(x) * sum(log(scale^2)), reference$score,
                   tolerance = 1e-10, info = info)
    }
  }
})
