# Drawing networks: node layouts (layered, force-directed, circle), nodes as
# labelled ellipses with arrows that end at their edge, and the side-by-side
# comparison of a learned network with the true one.

#' Draw a network
#'
#' Draws the nodes as labelled ellipses and every arc as an arrow ending at the
#' edge of its head's ellipse.  The default layered layout puts every node
#' below its parents, orders each layer to keep arcs short and bends the arcs
#' that skip layers around the nodes between; `"force"` places nodes by a
#' force-directed layout (igraph's Fruchterman-Reingold layout when igraph is
#' installed, a built-in one otherwise) and `"circle"` on a circle.  For a consensus network
#' the arrow width grows with the arc's score.
#'
#' @param x a `quillet_dag`, `quillet_consensus` or `quillet_cpdag` object
#'   (the equivalence class from [cpdag()], drawn with undirected edges as
#'   lines).
#' @param layout `"layered"`, `"force"`, `"circle"`, or a p x 2 matrix of node
#'   coordinates (rows in node order).
#' @param col colour of the arcs (one, or one per arc in the order of `x$arcs`).
#' @param bg fill colour of the nodes (one, or one per node).
#' @param border colour of the node outlines.
#' @param cex size of the node labels; the ellipses grow with it.
#' @param lwd width of the arcs.
#' @param main title.
#' @param show_scores write each consensus arc's score (the number compared
#'   with the threshold, see [consensus_dag()]) on the arc; by default up to
#'   15 nodes.
#' @param ... other graphical parameters, passed to [graphics::plot.default()]
#'   (for example `sub`, `col.main`, `family`).
#' @return the p x 2 matrix of node coordinates, invisibly; pass it as
#'   `layout` to draw another network over the same nodes at the same places.
#' @examples
#' d <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' fit <- learn_dag(d)
#' plot(fit)
#' plot(fit, layout = "circle", col = "darkred", bg = "lightyellow", cex = 0.8)
#' plot(cpdag(fit), main = "equivalence class")
#' @export
plot.quillet_dag <- function(x, layout = "layered", col = "grey25", bg = "#EAF1FB",
                             border = "#2B5C8A", cex = 1, lwd = 1.5, main = NULL, ...) {
  adj <- x$adjacency
  xy <- node_layout(adj, layout)
  arcs <- which(adj == 1L, arr.ind = TRUE)
  arcs <- arcs[order(arcs[, 2], arcs[, 1]), , drop = FALSE]
  draw_network(xy, rownames(adj), arcs, col = col, lwd = lwd, bg = bg, border = border,
               cex = cex, main = main, ...)
  invisible(xy)
}

#' @rdname plot.quillet_dag
#' @export
plot.quillet_consensus <- function(x, layout = "layered", col = "grey25", bg = "#EAF1FB",
                                   border = "#2B5C8A", cex = 1, lwd = 1.5, main = NULL,
                                   show_scores = length(x$nodes) <= 15, ...) {
  adj <- x$adjacency
  xy <- node_layout(adj, layout)
  arcs <- match_arcs(x$arcs, rownames(adj))
  width <- lwd * (0.5 + 2 * pmin(1, x$arcs$score))
  scores <- if (isTRUE(show_scores)) sprintf("%.2f", x$arcs$score) else NULL
  draw_network(xy, rownames(adj), arcs, col = col, lwd = width, bg = bg, border = border,
               cex = cex, main = main, arc_text = scores, ...)
  invisible(xy)
}

#' @rdname plot.quillet_dag
#' @export
plot.quillet_cpdag <- function(x, layout = "layered", col = "grey25", bg = "#EAF1FB",
                               border = "#2B5C8A", cex = 1, lwd = 1.5, main = NULL, ...) {
  # Lay the class out as one of its DAGs: undirected edges point down the
  # node order.
  dag <- x$adjacency
  dag[x$adjacency == 1L & t(x$adjacency) == 1L & lower.tri(dag)] <- 0L
  xy <- node_layout(dag, layout)
  draw_network(xy, x$nodes, match_arcs(x$arcs, x$nodes), col = col, lwd = lwd, bg = bg,
               border = border, cex = cex, main = main, directed = x$arcs$directed, ...)
  invisible(xy)
}

