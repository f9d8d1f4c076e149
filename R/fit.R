# Fitted Gaussian networks: the regression of every node on its parents, the
# joint normal distribution the regressions imply, and what users do with it
# (likelihoods, simulation, prediction).

#' Fit a Gaussian Bayesian network to data
#'
#' Fits the regression of every node on its parents by least squares: the
#' intercept, the coefficients on the parents and the residual standard
#' deviation.  Together they define a linear Gaussian network, node j being
#' \deqn{X_j = a_j + \sum_{k \in pa(j)} b_{kj} X_k + e_j, \quad e_j \sim N(0, s_j^2)}{X_j = a_j + sum over parents k of b_kj X_k + e_j, e_j ~ N(0, s_j^2)}
#' with independent errors, and so a joint normal distribution of all nodes.
#'
#' The network's parameters are the maximum-likelihood ones: the least-squares
#' coefficients (which are maximum likelihood too) and the residual standard
#' deviation \eqn{s_j = \sqrt{RSS_j / n}}{s_j = sqrt(RSS_j / n)}.  Beside it
#' every node also has the unbiased one, \eqn{\sqrt{RSS_j / (n - k_j - 1)}}{sqrt(RSS_j / (n - k_j - 1))}
#' with \eqn{k_j}{k_j} parents, which is what `summary(lm())` reports as
#' sigma.  `logLik()`, [simulate()][simulate.quillet_fit()] and
#' [predict()][predict.quillet_fit()] use the maximum-likelihood one.
#'
#' @section Likelihood and the package's score:
#' `logLik()` is the sum over nodes of the Gaussian log-likelihood of each
#' regression, \eqn{-\frac{n}{2}(\log(2\pi) + \log(RSS_j/n) + 1)}{-n/2 (log(2 pi) + log(RSS_j/n) + 1)},
#' with `df` counting every intercept, coefficient and residual variance:
#' \eqn{2p + a}{2p + a} for p nodes and a arcs.  `AIC()` and `BIC()` follow
#' from it.  The score of [score_dag()] and [learn_dag()] leaves out the terms
#' that are the same for every graph over the same data, so that with p nodes
#' and n rows, exactly,
#' \deqn{BIC(fit) = score_{bic} + p n (1 + \log 2\pi) + 2 p \log n}{BIC(fit) = bic score + p n (1 + log(2 pi)) + 2 p log(n)}
#' \deqn{-2 logLik(fit) = score_{loglik} + p n (1 + \log 2\pi)}{-2 logLik(fit) = loglik score + p n (1 + log(2 pi))}
#' \deqn{AIC(fit) = score_{aic} + p n (1 + \log 2\pi) + 4 p}{AIC(fit) = aic score + p n (1 + log(2 pi)) + 4 p}
#' where the BIC score counts one \eqn{\log n}{log(n)} per arc and `BIC()`
#' one per parameter (the intercepts and variances add the
#' \eqn{2 p \log n}{2 p log(n)}), and likewise for AIC's 2 per parameter
#' (`penalty = "aic"`).  Differences between graphs are therefore the same
#' on both scales.
#'
#' @section Missing values:
#' When `data` holds missing values (`NA`), the parameters are the maximum
#' likelihood ones under missing at random, found by EM (Dempster, Laird and
#' Rubin, 1977).  The E-step is exact: under the current network, the
#' missing cells of a row given its observed ones are normal, with mean
#' \eqn{\mu_M - K_{MM}^{-1} K_{MO} (x_O - \mu_O)}{mu_M - K_MM^-1 K_MO (x_O - mu_O)}
#' and covariance \eqn{K_{MM}^{-1}}{K_MM^-1} (K the precision matrix, which
#' the network gives without an inversion); rows that miss the same cells
#' share one factorisation.  The M-step is every node's regression on the
#' expected cross-products (the completed rows' plus the conditional
#' covariances).  EM starts from the means and variances of the observed
#' values and stops when no intercept, coefficient or residual sd changes by
#' more than `em$tol` relative to 1 + its size (or after `em$iterations`
#' iterations, with a warning).  An iteration costs O(n p^2) for the
#' cross-products plus O(|M| p) per row and O(|M|^3) per pattern of missing
#' cells M.  A column with no observed value, and infinite values, are
#' refused.
#'
#' `logLik()` is then the observed-data log-likelihood, the sum over rows of
#' the log-density of each row's observed cells under the fitted network
#' (EM maximises it), and `BIC()`, `AIC()` follow from it.  `em` holds the
#' `iterations`, whether EM `converged`, its `tol`, the `missing` cells and
#' their `share`, the number of missingness `patterns` and the
#' log-likelihood at every iteration (`loglik`, never decreasing).
#' `fitted()` is each node's regression on its parents' completed values
#' ([impute()]), and `residuals()` are `NA` where the node's own value is
#' missing; the column `loglik` of `parameters` is `NA` (the observed-data
#' likelihood does not split by node), and `rss` is the expected residual
#' sum of squares.
#'
#' @param graph the network, in any form read by [score_dag()] (a fitted
#'   network, an adjacency matrix, a from/to table, a model string, an
#'   igraph graph, or a bnlearn `bn` or `bn.fit` object), over the columns
#'   of `data`.
#' @param data numeric matrix or data frame, one column per node; `NA`
#'   marks a missing value (see Missing values).  Left out for a fitted
#'   bnlearn network (class `bn.fit`, Gaussian), which is then taken with
#'   its own parameters: each node's intercept, coefficients and residual
#'   standard deviation `sd` as bnlearn holds them (so `logLik()` of new
#'   rows, `predict()` and `simulate()` use bnlearn's density), and its
#'   residuals and fitted values when its nodes carry them.  Given `data`, a
#'   `bn.fit` counts as its graph, fitted again here.
#' @param em settings of EM with missing values: `NULL` for the defaults, or
#'   a list naming some of `iterations` (at most this many, default 1000)
#'   and `tol` (default 1e-8).
#' @return a `quillet_fit` object: `nodes`, `adjacency`, `arcs` (with the
#'   `coefficient` of every arc), `parameters` (one row per node:
#'   `intercept`, `parents`, `sd` the maximum-likelihood residual standard
#'   deviation, `sd_unbiased`, `rss` and `loglik`), `coefficients` (a list
#'   with one named vector per node, intercept first), `n`,
#'   `fitted.values` and `residuals` (n x p matrices); with missing values
#'   also `loglik` and `em` (see Missing values).
#'   Methods: `print`, [summary()][summary.quillet_fit()] (standard errors
#'   and tests of the coefficients), [plot()][plot.quillet_fit()],
#'   [sigma()][sigma.quillet_fit()] (the residual standard deviations),
#'   `coef()`, `fitted()`, `residuals()`, `logLik()`, `AIC()`, `BIC()`,
#'   `nobs()`, [simulate()][simulate.quillet_fit()],
#'   [predict()][predict.quillet_fit()], `as.matrix()` and `as.igraph()`.
#'   A node whose regression cannot be solved (collinear or constant
#'   parents, too few rows) or leaves no residual is refused with a message
#'   naming it: the network would have no density.
#' @seealso [predict.quillet_fit()], [simulate.quillet_fit()], [cv_dag()].
#' @importFrom stats coef fitted residuals logLik nobs predict simulate
#' @examples
#' fit <- fit_dag(learn_dag(ecology), ecology)
#' fit
#' coef(fit)$plant_growth
#' logLik(fit)
#' BIC(fit)
#' # the package's score and BIC() differ by the terms every graph shares
#' p <- ncol(ecology); n <- nrow(ecology)
#' BIC(fit) - score_dag(fit, ecology)$score
#' p * n * (1 + log(2 * pi)) + 2 * p * log(n)
#'
#' # With missing values: EM, and the observed-data log-likelihood
#' holes <- ecology
#' set.seed(1)
#' holes[cbind(sample(400, 40), sample(7, 40, replace = TRUE))] <- NA
#' fit_em <- fit_dag(ecology_truth, holes)
#' fit_em$em$iterations
#' logLik(fit_em)
#' @export
fit_dag <- function(graph, data, em = NULL) {
  if (missing(data) && inherits(graph, "bn.fit")) return(bn_fit_network(graph, "graph"))
  data <- check_data(data, finite = FALSE)
  em <- check_em(em)
  nodes <- colnames(data)
  if (anyNA(data)) {
    adj <- as_adjacency(graph, nodes, "graph")
    stop_if_cyclic(adj, "graph")
    return(fit_dag_missing(adj, data, em))
  }
  if (!is.finite(min(data)) || !is.finite(max(data))) {
    stop_not_finite(data, which(!is.finite(data), arr.ind = TRUE)[1, ])
  }
  # Magnitudes the sums of squares cannot hold are refused as learn_dag()
  # refuses them, from the ranges and means of the prepared data.
  prepared <- prepare_data(data)
  check_magnitudes(prepared, FALSE)
  release_prepared(prepared)
  adj <- as_adjacency(graph, nodes, "graph")
  stop_if_cyclic(adj, "graph")
  n <- nrow(data)
  p <- length(nodes)
  fits <- lapply(seq_len(p), function(j) node_regression(data, j, adj))
  coefficients <- stats::setNames(lapply(fits, `[[`, "coefficients"), nodes)
  rss <- vapply(fits, `[[`, 0, "rss")
  k <- colSums(adj)
  parameters <- data.frame(node = nodes, parents = unname(k),
                           intercept = vapply(coefficients, `[[`, 0, 1L),
                           sd = sqrt(rss / n), sd_unbiased = sqrt(rss / (n - k - 1)),
                           rss = rss, loglik = node_loglik(rss, n),
                           stringsAsFactors = FALSE, row.names = NULL)
  arcs <- arcs_of(adj)
  arcs$coefficient <- vapply(seq_len(nrow(arcs)), function(a) {
    coefficients[[arcs$to[a]]][[arcs$from[a]]]
  }, 0)
  residuals <- vapply(fits, `[[`, numeric(n), "residuals")
  dim(residuals) <- c(n, p)
  dimnames(residuals) <- list(rownames(data), nodes)
  structure(list(nodes = nodes, adjacency = adj, arcs = arcs, parameters = parameters,
                 coefficients = coefficients, n = n,
                 fitted.values = data - residuals, residuals = residuals),
            class = "quillet_fit")
}

