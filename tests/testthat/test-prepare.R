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
  expect_match(seen, "with more columns than rows, set `max_parents` to at most 8 ", all = FALSE)
  # A small parent limit keeps every regression inside the rows: no advice.
  seen <- warnings_of(learn_dag(x, order = "given", max_steps = 5, max_parents = 2))
  expect_false(any(grepl("max_parents", seen)))
})

test_that("statistics prepared from moments are read as those of the data that have them", {
  cases <- c(correlation_cases, list("a copy and a sum" = cbind(a, b, copy = 2 * b, s = a - b + c)))
  for (name in names(cases)) {
    x <- cases[[name]]
    from_rows <- quillet:::prepare_data(x)
    from_moments <- quillet:::prepare_moments(moments_of(x))
    expected <- suppressWarnings(stats::cor(x))
    got <- quillet:::prepared_correlation(from_moments)
    expect_identical(is.na(got), is.na(expected), info = name)
    expect_equal(got, expected, tolerance = 1e-12, info = name)
    # A column is constant when the data's is; the range holds every value.
    constant <- from_rows$lowest == from_rows$highest
    expect_identical(from_moments$lowest == from_moments$highest, constant, info = name)
    spread <- from_rows$highest - from_rows$lowest
    expect_true(all(from_moments$lowest <= from_rows$lowest + 1e-12 * spread), info = name)
    expect_true(all(from_moments$highest >= from_rows$highest - 1e-12 * spread), info = name)
    expect_equal(from_moments$means, from_rows$means, tolerance = 1e-15, info = name)
    expect_identical(quillet:::dependent_columns(from_moments),
                     quillet:::dependent_columns(from_rows), info = name)
  }
})

test_that("every search on prepared moments learns the graph and scores the data give", {
  cases <- list(
    list(label = "ecology", data = ecology,
         settings = list(list(method = "exact"), list(method = "order"), list(method = "climb"),
                         list(method = "climb", standardize = TRUE, order = "given"),
                         list(method = "order", penalty = "ebic", max_parents = 2))),
    list(label = "30 nodes", data = graph_random_data(30, 200, seed = 5),
         settings = list(list(method = "order"), list(method = "climb", orders = 3))),
    list(label = "fewer rows than columns", data = graph_random_data(15, 12, seed = 2),
         settings = list(list(method = "exact", max_parents = 2),
                         list(method = "climb", penalty = "ebic"))),
    list(label = "a constant and a copy",
         data = transform(graph_random_data(5, 60, seed = 3), k = 4, copy = N2),
         settings = list(list(method = "climb"), list(method = "exact"))))
  for (case in cases) {
    moments <- moments_of(case$data)
    for (setting in case$settings) {
      label <- paste(case$label, paste(names(setting), setting, collapse = ", "))
      seen_rows <- warnings_of(on_rows <- do.call(learn_dag, c(list(case$data, progress = FALSE),
                                                              setting)))
      seen_moments <- warnings_of(on_moments <- do.call(learn_on_moments, c(list(moments), setting)))
      expect_identical(on_moments$method, on_rows$method, info = label)
      expect_identical(on_moments$adjacency, on_rows$adjacency, info = label)
      expect_identical(on_moments$history, on_rows$history, info = label)
      expect_equal(on_moments$node_score, on_rows$node_score, tolerance = 1e-9, info = label)
      # The data checks read the moments as they read the data.
      expect_identical(seen_moments, seen_rows, info = label)
    }
  }
})

test_that("a search that needs the rows refuses statistics given as moments", {
  moments <- moments_of(ecology)
  for (option in list(list(quillet.scorer = "rows"), list(quillet.follow_rows = TRUE))) {
    old <- options(option)
    expect_error(learn_on_moments(moments, method = "climb"), "need the rows of the data",
                 info = names(option))
    options(old)
  }
})

test_that("workers of a climb over node orders prepare the moments again and learn the same graph", {
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  moments <- moments_of(graph_random_data(30, 200, seed = 5))
  serial <- learn_on_moments(moments, method = "climb", orders = 4)
  spread <- learn_on_moments(moments, method = "climb", orders = 4, cluster = cl)
  expect_identical(spread$adjacency, serial$adjacency)
  keep <- setdiff(names(serial$orders), "seconds")
  expect_identical(spread$orders[keep], serial$orders[keep])
})