match_arcs <- function(arcs, nodes) cbind(match(arcs$from, nodes), match(arcs$to, nodes))

# ---- layouts ----

# Node coordinates for `adj` by the named layout, or a checked matrix.
node_layout <- function(adj, layout) {
  p <- nrow(adj)
  if (is.matrix(layout)) {
    if (!is.numeric(layout) || nrow(layout) != p || ncol(layout) != 2 || anyNA(layout)) {
      stop_arg("`layout` must be a ", p, " x 2 matrix of node coordinates")
    }
    return(unname(layout))
  }
  if (!is.character(layout) || length(layout) != 1 ||
      !layout %in% c("layered", "force", "circle")) {
    stop_arg("`layout` must be \"layered\", \"force\", \"circle\" or a ", p, " x 2 matrix")
  }
  if (p == 1) return(matrix(0, 1, 2))
  use_igraph <- getOption("quillet.igraph_layout", TRUE) && requireNamespace("igraph", quietly = TRUE)
  switch(layout,
         circle = {
           angle <- pi / 2 - 2 * pi * (seq_len(p) - 1) / p
           cbind(cos(angle), sin(angle))
         },
         force = if (use_igraph) {
           igraph::layout_with_fr(igraph::graph_from_adjacency_matrix(adj, mode = "directed"))
         } else {
           force_layout(adj)
         },
         layered = layered_layout(adj))
}

# Layer of every node: a node sits one layer below its lowest-placed parent;
# a node without parents sits just above its highest child, so that sources
# do not all crowd the top layer.  Isolated nodes take the top layer.
layered_levels <- function(adj) {
  p <- nrow(adj)
  level <- integer(p)
  for (v in topological_order(adj)) {
    pa <- which(adj[, v] == 1L)
    if (length(pa)) level[v] <- max(level[pa]) + 1L
  }
  for (v in rev(topological_order(adj))) {
    ch <- which(adj[v, ] == 1L)
    if (!any(adj[, v] == 1L) && length(ch)) level[v] <- min(level[ch]) - 1L
  }
  level - min(level)
}

# A built-in layered layout: layers from layered_levels(), nodes ordered
# within their layer by the mean position of their neighbours in the layers
# above and below (a few sweeps down and up), then spread evenly.
layered_layout <- function(adj) {
  p <- nrow(adj)
  level <- layered_levels(adj)
  pos <- stats::ave(seq_len(p), level, FUN = seq_along)
  linked <- (adj + t(adj)) > 0
  for (sweep in 1:8) {
    layers <- if (sweep %% 2) sort(unique(level)) else rev(sort(unique(level)))
    for (l in layers) {
      members <- which(level == l)
      near <- if (sweep %% 2) which(level == l - 1) else which(level == l + 1)
      centre <- vapply(members, function(v) {
        nb <- intersect(which(linked[v, ]), near)
        if (length(nb)) mean(pos[nb]) else pos[v]
      }, numeric(1))
      pos[members] <- rank(centre, ties.method = "first")
    }
  }
  width <- max(table(level))
  x <- numeric(p)
  for (l in unique(level)) {
    members <- which(level == l)
    n_l <- length(members)
    x[members] <- (pos[members] - (n_l + 1) / 2) * width / max(n_l, 1)
  }
  spread_wide_layers(cbind(x, -level))
}

# Rows of a layered layout with more nodes than fit side by side get their
# nodes shifted up and down alternately so neighbouring labels do not touch.
spread_wide_layers <- function(xy) {
  level <- round(xy[, 2], 6)
  counts <- table(level)
  wide <- as.numeric(names(counts)[counts > 8])
  for (l in wide) {
    members <- which(level == l)
    members <- members[order(xy[members, 1])]
    xy[members, 2] <- xy[members, 2] + rep_len(c(0.22, -0.22), length(members))
  }
  xy
}