# The least-squares regression of column j of `data` on its parents in `adj`
# by R's QR (the one lm() uses): coefficients named "(Intercept)" and by
# parent, residuals and RSS.  Stops, naming the node, when the design is
# rank-deficient or the fit leaves no residual beyond rounding.  The columns
# enter less their means, which the intercept takes in exactly: QR's rank
# test would otherwise call a column far from zero for its spread (a
# timestamp, say) collinear with the intercept, and the residuals of such a
# response would keep the rounding of its size.
node_regression <- function(data, j, adj) {
  nodes <- colnames(data)
  parents <- which(adj[, j] == 1L)
  centre <- colMeans(data[, parents, drop = FALSE])
  x <- cbind(1, sweep(data[, parents, drop = FALSE], 2, centre))
  level <- mean(data[, j])
  y <- data[, j] - level
  q <- qr(x)
  if (q$rank < ncol(x)) {
    stop_arg("the regression of `", nodes[j], "` on its parents (",
             if (length(parents)) name_list(nodes[parents]) else "none", ") cannot be solved:",
             " its parents are collinear or constant, or `data` has fewer rows than its ",
             ncol(x), " coefficients")
  }
  res <- qr.resid(q, y)
  rss <- sum(res^2)
  if (rss <= rounding_rss(y)) {
    stop_arg("node `", nodes[j], "` is fitted exactly by ",
             if (length(parents)) paste0("its parents (", name_list(nodes[parents]), ")") else
               "its mean (the column is constant)",
             ": a residual standard deviation of 0 gives the network no density;",
             " drop the column or change its parents")
  }
  b <- qr.coef(q, y)
  b[1] <- level + b[1] - sum(b[-1] * centre)
  list(coefficients = stats::setNames(b, c("(Intercept)", nodes[parents])),
       residuals = res, rss = rss)
}

