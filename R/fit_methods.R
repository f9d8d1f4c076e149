# What users ask of a fitted network beside its likelihood: the residual
# standard deviations, a summary with the standard errors and tests of its
# coefficients, and a drawing with the coefficients on the arcs.

#' Residual standard deviations of a fitted network
#'
#' One residual standard deviation per node: by default the one the
#' network's density uses (for [fit_dag()] the maximum-likelihood
#' \eqn{\sqrt{RSS/n}}{sqrt(RSS / n)}, which `logLik()`, `predict()` and
#' `simulate()` use), or with `unbiased = TRUE` the one `sigma()` gives for
#' [lm()], \eqn{\sqrt{RSS/(n - k - 1)}}{sqrt(RSS / (n - k - 1))} for a node
#' with k parents.
#'
#' @param object a `quillet_fit` object from [fit_dag()].
#' @param unbiased `FALSE` for the network's own standard deviations, `TRUE`
#'   for the unbiased ones.
#' @param ... unused.
#' @return a numeric vector named by node.
#' @examples
#' fit <- fit_dag(learn_dag(ecology), ecology)
#' sigma(fit)
#' sigma(fit, unbiased = TRUE)
#' @importFrom stats sigma
#' @export
sigma.quillet_fit <- function(object, unbiased = FALSE, ...) {
  unbiased <- check_flag(unbiased, "unbiased")
  stats::setNames(if (unbiased) object$parameters$sd_unbiased else object$parameters$sd,
                  object$nodes)
}

#' Summary of a fitted network
#'
#' Every node's regression on its parents as `summary(lm())` reports it:
#' the share of the node's variance its parents explain (R squared), and for
#' every arc its coefficient with the standard error, t statistic and
#' two-sided p-value of the usual t test on n - k - 1 degrees of freedom (k
#' parents of the arc's head), from the rows the network was fitted to.
#' The tests take the graph as given: after a search has chosen it from the
#' same data, their p-values are too small.
#'
#' @param object a `quillet_fit` object from [fit_dag()].
#' @param x a `summary.quillet_fit` object.
#' @param n the most nodes, and the most arcs, printed: by default half the
#'   option `quillet.print_max` each (see [print.quillet_dag()]); a network
#'   with more arcs prints those of largest |t|.
#' @param digits significant digits printed.
#' @param ... unused.
#' @return a `summary.quillet_fit` object: `nodes` (a data frame: `node`,
#'   `parents` (their number), `intercept`, `sd`, `sd_unbiased`,
#'   `r_squared`, `loglik`), `arcs` (`from`, `to`, `coefficient`,
#'   `std_error`, `t_value`, `p_value`), `n`, `loglik`, `df`, `aic` and `bic`.
#'   The standard errors, tests and R squared are `NA` for a network that
#'   holds no complete rows of its own: one with chosen parameters
#'   ([gaussian_network()]), one converted from a bnlearn network without
#'   residuals, one after [intervene()], and one fitted by EM to data with
#'   missing values (the formulas of complete rows would understate its
#'   standard errors); the printout says which.
#' @examples
#' fit <- fit_dag(learn_dag(ecology), ecology)
#' summary(fit)
#' @export
summary.quillet_fit <- function(object, ...) {
  nodes <- object$nodes
  adj <- object$adjacency
  k <- colSums(adj)
  rows <- if (is.null(object$residuals) || is.null(object$fitted.values)) NULL else
    object$fitted.values + object$residuals
  if (!is.null(rows) && anyNA(rows)) rows <- NULL
  # Each node's coefficient covariance (X'X)^-1 s^2 from the QR of its design.
  tests <- lapply(seq_along(nodes), function(j) {
    b <- object$coefficients[[j]]
    pa <- names(b)[-1]
    none <- list(se = rep(NA_real_, length(pa)), r2 = NA_real_)
    if (is.null(rows)) return(none)
    if (!length(pa)) return(list(se = numeric(0), r2 = 0))
    y <- rows[, j]
    tss <- sum((y - mean(y))^2)
    r2 <- if (tss > 0) 1 - object$parameters$rss[j] / tss else NA_real_
    q <- qr(cbind(1, rows[, pa, drop = FALSE]))
    if (q$rank < length(b)) return(list(se = rep(NA_real_, length(pa)), r2 = r2))
    v <- chol2inv(qr.R(q))
    back <- order(q$pivot)
    v <- v[back, back, drop = FALSE]
    list(se = sqrt(diag(v)[-1]) * object$parameters$sd_unbiased[j], r2 = r2)
  })
  arcs <- object$arcs[c("from", "to", "coefficient")]
  arcs$std_error <- vapply(seq_len(nrow(arcs)), function(a) {
    j <- match(arcs$to[a], nodes)
    tests[[j]]$se[[match(arcs$from[a], names(object$coefficients[[j]])[-1])]]
  }, 0)
  arcs$t_value <- arcs$coefficient / arcs$std_error
  df <- object$n - k[match(arcs$to, nodes)] - 1
  arcs$p_value <- 2 * stats::pt(-abs(arcs$t_value), df)
  pr <- object$parameters
  tab <- data.frame(node = nodes, parents = unname(k), intercept = pr$intercept, sd = pr$sd,
                    sd_unbiased = pr$sd_unbiased,
                    r_squared = vapply(tests, `[[`, 0, "r2"), loglik = pr$loglik,
                    stringsAsFactors = FALSE, row.names = NULL)
  ll <- stats::logLik(object)
  untested <- if (!is.null(rows)) NULL else if (!is.null(object$em)) {
    "it was fitted by EM to rows with missing values"
  } else if (!is.null(object$intervention)) {
    "an intervention changed its parameters"
  } else "it holds no rows it was fitted to"
  structure(list(nodes = tab, arcs = arcs, n = object$n, loglik = as.numeric(ll),
                 df = attr(ll, "df"), aic = stats::AIC(object), bic = stats::BIC(object),
                 source = fit_source(object), untested = untested),
            class = "summary.quillet_fit")
}

