# Node regression scores, move deltas and the tolerance and comparison rules.

test_that("bic_cal reproduces the worked three-observation example and its sentinels", {
  ones <- rep(1, 3)
  cases <- list(
    list(label = "intercept only, type 1", x = cbind(ones), y = c(1, 2, 3), type = 1,
         score = 3 * log(2 / 3), info = 0L),
    list(label = "intercept only, type 2", x = cbind(ones), y = c(1, 2, 3), type = 2,
         score = 3 * log(2 / 3), info = 0L),
    list(label = "one parent, type 2", x = cbind(ones, c(1, 2, 3)), y = c(1, 2, 4), type = 2,
         score = 3 * log(1 / 18), info = 0L),
    list(label = "one parent, type 1", x = cbind(ones, c(1, 2, 3)), y = c(1, 2, 4), type = 1,
         score = 3 * log(1 / 18) + log(3), info = 0L),
    list(label = "zero response has no residual", x = cbind(ones), y = c(0, 0, 0), type = 1,
         score = -1000000, info = 0L),
    list(label = "zero response, unpenalised", x = cbind(ones, c(1, 2, 3)), y = c(0, 0, 0),
         type = 2, score = -1000000, info = 0L),
    list(label = "zero parent column is unsolvable", x = cbind(ones, c(0, 0, 0)),
         y = c(1, 2, 3), type = 1, score = 1000000, info = 2L),
    list(label = "constant regressor is unsolvable", x = cbind(rep(1, 4), rep(2, 4)),
         y = c(1, 2, 4, 3), type = 2, score = 1000000, info = 2L),
    # Singular in exact arithmetic; which pivot rounding leaves non-positive
    # depends on the LAPACK build, so only a positive status is required.
    list(label = "more columns than observations", x = cbind(ones, c(1, 2, 3), c(1, 4, 9),
         c(2, 1, 5)), y = c(1, 2, 4), type = 2, score = 1000000, info = NA_integer_)
  )
  for (case in cases) {
    got <- score_bic_cal(case$x, case$y, case$type)
    expect_equal(got$score, case$score, tolerance = 1e-12, info = case$label)
    if (is.na(case$info)) {
      expect_gt(got$info, 0L, label = case$label)
    } else {
      expect_identical(got$info, case$info, info = case$label)
    }
  }
  # The printed values of the example, to the digits given.
  expect_equal(score_bic_cal(cbind(ones), c(1, 2, 3), 1)$score, -1.216395, tolerance = 1e-6)
  expect_equal(score_bic_cal(cbind(ones, 1:3), c(1, 2, 4), 2)$score, -8.671115, tolerance = 1e-6)
  expect_equal(score_bic_cal(cbind(ones, 1:3), c(1, 2, 4), 1)$score, -7.572503, tolerance = 1e-6)
})

test_that("bic_par scores the worked example and reports fit failures only as sentinels", {
  data <- cbind(c(1, 2, 3), c(1, 2, 4), c(0, 0, 0))
  # node 2 on node 1; node 3 (all zero) without parents; node 1 without parents
  expect_equal(score_bic_par(data, list(integer(0), 1L, integer(0)), 2),
               c(3 * log(2 / 3), 3 * log(1 / 18), -1000000), tolerance = 1e-12)
  # node 1 on the all-zero node 3: singular normal matrix
  expect_equal(score_bic_par(data, list(3L, 1L, integer(0)), 1),
               c(1000000, 3 * log(1 / 18) + log(3), -1000000), tolerance = 1e-12)
})

test_that("a score type other than 1 or 2 leaves bic_cal's score alone and gives 0 elsewhere", {
  data <- cbind(c(1, 2, 3), c(1, 2, 4), c(0, 0, 0))
  got <- score_bic_cal(cbind(1, c(1, 2, 3)), c(1, 2, 4), score_type = 3, preset = 12.5)
  expect_identical(got, list(score = 12.5, info = 0L))
  # the sentinels still apply; every other fitted node scores the preset 0
  expect_identical(score_bic_par(data, list(3L, 1L, integer(0)), 3), c(1000000, 0, -1000000))
  expect_identical(score_bic_add(data, list(integer(0), 1L, integer(0)), 2, 0L, 3)$score, 0)
  expect_identical(score_bic_del(data, list(integer(0), 1L, integer(0)), 2, 1L, 3)$score, 0)
})

