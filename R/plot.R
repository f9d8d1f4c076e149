#' Draw a learned network
#'
#' Places the nodes on a circle and draws every arc as an arrow; for a
#' consensus network the arrow width grows with the share of networks that
#' hold the arc.
#'
#' @param x a `quillet_dag` or `quillet_consensus` object.
#' @param ... passed to [graphics::plot.default()].
#' @return the node coordinates, invisibly.
#' @examples
#' data <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' plot(learn_dag(data), main = "learned network")
#' @export
plot.quillet_dag <- function(x, ...) {
  draw_network(x$adjacency, width = NULL, ...)
}

#' @rdname plot.quillet_dag
#' @export
plot.quillet_consensus <- function(x, ...) {
  draw_network(x$adjacency, width = 1 + 3 * x$frequency, ...)
}

draw_network <- function(adj, width, main = NULL, ...) {
  nodes <- rownames(adj)
  p <- length(nodes)
  angle <- pi / 2 - 2 * pi * (seq_len(p) - 1) / p
  xy <- cbind(cos(angle), sin(angle))
  graphics::plot.default(xy, type = "n", axes = FALSE, xlab = "", ylab = "", asp = 1,
                         xlim = c(-1.3, 1.3), ylim = c(-1.3, 1.3), main = main, ...)
  arcs <- which(adj == 1L, arr.ind = TRUE)
  if (nrow(arcs)) {
    from <- xy[arcs[, 1], , drop = FALSE]
    to <- xy[arcs[, 2], , drop = FALSE]
    # Stop the arrows short of the node labels.
    shorten <- function(a, b, by) a + (b - a) * by
    lwd <- if (is.null(width)) 1.5 else width[arcs]
    graphics::arrows(shorten(from[, 1], to[, 1], 0.12), shorten(from[, 2], to[, 2], 0.12),
                     shorten(to[, 1], from[, 1], 0.12), shorten(to[, 2], from[, 2], 0.12),
                     length = 0.1, lwd = lwd, col = "grey30")
  }
  graphics::text(xy[, 1], xy[, 2], nodes, cex = 0.9)
  invisible(xy)
}
