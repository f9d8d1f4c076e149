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
  expect_error(learn_dag(x), "`option quillet.threads` must be a whole number")
})