test_that("node scores and move deltas agree with lm() on random graphs", {
  set.seed(20261222)
  n <- 200
  p <- 8
  # every computed quantity, its lm() value and the magnitude it is measured against
  checks <- list()
  check <- function(what, got, expected, scale = abs(expected)) {
    checks[[length(checks) + 1]] <<- data.frame(what = what, got = got, expected = expected,
                                                scale = scale)
  }
  statuses <- integer(0)
  largest <- integer(0)
  for (trial in 1:6) {
    data <- score_random_data(n, p)
    parents <- score_random_parents(p, 5)
    largest <- c(largest, max(lengths(parents)))
    # each regression is fitted by lm() once and serves both score types
    fits <- new.env()
    cached_lm <- function(data, node, regressors, type) {
      key <- paste(node, paste(regressors, collapse = ","))
      if (is.null(fits[[key]])) fits[[key]] <- lm_rss(data, node, regressors)
      score_lm(data, node, regressors, type, rss = fits[[key]])
    }
    for (type in 1:2) {
      node_score <- score_bic_par(data, parents, type)
      oracle <- vapply(seq_len(p), function(j) cached_lm(data, j, parents[[j]], type), 0)
      check("bic_par", node_score, oracle)

      for (to in seq_len(p)) {
        # an addition of every non-parent, a deletion and a reversal of every parent
        for (from in setdiff(seq_len(p), c(to, parents[[to]]))) {
          expected <- cached_lm(data, to, c(parents[[to]], from), type)
          added <- score_bic_add(data, parents, to, from, type)
          moved <- score_bic_score(data, parents, c(from, to, 1L), node_score, type, tol = 0)
          statuses <- c(statuses, added$info, moved$info)
          check("bic_add", added$score, expected)
          check("bic_score add, from node", moved$new_score[1], node_score[from])
          check("bic_score add, to node", moved$new_score[2], expected)
          check("bic_score add, delta", moved$delta, expected - oracle[to],
                abs(expected) + abs(oracle[to]))
        }
        for (from in parents[[to]]) {
          expected_to <- cached_lm(data, to, setdiff(parents[[to]], from), type)
          expected_from <- cached_lm(data, from, c(parents[[from]], to), type)
          deleted <- score_bic_del(data, parents, to, from, type)
          moved <- score_bic_score(data, parents, c(from, to, 2L), node_score, type, tol = 0)
          reversed <- score_bic_score(data, parents, c(from, to, 3L), node_score, type, tol = 0)
          statuses <- c(statuses, deleted$info, moved$info, reversed$info)
          check("bic_del", deleted$score, expected_to)
          check("bic_score delete, delta", moved$delta, expected_to - oracle[to],
                abs(expected_to) + abs(oracle[to]))
          # a reversal scores both ends on the rows before the move
          check("bic_score reverse, from node", reversed$new_score[1], expected_from)
          check("bic_score reverse, to node", reversed$new_score[2], expected_to)
          check("bic_score reverse, delta", reversed$delta,
                expected_from + expected_to - oracle[from] - oracle[to],
                abs(expected_from) + abs(expected_to) + abs(oracle[from]) + abs(oracle[to]))
        }
      }
    }
  }
  checks <- do.call(rbind, checks)
  checks$error <- abs(checks$got - checks$expected) / checks$scale
  worst <- tapply(checks$error, checks$what, max)
  expect_true(all(worst < 1e-9), info = paste(names(worst), format(worst), collapse = "; "))
  expect_true(all(statuses == 0L))
  # the fixture reaches every kind of quantity, including five-parent regressions
  expect_length(worst, 10)
  expect_identical(max(largest), 5L)
})

test_that("bic_add with no new parent is the node's bic_par score, bit for bit", {
  set.seed(7)
  data <- score_random_data(50, 6)
  parents <- score_random_parents(6, 4)
  for (type in 1:2) {
    node_score <- score_bic_par(data, parents, type)
    for (j in 1:6) {
      expect_identical(score_bic_add(data, parents, j, 0L, type)$score, node_score[j])
      expect_identical(score_bic_add(data, parents, j, -1L, type)$score, node_score[j])
    }
  }
})

