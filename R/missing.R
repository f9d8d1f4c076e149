# Missing values: maximum likelihood under missing-at-random by EM for a
# fixed graph (fit_dag()), structural EM for learning (learn_dag()), the
# observed-data likelihood and score (logLik(), score_dag()), and imputation
# from a fitted network (impute()).
#
# The E-step is exact: under the network's joint normal distribution, a row's
# missing cells M given its observed cells O are normal with covariance
# (K_MM)^-1 and mean mu_M - (K_MM)^-1 K_MO (x_O - mu_O), K the precision
# matrix.  A DAG gives K without any inversion, K = (I - B) D^-1 (I - B)'
# (B the coefficients, D the residual variances), so a row costs O(|M| p) and
# a missingness pattern one |M| x |M| factorisation.  The observed-data
# log-density of a row follows from the same pieces: log det Sigma_OO =
# log det Sigma + log det K_MM, and the quadratic form of the observed cells
# is e' K e for the row completed by its conditional means (e its deviations
# from mu), which the node regressions give in O(arcs).

# ---- settings -----------------------------------------------------------------

em_defaults <- list(iterations = 1000L, tol = 1e-8, searches = 50L)

# The EM settings: NULL for the defaults, or a list naming some of
# `iterations` (most EM iterations of one fit), `tol` (the largest relative
# change of a parameter at convergence) and `searches` (most searches of a
# structural EM).
check_em <- function(em) {
  if (is.null(em)) return(em_defaults)
  if (!is.list(em) || (length(em) && is.null(names(em))) || any(names(em) == "")) {
    stop_arg("`em` must be NULL or a list naming some of `iterations`, `tol` and `searches`,",
             " such as list(iterations = 200, tol = 1e-6)")
  }
  unknown <- setdiff(names(em), names(em_defaults))
  if (length(unknown)) {
    stop_arg("`em` has the setting `", unknown[1], "`; its settings are `iterations`, `tol`",
             " and `searches`")
  }
  out <- em_defaults
  if (!is.null(em$iterations)) out$iterations <- check_count(em$iterations, "em$iterations", 1L)
  if (!is.null(em$searches)) out$searches <- check_count(em$searches, "em$searches", 1L)
  if (!is.null(em$tol)) {
    out$tol <- check_number(em$tol, "em$tol", min = 0)
    if (out$tol == 0) stop_arg("`em$tol` must be above 0")
  }
  out
}

# ---- data with missing values -------------------------------------------------

# Stops on what EM cannot take: an infinite value, or a column with no
# observed value (nothing would identify its distribution).  `x`: a double
# matrix with node names, NA (or NaN) for a missing value.
check_missing_data <- function(x, arg = "data") {
  bad <- which(is.infinite(x))
  if (length(bad)) {
    where <- arrayInd(bad[1], dim(x))
    stop_arg("`", arg, "` holds an infinite value (row ", where[1], ", column `",
             colnames(x)[where[2]], "`); missing values (NA) are allowed, infinite ones are not")
  }
  seen <- colSums(!is.na(x))
  empty <- colnames(x)[seen == 0]
  if (length(empty)) {
    stop_arg("`", arg, "` column ", name_list(empty), if (length(empty) == 1) " has" else " have",
             " no observed value: nothing identifies ",
             if (length(empty) == 1) "its" else "their", " distribution; drop ",
             if (length(empty) == 1) "it" else "them")
  }
  invisible(x)
}

# The rows of `x` grouped by the cells they miss: `missing` (the logical n x
# p matrix), `groups` (for every pattern with a missing cell, its `rows` and
# the `missing` columns), `cells` (missing cells) and `observed` (observed
# cells).  O(n p).
missing_patterns <- function(x) {
  miss <- is.na(x)
  holed <- which(rowSums(miss) > 0)
  groups <- list()
  if (length(holed)) {
    sub <- miss[holed, , drop = FALSE]
    key <- apply(sub, 1, function(r) paste(which(r), collapse = ","))
    split_rows <- split(holed, key)
    groups <- lapply(split_rows, function(rows) list(rows = rows, missing = which(miss[rows[1], ])))
    names(groups) <- NULL
  }
  list(missing = miss, groups = groups, cells = sum(miss), observed = length(miss) - sum(miss))
}

# ---- the network as EM reads it ----------------------------------------------

