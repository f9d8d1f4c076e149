# Cross-validation of structure learning and of a network's fit: learn (or
# take the fixed graph) on each training part, fit, and score the held-out
# rows under the fitted network.

#' Cross-validate structure learning, or the fit of a network
#'
#' Splits the rows of `data` into `folds` parts.  For each part, learns a
#' network with [learn_dag()] on the other rows (with the settings in
#' `...`), fits it there with [fit_dag()], and scores the held-out rows by
#' their log-likelihood under the fitted network; when `node` is given, also
#' by the mean squared error of predicting each of those nodes from all the
#' other columns ([predict.quillet_fit()]).  Comparing the figures of two
#' calls that differ only in their settings (on the same `set.seed()`, hence
#' the same folds) compares the settings.
#'
#' @section Splits:
#' * `folds = k` (the default, 10): k parts drawn at random, each row in one;
#'   with `runs = r` the whole k-fold cross-validation is repeated r times on
#'   freshly drawn parts, and the figures are pooled over the r k splits
#'   (`run_sd` gives the spread of the runs' per-row log-likelihoods).
#' * `folds` given: the fold of every row (a vector of `nrow(data)` fold
#'   labels, such as integers or a factor; its folds are taken in sorted
#'   order, or in the order of the levels of a factor), or a list of held-out
#'   sets of rows (row numbers, disjoint; a row in none is only ever
#'   learned from).
#' * `holdout`: hold-out validation instead of k folds.  A share between 0
#'   and 1 holds out that share of the rows (rounded), drawn at random in
#'   each of the `runs` runs; row numbers or a logical vector over the rows
#'   hold out those rows once.
#'
#' Every split must leave at least 2 rows to learn from.  With given folds
#' or a given hold-out set, `runs` must be 1.
#'
#' @section A fixed graph:
#' With `graph` (any graph form read by [score_dag()], a fitted network or
#' a bnlearn network included) nothing is learned: the graph is fitted on
#' the training rows of every split and scored on its held-out rows, which
#' cross-validates the fit of that network rather than the search.  The
#' settings of `...` have no use then and are refused.
#'
#' @section Reproducibility:
#' The splits are drawn first: for each run in turn, the fold of every row
#' as `sample(rep_len(seq_len(folds), nrow(data)))`, or the held-out rows as
#' `sort(sample.int(nrow(data), m))` for a hold-out share giving m rows
#' (given folds draw nothing).  Then one seed per split, as
#' `sample.int(.Machine$integer.max, splits)`; each split's learning runs
#' from its own seed under the caller's generator kinds, so the result
#' depends on `set.seed()` only and is the same on every backend and for any
#' number of workers.  Afterwards the caller's random stream continues from
#' the state just after the seeds were drawn.
#'
#' @section Missing values:
#' `data` may hold missing values (`NA`): each split then learns by
#' structural EM and fits by EM ([learn_dag()], [fit_dag()]; a fixed `graph`
#' is fitted by EM), the held-out log-likelihood of a row is that of its
#' observed cells, and the prediction error of a node is averaged over the
#' held-out rows that observe it (predicted from the other cells each row
#' observes).
#'
#' @param data numeric matrix or data frame, one column per node; `NA`
#'   marks a missing value.
#' @param folds the number of parts, at least 2 and at most the number of
#'   rows; or the folds themselves (see Splits).
#' @param ... settings of [learn_dag()], by name (`whitelist`, `blacklist`,
#'   `score`, `penalty`, `restarts`, `order`, `orders`, ... and every other
#'   argument it takes except `data`, `backend` and `cluster`); each split's
#'   learning runs one search after another in its own process, on
#'   `threads` threads (by default [learn_dag()]'s default divided among the
#'   workers of `backend`).
#' @param graph optional fixed network to cross-validate instead of
#'   learning one (see A fixed graph).
#' @param runs the number of runs of the random splits (see Splits).
#' @param holdout optional hold-out set: a share of the rows between 0 and 1,
#'   or the rows themselves (see Splits).
#' @param node optional names of nodes whose prediction error is measured.
#' @param backend,cluster where the splits run, as in [bootstrap_dags()]:
#'   `"auto"` uses `cluster` when given, else a non-sequential `future`
#'   plan, else runs them one after another.
#' @param progress `TRUE` or `FALSE`: report the splits done, as
#'   [bootstrap_dags()] reports replicates.
#' @return a `quillet_cv` object: `folds`, a data frame with one row per
#'   split (`run`, `fold`, `rows` held out, `arcs` learned, `loglik` the
#'   held-out log-likelihood, `loglik_per_row`, and `mse_<node>` for every
#'   `node`); `loglik`, the held-out log-likelihood of all splits, and
#'   `loglik_per_row`, that divided by the number of held-out rows;
#'   `fold_mean` and `fold_sd`, the mean and standard deviation of the
#'   splits' `loglik_per_row`; `runs`, one row per run (`run`, `rows`,
#'   `loglik`, `loglik_per_row`) and `run_sd`, the standard deviation of the
#'   runs' `loglik_per_row` (`NA` for one run); `mse`, the mean squared
#'   prediction error of every `node` over all held-out rows; `assignment`,
#'   the fold of every row (a matrix with one column per run when there are
#'   several; `NA` for a row not held out); `held_out`, the held-out rows of
#'   every split; `seeds`; `dags`, the learned (or fixed) networks as a p x
#'   p x splits array; `graph`, the fixed graph or `NULL`; and `settings`.
#'   A split whose fitted network cannot be formed (a regression that cannot
#'   be solved or fits exactly) stops the call with the message of
#'   [fit_dag()].
#' @seealso [fit_dag()], [learn_dag()].
#' @examples
#' set.seed(1)
#' cv <- cv_dag(ecology, folds = 5, node = "plant_growth", progress = FALSE)
#' cv
#' cv$folds
#'
#' # the same folds for another setting
#' set.seed(1)
#' cv_dag(ecology, folds = 5, score = "loglik", progress = FALSE)$loglik_per_row
#'
#' # five-fold cross-validation repeated three times, of the true network's fit
#' set.seed(1)
#' cv_dag(ecology, folds = 5, runs = 3, graph = ecology_truth, progress = FALSE)
#'
#' # one hold-out set: the last 100 rows
#' cv_dag(ecology, holdout = 301:400, progress = FALSE)$loglik_per_row
#' @export
cv_dag <- function(data, folds = 10L, ..., graph = NULL, runs = 1L, holdout = NULL,
                   node = NULL, backend = c("auto", "sequential", "parallel", "future"),
                   cluster = NULL, progress = interactive()) {
  settings <- list(...)
  stop_unnamed_dots(substitute(list(...)), "cv_dag", settings)
  allowed <- setdiff(names(formals(learn_dag)), c("data", "backend", "cluster"))
  unknown <- setdiff(names(settings), allowed)
  if (length(unknown)) stop_arg("`", unknown[1], "` is not a setting of learn_dag()")
  data <- check_data(data, finite = FALSE)
  check_missing_data(data)
  n <- nrow(data)
  nodes <- colnames(data)
  if (!is.null(graph)) {
    if (length(settings)) {
      stop_arg("`", names(settings)[1], "` is a setting of learn_dag(), which a fixed ",
               "`graph` does not run; give `graph` or settings of the search, not both")
    }
    graph <- as_adjacency(graph, nodes, "graph")
    stop_if_cyclic(graph, "graph")
  }
  runs <- check_count(runs, "runs", min = 1L)
  if (!is.null(holdout) && !missing(folds)) {
    stop_arg("give `folds` or `holdout`, not both: `holdout` holds out one set of rows")
  }
  if (!is.null(node)) {
    if (!is.character(node) || !length(node) || anyNA(node)) {
      stop_arg("`node` must name one or several columns of `data`")
    }
    bad <- setdiff(node, nodes)
    if (length(bad)) stop_arg("`node` names `", bad[1], "`, which is not a column of `data`")
    node <- unique(node)
  }
  progress <- check_flag(progress, "progress")
  backend <- resolve_backend(backend, cluster)
  # Each split's learn shares the default threads with the other workers.
  threads <- learn_threads(check_threads(settings$threads), backend_workers(backend, cluster))

  plan <- cv_plan(folds, holdout, runs, n)
  split <- draw_splits(plan, n, runs)
  seeds <- sample.int(.Machine$integer.max, length(split$held))
  stream <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", stream, envir = globalenv()), add = TRUE)
  job <- list(data = data, settings = settings, graph = graph, node = node,
              rng_kinds = RNGkind(), threads = threads)
  tasks <- lapply(seq_along(split$held), function(k) {
    list(split = k, held = split$held[[k]], seed = seeds[k])
  })
  parts <- run_replicates(tasks, "cv_fold", job, backend = backend, cluster = cluster,
                          progress = progress)
  for (w in unique(unlist(lapply(parts, `[[`, "warnings")))) warning(w, call. = FALSE)

  p <- length(nodes)
  rows <- vapply(parts, `[[`, 0L, "rows")
  loglik <- vapply(parts, `[[`, 0, "loglik")
  per_fold <- data.frame(run = split$run, fold = split$fold, rows = rows,
                         arcs = vapply(parts, function(f) sum(f$adjacency), 0L),
                         loglik = loglik, loglik_per_row = loglik / rows)
  mse <- NULL
  if (length(node)) {
    error <- do.call(rbind, lapply(parts, `[[`, "error"))
    colnames(error) <- node
    for (v in node) per_fold[[paste0("mse_", v)]] <- error[, v]
    observed <- do.call(rbind, lapply(parts, `[[`, "observed"))
    mse <- colSums(error * observed, na.rm = TRUE) / colSums(observed)
  }
  per_run <- data.frame(run = seq_len(runs),
                        rows = as.vector(tapply(rows, factor(split$run, seq_len(runs)), sum)),
                        loglik = as.vector(tapply(loglik, factor(split$run, seq_len(runs)), sum)))
  per_run$loglik_per_row <- per_run$loglik / per_run$rows
  dags <- array(unlist(lapply(parts, `[[`, "adjacency")), c(p, p, length(parts)),
                dimnames = list(nodes, nodes, NULL))
  structure(list(folds = per_fold, loglik = sum(loglik), loglik_per_row = sum(loglik) / sum(rows),
                 fold_mean = mean(per_fold$loglik_per_row),
                 fold_sd = stats::sd(per_fold$loglik_per_row), runs = per_run,
                 run_sd = if (runs > 1) stats::sd(per_run$loglik_per_row) else NA_real_,
                 mse = mse, assignment = split$assignment, held_out = split$held,
                 seeds = seeds, dags = dags, graph = graph, node = node,
                 settings = list(folds = plan$folds, splits = plan$kind, runs = runs,
                                 learn = settings, backend = backend,
                                 workers = backend_workers(backend, cluster),
                                 rng_kind = job$rng_kinds)),
            class = "quillet_cv")
}

