# The statistics of the columns are formed once per learn (prepare_data())
# and shared by the data checks, the node orders and the searches; these
# tests hold what is read from them to R's own computations.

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

test_that("the prepared correlation matrix is stats::cor() to rounding, NA for constant columns", {
  for (name in names(correlation_cases)) {
    x <- correlation_cases[[name]]
    expected <- suppressWarnings(stats::cor(x))
    got <- quillet:::prepared_correlation(quillet:::prepare_data(x))
    expect_identical(is.na(got), is.na(expected), info = name)
    expect_equal(got, expected, tolerance = 1e-12, info = name)
    expect_identical(dimnames(got), list(colnames(x), colnames(x)), info = name)
  }
})

test_that("the prepared data have the ranges and means R gives, and name the first missing value", {
  cases <- c(correlation_cases,
             list("squares that overflow" = cbind(a = 1e160 + a * 1e140, b = b, k = -3)))
  for (name in names(cases)) {
    x <- cases[[name]]
    got <- quillet:::prepare_data(x)
    expect_identical(rbind(got$lowest, got$highest), unname(apply(x, 2, range)), info = name)
    expect_equal(got$means, unname(colMeans(x)), tolerance = 1e-15, info = name)
  }
  # The first value that is not finite in column order, as which() finds it.
  x <- cbind(a, b, c)
  x[c(9, 7), 2] <- c(Inf, NA)
  x[3, 3] <- NaN
  expect_error(quillet:::prepare_data(x), "missing or infinite value \\(row 7, column 2\\)")
  # learn_dag() takes missing values (structural EM), but no infinite one.
  expect_error(learn_dag(x), "infinite value \\(row 9, column `b`\\)")
  # A resample counts only the rows drawn.
  drawn <- c(4L, 4L, 0L, 9L, 2L, rep(1L, n - 5))
  got <- quillet:::prepare_data(cbind(a, b), drawn = drawn)
  rows <- cbind(a, b)[drawn + 1, ]
  expect_identical(rbind(got$lowest, got$highest), unname(apply(rows, 2, range)))
  expect_equal(got$means, unname(colMeans(rows)), tolerance = 1e-15)
})

test_that("node orders from the prepared correlations are those from stats::cor()", {
  old_correlation <- function(x) {
    r <- suppressWarnings(stats::cor(x))
    r[is.na(r)] <- 0
    diag(r) <- 1
    r
  }
  for (name in names(correlation_cases)) {
    x <- correlation_cases[[name]]
    prepared <- quillet:::prepared_correlation(quillet:::prepare_data(x))
    for (statistic in quillet:::order_statistics) {
      expect_identical(quillet:::stable_node_order(colnames(x), statistic, prepared),
                       quillet:::stable_node_order(colnames(x), statistic, old_correlation(x)),
                       info = paste(name, statistic))
    }
  }
})

test_that("dependent columns are those R's QR finds, with the columns their combination uses", {
  # R's own answer: a QR of the centred unit columns with lm()'s tolerance
  # moves each dependent column past the rank; its combination is solved from
  # the triangular factor.
  qr_dependences <- function(x) {
    keep <- which(apply(x, 2, function(v) max(v) > min(v)))
    z <- scale(x[, keep, drop = FALSE], scale = FALSE)
    z <- z / rep(sqrt(colSums(z^2)), each = nrow(z))
    q <- qr(z, tol = 1e-7)
    r <- q$rank
    if (r >= ncol(z)) return(list())
    R <- qr.R(q)
    independent <- q$pivot[seq_len(r)]
    out <- lapply((r + 1):ncol(z), function(d) {
      coef <- backsolve(R[seq_len(r), seq_len(r), drop = FALSE], R[seq_len(r), d])
      colnames(x)[keep][sort(independent[abs(coef) > 1e-6])]
    })
    names(out) <- colnames(x)[keep][q$pivot[(r + 1):ncol(z)]]
    out[order(match(names(out), colnames(x)))]
  }
  only_rows_2_3 <- replace(numeric(n), 2:3, c(1, -1))
  cases <- list(
    "independent" = cbind(a, b, c),
    "a copy" = cbind(a, b, copy = b),
    "a sum of three" = cbind(a, b, c, s = a - 2 * b + 0.5 * c),
    "near a sum, 1e-9 off" = cbind(a, b, s = a + b + 1e-9 * c),
    "near a sum, 1e-5 off" = cbind(a, b, s = a + b + 1e-5 * c),
    "a constant and a copy" = cbind(a, k = 2, b, copy = a),
    "large means and a sum" = cbind(a = a + 1e6, b, s = a + b + 1e6),
    "equal to a except in two rows" = cbind(a, b, u = a + only_rows_2_3),
    "two sets" = cbind(a, b, c, copy = c, s = a + b)
  )
  for (name in names(cases)) {
    x <- cases[[name]]
    found <- quillet:::dependent_columns(quillet:::prepare_data(x))
    expect_true(attr(found, "full"), info = name)
    expect_false(attr(found, "rank_deficient"), info = name)
    attributes(found) <- list(names = names(found))
    expect_identical(found, qr_dependences(x), info = name)
  }
  expect_identical(names(qr_dependences(cases[["two sets"]])), c("copy", "s"))
  expect_identical(qr_dependences(cases[["a sum of three"]]), list(s = c("a", "b", "c")))
})

test_that("with more columns than rows the columns are said dependent and copies still named", {
  set.seed(4)
  x <- matrix(rnorm(10 * 20), 10, dimnames = list(NULL, paste0("v", 1:20)))
  x[, "v20"] <- -3 * x[, "v4"]
  found <- quillet:::dependent_columns(quillet:::prepare_data(x))
  expect_true(attr(found, "rank_deficient"))
  expect_false(attr(found, "full"))
  expect_identical(unclass(found)[names(found)], list(v20 = "v4"))
  seen <- warnings_of(learn_dag(x, order = "given", max_steps = 5))
  expect_match(seen, "its 20 columns that vary have only 10 rows, so at most 9 of them are",
               all = FALSE)
  expect_match(seen, "`v20` is a linear combination of `v4`", all = FALSE)
  expect_match(seen, "set `max_parents` to at most 8 .* or use `penalty = \"ebic\"`", all = FALSE)
  # A small parent limit keeps every regression inside the rows: no advice.
  seen <- warnings_of(learn_dag(x, order = "given", max_steps = 5, max_parents = 2))
  expect_false(any(grepl("max_parents", seen)))
})
