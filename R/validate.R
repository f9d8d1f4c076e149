# Input checks of the user-facing functions.  Every check stops with a message
# that names the argument and says what is wrong with it, before anything
# reaches the compiled core.

stop_arg <- function(...) stop(paste0(...), call. = FALSE)

check_data <- function(data) {
  if (is.data.frame(data)) {
    bad <- !vapply(data, is.numeric, logical(1))
    if (any(bad)) {
      stop_arg("`data` must hold numeric columns only, but `",
               names(data)[bad][1], "` is ", class(data[[which(bad)[1]]])[1])
    }
    data <- as.matrix(data)
  }
  if (!is.matrix(data) || !is.numeric(data)) {
    stop_arg("`data` must be a numeric matrix or data frame")
  }
  if (ncol(data) < 1) stop_arg("`data` has no columns")
  if (nrow(data) < 2) stop_arg("`data` needs at least 2 rows (observations), it has ", nrow(data))
  # min() and max() are NA, NaN or infinite exactly when some value is, and
  # unlike is.finite() (or range(), which concatenates first) they allocate
  # nothing the size of the data.
  if (!is.finite(min(data)) || !is.finite(max(data))) {
    where <- which(!is.finite(data), arr.ind = TRUE)[1, ]
    stop_arg("`data` holds a missing or infinite value (row ", where[1], ", column ",
             where[2], "); remove or impute it first")
  }
  nodes <- colnames(data)
  if (is.null(nodes)) nodes <- paste0("V", seq_len(ncol(data)))
  check_node_names(nodes)
  if (anyDuplicated(nodes)) {
    stop_arg("`data` has two columns named `", nodes[anyDuplicated(nodes)], "`")
  }
  # Each replacement copies the whole matrix, so only what differs is replaced.
  if (!is.double(data)) storage.mode(data) <- "double"
  if (!identical(colnames(data), nodes)) colnames(data) <- nodes
  data
}

check_count <- function(x, name, min = 0L) {
  if (is.numeric(x) && length(x) == 1 && !is.na(x) && x > .Machine$integer.max) {
    stop_arg("`", name, "` = ", format(x, digits = 3), " is too large: at most ",
             .Machine$integer.max)
  }
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x != round(x) || x < min) {
    stop_arg("`", name, "` must be a whole number of at least ", min)
  }
  as.integer(x)
}

# A single finite number: every number setting is used in arithmetic where an
# infinite value means nothing (and would reach the core as Inf).
check_number <- function(x, name, min = -Inf) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x) || x < min) {
    stop_arg("`", name, "` must be a single finite number",
             if (is.finite(min)) paste0(" of at least ", min),
             if (is.numeric(x) && length(x) == 1 && is.infinite(x)) paste0(", not ", x))
  }
  as.double(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) stop_arg("`", name, "` must be TRUE or FALSE")
  x
}

# ---- node names -------------------------------------------------------------

check_node_names <- function(nodes) {
  bad <- which(is.na(nodes) | !nzchar(nodes))
  if (length(bad)) {
    stop_arg("`data` column ", bad[1], " has no name (its name is ",
             if (is.na(nodes[bad[1]])) "NA" else "empty",
             "); give every column a name, for example with colnames()")
  }
  invisible(nodes)
}

# ---- magnitudes the regressions can hold --------------------------------------

# The core fits every regression through its normal equations, which sum
# squares and cross-products of the columns over all rows.  A column whose
# values (or, once standardised, whose deviations from the mean) are so large
# that n of their squares overflow a double, or whose deviations are so small
# that their squares underflow, cannot give a meaningful score.  Both limits
# keep four orders of magnitude of headroom for the products and residuals.
magnitude_limits <- function(n) {
  c(lower = sqrt(.Machine$double.xmin) * 1e4,
    upper = sqrt(.Machine$double.xmax / n) / 1e4)
}

