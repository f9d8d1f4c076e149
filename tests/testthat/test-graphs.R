# Graph forms, scores of given graphs, equivalence classes, comparisons.

nodes4 <- c("a", "b", "c", "d")
# a -> b, a -> c, b -> d <- c: a v-structure at d below two reversible arcs.
g4 <- graph_from_arcs(nodes4, "a>b a>c b>d c>d")
d4 <- graph_simulate(g4, 300, seed = 3)

# The same graph g4 written in every accepted form.
graph_forms <- function() {
  perm <- c(3, 1, 4, 2)
  forms <- list(
    "named matrix, permuted" = g4[perm, perm],
    "unnamed matrix by position" = unname(g4),
    "logical matrix" = g4 == 1L,
    "from/to table" = data.frame(from = c("a", "a", "b", "c"), to = c("b", "c", "d", "d")),
    "to/from columns swapped" = data.frame(to = c("b", "c", "d", "d"), from = c("a", "a", "b", "c")),
    "factor columns, extra column" = data.frame(weight = 1:4, to = factor(c("b", "c", "d", "d")),
                                                from = factor(c("a", "a", "b", "c"))),
    "character matrix by names" = cbind(to = c("b", "c", "d", "d"), from = c("a", "a", "b", "c")),
    "unnamed character matrix" = cbind(c("a", "a", "b", "c"), c("b", "c", "d", "d")),
    "model string" = "[a][b|a] [c|a][d|c:b]",
    "fitted network" = learn_dag(d4, start = g4, max_steps = 1, threshold = 1e12),
    "fitted parameters" = fit_dag(g4, d4),
    "bnlearn network" = graph_bn(nodes4, rbind(c("a", "b"), c("a", "c"), c("b", "d"),
                                               c("c", "d"))),
    "fitted bnlearn network" = graph_bn_fit(g4, d4)
  )
  if (requireNamespace("igraph", quietly = TRUE)) {
    forms[["igraph"]] <- igraph::graph_from_adjacency_matrix(g4[perm, perm])
  }
  forms
}

test_that("every graph form gives the same result in every function that takes a graph", {
  ref_score <- score_dag(g4, d4)$score
  ref_class <- cpdag(g4)$adjacency
  ref_start <- learn_dag(d4, start = g4)$adjacency
  ref_white <- learn_dag(d4, whitelist = g4)$adjacency
  ref_black <- learn_dag(d4, blacklist = g4)$adjacency
  for (name in names(graph_forms())) {
    form <- graph_forms()[[name]]
    expect_identical(quillet:::as_adjacency(form, nodes4, "g"), g4, label = name)
    expect_identical(score_dag(form, d4)$score, ref_score, label = name)
    expect_identical(learn_dag(d4, start = form)$adjacency, ref_start, label = name)
    expect_identical(learn_dag(d4, whitelist = form)$adjacency, ref_white, label = name)
    expect_identical(learn_dag(d4, blacklist = form)$adjacency, ref_black, label = name)
    expect_identical(consensus_dag(list(g4, form))$adjacency, g4, label = name)
    expect_identical(unname(compare_dags(form, g4)$counts), c(4L, 0L, 0L, 0L), label = name)
    expect_identical(compare_dags(g4, form)$shd, 0L, label = name)
    # Read without a node set, a form uses the nodes it names (V1, V2, ...
    # for an unnamed matrix, by position).
    own <- quillet:::as_adjacency(form, NULL, "g")
    at <- if (all(nodes4 %in% rownames(own))) nodes4 else paste0("V", 1:4)
    expect_identical(unname(own[at, at]), unname(g4), label = name)
    # bnlearn, when loaded, answers cpdag() and modelstring() for its own
    # objects.
    if (quillet:::is_bn(form) && isNamespaceLoaded("bnlearn")) next
    expect_identical(unname(cpdag(form)$adjacency[at, at]), unname(ref_class), label = name)
    expect_identical(unname(quillet:::as_adjacency(modelstring(form), rownames(own))),
                     unname(own), label = name)
  }
})