# Gaussian log-likelihood of a regression with residual sum of squares `rss`
# over `n` rows at the maximum-likelihood variance rss / n.
node_loglik <- function(rss, n) -n / 2 * (log(2 * pi) + log(rss / n) + 1)

#' @rdname fit_dag
#' @param x,object a `quillet_fit` object.
#' @param digits significant digits printed.
#' @param n the most lines of node equations printed (see
#'   [print.quillet_dag()]).
#' @param ... unused.
#' @export
print.quillet_fit <- function(x, digits = 4, n = NULL, ...) {
  n <- print_limit(n)
  cat(sprintf("Gaussian Bayesian network %s: %d nodes, %d arcs\n", fit_source(x),
              length(x$nodes), nrow(x$arcs)))
  ll <- stats::logLik(x)
  if (!is.na(ll)) {
    cat(sprintf("log-likelihood %s (df %d), BIC %s\n", format(as.numeric(ll), digits = digits + 3),
                attr(ll, "df"), format(stats::BIC(x), digits = digits + 3)))
  }
  cat(sprintf("%s\n", fit_notes(x)), sep = "")
  cat("node = intercept + coefficient * parent ... + error (sd: maximum likelihood, unbiased)\n")
  f <- function(v) format(v, digits = digits)
  # The equations of the first nodes, in at most n lines (a long equation
  # breaks between its terms), and always the first one.
  used <- 0
  shown <- 0L
  for (node in x$nodes) {
    b <- x$coefficients[[node]]
    terms <- if (length(b) > 1) {
      paste0(ifelse(b[-1] < 0, "- ", "+ "), f(abs(b[-1])), " * ", names(b)[-1])
    }
    pr <- x$parameters[x$parameters$node == node, ]
    lines <- pack_lines(c(f(b[[1]]), terms, sprintf("+ e  (sd %s, %s)", f(pr$sd),
                                                    f(pr$sd_unbiased))),
                        paste0("  ", node, " ="))
    if (used + length(lines) > n && (shown > 0 || n == 0)) break
    cat(lines, sep = "\n")
    used <- used + length(lines)
    shown <- shown + 1L
  }
  cat_rest(shown, length(x$nodes), "nodes", "coef(x) and x$parameters hold them")
  invisible(x)
}

