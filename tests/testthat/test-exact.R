# The exact search through its internal R wrapper, held to an optimum found
# here from R's lm(): every node order, and for each node the best parent set
# among its predecessors, scored n log(RSS / n) + k log(n).

# The least score over every DAG the constraints allow (0/1 matrices over the
# columns, max_parents NULL for no limit), by enumerating the node orders.
exact_by_orders <- function(data, whitelist = NULL, blacklist = NULL, max_parents = NULL) {
  p <- ncol(data)
  white <- if (is.null(whitelist)) matrix(0L, p, p) else whitelist
  black <- if (is.null(blacklist)) matrix(0L, p, p) else blacklist
  subsets <- lapply(0:(2^p - 1), function(code) which(bitwAnd(code, 2^(0:(p - 1))) > 0))
  family <- matrix(Inf, p, 2^p)
  for (v in seq_len(p)) {
    for (code in seq_along(subsets)) {
      pa <- subsets[[code]]
      forced <- which(white[, v] == 1L)
      if (v %in% pa || any(black[pa, v] == 1L) || !all(forced %in% pa) ||
          (!is.null(max_parents) && length(pa) > max_parents)) next
      family[v, code] <- lm_node_score(data, v, pa)
    }
  }
  permutations <- function(x) {
    if (length(x) <= 1) return(list(x))
    do.call(c, lapply(seq_along(x), function(i) lapply(permutations(x[-i]), function(r) c(x[i], r))))
  }
  best <- Inf
  for (ord in permutations(seq_len(p))) {
    total <- 0
    for (i in seq_len(p)) {
      before <- ord[seq_len(i - 1)]
      codes <- which(vapply(subsets, function(s) all(s %in% before), logical(1)))
      total <- total + min(family[ord[i], codes])
    }
    best <- min(best, total)
  }
  best
}

exact_dag_score <- function(data, adj) {
  sum(vapply(seq_len(ncol(data)), function(v) lm_node_score(data, v, which(adj[, v] == 1L)),
             numeric(1)))
}

exact_data <- function(p, n, seed) {
  set.seed(seed)
  nodes <- paste0("x", seq_len(p))
  data <- as.matrix(graph_simulate(graph_random_dag(nodes, 0.5), n, seed))
  data
}

test_that("the exact search reaches the least lm() score over every DAG, with and without constraints", {
  cases <- list(
    list(p = 4, seed = 1),
    list(p = 5, seed = 2),
    list(p = 5, seed = 3, max_parents = 1L),
    list(p = 4, seed = 4, white = c(4, 1)),
    list(p = 5, seed = 5, black = rbind(c(1, 2), c(2, 1), c(3, 4)), max_parents = 2L),
    list(p = 5, seed = 6, white = c(2, 5), black = rbind(c(5, 1), c(1, 5)))
  )
  for (case in cases) {
    data <- exact_data(case$p, 80 + 20 * case$seed, case$seed)
    nodes <- colnames(data)
    white <- black <- matrix(0L, case$p, case$p, dimnames = list(nodes, nodes))
    if (!is.null(case$white)) white[case$white[1], case$white[2]] <- 1L
    if (!is.null(case$black)) black[case$black] <- 1L
    fit <- quillet:::exact_dag(data, whitelist = white, blacklist = black,
                               max_parents = case$max_parents)
    best <- exact_by_orders(data, white, black, case$max_parents)
    label <- paste("case with seed", case$seed)
    expect_equal(fit$score, best, tolerance = 1e-8, label = label)
    expect_equal(exact_dag_score(data, fit$adjacency), best, tolerance = 1e-8, label = label)
    expect_equal(unname(fit$node_score),
                 vapply(seq_len(case$p), function(v) lm_node_score(data, v, which(fit$adjacency[, v] == 1L)),
                        numeric(1)), tolerance = 1e-8)
    expect_true(all(fit$adjacency[white == 1L] == 1L))
    expect_true(all(fit$adjacency[black == 1L] == 0L))
    if (!is.null(case$max_parents)) expect_true(all(colSums(fit$adjacency) <= case$max_parents))
    expect_true(graph_is_acyclic(fit$adjacency))
  }
})

