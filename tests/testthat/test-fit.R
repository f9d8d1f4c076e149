# Fitted networks against R's own regressions: coefficients, residual
# standard deviations and likelihoods from lm(), the joint normal
# distribution built here from lm()'s coefficients (simulation, conditional
# means by solve()).

# b and c share the parent a; d has the parents b and c; e is a child of a
# placed first among the columns, so the column order is not topological.
fit_nodes <- c("e", "a", "b", "c", "d")
fit_graph <- graph_from_arcs(fit_nodes, "a>e a>b a>c b>d c>d")
fit_data <- graph_simulate(fit_graph, 300, seed = 8)

# lm() of every node on its parents (in node order).
fit_lms <- function(adj, data) {
  nodes <- colnames(adj)
  stats::setNames(lapply(nodes, function(v) {
    stats::lm(stats::reformulate(c("1", nodes[adj[, v] == 1L]), v), data = data)
  }), nodes)
}

# The mean and covariance of the linear Gaussian network given by lm()
# fits: X = c + B'X + e, so X = (I - B')^-1 (c + e).
fit_joint_from_lms <- function(lms, n) {
  nodes <- names(lms)
  p <- length(nodes)
  B <- matrix(0, p, p, dimnames = list(nodes, nodes))
  c0 <- stats::setNames(numeric(p), nodes)
  s2 <- c0
  for (v in nodes) {
    b <- stats::coef(lms[[v]])
    c0[v] <- b[[1]]
    B[names(b)[-1], v] <- b[-1]
    s2[v] <- sum(stats::residuals(lms[[v]])^2) / n
  }
  A <- solve(diag(p) - t(B))
  list(mean = drop(A %*% c0), covariance = A %*% diag(s2) %*% t(A))
}

test_that("fit_dag gives lm()'s coefficients, residuals and residual sd for every node", {
  set.seed(31)
  for (trial in 1:8) {
    g <- if (trial == 1) fit_graph else graph_random_dag(fit_nodes, 0.5)
    d <- graph_simulate(g, 120, seed = trial)
    fit <- fit_dag(g, d)
    lms <- fit_lms(g, d)
    for (v in fit_nodes) {
      m <- lms[[v]]
      b <- coef(fit)[[v]]
      expect_equal(b, coef(m)[names(b)], tolerance = 1e-10, info = v)
      expect_setequal(names(b), names(coef(m)))
      expect_equal(unname(residuals(fit)[, v]), unname(residuals(m)), tolerance = 1e-10)
      expect_equal(unname(fitted(fit)[, v]), unname(fitted(m)), tolerance = 1e-10)
      row <- fit$parameters[fit$parameters$node == v, ]
      expect_equal(row$sd_unbiased, summary(m)$sigma, tolerance = 1e-10, info = v)
      expect_equal(row$sd, sqrt(mean(residuals(m)^2)), tolerance = 1e-10, info = v)
    }
    expect_identical(fit$arcs[c("from", "to")], quillet:::arcs_of(g))
    expect_equal(fit$arcs$coefficient,
                 unname(mapply(function(f, t) coef(lms[[t]])[[f]], fit$arcs$from, fit$arcs$to)),
                 tolerance = 1e-10)
  }
})

test_that("logLik is the sum of the nodes' lm() log-likelihoods and BIC is the score plus fixed terms", {
  set.seed(32)
  n <- nrow(fit_data)
  p <- length(fit_nodes)
  for (trial in 1:10) {
    g <- if (trial == 1) fit_graph else graph_random_dag(fit_nodes, 0.6)
    fit <- fit_dag(g, fit_data)
    lms <- fit_lms(g, fit_data)
    ll <- logLik(fit)
    expect_equal(as.numeric(ll), sum(vapply(lms, function(m) as.numeric(logLik(m)), 0)),
                 tolerance = 1e-12)
    # Every intercept, coefficient and residual variance.
    expect_identical(attr(ll, "df"), as.integer(sum(vapply(lms, function(m) attr(logLik(m), "df"), 0))))
    expect_identical(attr(ll, "df"), 2L * p + sum(g))
    expect_identical(nobs(fit), n)
    expect_equal(AIC(fit), sum(vapply(lms, AIC, 0)), tolerance = 1e-12)
    expect_equal(BIC(fit), sum(vapply(lms, BIC, 0)), tolerance = 1e-12)
    # The relation the help states, against the package's own score.
    bic <- score_dag(g, fit_data)$score
    loglik <- score_dag(g, fit_data, score = "loglik")$score
    expect_equal(BIC(fit), bic + p * n * (1 + log(2 * pi)) + 2 * p * log(n), tolerance = 1e-12)
    expect_equal(-2 * as.numeric(ll), loglik + p * n * (1 + log(2 * pi)), tolerance = 1e-12)
  }
  # On held-out rows: the sum of the nodes' normal log-densities given their parents.
  lms <- fit_lms(fit_graph, fit_data[1:200, ])
  fit <- fit_dag(fit_graph, fit_data[1:200, ])
  rest <- fit_data[201:300, ]
  expected <- sum(vapply(fit_nodes, function(v) {
    sum(dnorm(rest[[v]], predict(lms[[v]], rest), sqrt(mean(residuals(lms[[v]])^2)), log = TRUE))
  }, 0))
  expect_equal(as.numeric(logLik(fit, newdata = rest)), expected, tolerance = 1e-12)
  expect_identical(attr(logLik(fit, newdata = rest), "nobs"), 100L)
})

