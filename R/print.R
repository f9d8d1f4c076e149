# Printouts that fit on a screen: every print method lists at most `n` arcs,
# nodes or rows (the option quillet.print_max, 20 by default), says how many
# it left out and how to see them; a network that small prints in full.

# The most items a printout lists: `n` when given, else the option
# quillet.print_max (20).  Inf lists every item.
print_limit <- function(n) {
  if (is.null(n)) n <- getOption("quillet.print_max", 20L)
  if (!is.numeric(n) || length(n) != 1 || is.na(n) || n < 0 ||
      (is.finite(n) && n != round(n))) {
    stop_arg("`n` must be a whole number of at least 0, or Inf")
  }
  n
}

# The positions of the items shown of `total`: the first `n`.
shown_items <- function(total, n) seq_len(min(total, n))

# One line saying that `total - shown` items were left out, and where they
# are; nothing when none was.
cat_rest <- function(shown, total, what, where) {
  if (total > shown) {
    cat(sprintf("  ... %s more %s: print(x, n = Inf) lists them all%s\n",
                format(total - shown, big.mark = ","), what,
                if (nzchar(where)) paste0(", ", where) else ""))
  }
  invisible(NULL)
}

# Prints the first `n` rows of a data frame without row names, then the line
# of what was left out.
print_rows <- function(tab, n, what, where, digits = NULL) {
  keep <- shown_items(nrow(tab), n)
  if (length(keep)) print(tab[keep, , drop = FALSE], row.names = FALSE, digits = digits)
  cat_rest(length(keep), nrow(tab), what, where)
}

# Words packed into lines no wider than the console: the first line starts
# with `first`, the others with `indent`; lines break between words only.
pack_lines <- function(words, first, indent = "    ") {
  width <- max(40, getOption("width"))
  out <- character(0)
  line <- first
  fresh <- TRUE
  for (w in words) {
    if (!fresh && nchar(line) + 1 + nchar(w) > width) {
      out <- c(out, line)
      line <- indent
      fresh <- TRUE
    }
    line <- if (fresh && line == indent) paste0(line, w) else paste(line, w)
    fresh <- FALSE
  }
  c(out, line)
}

# A list of items written as lines under `label`, at most `n` of them, with
# the count of the others.  TRUE when items were left out.
cat_wrapped <- function(label, items, n) {
  keep <- shown_items(length(items), n)
  rest <- length(items) - length(keep)
  words <- paste0(items[keep], ",")
  if (rest) {
    words <- c(words, sprintf("... and %s more", format(rest, big.mark = ",")))
  } else {
    words[length(words)] <- sub(",$", "", words[length(words)])
  }
  cat(pack_lines(words, paste0("  ", label, ":")), sep = "\n")
  rest > 0
}

# Lists of names joined by ", " cut to about `width` characters for a
# printout, the cut ones ending in "... (k)" with k the number of names in
# the whole list.
shorten_lists <- function(x, width = 22) {
  long <- nchar(x) > width
  x[long] <- vapply(x[long], function(s) {
    parts <- strsplit(s, ", ", fixed = TRUE)[[1]]
    fits <- max(1, sum(cumsum(nchar(parts) + 2) <= width - 8))
    sprintf("%s, ... (%d)", paste(parts[seq_len(fits)], collapse = ", "), length(parts))
  }, "")
  x
}

#' Printing networks and results
#'
#' Every printout of the package fits on a screen, however large the
#' network: it gives the counts (nodes, arcs, score), lists at most `n` arcs,
#' nodes, pairs or rows, and ends with a line saying how many it left out
#' and how to see them (`print(x, n = Inf)`, or the field that holds them
#' all).  A network with no more than `n` arcs prints in full.  By default `n`
#' is the option `quillet.print_max`, 20 unless set
#' (`options(quillet.print_max = 50)`), except for a bootstrap result, which
#' lists its 10 strongest pairs.  This holds for learned networks (listed in
#' the order of their `arcs`), fitted networks (the equations of the first
#' nodes, in at most `n` lines), consensus networks (strongest arcs first), bootstrap results
#' and their summaries (strongest pairs first), equivalence classes,
#' comparisons (up to `n` arcs of each kind), scores, cross-validations, and
#' the summaries of networks and fitted networks.
#'
#' @param x a `quillet_dag` object from [learn_dag()].
#' @param n the most arcs listed; `NULL` for the option `quillet.print_max`
#'   (20 by default), `Inf` for all.
#' @param ... unused.
#' @return `x`, invisibly.
#' @examples
#' fit <- learn_dag(ecology)
#' print(fit, n = 3)
#' @name print.quillet_dag
NULL
