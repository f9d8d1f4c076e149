# Settings and data the search cannot run or the model cannot support:
# refusals with their messages, warnings naming the columns, and node scores
# that say NA or -Inf instead of a stand-in value.

checks_ecology <- function() {
  read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
}

test_that("refused settings and inputs stop with a message naming them and leave the data as it was", {
  d <- checks_ecology()
  original <- d
  renamed_na <- d
  names(renamed_na)[3] <- NA
  renamed_empty <- as.matrix(d)
  colnames(renamed_empty)[5] <- ""
  wide <- matrix(rnorm(2 * 26755), 2)
  cases <- list(
    list(quote(learn_dag(d, threshold = Inf)), "`threshold` must be a single finite number.*not Inf"),
    list(quote(learn_dag(d, tol = Inf)), "`tol` must be a single finite number.*not Inf"),
    list(quote(learn_dag(d, tol = -1)), "`tol` must be a single finite number of at least 0"),
    list(quote(learn_dag(d, threshold = NaN)), "`threshold` must be a single finite number"),
    list(quote(learn_dag(d, temperature = -Inf)), "`temperature` must be one non-negative"),
    list(quote(learn_dag(d, temperature = c(1, NaN))), "`temperature` must be one non-negative"),
    list(quote(consensus_dag(list(diag(0, 2)), gamma = Inf)), "`gamma` must be a single finite"),
    list(quote(learn_dag(d, max_steps = 1e12)),
         "`max_steps` = 1e\\+12 is too large: at most 2147483647"),
    list(quote(learn_dag(d, max_steps = 3e9)), "`max_steps` = 3e.09 is too large: at most 2147483647"),
    list(quote(learn_dag(d, max_steps = 0.5)), "`max_steps` must be a whole number of at least 1"),
    list(quote(learn_dag(d, method = "climb", orders = 1e9)),
         "needs about .*, mostly for `orders` = 1000000000 .*; lower `orders`"),
    list(quote(learn_dag(d, score = NA)), "`score` must be one of \"bic\", \"loglik\""),
    list(quote(learn_dag(d, score = "aic")), "`score` must be one of"),
    list(quote(score_dag("[a]", d, score = NA)), "`score` must be one of"),
    list(quote(learn_dag(d, progress = NA)), "`progress` must be TRUE or FALSE"),
    # The scorer refuses what the search refuses, rather than scoring -Inf.
    list(quote(score_dag("[rainfall][sunlight|rainfall]", d * 1e200)),
         "column `rainfall` has values as large as .* overflow"),
    list(quote(score_dag("[rainfall][sunlight|rainfall]", d * 1e-170)),
         "column `rainfall` varies by at most .* underflow"),
    list(quote(learn_dag(d, restarts = -1)), "`restarts` must be a whole number"),
    list(quote(bootstrap_dags(d, replicates = 1e9)),
         "`replicates` = 1000000000 is too large for 7 nodes"),
    list(quote(learn_dag(wide)), "`data` has 26755 columns: .* at most 26754"),
    # A data frame without rows is data all the same, only too short.
    list(quote(learn_dag(d[0, ])), "`data` needs at least 2 rows \\(observations\\), it has 0"),
    list(quote(fit_dag("[rainfall]", d[0, ])), "`data` needs at least 2 rows"),
    # Settings of structural EM are checked on complete data too.
    list(quote(learn_dag(d, em = list(steps = 3))), "`em` has the setting `steps`"),
    list(quote(bootstrap_dags(d, 2, em = "x")), "`em` must be NULL or a list naming"),
    list(quote(learn_dag(renamed_na)), "`data` column 3 has no name \\(its name is NA\\)"),
    list(quote(learn_dag(renamed_empty)), "`data` column 5 has no name \\(its name is empty\\)"),
    list(quote(learn_dag(d * 1e298)),
         "column `rainfall` has values as large as .* overflow .* rescale the column"),
    list(quote(learn_dag(d * 1e298, standardize = TRUE)),
         "column `rainfall` has deviations from its mean as large as .* overflow"),
    list(quote(learn_dag(d * 1e-300)), "column `rainfall` varies by at most .* underflow"),
    list(quote(learn_dag(d * 1e-300, standardize = TRUE)),
         "column `rainfall` varies by at most .* underflow .* multiply it by a power of 10"),
    list(quote(learn_dag(transform(d, fungi = fungi * 1e-160 + 1e-170))),
         "column `fungi` varies by at most")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
    expect_identical(d, original)
  }
})

