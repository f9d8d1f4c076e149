# Penalties other than BIC's, the parent limit, tiers and the progress report
# of learn_dag(), held to lm() and to searches written out in R.

penalty_data <- function(n = 300, seed = 11) {
  set.seed(seed)
  x <- learn_simulate(n)
  x <- cbind(x, x[, 1] - x[, 4] + rnorm(n, sd = 2), rnorm(n))
  colnames(x) <- c(letters[1:6], "g", "h")
  x
}

penalties <- list(list(penalty = "bic"), list(penalty = "ebic", ebic_gamma = 0.5),
                  list(penalty = "ebic", ebic_gamma = 1), list(penalty = 2.5),
                  list(penalty = 0.3), list(penalty = "aic"),
                  list(penalty = "ebic_fd", ebic_gamma = 0.5))

test_that("node scores under every penalty are lm()'s log-likelihood plus that penalty", {
  x <- penalty_data()
  set.seed(2)
  nodes <- colnames(x)
  for (trial in 1:4) {
    adj <- matrix(0L, 8, 8, dimnames = list(nodes, nodes))
    order <- sample(8)
    for (a in 1:7) for (b in (a + 1):8) if (runif(1) < 0.35) adj[order[a], order[b]] <- 1L
    for (setting in penalties) {
      got <- do.call(score_dag, c(list(adj, x), setting))$node_score
      expected <- vapply(1:8, function(j) {
        lm_node_score(x, j, which(adj[, j] == 1), setting$penalty, setting$ebic_gamma %learn_or% 0.5)
      }, 0)
      expect_equal(unname(got), expected, tolerance = 1e-11,
                   info = paste(trial, format(setting$penalty), setting$ebic_gamma))
    }
  }
})

test_that("a learn under a penalty ends where no single move lowers the lm() score of that penalty", {
  x <- penalty_data(n = 120)
  for (setting in penalties) {
    for (scorer in c("statistics", "rows")) {
      if (scorer == "rows" && !identical(setting$penalty, "bic")) next
      old <- options(quillet.scorer = scorer)
      fit <- do.call(learn_dag, c(list(x, method = "climb", order = "given"), setting))
      options(old)
      info <- paste(format(setting$penalty), setting$ebic_gamma, scorer)
      expect_identical(fit$stop_reason, "local optimum", info = info)
      adj <- unname(fit$adjacency)
      gamma <- setting$ebic_gamma %learn_or% 0.5
      here <- lm_graph_score(x, adj, setting$penalty, gamma)
      expect_equal(fit$score, here, tolerance = 1e-10, info = info)
      best <- min(vapply(learn_legal_moves(adj), function(m) {
        lm_graph_score(x, m$adj, setting$penalty, gamma) - here
      }, 0))
      expect_gt(best, -1e-6)
    }
  }
})

test_that("penalty = 1 learns what BIC learns and penalty = 0 what the unpenalised score learns", {
  x <- penalty_data()
  bic <- learn_dag(x, method = "climb", order = "given")
  times_one <- learn_dag(x, method = "climb", order = "given", penalty = 1)
  expect_identical(times_one$history, bic$history)
  expect_equal(times_one$node_score, bic$node_score, tolerance = 1e-12)
  loglik <- learn_dag(x, method = "climb", order = "given", score = "loglik")
  none <- learn_dag(x, method = "climb", order = "given", penalty = 0)
  expect_identical(none$history, loglik$history)
  expect_equal(none$node_score, loglik$node_score, tolerance = 1e-12)
  expect_identical(loglik$score_type, "loglik")
  expect_match(learn_dag(x, method = "climb", order = "given", penalty = "ebic")$score_type, "ebic")
})

test_that("the extended BIC keeps a search over more columns than rows far from its step limit", {
  set.seed(6)
  n <- 30
  x <- matrix(rnorm(n * 60), n, dimnames = list(NULL, paste0("v", 1:60)))
  x[, 2] <- x[, 1] + rnorm(n, sd = 0.3)
  for (setting in list(list(max_parents = 3), list(penalty = "ebic"))) {
    fit <- suppressWarnings(do.call(learn_dag, c(list(x, method = "climb", order = "given"), setting)))
    info <- names(setting)
    expect_identical(fit$stop_reason, "local optimum", info = info)
    expect_lt(nrow(fit$history), 200)
    if (!is.null(setting$max_parents)) expect_lte(max(colSums(fit$adjacency)), 3)
  }
  # Without either the search runs into its step limit.
  plain <- suppressWarnings(learn_dag(x, method = "climb", order = "given", max_steps = 400))
  expect_identical(plain$stop_reason, "step limit")
})