test_that("simulate draws the fitted joint normal in topological order, reproducibly", {
  fit <- fit_dag(fit_graph, fit_data)
  joint <- fit_joint_from_lms(fit_lms(fit_graph, fit_data), nrow(fit_data))
  N <- 1e5
  sim <- as.matrix(simulate(fit, N, seed = 17))
  expect_identical(colnames(sim), fit_nodes)
  # Tolerance: every mean within 5 standard errors sqrt(s_ii / N), every
  # covariance within 5 standard errors sqrt((s_ii s_jj + s_ij^2) / N) of the
  # covariance the lm() coefficients imply.
  S <- joint$covariance
  expect_lt(max(abs(colMeans(sim) - joint$mean) / sqrt(diag(S) / N)), 5)
  se <- sqrt((outer(diag(S), diag(S)) + S^2) / N)
  expect_lt(max(abs(stats::cov(sim) - S) / se), 5)
  # Node by node, parents first, each column drawn at once.
  set.seed(5)
  expected <- matrix(0, 20, 5, dimnames = list(NULL, fit_nodes))
  for (v in c("a", "e", "b", "c", "d")) {
    b <- coef(fit)[[v]]
    expected[, v] <- rnorm(20, b[[1]] + expected[, names(b)[-1], drop = FALSE] %*% b[-1],
                           fit$parameters$sd[fit$parameters$node == v])
  }
  set.seed(5)
  expect_identical(unname(as.matrix(simulate(fit, 20))), unname(expected))
  # A seed of its own gives the same rows and leaves the stream as it was.
  set.seed(99)
  before <- .Random.seed
  seeded <- simulate(fit, 20, seed = 5)
  expect_identical(.Random.seed, before)
  expect_identical(unname(as.matrix(seeded)), unname(expected))
  expect_identical(attr(seeded, "seed")[1], 5)
})

test_that("predict gives the conditional mean and sd of the implied joint normal", {
  fit <- fit_dag(fit_graph, fit_data)
  lms <- fit_lms(fit_graph, fit_data)
  joint <- fit_joint_from_lms(lms, nrow(fit_data))
  mu <- joint$mean
  S <- joint$covariance
  new <- fit_data[1:15, ]
  set.seed(40)
  for (trial in 1:25) {
    k <- sample(1:3, 1)
    target <- sample(fit_nodes, k)
    observed <- sample(setdiff(fit_nodes, target), sample(0:(5 - k), 1))
    x <- as.matrix(new[, observed, drop = FALSE])
    if (length(observed)) {
      gain <- solve(S[observed, observed, drop = FALSE], S[observed, target, drop = FALSE])
      mean <- rep(mu[target], each = 15) + (x - rep(mu[observed], each = 15)) %*% gain
      cond <- S[target, target, drop = FALSE] - t(gain) %*% S[observed, target, drop = FALSE]
    } else {
      mean <- matrix(rep(mu[target], each = 15), 15)
      cond <- S[target, target, drop = FALSE]
    }
    got <- predict(fit, new[, observed, drop = FALSE], node = target, interval = "prediction")
    label <- paste(paste(target, collapse = ","), "|", paste(observed, collapse = ","))
    if (k == 1) {
      expect_equal(unname(got[, "fit"]), unname(mean[, 1]), tolerance = 1e-9, label = label)
      expect_equal(unname(got[, "sd"]), rep(sqrt(cond[1, 1]), 15), tolerance = 1e-9)
      expect_equal(unname(got[, "upr"] - got[, "fit"]), qnorm(0.975) * unname(got[, "sd"]))
      expect_equal(predict(fit, new[, observed, drop = FALSE], node = target),
                   unname(got[, "fit"]))
    } else {
      expect_equal(unname(got$fit), unname(mean), tolerance = 1e-9, label = label)
      expect_equal(unname(got$sd), matrix(rep(sqrt(diag(cond)), each = 15), 15),
                   tolerance = 1e-9, label = label)
      expect_identical(colnames(got$fit), target)
    }
  }
})

