# Graphs of the other tools users have: bnlearn's networks read from their
# documented fields, and igraph graphs for every graph the package returns.

interop_nodes <- c("a", "b", "c", "d")
# a -> b -> d <- c: a v-structure at d, below the reversible arc a - b.
interop_dag <- graph_from_arcs(interop_nodes, "a>b b>d c>d")

test_that("bnlearn networks are read from `nodes` and `arcs`, undirected arcs as a class", {
  bn <- graph_bn(interop_nodes, rbind(c("a", "b"), c("b", "d"), c("c", "d")))
  expect_identical(quillet:::as_adjacency(bn), interop_dag)
  expect_identical(modelstring(bn), "[a][b|a][c][d|b:c]")
  expect_identical(cpdag(bn), cpdag(interop_dag))
  # Its equivalence class, as bnlearn lists one: a - b both ways.
  pdag <- graph_bn(interop_nodes, rbind(c("a", "b"), c("b", "a"), c("b", "d"), c("c", "d")))
  expect_identical(cpdag(pdag), cpdag(interop_dag))
  written <- quillet:::as_adjacency(modelstring(pdag), interop_nodes)
  expect_identical(cpdag(written)$adjacency, cpdag(interop_dag)$adjacency)
  # Isolated nodes come from `nodes`, not from the arcs.
  lone <- graph_bn(c("a", "b", "z"), rbind(c("a", "b")))
  expect_identical(rownames(cpdag(lone)$adjacency), c("a", "b", "z"))
  d <- graph_simulate(interop_dag, 100)
  cases <- list(
    list(quote(score_dag(pdag, d)), "`graph` is a bnlearn network with undirected arcs (`a` - `b`)"),
    list(quote(learn_dag(d, start = pdag)), "`start` is a bnlearn network with undirected arcs"),
    list(quote(fit_dag(structure(list(), class = c("bn.fit", "bn.fit.gnet")), d)),
         "`graph` is a fitted bnlearn network (`bn.fit`); pass its structure"),
    list(quote(score_dag(structure(list(nodes = list()), class = "bn"), d)),
         "`graph` is of class `bn` but lacks the fields of a bnlearn network"),
    list(quote(cpdag(graph_bn(c("a", "b"), rbind(c("a", "q"))))),
         "`graph` has an arc from `a` to `q`, but `q` is not a node of it")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("every graph the package returns converts to an igraph graph with its attributes", {
  skip_if_not_installed("igraph")
  d <- graph_simulate(interop_dag, 300, seed = 4)
  fit <- learn_dag(d)
  g <- igraph::as.igraph(fit)
  expect_identical(igraph::V(g)$name, interop_nodes)
  expect_identical(quillet:::as_adjacency(g, interop_nodes), fit$adjacency)
  # The class: compelled arcs directed, the reversible edge once, undirected.
  cls <- cpdag(interop_dag)
  gc <- igraph::as.igraph(cls)
  ends <- igraph::ends(gc, igraph::E(gc))
  expect_identical(paste(ends[, 1], ends[, 2], igraph::E(gc)$directed),
                   paste(cls$arcs$from, cls$arcs$to, cls$arcs$directed))
  expect_identical(sum(!igraph::E(gc)$directed), 1L)
  expect_identical(igraph::E(gc)$arrow.mode, ifelse(cls$arcs$directed, 2, 0))
  # A consensus carries its scores and shares.
  set.seed(2)
  cons <- consensus_dag(bootstrap_dags(d, 10, progress = FALSE), threshold = 0.3)
  gk <- igraph::as.igraph(cons)
  ends <- igraph::ends(gk, igraph::E(gk))
  expect_identical(ends[, 1], cons$arcs$from)
  expect_identical(ends[, 2], cons$arcs$to)
  for (a in c("score", "forward", "backward", "whitelisted")) {
    expect_identical(igraph::edge_attr(gk, a), cons$arcs[[a]], info = a)
  }
  expect_identical(quillet:::as_adjacency(gk, interop_nodes), cons$adjacency)
  # A graph with no arcs keeps its nodes.
  empty <- igraph::as.igraph(learn_dag(d, blacklist = matrix(1L - diag(4), 4, 4,
                                                             dimnames = list(interop_nodes, interop_nodes))))
  expect_equal(igraph::vcount(empty), 4)
  expect_equal(igraph::ecount(empty), 0)
})
