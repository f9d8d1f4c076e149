# Cross-validation of structure learning: learn on each training part, fit,
# and score the held-out rows under the fitted network.

#' Cross-validate structure learning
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
#' @section Reproducibility:
#' The folds are drawn first, as `sample(rep_len(seq_len(folds), nrow(data)))`
#' (the fold of every row), then one seed per fold, as
#' `sample.int(.Machine$integer.max, folds)`; each fold's learning runs from
#' its own seed under the caller's generator kinds, so the result depends on
#' `set.seed()` only and is the same on every backend and for any number of
#' workers.  Afterwards the caller's random stream continues from the state
#' just after the seeds were drawn.
#'
#' @section Missing values:
#' `data` may hold missing values (`NA`): each fold then learns by
#' structural EM and fits by EM ([learn_dag()], [fit_dag()]), the held-out
#' log-likelihood of a row is that of its observed cells, and the
#' prediction error of a node is averaged over the held-out rows that
#' observe it (predicted from the other cells each row observes).
#'
#' @param data numeric matrix or data frame, one column per node; `NA`
#'   marks a missing value.
#' @param folds number of parts, at least 2 and at most the number of rows.
#' @param ... settings of [learn_dag()], by name (`whitelist`, `blacklist`,
#'   `score`, `restarts`, `order`, `orders`, ... and every other argument it
#'   takes except `data`, `backend` and `cluster`); each fold's learning runs
#'   one search after another in its own process.
#' @param node optional names of nodes whose prediction error is measured.
#' @param backend,cluster where the folds run, as in [bootstrap_dags()]:
#'   `"auto"` uses `cluster` when given, else a non-sequential `future`
#'   plan, else runs them one after another.
#' @param progress `TRUE` or `FALSE`: report the folds done, as
#'   [bootstrap_dags()] reports replicates.
#' @return a `quillet_cv` object: `folds`, a data frame with one row per
#'   fold (`fold`, `rows` held out, `arcs` learned, `loglik` the held-out
#'   log-likelihood, `loglik_per_row`, and `mse_<node>` for every `node`);
#'   `loglik`, the held-out log-likelihood of all rows, and
#'   `loglik_per_row`, that divided by the number of rows; `fold_mean` and
#'   `fold_sd`, the mean and standard deviation of the folds'
#'   `loglik_per_row`; `mse`, the mean squared prediction error of every
#'   `node` over all rows; `assignment`, the fold of every row; `seeds`;
#'   `dags`, the learned networks as a p x p x `folds` array; and `settings`.
#'   A fold whose fitted network cannot be formed (a regression that cannot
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
#' @export
cv_dag <- function(data, folds = 10L, ..., node = NULL,
                   backend = c("auto", "sequential", "parallel", "future"), cluster = NULL,
                   progress = interactive()) {
  settings <- list(...)
  stop_unnamed_dots(substitute(list(...)), "cv_dag", settings)
  allowed <- setdiff(names(formals(learn_dag)), c("data", "backend", "cluster"))
  unknown <- setdiff(names(settings), allowed)
  if (length(unknown)) stop_arg("`", unknown[1], "` is not a setting of learn_dag()")
  data <- check_data(data, finite = FALSE)
  check_missing_data(data)
  n <- nrow(data)
  folds <- check_count(folds, "folds", min = 2L)
  if (folds > n) stop_arg("`folds` = ", folds, " is more than the ", n, " rows of `data`")
  if (!is.null(node)) {
    if (!is.character(node) || !length(node) || anyNA(node)) {
      stop_arg("`node` must name one or several columns of `data`")
    }
    bad <- setdiff(node, colnames(data))
    if (length(bad)) stop_arg("`node` names `", bad[1], "`, which is not a column of `data`")
    node <- unique(node)
  }
  progress <- check_flag(progress, "progress")
  backend <- resolve_backend(backend, cluster)

  assignment <- sample(rep_len(seq_len(folds), n))
  seeds <- sample.int(.Machine$integer.max, folds)
  stream <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", stream, envir = globalenv()), add = TRUE)
  job <- list(data = data, assignment = assignment, settings = settings, node = node,
              rng_kinds = RNGkind())
  tasks <- lapply(seq_len(folds), function(k) list(fold = k, seed = seeds[k]))
  parts <- run_replicates(tasks, "cv_fold", job, backend = backend, cluster = cluster,
                          progress = progress)
  for (w in unique(unlist(lapply(parts, `[[`, "warnings")))) warning(w, call. = FALSE)

  nodes <- colnames(data)
  p <- length(nodes)
  rows <- vapply(parts, `[[`, 0L, "rows")
  loglik <- vapply(parts, `[[`, 0, "loglik")
  per_fold <- data.frame(fold = seq_len(folds), rows = rows,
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
  dags <- array(unlist(lapply(parts, `[[`, "adjacency")), c(p, p, folds),
                dimnames = list(nodes, nodes, NULL))
  structure(list(folds = per_fold, loglik = sum(loglik), loglik_per_row = sum(loglik) / n,
                 fold_mean = mean(per_fold$loglik_per_row),
                 fold_sd = stats::sd(per_fold$loglik_per_row), mse = mse,
                 assignment = assignment, seeds = seeds, dags = dags, node = node,
                 settings = list(folds = folds, learn = settings, backend = backend,
                                 workers = backend_workers(backend, cluster),
                                 rng_kind = job$rng_kinds)),
            class = "quillet_cv")
}

# One fold of cv_dag(): learns on the other folds' rows from the fold's own
# seed, fits there, and scores the fold's rows.  A task of run_replicates(),
# so it also runs on workers; its warnings travel back with its value.
cv_fold <- function(task, job) {
  said <- character()
  out <- withCallingHandlers(with_task_seed(task$seed, job$rng_kinds, {
    held <- job$assignment == task$fold
    train <- job$data[!held, , drop = FALSE]
    test <- job$data[held, , drop = FALSE]
    learned <- do.call(learn_dag, c(list(train), job$settings, list(backend = "sequential")))
    fit <- fit_dag(learned, train)
    # Squared errors over the cells of `v` the fold observes.
    error <- vapply(job$node, function(v) {
      mean((predict.quillet_fit(fit, test, node = v) - test[, v])^2, na.rm = TRUE)
    }, 0)
    observed <- colSums(!is.na(test[, job$node, drop = FALSE]))
    list(adjacency = learned$adjacency, rows = sum(held), loglik = sum(row_loglik(fit, test)),
         error = error, observed = observed)
  }), warning = function(w) {
    said <<- c(said, paste0("fold ", task$fold, ": ", conditionMessage(w)))
    invokeRestart("muffleWarning")
  })
  out$warnings <- said
  out
}

#' @rdname cv_dag
#' @param x a `quillet_cv` object.
#' @export
print.quillet_cv <- function(x, ...) {
  n <- length(x$assignment)
  cat(sprintf("%d-fold cross-validation of learn_dag() on %d rows\n", nrow(x$folds), n))
  cat(sprintf("held-out log-likelihood %.4f, %.4f per row (over folds: mean %.4f, sd %.4f)\n",
              x$loglik, x$loglik_per_row, x$fold_mean, x$fold_sd))
  if (length(x$mse)) {
    cat("mean squared prediction error from the other columns:",
        paste0(names(x$mse), " ", format(x$mse, digits = 4), collapse = ", "), "\n")
  }
  print(x$folds, row.names = FALSE, digits = 5)
  invisible(x)
}
