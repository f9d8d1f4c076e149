# The GSHD consensus graph through .C: hand-derived cases, invariants over
# random stacks checked against scores computed in R, and the consensus of a
# bootstrap stack learned by score_interf.

test_that("consensus cases match their hand derivation through .C", {
  e <- function(...) matrix(as.integer(c(...)), ncol = 2, byrow = TRUE)
  none <- e()
  # Records are built by `to`, then `from`; equal scores keep that order.
  cases <- list(
    list(name = "even split with gamma 1: 2->1 precedes 1->2, both score 0.75",
         p = 2, dags = list(e(1, 2), e(2, 1)), gamma = 1, thr = 0.5,
         rows = e(2, 1)),
    list(name = "gamma 0 counts the reverse fully: the split scores 1",
         p = 2, dags = list(e(1, 2), e(2, 1)), gamma = 0, thr = 0.99,
         rows = e(2, 1)),
    list(name = "a score equal to the threshold is not added",
         p = 3, dags = list(e(1, 2, 2, 3), e(1, 2, 2, 3), e(1, 2), e(1, 2)), gamma = 2,
         thr = 0.5, rows = e(1, 2)),
    list(name = "whitelisted edges come first, by `to` then `from`, whatever their score",
         p = 4, dags = rep(list(e(1, 2, 1, 4)), 3), gamma = 1, thr = 0.1,
         white = e(3, 2, 4, 1), rows = e(4, 1, 3, 2, 1, 2)),
    list(name = "an edge closing a cycle with whitelisted edges is never added",
         p = 3, dags = rep(list(e(3, 1)), 2), gamma = 1, thr = 0,
         white = e(1, 2, 2, 3), rows = e(1, 2, 2, 3, 1, 3)),
    list(name = "maxstep 2 examines 1->2 (added) and 2->1 (void) only",
         p = 4, dags = c(rep(list(e(1, 2, 3, 4)), 2), rep(list(e(1, 2)), 3),
                         rep(list(e(2, 1)), 3)),
         gamma = 2, thr = 0.1, maxstep = 2, rows = e(1, 2)),
    list(name = "whitelist longer than maxstep: rows bounded, all edges inserted",
         p = 3, dags = rep(list(e(1, 2)), 2), gamma = 1, thr = 0, maxstep = 2,
         white = e(2, 1, 3, 1, 3, 2), rows = e(2, 1, 3, 1), extra = e(3, 2)),
    list(name = "threshold 1 leaves the graph empty",
         p = 3, dags = list(e(1, 2, 2, 3), e(2, 1, 2, 3)), gamma = 0, thr = 1,
         rows = none)
  )
  for (cs in cases) {
    p <- cs$p
    to_matrix <- function(edges) {
      m <- matrix(0L, p, p)
      if (!is.null(edges) && nrow(edges) > 0) m[edges] <- 1L
      m
    }
    stack <- consensus_stack(p, cs$dags)
    maxstep <- if (is.null(cs$maxstep)) 10L else cs$maxstep
    fit <- consensus_call(stack, cs$gamma, cs$thr, maxstep, whitelist = to_matrix(cs$white))
    expect_identical(fit$n_edges, nrow(cs$rows), label = cs$name)
    expect_identical(unname(consensus_rows(fit)), matrix(as.integer(cs$rows), ncol = 2),
                     label = cs$name)
    expect_true(all(fit$history[seq_len(fit$n_edges), 3] == 1L), label = cs$name)
    expect_true(all(fit$history[seq_len(maxstep - fit$n_edges) + fit$n_edges, ] == -7L),
                label = paste(cs$name, "(no row beyond n_edges written)"))
    expect_identical(fit$adj, to_matrix(rbind(cs$rows, cs$extra)), label = cs$name)
  }
})