# A built-in force-directed layout (Fruchterman-Reingold): linked nodes
# attract, all pairs repel, a weak pull towards the centre keeps unlinked
# nodes and separate parts in view; the step size cools.  O(iterations * p^2).
force_layout <- function(adj, iterations = 500L) {
  p <- nrow(adj)
  linked <- (adj + t(adj)) > 0
  angle <- 2 * pi * (seq_len(p) - 1) / p
  xy <- cbind(cos(angle), sin(angle)) * sqrt(p)
  for (it in seq_len(iterations)) {
    dx <- outer(xy[, 1], xy[, 1], "-")
    dy <- outer(xy[, 2], xy[, 2], "-")
    dist <- pmax(sqrt(dx^2 + dy^2), 1e-3)
    force <- 1 / dist^2 - linked * dist
    diag(force) <- 0
    move <- cbind(rowSums(force * dx), rowSums(force * dy)) - 0.5 * xy
    step <- sqrt(p) * 0.2 * (1 - it / iterations) + 0.005
    len <- pmax(sqrt(rowSums(move^2)), 1e-9)
    xy <- xy + move / len * pmin(len, step)
  }
  xy
}

# ---- drawing ----

# Draws nodes at `xy` with labels `nodes`, and the arcs (a two-column matrix of
# node indices) as arrows from the edge of the tail's ellipse to the edge of
# the head's.  `col`, `lwd` and `lty` are per arc; `bg`, `border` per node.
draw_network <- function(xy, nodes, arcs, col = "grey25", lwd = 1.5, lty = 1, bg = "#EAF1FB",
                         border = "#2B5C8A", cex = 1, main = NULL, directed = TRUE,
                         arc_text = NULL, ...) {
  p <- length(nodes)
  cex <- as.numeric(cex)[1]
  if (p > 25) cex <- cex * sqrt(25 / p) * 1.4
  span <- function(v) if (diff(range(v)) > 0) range(v) else range(v) + c(-1, 1)
  graphics::plot.default(xy, type = "n", axes = FALSE, xlab = "", ylab = "", main = main,
                         xlim = span(xy[, 1]), ylim = span(xy[, 2]), ...)
  # Node sizes are fixed in inches by their labels; choose the window so that
  # every ellipse lies inside the plot region: the margin each side needs
  # depends on the window's own scale, so iterate to the fixed point.
  w_in <- graphics::strwidth(nodes, units = "inches", cex = cex) / 2 * 1.25 +
    graphics::strwidth("m", units = "inches", cex = cex) * 0.5
  h_in <- graphics::strheight("Mg", units = "inches", cex = cex) * 0.95
  pin <- graphics::par("pin")
  lim_x <- span(xy[, 1])
  lim_y <- span(xy[, 2])
  for (it in 1:50) {
    per_x <- diff(lim_x) / pin[1]
    per_y <- diff(lim_y) / pin[2]
    lim_x <- span(c(xy[, 1] - 1.15 * w_in * per_x, xy[, 1] + 1.15 * w_in * per_x))
    lim_y <- span(c(xy[, 2] - 2.5 * h_in * per_y, xy[, 2] + 2.5 * h_in * per_y))
  }
  graphics::plot.window(xlim = lim_x, ylim = lim_y, xaxs = "i", yaxs = "i")
  half_w <- w_in * diff(lim_x) / pin[1]
  half_h <- h_in * diff(lim_y) / pin[2]
  if (nrow(arcs)) {
    col <- rep_len(col, nrow(arcs))
    lwd <- rep_len(lwd, nrow(arcs))
    lty <- rep_len(lty, nrow(arcs))
    directed <- rep_len(directed, nrow(arcs))
    head <- 0.06 + 0.06 * min(1, 10 / p)
    mids <- matrix(NA_real_, nrow(arcs), 2)
    for (k in seq_len(nrow(arcs))) {
      path <- arc_path(xy, arcs[k, 1], arcs[k, 2], half_w, half_h)
      if (is.null(path)) next
      m <- nrow(path)
      mids[k, ] <- path[ceiling(m / 2), ]
      if (!directed[k]) {
        graphics::lines(path[, 1], path[, 2], col = col[k], lwd = lwd[k], lty = lty[k])
        next
      }
      if (m > 2) {
        graphics::lines(path[-m, 1], path[-m, 2], col = col[k], lwd = lwd[k], lty = lty[k])
      }
      graphics::arrows(path[m - 1, 1], path[m - 1, 2], path[m, 1], path[m, 2], length = head,
                       angle = 20, col = col[k], lwd = lwd[k], lty = lty[k])
    }
    if (!is.null(arc_text)) {
      # Labels over the arcs, on a white patch so the line does not cross them.
      at <- !is.na(mids[, 1])
      w <- graphics::strwidth(arc_text[at], cex = 0.7 * cex) / 2 * 1.15
      h <- graphics::strheight(arc_text[at], cex = 0.7 * cex) / 2 * 1.5
      graphics::rect(mids[at, 1] - w, mids[at, 2] - h, mids[at, 1] + w, mids[at, 2] + h,
                     col = "white", border = NA)
      graphics::text(mids[at, 1], mids[at, 2], arc_text[at], cex = 0.7 * cex, col = col[at])
    }
  }
  theta <- seq(0, 2 * pi, length.out = 41)
  bg <- rep_len(bg, p)
  border <- rep_len(border, p)
  for (v in seq_len(p)) {
    graphics::polygon(xy[v, 1] + half_w[v] * cos(theta), xy[v, 2] + half_h * sin(theta),
                      col = bg[v], border = border[v], lwd = 1)
  }
  graphics::text(xy[, 1], xy[, 2], nodes, cex = cex)
  invisible(xy)
}