test_that("predict from all parents and no descendant is the node's own regression", {
  fit <- fit_dag(fit_graph, fit_data)
  lms <- fit_lms(fit_graph, fit_data)
  new <- fit_data[1:10, ]
  # d from b and c; from b, c and the non-descendants a and e too.
  expect_equal(predict(fit, new[c("b", "c")], node = "d"), unname(predict(lms$d, new)),
               tolerance = 1e-9)
  expect_equal(predict(fit, new[c("a", "b", "c", "e")], node = "d"),
               unname(predict(lms$d, new)), tolerance = 1e-9)
  # b from a, also with the sibling's descendant-free branch e observed.
  expect_equal(predict(fit, new[c("a", "e")], node = "b"), unname(predict(lms$b, new)),
               tolerance = 1e-9)
  # An observed child changes it: then the parents alone are not enough.
  expect_gt(max(abs(predict(fit, new[c("a", "d")], node = "b") - predict(lms$b, new))), 1e-3)
  # A node's own column in newdata is not used; missing values are unobserved.
  expect_identical(predict(fit, new, node = "b"), predict(fit, new[c("e", "a", "c", "d")], node = "b"))
  holey <- new
  holey$d[3] <- NA
  mixed <- predict(fit, holey, node = "b")
  expect_equal(mixed[3], predict(fit, new[3, c("e", "a", "c")], node = "b"))
  expect_equal(mixed[-3], predict(fit, new[-3, ], node = "b"))
  # By default the nodes newdata lacks.
  expect_identical(colnames(predict(fit, new[c("a", "b")])), c("e", "c", "d"))
})

test_that("fit_dag and predict refuse what has no Gaussian density or no answer", {
  d <- fit_data
  d$copy <- d$a
  g <- graph_from_arcs(c(fit_nodes, "copy"), "a>copy")
  two <- graph_from_arcs(c(fit_nodes, "copy"), "a>b copy>b")
  d$flat <- 1
  fit <- fit_dag(fit_graph, fit_data)
  cases <- list(
    list(quote(fit_dag(g, d[fit_nodes])), "`graph` has node `copy`, which is not a column of `data`"),
    list(quote(fit_dag(g, d[c(fit_nodes, "copy")])), "node `copy` is fitted exactly by its parents (`a`)"),
    list(quote(fit_dag(two, d[c(fit_nodes, "copy")])),
         "the regression of `b` on its parents (`a`, `copy`) cannot be solved"),
    list(quote(fit_dag(graph_from_arcs(c(fit_nodes, "flat")), d[c(fit_nodes, "flat")])),
         "node `flat` is fitted exactly by its mean (the column is constant)"),
    list(quote(fit_dag(fit_graph, fit_data * 1e200)), "would overflow"),
    list(quote(predict(fit, fit_data)), "`newdata` holds every node: say which to predict"),
    list(quote(predict(fit, fit_data, node = "z")), "`node` names `z`, which is not a node"),
    list(quote(predict(fit, fit_data, node = "a", level = 1)), "`level` must be below 1"),
    list(quote(logLik(fit, newdata = fit_data[c("a", "b")])), "`newdata` lacks node `e`, `c`, `d`"),
    list(quote(simulate(fit, 0)), "`nsim` must be a whole number of at least 1")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("a fitted network prints its equations and converts like other networks", {
  fit <- fit_dag(fit_graph, fit_data)
  out <- capture.output(print(fit))
  expect_match(out[1], "fitted to 300 rows: 5 nodes, 5 arcs")
  expect_true(any(grepl("^  d = .* \\* b .* \\* c \\+ e  \\(sd ", out)))
  expect_identical(as.matrix(fit), fit_graph)
  # A fit is itself a graph form.
  expect_equal(score_dag(fit, fit_data)$score, score_dag(fit_graph, fit_data)$score)
  expect_identical(fit_dag(fit, fit_data)$coefficients, fit$coefficients)
  skip_if_not_installed("igraph")
  ig <- igraph::as.igraph(fit)
  expect_identical(quillet:::as_adjacency(ig, fit_nodes), fit_graph)
  ends <- igraph::ends(ig, igraph::E(ig))
  expect_equal(igraph::E(ig)$coefficient,
               unname(mapply(function(f, t) coef(fit)[[t]][[f]], ends[, 1], ends[, 2])))
  expect_equal(igraph::V(ig)$sd, fit$parameters$sd)
})
