# Simulated Gaussian DAG data for the benchmark.
#
# simulate_gaussian_dag(p, n, in_degree = 2, seed = 1) draws a random DAG over
# p nodes and n observations from the linear Gaussian model on it:
#   - a random topological order of the nodes (a permutation, so that the
#     column order of the data says nothing about the graph);
#   - every pair of nodes, earlier -> later in that order, is an arc with
#     probability 2 * in_degree / (p - 1), so a node has in_degree parents on
#     average and the graph has about in_degree * p arcs;
#   - arc weights uniform on [-1, -0.5] U [0.5, 1];
#   - each node is the weighted sum of its parents plus standard normal noise,
#     then centred and scaled to unit standard deviation, so that variances do
#     not grow along long chains of a large graph.
# R's generator is seeded with `seed` (default kind), so the same arguments
# give the same data on every machine and in every library version.
# Returns list(data = n x p matrix with columns V1..Vp, adjacency = p x p 0/1).
simulate_gaussian_dag <- function(p, n, in_degree = 2, seed = 1) {
  stopifnot(p >= 2, n >= 2, in_degree >= 0)
  set.seed(seed)
  order <- sample.int(p)
  prob <- min(1, 2 * in_degree / (p - 1))
  adj <- matrix(0L, p, p)
  data <- matrix(0, n, p)
  for (k in seq_len(p)) {
    j <- order[k]
    earlier <- order[seq_len(k - 1)]
    parents <- earlier[stats::runif(length(earlier)) < prob]
    x <- stats::rnorm(n)
    if (length(parents)) {
      w <- stats::runif(length(parents), 0.5, 1) * sample(c(-1, 1), length(parents), TRUE)
      x <- x + drop(data[, parents, drop = FALSE] %*% w)
      adj[parents, j] <- 1L
    }
    data[, j] <- (x - mean(x)) / stats::sd(x)
  }
  nodes <- paste0("V", seq_len(p))
  dimnames(adj) <- list(nodes, nodes)
  colnames(data) <- nodes
  list(data = data, adjacency = adj)
}
