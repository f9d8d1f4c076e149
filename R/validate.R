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
  if (anyNA(data) || any(!is.finite(data))) {
    where <- which(!is.finite(data), arr.ind = TRUE)[1, ]
    stop_arg("`data` holds a missing or infinite value (row ", where[1], ", column ",
             where[2], "); remove or impute it first")
  }
  nodes <- colnames(data)
  if (is.null(nodes)) nodes <- paste0("V", seq_len(ncol(data)))
  if (anyDuplicated(nodes)) {
    stop_arg("`data` has two columns named `", nodes[anyDuplicated(nodes)], "`")
  }
  storage.mode(data) <- "double"
  colnames(data) <- nodes
  data
}

check_count <- function(x, name, min = 0L) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x != round(x) || x < min ||
      x > .Machine$integer.max) {
    stop_arg("`", name, "` must be a whole number of at least ", min)
  }
  as.integer(x)
}

check_number <- function(x, name, min = -Inf) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x < min) {
    stop_arg("`", name, "` must be a single number", if (is.finite(min)) paste0(" of at least ", min))
  }
  as.double(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) stop_arg("`", name, "` must be TRUE or FALSE")
  x
}
