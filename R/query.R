# Queries of a fitted network: conditional distributions given point
# evidence, probabilities of intervals given point or interval evidence, and
# the network after an intervention.  Everything reads the joint normal
# distribution the network implies (implied_gaussian()); nodes an
# intervention fixed are constants in it (variance 0) and are handled apart,
# so that every covariance that is factorised is positive definite.

# The nodes of `fit` an intervention fixed (residual sd 0), as a named vector
# of their values.
fixed_nodes <- function(fit) {
  fixed <- fit$nodes[fit$parameters$sd == 0]
  stats::setNames(vapply(fit$coefficients[fixed], `[[`, 0, 1L), fixed)
}

# Node names `x` of `fit`: a character vector without NA or repeats.
check_node_names_of <- function(x, fit, arg, allow_empty = FALSE) {
  if (!is.character(x) || anyNA(x) || (!allow_empty && !length(x))) {
    stop_arg("`", arg, "` must name one or several nodes")
  }
  unknown <- setdiff(x, fit$nodes)
  if (length(unknown)) {
    stop_arg("`", arg, "` names `", unknown[1], "`, which is not a node of the network")
  }
  if (anyDuplicated(x)) stop_arg("`", arg, "` names `", x[anyDuplicated(x)], "` twice")
  x
}

# Point evidence: a named vector of finite numbers over nodes of `fit` (NULL
# or empty for none).
check_evidence <- function(given, fit, arg = "given") {
  if (is.null(given) || (is.numeric(given) && !length(given))) {
    return(stats::setNames(numeric(0), character(0)))
  }
  if (!is.numeric(given) || is.null(names(given))) {
    stop_arg("`", arg, "` must be a named numeric vector of observed values, such as",
             " c(", fit$nodes[1], " = 1)")
  }
  check_node_names_of(names(given), fit, arg)
  if (any(!is.finite(given))) {
    stop_arg("`", arg, "` gives `", names(given)[!is.finite(given)][1], "` a value that is not",
             " a finite number")
  }
  stats::setNames(as.double(given), names(given))
}

# The conditional normal distribution of `targets` given the point evidence
# `given` (validated): list(mean, covariance), from the joint normal of
# `fit`.  Evidence on a fixed node must equal its value and is then dropped.
# O(p^2 a) for the joint plus O(|given|^3).
conditional_gaussian <- function(fit, targets, given) {
  joint <- implied_gaussian(fit)
  fixed <- fixed_nodes(fit)
  on_fixed <- intersect(names(given), names(fixed))
  for (v in on_fixed) {
    if (!isTRUE(all.equal(given[[v]], fixed[[v]]))) {
      stop_arg("`given` sets `", v, "` to ", format(given[[v]]), ", but the intervention fixed",
               " it at ", format(fixed[[v]]), ": that evidence has probability 0")
    }
  }
  given <- given[setdiff(names(given), on_fixed)]
  mu <- joint$mean
  sigma <- joint$covariance
  if (!length(given)) {
    return(list(mean = mu[targets], covariance = sigma[targets, targets, drop = FALSE]))
  }
  o <- names(given)
  f <- tryCatch(chol(sigma[o, o, drop = FALSE]), error = function(e) NULL)
  if (is.null(f)) {
    stop_arg("the evidence in `given` (", name_list(o), ") has a singular covariance under the",
             " network, so it cannot be conditioned on")
  }
  gain <- backsolve(f, forwardsolve(t(f), sigma[o, targets, drop = FALSE]))
  mean <- mu[targets] + drop(crossprod(gain, given - mu[o]))
  cov <- sigma[targets, targets, drop = FALSE] - crossprod(sigma[o, targets, drop = FALSE], gain)
  cov <- (cov + t(cov)) / 2
  dimnames(cov) <- list(targets, targets)
  list(mean = stats::setNames(mean, targets), covariance = cov)
}

