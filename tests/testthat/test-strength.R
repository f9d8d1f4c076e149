# Collections of networks: matching by node names in the consensus, arc
# strengths counted over networks and over equivalence classes, and the
# printouts and heatmap of a bootstrap result.

test_that("networks listed in different node orders combine by name in the consensus", {
  set.seed(21)
  nodes <- c("w", "x", "y", "z", "v")
  for (trial in 1:20) {
    g <- graph_random_dag(nodes, 0.5)
    perm <- sample(5)
    forms <- list(g, g[perm, perm], modelstring(g), quillet:::arcs_of(g))
    cons <- consensus_dag(forms, cpdag = FALSE)
    expect_identical(cons$adjacency, g, label = modelstring(g))
    # Over classes, the default, identical networks give that network too.
    expect_identical(consensus_dag(forms)$adjacency, g, label = modelstring(g))
    expect_true(all(cons$arcs$forward == 1), label = modelstring(g))
    # The same from a stack whose layers are named in the common order.
    stack <- array(c(g, g), c(5, 5, 2), dimnames = list(nodes, nodes, NULL))
    expect_identical(consensus_dag(stack)$adjacency, g)
  }
})

test_that("a stack or list that is not a set of DAGs over the same names is refused", {
  a <- graph_from_arcs(c("A", "B", "C"), "A>B B>C")
  cyc <- graph_from_arcs(c("A", "B", "C"), "A>B B>C C>A")
  odd <- array(0L, c(2, 2, 1), dimnames = list(c("A", "B"), c("B", "A"), NULL))
  two_way <- graph_from_arcs(c("A", "B", "C"), "A>B B>A")
  cases <- list(
    list(quote(consensus_dag(odd)), "the row names of `dags` differ from its column names"),
    list(quote(consensus_dag(array(cyc, c(3, 3, 1)))), "network 1 of `dags` is not acyclic"),
    list(quote(consensus_dag(list(a, cyc))), "network 2 of `dags` is not acyclic: it has a directed cycle"),
    list(quote(consensus_dag(list(a, two_way))), "network 2 of `dags` is not acyclic"),
    list(quote(consensus_dag(list(a, graph_from_arcs(c("A", "B", "D"))))),
         "`dags[[2]]` has node `D`, which is not a node of `dags[[1]]`"),
    list(quote(consensus_dag(list())), "`dags` is empty"),
    list(quote(consensus_dag("A")), "must be a bootstrap result, a p x p x B array"),
    list(quote(consensus_dag(list(a), whitelist = data.frame(from = "A", to = "Q"))),
         "`Q` is not a node of `dags`"),
    list(quote(arc_strength(list(a, cyc))), "network 2 of `x` is not acyclic")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("the consensus printout shows the score compared with the threshold", {
  two <- c("A", "B")
  nets <- c(rep(list(graph_from_arcs(two, "A>B")), 4), rep(list(graph_from_arcs(two, "B>A")), 3),
            rep(list(graph_from_arcs(two)), 3))
  cons <- consensus_dag(nets, gamma = 1, threshold = 0.5, cpdag = FALSE)
  # 0.4 of the networks hold A -> B and 0.3 B -> A: 0.4 + 0.5 * 0.3 = 0.55 > 0.5.
  expect_identical(cons$arcs[c("from", "to")], data.frame(from = "A", to = "B"))
  expect_equal(cons$arcs$score, 0.55)
  expect_equal(c(cons$arcs$forward, cons$arcs$backward), c(0.4, 0.3))
  expect_output(print(cons), "A -> B  score 0.55 = 0.40 + 0.5 * 0.30", fixed = TRUE)
  expect_identical(nrow(consensus_dag(nets, gamma = 2, cpdag = FALSE)$arcs), 0L)
})

test_that("a consensus over equivalence classes counts reversible arcs half each way", {
  abc <- c("A", "B", "C")
  chain <- graph_from_arcs(abc, "A>B B>C")
  back <- graph_from_arcs(abc, "C>B B>A")
  collider <- graph_from_arcs(abc, "A>B C>B")
  by_class <- consensus_dag(list(chain, chain, chain, back), cpdag = TRUE)
  expect_equal(by_class$frequency, 0.5 * (chain + back))
  expect_equal(by_class$arcs$score, c(0.75, 0.75))
  expect_identical(by_class$n_dag, 4L)
  expect_output(print(by_class), "counted over their equivalence classes")
  # The shares equal those of arc_strength() over classes.
  s <- arc_strength(list(chain, chain, chain, back), cpdag = TRUE)
  expect_equal(by_class$frequency[cbind(s$from, s$to)], s$strength * s$direction)
  # Compelled arcs count as they are.
  expect_identical(consensus_dag(list(collider, collider), cpdag = TRUE)$frequency,
                   consensus_dag(list(collider, collider))$frequency)
  expect_equal(consensus_dag(list(chain, chain, chain, back), cpdag = FALSE)$frequency["A", "B"],
               0.75)
})

test_that("arc strengths count networks, and classes leave undecidable directions at one half", {
  abc <- c("A", "B", "C")
  chain <- graph_from_arcs(abc, "A>B B>C")
  back <- graph_from_arcs(abc, "C>B B>A")
  collider <- graph_from_arcs(abc, "A>B C>B")
  # Expected rows: from, to, strength, direction (networks), direction and
  # undirected share (classes).
  cases <- list(
    list(name = "a chain learned three times one way, once the other",
         nets = list(chain, chain, chain, back),
         rows = list(c("A", "B", 1, 0.75, 0.5, 1), c("B", "C", 1, 0.75, 0.5, 1))),
    list(name = "a v-structure is compelled in every class",
         nets = list(collider, collider),
         rows = list(c("A", "B", 1, 1, 1, 0), c("C", "B", 1, 1, 1, 0))),
    list(name = "half the networks join A and B",
         nets = list(chain, graph_from_arcs(abc, "B>C")),
         rows = list(c("B", "C", 1, 1, 0.5, 1), c("A", "B", 0.5, 1, 0.5, 1)))
  )
  for (cs in cases) {
    by_net <- arc_strength(cs$nets, cpdag = FALSE)
    by_class <- arc_strength(cs$nets, cpdag = TRUE)
    expected <- do.call(rbind, cs$rows)
    expect_identical(by_net$from, expected[, 1], label = cs$name)
    expect_identical(by_net$to, expected[, 2], label = cs$name)
    expect_equal(by_net$strength, as.numeric(expected[, 3]), label = cs$name)
    expect_equal(by_net$direction, as.numeric(expected[, 4]), label = cs$name)
    expect_equal(by_class$strength, as.numeric(expected[, 3]), label = cs$name)
    expect_equal(by_class$direction, as.numeric(expected[, 5]), label = cs$name)
    expect_equal(by_class$undirected, as.numeric(expected[, 6]), label = cs$name)
  }
})

test_that("a bootstrap result prints both numbers of its strongest pairs and plots its shares", {
  g <- graph_from_arcs(c("a", "b", "c", "d"), "a>c b>c c>d")
  d <- graph_simulate(g, 200, seed = 5)
  set.seed(2)
  boot <- bootstrap_dags(d, replicates = 8, progress = FALSE)
  s <- arc_strength(boot, cpdag = TRUE)
  expect_true(all(s$strength > 0 & s$strength <= 1))
  expect_true(all(s$direction >= 0.5 & s$direction <= 1))
  out <- capture.output(print(boot))
  expect_match(out[1], "8 bootstrap networks over 4 nodes")
  first <- s[1, ]
  expect_true(any(grepl(sprintf("%s -> %s +joined %.2f  this way %.2f", first$from, first$to,
                                first$strength, first$direction), out)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  shares <- plot(boot, cpdag = FALSE)
  expect_equal(shares, boot$frequency)
  expect_equal(plot(boot, cpdag = TRUE) + t(plot(boot, cpdag = TRUE)),
               boot$frequency + t(boot$frequency))
})