test_that("settings whose arrays exceed the memory available are refused with the estimate", {
  d <- checks_ecology()
  original <- d
  old <- options(quillet.memory_limit = 50e6)
  on.exit(options(old))
  cases <- list(
    list(quote(learn_dag(d, max_steps = 5e6)),
         "needs about [0-9.]+ MB, mostly for `max_steps` \\(a history of 5,000,000 moves\\).*50 MB"),
    list(quote(learn_dag(d, max_steps = 2e6, temperature = 1, restarts = 1)),
         "mostly for `max_steps`"),
    list(quote(bootstrap_dags(d, replicates = 1e6)), "mostly for `replicates` = 1000000"),
    list(quote(learn_dag(matrix(rnorm(2 * 2000), 2, dimnames = list(NULL, paste0("v", 1:2000))))),
         "mostly for the network size \\(2000 nodes\\)")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
    expect_identical(d, original)
  }
  # The default limits of the same data fit easily.
  expect_s3_class(learn_dag(d, max_steps = 1000), "quillet_dag")
})

test_that("standardising inside the search leaves the caller's data unchanged", {
  d <- checks_ecology()
  m <- as.matrix(d)
  original <- m
  fit <- learn_dag(m, standardize = TRUE)
  expect_identical(m, original)
  expect_equal(unname(fit$node_score),
               vapply(seq_len(ncol(m)), function(j) {
                 lm_node_score(scale(m), j, which(fit$adjacency[, j] == 1))
               }, 0), tolerance = 1e-8)
})

test_that("each kind of data the model cannot support is warned about once, naming the columns", {
  set.seed(3)
  base <- data.frame(a = rnorm(60), b = rnorm(60), c = rnorm(60))
  tiny <- as.data.frame(matrix(rnorm(25), 5, dimnames = list(NULL, paste0("t", 1:5))))
  # Each node but t1 may take only three parents: four coefficients, fewer than 5 rows.
  tiny_black <- data.frame(from = c("t1", "t2", "t3", "t4", "t5"),
                           to = c("t2", "t3", "t4", "t5", "t1"))
  cases <- list(
    list(data = transform(base, k = 4), args = list(),
         expect = c(constant = "constant columns: `k`")),
    list(data = transform(base, copy = a), args = list(),
         expect = c(collinear = "`copy` is a linear combination of `a`")),
    # A combination of three columns, no two of which are equal or proportional.
    list(data = transform(base, s = a + 2 * b - c), args = list(),
         expect = c(collinear = "`s` is a linear combination of `a`, `b`, `c`")),
    list(data = transform(base, s = a + 2 * b - c), args = list(standardize = TRUE),
         expect = c(collinear = "`s` is a linear combination of `a`, `b`, `c`")),
    list(data = tiny, args = list(),
         expect = c(rows = "has 5 rows, but the search can regress `t1`, `t2`, `t3`, `t4`, `t5` on up to 4 parents",
                    collinear = "linearly dependent columns")),
    list(data = tiny, args = list(blacklist = tiny_black),
         expect = c(collinear = "linearly dependent columns")),
    list(data = base, args = list(), expect = character())
  )
  for (case in cases) {
    seen <- warnings_of(do.call(learn_dag, c(list(case$data), case$args)))
    data_warnings <- grep("^`data`", seen, value = TRUE)
    expect_length(data_warnings, length(case$expect))
    for (e in case$expect) {
      expect_equal(sum(grepl(e, data_warnings, fixed = TRUE)), 1L, info = e)
    }
  }
})

