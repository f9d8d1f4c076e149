# The start state of a search and the operation cache, called through .C and
# checked against lm().

test_that("a whitelist 2->3, 3->4 is inserted, recorded in cell order and freezes what it rules out", {
  p <- 4L
  white <- matrix(0L, p, p)
  white[2, 3] <- 1L
  white[3, 4] <- 1L
  s <- cache_set_up(cache_random_data(30, p, 1), whitelist = white, maxstep = 5L)
  expect_equal(s$n_white, 2L)
  expect_equal(s$history[1:2, ], rbind(c(2L, 3L, 1L), c(3L, 4L, 1L)))
  expect_equal(s$adj, white)
  for (pair in list(c(2, 3), c(3, 2), c(3, 4), c(4, 3), c(4, 2))) {
    expect_equal(s$state[pair[1], pair[2], ], rep(cache_codes$frozen, 3),
                 info = paste(pair, collapse = " -> "))
  }
  expect_equal(s$state[4, 1, ], c(cache_codes$open, cache_codes$void, cache_codes$void))
})

test_that("the full evaluation scores every addition of the empty graph as lm() does", {
  tol <- 1e-6
  # Seed 5 gives i -> j and j -> i deltas that differ in the last bits, with
  # the exact minimum met second in scan order.
  for (seed in c(2, 5)) {
    s <- cache_evaluate(cache_set_up(cache_random_data(40, 4L, seed)), tol = tol)
    cache_expect_matches_lm(s, tol = tol)
    expect_equal(s$n_candidates, 12L)
    # The candidate rule in scan order (to, then from): a later candidate must
    # undercut the running best by at least tol, so the one met first stays.
    best <- 1e6
    best_oper <- NULL
    for (j in 1:4) for (i in 1:4) {
      if (i == j) next
      d <- s$delta[i, j, 1]
      if (d - best < 0 && abs(d - best) >= tol) {
        best <- d
        best_oper <- c(i, j, 1L)
      }
    }
    expect_identical(s$best_delta, best)
    expect_identical(s$best_oper, best_oper)
    adds <- s$delta[, , 1]
    diag(adds) <- Inf
    expect_lt(s$best_delta - min(adds), tol)
  }
})

test_that("every cache update leaves each open operation scored as lm() scores it in the new graph", {
  s <- cache_evaluate(cache_set_up(cache_random_data(40, 5L, 3)))
  moves <- list(c(1L, 2L, 1L), c(2L, 3L, 1L), c(1L, 3L, 1L), c(4L, 1L, 1L), c(1L, 2L, 3L),
                c(2L, 3L, 2L), c(4L, 1L, 3L), c(5L, 2L, 1L), c(1L, 3L, 2L))
  for (move in moves) {
    expect_equal(s$state[move[1], move[2], move[3]], cache_codes$open,
                 info = paste("move", paste(move, collapse = ",")))
    s <- cache_evaluate(cache_apply(s, move), last = move)
    cache_expect_matches_lm(s)
  }
})

test_that("a start graph 1->2->3 closes the moves it rules out and its deletions are scored", {
  p <- 3L
  start <- matrix(0L, p, p)
  start[1, 2] <- 1L
  start[2, 3] <- 1L
  s <- cache_evaluate(cache_set_up(cache_random_data(30, p, 4), start = start))
  expect_equal(s$adj, start)
  closed_adds <- list(c(1, 2), c(2, 3), c(2, 1), c(3, 2), c(3, 1))
  for (pair in closed_adds) expect_equal(s$state[pair[1], pair[2], 1], cache_codes$closed)
  expect_equal(s$state[1, 3, 1], cache_codes$open)
  expect_equal(c(s$state[1, 2, 2], s$state[2, 3, 2]), c(cache_codes$open, cache_codes$open))
  expect_equal(c(s$state[1, 2, 3], s$state[2, 3, 3]), c(cache_codes$void, cache_codes$void))
  cache_expect_matches_lm(s)
  expect_equal(s$n_candidates, 3L)
})