#' @rdname fit_dag
#' @return `coef()`: the list of coefficient vectors, one per node.
#' @export
coef.quillet_fit <- function(object, ...) object$coefficients

#' @rdname fit_dag
#' @export
fitted.quillet_fit <- function(object, ...) object$fitted.values

#' @rdname fit_dag
#' @export
residuals.quillet_fit <- function(object, ...) object$residuals

#' @rdname fit_dag
#' @export
nobs.quillet_fit <- function(object, ...) object$n

#' @rdname fit_dag
#' @param newdata for `logLik()`: rows (a data frame or matrix holding every
#'   node as a named column) whose log-likelihood under the fitted network is
#'   wanted, such as held-out data; by default the rows it was fitted to.
#'   A row with missing values contributes the log-density of its observed
#'   cells.  A network with chosen parameters ([gaussian_network()]) or
#'   after [intervene()] has no rows of its own: without `newdata` its
#'   log-likelihood is `NA`.
#' @export
logLik.quillet_fit <- function(object, newdata = NULL, ...) {
  value <- if (is.null(newdata)) fit_loglik(object) else sum(row_loglik(object, newdata))
  n <- if (is.null(newdata)) object$n else NROW(newdata)
  structure(value, df = 2L * length(object$nodes) + nrow(object$arcs), nobs = n,
            class = "logLik")
}