# A network's parameters in the form the E- and M-steps use: `parents` (a
# list of column numbers per node), `beta` (their coefficients), `intercept`
# and `sd2` (residual variances; 0 for a node an intervention fixed).
em_network <- function(fit) {
  nodes <- fit$nodes
  parents <- lapply(fit$coefficients, function(b) match(names(b)[-1], nodes))
  list(nodes = nodes, parents = unname(parents),
       beta = unname(lapply(fit$coefficients, function(b) unname(b[-1]))),
       intercept = unname(vapply(fit$coefficients, `[[`, 0, 1L)),
       sd2 = unname(fit$parameters$sd^2))
}

# A topological order of the nodes of an EM network.
em_order <- function(net) {
  p <- length(net$parents)
  adj <- matrix(0L, p, p)
  for (j in seq_len(p)) adj[net$parents[[j]], j] <- 1L
  topological_order(adj)
}

# The joint normal distribution of an EM network as the E-step reads it:
# `mean` of every node, `precision` (K; zero in the rows and columns of fixed
# nodes, which are constants), `free` (the nodes that vary), `logdet` (log
# det of the covariance of the free nodes) and `quad(e)`, the sum over rows of
# e' K e for a matrix of deviations from the mean.  O(p^2 + sum of k^2).
em_gaussian <- function(net) {
  p <- length(net$parents)
  mu <- numeric(p)
  for (j in em_order(net)) {
    mu[j] <- net$intercept[j] + sum(net$beta[[j]] * mu[net$parents[[j]]])
  }
  free <- net$sd2 > 0
  K <- matrix(0, p, p)
  for (j in which(free)) {
    pa <- net$parents[[j]]
    keep <- free[pa]
    idx <- c(j, pa[keep])
    v <- c(1, -net$beta[[j]][keep])
    K[idx, idx] <- K[idx, idx] + tcrossprod(v) / net$sd2[j]
  }
  quad <- function(e) {
    total <- numeric(nrow(e))
    for (j in which(free)) {
      pa <- net$parents[[j]]
      keep <- free[pa]
      r <- e[, j]
      if (any(keep)) r <- r - drop(e[, pa[keep], drop = FALSE] %*% net$beta[[j]][keep])
      total <- total + r^2 / net$sd2[j]
    }
    total
  }
  list(mean = mu, precision = K, free = free, logdet = sum(log(net$sd2[free])), quad = quad)
}

# The saturated normal distribution (any mean and covariance) in the same
# form, for the covariance of data with missing values.  O(p^3).
em_saturated <- function(mu, sigma) {
  f <- chol(sigma)
  K <- chol2inv(f)
  list(mean = mu, precision = K, free = rep(TRUE, length(mu)),
       logdet = 2 * sum(log(diag(f))), quad = function(e) rowSums((e %*% K) * e))
}

# ---- E-step ---------------------------------------------------------------------

# The E-step under `model` (em_gaussian() or em_saturated()) for the data `x`
# with its `patterns`: `deviations` (the rows completed by their conditional
# means, less the mean; with `draw`, by draws from their conditional
# distributions), `extra` (the sum over rows of the conditional covariances
# of the missing cells, p x p) and `loglik` (the observed-data
# log-likelihood; not formed when drawing).  Fixed nodes take their value.
# O(sum over rows of |M| p + patterns |M|^3), plus O(n (p + arcs)) for the
# likelihood.
em_expect <- function(model, x, patterns, draw = FALSE) {
  n <- nrow(x)
  p <- ncol(x)
  mu <- model$mean
  K <- model$precision
  e <- x - rep(mu, each = n)
  e[patterns$missing] <- 0
  e[, !model$free] <- 0
  extra <- matrix(0, p, p)
  logdet_k <- numeric(n)
  for (g in patterns$groups) {
    m <- g$missing[model$free[g$missing]]
    if (!length(m)) next
    rows <- g$rows
    f <- chol(K[m, m, drop = FALSE])
    cov <- chol2inv(f)
    fill <- -(e[rows, , drop = FALSE] %*% K[, m, drop = FALSE]) %*% cov
    if (draw) {
      z <- matrix(stats::rnorm(length(rows) * length(m)), length(rows))
      fill <- fill + z %*% t(backsolve(f, diag(length(m))))
    }
    e[rows, m] <- fill
    extra[m, m] <- extra[m, m] + length(rows) * cov
    logdet_k[rows] <- 2 * sum(log(diag(f)))
  }
  by_row <- NULL
  if (!draw) {
    observed <- rowSums(!patterns$missing[, model$free, drop = FALSE])
    by_row <- -0.5 * (observed * log(2 * pi) + logdet_k + model$logdet + model$quad(e))
  }
  list(deviations = e, extra = extra, rows = by_row,
       loglik = if (draw) NA_real_ else sum(by_row))
}

