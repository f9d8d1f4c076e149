# The bundled example data and the network it was simulated from.

test_that("the data set and the CSV file hold the same observations", {
  csv <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
  expect_identical(dim(ecology), c(400L, 7L))
  expect_equal(csv, ecology)
})

test_that("the true network is a DAG over the columns whose coefficients lm() recovers", {
  nodes <- names(ecology)
  adj <- matrix(0L, 7, 7, dimnames = list(nodes, nodes))
  expect_true(all(c(ecology_truth$from, ecology_truth$to) %in% nodes))
  adj[cbind(ecology_truth$from, ecology_truth$to)] <- 1L
  expect_true(is_acyclic(adj))
  # The columns are in a causal order of the network, so the columns before a
  # node are not its descendants.  Regressed on all of them, a node depends on
  # its true parents with their coefficients, and on nothing else.
  expect_identical(vapply(seq_len(7), function(j) all(adj[-seq_len(j - 1), j] == 0), NA),
                   rep(TRUE, 7))
  for (j in 2:7) {
    node <- nodes[j]
    fit <- summary(lm(ecology[[node]] ~ ., data = ecology[nodes[seq_len(j - 1)]]))$coefficients
    arcs <- ecology_truth[ecology_truth$to == node, ]
    z <- (fit[arcs$from, "Estimate"] - arcs$coefficient) / fit[arcs$from, "Std. Error"]
    expect_true(all(abs(z) < 4), info = node)
    others <- setdiff(nodes[seq_len(j - 1)], arcs$from)
    expect_true(all(abs(fit[others, "t value"]) < 4), info = node)
  }
  # A true parent set explains its child: every coefficient is far from 0.
  for (k in seq_len(nrow(ecology_truth))) {
    arcs <- ecology_truth[ecology_truth$to == ecology_truth$to[k], ]
    fit <- summary(lm(ecology[[ecology_truth$to[k]]] ~ ., data = ecology[arcs$from]))$coefficients
    expect_gt(abs(fit[ecology_truth$from[k], "t value"]), 5)
  }
})
