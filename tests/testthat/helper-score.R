# Shared helpers of the scoring and graph-state tests: thin .C wrappers, the
# score types of the lm() oracle (helper-oracle.R), and random fixtures.

# ---- .C wrappers ----

score_bic_cal <- function(x, y, score_type, n_par = ncol(x) - 1L, preset = 0) {
  x <- as.matrix(x)
  out <- .C("bic_cal", as.integer(nrow(x)), as.integer(ncol(x)), as.integer(n_par),
            as.double(x), as.double(y), as.integer(score_type),
            score = as.double(preset), info = 0L, PACKAGE = "quillet")
  out[c("score", "info")]
}

score_bic_par <- function(data, parents, score_type) {
  tab <- score_parent_table(parents)
  .C("bic_par", nrow(data), ncol(data), as.double(data), as.integer(score_type),
     tab$table, tab$count, node_score = double(ncol(data)), PACKAGE = "quillet")$node_score
}

score_bic_add <- function(data, parents, node, new_parent, score_type) {
  tab <- score_parent_table(parents)
  out <- .C("bic_add", nrow(data), ncol(data), as.integer(new_parent), as.integer(node),
            as.double(data), as.integer(score_type), tab$table, tab$count,
            score = 0, info = 0L, PACKAGE = "quillet")
  out[c("score", "info")]
}

score_bic_del <- function(data, parents, node, old_parent, score_type) {
  tab <- score_parent_table(parents)
  out <- .C("bic_del", nrow(data), ncol(data), as.integer(old_parent), as.integer(node),
            as.double(data), as.integer(score_type), tab$table, tab$count,
            score = 0, info = 0L, PACKAGE = "quillet")
  out[c("score", "info")]
}

# `move` is c(from, to, type); `delta` and `info` are the values passed in.
score_bic_score <- function(data, parents, move, node_score, score_type, tol,
                            delta = 0, info = -77L) {
  tab <- score_parent_table(parents)
  out <- .C("bic_score", nrow(data), ncol(data), as.double(data), as.integer(score_type),
            as.integer(move), as.double(node_score), tab$table, tab$count,
            new_score = double(2), delta = as.double(delta), as.double(tol),
            info = as.integer(info), PACKAGE = "quillet")
  out[c("new_score", "delta", "info")]
}

# ---- graph fixtures ----

# `parents` is a list: element j holds the parents of node j in row order.
score_parent_table <- function(parents) {
  p <- length(parents)
  table <- matrix(0L, p, p)
  for (j in seq_len(p)) {
    if (length(parents[[j]]) > 0) table[j, seq_along(parents[[j]])] <- as.integer(parents[[j]])
  }
  list(table = table, count = as.integer(lengths(parents)))
}

# Correlated columns with variances far from 1, so that node scores are far
# from 0 and a relative comparison of scores is well conditioned.
score_random_data <- function(n, p) {
  mixing <- matrix(rnorm(p * p, sd = 0.6), p, p)
  mixing[lower.tri(mixing)] <- 0
  diag(mixing) <- 1
  matrix(rnorm(n * p), n, p) %*% mixing * 5 + 3
}

# Random acyclic parent rows: nodes are put in a random order and each takes
# 0 to `max_parents` parents among the nodes before it, listed in random order.
score_random_parents <- function(p, max_parents) {
  order <- sample(p)
  parents <- vector("list", p)
  for (k in seq_len(p)) {
    earlier <- order[seq_len(k - 1)]
    size <- min(sample(0:max_parents, 1), length(earlier))
    parents[[order[k]]] <- as.integer(earlier[sample.int(length(earlier), size)])
  }
  parents
}

# ---- the oracle ----

# lm_node_score() (helper-oracle.R) under the score type of the core: 1 BIC,
# 2 unpenalised.
score_lm <- function(data, node, regressors, score_type, rss = lm_rss(data, node, regressors)) {
  lm_node_score(data, node, regressors, c("bic", "loglik")[score_type], rss = rss)
}

# Relative agreement of a computed quantity with its oracle; `scale` is the
# magnitude the error is measured against (the scores a delta is made of).
score_expect_close <- function(actual, expected, scale = abs(expected), rel = 1e-9) {
  expect_lte(abs(actual - expected), rel * max(scale, 1e-300))
}