# The expected statistics of an E-step: `n`, `means` and the centred
# cross-products `cross` (the completed rows' plus the conditional
# covariances).  O(n p^2).
em_statistics <- function(expected, mu) {
  e <- expected$deviations
  shift <- colMeans(e)
  cross <- crossprod(e) - nrow(e) * tcrossprod(shift) + expected$extra
  cross <- (cross + t(cross)) / 2
  list(n = nrow(e), means = mu + shift, cross = cross)
}

# ---- M-step ---------------------------------------------------------------------

# The node regressions of the graph `adj` on expected statistics: an EM
# network.  Stops, naming the node, when a regression cannot be solved or
# leaves no residual.  O(sum of k^3).
em_regressions <- function(stats, adj) {
  nodes <- colnames(adj)
  p <- length(nodes)
  S <- stats$cross
  n <- stats$n
  parents <- lapply(seq_len(p), function(j) which(adj[, j] == 1L))
  beta <- vector("list", p)
  intercept <- sd2 <- numeric(p)
  for (j in seq_len(p)) {
    pa <- parents[[j]]
    b <- numeric(0)
    rss <- S[j, j]
    if (length(pa)) {
      spp <- S[pa, pa, drop = FALSE]
      f <- tryCatch(chol(spp), error = function(e) NULL)
      if (is.null(f) || min(diag(f))^2 <= 1e-12 * max(diag(spp))) {
        stop_arg("the regression of `", nodes[j], "` on its parents (", name_list(nodes[pa]),
                 ") cannot be solved: its parents are collinear or constant")
      }
      b <- backsolve(f, forwardsolve(t(f), S[pa, j]))
      rss <- S[j, j] - sum(S[pa, j] * b)
    }
    if (!(rss > n * (100 * .Machine$double.eps)^2 * (S[j, j] / n + stats$means[j]^2))) {
      stop_arg("node `", nodes[j], "` is fitted exactly by ",
               if (length(pa)) paste0("its parents (", name_list(nodes[pa]), ")") else
                 "its mean (its observed values are constant)",
               ": a residual standard deviation of 0 gives the network no density;",
               " drop the column or change its parents")
    }
    beta[[j]] <- b
    intercept[j] <- stats$means[j] - sum(b * stats$means[pa])
    sd2[j] <- rss / n
  }
  list(nodes = nodes, parents = parents, beta = beta, intercept = intercept, sd2 = sd2)
}

# The largest change between two EM networks of one graph, each parameter
# relative to 1 + its size.
em_change <- function(a, b) {
  old <- c(a$intercept, sqrt(a$sd2), unlist(a$beta))
  new <- c(b$intercept, sqrt(b$sd2), unlist(b$beta))
  if (length(old) != length(new)) return(Inf)
  max(abs(new - old) / (1 + abs(old)))
}

# The independence network of the observed values: every node without
# parents, with the mean and variance of its observed cells.
em_independence <- function(x, adj = NULL) {
  p <- ncol(x)
  mu <- colMeans(x, na.rm = TRUE)
  sd2 <- vapply(seq_len(p), function(j) mean((x[, j] - mu[j])^2, na.rm = TRUE), 0)
  list(nodes = colnames(x), parents = rep(list(integer(0)), p),
       beta = rep(list(numeric(0)), p), intercept = unname(mu), sd2 = sd2)
}

# EM for the graph `adj` from the network `net`: up to `em$iterations`
# E- and M-steps, until no parameter changes by more than `em$tol` relative
# to 1 + its size.  Returns the `net`, the `iterations`, whether it
# `converged`, the observed-data log-likelihood at every iteration
# (`trace`, the last at the returned network) and the final E-step
# (`expected`) and its statistics (`stats`).
em_run <- function(x, patterns, adj, net, em) {
  trace <- numeric(0)
  converged <- FALSE
  iterations <- 0L
  repeat {
    expected <- em_expect(em_gaussian(net), x, patterns)
    trace <- c(trace, expected$loglik)
    if (converged || iterations >= em$iterations) break
    stats <- em_statistics(expected, em_gaussian(net)$mean)
    new <- em_regressions(stats, adj)
    iterations <- iterations + 1L
    converged <- em_change(net, new) <= em$tol
    net <- new
    # Without a missing cell the first M-step is the answer.
    if (!length(patterns$groups)) converged <- TRUE
  }
  list(net = net, iterations = iterations, converged = converged, trace = trace,
       expected = expected, stats = em_statistics(expected, em_gaussian(net)$mean))
}