#' @rdname summary.quillet_fit
#' @export
print.summary.quillet_fit <- function(x, digits = 4, n = NULL, ...) {
  # Two tables share the screen: by default each lists half the usual rows.
  n <- if (is.null(n)) ceiling(print_limit(NULL) / 2) else print_limit(n)
  cat(sprintf("Gaussian Bayesian network %s: %d nodes, %d arcs\n",
              if (is.null(x$source)) sprintf("fitted to %s rows", format(x$n)) else x$source,
              nrow(x$nodes), nrow(x$arcs)))
  f <- function(v) format(v, digits = digits + 3)
  if (!is.na(x$loglik)) {
    cat(sprintf("log-likelihood %s (df %d), AIC %s, BIC %s\n", f(x$loglik), x$df, f(x$aic),
                f(x$bic)))
  }
  if (!is.null(x$untested)) {
    cat("standard errors, tests and R squared: NA, as ", x$untested, "\n", sep = "")
  }
  cat("nodes (sd: maximum likelihood and unbiased; r_squared: of the node's regression on",
      "its parents):\n")
  print_rows(x$nodes, n, "nodes", "x$nodes holds them", digits = digits)
  if (nrow(x$arcs)) {
    a <- x$arcs
    strongest <- nrow(a) > n
    if (strongest) a <- a[order(-abs(a$t_value), a$to, a$from), , drop = FALSE]
    cat(sprintf("arcs%s (t test on n - k - 1 df, k parents of `to`):\n",
                if (strongest) sprintf(", the %s of largest |t|", format(n)) else ""))
    shown <- a[shown_items(nrow(a), n), , drop = FALSE]
    shown$p_value <- format.pval(shown$p_value, digits = 3)
    print(shown, row.names = FALSE, digits = digits)
    cat_rest(nrow(shown), nrow(a), "arcs", "x$arcs holds them")
  }
  invisible(x)
}

#' Draw a fitted network
#'
#' Draws the network as [plot.quillet_dag()] does, every arc coloured by the
#' sign of its coefficient and as wide as its standardized coefficient is
#' large (the coefficient times the standard deviation of the parent over
#' that of the child, both from the network's joint normal distribution),
#' with the coefficients written on the arcs on small networks.
#'
#' @param x a `quillet_fit` object from [fit_dag()].
#' @param layout,bg,border,cex,main as in [plot.quillet_dag()].
#' @param col colours of the arcs with a positive and a negative coefficient.
#' @param lwd width of an arc whose standardized coefficient is 0.5; others
#'   scale with it.
#' @param show_coefficients write every arc's coefficient on it; by default
#'   up to 15 nodes.
#' @param digits significant digits of the coefficients written.
#' @param ... passed to [graphics::plot.default()].
#' @return the p x 2 matrix of node coordinates, invisibly.
#' @examples
#' fit <- fit_dag(learn_dag(ecology), ecology)
#' plot(fit)
#' @export
plot.quillet_fit <- function(x, layout = "layered", col = c("#2B5C8A", "#C0392B"),
                             bg = "#EAF1FB", border = "#2B5C8A", cex = 1, lwd = 1.5,
                             main = NULL, show_coefficients = length(x$nodes) <= 15,
                             digits = 2, ...) {
  if (length(col) != 2) stop_arg("`col` must give two colours: for positive and negative coefficients")
  show_coefficients <- check_flag(show_coefficients, "show_coefficients")
  adj <- x$adjacency
  xy <- node_layout(adj, layout)
  a <- x$arcs
  sd <- sqrt(diag(implied_gaussian(x)$covariance))
  standardized <- a$coefficient * sd[a$from] / sd[a$to]
  width <- lwd * (0.4 + 1.2 * pmin(abs(standardized), 1.5))
  text <- if (show_coefficients) formatC(a$coefficient, digits = digits, format = "fg") else NULL
  draw_network(xy, x$nodes, match_arcs(a, x$nodes),
               col = ifelse(a$coefficient < 0, col[2], col[1]), lwd = width, bg = bg,
               border = border, cex = cex, main = main, arc_text = text, ...)
  invisible(xy)
}
