# Layouts and drawn arcs of the network plots.

test_that("the layered layout puts every node below its parents, at distinct places", {
  set.seed(31)
  for (trial in 1:25) {
    nodes <- paste0("n", seq_len(sample(2:40, 1)))
    g <- graph_random_dag(nodes, runif(1, 0.02, 0.3))
    xy <- quillet:::node_layout(g, "layered")
    arcs <- which(g == 1L, arr.ind = TRUE)
    expect_true(all(xy[arcs[, 1], 2] > xy[arcs[, 2], 2]), label = modelstring(g))
    expect_false(anyDuplicated(round(xy, 6)) > 0, label = modelstring(g))
  }
})

test_that("the built-in force layout gives finite, distinct positions, isolated nodes near the rest", {
  set.seed(32)
  g <- graph_random_dag(paste0("n", 1:30), 0.08)
  g[, "n30"] <- 0L
  g["n30", ] <- 0L
  xy <- quillet:::force_layout(g)
  expect_true(all(is.finite(xy)))
  expect_false(anyDuplicated(round(xy, 3)) > 0)
  centre <- colMeans(xy[-30, ])
  spread <- max(sqrt(colSums((t(xy[-30, ]) - centre)^2)))
  expect_lt(sqrt(sum((xy[30, ] - centre)^2)), 2 * spread)
})

test_that("arcs start and end on the node outlines and bend around nodes in their way", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  graphics::plot.new()
  graphics::plot.window(c(-1, 5), c(-2, 2))
  # Three nodes on a line: the arc from the first to the last must not pass
  # through the middle one.
  xy <- rbind(c(0, 0), c(2, 0), c(4, 0), c(2, 1.5))
  half_w <- c(0.4, 0.4, 0.3, 0.5)
  half_h <- 0.2
  on_outline <- function(pt, v) ((pt[1] - xy[v, 1]) / half_w[v])^2 + ((pt[2] - xy[v, 2]) / half_h)^2
  cases <- list(c(1, 3), c(1, 2), c(4, 3), c(3, 1))
  for (arc in cases) {
    path <- quillet:::arc_path(xy, arc[1], arc[2], half_w, half_h)
    label <- paste(arc, collapse = " -> ")
    expect_equal(on_outline(path[1, ], arc[1]), 1, tolerance = 1e-6, label = label)
    expect_equal(on_outline(path[nrow(path), ], arc[2]), 1, tolerance = 1e-6, label = label)
    for (v in setdiff(1:4, arc)) {
      expect_true(all(apply(path, 1, on_outline, v = v) > 1), label = paste(label, "avoids", v))
    }
  }
  # Nodes along the top edge: the arc between the outer two cannot bow
  # upwards out of the region, so it bows down.
  graphics::plot.window(c(-1, 5), c(-2, 0.3), xaxs = "i", yaxs = "i")
  path <- quillet:::arc_path(xy, 1, 3, half_w, half_h)
  usr <- graphics::par("usr")
  expect_true(all(path[, 2] >= usr[3] & path[, 2] <= usr[4]))
  expect_true(all(apply(path, 1, on_outline, v = 2) > 1))
})

test_that("plots take graphical parameters and layouts and return the node positions", {
  g <- graph_from_arcs(c("a", "b", "c", "d"), "a>c b>c c>d")
  d <- graph_simulate(g, 200, seed = 5)
  fit <- learn_dag(d)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  fixed <- cbind(c(0, 1, 0.5, 0.5), c(1, 1, 0.5, 0))
  expect_identical(plot(fit, layout = fixed), fixed)
  for (layout in c("layered", "force", "circle")) {
    xy <- plot(fit, layout = layout, col = "red", bg = "yellow", cex = 1.5, lwd = 3,
               main = layout, sub = "sub", col.main = "blue")
    expect_identical(dim(xy), c(4L, 2L))
  }
  expect_identical(dim(plot(cpdag(fit), layout = "force")), c(4L, 2L))
  cons <- consensus_dag(list(fit, fit, g))
  expect_identical(dim(plot(cons)), c(4L, 2L))
  cmp <- compare_dags(fit, g)
  expect_identical(dim(plot(cmp, col = c(false = "black"))), c(4L, 2L))
  expect_identical(dim(plot(cmp, col = c("green", "orange", "red", "blue"))), c(4L, 2L))
  expect_error(plot(cmp, col = "black"), "`col` must name the colours of `true`", fixed = TRUE)
  expect_error(plot(fit, layout = "spiral"), "`layout` must be \"layered\", \"force\", \"circle\"",
               fixed = TRUE)
  expect_error(plot(fit, layout = fixed[1:3, ]), "`layout` must be a 4 x 2 matrix", fixed = TRUE)
})
