# Input checks of the user-facing functions.  Every check stops with a message
# that names the argument and says what is wrong with it, before anything
# reaches the compiled core.

stop_arg <- function(...) stop(paste0(...), call. = FALSE)

# An argument's name as messages quote it: `name`, or option `name` for
# the name of an option (given as "option name").
quoted_name <- function(name) {
  if (startsWith(name, "option ")) paste0("option `", substring(name, 8), "`") else paste0("`", name, "`")
}

# The data as the core reads them: a double matrix with one named column per
# node.  `finite = FALSE` leaves the test for missing and infinite values to
# the core's first pass over the data (prepare_data()), which reports the
# first such value itself.
check_data <- function(data, finite = TRUE) {
  if (is.data.frame(data)) {
    bad <- !vapply(data, is.numeric, logical(1))
    if (any(bad)) {
      stop_arg("`data` must hold numeric columns only, but `",
               names(data)[bad][1], "` is ", class(data[[which(bad)[1]]])[1])
    }
    data <- as.matrix(data)
    # A data frame without rows becomes a logical matrix.
    if (!nrow(data)) storage.mode(data) <- "double"
  }
  if (!is.matrix(data) || !is.numeric(data)) {
    stop_arg("`data` must be a numeric matrix or data frame")
  }
  if (ncol(data) < 1) stop_arg("`data` has no columns")
  if (nrow(data) < 2) stop_arg("`data` needs at least 2 rows (observations), it has ", nrow(data))
  # min() and max() are NA, NaN or infinite exactly when some value is, and
  # unlike is.finite() (or range(), which concatenates first) they allocate
  # nothing the size of the data.
  if (finite && (!is.finite(min(data)) || !is.finite(max(data)))) {
    stop_not_finite(data, which(!is.finite(data), arr.ind = TRUE)[1, ])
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

stop_not_finite <- function(data, where) {
  if (is.infinite(data[where[1], where[2]])) {
    stop_arg("`data` holds an infinite value (row ", where[1], ", column `",
             colnames(data)[where[2]], "`); missing values (NA) are allowed, infinite ones are not")
  }
  stop_arg("`data` holds a missing or infinite value (row ", where[1], ", column ",
           where[2], "); remove or impute it first")
}

check_count <- function(x, name, min = 0L) {
  if (is.numeric(x) && length(x) == 1 && !is.na(x) && x > .Machine$integer.max) {
    stop_arg(quoted_name(name), " = ", format(x, digits = 3), " is too large: at most ",
             .Machine$integer.max)
  }
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x != round(x) || x < min) {
    stop_arg(quoted_name(name), " must be a whole number of at least ", min)
  }
  as.integer(x)
}

# One of `choices`, named in the message (match.arg() would not say which
# argument it refuses).  A vector equal to `choices` is the default: its first.
check_choice <- function(x, choices, name) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || is.na(x) || !(x %in% choices)) {
    stop_arg(quoted_name(name), " must be one of ", paste0("\"", choices, "\"", collapse = ", "))
  }
  x
}