# The points of the drawn arc from node i to node j, from the edge of i's
# ellipse to the edge of j's: a straight segment, or, when that would cross
# another node, the first of a few quadratic curves bowed to either side
# that crosses none and stays inside the plot region (the straight segment
# when none does).  NULL when the ellipses
# overlap.
arc_path <- function(xy, i, j, half_w, half_h) {
  a <- xy[i, ]
  b <- xy[j, ]
  others <- setdiff(seq_len(nrow(xy)), c(i, j))
  # Squared distance in ellipse units from each point to the nearest other node.
  usr <- graphics::par("usr")
  crosses <- function(pts) {
    # Leaving the plot region counts as crossing: the curve would be cut off.
    if (any(pts[, 1] < usr[1] | pts[, 1] > usr[2] | pts[, 2] < usr[3] | pts[, 2] > usr[4])) {
      return(TRUE)
    }
    if (!length(others)) return(FALSE)
    for (v in others) {
      if (any(((pts[, 1] - xy[v, 1]) / half_w[v])^2 + ((pts[, 2] - xy[v, 2]) / half_h)^2 < 1.2)) {
        return(TRUE)
      }
    }
    FALSE
  }
  inside <- function(pt, v) ((pt[1] - xy[v, 1]) / half_w[v])^2 + ((pt[2] - xy[v, 2]) / half_h)^2 < 1
  curve <- function(off) {
    ctrl <- (a + b) / 2 + off * c(-(b - a)[2], (b - a)[1]) *
      c(diff(usr[1:2]) / diff(usr[3:4]), diff(usr[3:4]) / diff(usr[1:2]))
    function(t) (1 - t)^2 * a + 2 * t * (1 - t) * ctrl + t^2 * b
  }
  ts <- seq(0, 1, length.out = 60)
  chosen <- curve(0)
  for (off in c(0, 0.15, -0.15, 0.3, -0.3, 0.45, -0.45)) {
    f <- curve(off)
    pts <- t(vapply(ts, f, numeric(2)))
    keep <- !apply(pts, 1, inside, v = i) & !apply(pts, 1, inside, v = j)
    if (!any(keep)) return(NULL)
    if (!crosses(pts[keep, , drop = FALSE])) {
      chosen <- f
      break
    }
  }
  # Where the curve leaves i's ellipse and enters j's, by bisection on t.
  edge <- function(lo, hi, v) {
    for (step in 1:30) {
      mid <- (lo + hi) / 2
      if (inside(chosen(mid), v) == inside(chosen(lo), v)) lo <- mid else hi <- mid
    }
    (lo + hi) / 2
  }
  t0 <- edge(0, 0.5, i)
  t1 <- edge(0.5, 1, j)
  if (t1 <= t0) return(NULL)
  t(vapply(seq(t0, t1, length.out = 40), chosen, numeric(2)))
}

# Colours of the arc kinds of a comparison.
comparison_colours <- c(true = "#1A9850", reversed = "#F08C00", false = "#D7191C",
                        missing = "#5E7FB8")