# How the rows are split, from `folds`, `holdout` and `runs`: `kind` ("k-fold",
# "given" or "hold-out"), the number of `folds` per run, and for given splits
# their held-out rows (`held`, a list); for a random hold-out the number of
# rows `m` it holds out.
cv_plan <- function(folds, holdout, runs, n) {
  given <- function(held) {
    if (runs > 1) {
      stop_arg("`runs` = ", runs, " would repeat the same splits: with given folds or a ",
               "given hold-out set, every run is the same")
    }
    held
  }
  if (!is.null(holdout)) {
    if (is.numeric(holdout) && length(holdout) == 1 && !is.na(holdout) && holdout > 0 &&
        holdout < 1) {
      m <- round(holdout * n)
      if (m < 1 || n - m < 2) {
        stop_arg("`holdout` = ", format(holdout), " holds out ", m, " of the ", n, " rows; ",
                 "it must hold out at least 1 row and leave at least 2 to learn from")
      }
      return(list(kind = "hold-out", folds = 1L, m = m))
    }
    rows <- split_rows(holdout, n, "holdout")
    return(list(kind = "hold-out", folds = 1L, held = given(list(rows))))
  }
  if (is.list(folds)) {
    if (length(folds) < 1) stop_arg("`folds` is an empty list: give at least one held-out set")
    held <- lapply(seq_along(folds), function(k) split_rows(folds[[k]], n, sprintf("folds[[%d]]", k)))
    all_rows <- unlist(held)
    if (anyDuplicated(all_rows)) {
      r <- all_rows[anyDuplicated(all_rows)]
      stop_arg("row ", r, " is in more than one of the held-out sets of `folds`")
    }
    return(list(kind = "given", folds = length(held), held = given(held)))
  }
  if (length(folds) == n && n > 1) {
    if (anyNA(folds) || !(is.numeric(folds) || is.factor(folds) || is.character(folds))) {
      stop_arg("`folds` must give the fold of every row without missing values (numbers, ",
               "a factor or names)")
    }
    labels <- if (is.factor(folds)) levels(droplevels(folds)) else sort(unique(folds))
    if (length(labels) < 2) stop_arg("`folds` puts every row into one fold: give at least 2")
    held <- lapply(labels, function(l) which(folds == l))
    return(list(kind = "given", folds = length(held), held = given(held)))
  }
  if (length(folds) > 1) {
    stop_arg("`folds` has ", length(folds), " values: give the number of folds, or the fold of",
             " every row (", n, " values)")
  }
  folds <- check_count(folds, "folds", min = 2L)
  if (folds > n) stop_arg("`folds` = ", folds, " is more than the ", n, " rows of `data`")
  list(kind = "k-fold", folds = folds)
}

