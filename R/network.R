# Fitted networks whose parameters are chosen rather than estimated, for
# simulation studies: the same class as fit_dag()'s result, without data.

#' A Gaussian Bayesian network with chosen parameters
#'
#' Builds a fitted network from a graph and its parameters: every node j is
#' \deqn{X_j = a_j + \sum_{k \in pa(j)} b_{kj} X_k + e_j, \quad e_j \sim N(0, s_j^2)}{X_j = a_j + sum over parents k of b_kj X_k + e_j, e_j ~ N(0, s_j^2)}
#' with the intercepts \eqn{a_j}{a_j}, coefficients \eqn{b_{kj}}{b_kj} and
#' residual standard deviations \eqn{s_j}{s_j} given.  The result is a
#' `quillet_fit` like [fit_dag()]'s, which [simulate()][simulate.quillet_fit()],
#' [predict()][predict.quillet_fit()], [conditional()], [probability()],
#' [intervene()], [causal_effect()], [impute()], `logLik(fit, newdata)`,
#' `coef()` and every function that takes a graph accept.  It was fitted to
#' no data: `nobs()` is `NA`, `fitted()` and `residuals()` are `NULL`, and
#' `logLik()` needs `newdata`.
#'
#' @param graph the network, in any form read by [score_dag()] that names
#'   every node (a model string, an adjacency matrix with names, a fitted
#'   network, an igraph graph, a bnlearn `bn` object; a from/to table names
#'   only the nodes that have arcs).
#' @param coefficients the coefficient of every arc: a named list with one
#'   named numeric vector per node that has parents (the names its parents;
#'   an element `"(Intercept)"` gives the node's intercept, as in `coef()`
#'   of a fitted network), a p x p numeric matrix with the nodes as row and
#'   column names (`[k, j]` the coefficient of parent k in the equation of
#'   j, 0 where there is no arc), or a data frame with the columns `from`,
#'   `to` and `coefficient`.  `NULL` for a graph without arcs.
#' @param intercepts one number for every node, or a vector named by node
#'   that gives every node its intercept; `NULL` (the default) takes them
#'   from the `"(Intercept)"` elements of `coefficients`, and 0 elsewhere.
#' @param sd the residual standard deviations: one positive number for every
#'   node, or a vector named by node with one for each.
#' @return a `quillet_fit` object (see [fit_dag()]) with `n = NA`.
#' @seealso [fit_dag()] to estimate the parameters from data.
#' @examples
#' truth <- gaussian_network("[a][b|a][c|a:b]",
#'                           coefficients = list(b = c(a = 2), c = c(a = 1, b = 0.5)),
#'                           intercepts = c(a = 10, b = 0, c = 1), sd = c(a = 1, b = 0.5, c = 2))
#' truth
#' set.seed(1)
#' d <- simulate(truth, 500)
#' coef(fit_dag(truth, d))$c
#' @export
gaussian_network <- function(graph, coefficients = NULL, intercepts = NULL, sd = 1) {
  nodes <- graph_nodes(graph, "graph")
  adj <- as_adjacency(graph, nodes, "graph", "a node of `graph`")
  stop_if_cyclic(adj, "graph")
  p <- length(nodes)
  beta <- chosen_coefficients(coefficients, adj)
  from_list <- attr(beta, "intercepts")
  if (!is.null(intercepts) && length(from_list)) {
    stop_arg("`coefficients` gives intercepts (its \"(Intercept)\" elements) and so does",
             " `intercepts`; give them in one place")
  }
  a <- if (is.null(intercepts)) {
    out <- stats::setNames(numeric(p), nodes)
    out[names(from_list)] <- from_list
    out
  } else per_node(intercepts, nodes, "intercepts")
  s <- per_node(sd, nodes, "sd")
  if (any(!(s > 0))) {
    stop_arg("`sd` must be positive: `", names(s)[!(s > 0)][1], "` has ",
             format(s[!(s > 0)][1]), " (a residual standard deviation of 0 or less gives no",
             " density)")
  }
  chosen_fit(adj, beta, a, s)
}

# A quillet_fit over the graph `adj` with the coefficient matrix `beta`
# ([k, j] the coefficient of k in j's equation), intercepts `a` and residual
# sds `s` (named by node); no data.
chosen_fit <- function(adj, beta, a, s) {
  nodes <- colnames(adj)
  coefficients <- stats::setNames(lapply(nodes, function(v) {
    pa <- nodes[adj[, v] == 1L]
    stats::setNames(c(a[[v]], beta[pa, v]), c("(Intercept)", pa))
  }), nodes)
  arcs <- arcs_of(adj)
  arcs$coefficient <- beta[cbind(match(arcs$from, nodes), match(arcs$to, nodes))]
  k <- colSums(adj)
  parameters <- data.frame(node = nodes, parents = unname(k), intercept = unname(a[nodes]),
                           sd = unname(s[nodes]), sd_unbiased = NA_real_, rss = NA_real_,
                           loglik = NA_real_, stringsAsFactors = FALSE, row.names = NULL)
  structure(list(nodes = nodes, adjacency = adj, arcs = arcs, parameters = parameters,
                 coefficients = coefficients, n = NA_integer_, fitted.values = NULL,
                 residuals = NULL, loglik = NA_real_),
            class = "quillet_fit")
}