test_that("after a deletion moves the last parent forward, regressions follow the new row order", {
  set.seed(11)
  n <- 200
  data <- score_random_data(n, 8)
  node <- 8L
  row <- c(3L, 1L, 6L, 2L, 5L)
  # Find data on which the row order gives other last bits than the orders a
  # faulty regression might use (no swap, new parent first, sorted), so that
  # the bitwise comparisons below tell the orders apart.
  design <- function(cols) cbind(1, data[, cols, drop = FALSE])
  fit <- function(cols) score_bic_cal(design(cols), data[, node], 2)$score
  stands_out <- function(cols, others) {
    !any(vapply(others, function(o) identical(fit(o), fit(cols)), TRUE))
  }
  repeat {
    if (stands_out(c(5L, 1L, 6L, 2L, 4L), list(c(1L, 6L, 2L, 5L, 4L), c(4L, 5L, 1L, 6L, 2L),
                                              c(1L, 2L, 4L, 5L, 6L))) &&
        stands_out(c(5L, 6L, 2L), list(c(5L, 2L, 6L), c(6L, 2L, 5L), c(2L, 5L, 6L)))) break
    data <- score_random_data(n, 8)
  }
  a <- fit(c(5L, 1L, 6L, 2L, 4L))
  kept <- fit(c(5L, 6L, 2L))
  parents <- c(replicate(7, integer(0), simplify = FALSE), list(row))
  tab <- score_parent_table(parents)
  edited <- .C("del_parchild", 8L, node, 3L, table = tab$table, count = tab$count,
               PACKAGE = "quillet")
  expect_identical(edited$table[node, ], c(5L, 1L, 6L, 2L, 0L, 0L, 0L, 0L))
  expect_identical(edited$count[node], 4L)
  new_parents <- parents
  new_parents[[node]] <- edited$table[node, seq_len(edited$count[node])]

  added <- .C("bic_add", as.integer(n), 8L, 4L, node, as.double(data), 2L,
              edited$table, edited$count, score = 0, info = 0L, PACKAGE = "quillet")
  # regression columns: intercept, then the row 5, 1, 6, 2, then the new parent 4
  expect_identical(added$score, a)
  expect_identical(added$score, score_bic_par(data, c(new_parents[-node],
                                                      list(c(new_parents[[node]], 4L))), 2)[node])
  score_expect_close(added$score, score_lm(data, node, c(1L, 2L, 4L, 5L, 6L), 2))
  # a deletion skips its parent and keeps the others in row order: 5, 6, 2
  deleted <- .C("bic_del", as.integer(n), 8L, 1L, node, as.double(data), 2L,
                edited$table, edited$count, score = 0, info = 0L, PACKAGE = "quillet")
  expect_identical(deleted$score, kept)
  score_expect_close(score_bic_par(data, new_parents, 1)[node],
                     score_lm(data, node, c(1L, 2L, 5L, 6L), 1))
})

test_that("the tolerance rule zeroes small deltas and keeps those of magnitude tol", {
  # An OPER_NONE move fits nothing: it only rounds the delta passed in, copies
  # the two current scores and leaves info alone.
  data <- matrix(c(1, 2, 3, 1, 2, 4), 3, 2)
  parents <- list(integer(0), integer(0))
  cases <- data.frame(raw = c(-0.4, -0.5, 0.4, 0.5, 0.49999, 0, -3),
                      tol = c(0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0),
                      kept = c(0, -0.5, 0, 0.5, 0, 0, -3))
  for (i in seq_len(nrow(cases))) {
    got <- score_bic_score(data, parents, c(1L, 2L, 0L), c(4.5, -6.25), 2,
                           tol = cases$tol[i], delta = cases$raw[i], info = 42L)
    expect_identical(got$delta, cases$kept[i], info = paste("raw", cases$raw[i]))
    expect_identical(got$info, 42L)
    expect_identical(got$new_score, c(4.5, -6.25))
  }
  # A fitted delta goes through the same rule: here |delta| is far above 0.5 ...
  node_score <- score_bic_par(data, parents, 2)
  raw <- score_bic_score(data, parents, c(1L, 2L, 1L), node_score, 2, tol = 0)$delta
  expect_identical(score_bic_score(data, parents, c(1L, 2L, 1L), node_score, 2,
                                   tol = abs(raw))$delta, raw)
  # ... and a tolerance above it turns it into exactly 0.
  expect_identical(score_bic_score(data, parents, c(1L, 2L, 1L), node_score, 2,
                                   tol = abs(raw) * 1.01)$delta, 0)
})

test_that("comp_delta replaces the best only when lower by at least tol", {
  cases <- data.frame(
    delta = c(-3.4, -3.0, -3.5, -3.6, NaN, -3.0, -3.0000001, 0, 1e6, -Inf, NaN),
    best = c(-3.0, -3.0, -3.0, -3.0, -3.0, -3.0, -3.0, 1e6, 1e6, -3.0, 1e6),
    tol = c(0.5, 0.5, 0.5, 0.5, 0.5, 0, 0, 0.5, 0, 0.5, 0),
    wins = c(FALSE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, TRUE, FALSE, TRUE, FALSE)
  )
  incumbent <- c(9L, 9L, 9L)
  for (i in seq_len(nrow(cases))) {
    got <- .C("comp_delta", as.double(cases$delta[i]), best_delta = as.double(cases$best[i]),
              as.double(cases$tol[i]), c(2L, 5L, 3L), best_oper = incumbent,
              NAOK = TRUE, PACKAGE = "quillet")
    label <- sprintf("delta %g against %g, tol %g", cases$delta[i], cases$best[i], cases$tol[i])
    if (cases$wins[i]) {
      expect_identical(got$best_delta, cases$delta[i], info = label)
      expect_identical(got$best_oper, c(2L, 5L, 3L), info = label)
    } else {
      expect_identical(got$best_delta, cases$best[i], info = label)
      expect_identical(got$best_oper, incumbent, info = label)
    }
  }
})