#' Draw a learned network next to the true one
#'
#' Two panels over the same node positions: the true network on the left with
#' its arcs the learned network found (`true`, or `reversed`) and those it
#' missed (`missing`, dashed); the learned network on the right with its
#' `true`, `reversed` and `false` arcs, each kind in its own colour.
#'
#' @param x a `quillet_comparison` object from [compare_dags()].
#' @param layout as in [plot.quillet_dag()]; by default the layered layout of
#'   the true network.
#' @param col colours of the arc kinds: named (any of `true`, `reversed`,
#'   `false`, `missing`; the others keep their defaults) or all four in that
#'   order.
#' @param cex,bg,border,lwd as in [plot.quillet_dag()].
#' @param main titles of the two panels; by default "true network" and
#'   "learned network", or the names of the two networks when both were
#'   learned (see [compare_dags()]).
#' @param ... passed to [graphics::plot.default()].
#' @return the node coordinates, invisibly.
#' @examples
#' cmp <- compare_dags("[A][B|A][C|B][D|C]", "[A][B|A][C|B][D|B]")
#' plot(cmp)
#' @export
plot.quillet_comparison <- function(x, layout = "layered", col = comparison_colours,
                                    cex = 1, bg = "#F4F4F4", border = "grey35", lwd = 2,
                                    main = NULL, ...) {
  kinds <- names(comparison_colours)
  if (is.null(names(col))) {
    if (length(col) != 4) stop_arg("`col` must name the colours of ", paste0("`", kinds, "`", collapse = ", "),
                                   " or give all four in that order")
    names(col) <- kinds
  }
  col <- c(col, comparison_colours[setdiff(kinds, names(col))])
  xy <- node_layout(x$true, layout)
  words <- comparison_words(x)
  if (is.null(main)) main <- c(words$second, words$first)
  main <- rep_len(main, 2)
  old <- graphics::par(mfrow = c(1, 2), mar = c(4, 1, 2.5, 1), oma = c(1.5, 0, 0, 0))
  on.exit(graphics::par(old))
  a <- x$arcs
  shown_true <- a$status %in% c("true", "missing")
  # A reversed arc appears in the true panel in its true direction.
  rev_true <- a[a$status == "reversed", ]
  true_arcs <- rbind(match_arcs(a[shown_true, ], x$nodes), match_arcs(
    data.frame(from = rev_true$to, to = rev_true$from), x$nodes))
  true_kind <- c(a$status[shown_true], rep("reversed", nrow(rev_true)))
  draw_network(xy, x$nodes, true_arcs, col = col[true_kind], lwd = lwd,
               lty = ifelse(true_kind == "missing", 2, 1), bg = bg, border = border, cex = cex,
               main = main[1], ...)
  k <- x$counts
  said <- words$kinds
  reference <- identical(words$first, "learned network")
  legend_at_bottom(c(sprintf("%s (%d)", if (reference) "found" else said[["true"]], k[["true"]]),
                     sprintf("%s (%d)", if (reference) "found reversed" else "reversed",
                             k[["reversed"]]),
                     sprintf("%s (%d)", said[["missing"]], k[["missing"]])),
                   col[c("true", "reversed", "missing")], c(1, 1, 2), lwd)
  learned <- a$status != "missing"
  draw_network(xy, x$nodes, match_arcs(a[learned, ], x$nodes), col = col[a$status[learned]],
               lwd = lwd, bg = bg, border = border, cex = cex, main = main[2], ...)
  legend_at_bottom(c(sprintf("%s (%d)", said[["true"]], k[["true"]]),
                     sprintf("reversed (%d)", k[["reversed"]]),
                     sprintf("%s (%d)", said[["false"]], k[["false"]])),
                   col[c("true", "reversed", "false")], c(1, 1, 1), lwd)
  graphics::mtext(sprintf("structural Hamming distance: %d between the equivalence classes, %d between the DAGs",
                          x$shd, x$shd_dag), side = 1, line = 0.3, outer = TRUE, cex = 0.85)
  invisible(xy)
}

legend_at_bottom <- function(labels, col, lty, lwd) {
  usr <- graphics::par("usr")
  graphics::legend(x = mean(usr[1:2]), y = usr[3], labels, col = col, lty = lty, lwd = lwd,
                   horiz = TRUE, bty = "n", xjust = 0.5, yjust = 1, xpd = NA, cex = 0.8,
                   seg.len = 2.5, text.width = 1.2 * max(graphics::strwidth(labels, cex = 0.8)))
}