test_that("random stacks give an acyclic, constrained, maximal consensus of R-computed scores", {
  set.seed(51)
  random_dag <- function(p, density) {
    order <- sample(p)
    adj <- matrix(0L, p, p)
    up <- upper.tri(adj) & matrix(runif(p * p) < density, p, p)
    adj[order, order] <- up * 1L
    adj
  }
  for (trial in 1:60) {
    p <- sample(2:9, 1)
    n_dag <- sample(1:20, 1)
    backbone <- random_dag(p, 0.4)
    stack <- array(0L, c(p, p, n_dag))
    for (b in seq_len(n_dag)) stack[, , b] <- if (runif(1) < 0.5) backbone else random_dag(p, 0.4)
    gamma <- runif(1, 0, 2)
    thr <- if (runif(1) < 0.3) sample(0:n_dag, 1) / n_dag else runif(1, -0.1, 1)
    white <- if (runif(1) < 0.5) random_dag(p, 0.1) else matrix(0L, p, p)
    black <- matrix(as.integer(runif(p * p) < 0.1), p, p)
    diag(black) <- 0L
    black[white == 1] <- 0L
    n_white <- sum(white)
    fit <- consensus_call(stack, gamma, thr, maxstep = n_white + p * (p - 1),
                          whitelist = white, blacklist = black)
    label <- sprintf("trial %d", trial)
    adj <- fit$adj
    score <- consensus_scores(stack, gamma)
    expect_true(is_acyclic(adj), label = label)
    expect_true(all(adj[white == 1] == 1L), label = label)
    expect_true(all(adj[black == 1] == 0L), label = label)
    rows <- consensus_rows(fit)
    replay <- matrix(0L, p, p)
    replay[rows] <- 1L
    expect_identical(replay, adj, label = label)
    greedy <- rows[seq_len(nrow(rows) - n_white) + n_white, , drop = FALSE]
    expect_true(all(score[greedy] > thr), label = label)
    # Every allowed pair above the threshold is present, reversed or cycle-closing.
    for (i in seq_len(p)) for (j in seq_len(p)) {
      if (i == j || black[i, j] == 1 || !(score[i, j] > thr)) next
      if (adj[i, j] == 1 || adj[j, i] == 1) next
      expect_true(consensus_reaches(adj, j, i),
                  label = sprintf("%s: %d -> %d could still be added", label, i, j))
    }
  }
})

test_that("the consensus of a bootstrap stack is acyclic and keeps every unanimous allowed edge", {
  set.seed(77)
  n <- 400
  w <- matrix(0, 6, 6)
  w[1, 2] <- 0.9; w[2, 3] <- 0.8; w[1, 4] <- -0.7; w[3, 5] <- 0.9; w[4, 5] <- 0.6
  w[5, 6] <- 0.8
  x <- matrix(0, n, 6)
  for (j in 1:6) x[, j] <- x %*% w[, j] + rnorm(n)
  stack <- consensus_bootstrap_stack(x, n_boot = 5L)
  expect_identical(dim(stack), c(6L, 6L, 5L))
  for (b in 1:5) expect_true(is_acyclic(stack[, , b]), label = sprintf("DAG %d", b))

  unanimous <- which(apply(stack, c(1, 2), sum) == 5L, arr.ind = TRUE)
  expect_gt(nrow(unanimous), 1L)
  # With gamma > 0 only a unanimous edge scores 1, so the unanimous edges (a
  # subgraph of every DAG) lead the greedy pass and none blocks another.
  # Forbid one of them: it must stay out, every other one must be in.
  black <- matrix(0L, 6, 6)
  black[unanimous[1, , drop = FALSE]] <- 1L
  for (gamma in c(0.5, 1, 2)) {
    fit <- consensus_call(stack, gamma, thr = 0.5, blacklist = black)
    label <- sprintf("gamma %g", gamma)
    expect_true(is_acyclic(fit$adj), label = label)
    expect_identical(fit$adj[unanimous[1, , drop = FALSE]], 0L, label = label)
    expect_true(all(fit$adj[unanimous[-1, , drop = FALSE]] == 1L), label = label)
    expect_true(all(consensus_scores(stack, gamma)[consensus_rows(fit)] > 0.5), label = label)
  }
})