# ---- fit_dag() with missing values ----------------------------------------------

# fit_dag() on data with missing values: EM from the independence network
# of the observed values.  `x` is checked already (check_data()).
fit_dag_missing <- function(adj, x, em) {
  check_missing_data(x)
  patterns <- missing_patterns(x)
  start <- em_regressions(em_statistics(em_expect(em_gaussian(em_independence(x)), x, patterns),
                                        colMeans(x, na.rm = TRUE)), adj)
  run <- em_run(x, patterns, adj, start, em)
  if (!run$converged) {
    warning("EM stopped after ", run$iterations, " iterations before converging (the largest",
            " relative change of a parameter is still above `em$tol` = ", format(em$tol),
            "); raise `em$iterations`", call. = FALSE)
  }
  em_fit_object(run, x, adj, patterns, em)
}

# The quillet_fit of an EM run: the fields of fit_dag()'s result, its
# `loglik` (observed-data) and `em` (how it ran).  Fitted values are each
# node's regression on the completed parents; residuals are NA where the
# node's own cell is missing.
em_fit_object <- function(run, x, adj, patterns, em) {
  nodes <- colnames(x)
  n <- nrow(x)
  net <- run$net
  completed <- run$expected$deviations + rep(em_gaussian(net)$mean, each = n)
  coefficients <- stats::setNames(lapply(seq_along(nodes), function(j) {
    stats::setNames(c(net$intercept[j], net$beta[[j]]),
                    c("(Intercept)", nodes[net$parents[[j]]]))
  }), nodes)
  fitted <- vapply(seq_along(nodes), function(j) {
    drop(net$intercept[j] + completed[, net$parents[[j]], drop = FALSE] %*% net$beta[[j]])
  }, numeric(n))
  dim(fitted) <- c(n, length(nodes))
  dimnames(fitted) <- list(rownames(x), nodes)
  k <- colSums(adj)
  rss <- net$sd2 * n
  parameters <- data.frame(node = nodes, parents = unname(k), intercept = net$intercept,
                           sd = sqrt(net$sd2), sd_unbiased = sqrt(rss / (n - k - 1)),
                           rss = rss, loglik = NA_real_,
                           stringsAsFactors = FALSE, row.names = NULL)
  arcs <- arcs_of(adj)
  arcs$coefficient <- vapply(seq_len(nrow(arcs)), function(a) {
    coefficients[[arcs$to[a]]][[arcs$from[a]]]
  }, 0)
  loglik <- run$trace[length(run$trace)]
  structure(list(nodes = nodes, adjacency = adj, arcs = arcs, parameters = parameters,
                 coefficients = coefficients, n = n, fitted.values = fitted,
                 residuals = x - fitted, loglik = loglik,
                 em = list(iterations = run$iterations, converged = run$converged,
                           tol = em$tol, missing = patterns$cells,
                           share = patterns$cells / length(x),
                           patterns = length(patterns$groups), loglik = run$trace)),
            class = "quillet_fit")
}

# The log-likelihood of a fitted network on the data it was fitted to: the
# observed-data one after EM; NA for a network with chosen parameters or
# after an intervention, which have no data of their own.
fit_loglik <- function(object) {
  if (!is.null(object$loglik)) return(object$loglik)
  sum(object$parameters$loglik)
}

# Where a fitted network's parameters come from, as the first line of its
# printouts says it: fitted to its rows, chosen (gaussian_network()), read
# from a fitted bnlearn network that holds no rows, and then perhaps
# changed by an intervention.
fit_source <- function(x) {
  source <- if (!is.na(x$n)) sprintf("fitted to %d rows", x$n) else
    if (is.null(x$loglik)) "with the parameters of a fitted bnlearn network" else
      "with chosen parameters"
  if (!is.null(x$intervention)) source <- paste0(source, ", then intervened on")
  source
}

