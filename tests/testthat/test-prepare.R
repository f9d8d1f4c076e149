# The correlation matrix is formed once by a cross-product and shared by the
# data checks and the node orders; these tests hold it, and everything built
# on it, to the computations it replaced.

set.seed(20261222)
n <- 300
a <- rnorm(n); b <- rnorm(n); c <- rnorm(n)
correlation_cases <- list(
  "independent" = cbind(a, b, c),
  "correlated" = cbind(a, ab = a + b, abc = a + b + c, c),
  "large means" = cbind(a = a + 1e6, b = 3e8 + b * 1e-2, c),
  "mixed scales" = cbind(a = a * 1e-8, b = b * 1e9, c),
  "a constant column" = cbind(a, k = 7, b),
  "a constant with an inexact mean" = cbind(a, k = 0.1, b),
  "three rows" = cbind(a, b, c)[1:3, ],
  "one column" = cbind(a)
)

test_that("the shared correlation matrix is stats::cor() to rounding, NA for constant columns", {
  for (name in names(correlation_cases)) {
    x <- correlation_cases[[name]]
    expected <- suppressWarnings(stats::cor(x))
    got <- quillet:::column_correlation(x)
    expect_identical(is.na(got), is.na(expected), info = name)
    expect_equal(got, expected, tolerance = 1e-12, info = name)
    expect_identical(dimnames(got), list(colnames(x), colnames(x)), info = name)
  }
})

test_that("the one pass over the data gives the ranges, means and centred cross-products R does", {
  # Centred twice, the second time on the mean of what rounding left of the
  # first, so that large means cost the oracle no accuracy.
  centred <- function(x) {
    z <- x - rep(colMeans(x), each = nrow(x))
    z - rep(colMeans(z), each = nrow(x))
  }
  cases <- c(correlation_cases,
             list("squares that overflow" = cbind(a = 1e160 + a * 1e140, b = b, k = -3)))
  for (name in names(cases)) {
    x <- cases[[name]]
    got <- quillet:::data_moments(x)
    expected <- crossprod(centred(x))
    expect_true(got$finite, info = name)
    expect_identical(rbind(got$lowest, got$highest), unname(apply(x, 2, range)), info = name)
    expect_equal(got$means, unname(colMeans(x)), tolerance = 1e-15, info = name)
    # Relative to the product of the spreads of the two columns; a constant
    # column's spread is what the rounding of its values can leave.
    constant <- got$lowest == got$highest
    spread <- sqrt(diag(expected))
    spread[constant] <- sqrt(nrow(x)) * 64 * .Machine$double.eps * abs(got$means[constant])
    spread <- pmax(spread, 1e-300)
    error <- abs(got$crossprod - unname(expected)) / outer(spread, spread)
    expect_lt(max(error), 1e-12, label = name)
  }
  # A value that is not finite leaves its column without a range and the
  # data without means and cross-products.
  x <- cbind(a, b, c)
  x[7, 2] <- NA
  got <- quillet:::data_moments(x)
  expect_false(got$finite)
  expect_identical(got$lowest[-2], unname(apply(x[, -2], 2, min)))
  expect_true(is.na(got$lowest[2]) && is.na(got$highest[2]))
  expect_true(all(is.na(got$means)) && all(is.na(got$crossprod)))
})

test_that("node orders from the shared correlations are those from stats::cor()", {
  old_correlation <- function(x) {
    r <- suppressWarnings(stats::cor(x))
    r[is.na(r)] <- 0
    diag(r) <- 1
    r
  }
  for (name in names(correlation_cases)) {
    x <- correlation_cases[[name]]
    for (statistic in quillet:::order_statistics) {
      old <- quillet:::stable_node_order(x, statistic, old_correlation(x))
      expect_identical(quillet:::stable_node_order(x, statistic), old,
                       info = paste(name, statistic))
      expect_identical(quillet:::stable_node_order(x, statistic, quillet:::column_correlation(x)),
                       old, info = paste(name, statistic))
    }
  }
})

test_that("the Cholesky screen of dependent columns never changes what the QR finds", {
  cases <- list(
    "independent" = cbind(a, b, c),
    "a copy" = cbind(a, b, copy = b),
    "a sum" = cbind(a, b, c, s = a - 2 * b + 0.5 * c),
    "near a sum, 1e-9 off" = cbind(a, b, s = a + b + 1e-9 * c),
    "near a sum, 1e-5 off" = cbind(a, b, s = a + b + 1e-5 * c),
    "near a sum, 1e-3 off" = cbind(a, b, s = a + b + 1e-3 * c),
    "a constant and a copy" = cbind(a, k = 2, b, copy = a),
    "large means and a sum" = cbind(a = a + 1e6, b, s = a + b + 1e6)
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    means <- colMeans(x)
    spread <- apply(abs(x - rep(means, each = nrow(x))), 2, max)
    screened <- quillet:::dependent_columns(x, means, spread,
                                            correlation = quillet:::column_correlation(x))
    expect_identical(screened, quillet:::dependent_columns(x, means, spread), info = name)
  }
  # The screen passes only clearly full-rank columns to the fast answer.
  expect_true(quillet:::clearly_full_rank(quillet:::column_correlation(cases[["independent"]])))
  expect_false(quillet:::clearly_full_rank(quillet:::column_correlation(cases[["a sum"]])))
  expect_false(quillet:::clearly_full_rank(
    quillet:::column_correlation(cases[["near a sum, 1e-5 off"]])))
})

test_that("a search that keeps only the graph learns the graph the scored search learns", {
  x <- cbind(a, ab = a + b + rnorm(n), abc = a + b + c + rnorm(n), c, d = rnorm(n))
  args <- quillet:::search_arguments(x, NULL, NULL, NULL, "bic", FALSE, 0, 1e-6, NULL, NULL)
  for (order in c("given", "partial", "r2_desc")) {
    set.seed(1)
    scored <- quillet:::learn_in_orders(args, order, 1L, 0L, 1L)
    set.seed(1)
    bare <- quillet:::learn_in_orders(args, order, 1L, 0L, 1L, scores = FALSE)
    expect_identical(bare$adjacency, scored$adjacency, info = order)
    expect_identical(bare$history, scored$history, info = order)
    expect_true(all(is.na(bare$node_score)), info = order)
    expect_identical(names(bare$node_score), colnames(x), info = order)
  }
  # Bootstrap replicates of one order (resampled in R) equal learn_dag() on
  # the same resamples.
  set.seed(5)
  boot <- bootstrap_dags(x, 3, order = "partial", orders = 1, progress = FALSE)
  for (i in 1:3) {
    job <- quillet:::bootstrap_job(args, FALSE, order = "partial", orders = 1L)
    layer <- quillet:::with_task_seed(boot$seeds[i], RNGkind(), {
      resample <- quillet:::resample_arguments(job)
      learn_dag(resample$data, order = "partial", orders = 1)$adjacency
    })
    expect_identical(boot$dags[, , i], layer, info = i)
  }
})

test_that("the column spreads of the magnitude check are those of apply() over the columns", {
  for (name in names(correlation_cases)) {
    x <- correlation_cases[[name]]
    means <- colMeans(x)
    ranges <- apply(x, 2, range)
    expected <- pmax(ranges[2, ] - means, means - ranges[1, ])
    expect_identical(quillet:::check_magnitudes(x, means, FALSE), expected, info = name)
    expect_identical(quillet:::check_magnitudes(x, means, TRUE), expected, info = name)
  }
})
