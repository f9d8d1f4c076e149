# Correlations of the columns from one pass over the data.  The data checks
# and the node orders both need the correlation matrix of the same data; the
# core forms it once, with each column's range, and it is handed on.

# The range of every column and, when every value is finite, the column
# means and the centred cross-product matrix (p x p), from one native pass:
# a list of `lowest`, `highest`, `means`, `crossprod` and `finite`.  Values
# so large that their squares overflow (allowed when standardising) leave the
# native sums of squares about zero infinite; their cross-products are then
# formed here about the means.  Data holding a value that is not finite have
# NA means and cross-products, and NaN ranges in the columns that hold one.
data_moments <- function(data) {
  p <- ncol(data)
  # .C copies its arguments anyway; as.double() would copy a double matrix
  # once more only to drop its attributes.
  if (!is.double(data)) storage.mode(data) <- "double"
  out <- .C("data_moments", as.integer(nrow(data)), as.integer(p), data, NAOK = TRUE,
            lowest = double(p), highest = double(p), means = double(p),
            crossprod = double(as.double(p) * p), status = 0L, PACKAGE = "quillet")
  if (out$status == core_interrupted) raise_interrupt()
  if (out$status == -1L) {
    stop("quillet could not obtain the memory to check the data", call. = FALSE)
  }
  crossprod <- matrix(out$crossprod, p, p)
  means <- out$means
  if (out$status == 1L) {
    means[] <- NA_real_
    crossprod[] <- NA_real_
  } else if (out$status == 2L) {
    means <- unname(colMeans(data))
    crossprod <- centred_crossprod(data, means)
  }
  list(lowest = out$lowest, highest = out$highest, means = means,
       crossprod = crossprod, finite = out$status != 1L)
}

# The cross-product of the centred columns by BLAS.  The column means are
# refined by the mean of the centred columns, and the cross-product corrected
# for that remainder, so columns with large means lose no accuracy.
centred_crossprod <- function(data, means) {
  n <- nrow(data)
  z <- data - rep(means, each = n)
  rest <- colMeans(z)
  unname(crossprod(z) - n * tcrossprod(rest))
}

# Correlation matrix of the columns of `data` (as stats::cor() gives it, to
# rounding): ones on the diagonal, NA off it in the rows and columns of
# constant columns.  `moments`: data_moments() of `data` when known already.
column_correlation <- function(data, moments = data_moments(data)) {
  s <- moments$crossprod
  d <- sqrt(pmax(diag(s), 0))
  d[d == 0 | moments$lowest == moments$highest] <- NA_real_
  r <- s / d / rep(d, each = length(d))
  diag(r) <- 1
  dimnames(r) <- list(colnames(data), colnames(data))
  r
}

# Whether the columns of a correlation matrix `r` (no constant column) are
# far from linearly dependent: a Cholesky factor exists and bounds the least
# eigenvalue below by 1 / ||r^-1||_F >= `floor`.  Any column's distance from
# the span of the others (as unit columns) is at least the square root of
# that eigenvalue, so a pivoted QR with a far smaller tolerance finds full
# rank.  FALSE says only that the exact test is needed.
clearly_full_rank <- function(r, floor = 1e-6) {
  if (anyNA(r)) return(FALSE)
  f <- tryCatch(chol(r), error = function(e) NULL)
  if (is.null(f)) return(FALSE)
  inv <- backsolve(f, diag(nrow(r)))
  1 / sum(inv^2) >= floor
}
