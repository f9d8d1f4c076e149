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

# The held-out log-likelihood and squared errors of one split, written out:
# learn on the other rows from the split's seed (or take the fixed graph),
# fit every node by lm() there, and score the held-out rows at the
# maximum-likelihood residual sd.
cv_split_by_hand <- function(data, held, seed, settings, graph, node) {
  train <- data[-held, ]
  test <- data[held, ]
  set.seed(seed)
  g <- if (is.null(graph)) do.call(learn_dag, c(list(train), settings))$adjacency else graph
  ll <- 0
  for (v in colnames(data)) {
    m <- lm(reformulate(c("1", colnames(g)[g[, v] == 1L]), v), data = train)
    ll <- ll + sum(dnorm(test[[v]], predict(m, test), sqrt(mean(residuals(m)^2)), log = TRUE))
  }
  fit <- fit_dag(g, train)
  list(g = g, loglik = ll,
       mse = vapply(node, function(v) mean((predict(fit, test, node = v) - test[[v]])^2), 0))
}

test_that("repeated runs, given folds, hold-out sets and a fixed graph equal a loop over the splits", {
  n <- nrow(cv_data)
  by_label <- rep_len(c("x", "y", "z", "w"), n)
  listed <- list(1:30, 31:75, 140:150)
  chosen <- as.integer(seq(2, n, by = 5))
  # Each case: the call's arguments, and its held-out sets as the help says
  # they are drawn (after set.seed(7)), before the seeds.
  cases <- list(
    runs = list(args = list(folds = 3, runs = 3), draw = function() {
      unlist(lapply(1:3, function(r) {
        fold <- sample(rep_len(1:3, n))
        lapply(1:3, function(k) which(fold == k))
      }), recursive = FALSE)
    }),
    labels = list(args = list(folds = by_label, score = "loglik"),
                  draw = function() lapply(sort(unique(by_label)), function(l) which(by_label == l))),
    list_of_sets = list(args = list(folds = listed), draw = function() listed),
    share = list(args = list(holdout = 0.2, runs = 2),
                 draw = function() lapply(1:2, function(r) sort(sample.int(n, 30)))),
    rows = list(args = list(holdout = chosen), draw = function() list(chosen)),
    logical_rows = list(args = list(holdout = seq_len(n) %in% chosen), draw = function() list(chosen)),
    fixed = list(args = list(folds = 4, runs = 2, graph = "[a][b|a][c|a][d|b:c]"),
                 draw = function() {
                   unlist(lapply(1:2, function(r) {
                     fold <- sample(rep_len(1:4, n))
                     lapply(1:4, function(k) which(fold == k))
                   }), recursive = FALSE)
                 }),
    fixed_fit = list(args = list(holdout = 0.3, graph = fit_dag(cv_graph, cv_data)),
                     draw = function() list(sort(sample.int(n, 45))))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    set.seed(7)
    cv <- do.call(cv_dag, c(list(cv_data, node = c("b", "d"), progress = FALSE), case$args))
    set.seed(7)
    held <- case$draw()
    seeds <- sample.int(.Machine$integer.max, length(held))
    expect_identical(cv$held_out, held, info = name)
    expect_identical(cv$seeds, seeds, info = name)
    graph <- case$args$graph
    if (!is.null(graph)) graph <- quillet:::as_adjacency(graph, colnames(cv_data))
    settings <- case$args[setdiff(names(case$args), c("folds", "runs", "holdout", "graph"))]
    total <- 0
    for (k in seq_along(held)) {
      want <- cv_split_by_hand(cv_data, held[[k]], seeds[k], settings, graph, c("b", "d"))
      expect_identical(cv$dags[, , k], want$g, info = paste(name, k))
      expect_equal(cv$folds$loglik[k], want$loglik, tolerance = 1e-10, info = paste(name, k))
      expect_equal(c(cv$folds$mse_b[k], cv$folds$mse_d[k]), unname(want$mse), tolerance = 1e-12,
                   info = paste(name, k))
      expect_identical(cv$folds$rows[k], length(held[[k]]), info = paste(name, k))
      total <- total + want$loglik
    }
    rows <- sum(lengths(held))
    expect_equal(cv$loglik, total, tolerance = 1e-10, info = name)
    expect_equal(cv$loglik_per_row, total / rows, tolerance = 1e-10, info = name)
    runs <- if (is.null(case$args$runs)) 1 else case$args$runs
    per_run <- tapply(cv$folds$loglik, cv$folds$run, sum) / tapply(cv$folds$rows, cv$folds$run, sum)
    expect_equal(cv$runs$loglik_per_row, as.vector(per_run), info = name)
    expect_identical(nrow(cv$runs), as.integer(runs), info = name)
    if (runs > 1) expect_equal(cv$run_sd, sd(per_run), info = name)
    expect_equal(cv$mse[["d"]], sum(cv$folds$mse_d * cv$folds$rows) / rows, info = name)
    expect_identical(cv$graph, graph, info = name)
  }
  # A fixed graph's fit is cross-validated as it is: the same in every split.
  set.seed(2)
  fixed <- cv_dag(cv_data, folds = 3, graph = cv_graph, progress = FALSE)
  expect_true(all(apply(fixed$dags, 3, identical, cv_graph)))
  out <- capture.output(print(fixed))
  expect_match(out[1], "3-fold cross-validation of a fixed graph (4 arcs) on 150 rows", fixed = TRUE)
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
    list(quote(cv_dag(cv_data, rep(1:2, 74))),
         "`folds` has 148 values: give the number of folds, or the fold of every row (150 values)"),
    list(quote(cv_dag(cv_data, 3, node = "z")), "`node` names `z`, which is not a column"),
    list(quote(cv_dag(cv_data, 3, progress = NA)), "`progress` must be TRUE or FALSE"),
    list(quote(cv_dag(cv_data, 3, graph = cv_graph, restarts = 2)),
         "`restarts` is a setting of learn_dag(), which a fixed `graph` does not run"),
    list(quote(cv_dag(cv_data, 3, graph = "[a][b|a][a|b]")), "`graph` gives node `a` more than one bracket"),
    list(quote(cv_dag(cv_data, graph = "[a][b|a:c][c|b][d]")), "`graph` has a directed cycle"),
    list(quote(cv_dag(cv_data, 3, holdout = 0.2)), "give `folds` or `holdout`, not both"),
    list(quote(cv_dag(cv_data, holdout = 0.001)), "`holdout` = 0.001 holds out 0 of the 150 rows"),
    list(quote(cv_dag(cv_data, holdout = 1:149)), "`holdout` holds out 149 of the 150 rows and leaves fewer than 2"),
    list(quote(cv_dag(cv_data, holdout = c(1, 151))), "`holdout` must hold row numbers from 1 to 150"),
    list(quote(cv_dag(cv_data, holdout = c(TRUE, FALSE))), "`holdout` as a logical vector must have one TRUE or FALSE per row (150)"),
    list(quote(cv_dag(cv_data, holdout = 1:5, runs = 2)), "`runs` = 2 would repeat the same splits"),
    list(quote(cv_dag(cv_data, folds = list(1:5, 5:9))), "row 5 is in more than one of the held-out sets"),
    list(quote(cv_dag(cv_data, folds = list(1:5, integer(0)))), "`folds[[2]]` holds out no row"),
    list(quote(cv_dag(cv_data, folds = list())), "`folds` is an empty list"),
    list(quote(cv_dag(cv_data, folds = rep(1, 150))), "`folds` puts every row into one fold"),
    list(quote(cv_dag(cv_data, folds = c(NA, rep(1:2, 149 / 2 + 0.5))[1:150])),
         "`folds` must give the fold of every row without missing values"),
    list(quote(cv_dag(cv_data, runs = 0)), "`runs` must be a whole number of at least 1")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  set.seed(3)
  out <- capture.output(print(cv_dag(cv_data, 3, node = "d", progress = FALSE)))
  expect_match(out[1], "3-fold cross-validation of learn_dag() on 150 rows", fixed = TRUE)
  expect_match(out[3], "mean squared prediction error from the other columns: d ")
})