test_that("a reversal reports the sum of the absolute statuses of its two fits", {
  # node 2 is all zero: as a new last regressor of node 1 it makes the normal
  # matrix singular at column 2; node 4 is all zero as well.
  data <- cbind(c(1, 2, 4, 3, 5), 0, c(2, 1, 3, 5, 4), 0)
  cases <- list(
    list(label = "statuses 0 and 2", parents_of_2 = c(1L, 3L), info = 2L),
    list(label = "statuses 3 and 2", parents_of_2 = c(1L, 3L, 4L), info = 5L)
  )
  for (case in cases) {
    parents <- list(integer(0), case$parents_of_2, integer(0), integer(0))
    node_score <- score_bic_par(data, parents, 1)
    got <- score_bic_score(data, parents, c(1L, 2L, 3L), node_score, 1, tol = 0)
    expect_identical(got$info, case$info, info = case$label)
    expect_identical(got$new_score[1], 1000000, info = case$label)
  }
  # the deletion alone reports its own status
  parents <- list(integer(0), c(1L, 3L, 4L), integer(0), integer(0))
  expect_identical(score_bic_score(data, parents, c(1L, 2L, 2L), double(4), 1, tol = 0)$info, 3L)
})

test_that("deleting an only parent fits the intercept, adding to an orphan fits two columns", {
  set.seed(3)
  data <- score_random_data(40, 3)
  parents <- list(integer(0), 1L, integer(0))
  expect_identical(score_bic_del(data, parents, 2L, 1L, 1)$score,
                   score_bic_cal(matrix(1, 40, 1), data[, 2], 1)$score)
  expect_identical(score_bic_add(data, parents, 3L, 2L, 1)$score,
                   score_bic_cal(cbind(1, data[, 2]), data[, 3], 1)$score)
})

test_that("bic_dag scores every node of a graph as lm() does and marks the nodes it cannot fit", {
  set.seed(11)
  # A square number of rows keeps the Cholesky factor of a constant column
  # exact, so that its singularity and its exact fit do not rest on rounding.
  n <- 256
  base <- score_random_data(n, 6)
  bad <- rnorm(n)
  bad[5] <- NaN
  # `two` is a multiple of the intercept, so a node regressed on it cannot be
  # solved and the intercept alone fits it exactly; `bad` holds a value that
  # is not finite.
  d <- cbind(base, two = 2, y = rnorm(n), bad = bad, child = rnorm(n))
  p <- ncol(d)
  parents <- c(score_random_parents(6, 3),
               list(two = integer(), y = 7L, bad = integer(), child = c(3L, 9L)))
  adj <- matrix(0L, p, p)
  for (j in seq_len(p)) adj[parents[[j]], j] <- 1L
  expect_true(any(lengths(parents[1:6]) == 0) && any(lengths(parents[1:6]) > 1))
  exact <- 7L
  unsolvable <- 8L
  not_finite <- c(9L, 10L)
  fitted <- setdiff(seq_len(p), c(exact, unsolvable, not_finite))
  for (type in 1:2) {
    out <- .C("bic_dag", as.integer(n), as.integer(p), d, as.integer(type), adj,
              score = double(p), info = integer(p), largest = double(p),
              NAOK = TRUE, PACKAGE = "quillet")
    oracle <- vapply(fitted, function(j) score_lm(d, j, parents[[j]], type), 0)
    expect_equal(out$score[fitted], oracle, tolerance = 1e-10)
    expect_identical(out$info[fitted], rep(0L, length(fitted)))
    expect_identical(out$score[exact], -1000000)
    expect_gt(out$info[unsolvable], 0L)
    expect_identical(out$score[unsolvable], 1000000)
    expect_identical(out$info[not_finite], rep(-1002L, 2))
    expect_true(all(is.nan(out$score[not_finite])))
    expect_identical(out$largest[-9], unname(apply(abs(d[, -9]), 2, max)))
    expect_true(is.nan(out$largest[9]))
  }
})
