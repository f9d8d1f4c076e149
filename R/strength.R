# How strongly a collection of networks (typically bootstrap replicates)
# supports each arc: how often a pair is connected and, when connected, in
# which direction.

# Directed shares of a stack: entry [i, j] is the share of networks with the
# arc i -> j.  Counted over equivalence classes, a reversible edge of a
# network counts half each way.
direction_shares <- function(stack, cpdag) {
  if (!cpdag) return(rowMeans(stack, dims = 2))
  total <- 0
  for (b in seq_len(dim(stack)[3])) {
    m <- cpdag_matrix(stack_layer(stack, b))
    total <- total + m * ifelse(t(m) == 1L, 0.5, 1)
  }
  total / dim(stack)[3]
}

#' Strength of the arcs of bootstrap networks
#'
#' For every pair of nodes joined in at least one network: `strength`, the
#' share of networks joining them (either way), and `direction`, the share of
#' those networks that hold the arc as `from -> to`; each pair is listed in its
#' more frequent direction.  By default (`cpdag = TRUE`, as in
#' [consensus_dag()], `print()`, `summary()` and `plot()` of a bootstrap
#' result) every network is replaced by its equivalence class (see
#' [cpdag()]) and an arc the class leaves undirected counts half each way,
#' so a direction the data cannot decide shows as a `direction` near 0.5
#' rather than as the direction the search happened to take; `undirected`
#' then gives the share of the joining networks whose class leaves the edge
#' undirected.  `cpdag = FALSE` counts the networks as they were learned.
#'
#' @param x a `quillet_bootstrap` object, or any collection of networks read by
#'   [consensus_dag()].
#' @param cpdag count directions over equivalence classes (the default), or
#'   over the networks as they are (`FALSE`).
#' @return a data frame with columns `from`, `to`, `strength`, `direction`
#'   (and `undirected` when `cpdag = TRUE`), strongest pairs first.
#'   `summary()` of a bootstrap result is its `arc_strength(cpdag = TRUE)`.
#' @examples
#' d <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' set.seed(1)
#' boot <- bootstrap_dags(d, replicates = 10, progress = FALSE)
#' print(boot, n = 5)
#' arc_strength(boot)
#' arc_strength(boot, cpdag = FALSE)
#' summary(boot)
#' @export
arc_strength <- function(x, cpdag = TRUE) {
  cpdag <- check_flag(cpdag, "cpdag")
  stack <- graph_stack(x, "x")
  nodes <- dimnames(stack)[[1]]
  joined <- rowMeans(stack, dims = 2)
  joined <- joined + t(joined)
  shares <- direction_shares(stack, cpdag)
  pair <- which(joined > 0 & upper.tri(joined), arr.ind = TRUE)
  forward <- shares[pair] >= shares[pair[, 2:1, drop = FALSE]]
  from <- ifelse(forward, pair[, 1], pair[, 2])
  to <- ifelse(forward, pair[, 2], pair[, 1])
  ft <- cbind(from, to)
  out <- data.frame(from = nodes[from], to = nodes[to], strength = joined[ft],
                    direction = shares[ft] / joined[ft], stringsAsFactors = FALSE)
  if (cpdag) {
    # A reversible edge adds 0.5 each way, so twice the smaller share is the
    # undirected part.
    out$undirected <- 2 * pmin(shares[ft], shares[ft[, 2:1, drop = FALSE]]) / joined[ft]
  }
  out <- out[order(-out$strength, -out$direction, from, to), , drop = FALSE]
  rownames(out) <- NULL
  out
}

#' @rdname arc_strength
#' @param object a `quillet_bootstrap` object.
#' @param ... unused.
#' @export
summary.quillet_bootstrap <- function(object, ...) {
  structure(arc_strength(object, cpdag = TRUE),
            class = c("summary.quillet_bootstrap", "data.frame"))
}

#' @rdname arc_strength
#' @param n number of pairs printed: by default 10 for a bootstrap result,
#'   and the option `quillet.print_max` (20) for its summary (see
#'   [print.quillet_dag()]); `Inf` for all.
#' @details Printing a bootstrap result says which search learned the
#'   replicates (and the parent limit and start orders chosen for those of
#'   the order search, see [bootstrap_dags()]), then lists its `n` strongest pairs with
#'   their strength and their direction over equivalence classes, the
#'   direction over the learned networks in brackets, and marks a pair whose
#'   classes mostly leave it undirected as "direction undecided".
#'   `summary()` of a bootstrap result is the data frame of
#'   `arc_strength(cpdag = TRUE)` with a class of its own, whose printout
#'   lists its first `n` rows; `as.data.frame()` gives the plain table.
#' @export
print.quillet_bootstrap <- function(x, n = 10, ...) {
  n <- print_limit(n)
  B <- dim(x$dags)[3]
  cat(sprintf("%d bootstrap networks over %d nodes%s\n", B, length(x$nodes),
              bootstrap_note(x$settings)))
  s <- arc_strength(x, cpdag = TRUE)
  if (nrow(s)) {
    arcs <- arc_strength(x, cpdag = FALSE)
    key <- function(a, b) paste(pmin(a, b), pmax(a, b), sep = "\r")
    hit <- match(key(s$from, s$to), key(arcs$from, arcs$to))
    same <- arcs$from[hit] == s$from
    s$as_learned <- ifelse(same, arcs$direction[hit], 1 - arcs$direction[hit])
    total <- nrow(s)
    s <- s[shown_items(total, n), , drop = FALSE]
    cat("strongest pairs (joined: share of networks joining them; this way: share of those\n",
        "with this direction, counted over equivalence classes, and in brackets as learned):\n",
        sep = "")
    if (nrow(s)) {
      label <- formatC(paste0(s$from, " -> ", s$to), width = -max(nchar(s$from) + nchar(s$to) + 4))
      cat(sprintf("  %s joined %.2f  this way %.2f (%.2f)%s", label, s$strength, s$direction,
                  s$as_learned, ifelse(s$undirected > 0.5, "  direction undecided", "")),
          sep = "\n")
    }
    cat_rest(nrow(s), total, "pairs", "arc_strength(x) gives their table")
  }
  invisible(x)
}

