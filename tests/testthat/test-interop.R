# Graphs of the other tools users have: bnlearn's networks and fitted
# networks read from their documented fields, bnlearn's functions answering
# for its objects whichever package is attached last (against a stand-in
# bnlearn built here), and igraph graphs for every graph the package returns.

interop_nodes <- c("a", "b", "c", "d")
# a -> b -> d <- c: a v-structure at d, below the reversible arc a - b.
interop_dag <- graph_from_arcs(interop_nodes, "a>b b>d c>d")

test_that("bnlearn networks are read from `nodes` and `arcs`, undirected arcs as a class", {
  bn <- graph_bn(interop_nodes, rbind(c("a", "b"), c("b", "d"), c("c", "d")))
  expect_identical(quillet:::as_adjacency(bn), interop_dag)
  # Its equivalence class, as bnlearn lists one: a - b both ways.
  pdag <- graph_bn(interop_nodes, rbind(c("a", "b"), c("b", "a"), c("b", "d"), c("c", "d")))
  expect_identical(cpdag(quillet:::dag_of_graph(pdag, "g"))$adjacency,
                   cpdag(interop_dag)$adjacency)
  # Isolated nodes come from `nodes`, not from the arcs.
  lone <- graph_bn(c("a", "b", "z"), rbind(c("a", "b")))
  expect_identical(rownames(quillet:::as_adjacency(lone)), c("a", "b", "z"))
  d <- graph_simulate(interop_dag, 100)
  cases <- list(
    list(quote(score_dag(pdag, d)), "`graph` is a bnlearn network with undirected arcs (`a` - `b`)"),
    list(quote(learn_dag(d, start = pdag)), "`start` is a bnlearn network with undirected arcs"),
    list(quote(fit_dag(structure(list(), class = c("bn.fit", "bn.fit.gnet")), d)),
         "`graph` is of class `bn.fit` but lacks the fields of a fitted bnlearn network"),
    list(quote(score_dag(structure(list(nodes = list()), class = "bn"), d)),
         "`graph` is of class `bn` but lacks the fields of a bnlearn network"),
    list(quote(score_dag(graph_bn(c("a", "b"), rbind(c("a", "q"))), d)),
         "`graph` has an arc from `a` to `q`, but `q` is not a node of it"),
    list(quote(cpdag(interop_dag, wlbl = TRUE)),
         "`wlbl` applies to bnlearn's cpdag(), which reads only bnlearn networks")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("without bnlearn, cpdag() and modelstring() read its networks themselves", {
  skip_if(isNamespaceLoaded("bnlearn"), "bnlearn answers for its own objects")
  bn <- graph_bn(interop_nodes, rbind(c("a", "b"), c("b", "d"), c("c", "d")))
  pdag <- graph_bn(interop_nodes, rbind(c("a", "b"), c("b", "a"), c("b", "d"), c("c", "d")))
  expect_identical(modelstring(bn), "[a][b|a][c][d|b:c]")
  expect_identical(cpdag(bn), cpdag(interop_dag))
  expect_identical(cpdag(x = bn), cpdag(interop_dag))
  expect_identical(cpdag(pdag), cpdag(interop_dag))
  written <- quillet:::as_adjacency(modelstring(pdag), interop_nodes)
  expect_identical(cpdag(written)$adjacency, cpdag(interop_dag)$adjacency)
  fitted <- graph_bn_fit(interop_dag, graph_simulate(interop_dag, 50))
  expect_identical(modelstring(fitted), modelstring(interop_dag))
  expect_identical(cpdag(fitted), cpdag(interop_dag))
})

test_that("a fitted bnlearn network is a graph everywhere and converts with its own parameters", {
  d <- graph_simulate(interop_dag, 200, seed = 3)
  ml <- graph_bn_fit(interop_dag, d, sd = vapply(interop_nodes, function(v) {
    parents <- interop_nodes[interop_dag[, v] == 1L]
    sqrt(mean(residuals(lm(reformulate(c("1", parents), v), data = d))^2))
  }, 0))
  # Its graph, read from the parents of its nodes, in every function.
  expect_identical(quillet:::as_adjacency(ml), interop_dag)
  expect_identical(score_dag(ml, d)$score, score_dag(interop_dag, d)$score)
  expect_identical(compare_dags(ml, interop_dag)$shd, 0L)
  expect_identical(consensus_dag(list(ml, interop_dag))$adjacency, interop_dag)
  expect_identical(fit_dag(ml, d)$coefficients, fit_dag(interop_dag, d)$coefficients)
  # Converted without data: with maximum-likelihood sds it is fit_dag()'s fit.
  ours <- fit_dag(interop_dag, d)
  converted <- fit_dag(ml)
  expect_s3_class(converted, "quillet_fit")
  for (field in c("nodes", "adjacency", "n")) {
    expect_identical(converted[[field]], ours[[field]], info = field)
  }
  for (field in c("coefficients", "parameters", "arcs", "residuals")) {
    expect_equal(converted[[field]], ours[[field]], tolerance = 1e-10, info = field,
                 check.attributes = FALSE)
  }
  # With the unbiased sds of lm(), the density is the one those sds give:
  # every node normal around its regression with bnlearn's sd.
  unbiased <- graph_bn_fit(interop_dag, d)
  conv <- fit_dag(unbiased)
  expect_equal(conv$parameters$sd, unname(vapply(unbiased, `[[`, 0, "sd")))
  new <- graph_simulate(interop_dag, 20, seed = 9)
  by_hand <- sum(vapply(interop_nodes, function(v) {
    node <- unbiased[[v]]
    b <- node$coefficients
    mean <- b[[1]] + as.matrix(new[node$parents]) %*% b[node$parents]
    sum(dnorm(new[[v]], mean, node$sd, log = TRUE))
  }, 0))
  expect_equal(as.numeric(logLik(conv, newdata = new)), by_hand, tolerance = 1e-12)
  # A network without residuals converts too, its in-sample figures unknown.
  bare <- unclass(unbiased)
  bare <- lapply(bare, function(v) {
    v$residuals <- NULL
    v$fitted.values <- NULL
    v
  })
  bare <- structure(bare, class = c("bn.fit", "bn.fit.gnet"))
  expect_true(is.na(fit_dag(bare)$n))
  expect_equal(predict(fit_dag(bare), new, node = "d"), predict(conv, new, node = "d"))
  expect_match(capture.output(print(fit_dag(bare)))[1],
               "with the parameters of a fitted bnlearn network: 4 nodes", fixed = TRUE)
  # Without data, causal_effect() takes its parameters as a fitted network's.
  expect_identical(causal_effect(bare, "a", c("b", "d")), causal_effect(conv, "a", c("b", "d")))
  expect_error(conditional(bare, "d"), "`fit` is a fitted bnlearn network: convert it with fit_dag")
  # Refusals name the node and what is wrong.
  discrete <- unbiased
  discrete$c <- structure(list(node = "c", parents = character(0), children = "d",
                               prob = c(x = 0.5, y = 0.5)), class = "bn.fit.dnode")
  misnamed <- unbiased
  names(misnamed$d$coefficients)[2] <- "q"
  cases <- list(
    list(quote(fit_dag(discrete)), "`graph` node `c` is not a Gaussian node"),
    list(quote(fit_dag(misnamed)),
         "`graph` node `d` must have one coefficient named \"(Intercept)\" and one named by each")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

# The script a bnlearn user runs, in a child R session with the stand-in
# bnlearn and quillet attached in the order given: bnlearn's functions on
# bnlearn's objects, and what bnlearn's own functions (called as
# bnlearn::) give for them, side by side.
beside_script <- function(first, second) {
  c(sprintf("suppressPackageStartupMessages({library(%s); library(%s)})", first, second),
    "a <- model2network('[a][b|a][c][d|b:c]')",
    "b <- model2network('[a][b][c|a:b][d|c]')",
    "set.seed(1)",
    "d <- data.frame(a = rnorm(60), b = rnorm(60), c = rnorm(60))",
    "d$d <- d$b + d$c + rnorm(60)",
    "fitted <- bn.fit(a, d)",
    "result <- list(",
    "  answered = environmentName(environment(cpdag)),",
    "  script = list(shd = shd(cpdag(a), cpdag(b)), cextend = cextend(cpdag(a)),",
    "                cpdag_fit = cpdag(fitted), cpdag_x = cpdag(x = a),",
    "                cpdag_wlbl = cpdag(a, wlbl = TRUE), string = modelstring(a),",
    "                string_fit = modelstring(fitted)),",
    "  own = list(shd = bnlearn::shd(bnlearn::cpdag(a), bnlearn::cpdag(b)),",
    "             cextend = bnlearn::cextend(bnlearn::cpdag(a)),",
    "             cpdag_fit = bnlearn::cpdag(fitted), cpdag_x = bnlearn::cpdag(x = a),",
    "             cpdag_wlbl = bnlearn::cpdag(a, wlbl = TRUE),",
    "             string = bnlearn::modelstring(a), string_fit = bnlearn::modelstring(fitted)),",
    "  # quillet's own functions on bnlearn's objects, called by their full names.",
    "  quillet = list(score = quillet::score_dag(fitted, d)$score,",
    "                 by_graph = quillet::score_dag('[a][b|a][c][d|b:c]', d)$score,",
    "                 class = class(quillet::cpdag(quillet::learn_dag(d))),",
    "                 sd = quillet::fit_dag(fitted)$parameters$sd,",
    "                 bn_sd = vapply(fitted, function(v) v$sd, 0)))")
}

test_that("a bnlearn script gives bnlearn's results with quillet attached before or after it", {
  home <- system.file(package = "quillet")
  skip_if(!file.exists(file.path(home, "Meta", "package.rds")), "needs the installed package")
  standin <- standin_bnlearn_library()
  skip_if(is.null(standin$lib), paste("the stand-in bnlearn could not be built:", standin$error))
  runs <- list(quillet_last = c("bnlearn", "quillet"), bnlearn_last = c("quillet", "bnlearn"))
  results <- lapply(runs, function(order) {
    run_beside_bnlearn(beside_script(order[1], order[2]), standin$lib, dirname(home))
  })
  # The masking did happen: the package attached last answered cpdag().
  expect_identical(results$quillet_last$answered, "quillet")
  expect_identical(results$bnlearn_last$answered, "bnlearn")
  for (name in names(results)) {
    got <- results[[name]]
    # Every call of the script returns what bnlearn's own function returns.
    expect_identical(got$script, got$own, info = name)
    expect_s3_class(got$script$cextend, "bn")
    expect_identical(got$script$cextend$learning$algo, "cextend")
    expect_identical(got$script$cpdag_wlbl$learning$args$wlbl, TRUE)
    # quillet reads the bnlearn objects too, and keeps its own classes.
    expect_identical(got$quillet$score, got$quillet$by_graph, info = name)
    expect_identical(got$quillet$class, "quillet_cpdag", info = name)
    expect_equal(got$quillet$sd, unname(got$quillet$bn_sd), info = name)
  }
  expect_identical(results$quillet_last$script, results$bnlearn_last$script)
  # The stand-in's class agrees with ours: the script's numbers are right.
  expect_identical(results$quillet_last$script$shd,
                   compare_dags("[a][b|a][c][d|b:c]", "[a][b][c|a:b][d|c]")$shd)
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
  boot <- bootstrap_dags(d, 10, progress = FALSE)
  cons <- consensus_dag(boot, threshold = 0.3)
  gk <- igraph::as.igraph(cons)
  ends <- igraph::ends(gk, igraph::E(gk))
  expect_identical(ends[, 1], cons$arcs$from)
  expect_identical(ends[, 2], cons$arcs$to)
  for (a in c("score", "forward", "backward", "whitelisted")) {
    expect_identical(igraph::edge_attr(gk, a), cons$arcs[[a]], info = a)
  }
  expect_identical(quillet:::as_adjacency(gk, interop_nodes), cons$adjacency)
  # A bootstrap result: one edge per arc some network holds, with its shares.
  gb <- igraph::as.igraph(boot)
  share <- igraph::as_adjacency_matrix(gb, attr = "frequency", sparse = FALSE)
  expect_equal(share[interop_nodes, interop_nodes], boot$frequency, check.attributes = FALSE)
  ends <- igraph::ends(gb, igraph::E(gb))
  expect_equal(igraph::E(gb)$strength, boot$frequency[ends] + boot$frequency[ends[, 2:1]])
  expect_equal(igraph::ecount(gb), sum(boot$frequency > 0))
  # A comparison: every arc of either network with its kind and colour.
  cmp <- compare_dags(fit, "[a][b][c|a][d|b:c]")
  gm <- igraph::as.igraph(cmp)
  ends <- igraph::ends(gm, igraph::E(gm))
  expect_identical(paste(ends[, 1], ends[, 2], igraph::E(gm)$status),
                   paste(cmp$arcs$from, cmp$arcs$to, cmp$arcs$status))
  expect_identical(igraph::E(gm)$lty, ifelse(cmp$arcs$status == "missing", 2, 1))
  expect_true(all(!is.na(igraph::E(gm)$color)))
  # A graph with no arcs keeps its nodes.
  empty <- igraph::as.igraph(learn_dag(d, blacklist = matrix(1L - diag(4), 4, 4,
                                                             dimnames = list(interop_nodes, interop_nodes))))
  expect_equal(igraph::vcount(empty), 4)
  expect_equal(igraph::ecount(empty), 0)
})