# Log-likelihood of every row of `newdata` under the fitted network: the sum
# over nodes of the normal log-density of the node given its parents.  The
# nodes an intervention fixed are constants at their values, as in the
# observed-data likelihood of rows with missing values: their columns are
# not read, and they add no density of their own.
row_loglik <- function(fit, newdata) {
  if (anyNA(node_columns(fit, newdata, "newdata"))) return(observed_row_loglik(fit, newdata))
  x <- node_columns(fit, newdata, "newdata", all = TRUE)
  fixed <- fixed_nodes(fit)
  if (length(fixed)) x[, names(fixed)] <- rep(fixed, each = nrow(x))
  total <- numeric(nrow(x))
  for (j in seq_along(fit$nodes)) {
    if (fit$nodes[j] %in% names(fixed)) next
    b <- fit$coefficients[[j]]
    mean <- b[[1]] + x[, names(b)[-1], drop = FALSE] %*% b[-1]
    total <- total + stats::dnorm(x[, j], mean, fit$parameters$sd[j], log = TRUE)
  }
  total
}

# The columns of `newdata` that are nodes of `fit`, as a double matrix with
# every node in node order (NA for a node it does not hold).  With `all`,
# every node must be there and finite.
node_columns <- function(fit, newdata, arg, all = FALSE) {
  if (!is.data.frame(newdata) && !(is.matrix(newdata) && is.numeric(newdata))) {
    stop_arg("`", arg, "` must be a data frame or numeric matrix with the nodes as column names")
  }
  have <- intersect(fit$nodes, colnames(newdata))
  missing <- setdiff(fit$nodes, have)
  if (all && length(missing)) stop_arg("`", arg, "` lacks node ", name_list(missing))
  out <- matrix(NA_real_, NROW(newdata), length(fit$nodes), dimnames = list(NULL, fit$nodes))
  for (v in have) {
    col <- newdata[, v]
    if (!is.numeric(col)) stop_arg("`", arg, "` column `", v, "` is not numeric")
    out[, v] <- col
  }
  if (all && any(!is.finite(out))) {
    where <- which(!is.finite(out), arr.ind = TRUE)[1, ]
    stop_arg("`", arg, "` holds a missing or infinite value (row ", where[1], ", column `",
             fit$nodes[where[2]], "`)")
  }
  out
}

# The joint normal distribution the fitted network implies: the mean vector
# and covariance matrix of all nodes, built node by node in a topological
# order (each node's covariances with the nodes before it are its
# coefficients times theirs, and its variance adds its residual variance).
# O(p^2 a) for a arcs.
implied_gaussian <- function(fit) {
  p <- length(fit$nodes)
  mu <- stats::setNames(numeric(p), fit$nodes)
  sigma <- matrix(0, p, p, dimnames = list(fit$nodes, fit$nodes))
  done <- integer(0)
  for (j in topological_order(fit$adjacency)) {
    b <- fit$coefficients[[j]]
    pa <- match(names(b)[-1], fit$nodes)
    beta <- b[-1]
    mu[j] <- b[[1]] + sum(beta * mu[pa])
    if (length(done)) {
      cross <- drop(crossprod(beta, sigma[pa, done, drop = FALSE]))
      sigma[j, done] <- cross
      sigma[done, j] <- cross
    }
    sigma[j, j] <- drop(crossprod(beta, sigma[pa, pa, drop = FALSE] %*% beta)) +
      fit$parameters$sd[j]^2
    done <- c(done, j)
  }
  list(mean = mu, covariance = sigma)
}