test_that("with more columns than rows the warning gives the parent limit as the remedy, under the EBIC too", {
  set.seed(1)
  n <- 30
  p <- 60
  x <- matrix(rnorm(n * p), n, dimnames = list(NULL, paste0("v", 1:p)))
  for (j in 2:p) x[, j] <- x[, j] + 0.7 * x[, j - 1]
  seen <- character(0)
  fit <- withCallingHandlers(learn_dag(x, method = "order", penalty = "ebic", threads = 1),
                             warning = function(w) {
                               seen <<- c(seen, conditionMessage(w))
                               invokeRestart("muffleWarning")
                             })
  # The extended BIC does not keep the order search from the exact fits ...
  expect_true(any(fit$node_score == -Inf))
  # ... so the warnings say so and name the limit that does.
  expect_match(seen, "set `max_parents` to at most 28", all = FALSE)
  expect_match(seen, "does not stop a search from reaching the exact fits", all = FALSE)
  limited <- suppressWarnings(learn_dag(x, method = "order", penalty = "ebic", max_parents = 3,
                                        threads = 1))
  expect_true(all(is.finite(limited$node_score)))
})

test_that("no node ever gets more parents than max_parents, and the search ends at an optimum under it", {
  set.seed(9)
  n <- 200
  z <- rnorm(n)
  x <- sapply(1:7, function(j) z + rnorm(n, sd = 0.5 + j / 10))
  colnames(x) <- paste0("x", 1:7)
  for (limit in 0:3) {
    for (scorer in c("statistics", "rows")) {
      old <- options(quillet.scorer = scorer)
      fit <- learn_dag(x, method = "climb", order = "given", max_parents = limit)
      options(old)
      info <- paste("limit", limit, scorer)
      adj <- unname(fit$adjacency)
      expect_lte(max(colSums(adj)), limit)
      expect_identical(fit$stop_reason, "local optimum", info = info)
      here <- lm_graph_score(x, adj)
      allowed <- Filter(function(m) max(colSums(m$adj)) <= limit, learn_legal_moves(adj))
      best <- min(c(0, vapply(allowed, function(m) lm_graph_score(x, m$adj) - here, 0)))
      expect_gt(best, -1e-6)
    }
  }
  # Without a limit the common cause gives some node more than one parent.
  expect_gt(max(colSums(learn_dag(x, method = "climb", order = "given")$adjacency)), 1)
  # Every replicate of a bootstrap, in every mode, keeps the limit.
  set.seed(3)
  for (extra in list(list(), list(restarts = 2, perturb = 2), list(order = "partial", orders = 2))) {
    boot <- do.call(bootstrap_dags, c(list(x, 4, max_parents = 1, progress = FALSE), extra))
    expect_lte(max(apply(boot$dags, 3, colSums)), 1)
  }
  # Weighted draws and restarts keep it too.
  set.seed(4)
  drawn <- learn_dag(x, max_parents = 2, temperature = 5, restarts = 3, perturb = 3)
  expect_lte(max(colSums(drawn$adjacency)), 2)
})

test_that("a bootstrap replicate under a penalty is the learn of its drawn rows under it", {
  x <- penalty_data(n = 150)
  for (setting in list(list(penalty = "ebic", ebic_gamma = 1), list(penalty = 3),
                       list(max_parents = 1))) {
    set.seed(12)
    boot <- do.call(bootstrap_dags, c(list(x, 2, method = "climb", order = "given", progress = FALSE), setting))
    for (b in 1:2) {
      set.seed(boot$seeds[b])
      rows <- floor(runif(nrow(x)) * nrow(x)) + 1
      expected <- do.call(learn_dag, c(list(x[rows, ], method = "climb", order = "given"), setting))$adjacency
      expect_identical(boot$dags[, , b], expected, info = paste(names(setting)[1], b))
    }
  }
})