# Stops on a column outside the limits; returns the spread (largest absolute
# deviation from the mean) of every column.  `moments`: data_moments() of
# `data` when known already (its ranges are used).
check_magnitudes <- function(data, means, standardize, moments = data_moments(data)) {
  limits <- magnitude_limits(nrow(data))
  ranges <- rbind(moments$lowest, moments$highest)
  dimnames(ranges) <- list(NULL, colnames(data))
  spread <- pmax(ranges[2, ] - means, means - ranges[1, ])
  size <- if (standardize) spread else pmax(abs(ranges[1, ]), abs(ranges[2, ]))
  nodes <- colnames(data)
  big <- which(!is.finite(size) | size > limits[["upper"]])
  if (length(big)) {
    j <- big[1]
    stop_arg("`data` column `", nodes[j], "` has ",
             if (standardize) "deviations from its mean" else "values",
             " as large as ", format(size[j], digits = 3), " in absolute value: the sums of",
             " squares of its regressions would overflow (the limit is about ",
             format(limits[["upper"]], digits = 2), " for ", nrow(data), " rows);",
             " rescale the column first, for example divide it by a power of 10")
  }
  tiny <- which(spread > 0 & spread < limits[["lower"]])
  if (length(tiny)) {
    j <- tiny[1]
    stop_arg("`data` column `", nodes[j], "` varies by at most ", format(spread[j], digits = 3),
             " around its mean: the sums of squares of its regressions would underflow",
             " (the limit is about ", format(limits[["lower"]], digits = 2), ");",
             " rescale the column first, for example multiply it by a power of 10")
  }
  spread
}

# ---- data the model cannot support ------------------------------------------

name_list <- function(x, most = 6L) {
  shown <- paste0("`", utils::head(x, most), "`", collapse = ", ")
  if (length(x) > most) paste0(shown, " and ", length(x) - most, " more") else shown
}

# Columns that are linear combinations of other (non-constant) columns, found
# from the rank of the centred columns scaled to unit length: a pivoted QR
# moves a column whose part outside the span of the earlier columns is below
# a relative tolerance to the end.  Returns, for every such column, the
# columns its combination uses, as a named list.
#
# A relation that holds in all rows holds in any of them, so on long data the
# QR first runs on `rows` evenly spaced rows; a full rank there is full rank
# overall, and dependences found there are kept when each is confirmed on all
# rows (a subset can add dependences of its own, never lose one).  If one is
# not confirmed, the QR runs on all rows.  Given the correlation matrix of
# the columns, a full rank that its Cholesky factor proves skips the QR.
dependent_columns <- function(data, means, spread, tol = 1e-7, rows = 2000L,
                              correlation = NULL) {
  keep <- which(spread > 0)
  k <- length(keep)
  if (k < 2) return(list())
  if (!is.null(correlation) && clearly_full_rank(correlation[keep, keep, drop = FALSE])) {
    return(list())
  }
  nodes <- colnames(data)
  n <- nrow(data)
  centred <- function(r, cols) data[r, cols, drop = FALSE] - rep(means[cols], each = length(r))
  m <- max(rows, 4L * k)
  if (n > m) {
    z <- centred(unique(round(seq(1, n, length.out = m))), keep)
    norms <- sqrt(colSums(z^2))
    if (all(norms > 0)) {
      found <- pivoted_dependences(z / rep(norms, each = nrow(z)), tol)
      if (!length(found)) return(list())
      all_rows <- seq_len(n)
      holds <- vapply(found, function(f) {
        y <- centred(all_rows, keep[f$column])
        x <- centred(all_rows, keep[f$uses])
        length(f$uses) > 0 && sqrt(sum(qr.resid(qr(x), y)^2) / sum(y^2)) < tol
      }, logical(1))
      if (all(holds)) return(name_dependences(found, nodes[keep]))
    }
  }
  z <- centred(seq_len(n), keep)
  z <- z / rep(sqrt(colSums(z^2)), each = n)
  name_dependences(pivoted_dependences(z, tol), nodes[keep])
}