#' Conditional distribution of nodes given observed values
#'
#' The exact distribution of `nodes` given point evidence under the joint
#' normal distribution of a fitted network: with \eqn{\mu}{mu} and
#' \eqn{\Sigma}{Sigma} its mean and covariance, T the nodes and O the
#' observed ones with values x,
#' \deqn{E(X_T | X_O = x) = \mu_T + \Sigma_{TO} \Sigma_{OO}^{-1} (x - \mu_O)}{E(X_T | X_O = x) = mu_T + Sigma_TO Sigma_OO^-1 (x - mu_O)}
#' \deqn{Cov(X_T | X_O = x) = \Sigma_{TT} - \Sigma_{TO} \Sigma_{OO}^{-1} \Sigma_{OT}}{Cov(X_T | X_O = x) = Sigma_TT - Sigma_TO Sigma_OO^-1 Sigma_OT}
#' The conditional covariance does not depend on the values observed.  On a
#' network after [intervene()], the fixed nodes are constants: evidence on
#' one must equal its value, and as a target it has its value as mean and
#' variance 0.
#'
#' @param fit a fitted network: from [fit_dag()], [gaussian_network()] or
#'   [intervene()].
#' @param nodes the nodes whose distribution is wanted (one or several
#'   names).
#' @param given the point evidence: a named numeric vector, such as
#'   `c(rainfall = 120, sunlight = 10)`; `NULL` (the default) for the
#'   marginal distribution.  It may not name a node of `nodes`.
#' @return a list with `mean` (a named vector) and `covariance` (a named
#'   matrix).
#' @seealso [probability()] for probabilities of intervals, and
#'   [predict.quillet_fit()], which gives the conditional means row by row.
#' @examples
#' fit <- fit_dag(learn_dag(ecology), ecology)
#' conditional(fit, c("plant_growth", "herbivores"), given = c(sunlight = 12, rainfall = 90))
#' # the marginal distribution
#' conditional(fit, "predators")
#' @export
conditional <- function(fit, nodes, given = NULL) {
  check_fit(fit, "fit")
  nodes <- check_node_names_of(nodes, fit, "nodes")
  given <- check_evidence(given, fit)
  both <- intersect(nodes, names(given))
  if (length(both)) {
    stop_arg("`given` observes `", both[1], "`, which is also in `nodes`; its distribution",
             " given itself is its value")
  }
  conditional_gaussian(fit, nodes, given)
}

# Intervals: a named list of c(lower, upper) (infinite ends allowed), over
# nodes of `fit`; with `points`, an element may be one number instead (point
# evidence).  Returns list(lower, upper, points) with named vectors.
check_intervals <- function(x, fit, arg, points = FALSE) {
  if (is.null(x) || (is.list(x) && !length(x))) {
    return(list(lower = numeric(0), upper = numeric(0), points = numeric(0)))
  }
  if (points && is.numeric(x) && !is.null(names(x))) x <- as.list(x)
  example <- paste0("list(", fit$nodes[1], " = c(0, Inf))")
  if (!is.list(x) || is.null(names(x)) || any(names(x) == "")) {
    stop_arg("`", arg, "` must be a named list of intervals c(lower, upper), such as ", example,
             if (points) paste0(", or of observed values, such as list(", fit$nodes[1], " = 1)"))
  }
  check_node_names_of(names(x), fit, arg)
  lower <- upper <- pts <- numeric(0)
  for (v in names(x)) {
    e <- x[[v]]
    if (points && is.numeric(e) && length(e) == 1) {
      if (!is.finite(e)) stop_arg("`", arg, "` gives `", v, "` a value that is not finite")
      pts[v] <- e
      next
    }
    if (!is.numeric(e) || length(e) != 2 || anyNA(e) || !(e[1] < e[2])) {
      stop_arg("`", arg, "$", v, "` must be an interval c(lower, upper) with lower < upper",
               " (infinite ends allowed)", if (points) ", or one observed value")
    }
    lower[v] <- e[1]
    upper[v] <- e[2]
  }
  list(lower = lower, upper = upper, points = pts)
}

# The probability that a normal vector with `mean` and `cov` lies in the box
# [lower, upper]: list(value, error, method).  One dimension by pnorm()
# (exact), more by mvtnorm's pmvnorm() when installed or when asked, else
# NULL for Monte Carlo, which probability() runs itself.
box_probability <- function(lower, upper, mean, cov, method) {
  d <- length(mean)
  if (!d) return(list(value = 1, error = 0, method = "exact"))
  if (d == 1) {
    s <- sqrt(cov[1, 1])
    # Above the mean the upper tails keep the digits a difference near 1
    # would lose.
    value <- if (lower[1] > mean[1]) {
      stats::pnorm(lower, mean, s, lower.tail = FALSE) - stats::pnorm(upper, mean, s, lower.tail = FALSE)
    } else {
      stats::pnorm(upper, mean, s) - stats::pnorm(lower, mean, s)
    }
    return(list(value = max(0, value), error = 0, method = "exact"))
  }
  if (method == "mvtnorm") {
    v <- mvtnorm::pmvnorm(lower = unname(lower), upper = unname(upper), mean = unname(mean),
                          sigma = unname(cov),
                          algorithm = mvtnorm::GenzBretz(maxpts = 1e6, abseps = 1e-7, releps = 0))
    return(list(value = as.numeric(v), error = attr(v, "error"), method = "mvtnorm"))
  }
  NULL
}