test_that("a fitted network converts to its named adjacency, igraph and model string and back", {
  fit <- learn_dag(d4)
  expect_identical(as.matrix(fit), fit$adjacency)
  expect_identical(dimnames(as.matrix(fit)), list(nodes4, nodes4))
  expect_identical(learn_dag(d4, start = fit)$adjacency, fit$adjacency)
  set.seed(4)
  for (trial in 1:30) {
    # Spaces inside node names survive; spaces around brackets do not matter.
    nodes <- sample(c(letters, LETTERS, "soil moisture", "x y z"), sample(1:9, 1))
    g <- graph_random_dag(nodes)
    expect_identical(quillet:::as_adjacency(modelstring(g), nodes), g)
    spaced <- gsub("([][|:])", " \\1 ", modelstring(g))
    expect_identical(quillet:::as_adjacency(spaced, nodes), g, label = spaced)
  }
  skip_if_not_installed("igraph")
  ig <- igraph::as.igraph(fit)
  expect_true(igraph::is_directed(ig))
  expect_identical(quillet:::as_adjacency(ig, nodes4), fit$adjacency)
  cons <- consensus_dag(list(fit, fit))
  expect_identical(quillet:::as_adjacency(igraph::as.igraph(cons), nodes4), fit$adjacency)
})

test_that("from/to tables are read by their column names, and refused without them", {
  d <- graph_simulate(graph_from_arcs(c("rain", "pred", "x"), "rain>x"), 100)
  fit <- learn_dag(d, whitelist = data.frame(to = "rain", from = "pred"))
  expect_identical(fit$adjacency["pred", "rain"], 1L)
  expect_identical(fit$adjacency["rain", "pred"], 0L)
  # Node numbers, in a data frame or a numeric matrix, count by column of `data`.
  by_number <- graph_from_arcs(names(d), "pred>rain")
  expect_identical(quillet:::as_adjacency(data.frame(to = 1, from = 2), names(d)), by_number)
  expect_identical(quillet:::as_adjacency(cbind(to = 1, from = 2), names(d)), by_number)
  expect_error(learn_dag(d, whitelist = data.frame(a = "rain", b = "pred")),
               "`whitelist` must have columns named `from` and `to` (it has `a`, `b`)", fixed = TRUE)
  expect_error(learn_dag(d, blacklist = cbind(source = "rain", to = "pred")),
               "`blacklist` must have columns named `from` and `to`", fixed = TRUE)
  expect_error(learn_dag(d, start = data.frame(from = "rain")),
               "`start` must have columns named `from` and `to`", fixed = TRUE)
})