test_that("permuting and rescaling the columns gives the identical DAG", {
  for (seed in 1:4) {
    data <- exact_data(9, 300, seed)
    nodes <- colnames(data)
    black <- data.frame(from = "x3", to = "x1")
    fit <- quillet:::exact_dag(data, blacklist = black, max_parents = 3L)
    for (k in 1:3) {
      set.seed(100 * seed + k)
      cols <- sample(ncol(data))
      shuffled <- sweep(data[, cols], 2, 10^stats::runif(ncol(data), -3, 3), `*`) +
        rep(stats::rnorm(ncol(data), sd = 100), each = nrow(data))
      again <- quillet:::exact_dag(shuffled, blacklist = black, max_parents = 3L)
      expect_identical(again$adjacency[nodes, nodes], fit$adjacency)
    }
  }
})

test_that("a problem beyond the limits stops with its estimate and the ways out that apply", {
  # 36 nodes: the table of the 2^36 node subsets alone is beyond the limit,
  # and no constraint helps.
  data <- exact_data(36, 60, 1)
  expect_error(quillet:::exact_dag(data, memory_limit = 8e9),
               paste0("would need about [0-9.]+ [kMGTP]?B of memory and .*\\(2\\^36 = 6.9e\\+10 node ",
                      "subsets\\), beyond the memory limit of 8 GB \\(.*`quillet.memory_limit`.*\\); no ",
                      "constraint brings it below 618 GB .*use method = \"order\""))
  # 24 nodes: each node's tables exceed the limit, which blacklisting arcs
  # shrinks; a parent limit would not.
  expect_error(quillet:::exact_dag(exact_data(24, 60, 1), memory_limit = 3e8),
               "beyond the memory limit of 300 MB .*; blacklist arcs \\(every candidate parent")
  # Beyond the nodes the search can index: no size in bytes, no count of
  # subsets in digits.
  # (70 columns over 80 rows are also warned about as dependent.)
  wide <- exact_data(70, 80, 1)
  expect_error(suppressWarnings(learn_dag(wide, method = "exact")),
               paste0("tabulates every subset of the nodes, 2^70 = 1.2e+21 node subsets for 70 ",
                      "nodes, more than it can index (it takes at most 63 nodes); use method = ",
                      "\"order\""), fixed = TRUE)
  small <- exact_data(10, 60, 2)
  expect_error(quillet:::exact_dag(small, time_limit = 1e-9), "beyond the time limit")
  estimate <- quillet:::exact_estimate(60, 10)
  expect_gt(estimate[["bytes"]], 0)
  expect_lt(quillet:::exact_estimate(60, 10, max_parents = 2L)[["seconds"]], estimate[["seconds"]])
})

test_that("the exact search's estimate grows with the rows, keeping the automatic choice to seconds", {
  # On the benchmark (bench/auto_choice.R, one core) 22 nodes took 1.5 to 3.2
  # s with up to 500 rows but up to 6.4 s with 5000 and 12 s with 20,000; 24
  # nodes with at most 3 parents 2.6 to 3.0 s at every n.
  est <- function(n, p, most = NULL) quillet:::exact_estimate(n, p, max_parents = most)
  seconds <- vapply(c(100, 500, 2000, 5000, 20000), function(n) est(n, 22)[["seconds"]], 0)
  expect_true(all(diff(seconds) > 0))
  expect_lte(seconds[2], quillet:::auto_exact_seconds)
  expect_gt(seconds[4], 6.4)
  expect_gt(seconds[5], 12)
  # bench/quality.R's small sets (20 nodes, 50 to 200 rows) stay exact.
  expect_lte(est(200, 20)[["seconds"]], quillet:::auto_exact_seconds)
  expect_lte(est(20000, 24, 3L)[["seconds"]], quillet:::auto_exact_seconds)
  # The kept sets' memory: 393 MB of sets and tables at 22 nodes and 20,000 rows.
  expect_gt(est(20000, 22)[["bytes"]], 393e6)
})

test_that("constraints no DAG can keep are an error, not a graph", {
  data <- exact_data(4, 60, 3)
  nodes <- colnames(data)
  white <- matrix(0L, 4, 4, dimnames = list(nodes, nodes))
  white["x1", "x2"] <- white["x2", "x3"] <- white["x3", "x1"] <- 1L
  expect_error(quillet:::exact_dag(data, whitelist = white), "no DAG keeps the constraints")
})