# Row numbers of a held-out set: whole numbers from 1 to n (in any order,
# each once) or a logical vector over the n rows.  It must leave at least 2
# rows to learn from.
split_rows <- function(x, n, arg) {
  if (is.logical(x)) {
    if (length(x) != n || anyNA(x)) {
      stop_arg("`", arg, "` as a logical vector must have one TRUE or FALSE per row (", n, ")")
    }
    x <- which(x)
  } else if (!is.numeric(x) || anyNA(x) || any(x != round(x)) || any(x < 1 | x > n)) {
    stop_arg("`", arg, "` must hold row numbers from 1 to ", n)
  }
  x <- as.integer(x)
  if (!length(x)) stop_arg("`", arg, "` holds out no row")
  if (anyDuplicated(x)) stop_arg("`", arg, "` names row ", x[anyDuplicated(x)], " twice")
  if (n - length(x) < 2) {
    stop_arg("`", arg, "` holds out ", length(x), " of the ", n, " rows and leaves fewer ",
             "than 2 to learn from")
  }
  sort(x)
}

# The held-out rows of every split, run after run (`held`), with the `run` and
# `fold` of each split, and the fold of every row (`assignment`, a matrix
# with one column per run when there are several, NA for a row no split of
# that run holds out).  Random splits are drawn here, in the order the help
# of cv_dag() gives.
draw_splits <- function(plan, n, runs) {
  held <- plan$held
  if (is.null(held)) {
    held <- list()
    for (r in seq_len(runs)) {
      held <- c(held, if (plan$kind == "k-fold") {
        fold <- sample(rep_len(seq_len(plan$folds), n))
        lapply(seq_len(plan$folds), function(k) which(fold == k))
      } else {
        list(sort(sample.int(n, plan$m)))
      })
    }
  }
  per_run <- length(held) / runs
  run <- rep(seq_len(runs), each = per_run)
  fold <- rep(seq_len(per_run), runs)
  assignment <- matrix(NA_integer_, n, runs)
  for (k in seq_along(held)) assignment[held[[k]], run[k]] <- fold[k]
  if (runs == 1) assignment <- assignment[, 1]
  list(held = held, run = run, fold = fold, assignment = assignment)
}

