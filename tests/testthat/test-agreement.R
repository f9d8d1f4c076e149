# The statistics routine against the row routine and against lm().

test_that("score_suffstat makes the row path's moves on a table of search settings", {
  # A small form of tests/agreement/run.R: one case of every kind (plain,
  # nearly collinear columns, lists, start graph, restarts, weighted draws,
  # bootstrap, standardising).
  table <- do.call(rbind, lapply(1:16, function(id) agreement_compare(agreement_case(id))))
  for (k in seq_len(nrow(table))) {
    info <- paste0("case ", table$id[k], " (", table$kind[k], ", p = ", table$p[k],
                   ", n = ", table$n[k], ")")
    expect_true(table$same_history[k], info = info)
    expect_true(table$same_graph[k], info = info)
    expect_lt(table$relative_gap[k], 1e-9)
  }
})

test_that("below the rounding of the paths score_suffstat breaks ties as the row path does", {
  # At tol = 0 two candidates with the same change in exact arithmetic (adding
  # i -> j or j -> i between parentless nodes, Markov-equivalent graphs) are
  # ordered by the last bits of each path's arithmetic; these cases, one of
  # most kinds, once made different moves on the two paths.
  for (id in c(68, 137, 184, 67, 63, 154, 53)) {
    case <- agreement_case(id)
    case$args$tol <- 0
    row <- agreement_compare(case)
    info <- paste0("case ", id, " (", row$kind, ") at tol = 0")
    expect_true(row$same_history, info = info)
    expect_true(row$same_graph, info = info)
  }
})

test_that("a tolerance equal to a score change gives the row path's moves", {
  # tol set to the magnitude of one of the row path's step changes: that
  # change sits on the line of the tolerance zeroing (|d| < tol becomes 0)
  # and of the candidate rule, where the rounding of the statistics alone
  # would decide.
  for (seed in 1:6) {
    set.seed(seed)
    x <- agreement_data(sample(5:10, 1), sample(c(50, 200, 1000), 1),
                        offset = sample(c(0, 1000), 1))
    changes <- learn_call(x, tol = 0)$step_delta
    for (k in 1:3) {
      rows <- learn_call(x, tol = abs(changes[k]))
      stats <- learn_call(x, tol = abs(changes[k]), routine = "score_suffstat")
      used <- seq_len(rows$steps)
      info <- paste("seed", seed, "step", k)
      expect_identical(stats$steps, rows$steps, info = info)
      expect_identical(stats$history[used, ], rows$history[used, ], info = info)
    }
  }
})

test_that("the step deltas of score_suffstat are lm() score changes", {
  set.seed(21)
  x <- learn_simulate(400) + 50
  fit <- learn_call(x, routine = "score_suffstat")
  steps <- seq_len(fit$steps - 1)
  adj <- matrix(0L, 6, 6)
  for (s in steps) {
    before <- lm_graph_score(x, adj)
    move <- fit$history[s, ]
    if (move[3] == 1) adj[move[1], move[2]] <- 1L
    if (move[3] == 2) adj[move[1], move[2]] <- 0L
    if (move[3] == 3) { adj[move[1], move[2]] <- 0L; adj[move[2], move[1]] <- 1L }
    expect_equal(fit$step_delta[s], lm_graph_score(x, adj) - before, tolerance = 1e-9)
  }
  expect_identical(fit$adj, learn_call(x)$adj)
})

test_that("a copied column, a constant column and too few rows give the row path's answer", {
  set.seed(4)
  base <- learn_simulate(40)
  cases <- list(
    copied = cbind(base, base[, 2]),
    constant = cbind(base, 2.5),
    scaled_copy = cbind(base, 1e3 * base[, 4]),
    few_rows = learn_simulate(6)
  )
  for (name in names(cases)) {
    rows <- learn_call(cases[[name]])
    stats <- learn_call(cases[[name]], routine = "score_suffstat")
    used <- seq_len(rows$steps)
    expect_identical(stats$steps, rows$steps, info = name)
    expect_identical(stats$history[used, ], rows$history[used, ], info = name)
    expect_identical(stats$step_info[used], rows$step_info[used], info = name)
    expect_equal(stats$step_delta[used], rows$step_delta[used], tolerance = 1e-9, info = name)
  }
})

test_that("the quillet.scorer option picks the learning routine", {
  set.seed(8)
  x <- as.data.frame(learn_simulate(200))
  old <- options(quillet.scorer = "rows", quillet.follow_rows = TRUE)
  on.exit(options(old))
  rows <- learn_dag(x, method = "climb", orders = 1)
  options(quillet.scorer = "statistics")
  stats <- learn_dag(x, method = "climb", orders = 1)
  expect_identical(stats$adjacency, rows$adjacency)
  expect_identical(stats$history, rows$history)
  options(quillet.scorer = "other")
  expect_error(learn_dag(x, method = "climb"), "quillet.scorer")
})
