# Weighted moves: `temperature` on the score scale (higher is more random, 0 or
# NULL the plain search) and the stop reason of a search.  Every search here
# runs once, in the given column order, so that each result is one search.

temperature_data <- function(n = 60, seed = 3) {
  w <- matrix(0, 4, 4)
  w[1, 2] <- 0.9; w[2, 3] <- 0.6; w[1, 4] <- -0.5; w[3, 4] <- 0.4
  set.seed(seed)
  x <- learn_simulate(n, w)
  colnames(x) <- c("a", "b", "c", "d")
  x
}

test_that("temperature 0, a vector of zeros and NULL are the plain search and draw nothing", {
  d <- temperature_data()
  set.seed(5)
  plain <- learn_dag(d, method = "climb", order = "given")
  before <- .Random.seed
  for (heat in list(0, rep(0, 200))) {
    fit <- learn_dag(d, method = "climb", order = "given", temperature = heat)
    expect_identical(fit[c("adjacency", "history", "node_score", "stop_reason")],
                     plain[c("adjacency", "history", "node_score", "stop_reason")])
  }
  expect_identical(.Random.seed, before)
  expect_identical(plain$stop_reason, "local optimum")
})

# The draw of the first step from the empty graph, by lm(): every addition's
# score change, and the probability of each outcome ("stop" for the stay
# entry and for a drawn move that would not lower the score, which ends the
# search too).
temperature_first_draw <- function(d, heat, tol = 1e-6) {
  empty <- matrix(0L, ncol(d), ncol(d))
  moves <- learn_legal_moves(empty)
  base <- lm_graph_score(d, empty)
  change <- vapply(moves, function(m) lm_graph_score(d, m$adj) - base, 0)
  best <- min(change)
  gap <- change - best
  gap[abs(gap) <= tol] <- 0
  weight <- exp(-gap / heat) / (exp(best / heat) + sum(exp(-gap / heat)))
  labels <- vapply(moves, function(m) paste(colnames(d)[m$move[1:2]], collapse = ">"), "")
  stops <- change > -tol
  c(stop = 1 - sum(weight[!stops]), stats::setNames(weight[!stops], labels[!stops]))
}

temperature_draws <- function(d, heat, runs, seed) {
  set.seed(seed)
  vapply(seq_len(runs), function(r) {
    h <- learn_dag(d, method = "climb", order = "given", temperature = heat, max_steps = 1)$history
    if (nrow(h) == 0) "stop" else paste(h$from, h$to, sep = ">")
  }, "")
}

test_that("the first move is drawn with weight exp(-(change - best change) / temperature)", {
  d <- temperature_data(n = 40)
  for (heat in c(2, 10, Inf)) {
    expected <- temperature_first_draw(d, heat)
    observed <- table(factor(temperature_draws(d, heat, 1500, 21), levels = names(expected)))
    expect_identical(sum(observed), 1500L)
    # Outcomes the law gives almost no mass must not occur; the rest must fit it.
    rare <- expected * 1500 < 1e-3
    expect_true(all(observed[rare] == 0), info = paste("temperature", heat))
    test <- suppressWarnings(chisq.test(observed[!rare], p = expected[!rare] / sum(expected[!rare])))
    expect_gt(test$p.value, 1e-3)
  }
})

test_that("a higher temperature draws the first move more randomly", {
  d <- temperature_data(n = 40)
  heats <- c(0, 0.5, 2, 10, Inf)
  greedy <- temperature_draws(d, NULL, 1, 1)
  best_share <- vapply(heats, function(heat) {
    mean(temperature_draws(d, heat, 400, 4) == greedy)
  }, 0)
  outcomes <- vapply(heats, function(heat) length(unique(temperature_draws(d, heat, 400, 4))), 0)
  expect_identical(best_share[1], 1)
  expect_identical(outcomes[1], 1)
  expect_true(all(diff(best_share) < 0), info = paste(best_share, collapse = " "))
  expect_true(all(diff(outcomes) >= 0), info = paste(outcomes, collapse = " "))
  expect_gt(outcomes[5], outcomes[2])
})

