# The data of one learn as the core holds them: prepare_data() forms the
# statistics of the columns once (their ranges, means and centred
# cross-products), and the data checks, the node orders, every search over
# the data and the node scores of the results read them from there.

# The statistics of `data` (a double matrix with node names, read in place):
# a list with the core's `pointer` to them, `n`, `nodes`, and each column's
# `lowest` and `highest` value and mean (`means`) over the rows counted.  With
# `drawn` (row numbers from 0, in the order drawn) the statistics are those of
# that resample, scaled again as its own columns when `standardize_resample`.
# The cross-products run on up to `threads` threads (the same numbers for
# every count).  Stops on a missing or infinite value.  Cost: O(n p^2).
prepare_data <- function(data, standardize = FALSE, drawn = NULL, standardize_resample = FALSE,
                         threads = 1L) {
  out <- core_result(.Call(C_prepare, data, standardize, drawn, standardize_resample,
                           as.integer(threads)),
                     "to prepare the data")
  if (out$state == 1L) stop_not_finite(data, out$bad)
  out$state <- NULL
  out$bad <- NULL
  out$n <- nrow(data)
  out$nodes <- colnames(data)
  out
}

# The same kind of prepared data from the moments of data instead of its
# rows: `moments` is a list of `n` (rows), `means` (of the columns), `cross`
# (the p x p centred cross-products, crossprod() of the deviations from the
# means: (n - 1) times the covariance, not the covariance) and `nodes`.  There
# are no rows behind them: every search on the statistics runs, and one that
# needs the rows (the option `quillet.scorer = "rows"`) is refused.  Each
# column's `lowest` and `highest` are the widest range rows with these moments
# can have, the mean -+ sqrt(S_jj); a column whose spread is below the
# rounding of its values is constant.  Cost: O(p^2).
prepare_moments <- function(moments, standardize = FALSE) {
  cross <- moments$cross
  if (!is.double(cross)) storage.mode(cross) <- "double"
  dimnames(cross) <- NULL
  out <- core_result(.Call(C_prepare_moments, as.integer(moments$n), as.double(moments$means),
                           cross, standardize),
                     "to prepare the statistics")
  out$n <- as.integer(moments$n)
  out$nodes <- moments$nodes
  out$moments <- TRUE
  out
}

# Whether the statistics of `prepared` are still there: a prepared object
# sent to another process, or saved and loaded, has lost them.
prepared_alive <- function(prepared) {
  !is.null(prepared) && .Call(C_prepared_alive, prepared$pointer)
}

# Correlation matrix of the prepared columns (as stats::cor() gives it, to
# rounding): ones on the diagonal, NA off it in the rows and columns of
# constant columns.  Cost: O(p^2).
prepared_correlation <- function(prepared) {
  r <- core_result(.Call(C_correlation, prepared$pointer), "to form the correlations")$correlation
  dimnames(r) <- list(prepared$nodes, prepared$nodes)
  r
}

# Releases the statistics of `prepared` now rather than when R's garbage
# collector next runs (it does not see their size).
release_prepared <- function(prepared) {
  if (!is.null(prepared)) .Call(C_release, prepared$pointer)
  invisible(NULL)
}