# A single finite number: every number setting is used in arithmetic where an
# infinite value means nothing (and would reach the core as Inf).
check_number <- function(x, name, min = -Inf) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x) || x < min) {
    stop_arg(quoted_name(name), " must be a single finite number",
             if (is.finite(min)) paste0(" of at least ", min),
             if (is.numeric(x) && length(x) == 1 && is.infinite(x)) paste0(", not ", x))
  }
  as.double(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) stop_arg(quoted_name(name), " must be TRUE or FALSE")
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
# deviation from the mean) of every column.  `prepared`: prepare_data() of
# the data, whose ranges and means are those of every column.
check_magnitudes <- function(prepared, standardize) {
  limits <- magnitude_limits(prepared$n)
  lowest <- prepared$lowest
  highest <- prepared$highest
  means <- prepared$means
  spread <- pmax(highest - means, means - lowest)
  size <- if (standardize) spread else pmax(abs(lowest), abs(highest))
  nodes <- prepared$nodes
  big <- which(!is.finite(size) | size > limits[["upper"]])
  if (length(big)) {
    j <- big[1]
    stop_arg("`data` column `", nodes[j], "` has ",
             if (standardize) "deviations from its mean" else "values",
             " as large as ", format(size[j], digits = 3), " in absolute value: the sums of",
             " squares of its regressions would overflow (the limit is about ",
             format(limits[["upper"]], digits = 2), " for ", prepared$n, " rows);",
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

# Columns that are linear combinations of other (non-constant) columns, from
# the statistics of prepared data (dependent_columns() of driver/engine.h): a
# named list giving, for every such column, the columns its combination uses,
# with the attributes `full` (every combination was looked for, not only
# copies of one column up to scale) and `rank_deficient` (more columns than
# the rows can make independent).
dependent_columns <- function(prepared) {
  out <- core_result(.Call(C_dependent_columns, prepared$pointer), "to check the data")
  nodes <- prepared$nodes
  found <- lapply(out$uses, function(u) nodes[u])
  if (length(found)) names(found) <- nodes[out$column]
  structure(found, full = out$full, rank_deficient = out$rank_deficient)
}

# Warns, once per kind, about data on which some regressions of the search
# cannot be solved or fit exactly: constant columns, linearly dependent
# columns, and fewer observations than the largest regression the search can
# form given the blacklist and `max_parents`; each warning says what to do.
# Stops on magnitudes the normal equations cannot hold.  `prepared`:
# prepare_data() of the data.
check_data_support <- function(prepared, blacklist, standardize, max_parents = NULL,
                               penalty_kind = 1L) {
  n <- prepared$n
  nodes <- prepared$nodes
  p <- length(nodes)
  spread <- check_magnitudes(prepared, standardize)
  # Equal values throughout; a mean that is not exact leaves a spread of
  # rounding, which is not one.
  spread[prepared$lowest == prepared$highest] <- 0

  constant <- nodes[spread == 0]
  if (length(constant) && !standardize) {
    warning("`data` has constant columns: ", name_list(constant), ". A constant parent makes",
            " a regression unsolvable (node score NA) and a constant node without parents fits",
            " exactly (node score -Inf). Drop these columns or blacklist every arc into and out",
            " of them.", call. = FALSE)
  }

  # The largest regression of node j: every node that may become its parent
  # (all others but the blacklisted ones, at most `max_parents`) plus the
  # intercept.
  allowed <- if (is.null(blacklist)) rep(p - 1L, p) else
    colSums(1L - blacklist) - diag(1L - blacklist)
  if (!is.null(max_parents)) allowed <- pmin(allowed, max_parents)
  coefficients <- allowed + 1L
  # From n - 1 parents on a regression fits exactly or cannot be solved.
  most <- max(0L, n - 2L)
  advice <- paste0("set `max_parents` to at most ", most, " (a few parents, such as",
                   " `max_parents = ", min(3L, most), "`, keep every regression well inside",
                   " the rows); a stronger penalty such as `penalty = \"ebic\"` does not stop",
                   " a search from reaching the exact fits, which score -Inf under any penalty")
  reaches <- max(coefficients) >= n
  dependent <- dependent_columns(prepared)
  many <- isTRUE(attr(dependent, "rank_deficient"))
  if (many || length(dependent)) {
    sets <- vapply(names(dependent), function(d) {
      paste0("`", d, "` is a linear combination of ", name_list(dependent[[d]]))
    }, character(1))
    warning("`data` has linearly dependent columns: ",
            if (many) paste0("its ", sum(spread > 0), " columns that vary have only ", n,
                             " rows, so at most ", n - 1L, " of them are linearly independent",
                             if (length(sets)) "; among them, " else "") else "",
            paste(utils::head(sets, 6), collapse = "; "),
            if (length(sets) > 6) paste0("; and ", length(sets) - 6, " more"),
            ". A regression on all the columns of such a set cannot be solved (node score NA)",
            " and a column fitted exactly by the others scores -Inf; standardizing does not",
            " change this. Drop one column of each set, or blacklist the arcs among them",
            if (many && reaches) paste0("; with more columns than rows, ", advice) else "", ".",
            call. = FALSE)
  }

  short <- nodes[coefficients >= n]
  if (length(short)) {
    warning("`data` has ", n, " rows, but the search can regress ", name_list(short),
            " on up to ", max(coefficients) - 1L, " parents (", max(coefficients),
            " coefficients with the intercept): a regression needs more rows than coefficients,",
            " or it cannot be solved (node score NA) or fits exactly (-Inf). Blacklist arcs into",
            " these nodes, use more observations, or ", advice, ".", call. = FALSE)
  }
  invisible(spread)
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
  if (!is.finite(b)) return("more bytes than can be counted")
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB")
  k <- max(0, floor(log(max(b, 1), 1000)))
  if (k >= length(units)) return(paste(format(b, digits = 2, scientific = TRUE), "bytes"))
  paste(format(b / 1000^k, digits = 3), units[k + 1])
}

# The memory limit `limit` as a refusal names it, with what sets it.
memory_limit_text <- function(limit) {
  if (!is.null(getOption("quillet.memory_limit"))) {
    return(paste0(format_bytes(limit), " (the option `quillet.memory_limit`)"))
  }
  paste0(format_bytes(limit), " (the memory available now; the option",
         " `quillet.memory_limit` sets another limit, in bytes)")
}

# Memory one learning call needs, by what it grows with, in bytes: the move
# history and per-step records (allocated zeroed, so rows never written are
# never mapped, but counted in full), the result's history and the restarts'
# copies; the network's arrays (the packed cross-products, the
# operation-state and delta cubes and the scan's marks, the parent and child
# tables, the adjacency of the result, the p x p constraint matrices when
# there are any, and the restarts' copies of the search state); and the copy
# of the rows a standardised or resampled search may build.
search_memory <- function(n, p, maxstep, draw, restarts, bootstrap, constraints = FALSE,
                          copies = FALSE) {
  history <- (24 + 12 + 8 * draw) * maxstep + if (restarts > 0) 24 * maxstep else 0
  network <- (8 + 12 + 24 + 3 + 8 + 4 + 8 * constraints) * p^2 +
    if (restarts > 0) (12 + 24 + 8 + 4) * p^2 else 0
  data <- if (copies || bootstrap) 8 * n * p + 4 * n else 0
  c(history = history, network = network, data = data)
}

# Stops before anything is allocated when a learning call (or a bootstrap of
# `replicates` searches) would not fit the core's 32-bit indices or the memory
# available, naming the setting that drives the estimate.  `extra_rows`
# history rows are counted in the memory estimate only.
check_search_size <- function(args, restarts = 0L, replicates = 0L, extra_rows = 0, orders = 1L) {
  n <- if (is.null(args[["n"]])) nrow(args$data) else args[["n"]]
  p <- length(args$nodes)
  big <- .Machine$integer.max
  if (3 * p^2 > big) stop_arg("`data` has ", p, " columns: the core indexes its p x p x 3 arrays",
                              " with 32-bit integers, which allows at most ", floor(sqrt(big / 3)))
  if (replicates > 0 && as.double(p)^2 * replicates > big) {
    stop_arg("`replicates` = ", replicates, " is too large for ", p, " nodes: the stack of",
             " networks is indexed with 32-bit integers, which allows at most ",
             floor(big / p^2), " replicates")
  }
  need <- search_memory(n, p, args$maxstep + extra_rows, args$draw, restarts, replicates > 0,
                        constraints = !is.null(args$whitelist) || !is.null(args$blacklist),
                        copies = isTRUE(args$standardize))
  if (replicates > 0) need <- c(need, replicates = 4 * 5 * as.double(p)^2 * replicates)
  # Every order's result is kept until the best is known: its adjacency, node
  # scores and history, and the order itself; a permuted copy of the
  # cross-products serves the order being searched.
  if (orders > 1) {
    need <- c(need, orders = as.double(orders) * (4 * p^2 + 40 * p + 2000) + 8 * p^2)
  }
  have <- available_memory()
  if (sum(need) > have) {
    driver <- names(need)[which.max(need)]
    what <- switch(driver,
                   history = paste0("`max_steps` (a history of ",
                                    format(args$maxstep, big.mark = ",", scientific = FALSE),
                                    " moves)"),
                   network = paste0("the network size (", p, " nodes)"),
                   data = paste0("the data (", n, " x ", p, " values)"),
                   replicates = paste0("`replicates` = ", replicates),
                   orders = paste0("`orders` = ", format(orders, scientific = FALSE),
                                   " (the results of every node order)"))
    stop_arg("this search needs about ", format_bytes(sum(need)), ", mostly for ", what,
             ", beyond the memory limit of ", memory_limit_text(have), "; lower ",
             switch(driver, history = "`max_steps`", network = "the number of nodes",
                    data = "the size of the data", replicates = "`replicates`",
                    orders = "`orders`"))
  }
  invisible(sum(need))
}