# The lines print() adds about how a fitted network's parameters were
# found or changed: by EM, or by an intervention.
fit_notes <- function(x) {
  out <- character(0)
  if (!is.null(x$em)) {
    out <- c(out, sprintf(paste("fitted by EM over %d missing values (%.1f%% of the cells, %d",
                                "patterns): %d iterations, %s; log-likelihood of the observed",
                                "values"),
                          x$em$missing, 100 * x$em$share, x$em$patterns, x$em$iterations,
                          if (x$em$converged) "converged" else "not converged"))
  }
  if (!is.null(x$intervention)) {
    out <- c(out, paste0("after the intervention do(",
                         paste0(names(x$intervention), " = ", vapply(x$intervention, format, ""),
                                collapse = ", "), ")"))
  }
  out
}

# The observed-data log-likelihood of every row of `newdata` under a fitted
# network: the log-density of the row's observed cells under the joint
# normal (0 for a row with none).  `newdata` must hold every node.
observed_row_loglik <- function(fit, newdata) {
  x <- node_columns(fit, newdata, "newdata")
  absent <- setdiff(fit$nodes, colnames(newdata))
  if (length(absent)) stop_arg("`newdata` lacks node ", name_list(absent))
  check_missing_values(x, "newdata")
  em_expect(em_gaussian(em_network(fit)), x, missing_patterns(x))$rows
}

# Stops on an infinite value (missing ones are allowed).
check_missing_values <- function(x, arg) {
  bad <- which(is.infinite(x))
  if (length(bad)) {
    where <- arrayInd(bad[1], dim(x))
    stop_arg("`", arg, "` holds an infinite value (row ", where[1], ", column `",
             colnames(x)[where[2]], "`)")
  }
  invisible(x)
}

# ---- the penalty and the observed-data score ------------------------------------

# The penalty of a node with `k` parents among `p` nodes and `n` rows under a
# penalty_setting(), as the core tabulates it.
node_penalty <- function(k, n, p, penalty) {
  switch(as.character(penalty$kind),
         "1" = k * log(n),
         "2" = 0 * k,
         "3" = k * log(n) + 2 * penalty$gamma * (lgamma(p) - lgamma(k + 1) - lgamma(p - k)),
         "4" = penalty$multiplier * k * log(n))
}

# The observed-data score of the graph `adj` at its EM fit `run`, on the
# package's scale: -2 (observed-data log-likelihood) - p n (1 + log 2 pi)
# plus the penalty, so that BIC(fit) = score + p n (1 + log 2 pi) + 2 p log n
# as for complete data.  Also the node scores on the expected statistics,
# n log(RSS_j / n) + penalty_j.
observed_score <- function(run, adj, penalty) {
  n <- run$stats$n
  p <- ncol(adj)
  k <- colSums(adj)
  pen <- node_penalty(k, n, p, penalty)
  loglik <- run$trace[length(run$trace)]
  list(score = -2 * loglik - p * n * (1 + log(2 * pi)) + sum(pen),
       node_score = stats::setNames(n * log(run$net$sd2) + pen, colnames(adj)), loglik = loglik)
}

# score_dag() on data with missing values.
score_missing <- function(adj, x, penalty, standardize) {
  check_missing_data(x)
  if (standardize) {
    centre <- colMeans(x, na.rm = TRUE)
    spread <- apply(x, 2, stats::sd, na.rm = TRUE)
    x <- (x - rep(centre, each = nrow(x))) / rep(spread, each = nrow(x))
  }
  em <- em_defaults
  patterns <- missing_patterns(x)
  start <- em_regressions(em_statistics(em_expect(em_gaussian(em_independence(x)), x, patterns),
                                        colMeans(x, na.rm = TRUE)), adj)
  run <- em_run(x, patterns, adj, start, em)
  s <- observed_score(run, adj, penalty)
  structure(list(node_score = s$node_score, score = s$score, score_type = penalty$label,
                 nodes = colnames(x), loglik = s$loglik, expected_score = sum(s$node_score),
                 missing = list(cells = patterns$cells, iterations = run$iterations,
                                converged = run$converged)),
            class = "quillet_score")
}

# ---- structural EM ----------------------------------------------------------------