test_that("a bootstrap warns about its data once, not once per replicate", {
  set.seed(4)
  d <- data.frame(a = rnorm(50), b = rnorm(50))
  d$copy <- d$b
  seen <- warnings_of(bootstrap_dags(d, replicates = 4, progress = FALSE))
  expect_equal(sum(grepl("`copy` is a linear combination of `b`", seen, fixed = TRUE)), 1L)
})

test_that("node scores are NA for an unsolvable regression and -Inf for an exact fit, lm() otherwise", {
  set.seed(5)
  n <- 40
  d <- cbind(x = rnorm(n), y = rnorm(n), zero = 0, w = rnorm(n))
  d[, "w"] <- d[, "w"] + 0.5 * d[, "x"]
  nodes <- colnames(d)
  adj <- matrix(0L, 4, 4, dimnames = list(nodes, nodes))
  adj["x", "w"] <- 1L      # an ordinary regression
  adj["zero", "y"] <- 1L   # a parent of zeros: the normal equations are singular
  for (score_type in 1:2) {
    expect_warning(s <- quillet:::graph_node_scores(d, adj, score_type),
                   "node score NA for `y`.*cannot be solved.*node score -Inf for `zero`.*total score is NA")
    lm_w <- lm_node_score(d, 4, 1, c("bic", "loglik")[score_type])
    lm_x <- lm_node_score(d, 1, integer())
    expect_equal(s, c(x = lm_x, y = NA, zero = -Inf, w = lm_w), tolerance = 1e-9)
  }
  # Without the singular regression only the exact fit is left: the total is -Inf.
  adj["zero", "y"] <- 0L
  expect_warning(s <- quillet:::graph_node_scores(d, adj), "node score -Inf for `zero`.*total score is -Inf")
  expect_identical(sum(s), -Inf)
  expect_true(all(is.finite(s[c("x", "y", "w")])))
  # A constant column that standardising would divide by zero gives NA, and
  # so does every node it is a parent of.
  flat <- d
  flat[, "y"] <- 3
  adj["y", "w"] <- 1L
  expect_warning(s <- score_dag(adj, flat, standardize = TRUE)$node_score,
                 "node score NA for `y`, `zero`, `w`: its regression holds values that are not finite")
  expect_identical(is.na(s), c(x = FALSE, y = TRUE, zero = TRUE, w = TRUE))
  adj["y", "w"] <- 0L
  # A constant node that is not zero fits its intercept exactly too, though
  # the least-squares residuals are rounding-sized rather than zero.
  for (value in c(2, -7.3, 1e5)) {
    constant <- cbind(k = rep(value, 7), v = rnorm(7))
    expect_warning(s <- quillet:::graph_node_scores(constant, matrix(0L, 2, 2)),
                   "node score -Inf for `k`")
    expect_identical(s[["k"]], -Inf)
  }
  # Data without such nodes give no warning.
  expect_silent(quillet:::graph_node_scores(d[, c("x", "w")], adj[c(1, 4), c(1, 4)]))
})

test_that("a learned network shows a singular node as NA in its scores and its printed total", {
  set.seed(1)
  n <- 2000
  x1 <- rnorm(n, sd = 1000)
  x2 <- 0.5 * x1 + rnorm(n, sd = 1000)
  d <- data.frame(x1, x2, x3 = rnorm(n, sd = 1000), dup = x1)
  fit <- suppressWarnings(learn_dag(d))
  # Whatever graph is learned, every node score agrees with a fresh scoring of
  # that graph, and the total is their sum with NA and -Inf propagated.
  fresh <- suppressWarnings(quillet:::graph_node_scores(d, fit$adjacency))
  expect_identical(fit$node_score, fresh)
  expect_identical(fit$score, sum(fresh))
  expect_false(any(fit$node_score %in% c(1e6, -1e6)))
  out <- capture.output(print(fit))
  expect_match(out[1], if (is.finite(fit$score)) "bic score -?[0-9]" else "score (NA|-Inf) \\(see node_score\\)")
  # A graph with both copies as parents of x2 is singular: NA, shown as such.
  adj <- matrix(0L, 4, 4, dimnames = list(names(d), names(d)))
  adj[c("x1", "dup"), "x2"] <- 1L
  forced <- suppressWarnings(learn_dag(d, method = "climb", whitelist = adj))
  expect_true(is.na(forced$node_score[["x2"]]))
  expect_true(is.na(forced$score))
  expect_match(capture.output(print(forced))[1], "bic score NA \\(see node_score\\)")
})

