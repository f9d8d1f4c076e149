# Interventions and causal effects: the network after do(), the total effect
# of one node on others in a DAG or fitted network, and the possible total
# effects over an equivalence class (IDA).

#' The network after an intervention
#'
#' Sets the nodes in `do` to the given values, as an experiment would:
#' their incoming arcs are removed and each becomes a constant (intercept
#' its value, residual standard deviation 0), while every other node keeps
#' its equation.  This is the mutilated network of Pearl's do-calculus; its
#' joint distribution is that of the other nodes under the intervention,
#' which in general differs from conditioning on the same values
#' ([conditional()]), because the set nodes no longer carry information
#' about their causes.
#'
#' [conditional()], [probability()], [simulate()][simulate.quillet_fit()],
#' [predict()][predict.quillet_fit()], [impute()], [causal_effect()] and a
#' further `intervene()` accept the result.  The fixed nodes are constants:
#' evidence on one must agree with its value, `predict()` gives its value
#' with sd 0 and ignores its column in `newdata`, `logLik(fit, newdata)` is
#' the log-density of the other nodes with the fixed ones at their values
#' (whatever `newdata` holds for them), and `simulate()` draws it as its
#' value.
#'
#' @param fit a fitted network: from [fit_dag()], [gaussian_network()] or
#'   [intervene()].
#' @param do the intervention: a named numeric vector of the values the
#'   nodes are set to, such as `c(sunlight = 15)`.
#' @return a `quillet_fit` with the arcs into the nodes of `do` removed, their
#'   parameters replaced, `intervention` (every value set, those of earlier
#'   interventions included), and no data of its own (`fitted()`,
#'   `residuals()` and `logLik()` without `newdata` are not defined).
#' @seealso [causal_effect()]
#' @examples
#' # the true network: rainfall drives soil moisture, which drives plant growth
#' fit <- fit_dag(ecology_truth, ecology)
#' watered <- intervene(fit, c(soil_moisture = 40))
#' watered
#' # under the intervention rainfall no longer tells about plant growth ...
#' conditional(watered, "plant_growth", given = c(rainfall = 20))$mean
#' conditional(watered, "plant_growth", given = c(rainfall = 60))$mean
#' # ... and soil moisture set to 40 leaves rainfall at its own mean, while
#' # soil moisture seen at 40 tells of much rain
#' conditional(watered, "rainfall")$mean
#' conditional(fit, "rainfall", given = c(soil_moisture = 40))$mean
#' set.seed(1)
#' colMeans(simulate(watered, 1000))
#' @export
intervene <- function(fit, do) {
  check_fit(fit, "fit")
  do <- check_evidence(do, fit, "do")
  if (!length(do)) stop_arg("`do` must set at least one node, such as c(", fit$nodes[1], " = 1)")
  adj <- fit$adjacency
  coefficients <- fit$coefficients
  parameters <- fit$parameters
  for (v in names(do)) {
    adj[, v] <- 0L
    coefficients[[v]] <- c("(Intercept)" = do[[v]])
    row <- match(v, parameters$node)
    parameters[row, c("parents", "intercept", "sd", "sd_unbiased", "rss", "loglik")] <-
      list(0L, do[[v]], 0, NA_real_, NA_real_, NA_real_)
  }
  keep <- fit$arcs$to %in% names(do)
  arcs <- fit$arcs[!keep, , drop = FALSE]
  rownames(arcs) <- NULL
  earlier <- if (is.null(fit$intervention)) numeric(0) else fit$intervention
  earlier <- earlier[setdiff(names(earlier), names(do))]
  structure(list(nodes = fit$nodes, adjacency = adj, arcs = arcs, parameters = parameters,
                 coefficients = coefficients, n = fit$n, fitted.values = NULL, residuals = NULL,
                 loglik = NA_real_, intervention = c(earlier, do)),
            class = "quillet_fit")
}

# The total effect of `cause` on every node of a fitted network: the change
# of each node's mean per unit of an intervention on `cause`, the sum over
# directed paths of the products of their coefficients (1 for the cause
# itself; paths through a node an intervention fixed are cut, as it has no
# parents).  O(p + arcs) in a topological order.
path_effects <- function(fit, cause) {
  nodes <- fit$nodes
  effect <- stats::setNames(numeric(length(nodes)), nodes)
  order <- topological_order(fit$adjacency)
  start <- match(match(cause, nodes), order)
  effect[[cause]] <- 1
  for (j in order[-seq_len(start)]) {
    b <- fit$coefficients[[j]]
    if (length(b) > 1) effect[j] <- sum(b[-1] * effect[names(b)[-1]])
  }
  effect
}