# learn_dag() on data with missing values, by structural EM (Friedman, UAI
# 1998): from the independence network of the observed values, alternate
#   1. the E-step under the current network: the expected statistics;
#   2. the search the user asked for, on those statistics (handed over as
#      they are, O(p^2): every search reads its data through them alone);
#   3. EM for the graph found, to convergence;
# until the search returns the graph it was given the statistics of (a fixed
# point), a graph found before comes back (a cycle: the best of the cycle by
# the observed-data score is kept) or `em$searches` searches have run.
# `settings`: every other argument of learn_dag() as given.
learn_missing <- function(data, settings, em) {
  started <- proc.time()[["elapsed"]]
  em <- check_em(em)
  x <- check_data(data, finite = FALSE)
  check_missing_data(x)
  n <- nrow(x)
  p <- ncol(x)
  nodes <- colnames(x)
  progress <- isTRUE(settings$progress)
  settings$progress <- FALSE
  penalty <- penalty_setting(settings$score, settings$penalty, settings$ebic_gamma, n, p)
  # Scores on expected statistics within this of each other count as equal.
  tie <- check_number(settings$tol, "tol", min = 0)
  patterns <- missing_patterns(x)
  net <- em_independence(x)
  said <- character()
  visited <- list()
  trace <- data.frame(search = integer(0), arcs = integer(0), changed = integer(0),
                      em_iterations = integer(0), loglik = numeric(0), score = numeric(0))
  previous <- NULL
  stop_reason <- "search limit"
  for (s in seq_len(em$searches)) {
    expected <- em_expect(em_gaussian(net), x, patterns)
    stats <- em_statistics(expected, em_gaussian(net)$mean)
    moments <- c(stats, list(nodes = nodes))
    learned <- withCallingHandlers(do.call(learn_search, c(list(NULL), settings,
                                                           list(moments = moments))),
                                   warning = function(w) {
                                     said <<- union(said, conditionMessage(w))
                                     invokeRestart("muffleWarning")
                                   })
    adj <- learned$adjacency
    key <- paste(which(adj == 1L), collapse = ",")
    if (!is.null(previous) && identical(adj, previous)) {
      stop_reason <- "fixed point"
      visited[[key]]$learned <- learned
      break
    }
    # The search starts afresh, not from the current graph, and may return
    # one that scores worse on these statistics; following it would let the
    # observed-data score fall and the graphs wander.  As in Friedman's
    # structural EM, a graph is taken only when it beats the current one on
    # the expected statistics of the current one's fit, which makes the
    # observed-data score improve at every step; otherwise the current graph
    # is the fixed point, scored on those statistics.
    if (!is.null(previous)) {
      prepared <- prepare_moments(moments, isTRUE(settings$standardize))
      current <- suppressWarnings(graph_node_scores(NULL, previous, penalty, prepared = prepared))
      release_prepared(prepared)
      if (!isTRUE(learned$score < sum(current) - tie)) {
        stop_reason <- "fixed point"
        key <- paste(which(previous == 1L), collapse = ",")
        kept <- visited[[key]]$learned
        kept$node_score <- current
        kept$score <- sum(current)
        visited[[key]]$learned <- kept
        break
      }
    }
    if (!is.null(visited[[key]])) {
      stop_reason <- "cycle"
      break
    }
    run <- em_run(x, patterns, adj, em_regressions(stats, adj), em)
    s_obs <- observed_score(run, adj, penalty)
    changed <- if (is.null(previous)) sum(adj) else sum(adj != previous)
    trace[nrow(trace) + 1L, ] <- list(s, sum(adj), changed, run$iterations, s_obs$loglik,
                                      s_obs$score)
    if (progress) {
      message(sprintf("structural EM: search %d, %d arcs (%d changed), observed-data score %.4f",
                      s, sum(adj), changed, s_obs$score))
    }
    visited[[key]] <- list(learned = learned, run = run, score = s_obs)
    previous <- adj
    net <- run$net
  }
  for (w in said) warning(w, call. = FALSE)
  # The graph returned: the fixed point, else the best graph visited.
  best <- if (stop_reason == "fixed point") length(visited) else
    which.min(vapply(visited, function(v) v$score$score, 0))
  chosen <- visited[[best]]
  if (stop_reason == "search limit") {
    warning("structural EM stopped after ", em$searches, " searches without reaching a graph",
            " that the search returns on its own expected statistics; the best graph visited",
            " (by the observed-data score) is returned; raise `em$searches`", call. = FALSE)
  }
  result <- chosen$learned
  # At a fixed point the last search scored the graph on the expected
  # statistics of its own fit; otherwise they are scored here.
  if (stop_reason != "fixed point") {
    prepared <- prepare_moments(c(chosen$run$stats, list(nodes = nodes)),
                                isTRUE(settings$standardize))
    result$node_score <- suppressWarnings(graph_node_scores(NULL, result$adjacency, penalty,
                                                            prepared = prepared))
    release_prepared(prepared)
    result$score <- sum(result$node_score)
  }
  result$missing <- list(cells = patterns$cells, share = patterns$cells / length(x),
                         patterns = length(patterns$groups), searches = nrow(trace) +
                           (stop_reason != "search limit"),
                         em_iterations = sum(trace$em_iterations), stop = stop_reason,
                         loglik = chosen$score$loglik, score = chosen$score$score,
                         trace = trace, seconds = proc.time()[["elapsed"]] - started)
  result
}