test_that("restarts get history room for their perturbations unless the user fixed max_steps", {
  d <- checks_ecology()
  set.seed(11)
  before <- .Random.seed
  expect_no_warning(fit <- learn_dag(d, restarts = 3, perturb = 195, orders = 1))
  # The restarts ran: they drew their perturbation moves from R's generator
  # (the search itself draws nothing without a temperature).
  expect_false(identical(.Random.seed, before))
  expect_gt(nrow(fit$history), 0)

  set.seed(11)
  expect_warning(fixed <- learn_dag(d, restarts = 3, perturb = 195, max_steps = 200, orders = 1),
                 "no random restart was run: the first search used [0-9]+ of its 200 history rows.*raise `max_steps`")
  expect_identical(.Random.seed, before)
  expect_identical(fixed$adjacency, learn_dag(d, orders = 1)$adjacency)

  # Weighted draws with restarts that cannot fit: telling a skipped restart from
  # an accepted one reruns the first search, which must leave the caller's
  # random stream exactly as the same search without restarts leaves it.
  set.seed(12)
  expect_warning(a <- learn_dag(d, restarts = 2, perturb = 60, max_steps = 60, temperature = 2),
                 "no random restart was run")
  after_a <- .Random.seed
  set.seed(12)
  alone <- learn_dag(d, max_steps = 60, temperature = 2)
  expect_identical(a$adjacency, alone$adjacency)
  expect_identical(a$history, alone$history)
  expect_identical(.Random.seed, after_a)
})

test_that("a step limit far beyond the moves made gives the result of the default one", {
  # The history is allocated zeroed, so rows never written cost nothing; the
  # search and its random draws are those of a history of the default size.
  d <- checks_ecology()
  runs <- list(
    "best moves" = function(max_steps) {
      learn_dag(d, method = "climb", order = "given", max_steps = max_steps)
    },
    "weighted draws" = function(max_steps) {
      learn_dag(d, order = "given", max_steps = max_steps, temperature = 0.7)
    },
    "restarts" = function(max_steps) {
      learn_dag(d, order = "given", max_steps = max_steps, restarts = 3, perturb = 2)
    },
    "bootstrap" = function(max_steps) {
      list(dags = bootstrap_dags(d, 3, max_steps = max_steps, progress = FALSE,
                                 order = "given")$dags)
    }
  )
  for (name in names(runs)) {
    set.seed(21)
    small <- runs[[name]](200)
    after_small <- .Random.seed
    set.seed(21)
    large <- runs[[name]](2e6)
    expect_identical(large[names(large) != "orders"], small[names(small) != "orders"],
                     info = name)
    expect_identical(.Random.seed, after_small, info = name)
  }
})

test_that("the memory check counts the results of the climb's node orders, not the order search's starts", {
  # The climb keeps every order's result until the best is known; the order
  # search keeps a score a start.  An order search was once refused for the
  # memory its starts would have taken as climbs (10 GB for 100000 starts
  # at 150 nodes), whenever less than that was available.
  set.seed(1)
  x <- matrix(rnorm(100 * 10), 100, 10, dimnames = list(NULL, paste0("v", 1:10)))
  old <- options(quillet.memory_limit = 8e6)
  on.exit(options(old))
  expect_identical(learn_dag(x, method = "order", orders = 3000)$search$starts, 3000L)
  expect_error(learn_dag(x, method = "climb", orders = 3000),
               "mostly for `orders` = 3000 \\(the results of every node order\\).*lower `orders`")
  set.seed(2)
  expect_error(bootstrap_dags(x, 2, method = "climb", orders = 3000, progress = FALSE),
               "mostly for `orders` = 3000")
})