#' Total causal effects
#'
#' The total effect of `cause` on `effect`: the change of the mean of
#' `effect` per unit change of `cause` under an intervention on `cause`,
#' \eqn{\partial E(X_{effect} | do(X_{cause} = x)) / \partial x}{d E(effect | do(cause = x)) / dx}.
#'
#' @section A network or a DAG:
#' For a fitted network ([fit_dag()], [gaussian_network()], [intervene()],
#' or a fitted Gaussian bnlearn network `bn.fit` given without `data`)
#' the effect is exact in the network: the sum over the directed paths from
#' `cause` to `effect` of the products of their arc coefficients (0 when
#' there is none).  A DAG in any other form is first fitted to `data` with
#' [fit_dag()] (by EM when `data` has missing values).
#'
#' @section An equivalence class:
#' Data alone determine a DAG only up to its equivalence class ([cpdag()]),
#' whose members can give the cause different parents and hence different
#' effects.  For a class, `causal_effect()` follows IDA (Maathuis, Kalisch
#' and Buehlmann, Annals of Statistics 2009), in its local form: the cause's
#' directed parents P in the class and its undirected neighbours (siblings)
#' S are read off the class, and every subset T of S whose nodes are all
#' adjacent to each other (a clique, including the empty set) gives the
#' parent set \eqn{P \cup T}{P + T}: orienting T into the cause and the
#' other siblings out of it then creates no new v-structure, which is the
#' local validity condition, and these are exactly the distinct parent sets
#' the cause has among the members of the class (their Lemma 3.1).  For
#' each, the effect is the coefficient of `cause` in the regression of
#' `effect` on `cause` and the parent set (0 when `effect` is in the
#' parent set), from the maximum-likelihood covariance of `data`; with
#' missing values that covariance is estimated by EM.  The number of cliques
#' can grow exponentially with the number of siblings.
#'
#' @param x a fitted network, a DAG in any form read by [score_dag()], or an
#'   equivalence class from [cpdag()].
#' @param cause the node intervened on: one name.
#' @param effect the nodes whose response is wanted: one or several names
#'   other than `cause`.
#' @param data the data (a data frame or numeric matrix with the nodes as
#'   named columns; `NA` for missing values) for a DAG or a class; not used,
#'   and not to be given, for a fitted network.
#' @return For a fitted network or a DAG: a named vector, one total effect
#'   per node of `effect`.  For an equivalence class: a matrix with one row
#'   per possible parent set of `cause` (named like `"{a, b}"`; `"{}"` for
#'   none) and one column per node of `effect`, with the attribute
#'   `parent_sets` (the sets as a list); `unique()` of a column is the set
#'   of possible effects, and its smallest absolute value a lower bound on
#'   the size of the effect.
#' @seealso [intervene()], [cpdag()]
#' @examples
#' # the true network fitted to the data
#' fit <- fit_dag(ecology_truth, ecology)
#' causal_effect(fit, "rainfall", c("soil_moisture", "plant_growth", "predators"))
#' # the same by hand, along rainfall -> soil_moisture -> plant_growth
#' coef(fit)$soil_moisture[["rainfall"]] * coef(fit)$plant_growth[["soil_moisture"]]
#' # a DAG with data is fitted first
#' causal_effect(ecology_truth, "rainfall", "plant_growth", ecology)
#'
#' # the data cannot orient the chain rainfall - soil_moisture - fungi, so
#' # soil moisture may or may not drive rainfall
#' causal_effect(cpdag(learn_dag(ecology)), "soil_moisture", c("rainfall", "plant_growth"),
#'               ecology)
#' @export
causal_effect <- function(x, cause, effect, data = NULL) {
  # A fitted bnlearn network without data is taken with its own parameters.
  if (inherits(x, "bn.fit") && is.null(data)) x <- bn_fit_network(x, "x")
  is_class <- inherits(x, "quillet_cpdag")
  is_fit <- inherits(x, "quillet_fit")
  if (is_fit && !is.null(data)) {
    stop_arg("`x` is a fitted network, which carries its own parameters; leave out `data`",
             " (or give the graph, to fit it to `data`)")
  }
  if (!is_fit && is.null(data)) {
    stop_arg("`x` is ", if (is_class) "an equivalence class" else "a graph", " without",
             " parameters: give the `data` to estimate the effect from")
  }
  nodes <- if (is_fit || is_class) x$nodes else graph_nodes(x, "x")
  if (!is.character(cause) || length(cause) != 1 || is.na(cause)) {
    stop_arg("`cause` must be the name of one node")
  }
  if (!(cause %in% nodes)) stop_arg("`cause` names `", cause, "`, which is not a node of `x`")
  if (!is.character(effect) || !length(effect) || anyNA(effect)) {
    stop_arg("`effect` must name one or several nodes")
  }
  unknown <- setdiff(effect, nodes)
  if (length(unknown)) stop_arg("`effect` names `", unknown[1], "`, which is not a node of `x`")
  if (cause %in% effect) stop_arg("`effect` names the cause `", cause, "` itself")
  effect <- unique(effect)
  if (is_fit) return(path_effects(x, cause)[effect])
  x_data <- data_of_nodes(data, nodes)
  if (!is_class) {
    fit <- fit_dag(as_adjacency(x, nodes, "x", "a node of `x`"), x_data)
    return(path_effects(fit, cause)[effect])
  }
  ida_effects(x, cause, effect, ml_covariance(x_data))
}

