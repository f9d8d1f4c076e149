# Cross-validation against a loop written here with lm(), and the same
# figures on every backend.

cv_graph <- graph_from_arcs(c("a", "b", "c", "d"), "a>b a>c b>d c>d")
cv_data <- graph_simulate(cv_graph, 150, seed = 12)

test_that("cv_dag equals a loop over three folds of learn_dag() and lm()", {
  settings <- list(list(), list(score = "loglik", orders = 3),
                   list(blacklist = data.frame(from = "a", to = "b"), order = "given"))
  for (s in settings) {
    set.seed(21)
    cv <- do.call(cv_dag, c(list(cv_data, folds = 3, node = c("d", "a"), progress = FALSE), s))
    # The loop: the folds, then a seed per fold, then each fold's learning
    # from its seed; the held-out rows scored by lm() fits of the training
    # rows at their maximum-likelihood residual sd.
    set.seed(21)
    fold <- sample(rep_len(1:3, nrow(cv_data)))
    seeds <- sample.int(.Machine$integer.max, 3)
    stream <- .Random.seed
    total <- 0
    for (k in 1:3) {
      train <- cv_data[fold != k, ]
      test <- cv_data[fold == k, ]
      set.seed(seeds[k])
      g <- do.call(learn_dag, c(list(train), s))$adjacency
      expect_identical(cv$dags[, , k], g)
      ll <- 0
      for (v in colnames(cv_data)) {
        m <- lm(reformulate(c("1", colnames(g)[g[, v] == 1L]), v), data = train)
        ll <- ll + sum(dnorm(test[[v]], predict(m, test), sqrt(mean(residuals(m)^2)), log = TRUE))
      }
      expect_equal(cv$folds$loglik[k], ll, tolerance = 1e-10)
      expect_identical(cv$folds$rows[k], sum(fold == k))
      fit <- fit_dag(g, train)
      for (v in c("d", "a")) {
        expect_equal(cv$folds[[paste0("mse_", v)]][k],
                     mean((predict(fit, test, node = v) - test[[v]])^2), tolerance = 1e-12)
      }
      total <- total + ll
    }
    expect_identical(cv$assignment, fold)
    expect_identical(cv$seeds, seeds)
    expect_equal(cv$loglik, total, tolerance = 1e-10)
    expect_equal(cv$loglik_per_row, total / nrow(cv_data), tolerance = 1e-10)
    expect_equal(cv$fold_mean, mean(cv$folds$loglik / cv$folds$rows))
    expect_equal(cv$mse[["d"]], sum(cv$folds$mse_d * cv$folds$rows) / nrow(cv_data))
  }
  # The caller's stream continues from just after the seeds.
  set.seed(21)
  cv_dag(cv_data, folds = 3, progress = FALSE)
  after <- .Random.seed
  set.seed(21)
  sample(rep_len(1:3, nrow(cv_data)))
  sample.int(.Machine$integer.max, 3)
  expect_identical(after, .Random.seed)
})

test_that("cv_dag gives the same figures on a cluster and on a future plan", {
  set.seed(5)
  serial <- cv_dag(cv_data, folds = 4, node = "b", restarts = 2, progress = FALSE)
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  set.seed(5)
  on_cluster <- cv_dag(cv_data, folds = 4, node = "b", restarts = 2, cluster = cl,
                       progress = FALSE)
  keep <- c("folds", "loglik", "mse", "assignment", "seeds", "dags")
  expect_identical(on_cluster[keep], serial[keep])
  expect_identical(on_cluster$settings$backend, "parallel")
  skip_if_not_installed("future.apply")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  future::plan(future::multisession, workers = 2)
  set.seed(5)
  on_future <- cv_dag(cv_data, folds = 4, node = "b", restarts = 2, progress = FALSE)
  expect_identical(on_future[keep], serial[keep])
  expect_identical(on_future$settings$backend, "future")
})

test_that("cv_dag refuses settings it cannot pass on and folds it cannot form", {
  cases <- list(
    list(quote(cv_dag(cv_data, 3, 5)), "cv_dag() got an unnamed argument in `...`: `5`"),
    list(quote(cv_dag(cv_data, 3, shuffle = TRUE)), "`shuffle` is not a setting of learn_dag()"),
    list(quote(cv_dag(cv_data, 1)), "`folds` must be a whole number of at least 2"),
    list(quote(cv_dag(cv_data, 151)), "`folds` = 151 is more than the 150 rows of `data`"),
    list(quote(cv_dag(cv_data, 3, node = "z")), "`node` names `z`, which is not a column"),
    list(quote(cv_dag(cv_data, 3, progress = NA)), "`progress` must be TRUE or FALSE")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  set.seed(3)
  out <- capture.output(print(cv_dag(cv_data, 3, node = "d", progress = FALSE)))
  expect_match(out[1], "3-fold cross-validation of learn_dag() on 150 rows", fixed = TRUE)
  expect_match(out[3], "mean squared prediction error from the other columns: d ")
})