#' Probability of an event given evidence
#'
#' The probability that the nodes of `event` fall in their intervals, given
#' the evidence: observed values and intervals of other (or the same) nodes,
#' under the joint normal distribution of a fitted network.  Point evidence
#' is conditioned on exactly (as in [conditional()]); then, with E the event
#' and G the interval evidence,
#' \deqn{P(E | G) = P(E \cap G) / P(G),}{P(E | G) = P(E and G) / P(G),}
#' both probabilities of boxes under the conditional normal distribution.
#'
#' @section Methods:
#' * `"auto"`: exact whenever every box has one dimension (the normal
#'   distribution function, [pnorm()]); otherwise `"mvtnorm"` when the
#'   mvtnorm package is installed, else `"monte_carlo"`.
#' * `"mvtnorm"`: the multivariate normal distribution function by
#'   [mvtnorm::pmvnorm()] (the randomised quasi-Monte Carlo method of Genz
#'   and Bretz, to an absolute error of about 1e-7); its error estimate
#'   (for a ratio, carried through it) is returned.  It draws from R's
#'   random number generator, so [set.seed()] reproduces it exactly.
#' * `"monte_carlo"`: `samples` draws from the conditional normal
#'   distribution of the nodes of the event and the interval evidence; the
#'   probability is the share of the draws in G that are also in E, and its
#'   standard error \eqn{\sqrt{\hat P (1 - \hat P) / N_G}}{sqrt(P (1 - P) / N_G)}
#'   with \eqn{N_G}{N_G} the draws in G.  [set.seed()] reproduces it.
#'
#' @param fit a fitted network: from [fit_dag()], [gaussian_network()] or
#'   [intervene()].
#' @param event a named list of intervals `c(lower, upper)`, one per node,
#'   such as `list(plant_growth = c(30, Inf))`; `-Inf` and `Inf` are allowed
#'   as ends.
#' @param given the evidence: `NULL` for none, or a named list whose
#'   elements are observed values (one number) or intervals `c(lower,
#'   upper)`, such as `list(sunlight = 12, rainfall = c(-Inf, 80))`; a named
#'   numeric vector gives observed values only.
#' @param method `"auto"`, `"mvtnorm"` or `"monte_carlo"` (see Methods).
#' @param samples the number of draws of `"monte_carlo"`.
#' @return the probability, a number with the attributes `error` (an
#'   estimate of its absolute error: 0 when exact, the standard error for
#'   Monte Carlo) and `method` (`"exact"`, `"mvtnorm"` or `"monte_carlo"`).
#' @seealso [conditional()]
#' @examples
#' fit <- fit_dag(learn_dag(ecology), ecology)
#' # exact: one node given observed values
#' probability(fit, list(plant_growth = c(30, Inf)), given = c(sunlight = 12, rainfall = 90))
#' # interval evidence
#' probability(fit, list(plant_growth = c(30, Inf)), given = list(sunlight = c(12, Inf)))
#' set.seed(1)
#' probability(fit, list(plant_growth = c(30, Inf), herbivores = c(-Inf, 20)),
#'             given = list(sunlight = c(12, Inf)), method = "monte_carlo")
#' @export
probability <- function(fit, event, given = NULL, method = c("auto", "mvtnorm", "monte_carlo"),
                        samples = 1e5) {
  check_fit(fit, "fit")
  method <- check_choice(method, c("auto", "mvtnorm", "monte_carlo"), "method")
  samples <- check_count(samples, "samples", min = 2L)
  if (is.null(event) || (is.list(event) && !length(event))) {
    stop_arg("`event` must name at least one node with its interval, such as list(",
             fit$nodes[1], " = c(0, Inf))")
  }
  ev <- check_intervals(event, fit, "event")
  gv <- check_intervals(given, fit, "given", points = TRUE)
  on_event <- intersect(names(gv$points), names(ev$lower))
  if (length(on_event)) {
    stop_arg("`given` observes `", on_event[1], "`, which is also in `event`; give it as an",
             " interval there, or leave it out of `event`")
  }
  if (method == "mvtnorm" && !requireNamespace("mvtnorm", quietly = TRUE)) {
    stop_arg("`method = \"mvtnorm\"` needs the mvtnorm package (Debian: r-cran-mvtnorm)")
  }
  # Constants of an intervention: an interval either holds the value or not.
  fixed <- fixed_nodes(fit)
  factor <- 1
  for (v in intersect(names(ev$lower), names(fixed))) {
    factor <- factor * (ev$lower[[v]] <= fixed[[v]] && fixed[[v]] <= ev$upper[[v]])
  }
  for (v in intersect(names(gv$lower), names(fixed))) {
    if (!(gv$lower[[v]] <= fixed[[v]] && fixed[[v]] <= gv$upper[[v]])) {
      stop_arg("`given` puts `", v, "` in [", gv$lower[[v]], ", ", gv$upper[[v]], "], but the",
               " intervention fixed it at ", format(fixed[[v]]), ": that evidence has",
               " probability 0")
    }
  }
  keep <- function(b) setdiff(names(b), names(fixed))
  event_nodes <- keep(ev$lower)
  given_nodes <- keep(gv$lower)
  nodes <- union(event_nodes, given_nodes)
  points <- gv$points
  cond <- conditional_gaussian(fit, nodes, points)
  # The box of E and G together, and the box of G alone.
  lower <- stats::setNames(rep(-Inf, length(nodes)), nodes)
  upper <- stats::setNames(rep(Inf, length(nodes)), nodes)
  lower[given_nodes] <- gv$lower[given_nodes]
  upper[given_nodes] <- gv$upper[given_nodes]
  glower <- lower[given_nodes]
  gupper <- upper[given_nodes]
  lower[event_nodes] <- pmax(lower[event_nodes], ev$lower[event_nodes])
  upper[event_nodes] <- pmin(upper[event_nodes], ev$upper[event_nodes])
  done <- function(value, error, how) {
    structure(factor * value, error = factor * error, method = how)
  }
  if (factor == 0 || any(lower >= upper)) return(done(0, 0, "exact"))
  if (!length(nodes)) return(done(1, 0, "exact"))
  use <- if (method == "auto") {
    if (length(nodes) == 1 || requireNamespace("mvtnorm", quietly = TRUE)) "mvtnorm" else
      "monte_carlo"
  } else method
  if (use == "monte_carlo") {
    mc <- monte_carlo_probability(lower, upper, glower, gupper, cond, samples)
    return(done(mc$value, mc$error, "monte_carlo"))
  }
  both <- box_probability(lower, upper, cond$mean, cond$covariance, use)
  if (!length(given_nodes)) return(done(both$value, both$error, both$method))
  g <- box_probability(glower, gupper, cond$mean[given_nodes],
                       cond$covariance[given_nodes, given_nodes, drop = FALSE], use)
  if (!(g$value > 0)) {
    stop_arg("the interval evidence in `given` has probability ",
             format(g$value, digits = 3), " under the network: nothing to condition on")
  }
  value <- min(1, both$value / g$value)
  error <- (both$error + value * g$error) / g$value
  how <- if (both$method == "exact" && g$method == "exact") "exact" else "mvtnorm"
  done(value, error, how)
}