test_that("graphs that are not DAGs over the right nodes are refused with their reason", {
  m <- g4
  rownames(m) <- c("b", "a", "c", "d")
  cyc <- g4
  cyc["d", "a"] <- 1L
  cases <- list(
    list(quote(score_dag(m, d4)), "the row names of `graph` differ from its column names"),
    list(quote(score_dag(g4[1:3, 1:3], d4)), "`graph` lacks node `d`"),
    list(quote(score_dag(graph_from_arcs(c(nodes4, "e")), d4)),
         "`graph` has node `e`, which is not a column of `data`"),
    list(quote(score_dag(matrix(0, 3, 3), d4)), "must be a 4 x 4 adjacency matrix"),
    list(quote(score_dag(g4 * 2L, d4)), "`graph` must hold only 0 and 1"),
    list(quote(score_dag(cyc, d4)), "`graph` has a directed cycle through `a`"),
    list(quote(score_dag(diag(4), d4)), "`graph` has an arc from `a` to itself"),
    list(quote(score_dag("[a][b|z][c][d]", d4)), "names parent `z`, which has no bracket of its own"),
    list(quote(score_dag("[a][b|a][b][c][d]", d4)), "gives node `b` more than one bracket"),
    list(quote(score_dag("[a][b|a]x[c][d]", d4)), "is not a model string"),
    list(quote(score_dag("[a][b|a:][c][d]", d4)), "has an empty parent in `[b|a:]`"),
    list(quote(score_dag(list(1), d4)), "`graph` must be a fitted network, an adjacency matrix"),
    list(quote(cpdag(cyc)), "`graph` has a directed cycle"),
    list(quote(score_dag(cpdag(g4), d4)), "is an equivalence class with undirected edges"),
    list(quote(compare_dags(g4, graph_from_arcs(c("a", "b", "c")))), "`true` lacks node `d`"),
    list(quote(compare_dags(cyc, g4)), "`learned` has a directed cycle"),
    list(quote(modelstring(graph_from_arcs(c("a:1", "b")))), "node `a:1` has a character"),
    list(quote(learn_dag(d4, start = data.frame(from = "a", to = "e"))),
         "`start` has an arc from `a` to `e`, but `e` is not a column of `data`")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("score_dag equals the sum of lm()-based BIC and log-likelihood node scores", {
  # R's BIC() counts the intercept and the residual variance among the
  # parameters and the constants of the Gaussian likelihood; learn_dag's scale
  # drops both: n log(RSS/n) + (number of parents) log(n).
  lm_node <- function(data, node, parents, penalised) {
    f <- stats::reformulate(if (length(parents)) parents else "1", response = node)
    fit <- stats::lm(f, data = data)
    n <- nrow(data)
    base <- -2 * as.numeric(stats::logLik(fit)) - n * (log(2 * pi) + 1)
    if (penalised) stats::BIC(fit) - n * (log(2 * pi) + 1) - 2 * log(n) else base
  }
  graphs <- list(empty = graph_from_arcs(nodes4), truth = g4,
                 complete = graph_from_arcs(nodes4, "a>b a>c a>d b>c b>d c>d"),
                 wrong = graph_from_arcs(nodes4, "d>a c>a b>c"))
  for (name in names(graphs)) {
    g <- graphs[[name]]
    for (score in c("bic", "loglik")) {
      s <- score_dag(g, d4, score = score)
      oracle <- vapply(nodes4, function(v) lm_node(d4, v, nodes4[g[, v] == 1L], score == "bic"), 0)
      expect_equal(s$node_score, oracle, tolerance = 1e-9, label = paste(name, score))
      expect_equal(s$score, sum(oracle), tolerance = 1e-9, label = paste(name, score))
    }
  }
  # Standardised data: the same oracle on data scaled to unit variance.
  oracle <- vapply(nodes4, function(v) {
    lm_node(as.data.frame(scale(d4)), v, nodes4[g4[, v] == 1L], TRUE)
  }, 0)
  expect_equal(score_dag(g4, d4, standardize = TRUE)$node_score, oracle, tolerance = 1e-8)
  fit <- learn_dag(d4)
  expect_equal(score_dag(fit, d4)$score, fit$score, tolerance = 1e-12)
  expect_output(print(score_dag(g4, d4)), "bic score of a network over 4 nodes")
})

test_that("cpdag and compare_dags agree with hand-derived classes of small graphs", {
  abc <- c("A", "B", "C")
  abcd <- c("A", "B", "C", "D")
  # `directed` lists the compelled arcs, `undirected` the reversible ones.
  classes <- list(
    list(name = "chain", g = "[A][B|A][C|B]", directed = "", undirected = "A>B B>C"),
    list(name = "fork", g = "[B][A|B][C|B]", directed = "", undirected = "B>A B>C"),
    list(name = "v-structure", g = "[A][B][C|A:B]", directed = "A>C B>C", undirected = ""),
    list(name = "complete triangle", g = "[A][B|A][C|A:B]", directed = "", undirected = "A>B A>C B>C"),
    list(name = "compelled below a v-structure", g = "[A][B][C|A:B][D|C]",
         directed = "A>C B>C C>D", undirected = ""),
    list(name = "reversible arc next to a compelled one", g = "[A][B|A][D][C|B:D]",
         directed = "B>C D>C", undirected = "A>B"),
    list(name = "shielded collider stays reversible", g = "[A][B|A][C|A:B][D|C]",
         directed = "", undirected = "A>B A>C B>C C>D")
  )
  for (cl in classes) {
    cp <- cpdag(cl$g)
    nodes <- cp$nodes
    expected <- graph_from_arcs(nodes, cl$directed) + graph_from_arcs(nodes, cl$undirected) +
      t(graph_from_arcs(nodes, cl$undirected))
    expect_identical(cp$adjacency, expected, label = cl$name)
    expect_identical(sum(cp$arcs$directed), sum(graph_from_arcs(nodes, cl$directed)), label = cl$name)
  }
  expect_output(print(cpdag("[A][B|A][D][C|B:D]")), "A -- B")
  expect_output(print(cpdag("[A][B|A][D][C|B:D]")), "D -> C")

  comparisons <- list(
    list(name = "identical", learned = "[A][B|A][C|B]", true = "[A][B|A][C|B]",
         counts = c(2, 0, 0, 0), shd = 0, shd_dag = 0),
    list(name = "chain reversed: same class", learned = "[C][B|C][A|B]", true = "[A][B|A][C|B]",
         counts = c(0, 2, 0, 0), shd = 0, shd_dag = 2),
    list(name = "v-structure learned as a chain", learned = "[A][C|A][B|C]", true = "[A][B][C|A:B]",
         counts = c(1, 1, 0, 0), shd = 2, shd_dag = 1),
    list(name = "nothing learned", learned = "[A][B][C]", true = "[A][B|A][C|B]",
         counts = c(0, 0, 0, 2), shd = 2, shd_dag = 2),
    list(name = "one false arc closes a v-structure", learned = "[A][B][C|A:B]",
         true = "[A][B][C|A]", counts = c(1, 0, 1, 0), shd = 2, shd_dag = 1),
    list(name = "reversed compelled arc", learned = "[A][B][D][C|A:B:D]", true = "[A][B][C|A:B][D|C]",
         counts = c(2, 1, 0, 0), shd = 1, shd_dag = 1)
  )
  for (cs in comparisons) {
    cmp <- compare_dags(cs$learned, cs$true)
    expect_identical(unname(cmp$counts), as.integer(cs$counts), label = cs$name)
    expect_identical(cmp$shd, as.integer(cs$shd), label = cs$name)
    expect_identical(cmp$shd_dag, as.integer(cs$shd_dag), label = cs$name)
    expect_identical(nrow(cmp$arcs), as.integer(sum(cs$counts)), label = cs$name)
  }
  expect_output(print(compare_dags("[A][C|A][B|C]", "[A][B][C|A:B]")), "reversed: C -> B")
})

test_that("cpdag matches the class enumerated by brute force, and covered reversals keep it", {
  set.seed(8)
  for (trial in 1:40) {
    nodes <- sample(LETTERS, sample(2:6, 1))
    g <- graph_random_dag(nodes, density = 0.5)
    cp <- cpdag(g)$adjacency
    expect_identical(cp, graph_class_by_enumeration(g), label = modelstring(g))
    # Reversing a covered arc (the head's other parents are the tail's
    # parents) gives an equivalent DAG, which must have the same class.
    arcs <- which(g == 1L, arr.ind = TRUE)
    for (k in seq_len(nrow(arcs))) {
      x <- arcs[k, 1]
      y <- arcs[k, 2]
      pa_y <- setdiff(which(g[, y] == 1L), x)
      if (setequal(pa_y, which(g[, x] == 1L))) {
        h <- g
        h[x, y] <- 0L
        h[y, x] <- 1L
        expect_identical(cpdag(h)$adjacency, cp, label = paste(modelstring(g), "covered", k))
      }
    }
  }
})

test_that("summary of a fitted network lists parents, children and compelled arcs", {
  fit <- learn_dag(d4, start = g4, max_steps = 1, threshold = 1e12)
  s <- summary(fit)
  expect_identical(s$nodes$parents, c("", "a", "a", "b, c"))
  expect_identical(s$nodes$children, c("b, c", "d", "d", ""))
  expect_identical(s$nodes$compelled_in, c(0, 0, 0, 2))
  expect_identical(s$n_compelled, 2L)
  expect_equal(sum(s$nodes$node_score), fit$score)
  expect_output(print(s), "4 arcs, 2 of them compelled")
  cmp <- summary(compare_dags(fit, "[a][b|a][c|a][d|b]"))
  expect_identical(cmp[c("true", "false", "missing", "precision", "recall")],
                   c(true = 3, false = 1, missing = 0, precision = 0.75, recall = 1))
})

test_that("score_dag reports a regression that cannot be solved as NA, never as a stand-in", {
  set.seed(12)
  x1 <- rnorm(50)
  d <- data.frame(x1, x2 = x1 + rnorm(50), dup = x1)
  expect_warning(s <- score_dag("[x1][dup][x2|x1:dup]", d), "node score NA for `x2`")
  expect_true(is.na(s$node_score[["x2"]]))
  expect_true(is.na(s$score))
  expect_true(all(is.finite(s$node_score[c("x1", "dup")])))
})