# One finite number per node from `x`: a single number for all, or a vector
# named by node naming every node once.
per_node <- function(x, nodes, arg) {
  if (!is.numeric(x) || !length(x) || anyNA(x) || any(!is.finite(x))) {
    stop_arg("`", arg, "` must be finite numbers: one for every node, or one per node named by",
             " node")
  }
  if (length(x) == 1 && is.null(names(x))) return(stats::setNames(rep(as.double(x), length(nodes)), nodes))
  if (is.null(names(x))) {
    stop_arg("`", arg, "` has ", length(x), " values without names; give one number, or name",
             " every value by its node")
  }
  unknown <- setdiff(names(x), nodes)
  if (length(unknown)) stop_arg("`", arg, "` names `", unknown[1], "`, which is not a node of `graph`")
  if (anyDuplicated(names(x))) stop_arg("`", arg, "` names `", names(x)[anyDuplicated(names(x))], "` twice")
  left <- setdiff(nodes, names(x))
  if (length(left)) stop_arg("`", arg, "` gives no value for ", name_list(left))
  stats::setNames(as.double(x[nodes]), nodes)
}

# The coefficients of the arcs of `adj` as a p x p matrix from any form
# gaussian_network() takes, checked against the graph; the intercepts a list
# gives (its "(Intercept)" elements) as the attribute `intercepts`.
chosen_coefficients <- function(coefficients, adj) {
  nodes <- colnames(adj)
  p <- length(nodes)
  beta <- matrix(0, p, p, dimnames = list(nodes, nodes))
  given <- matrix(FALSE, p, p, dimnames = list(nodes, nodes))
  intercepts <- numeric(0)
  put <- function(from, to, value) {
    if (!(from %in% nodes)) stop_arg("`coefficients` names `", from, "`, which is not a node of `graph`")
    if (!(to %in% nodes)) stop_arg("`coefficients` names `", to, "`, which is not a node of `graph`")
    if (!is.finite(value)) {
      stop_arg("`coefficients` gives the arc from `", from, "` to `", to, "` a value that is not",
               " a finite number")
    }
    if (adj[from, to] != 1L) {
      stop_arg("`coefficients` gives `", from, "` a coefficient in the equation of `", to,
               "`, but `graph` has no arc from `", from, "` to `", to, "`")
    }
    if (given[from, to]) stop_arg("`coefficients` gives the arc from `", from, "` to `", to, "` twice")
    beta[from, to] <<- value
    given[from, to] <<- TRUE
  }
  if (is.null(coefficients)) {
    # nothing given
  } else if (is.data.frame(coefficients)) {
    if (!all(c("from", "to", "coefficient") %in% names(coefficients))) {
      stop_arg("`coefficients` as a data frame needs the columns `from`, `to` and `coefficient`")
    }
    for (r in seq_len(nrow(coefficients))) {
      put(as.character(coefficients$from[r]), as.character(coefficients$to[r]),
          as.double(coefficients$coefficient[r]))
    }
  } else if (is.matrix(coefficients) && is.numeric(coefficients)) {
    m <- matrix_nodes(coefficients, "coefficients")
    if (is.null(m)) stop_arg("`coefficients` as a matrix needs the nodes as row and column names")
    check_same_nodes(m, nodes, "coefficients", "a node of `graph`")
    if (anyNA(coefficients)) stop_arg("`coefficients` holds NA")
    for (i in m) for (j in m) {
      if (coefficients[i, j] != 0 || adj[i, j] == 1L) put(i, j, coefficients[i, j])
    }
  } else if (is.list(coefficients)) {
    if (length(coefficients) && (is.null(names(coefficients)) || any(names(coefficients) == ""))) {
      stop_arg("`coefficients` as a list must be named by node, such as list(b = c(a = 2))")
    }
    for (to in names(coefficients)) {
      b <- coefficients[[to]]
      if (!(to %in% nodes)) stop_arg("`coefficients` names `", to, "`, which is not a node of `graph`")
      if (!is.numeric(b) || (length(b) && is.null(names(b)))) {
        stop_arg("`coefficients$", to, "` must be a numeric vector named by the parents of `", to,
                 "`, such as c(", if (any(adj[, to] == 1L)) nodes[adj[, to] == 1L][1] else "a",
                 " = 1)")
      }
      for (from in names(b)) {
        if (from == "(Intercept)") {
          if (!is.finite(b[[from]])) stop_arg("`coefficients$", to, "` has an intercept that is not finite")
          intercepts[to] <- b[[from]]
        } else {
          put(from, to, b[[from]])
        }
      }
    }
  } else {
    stop_arg("`coefficients` must be a list of named vectors (one per node), a matrix with node",
             " names or a data frame of `from`, `to` and `coefficient`")
  }
  lacking <- which(adj == 1L & !given, arr.ind = TRUE)
  if (nrow(lacking)) {
    stop_arg("`coefficients` gives no coefficient for the arc from `", nodes[lacking[1, 1]],
             "` to `", nodes[lacking[1, 2]], "`")
  }
  structure(beta, intercepts = intercepts)
}
