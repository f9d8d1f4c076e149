# The threads of a learn: the argument and the option, the share of each
# worker, R CMD check's limit, and the refusals of malformed values.

# Evaluates `expr` with _R_CHECK_LIMIT_CORES_ set to `value` (NA: unset).
with_core_limit <- function(value, expr) {
  old <- Sys.getenv("_R_CHECK_LIMIT_CORES_", NA)
  on.exit(if (is.na(old)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else
    Sys.setenv("_R_CHECK_LIMIT_CORES_" = old))
  if (is.na(value)) Sys.unsetenv("_R_CHECK_LIMIT_CORES_") else Sys.setenv("_R_CHECK_LIMIT_CORES_" = value)
  expr
}

test_that("the default threads are the option or the cores, shared among workers, at most 2 under check", {
  old <- options(quillet.threads = NULL)
  on.exit(options(old))
  cores <- quillet:::available_cores()
  expect_true(is.integer(cores) && cores >= 1L)
  learn_threads <- quillet:::learn_threads
  with_core_limit(NA, {
    expect_identical(learn_threads(NULL), cores)
    expect_identical(learn_threads(NULL, workers = 2L), max(1L, cores %/% 2L))
    expect_identical(learn_threads(3L, workers = 4L), 3L)  # given: for each learn
    options(quillet.threads = 12)
    expect_identical(learn_threads(NULL), 12L)
    expect_identical(learn_threads(NULL, workers = 5L), 2L)
    expect_identical(learn_threads(NULL, workers = 20L), 1L)
    expect_identical(learn_threads(7), 7L)
  })
  # R CMD check's limit caps everything, what was asked for included;
  # "false" lifts it, as for parallel::detectCores().
  with_core_limit("TRUE", {
    expect_identical(learn_threads(NULL), 2L)
    expect_identical(learn_threads(8L), 2L)
    expect_identical(learn_threads(1L), 1L)
  })
  with_core_limit("false", expect_identical(learn_threads(NULL), 12L))
})

test_that("malformed threads are refused by name, in every function that learns", {
  x <- ecology[1:60, 1:4]
  cases <- list(
    list(quote(learn_dag(x, threads = 0)), "`threads` must be a whole number of at least 1"),
    list(quote(learn_dag(x, threads = 1.5)), "`threads` must be a whole number"),
    list(quote(learn_dag(x, threads = NA)), "`threads` must be a whole number"),
    list(quote(learn_dag(x, threads = "4")), "`threads` must be a whole number"),
    list(quote(learn_dag(x, threads = 1:2)), "`threads` must be a whole number"),
    list(quote(learn_dag(x, threads = 5000)), "`threads` = 5000 is more threads than one learn can use"),
    list(quote(bootstrap_dags(x, 2, threads = -1, progress = FALSE)), "`threads` must be a whole number"),
    list(quote(cv_dag(x, folds = 2, threads = 0, progress = FALSE)), "`threads` must be a whole number")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
  old <- options(quillet.threads = "many")
  on.exit(options(old))
  expect_error(learn_dag(x), "option `quillet.threads` must be a whole number", fixed = TRUE)
})

test_that("the statistics of the data are the same, bit for bit, on every number of threads", {
  # Enough rows times node pairs (2000 x 130^2 / 2) for the pass to run on
  # threads; columns on scales far apart, and a resample that counts rows
  # twice or not at all.
  set.seed(11)
  n <- 2001
  p <- 130
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("v", seq_len(p))))
  for (j in 2:p) x[, j] <- x[, j] + 0.7 * x[, j - 1]
  x <- sweep(x, 2, 10^((seq_len(p) %% 7) - 3), `*`) + 1e3
  drawn <- sample.int(n, n, replace = TRUE) - 1L
  statistics <- function(threads, drawn = NULL) {
    prepared <- quillet:::prepare_data(x, drawn = drawn, threads = threads)
    on.exit(quillet:::release_prepared(prepared))
    list(correlation = quillet:::prepared_correlation(prepared), means = prepared$means,
         scores = quillet:::graph_node_scores(x, diag(0L, p)[, ], prepared = prepared))
  }
  one <- statistics(1L)
  resampled <- statistics(1L, drawn)
  for (threads in c(2L, 3L)) {
    expect_identical(statistics(threads), one, info = paste(threads, "threads"))
    expect_identical(statistics(threads, drawn), resampled, info = paste(threads, "threads, resample"))
  }
  learned <- lapply(1:2, function(t) learn_dag(x, method = "climb", order = "given", threads = t,
                                               progress = FALSE))
  expect_identical(learned[[2]]$adjacency, learned[[1]]$adjacency)
  expect_identical(learned[[2]]$node_score, learned[[1]]$node_score)
})

test_that("the exact search finds the same optimum, from the same parent sets, on every number of threads", {
  x <- graph_random_data(12, 300, 5, weights = c(0.3, 1.2))
  fits <- lapply(c(1L, 2L, 3L), function(t) learn_dag(x, method = "exact", threads = t))
  counted <- c("families_scored", "parent_sets_kept")
  for (k in 2:3) {
    expect_identical(fits[[k]]$adjacency, fits[[1]]$adjacency, info = k)
    expect_identical(fits[[k]]$node_score, fits[[1]]$node_score, info = k)
    expect_identical(fits[[k]]$search[counted], fits[[1]]$search[counted], info = k)
  }
  # A parent limit and lists, which change every node's sets.
  black <- data.frame(from = colnames(x)[1:3], to = colnames(x)[4:6])
  limited <- lapply(1:2, function(t) learn_dag(x, method = "exact", max_parents = 2, blacklist = black,
                                               threads = t)$adjacency)
  expect_identical(limited[[2]], limited[[1]])
})

test_that("the order search learns the same graph on every number of threads", {
  # 200 nodes: two threads of the search's team (one a hundred nodes) on 4
  # asked, the sweeps, tucks, widenings and the finish over every
  # candidate all handed out in batches.
  x <- graph_random_data(200, 300, 5)
  fits <- lapply(c(1L, 4L), function(t) learn_dag(x, method = "order", threads = t))
  expect_identical(fits[[2]]$adjacency, fits[[1]]$adjacency)
  expect_identical(fits[[2]]$node_score, fits[[1]]$node_score)
  expect_identical(fits[[2]]$search[c("order_score", "start_scores", "moves", "tucks", "passes")],
                   fits[[1]]$search[c("order_score", "start_scores", "moves", "tucks", "passes")])
})