# The columns `nodes` of `data` as a double matrix (every node must be one).
data_of_nodes <- function(data, nodes) {
  x <- check_data(data, finite = FALSE)
  absent <- setdiff(nodes, colnames(x))
  if (length(absent)) stop_arg("`data` lacks node ", name_list(absent))
  x[, nodes, drop = FALSE]
}

# The maximum-likelihood covariance of the columns of `x`: the centred
# cross-products over n, or with missing values the covariance of the
# saturated normal model fitted by EM.
ml_covariance <- function(x) {
  check_missing_data(x)
  if (!anyNA(x)) {
    centred <- x - rep(colMeans(x), each = nrow(x))
    return(crossprod(centred) / nrow(x))
  }
  saturated_em(x, em_defaults)$covariance
}

# EM for the saturated normal model (any mean and covariance): the mean and
# covariance, the iterations and whether it converged.  O(p^3) per
# iteration plus the E-step.
saturated_em <- function(x, em) {
  patterns <- missing_patterns(x)
  start <- em_independence(x)
  mu <- start$intercept
  sigma <- diag(start$sd2, ncol(x))
  converged <- FALSE
  iterations <- 0L
  while (!converged && iterations < em$iterations) {
    f <- tryCatch(em_saturated(mu, sigma), error = function(e) NULL)
    if (is.null(f)) {
      stop_arg("the covariance of `data` estimated by EM is singular: its columns are linearly",
               " dependent or too few rows observe them together")
    }
    stats <- em_statistics(em_expect(f, x, patterns), mu)
    new_sigma <- stats$cross / stats$n
    change <- max(abs(c(stats$means - mu, new_sigma - sigma)) / (1 + abs(c(mu, sigma))))
    mu <- stats$means
    sigma <- new_sigma
    iterations <- iterations + 1L
    converged <- change <= em$tol
  }
  dimnames(sigma) <- list(colnames(x), colnames(x))
  list(mean = stats::setNames(mu, colnames(x)), covariance = sigma, iterations = iterations,
       converged = converged)
}

# Every clique (a set of pairwise adjacent nodes, the empty set included)
# among `candidates` of the undirected adjacency `linked`, each once.
all_cliques <- function(candidates, linked) {
  out <- list(integer(0))
  grow <- function(clique, rest) {
    for (i in seq_along(rest)) {
      v <- rest[i]
      bigger <- c(clique, v)
      out[[length(out) + 1L]] <<- bigger
      later <- rest[-seq_len(i)]
      grow(bigger, later[linked[v, later]])
    }
  }
  grow(integer(0), candidates)
  out
}

# The local IDA of an equivalence class `cls` with the covariance `sigma`:
# one row per distinct parent set of `cause` among the class's members.
ida_effects <- function(cls, cause, effect, sigma) {
  m <- cls$adjacency
  nodes <- cls$nodes
  c0 <- match(cause, nodes)
  undirected <- m == 1L & t(m) == 1L
  parents <- which(m[, c0] == 1L & !undirected[, c0])
  siblings <- which(undirected[, c0])
  linked <- m == 1L | t(m) == 1L
  sets <- lapply(all_cliques(siblings, linked), function(s) sort(c(parents, s)))
  values <- t(vapply(sets, function(z) {
    vapply(effect, function(e) {
      if (match(e, nodes) %in% z) return(0)
      design <- c(c0, z)
      coef <- solve(sigma[design, design, drop = FALSE], sigma[design, match(e, nodes)])
      coef[[1]]
    }, 0)
  }, numeric(length(effect))))
  if (length(effect) == 1) values <- matrix(values, ncol = 1)
  labels <- vapply(sets, function(z) paste0("{", paste(nodes[z], collapse = ", "), "}"), "")
  dimnames(values) <- list(labels, effect)
  structure(values, parent_sets = lapply(sets, function(z) nodes[z]), cause = cause,
            class = "quillet_effects")
}

#' @rdname causal_effect
#' @param ... unused.
#' @export
print.quillet_effects <- function(x, ...) {
  cat(sprintf(paste("possible total effects of `%s` over the equivalence class: one row per",
                    "parent set it has among the class's members\n"), attr(x, "cause")))
  print(unclass(x)[, , drop = FALSE])
  invisible(x)
}
