# The lm() oracle of the local score, which every test that holds a score to
# an oracle reads: node `node` of `data` (a numeric matrix; columns by number
# or name) regressed by R's lm() on an intercept and the columns `parents`,
# scored n log(RSS / n) plus the penalty of its k parents.  `penalty`:
# "bic" (k log(n), the default), "loglik" (none), "aic" (2 k, held to lm()'s
# own AIC()), "ebic" (k log(n) + 2 gamma log C(p - 1, k), per node),
# "ebic_fd" (Foygel and Drton's |E| log(n) + 4 gamma |E| log(p) for a graph,
# k log(n) + 4 gamma k log(p) per node), a number c (c k log(n)), or the
# core's list of `kind` (1 BIC, 2 none, 3 the extended BIC, 4 a multiple of
# BIC's), `gamma` and `multiplier`.

# The regression of `node` on an intercept and `parents` by lm().
lm_fit <- function(data, node, parents) {
  y <- data[, node]
  if (length(parents) == 0) stats::lm(y ~ 1) else stats::lm(y ~ data[, parents, drop = FALSE])
}

# The residual sum of squares of `node` regressed on `parents` by lm().
lm_rss <- function(data, node, parents) sum(stats::residuals(lm_fit(data, node, parents))^2)

# The penalty of k parents with n observations over p nodes.
lm_penalty <- function(k, n, p, penalty = "bic", gamma = 0.5) {
  if (is.list(penalty)) {
    gamma <- penalty$gamma
    penalty <- switch(penalty$kind, "bic", "loglik", "ebic", penalty$multiplier)
  }
  if (is.numeric(penalty)) return(penalty * k * log(n))
  switch(penalty, bic = k * log(n), loglik = 0, ebic = k * log(n) + 2 * gamma * lchoose(p - 1, k),
         ebic_fd = k * log(n) + 4 * gamma * k * log(p), stop("unknown penalty ", penalty))
}

# The score of `node` on `parents`; `rss` may be given when it is known.
# lm()'s AIC() counts the intercept and the variance besides the k
# coefficients, and the constant n (1 + log(2 pi)): n log(RSS / n) + 2 k is
# what remains without them.
lm_node_score <- function(data, node, parents, penalty = "bic", gamma = 0.5,
                          rss = lm_rss(data, node, parents)) {
  n <- nrow(data)
  if (identical(penalty, "aic")) {
    return(stats::AIC(lm_fit(data, node, parents)) - n * (1 + log(2 * pi)) - 4)
  }
  n * log(rss / n) + lm_penalty(length(parents), n, ncol(data), penalty, gamma)
}

# The score of the graph `adj` (p x p 0/1, adj[i, j] = 1 for i -> j): the
# sum of its node scores.
lm_graph_score <- function(data, adj, penalty = "bic", gamma = 0.5) {
  sum(vapply(seq_len(ncol(adj)), function(j) {
    lm_node_score(data, j, which(adj[, j] == 1), penalty, gamma)
  }, 0))
}
