# The score's relation to the usual BIC, as the package help page states it:
# BIC(lm()) of a node = its score + n (1 + log(2 pi)) + 2 log(n).

test_that("a node's score is BIC() of its lm() regression less a constant of n", {
  set.seed(12)
  cases <- list(list(n = 30, parents = 0), list(n = 30, parents = 2),
                list(n = 200, parents = 1), list(n = 200, parents = 3))
  for (case in cases) {
    x <- matrix(rnorm(case$n * 4), case$n, 4, dimnames = list(NULL, c("y", "a", "b", "c")))
    x[, "y"] <- x[, "y"] + x[, 2:4] %*% c(0.5, -0.3, 0.2)
    parents <- c("a", "b", "c")[seq_len(case$parents)]
    adj <- matrix(0L, 4, 4, dimnames = list(colnames(x), colnames(x)))
    adj[parents, "y"] <- 1L
    ours <- score_dag(adj, x)$node_score[["y"]]
    model <- lm(reformulate(c("1", parents), "y"), data = as.data.frame(x))
    constant <- case$n * (1 + log(2 * pi)) + 2 * log(case$n)
    expect_equal(BIC(model) - ours, constant, tolerance = 1e-9,
                 info = sprintf("n = %d, %d parents", case$n, case$parents))
  }
})

test_that("a graph's score differences are BIC() differences", {
  d <- ecology[1:120, ]
  graphs <- list(ecology_truth, "[rainfall][sunlight][soil_moisture][fungi][plant_growth][herbivores][predators]",
                 data.frame(from = c("fungi", "plant_growth"), to = c("soil_moisture", "herbivores")))
  bic <- vapply(graphs, function(g) {
    adj <- quillet:::as_adjacency(g, names(d), "graph")
    sum(vapply(names(d), function(node) {
      parents <- rownames(adj)[adj[, node] == 1]
      BIC(lm(reformulate(c("1", parents), node), data = d))
    }, 0))
  }, 0)
  ours <- vapply(graphs, function(g) score_dag(g, d)$score, 0)
  expect_equal(diff(ours), diff(bic), tolerance = 1e-9)
})
