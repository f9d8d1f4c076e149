# Shared helpers of the constraint and cache tests: a search state kept in R,
# the .C calls that set it up and update it, a move applied the way the core
# applies it, and the lm() oracle of every cached score change.

cache_codes <- list(open = 0L, closed = 99L, void = -99L, frozen = -1000000L)

cache_parents <- function(state, node) {
  count <- state$parent_count[node]
  if (count == 0) integer(0) else state$parent_table[node, seq_len(count)]
}

# Score change of operation {i, j, t} in the state's graph, from lm(); the
# regressor order does not matter to lm(), only the parent sets do.
cache_lm_delta <- function(state, i, j, t, tol) {
  pa_j <- cache_parents(state, j)
  pa_i <- cache_parents(state, i)
  d <- switch(t,
    lm_node_score(state$data, j, c(pa_j, i)) - lm_node_score(state$data, j, pa_j),
    lm_node_score(state$data, j, setdiff(pa_j, i)) - lm_node_score(state$data, j, pa_j),
    lm_node_score(state$data, j, setdiff(pa_j, i)) + lm_node_score(state$data, i, c(pa_i, j)) -
      lm_node_score(state$data, j, pa_j) - lm_node_score(state$data, i, pa_i))
  if (abs(d) < tol) 0 else d
}

# whitelist_blacklist on freshly zeroed arrays, then adj_ini_fn if a start
# graph is given; the node scores come from lm().
cache_set_up <- function(data, whitelist = NULL, blacklist = NULL, start = NULL, maxstep = 20L) {
  p <- ncol(data)
  zero <- matrix(0L, p, p)
  if (is.null(whitelist)) whitelist <- zero
  if (is.null(blacklist)) blacklist <- zero
  out <- .C("whitelist_blacklist", as.integer(p), as.integer(maxstep), adj = zero,
            history = matrix(0L, maxstep, 3), as.integer(whitelist), as.integer(blacklist),
            state = array(0L, c(p, p, 3)), parent_table = zero, parent_count = integer(p),
            child_table = zero, child_count = integer(p), n_white = 0L, PACKAGE = "quillet")
  if (!is.null(start)) {
    out2 <- .C("adj_ini_fn", as.integer(p), adj = out$adj, as.integer(start),
               state = out$state, parent_table = out$parent_table,
               parent_count = out$parent_count, child_table = out$child_table,
               child_count = out$child_count, PACKAGE = "quillet")
    out[names(out2)[names(out2) != ""]] <- out2[names(out2) != ""]
  }
  state <- list(p = p, data = data, blacklist = blacklist,
                adj = matrix(out$adj, p, p), history = matrix(out$history, maxstep, 3),
                n_white = out$n_white, state = array(out$state, c(p, p, 3)),
                delta = array(0, c(p, p, 3)),
                parent_table = matrix(out$parent_table, p, p), parent_count = out$parent_count,
                child_table = matrix(out$child_table, p, p), child_count = out$child_count)
  state$node_score <- vapply(seq_len(p), function(v) lm_node_score(data, v, cache_parents(state, v)),
                             0)
  state
}

# operation_list after `last` (c(from, to, type); c(-1, -1, -1) before the first move).
cache_evaluate <- function(state, last = c(-1L, -1L, -1L), tol = 1e-6) {
  p <- state$p
  out <- .C("operation_list", nrow(state$data), as.integer(p), as.double(state$data), 1L,
            as.double(tol), as.integer(state$adj), as.integer(last),
            state = as.integer(state$state), delta = as.double(state$delta),
            as.integer(state$parent_table), as.integer(state$parent_count),
            as.integer(state$child_table), as.integer(state$child_count),
            as.double(state$node_score), best_oper = c(0L, 0L, 0L), best_delta = 0,
            n_candidates = 0L, PACKAGE = "quillet")
  state$state <- array(out$state, c(p, p, 3))
  state$delta <- array(out$delta, c(p, p, 3))
  state$best_oper <- out$best_oper
  state$best_delta <- out$best_delta
  state$n_candidates <- out$n_candidates
  state
}

cache_append <- function(table, count, row, member) {
  count[row] <- count[row] + 1L
  table[row, count[row]] <- member
  list(table = table, count = count)
}

cache_remove <- function(table, count, row, member) {
  c <- match(member, table[row, seq_len(count[row])])
  table[row, c] <- table[row, count[row]]
  table[row, count[row]] <- 0L
  count[row] <- count[row] - 1L
  list(table = table, count = count)
}

# A move as the hill-climbing loop makes it: the changed nodes are rescored
# (here by lm()), then every structural array changes as the core's move
# application changes it.
cache_apply <- function(state, move) {
  f <- move[1]; t <- move[2]; type <- move[3]
  edit <- function(which, row, member, op) {
    tab <- op(state[[paste0(which, "_table")]], state[[paste0(which, "_count")]], row, member)
    state[[paste0(which, "_table")]] <<- tab$table
    state[[paste0(which, "_count")]] <<- tab$count
  }
  s <- cache_codes
  if (type == 1L) {
    edit("child", f, t, cache_append); edit("parent", t, f, cache_append)
    state$adj[f, t] <- 1L
    state$state[f, t, 1:2] <- c(s$closed, s$open)
    if (state$blacklist[t, f] == 0) state$state[f, t, 3] <- s$open
  } else if (type == 2L) {
    edit("child", f, t, cache_remove); edit("parent", t, f, cache_remove)
    state$adj[f, t] <- 0L
    state$state[f, t, 1:2] <- c(s$open, s$void)
    if (state$blacklist[t, f] == 0) state$state[f, t, 3] <- s$void
  } else {
    edit("child", f, t, cache_remove); edit("parent", t, f, cache_remove)
    edit("child", t, f, cache_append); edit("parent", f, t, cache_append)
    state$adj[f, t] <- 0L
    state$adj[t, f] <- 1L
    state$state[f, t, ] <- c(s$closed, s$void, s$void)
    state$state[t, f, ] <- c(s$void, s$open, s$open)
  }
  for (v in unique(c(f, t))) {
    state$node_score[v] <- lm_node_score(state$data, v, cache_parents(state, v))
  }
  state
}

# Data with linear structure, so that moves improve the score.
cache_random_data <- function(n, p, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  for (j in seq_len(p)[-1]) x[, j] <- x[, j] + x[, seq_len(j - 1), drop = FALSE] %*% runif(j - 1, -1, 1)
  x
}

# Every open cell against lm(), and the count of open cells.
cache_expect_matches_lm <- function(state, tol = 1e-6) {
  open <- 0L
  for (t in 1:3) for (j in seq_len(state$p)) for (i in seq_len(state$p)) {
    if (i == j || state$state[i, j, t] != cache_codes$open) next
    open <- open + 1L
    want <- cache_lm_delta(state, i, j, t, tol)
    expect_equal(state$delta[i, j, t], want, tolerance = 1e-8,
                 info = sprintf("operation {%d, %d, %d}", i, j, t))
  }
  expect_equal(state$n_candidates, open)
}