#' Simulate data from a fitted network
#'
#' Draws rows from the joint normal distribution of a fitted network: the
#' nodes in a topological order (parents before children; of the nodes ready
#' together, the first in node order), each as `nsim` normal draws with the
#' node's regression on the values drawn for its parents as mean and its
#' maximum-likelihood residual standard deviation.
#'
#' @param object a `quillet_fit` object from [fit_dag()].
#' @param nsim number of rows (refused before anything is drawn when they
#'   would not fit the memory available, see the option
#'   `quillet.memory_limit` in [learn_dag()]).
#' @param seed `NULL` to draw from the current random stream (so
#'   [set.seed()] first reproduces the draw), or an integer passed to
#'   [set.seed()] for this call only: the stream is put back afterwards, as
#'   [stats::simulate()] does.
#' @param ... unused.
#' @return a data frame of `nsim` rows with one column per node, in node
#'   order; its attribute `seed` is as in [stats::simulate()].
#' @examples
#' fit <- fit_dag(learn_dag(ecology), ecology)
#' set.seed(1)
#' sim <- simulate(fit, 1000)
#' head(sim)
#' # the same rows again
#' identical(simulate(fit, 1000, seed = 1)[, 1], {set.seed(1); simulate(fit, 1000)[, 1]})
#' @export
simulate.quillet_fit <- function(object, nsim = 1, seed = NULL, ...) {
  nsim <- check_count(nsim, "nsim", min = 1L)
  # The rows as a matrix and as the data frame returned, and a few columns
  # of scratch, before R's allocator is asked for them.
  need <- 8 * as.double(nsim) * (2 * length(object$nodes) + 3)
  if (need > available_memory()) {
    stop_arg("`nsim` = ", format(nsim, big.mark = ",", scientific = FALSE), " rows of ",
             length(object$nodes), " nodes need about ", format_bytes(need), ", beyond the",
             " memory limit of ", memory_limit_text(available_memory()), "; draw fewer rows,",
             " or draw them in batches")
  }
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    state <- get(".Random.seed", envir = globalenv())
  } else {
    saved <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
    set.seed(seed)
    state <- structure(seed, kind = as.list(RNGkind()))
  }
  p <- length(object$nodes)
  x <- matrix(0, nsim, p, dimnames = list(NULL, object$nodes))
  for (j in topological_order(object$adjacency)) {
    b <- object$coefficients[[j]]
    mean <- b[[1]] + x[, names(b)[-1], drop = FALSE] %*% b[-1]
    x[, j] <- stats::rnorm(nsim, mean, object$parameters$sd[j])
  }
  structure(as.data.frame(x), seed = state)
}