# How the replicates of a bootstrap were learned, for its printout: the
# method, structural EM over missing values, and the parent limit and start
# orders the replicate policy chose; "" for a result that does not say.
bootstrap_note <- function(settings) {
  if (is.null(settings$method)) return("")
  out <- paste0(", each by the ", settings$method, " search")
  if (!is.null(settings$missing)) {
    out <- paste0(out, " in structural EM over ", format(settings$missing, big.mark = ","),
                  " missing values")
  }
  policy <- settings$replicate_policy
  if (length(policy)) {
    chosen <- c(if (!is.null(policy$max_parents)) paste("at most", policy$max_parents,
                                                         "parents a node"),
                if (!is.null(policy$orders)) paste(policy$orders, "start order"))
    out <- paste0(out, "\n(", paste(chosen, collapse = " and "), ": the defaults of replicates",
                  " of the order search over ", replicate_policy_nodes, " nodes or more;",
                  " `max_parents` and `orders` set others)")
  }
  out
}

#' @rdname arc_strength
#' @export
print.summary.quillet_bootstrap <- function(x, n = NULL, ...) {
  n <- print_limit(n)
  cat(sprintf(paste("arc strengths of bootstrap networks: %s pairs joined, strongest first",
                    "(directions over equivalence classes)\n"), format(nrow(x), big.mark = ",")))
  print_rows(as.data.frame(x), n, "pairs", "as.data.frame(x) holds them", digits = 3)
  invisible(x)
}

#' Heatmap of bootstrap arc shares
#'
#' Draws the share of networks holding each arc: row `from`, column `to`.
#'
#' @param x a `quillet_bootstrap` object.
#' @param cpdag count directions over equivalence classes (see
#'   [arc_strength()]), the default; `FALSE` counts the networks as they are.
#' @param col colours of the scale from 0 to 1.
#' @param cex size of the node labels (and of the shares written into the
#'   cells, shown up to 15 nodes).
#' @param main title.
#' @param ... passed to [graphics::image()].
#' @return the matrix of shares, invisibly.
#' @examples
#' d <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' set.seed(1)
#' boot <- bootstrap_dags(d, replicates = 10, progress = FALSE)
#' plot(boot)
#' plot(boot, cpdag = FALSE)
#' @export
plot.quillet_bootstrap <- function(x, cpdag = TRUE, col = NULL, cex = 1, main = NULL, ...) {
  cpdag <- check_flag(cpdag, "cpdag")
  shares <- direction_shares(graph_stack(x, "x"), cpdag)
  nodes <- x$nodes
  p <- length(nodes)
  if (is.null(col)) col <- grDevices::colorRampPalette(c("#FFFFFF", "#C6DBEF", "#4292C6",
                                                        "#08306B"))(64)
  if (is.null(main)) {
    main <- sprintf("share of %d networks holding each arc%s", dim(x$dags)[3],
                    if (cpdag) " (over equivalence classes)" else "")
  }
  label_lines <- 0.6 * max(nchar(nodes)) * min(cex, cex * 30 / p) + 1
  old <- graphics::par(mar = c(1, label_lines + 2, label_lines + 3, 6))
  on.exit(graphics::par(old))
  # image() puts row 1 at the bottom; flip so that `from` reads top down.
  z <- t(shares)[, p:1, drop = FALSE]
  graphics::image(seq_len(p), seq_len(p), z, zlim = c(0, 1), col = col, axes = FALSE,
                  xlab = "", ylab = "", ...)
  graphics::title(main, line = label_lines + 1.8)
  lab_cex <- min(cex, cex * 30 / p)
  graphics::axis(3, at = seq_len(p), labels = nodes, las = 2, cex.axis = lab_cex, tick = FALSE)
  graphics::axis(2, at = p:1, labels = nodes, las = 1, cex.axis = lab_cex, tick = FALSE)
  graphics::mtext("to", side = 3, line = label_lines + 0.3, cex = 0.9 * cex, font = 3)
  graphics::mtext("from", side = 2, line = label_lines + 0.8, cex = 0.9 * cex, font = 3)
  graphics::box(col = "grey70")
  shown <- which(shares > 0, arr.ind = TRUE)
  if (p <= 15 && nrow(shown)) {
    graphics::text(shown[, 2], p + 1 - shown[, 1], sprintf("%.2f", shares[shown]),
                   cex = 0.75 * cex, col = ifelse(shares[shown] > 0.6, "white", "black"))
  }
  # Colour bar on the right.
  usr <- graphics::par("usr")
  x0 <- usr[2] + 0.02 * (usr[2] - usr[1])
  x1 <- x0 + 0.03 * (usr[2] - usr[1])
  ys <- seq(usr[3], usr[4], length.out = length(col) + 1)
  graphics::rect(x0, ys[-length(ys)], x1, ys[-1], col = col, border = NA, xpd = NA)
  graphics::rect(x0, usr[3], x1, usr[4], border = "grey40", xpd = NA)
  ticks <- seq(0, 1, by = 0.25)
  graphics::text(x1, usr[3] + ticks * (usr[4] - usr[3]), format(ticks), pos = 4, cex = 0.7 * cex,
                 xpd = NA)
  invisible(shares)
}