# The line print() shows for a network learned with missing values.
missing_note <- function(m) {
  sprintf(paste("structural EM over %d missing values (%.1f%% of the cells): %d searches,",
                "%s; observed-data score %.4f"),
          m$cells, 100 * m$share, m$searches,
          switch(m$stop, "fixed point" = "stopped at a fixed point",
                 cycle = "stopped at a cycle (the best graph of it kept)",
                 "stopped at the search limit (the best graph kept)"),
          m$score)
}

# ---- impute() -------------------------------------------------------------------------

#' Fill in missing values from a fitted network
#'
#' Replaces every missing cell of `data` by its conditional mean given the
#' cells its row observes, under the joint normal distribution of the fitted
#' network: with \eqn{\mu}{mu} and \eqn{K}{K} the mean and precision matrix,
#' M a row's missing and O its observed nodes,
#' \deqn{E(X_M | X_O = x_O) = \mu_M - K_{MM}^{-1} K_{MO} (x_O - \mu_O)}{E(X_M | X_O = x_O) = mu_M - K_MM^-1 K_MO (x_O - mu_O)}
#' which is \eqn{\mu_M + \Sigma_{MO} \Sigma_{OO}^{-1} (x_O - \mu_O)}{mu_M + Sigma_MO Sigma_OO^-1 (x_O - mu_O)}.
#' With `draw = TRUE` the cells are drawn from that conditional distribution
#' instead (its covariance is \eqn{K_{MM}^{-1}}{K_MM^-1}), which keeps the
#' spread of the data; call [set.seed()] first to reproduce the draw.  Rows
#' that observe the same nodes share one factorisation, so the cost is
#' O(|M| p) per row and O(|M|^3) per pattern of missing cells.
#'
#' @param fit a fitted network: from [fit_dag()] (with or without missing
#'   values), [gaussian_network()] or [intervene()] (a node the intervention
#'   fixes takes its value).
#' @param data a data frame or numeric matrix holding every node of `fit` as
#'   a named column; `NA` marks a missing value.  Other columns are returned
#'   as they are.
#' @param draw `FALSE` for the conditional means, `TRUE` for random draws.
#' @return `data` with the missing cells of its node columns filled in.
#' @seealso [fit_dag()], which fits a network to data with missing values
#'   by EM, and [predict.quillet_fit()].
#' @examples
#' holes <- ecology
#' holes$plant_growth[c(2, 5)] <- NA
#' holes$sunlight[5] <- NA
#' fit <- fit_dag(learn_dag(holes), holes)
#' impute(fit, holes)[c(2, 5), ]
#' set.seed(1)
#' impute(fit, holes, draw = TRUE)[c(2, 5), ]
#' @export
impute <- function(fit, data, draw = FALSE) {
  check_fit(fit, "fit")
  draw <- check_flag(draw, "draw")
  x <- node_columns(fit, data, "data")
  absent <- setdiff(fit$nodes, colnames(data))
  if (length(absent)) stop_arg("`data` lacks node ", name_list(absent))
  check_missing_values(x, "data")
  if (!anyNA(x)) return(data)
  net <- em_network(fit)
  model <- em_gaussian(net)
  fixed <- !model$free
  x[, fixed] <- rep(model$mean[fixed], each = nrow(x))
  patterns <- missing_patterns(x)
  filled <- em_expect(model, x, patterns, draw = draw)$deviations + rep(model$mean, each = nrow(x))
  for (v in fit$nodes) {
    holes <- is.na(data[, v])
    if (any(holes)) data[holes, v] <- filled[holes, v]
  }
  data
}