#' Predict nodes of a fitted network from the others
#'
#' For every row of `newdata`, the conditional mean of the `node`s given the
#' other nodes the row holds, under the joint normal distribution of the
#' fitted network: with \eqn{\mu}{mu} and \eqn{\Sigma}{Sigma} its mean and
#' covariance, T the predicted nodes and O the observed ones,
#' \deqn{E(X_T | X_O = x) = \mu_T + \Sigma_{TO} \Sigma_{OO}^{-1} (x - \mu_O)}{E(X_T | X_O = x) = mu_T + Sigma_TO Sigma_OO^-1 (x - mu_O)}
#' with the conditional covariance \eqn{\Sigma_{TT} - \Sigma_{TO}
#' \Sigma_{OO}^{-1} \Sigma_{OT}}{Sigma_TT - Sigma_TO Sigma_OO^-1 Sigma_OT}.
#' This uses every observed node, children and their other parents
#' included, and is right also when a parent is not observed.  When every
#' parent of a node is observed and none of its descendants, it is the
#' node's own regression on its parents.
#'
#' @param object a `quillet_fit` object from [fit_dag()].
#' @param newdata a data frame or numeric matrix whose named columns are
#'   nodes of the network (others are ignored, but columns of which none is
#'   a node, such as those of an unnamed matrix, are refused).  A missing
#'   value (`NA`) counts as unobserved in its row, so each row is predicted
#'   from the nodes it holds.
#' @param node the nodes to predict: one or several names.  By default the
#'   nodes that `newdata` does not hold.  A predicted node's own column in
#'   `newdata`, if any, is not used.
#' @param interval `"none"` for the conditional means only, `"prediction"`
#'   for their standard deviations and prediction intervals too.
#' @param level coverage of the prediction intervals.
#' @param ... unused.
#' @return With `interval = "none"`: for one node a numeric vector with one
#'   value per row of `newdata`, for several a matrix with one column per
#'   node.  With `interval = "prediction"`: for one node a matrix with the
#'   columns `fit`, `sd` (the conditional standard deviation), `lwr` and
#'   `upr` (the normal prediction interval); for several a list of those
#'   four matrices, one column per node.  The parameters are taken as known:
#'   the standard deviations do not include their estimation error.
#' @examples
#' fit <- fit_dag(learn_dag(ecology), ecology)
#' # plant growth from its parents alone, and from all the other nodes
#' predict(fit, ecology[1:3, c("sunlight", "soil_moisture")], node = "plant_growth")
#' predict(fit, ecology[1:3, ], node = "plant_growth", interval = "prediction")
#' # two nodes from whatever the rows hold
#' predict(fit, ecology[1:3, c("rainfall", "herbivores")])[, c("fungi", "predators")]
#' @export
predict.quillet_fit <- function(object, newdata, node = NULL,
                                interval = c("none", "prediction"), level = 0.95, ...) {
  interval <- check_choice(interval, c("none", "prediction"), "interval")
  level <- check_number(level, "level", min = 0)
  if (level >= 1) stop_arg("`level` must be below 1")
  x <- node_columns(object, newdata, "newdata")
  # Columns that name no node would leave every row at the marginal means.
  if (NCOL(newdata) > 0 && !any(colnames(newdata) %in% object$nodes)) {
    stop_arg("`newdata` has no column named after a node of `object` (",
             if (is.null(colnames(newdata))) "its columns have no names" else
               paste0("its columns are ", name_list(colnames(newdata))),
             "; the nodes are ", name_list(object$nodes), "): name its columns by the nodes")
  }
  if (is.null(node)) {
    node <- object$nodes[colSums(!is.na(x)) == 0]
    if (!length(node)) {
      stop_arg("`newdata` holds every node: say which to predict with `node`")
    }
  }
  if (!is.character(node) || !length(node) || anyNA(node)) {
    stop_arg("`node` must name one or several nodes")
  }
  unknown <- setdiff(node, object$nodes)
  if (length(unknown)) stop_arg("`node` names `", unknown[1], "`, which is not a node of `object`")
  node <- unique(node)
  target <- match(node, object$nodes)
  x[, target] <- NA_real_
  if (any(is.infinite(x))) stop_arg("`newdata` holds an infinite value")
  joint <- implied_gaussian(object)
  mu <- joint$mean
  sigma <- joint$covariance
  n <- nrow(x)
  fit <- matrix(NA_real_, n, length(node), dimnames = list(NULL, node))
  sd <- fit
  # Rows that observe the same nodes share one conditional distribution.
  # Nodes an intervention fixed are constants: their columns tell nothing.
  seen <- !is.na(x) & rep(object$parameters$sd > 0, each = n)
  pattern <- if (n) apply(seen, 1, function(r) paste(which(r), collapse = ",")) else character()
  for (key in unique(pattern)) {
    rows <- which(pattern == key)
    obs <- which(seen[rows[1], ])
    if (!length(obs)) {
      fit[rows, ] <- rep(mu[target], each = length(rows))
      sd[rows, ] <- rep(sqrt(diag(sigma)[target]), each = length(rows))
      next
    }
    # Sigma_OO^-1 Sigma_OT by its Cholesky factor.
    f <- chol(sigma[obs, obs, drop = FALSE])
    gain <- backsolve(f, forwardsolve(t(f), sigma[obs, target, drop = FALSE]))
    dev <- x[rows, obs, drop = FALSE] - rep(mu[obs], each = length(rows))
    fit[rows, ] <- rep(mu[target], each = length(rows)) + dev %*% gain
    cond <- diag(sigma[target, target, drop = FALSE]) -
      colSums(sigma[obs, target, drop = FALSE] * gain)
    sd[rows, ] <- rep(sqrt(pmax(cond, 0)), each = length(rows))
  }
  if (interval == "none") return(if (length(node) == 1) as.vector(fit) else fit)
  z <- stats::qnorm((1 + level) / 2)
  parts <- list(fit = fit, sd = sd, lwr = fit - z * sd, upr = fit + z * sd)
  if (length(node) > 1) return(parts)
  do.call(cbind, lapply(parts, function(m) m[, 1]))
}

#' @rdname fit_dag
#' @export
as.matrix.quillet_fit <- function(x, ...) x$adjacency

# Residuals no larger than rounding leaves: a residual sum of squares within
# n (100 eps max|y|)^2, where a fit the arithmetic makes exact ends (a
# constant response, a column copied from a parent).
rounding_rss <- function(y) length(y) * (100 * .Machine$double.eps * max(abs(y)))^2