# P(E | G) by `samples` draws of the nodes of the box [lower, upper] (E and
# G together) from their conditional normal distribution `cond`: the share
# of the draws inside G's box [glower, gupper] that are also inside the box
# of E and G, and its standard error.
monte_carlo_probability <- function(lower, upper, glower, gupper, cond, samples) {
  nodes <- names(lower)
  f <- suppressWarnings(chol(cond$covariance[nodes, nodes, drop = FALSE], pivot = TRUE))
  rank <- attr(f, "rank")
  if (rank < length(nodes)) f[seq.int(rank + 1L, length(nodes)), ] <- 0
  f <- f[, order(attr(f, "pivot")), drop = FALSE]
  draws <- matrix(stats::rnorm(samples * length(nodes)), samples) %*% f +
    rep(cond$mean[nodes], each = samples)
  colnames(draws) <- nodes
  inside <- function(lo, up) {
    ok <- rep(TRUE, samples)
    for (v in names(lo)) ok <- ok & draws[, v] >= lo[[v]] & draws[, v] <= up[[v]]
    ok
  }
  in_g <- inside(glower, gupper)
  count <- sum(in_g)
  if (!count) {
    stop_arg("none of the ", samples, " draws falls in the interval evidence of `given`: its",
             " probability is too small for Monte Carlo; raise `samples` or use",
             " method = \"mvtnorm\"")
  }
  value <- sum(in_g & inside(lower, upper)) / count
  list(value = value, error = sqrt(value * (1 - value) / count))
}