# Stops unless `x` is a fitted network.
check_fit <- function(x, arg) {
  if (inherits(x, "bn.fit")) {
    stop_arg("`", arg, "` is a fitted bnlearn network: convert it with fit_dag(", arg, "),",
             " which keeps its parameters")
  }
  if (!inherits(x, "quillet_fit")) {
    stop_arg("`", arg, "` must be a fitted network: from fit_dag(), gaussian_network() or",
             " intervene()")
  }
  invisible(x)
}

# ---- bootstrap_dags() with missing values -------------------------------------------

# bootstrap_dags() on data with missing values: every replicate draws n rows
# with replacement (holes and all) from its own seed and learns from them
# by structural EM with the settings of the bootstrap, the method chosen
# once on the whole data and the replicate policy of the order search
# included.  `dots`: the search settings, checked for names already.
bootstrap_missing <- function(data, replicates, dots, restarts, perturb, boot_std, backend,
                              cluster, progress) {
  x <- check_data(data, finite = FALSE)
  check_missing_data(x)
  nodes <- colnames(x)
  replicates <- check_count(replicates, "replicates", min = 1L)
  progress <- check_flag(progress, "progress")
  restarts <- check_count(restarts, "restarts")
  perturb <- check_count(perturb, "perturb")
  boot_std <- check_flag(boot_std, "standardize_replicates")
  backend <- resolve_backend(backend, cluster)
  whitelist <- if (is.null(dots$whitelist)) NULL else as_arc_matrix(dots$whitelist, nodes, "whitelist")
  blacklist <- if (is.null(dots$blacklist)) NULL else as_arc_matrix(dots$blacklist, nodes, "blacklist")
  blacklist <- tier_blacklist(dots$tiers, nodes, blacklist, whitelist)
  method <- check_method(if (is.null(dots$method)) "auto" else dots$method)
  max_parents <- if (is.null(dots$max_parents)) NULL else check_count(dots$max_parents, "max_parents")
  method <- choose_method(method, list(prepared = list(n = nrow(x)), nodes = nodes,
                                       whitelist = whitelist, blacklist = blacklist,
                                       max_parents = max_parents,
                                       draw = !is.null(dots$temperature) && any(dots$temperature > 0),
                                       start = dots$start), restarts)
  # The replicates of the order search get the parent limit and the one
  # start order they get on complete data, for the same reason: a resample
  # repeats rows, holes and all.
  policy <- replicate_policy(method, list(nodes = nodes, data = x, whitelist = whitelist),
                             names(dots))
  settings <- c(dots, list(restarts = restarts, perturb = perturb, progress = FALSE,
                           backend = "sequential"))
  # Each replicate's learns share the default threads with the other workers.
  settings$threads <- learn_threads(check_threads(dots$threads), backend_workers(backend, cluster))
  settings$method <- method
  if (!is.null(policy$max_parents)) settings$max_parents <- policy$max_parents
  if (!is.null(policy$orders)) settings$orders <- policy$orders
  if (boot_std) settings$standardize <- TRUE
  job <- list(data = x, settings = settings, rng_kinds = RNGkind())
  seeds <- sample.int(.Machine$integer.max, replicates)
  stream <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", stream, envir = globalenv()), add = TRUE)
  layers <- run_replicates(as.list(seeds), "bootstrap_missing_replicate", job, backend = backend,
                           cluster = cluster, progress = progress)
  p <- length(nodes)
  dags <- array(unpack_graphs(layers, p), c(p, p, replicates), dimnames = list(nodes, nodes, NULL))
  structure(list(dags = dags, frequency = rowMeans(dags, dims = 2L), nodes = nodes,
                 whitelist = whitelist, blacklist = blacklist, seeds = seeds,
                 settings = list(replicates = replicates, method = method, restarts = restarts,
                                 perturb = perturb, replicate_policy = policy,
                                 standardize_replicates = boot_std,
                                 backend = backend, workers = backend_workers(backend, cluster),
                                 rng_kind = job$rng_kinds, missing = sum(is.na(x)))),
            class = "quillet_bootstrap")
}

# One replicate of bootstrap_missing(): structural EM on n rows drawn with
# replacement under the replicate's seed, as a packed graph.  A task of
# run_replicates(), so it also runs on workers.
bootstrap_missing_replicate <- function(seed, job) {
  with_task_seed(seed, job$rng_kinds, {
    n <- nrow(job$data)
    rows <- sample.int(n, n, replace = TRUE)
    learned <- suppressWarnings(do.call(learn_dag, c(list(job$data[rows, , drop = FALSE]),
                                                     job$settings)))
    pack_graph(learned$adjacency)
  })
}
