# With progress = TRUE every method tells how it goes, a line per report
# outside interactive sessions (as under Rscript), with its index and score,
# and ends with the final score of each search; without it, nothing.

# The lines a call writes to the console's error stream, every report shown.
progress_lines <- function(expr) {
  old <- options(quillet.progress_seconds = 0)
  on.exit(options(old))
  capture.output(expr, type = "message")
}

test_that("every method reports its stages with their index and score, and its final score", {
  x <- ecology
  score_of <- function(fit) sprintf("%.4f", fit$score)
  shown <- progress_lines(fit <- learn_dag(x, method = "exact", progress = TRUE))
  p <- ncol(x)
  expect_true(all(sprintf("quillet: exact search: parent sets of %d of %d nodes", seq_len(p), p) %in% shown))
  layers <- grep("^quillet: exact search: subsets of the first [0-9]+ of 7 nodes, score -?[0-9.]+$", shown,
                 value = TRUE)
  expect_identical(as.integer(sub(".*first ([0-9]+) of.*", "\\1", layers)), seq_len(p))
  expect_identical(tail(shown, 1), paste("quillet: exact search done, final score", score_of(fit)))
  # The last layer holds every node: its best score is the optimum.
  expect_match(tail(layers, 1), paste0("score ", score_of(fit), "$"))

  shown <- progress_lines(fit <- learn_dag(x, method = "climb", order = "given", progress = TRUE))
  expect_true(sprintf("quillet: climb, %d moves, score %s", nrow(fit$history), score_of(fit)) %in% shown)
  expect_identical(tail(shown, 1), paste("quillet: climb done, final score", score_of(fit)))

  set.seed(4)
  shown <- progress_lines(fit <- learn_dag(x, order = "given", restarts = 3, perturb = 2, progress = TRUE))
  restarts <- grep("^quillet: climb: restart [0-9] of 3, score -?[0-9.]+, best -?[0-9.]+$", shown, value = TRUE)
  expect_identical(sub("^quillet: climb: restart ([0-9]).*", "\\1", restarts), c("1", "2", "3"))
  expect_match(tail(restarts, 1), paste0("best ", score_of(fit), "$"))

  shown <- progress_lines(fit <- learn_dag(x, method = "climb", orders = 4, threads = 2, progress = TRUE))
  done <- grep("^quillet: climbs in node orders: [1-4] of 4 done, score", shown, value = TRUE)
  expect_length(done, 4)
  expect_identical(tail(shown, 1), paste("quillet: climbs in node orders done, final score", score_of(fit)))
  # The climbs on threads say nothing of their own moves.
  expect_false(any(grepl("moves", shown)))

  # The order search, then the climb from its graph.
  shown <- progress_lines(fit <- learn_dag(x, method = "order", progress = TRUE))
  expect_identical(tail(shown, 1), paste("quillet: climb done, final score", score_of(fit)))
})

test_that("progress is quiet unless asked for", {
  quiet <- function(...) progress_lines(invisible(learn_dag(ecology, ...)))
  for (method in c("exact", "order", "climb")) {
    expect_length(quiet(method = method, progress = FALSE), 0)
    # Not interactive here: off by default.
    expect_length(quiet(method = method), 0)
  }
  expect_length(quiet(method = "climb", orders = 3, restarts = 1), 0)
})
