# Missing values against oracles written here: an EM from the textbook
# formulas (conditional normals through solve() on the covariance, not the
# precision matrix the package uses), the observed-data log-density of each
# row from its covariance block, least squares when nothing is missing, and
# the structure learned from the complete data.

miss_nodes <- c("e", "a", "b", "c", "d")
miss_graph <- graph_from_arcs(miss_nodes, "a>e a>b a>c b>d c>d")

# Each cell of `x` missing with probability `share`, independently (missing
# completely at random); no row loses every cell.
knock_out <- function(x, share, seed) {
  set.seed(seed)
  x <- as.matrix(x)
  holes <- matrix(stats::runif(length(x)) < share, nrow(x))
  holes[rowSums(holes) == ncol(x), 1] <- FALSE
  x[holes] <- NA
  x
}

# The mean and covariance of the network with coefficient matrix B ([k, j]
# of parent k in j's equation), intercepts a and residual variances s2.
joint_of <- function(B, a, s2) {
  A <- unname(solve(diag(nrow(B)) - t(B)))
  list(mean = drop(A %*% unname(a)), covariance = A %*% diag(s2, nrow(B)) %*% t(A))
}

# B, a, s2 of a fitted network.
parameters_of <- function(fit) {
  nodes <- fit$nodes
  B <- matrix(0, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  for (v in nodes) {
    b <- coef(fit)[[v]]
    B[names(b)[-1], v] <- b[-1]
  }
  list(B = B, a = vapply(coef(fit), `[[`, 0, 1L), s2 = fit$parameters$sd^2)
}

# EM for the graph `adj` written from the formulas: every row's missing
# cells by mu_M + S_MO S_OO^-1 (x_O - mu_O), conditional covariance
# S_MM - S_MO S_OO^-1 S_OM, then each node's regression on the expected
# cross-products; `iterations` steps from the independence network.
textbook_em <- function(adj, x, iterations = 400) {
  n <- nrow(x)
  p <- ncol(x)
  B <- matrix(0, p, p)
  a <- colMeans(x, na.rm = TRUE)
  s2 <- apply(x, 2, function(v) mean((v - mean(v, na.rm = TRUE))^2, na.rm = TRUE))
  for (it in seq_len(iterations)) {
    joint <- joint_of(B, a, s2)
    mu <- joint$mean
    S <- joint$covariance
    filled <- x
    extra <- matrix(0, p, p)
    for (r in seq_len(n)) {
      m <- which(is.na(x[r, ]))
      if (!length(m)) next
      o <- setdiff(seq_len(p), m)
      So <- S[o, o, drop = FALSE]
      filled[r, m] <- mu[m] + S[m, o, drop = FALSE] %*% solve(So, x[r, o] - mu[o])
      extra[m, m] <- extra[m, m] + S[m, m, drop = FALSE] -
        S[m, o, drop = FALSE] %*% solve(So, S[o, m, drop = FALSE])
    }
    means <- colMeans(filled)
    cross <- crossprod(sweep(filled, 2, means)) + extra
    for (j in seq_len(p)) {
      pa <- which(adj[, j] == 1L)
      B[, j] <- 0
      b <- if (length(pa)) solve(cross[pa, pa], cross[pa, j]) else numeric(0)
      B[pa, j] <- b
      a[j] <- means[j] - sum(b * means[pa])
      s2[j] <- (cross[j, j] - sum(cross[pa, j] * b)) / n
    }
  }
  list(B = B, a = a, s2 = s2)
}

# The observed-data log-likelihood of `x` under the joint normal.
observed_loglik <- function(x, joint) {
  sum(vapply(seq_len(nrow(x)), function(r) {
    o <- which(!is.na(x[r, ]))
    if (!length(o)) return(0)
    S <- joint$covariance[o, o, drop = FALSE]
    d <- x[r, o] - joint$mean[o]
    -0.5 * (length(o) * log(2 * pi) + determinant(S)$modulus + sum(d * solve(S, d)))
  }, 0))
}

miss_data <- graph_simulate(miss_graph, 150, seed = 4)

test_that("fit_dag by EM gives the textbook EM's parameters and the observed-data likelihood", {
  for (share in c(0.1, 0.35)) {
    x <- knock_out(miss_data, share, seed = 11)
    fit <- fit_dag(miss_graph, x)
    expect_true(fit$em$converged)
    oracle <- textbook_em(miss_graph, x)
    got <- parameters_of(fit)
    expect_equal(unname(got$B), oracle$B, tolerance = 1e-6)
    expect_equal(unname(got$a), unname(oracle$a), tolerance = 1e-6)
    expect_equal(got$s2, unname(oracle$s2), tolerance = 1e-6)
    # logLik() is the observed-data likelihood at the fit, which EM never lowers.
    joint <- joint_of(got$B, got$a, got$s2)
    expect_equal(as.numeric(logLik(fit)), observed_loglik(x, joint), tolerance = 1e-10)
    expect_true(all(diff(fit$em$loglik) > -1e-8))
    expect_equal(fit$em$missing, sum(is.na(x)))
    # Held-out rows with holes score their observed cells.
    expect_equal(as.numeric(logLik(fit, newdata = x[1:30, ])), observed_loglik(x[1:30, ], joint),
                 tolerance = 1e-10)
    # The score is the observed-data BIC less the terms every graph shares.
    n <- nrow(x)
    p <- ncol(x)
    expect_equal(BIC(fit) - score_dag(miss_graph, x)$score,
                 p * n * (1 + log(2 * pi)) + 2 * p * log(n), tolerance = 1e-6)
    # Residuals only where the node is observed.
    expect_identical(is.na(residuals(fit)), is.na(x))
  }
})

test_that("with nothing missing the EM machinery is least squares and the package's score", {
  d <- as.matrix(miss_data)
  em <- quillet:::fit_dag_missing(miss_graph, d, quillet:::em_defaults)
  ls <- fit_dag(miss_graph, d)
  expect_equal(coef(em), coef(ls), tolerance = 1e-10)
  expect_equal(em$parameters$sd, ls$parameters$sd, tolerance = 1e-10)
  expect_equal(as.numeric(logLik(em)), as.numeric(logLik(ls)), tolerance = 1e-10)
  for (penalty in list("bic", "ebic", 2)) {
    s <- quillet:::score_missing(miss_graph, d, quillet:::penalty_setting("bic", penalty), FALSE)
    ref <- score_dag(miss_graph, d, penalty = penalty)
    expect_equal(s$score, ref$score, tolerance = 1e-9)
    expect_equal(s$node_score, ref$node_score, tolerance = 1e-9)
  }
  # The expected statistics are the data's own, and the searches read them
  # as they read the data.
  e <- quillet:::em_expect(quillet:::em_gaussian(quillet:::em_independence(d)), d,
                           quillet:::missing_patterns(d))
  stats <- quillet:::em_statistics(e, colMeans(d))
  expect_equal(unname(stats$cross), unname(crossprod(sweep(d, 2, colMeans(d)))), tolerance = 1e-12)
  prepared <- quillet:::prepare_moments(c(stats, list(nodes = colnames(d))))
  expect_equal(quillet:::graph_node_scores(NULL, miss_graph, prepared = prepared),
               score_dag(miss_graph, d)$node_score, tolerance = 1e-9)
})

test_that("impute and conditional follow the conditional-Gaussian formulas", {
  x <- knock_out(miss_data, 0.2, seed = 5)
  fit <- fit_dag(miss_graph, x)
  par <- parameters_of(fit)
  joint <- joint_of(par$B, par$a, par$s2)
  mu <- joint$mean
  S <- joint$covariance
  filled <- impute(fit, x)
  for (r in which(rowSums(is.na(x)) > 0)) {
    m <- which(is.na(x[r, ]))
    o <- which(!is.na(x[r, ]))
    expect_equal(unname(filled[r, m]),
                 unname(drop(mu[m] + S[m, o, drop = FALSE] %*% solve(S[o, o], x[r, o] - mu[o]))),
                 tolerance = 1e-10)
  }
  expect_identical(filled[!is.na(x)], x[!is.na(x)])
  # A data frame stays a data frame; columns that are not nodes are kept.
  frame <- data.frame(id = seq_len(nrow(x)), x)
  expect_equal(impute(fit, frame)$id, frame$id)
  expect_equal(unname(as.matrix(impute(fit, frame)[miss_nodes])), unname(filled))
  # conditional(): mean and covariance given point evidence.
  given <- c(d = 1.5, a = -0.5)
  o <- match(names(given), miss_nodes)
  t_ <- match(c("b", "e"), miss_nodes)
  got <- conditional(fit, c("b", "e"), given)
  expect_equal(unname(got$mean),
               drop(mu[t_] + S[t_, o] %*% solve(S[o, o], given - mu[o])), tolerance = 1e-10)
  expect_equal(unname(got$covariance),
               S[t_, t_] - S[t_, o] %*% solve(S[o, o], S[o, t_]), tolerance = 1e-10)
  expect_equal(unname(conditional(fit, "c")$covariance), S[4, 4, drop = FALSE], tolerance = 1e-10)
  # Draws: one row repeated, its holes drawn from the conditional normal.
  many <- x[rep(which(rowSums(is.na(x)) == 2)[1], 20000), ]
  m <- which(is.na(many[1, ]))
  o <- which(!is.na(many[1, ]))
  set.seed(3)
  drawn <- impute(fit, many, draw = TRUE)[, m]
  cond_cov <- S[m, m] - S[m, o] %*% solve(S[o, o], S[o, m])
  cond_mean <- drop(mu[m] + S[m, o] %*% solve(S[o, o], many[1, o] - mu[o]))
  expect_lt(max(abs(colMeans(drawn) - cond_mean) / sqrt(diag(cond_cov) / 20000)), 4)
  expect_equal(unname(stats::cov(drawn)), cond_cov, tolerance = 0.05)
})

test_that("structural EM learns the class the complete data give, within a few arcs", {
  nodes <- paste0("x", 1:8)
  truth <- graph_from_arcs(nodes, "x1>x3 x2>x3 x3>x4 x4>x5 x2>x6 x6>x7 x5>x8 x7>x8")
  d <- graph_simulate(truth, 1500, seed = 9)
  x <- knock_out(d, 0.1, seed = 2)
  complete <- learn_dag(d)
  learned <- learn_dag(x)
  expect_true(graph_is_acyclic(learned$adjacency))
  expect_lte(compare_dags(learned, complete)$shd, 2)
  expect_identical(learned$missing$stop, "fixed point")
  expect_equal(learned$missing$cells, sum(is.na(x)))
  # The fixed point: the search on the expected statistics of the graph's
  # own EM fit returns it.
  fit <- fit_dag(learned, x)
  e <- quillet:::em_expect(quillet:::em_gaussian(quillet:::em_network(fit)), x,
                           quillet:::missing_patterns(x))
  stats <- quillet:::em_statistics(e, quillet:::em_gaussian(quillet:::em_network(fit))$mean)
  expect_identical(learn_on_moments(c(stats, list(nodes = nodes)))$adjacency, learned$adjacency)
  scored <- score_dag(learned, x)
  expect_equal(learned$missing$score, scored$score, tolerance = 1e-6)
  expect_equal(learned$node_score, scored$node_score, tolerance = 1e-6)
  # Stopped by the search limit: the best graph visited, scored on its own fit.
  expect_warning(first <- learn_dag(x, em = list(searches = 1)), "stopped after 1 searches")
  expect_identical(first$missing$stop, "search limit")
  expect_equal(first$node_score, score_dag(first, x)$node_score, tolerance = 1e-6)
  # Settings reach every search: the climb, a blacklist, a parent limit.
  black <- data.frame(from = "x3", to = "x4")
  climbed <- learn_dag(x, method = "climb", blacklist = black, max_parents = 1)
  expect_identical(climbed$method, "climb")
  expect_equal(climbed$adjacency["x3", "x4"], 0L)
  expect_lte(max(colSums(climbed$adjacency)), 1)
  expect_match(paste(capture.output(print(learned)), collapse = "\n"),
               "structural EM over [0-9]+ missing values")
})

test_that("structural EM learns with no more rows than columns under a parent limit or the EBIC", {
  # The EBIC alone keeps the climb's regressions inside the rows at 30 rows
  # for 40 columns; at 12 rows for 15 columns it does not, on complete data
  # either (exact fits), and the parent limit is needed.
  cases <- list(list(p = 15, n = 12, seed = 1, setting = list(max_parents = 2)),
                list(p = 15, n = 12, seed = 1, setting = list(max_parents = 2, method = "climb")),
                list(p = 40, n = 30, seed = 3, setting = list(penalty = "ebic", method = "climb")))
  for (case in cases) {
    setting <- case$setting
    d <- graph_random_data(case$p, case$n, seed = case$seed)
    x <- knock_out(d, 0.05, seed = 3)
    label <- paste(case$n, "rows", names(setting), setting, collapse = ", ")
    seen <- warnings_of(learned <- do.call(learn_dag, c(list(x, progress = FALSE), setting)))
    # The complete-data learn's warning: the columns cannot be independent.
    expect_match(seen, paste0("only ", case$n, " rows, so at most ", case$n - 1,
                              " of them are linearly independent"), all = FALSE, info = label)
    expect_true(graph_is_acyclic(learned$adjacency), info = label)
    if (!is.null(setting$max_parents)) expect_lte(max(colSums(learned$adjacency)), 2)
    expect_true(learned$missing$stop %in% c("fixed point", "cycle"), info = label)
    # Its observed-data score is score_dag()'s on the values observed.
    scored <- score_dag(learned, x, penalty = if (is.null(setting$penalty)) "bic" else "ebic")
    expect_equal(learned$missing$score, scored$score, tolerance = 1e-6, info = label)
    if (learned$missing$stop == "fixed point") {
      # The search on the expected statistics of its fit finds no better graph.
      fit <- fit_dag(learned, x)
      net <- quillet:::em_network(fit)
      e <- quillet:::em_expect(quillet:::em_gaussian(net), x, quillet:::missing_patterns(x))
      stats <- quillet:::em_statistics(e, quillet:::em_gaussian(net)$mean)
      again <- suppressWarnings(do.call(learn_on_moments, c(list(c(stats, list(nodes = colnames(x)))),
                                                            setting)))
      expect_gte(again$score, learned$score - 1e-4 * abs(learned$score))
    }
  }
})

test_that("structural EM takes a graph only when it beats the current one, so its score falls", {
  # The order search starts afresh on every search: following each graph it
  # returned let the graphs wander here, through a cycle, instead of ending.
  x <- knock_out(graph_random_data(60, 200, seed = 2), 0.05, seed = 1)
  learned <- learn_dag(x, method = "order", progress = FALSE)
  trace <- learned$missing$trace
  expect_identical(learned$missing$stop, "fixed point")
  expect_true(all(diff(trace$score) < 0))
  expect_equal(learned$missing$score, trace$score[nrow(trace)])
  expect_identical(learned$missing$searches, nrow(trace) + 1L)
  # The last search, on the expected statistics of the graph's own fit,
  # found nothing better: the graph's score there is its node scores'.
  scored <- score_dag(learned, x)
  expect_equal(learned$node_score, scored$node_score, tolerance = 1e-6)
})

test_that("cross-validation and the bootstrap take missing values", {
  x <- knock_out(miss_data, 0.1, seed = 8)
  set.seed(4)
  cv <- cv_dag(x, folds = 3, node = "d", progress = FALSE)
  # Held-out rows score their observed cells under each fold's EM fit.
  held <- cv$assignment == 1
  fold_fit <- fit_dag(learn_dag(x[!held, ], seed = 1), x[!held, ])
  expect_equal(cv$folds$loglik[1], as.numeric(logLik(fold_fit, newdata = x[held, ])),
               tolerance = 1e-8)
  expect_true(is.finite(cv$mse[["d"]]))
  set.seed(6)
  boot <- bootstrap_dags(x, replicates = 4, progress = FALSE)
  expect_identical(dim(boot$dags), c(5L, 5L, 4L))
  # A replicate is structural EM on its resample, drawn under its seed.
  set.seed(boot$seeds[2])
  rows <- sample.int(nrow(x), nrow(x), replace = TRUE)
  expect_identical(boot$dags[, , 2], suppressWarnings(learn_dag(x[rows, ]))$adjacency)
})

test_that("bootstrap replicates with missing values get the order search's replicate policy", {
  x <- knock_out(graph_random_data(150, 400, seed = 11), 0.01, seed = 1)
  set.seed(4)
  boot <- bootstrap_dags(x, 2, progress = FALSE)
  expect_identical(boot$settings$method, "order")
  expect_identical(boot$settings$replicate_policy, list(max_parents = 5L, orders = 1L))
  expect_lte(max(apply(boot$dags, c(2, 3), sum)), 5)
  # A replicate: structural EM with those settings on its resample.
  set.seed(boot$seeds[1])
  rows <- sample.int(nrow(x), nrow(x), replace = TRUE)
  again <- suppressWarnings(learn_dag(x[rows, ], method = "order", max_parents = 5, orders = 1,
                                      progress = FALSE))
  expect_identical(boot$dags[, , 1], again$adjacency)
  expect_match(paste(capture.output(print(boot)), collapse = "\n"),
               paste0("by the order search in structural EM over ", sum(is.na(x)),
                      " missing values\n(at most 5 parents"),
               fixed = TRUE)
})

test_that("missing data that cannot be fitted stop with a message saying why", {
  x <- knock_out(miss_data, 0.1, seed = 1)
  blank <- x
  blank[, "c"] <- NA
  cases <- list(
    list(quote(fit_dag(miss_graph, replace(x, 3, Inf))), "infinite value \\(row 3, column `e`\\)"),
    list(quote(learn_dag(replace(x, 3, -Inf))), "infinite value \\(row 3, column `e`\\)"),
    list(quote(fit_dag(miss_graph, blank)), "column `c` has no observed value"),
    list(quote(fit_dag(miss_graph, x, em = list(steps = 3))), "`em` has the setting `steps`"),
    list(quote(fit_dag(miss_graph, x, em = list(tol = 0))), "`em\\$tol` must be above 0"),
    list(quote(impute(miss_graph, x)), "`fit` must be a fitted network"),
    list(quote(impute(fit_dag(miss_graph, x), x[, 1:3])), "`data` lacks node `c`, `d`"),
    list(quote(score_dag(miss_graph, replace(x, 2, Inf))), "infinite value"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_warning(fit_dag(miss_graph, x, em = list(iterations = 2)), "EM stopped after 2 iterations")
})