# One split of cv_dag(): learns on the rows it does not hold out from the
# split's own seed (or fits the fixed graph there), and scores its held-out
# rows.  A task of run_replicates(), so it also runs on workers; its warnings
# travel back with its value.
cv_fold <- function(task, job) {
  said <- character()
  out <- withCallingHandlers(with_task_seed(task$seed, job$rng_kinds, {
    train <- job$data[-task$held, , drop = FALSE]
    test <- job$data[task$held, , drop = FALSE]
    adjacency <- if (is.null(job$graph)) {
      settings <- job$settings
      settings$threads <- job$threads
      do.call(learn_dag, c(list(train), settings, list(backend = "sequential")))$adjacency
    } else {
      job$graph
    }
    fit <- fit_dag(adjacency, train)
    # Squared errors over the cells of `v` the split observes.
    error <- vapply(job$node, function(v) {
      mean((predict.quillet_fit(fit, test, node = v) - test[, v])^2, na.rm = TRUE)
    }, 0)
    observed <- colSums(!is.na(test[, job$node, drop = FALSE]))
    list(adjacency = adjacency, rows = length(task$held), loglik = sum(row_loglik(fit, test)),
         error = error, observed = observed)
  }), warning = function(w) {
    said <<- c(said, paste0("split ", task$split, ": ", conditionMessage(w)))
    invokeRestart("muffleWarning")
  })
  out$warnings <- said
  out
}

#' @rdname cv_dag
#' @param x a `quillet_cv` object.
#' @param n the most splits listed (see [print.quillet_dag()]).
#' @export
print.quillet_cv <- function(x, n = NULL, ...) {
  n <- print_limit(n)
  rows <- NROW(x$assignment)
  runs <- nrow(x$runs)
  what <- if (is.null(x$graph)) "learn_dag()" else sprintf("a fixed graph (%d arcs)", sum(x$graph))
  kind <- x$settings$splits
  cat(switch(kind,
             "k-fold" = sprintf("%d-fold cross-validation of %s on %d rows", x$settings$folds, what,
                                rows),
             given = sprintf("cross-validation of %s on %d rows over %d given folds", what, rows,
                             x$settings$folds),
             "hold-out" = sprintf("hold-out validation of %s: %d of %d rows held out", what,
                                  length(x$held_out[[1]]), rows)),
      if (runs > 1) sprintf(", %d runs", runs), "\n", sep = "")
  cat(sprintf("held-out log-likelihood %.4f, %.4f per row", x$loglik, x$loglik_per_row),
      if (nrow(x$folds) > 1) {
        sprintf(" (over %s: mean %.4f, sd %.4f)", if (kind == "hold-out") "runs" else "folds",
                x$fold_mean, x$fold_sd)
      }, "\n", sep = "")
  if (length(x$mse)) {
    cat("mean squared prediction error from the other columns:",
        paste0(names(x$mse), " ", format(x$mse, digits = 4), collapse = ", "), "\n")
  }
  if (runs > 1 && kind != "hold-out") {
    cat(sprintf("over the %d runs: per-row log-likelihood sd %.4f\n", runs, x$run_sd))
  }
  print_rows(x$folds, n, "splits", "x$folds holds them", digits = 5)
  invisible(x)
}
