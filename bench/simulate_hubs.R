# Simulated hub-heavy Gaussian networks for the benchmarks.
#
# simulate_hub_dag(p, n, seed) grows a DAG by preferential attachment and
# draws n observations from the linear Gaussian model on it:
#   - nodes arrive one at a time (the arrival order is the causal order);
#     each new node takes 1 to 4 parents (uniformly, at most the nodes
#     already there) among the earlier nodes, drawn without replacement with
#     probability proportional to their degree (parents plus children) plus
#     one, so that early nodes gather many children: at p = 200 the largest
#     hubs have 20 to 40 children;
#   - arc weights of either sign, their size uniform on [0.2, 1.5];
#   - each node is the weighted sum of its parents plus normal noise whose
#     standard deviation is uniform on [0.5, 2];
#   - the columns are neither centred nor scaled (their spreads differ by
#     orders of magnitude along the hubs' descendants) and come in a random
#     order, named X1..Xp after their place, so that neither their order nor
#     their names say anything about the graph.
# R's generator is seeded with `seed` (default kinds), so the same arguments
# give the same data on every machine and in every library version; the
# caller's random stream is put back afterwards.
# Returns list(data = n x p matrix, adjacency = p x p 0/1 matrix of the true
# graph, dimnames the node names, and weights = p x p matrix of the arc
# weights, sd = noise standard deviations by node).
simulate_hub_dag <- function(p, n, seed = 1) {
  stopifnot(p >= 2, n >= 2)
  old <- if (exists(".Random.seed", envir = globalenv())) get(".Random.seed", envir = globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else
    assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  weights <- matrix(0, p, p)
  degree <- numeric(p)
  noise <- stats::runif(p, 0.5, 2)
  data <- matrix(0, n, p)
  data[, 1] <- stats::rnorm(n, sd = noise[1])
  for (k in seq_len(p)[-1]) {
    m <- min(k - 1L, sample.int(4L, 1L))
    earlier <- seq_len(k - 1L)
    parents <- if (k == 2L) 1L else sample(earlier, m, prob = degree[earlier] + 1)
    w <- stats::runif(m, 0.2, 1.5) * sample(c(-1, 1), m, replace = TRUE)
    weights[parents, k] <- w
    degree[parents] <- degree[parents] + 1
    degree[k] <- m
    data[, k] <- drop(data[, parents, drop = FALSE] %*% w) + stats::rnorm(n, sd = noise[k])
  }
  shuffle <- sample.int(p)
  data <- data[, shuffle, drop = FALSE]
  weights <- weights[shuffle, shuffle, drop = FALSE]
  nodes <- paste0("X", seq_len(p))
  adjacency <- (weights != 0) * 1L
  dimnames(adjacency) <- dimnames(weights) <- list(nodes, nodes)
  colnames(data) <- nodes
  list(data = data, adjacency = adjacency, weights = weights,
       sd = stats::setNames(noise[shuffle], nodes))
}
