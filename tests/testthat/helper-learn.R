# Shared helpers of the learning tests: a .C wrapper of the learning entry
# point, simulated data from a known DAG, and oracles computed in R alone
# (acyclicity, legal single-edge moves, history replay; the lm() node scores
# are those of helper-oracle.R).

`%learn_or%` <- function(a, b) if (is.null(a)) b else a

# Every warning of one evaluation of `expr`, as a character vector; the
# warnings are muffled.  `expr` runs in the caller's frame, so an assignment
# in it keeps the value there.
warnings_of <- function(expr) {
  seen <- character()
  withCallingHandlers(expr, warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  seen
}

# Calls score_interf (or `routine`, which takes the same arguments) with every
# array freshly built; returns the outputs as
# matrices (adj is a p x p x n_boot array in bootstrap mode).
learn_call <- function(data, maxstep = 60L, thr = 0, tol = 1e-6, score_type = 1L,
                       stdize = 0L, adj_ini = NULL, whitelist = NULL, blacklist = NULL,
                       n_boot = 0L, boot_stdize = 0L, draw = 0L, temperature = NULL,
                       n_restart = 0L, n_perturb = 0L, steps = -99L,
                       routine = "score_interf") {
  data <- as.matrix(data)
  n <- nrow(data)
  p <- ncol(data)
  zero <- matrix(0L, p, p)
  layers <- max(1L, as.integer(n_boot))
  out <- .C(routine, as.integer(n), as.integer(p), data = as.double(data),
            as.integer(score_type), as.integer(stdize), as.double(thr), as.double(tol),
            as.integer(maxstep), 0L, as.integer(adj_ini %learn_or% zero),
            as.integer(if (is.null(adj_ini)) 0L else 1L),
            as.integer(blacklist %learn_or% zero), as.integer(whitelist %learn_or% zero),
            as.integer(n_boot), as.integer(boot_stdize), as.integer(draw),
            as.double(temperature %learn_or% rep(0, maxstep)),
            as.integer(n_restart), as.integer(n_perturb),
            history = integer(3 * maxstep), adj = integer(p * p * layers),
            step_delta = double(maxstep), step_info = integer(maxstep),
            steps = as.integer(steps), PACKAGE = "quillet")
  list(data = matrix(out$data, n, p),
       history = matrix(out$history, maxstep, 3),
       adj = if (n_boot > 0) array(out$adj, c(p, p, layers)) else matrix(out$adj, p, p),
       step_delta = out$step_delta, step_info = out$step_info, steps = out$steps)
}

# The DAG the learning tests simulate from: 1 -> 2, 1 -> 3, 2 -> 4, 3 -> 4,
# 4 -> 5, 5 -> 6, 2 -> 6, as a weighted adjacency matrix.
learn_true_weights <- function() {
  w <- matrix(0, 6, 6)
  w[1, 2] <- 0.8; w[1, 3] <- -0.7; w[2, 4] <- 0.6; w[3, 4] <- 0.5
  w[4, 5] <- 0.9; w[5, 6] <- 0.4; w[2, 6] <- -0.5
  w
}

# Linear Gaussian data: node j = sum of weights times its parents + N(0, 1).
learn_simulate <- function(n, weights = learn_true_weights(), scale = 1) {
  p <- ncol(weights)
  x <- matrix(0, n, p)
  for (j in seq_len(p)) x[, j] <- x %*% weights[, j] + rnorm(n)
  x * scale
}

# Every single-edge move that keeps the graph acyclic and the constraints
# (a whitelisted edge is never deleted or reversed, a blacklisted edge never
# created), with the graph it leads to.
learn_legal_moves <- function(adj, whitelist = NULL, blacklist = NULL) {
  p <- ncol(adj)
  whitelist <- whitelist %learn_or% matrix(0L, p, p)
  blacklist <- blacklist %learn_or% matrix(0L, p, p)
  moves <- list()
  for (i in seq_len(p)) for (j in seq_len(p)) {
    if (i == j) next
    if (adj[i, j] == 0 && adj[j, i] == 0 && blacklist[i, j] != 1) {
      g <- adj; g[i, j] <- 1L
      if (is_acyclic(g)) moves[[length(moves) + 1]] <- list(move = c(i, j, 1), adj = g)
    }
    if (adj[i, j] == 1 && whitelist[i, j] != 1) {
      g <- adj; g[i, j] <- 0L
      moves[[length(moves) + 1]] <- list(move = c(i, j, 2), adj = g)
      if (blacklist[j, i] != 1) {
        g[j, i] <- 1L
        if (is_acyclic(g)) moves[[length(moves) + 1]] <- list(move = c(i, j, 3), adj = g)
      }
    }
  }
  moves
}

# Applies history rows 1..steps to `start`; stop rows change nothing.
learn_replay <- function(history, steps, start) {
  adj <- start
  for (r in seq_len(steps)) {
    f <- history[r, 1]; t <- history[r, 2]; type <- history[r, 3]
    if (type == 1) adj[f, t] <- 1L
    if (type == 2) adj[f, t] <- 0L
    if (type == 3) { adj[f, t] <- 0L; adj[t, f] <- 1L }
  }
  adj
}

# The moments of the complete data `d` as structural EM hands them to the
# searches: `n`, the column `means`, the centred cross-products `cross`
# (symmetric) and the `nodes`.
moments_of <- function(d) {
  d <- as.matrix(d)
  cross <- crossprod(sweep(d, 2, colMeans(d)))
  list(n = nrow(d), means = colMeans(d), cross = (cross + t(cross)) / 2, nodes = colnames(d))
}

# learn_dag() on prepared moments instead of data, with learn_dag()'s
# defaults for every setting not given in `...`.
learn_on_moments <- function(moments, ...) {
  settings <- utils::modifyList(lapply(formals(learn_dag)[-1], eval), list(...))
  settings$em <- NULL
  if (is.null(list(...)$progress)) settings$progress <- FALSE
  do.call(quillet:::learn_search, c(list(NULL), settings, list(moments = moments)))
}
