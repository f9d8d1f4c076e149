# Living beside bnlearn: its networks (`bn`) and fitted networks (`bn.fit`)
# are read from their fields, the two functions both packages export hand
# bnlearn's objects to bnlearn's own, and a fitted Gaussian bnlearn network
# converts into a fitted network of this package.

# bnlearn's exported function `name` when the session has loaded bnlearn
# (as it has wherever bnlearn's own functions are used on its objects),
# else NULL.  Looked up at each call, so that the bnlearn loaded answers.
bnlearn_function <- function(name) {
  if (!isNamespaceLoaded("bnlearn")) return(NULL)
  getExportedValue("bnlearn", name)
}

# The parents of every node of a fitted bnlearn network (a named list of
# nodes, each with its `parents`), as a 0/1 matrix.
bn_fit_adjacency <- function(x, arg) {
  nodes <- names(x)
  ok <- length(nodes) && !anyNA(nodes) && all(nzchar(nodes)) && !anyDuplicated(nodes) &&
    all(vapply(x, function(v) is.list(v) && (is.null(v$parents) || is.character(v$parents)), NA))
  if (!ok) {
    stop_arg("`", arg, "` is of class `bn.fit` but lacks the fields of a fitted bnlearn ",
             "network (a list named by node, each node with its `parents`)")
  }
  out <- matrix(0L, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  arcs <- data.frame(from = unlist(lapply(x, function(v) as.character(v$parents)), use.names = FALSE),
                     to = rep(nodes, vapply(x, function(v) length(v$parents), 0L)),
                     stringsAsFactors = FALSE)
  arcs_to_matrix(arcs, out, arg, "a node of it")
}

# A fitted Gaussian bnlearn network as a `quillet_fit`: the graph from the
# nodes' parents, and each node's intercept, coefficients and residual
# standard deviation `sd` as bnlearn holds them, so that the density (and
# with it logLik(newdata =), predict(), simulate()) is bnlearn's.  The
# residuals and fitted values, when the nodes carry them, give `n`, the
# residual sums of squares and the log-likelihood of the rows it was fitted
# to at that `sd`.
bn_fit_network <- function(x, arg = "graph") {
  adj <- bn_fit_adjacency(x, arg)
  stop_if_cyclic(adj, arg)
  nodes <- rownames(adj)
  p <- length(nodes)
  gaussian <- vapply(x, function(v) {
    is.numeric(v$coefficients) && is.numeric(v$sd) && length(v$sd) == 1 && is.finite(v$sd) &&
      v$sd > 0
  }, NA)
  if (!all(gaussian)) {
    stop_arg("`", arg, "` node `", nodes[!gaussian][1], "` is not a Gaussian node (numeric ",
             "`coefficients` and one positive `sd`): only Gaussian bnlearn networks convert")
  }
  coefficients <- lapply(seq_len(p), function(j) {
    v <- x[[j]]
    b <- v$coefficients
    parents <- nodes[adj[, j] == 1L]
    if (is.null(names(b)) || !"(Intercept)" %in% names(b) ||
        !setequal(setdiff(names(b), "(Intercept)"), parents) ||
        length(b) != length(parents) + 1L || anyNA(b)) {
      stop_arg("`", arg, "` node `", nodes[j], "` must have one coefficient named ",
               "\"(Intercept)\" and one named by each of its parents")
    }
    b[c("(Intercept)", parents)]
  })
  names(coefficients) <- nodes
  sd <- vapply(x, function(v) as.numeric(v$sd), 0)
  resid <- lapply(x, function(v) v$residuals)
  n_rows <- unique(lengths(resid))
  has_rows <- length(n_rows) == 1 && n_rows > 0 &&
    all(vapply(resid, function(r) is.numeric(r) && !anyNA(r), NA)) &&
    all(vapply(x, function(v) is.numeric(v$fitted.values) && length(v$fitted.values) == n_rows, NA))
  k <- colSums(adj)
  if (has_rows) {
    n <- n_rows
    residuals <- matrix(unlist(resid, use.names = FALSE), n, p, dimnames = list(NULL, nodes))
    fitted <- matrix(unlist(lapply(x, `[[`, "fitted.values"), use.names = FALSE), n, p,
                     dimnames = list(NULL, nodes))
    rss <- colSums(residuals^2)
    loglik <- vapply(seq_len(p), function(j) sum(stats::dnorm(residuals[, j], 0, sd[j], log = TRUE)), 0)
    unbiased <- ifelse(n > k + 1, sqrt(rss / pmax(n - k - 1, 1)), NA_real_)
  } else {
    n <- NA_integer_
    residuals <- fitted <- NULL
    rss <- loglik <- unbiased <- rep(NA_real_, p)
  }
  parameters <- data.frame(node = nodes, parents = unname(k),
                           intercept = vapply(coefficients, `[[`, 0, 1L), sd = unname(sd),
                           sd_unbiased = unname(unbiased), rss = unname(rss),
                           loglik = unname(loglik), stringsAsFactors = FALSE, row.names = NULL)
  arcs <- arcs_of(adj)
  arcs$coefficient <- vapply(seq_len(nrow(arcs)), function(a) {
    coefficients[[arcs$to[a]]][[arcs$from[a]]]
  }, 0)
  structure(list(nodes = nodes, adjacency = adj, arcs = arcs, parameters = parameters,
                 coefficients = coefficients, n = n, fitted.values = fitted,
                 residuals = residuals),
            class = "quillet_fit")
}