test_that("tiers forbid every arc into an earlier tier and nothing else", {
  x <- penalty_data()
  tiers <- list(c("g", "h"), c("d", "e", "f"), c("a", "b", "c"))
  fit <- learn_dag(x, tiers = tiers, method = "climb", order = "given")
  level <- setNames(rep(seq_along(tiers), lengths(tiers)), unlist(tiers))
  expect_true(all(level[fit$arcs$from] <= level[fit$arcs$to]))
  # The same search as with the blacklist of those arcs.
  black <- expand.grid(from = names(level), to = names(level), stringsAsFactors = FALSE)
  black <- black[level[black$from] > level[black$to], ]
  expect_identical(fit$adjacency, learn_dag(x, blacklist = black, method = "climb", order = "given")$adjacency)
  # Without tiers the data put arcs into the first tier.
  free <- learn_dag(x, method = "climb", order = "given")
  expect_false(all(level[free$arcs$from] <= level[free$arcs$to]))
  set.seed(1)
  boot <- bootstrap_dags(x, 3, tiers = tiers, progress = FALSE)
  later <- outer(level[colnames(x)], level[colnames(x)], ">")
  expect_true(all(boot$dags[later[, , drop = TRUE]] == 0))
})

test_that("refused limits, penalties and tiers name the argument and what is wrong", {
  x <- penalty_data()
  white <- data.frame(from = c("a", "b", "c"), to = "d")
  cases <- list(
    list(quote(learn_dag(x, max_parents = -1)), "`max_parents` must be a whole number of at least 0"),
    list(quote(learn_dag(x, max_parents = 1.5)), "`max_parents` must be a whole number"),
    list(quote(learn_dag(x, max_parents = NA)), "`max_parents` must be a whole number"),
    list(quote(learn_dag(x, max_parents = 2, whitelist = white)),
         "`whitelist` gives `d` 3 parents, more than `max_parents` = 2 allows"),
    list(quote(learn_dag(x, max_parents = 1, start = "[a][b][c][d|a:b][e][f][g][h]")),
         "`start` gives `d` 2 parents, more than `max_parents` = 1 allows"),
    list(quote(learn_dag(x, penalty = "AIC")),
         "`penalty` must be \"bic\", \"aic\", \"ebic\", \"ebic_fd\" or a number"),
    list(quote(learn_dag(x, penalty = -1)), "`penalty` must be a single finite number of at least 0"),
    list(quote(learn_dag(x, penalty = NA)), "`penalty` must be"),
    list(quote(learn_dag(x, penalty = "ebic", ebic_gamma = 2)), "`ebic_gamma` must be at most 1"),
    list(quote(learn_dag(x, ebic_gamma = NA)), "`ebic_gamma` must be a single finite number"),
    list(quote(learn_dag(x, score = "loglik", penalty = "ebic")), "give either it or `penalty`"),
    list(quote(learn_dag(x, tiers = c("a", "b"))), "`tiers` must be a list of character vectors"),
    list(quote(learn_dag(x, tiers = list(letters[1:8], "z"))), "`tiers` names `z`, which is not a column"),
    list(quote(learn_dag(x, tiers = list(letters[1:8], "a"))), "`tiers` puts `a` in more than one tier"),
    list(quote(learn_dag(x, tiers = list(letters[1:4], letters[5:7]))),
         "`tiers` leaves out `h`; put every node in a tier"),
    list(quote(learn_dag(x, tiers = list(letters[4:8], letters[1:3]), whitelist = white)),
         "`whitelist` has the arc from `a` \\(tier 2\\) to `d` \\(tier 1\\), which `tiers` forbids"),
    list(quote(bootstrap_dags(x, 2, max_parents = -2)), "`max_parents` must be a whole number")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("progress shows the moves and the score so far on request, and nothing otherwise", {
  d <- ecology
  old <- options(quillet.progress_seconds = 0)
  on.exit(options(old))
  shown <- capture.output(fit <- learn_dag(d, method = "climb", order = "given", progress = TRUE), type = "message")
  expect_match(paste(shown, collapse = "\n"),
               sprintf("quillet: climb, %d moves, score %.4f", nrow(fit$history), fit$score))
  quiet <- function(...) capture.output(invisible(learn_dag(d, method = "climb", order = "given", ...)), type = "message")
  expect_length(quiet(progress = FALSE), 0)
  expect_length(quiet(), 0)
  expect_error(learn_dag(d, progress = NA), "`progress` must be TRUE or FALSE")
})