# The dependent columns of a matrix of unit columns by a pivoted QR, each with
# the independent columns its combination uses (column numbers).
pivoted_dependences <- function(z, tol) {
  q <- qr(z, tol = tol)
  k <- ncol(z)
  r <- q$rank
  if (r >= k) return(list())
  independent <- q$pivot[seq_len(r)]
  R <- qr.R(q)
  lapply((r + 1):k, function(d) {
    coef <- if (r > 0) backsolve(R[seq_len(r), seq_len(r), drop = FALSE], R[seq_len(r), d]) else 0
    list(column = q$pivot[d], uses = sort(independent[abs(coef) > 1e-6]))
  })
}

name_dependences <- function(found, nodes) {
  if (!length(found)) return(list())
  out <- lapply(found, function(f) nodes[f$uses])
  names(out) <- nodes[vapply(found, function(f) f$column, integer(1))]
  out
}

# Warns, once per kind, about data on which some regressions of the search
# cannot be solved or fit exactly: constant columns, linearly dependent
# columns, and fewer observations than the largest regression the search can
# form given the blacklist.  Stops on magnitudes the normal equations cannot
# hold.  Returns the correlation matrix of the columns (column_correlation()),
# which the node orders use too.
check_data_support <- function(data, blacklist, standardize) {
  n <- nrow(data)
  nodes <- colnames(data)
  # Ranges, means and centred cross-products of the columns, in one pass.
  moments <- data_moments(data)
  means <- moments$means
  spread <- check_magnitudes(data, means, standardize, moments)
  # Equal values throughout; a mean that is not exact leaves a spread of
  # rounding, which is not one.
  spread[moments$lowest == moments$highest] <- 0

  constant <- nodes[spread == 0]
  if (length(constant) && !standardize) {
    warning("`data` has constant columns: ", name_list(constant), ". A constant parent makes",
            " a regression unsolvable (node score NA) and a constant node without parents fits",
            " exactly (node score -Inf). Drop these columns or blacklist every arc into and out",
            " of them.", call. = FALSE)
  }

  correlation <- column_correlation(data, moments)
  dependent <- dependent_columns(data, means, spread, correlation = correlation)
  if (length(dependent)) {
    sets <- vapply(names(dependent), function(d) {
      paste0("`", d, "` is a linear combination of ", name_list(dependent[[d]]))
    }, character(1))
    warning("`data` has linearly dependent columns: ", paste(utils::head(sets, 6), collapse = "; "),
            if (length(sets) > 6) paste0("; and ", length(sets) - 6, " more"),
            ". A regression on all the columns of such a set cannot be solved (node score NA)",
            " and a column fitted exactly by the others scores -Inf; standardizing does not",
            " change this. Drop one column of each set, or blacklist the arcs among them.",
            call. = FALSE)
  }

  # The largest regression of node j: every node that may become its parent
  # (all others but the blacklisted ones) plus the intercept.
  coefficients <- colSums(1L - blacklist) - diag(1L - blacklist) + 1L
  short <- nodes[coefficients >= n]
  if (length(short)) {
    warning("`data` has ", n, " rows, but the search can regress ", name_list(short),
            " on up to ", max(coefficients) - 1L, " parents (", max(coefficients),
            " coefficients with the intercept): a regression needs more rows than coefficients,",
            " or it cannot be solved (node score NA) or fits exactly (-Inf). Blacklist arcs into",
            " these nodes or use more observations.", call. = FALSE)
  }
  invisible(correlation)
}

# ---- sizes the core and this machine can hold --------------------------------

# Bytes this R session can still obtain: the option `quillet.memory_limit`
# (bytes) when set, else MemAvailable of /proc/meminfo where that exists
# (Linux), else 8 GiB.
available_memory <- function() {
  limit <- getOption("quillet.memory_limit")
  if (!is.null(limit)) return(as.double(limit))
  if (file.exists("/proc/meminfo")) {
    info <- readLines("/proc/meminfo", warn = FALSE)
    line <- grep("^MemAvailable:", info, value = TRUE)
    kb <- suppressWarnings(as.double(gsub("[^0-9]", "", line[1])))
    if (length(line) && is.finite(kb)) return(kb * 1024)
  }
  8 * 2^30
}