test_that("the stop reason agrees with an lm() check of the returned graph", {
  d <- temperature_data()
  white <- matrix(0L, 4, 4, dimnames = list(colnames(d), colnames(d)))
  white["d", "c"] <- 1L
  cases <- list(
    plain = list(temperature = NULL, max_steps = NULL, whitelist = NULL),
    plain_one_step = list(temperature = NULL, max_steps = 1, whitelist = NULL),
    warm = list(temperature = 2, max_steps = NULL, whitelist = NULL),
    hot = list(temperature = 40, max_steps = NULL, whitelist = NULL),
    hot_short = list(temperature = 40, max_steps = 3, whitelist = NULL),
    hot_whitelist = list(temperature = 40, max_steps = NULL, whitelist = white),
    # Scaling a column adds the same constant to every score of its node, so
    # the lm() check on the raw data holds for the standardised search too.
    warm_standardized = list(temperature = 2, max_steps = NULL, whitelist = NULL,
                             standardize = TRUE),
    restarts = list(temperature = NULL, max_steps = NULL, whitelist = NULL, restarts = 3),
    # The best of several searches over permuted nodes is judged the same way.
    orders = list(temperature = 2, max_steps = NULL, whitelist = NULL, order = "partial"))
  seen <- character(0)
  for (name in names(cases)) {
    case <- cases[[name]]
    for (seed in 1:12) {
      set.seed(seed)
      fit <- learn_dag(d, method = "climb", order = case$order %learn_or% "given", temperature = case$temperature,
                       max_steps = case$max_steps,
                       whitelist = case$whitelist, restarts = case$restarts %learn_or% 0L,
                       standardize = case$standardize %learn_or% FALSE)
      adj <- unname(fit$adjacency)
      here <- lm_graph_score(d, adj)
      moves <- learn_legal_moves(adj, whitelist = unname(case$whitelist))
      best <- min(vapply(moves, function(m) lm_graph_score(d, m$adj) - here, 0))
      limit <- case$max_steps %learn_or% 200
      moved <- nrow(fit$history) - sum(case$whitelist)
      expected <- if (best >= -1e-6) "local optimum"
                  else if (moved >= limit) "step limit"
                  else "no move drawn"
      expect_true(fit$stop_reason %in% expected,
                  info = sprintf("%s, seed %d: %s, best change %g", name, seed,
                                 fit$stop_reason, best))
      seen <- c(seen, fit$stop_reason)
    }
  }
  expect_setequal(unique(seen), c("local optimum", "step limit", "no move drawn"))
})

test_that("print says why the search stopped", {
  d <- temperature_data()
  expect_output(print(learn_dag(d, method = "climb", order = "given")), "stopped: at a local optimum")
  expect_output(print(learn_dag(d, method = "climb", order = "given", max_steps = 1)), "stopped: at the step limit")
  set.seed(2)
  reasons <- vapply(1:20, function(r) learn_dag(d, method = "climb", order = "given", temperature = Inf)$stop_reason, "")
  drawn <- which(reasons == "no move drawn")[1]
  expect_false(is.na(drawn))
  set.seed(2)
  for (r in seq_len(drawn - 1)) learn_dag(d, method = "climb", order = "given", temperature = Inf)
  expect_output(print(learn_dag(d, method = "climb", order = "given", temperature = Inf)), "a weighted draw chose no move")
})

test_that("temperature rejects what is not a non-negative number per step", {
  d <- temperature_data()
  for (bad in list(-1, NA_real_, "hot", c(1, 2), NaN)) {
    expect_error(learn_dag(d, method = "climb", order = "given", temperature = bad), "`temperature` must be one non-negative")
  }
})
