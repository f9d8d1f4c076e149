# Correlations of the columns from one cross-product.  The data checks and the
# node orders both need the correlation matrix of the same data; it is formed
# once, by a single BLAS cross-product of the centred columns, and handed on.

# Correlation matrix of the columns of `data` (as stats::cor() gives it, to
# rounding): ones on the diagonal, NA off it in the rows and columns of
# constant columns.  The column
# means are refined by the mean of the centred columns, and the cross-product
# corrected for that remainder, so columns with large means lose no accuracy.
column_correlation <- function(data, means = colMeans(data)) {
  n <- nrow(data)
  z <- data - rep(means, each = n)
  rest <- colMeans(z)
  s <- crossprod(z) - n * tcrossprod(rest)
  # A constant column leaves deviations of rounding only when its mean is
  # not exact; only columns that small are tested for equal values.
  d <- sqrt(pmax(diag(s), 0))
  tiny <- which(d <= sqrt(n) * 64 * .Machine$double.eps * pmax(abs(means), 1))
  constant <- d == 0
  for (j in tiny) constant[j] <- constant[j] || all(data[, j] == data[1L, j])
  d[constant] <- NA_real_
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