format_bytes <- function(b) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  k <- max(0, min(length(units) - 1, floor(log(max(b, 1), 1000))))
  paste(format(b / 1000^k, digits = 3), units[k + 1])
}

# Memory one learning call needs, by what it grows with, in bytes: R's vectors
# handed to .C and the copies .C makes of them (the constraint matrices and
# their checks included), the core's working state (graph
# arrays, the operation-state and delta cubes, one regression's design matrix,
# the cross-products of the statistics scorer), the restarts' copies of state
# and history, one bootstrap resample, and the history matrix of the result.
search_memory <- function(n, p, maxstep, draw, restarts, bootstrap) {
  int <- 4
  dbl <- 8
  history <- 2 * (int * 4 * maxstep + dbl * maxstep * (1 + draw)) + int * 3 * maxstep +
    if (restarts > 0) int * 6 * maxstep else 0
  network <- int * 16 * p^2 + int * 6 * p^2 + dbl * (3 * p^2 + 2 * (p + 1)^2) +
    if (restarts > 0) int * 7 * p^2 + dbl * 3 * p^2 else 0
  data <- 2 * dbl * n * p + dbl * n * (p + 2) + if (bootstrap) dbl * n * p + int * 2 * n else 0
  c(history = history, network = network, data = data)
}

# The history matrix of `maxstep` rows and 3 columns is one .C vector.
check_history_index <- function(maxstep) {
  big <- .Machine$integer.max
  if (3 * as.double(maxstep) > big) {
    stop_arg("`max_steps` is too large: the history of ",
             format(maxstep, big.mark = ",", scientific = FALSE), " moves is indexed",
             " with 32-bit integers, which allows at most ",
             format(floor(big / 3), big.mark = ","), " moves")
  }
}

# Stops before anything is allocated when a learning call (or a bootstrap of
# `replicates` searches) would not fit the core's 32-bit indices or the memory
# available, naming the setting that drives the estimate.  `extra_rows`
# history rows are counted in the memory estimate only.
check_search_size <- function(args, restarts = 0L, replicates = 0L, extra_rows = 0) {
  n <- nrow(args$data)
  p <- length(args$nodes)
  big <- .Machine$integer.max
  if (3 * p^2 > big) stop_arg("`data` has ", p, " columns: the core indexes its p x p x 3 arrays",
                              " with 32-bit integers, which allows at most ", floor(sqrt(big / 3)))
  if (as.double(n) * p > big) stop_arg("`data` has ", n, " x ", p, " values: the core indexes",
                                       " them with 32-bit integers, which allows at most ", big)
  check_history_index(args$maxstep)
  if (replicates > 0 && as.double(p)^2 * replicates > big) {
    stop_arg("`replicates` = ", replicates, " is too large for ", p, " nodes: the stack of",
             " networks is indexed with 32-bit integers, which allows at most ",
             floor(big / p^2), " replicates")
  }
  need <- search_memory(n, p, args$maxstep + extra_rows, args$draw, restarts, replicates > 0)
  if (replicates > 0) need <- c(need, replicates = 4 * 5 * as.double(p)^2 * replicates)
  have <- available_memory()
  if (sum(need) > have) {
    driver <- names(need)[which.max(need)]
    what <- switch(driver,
                   history = paste0("`max_steps` (a history of ",
                                    format(args$maxstep, big.mark = ",", scientific = FALSE),
                                    " moves)"),
                   network = paste0("the network size (", p, " nodes)"),
                   data = paste0("the data (", n, " x ", p, " values)"),
                   replicates = paste0("`replicates` = ", replicates))
    stop_arg("this search needs about ", format_bytes(sum(need)), ", mostly for ", what,
             ", but only about ", format_bytes(have), " of memory is available; lower ",
             switch(driver, history = "`max_steps`", network = "the number of nodes",
                    data = "the size of the data", replicates = "`replicates`"))
  }
  invisible(sum(need))
}
