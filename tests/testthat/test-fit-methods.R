# Methods of fitted networks held to lm(): residual standard deviations,
# the summary's standard errors and tests, AIC; and the drawing.

methods_graph <- graph_from_arcs(c("a", "b", "c", "d", "e"), "a>b a>c b>d c>d e>d")
methods_data <- graph_simulate(methods_graph, 120, seed = 31)

test_that("sigma(), summary() and AIC() of a fitted network are those of lm() on every node", {
  fit <- fit_dag(methods_graph, methods_data)
  s <- summary(fit)
  n <- nrow(methods_data)
  for (v in fit$nodes) {
    parents <- fit$nodes[methods_graph[, v] == 1L]
    m <- lm(reformulate(c("1", parents), v), data = methods_data)
    ms <- summary(m)
    expect_equal(sigma(fit, unbiased = TRUE)[[v]], ms$sigma, tolerance = 1e-12, info = v)
    expect_equal(sigma(fit)[[v]], sqrt(mean(residuals(m)^2)), tolerance = 1e-12, info = v)
    expect_equal(s$nodes$r_squared[s$nodes$node == v], ms$r.squared, tolerance = 1e-12, info = v)
    tab <- s$arcs[s$arcs$to == v, ]
    if (!length(parents)) {
      expect_identical(nrow(tab), 0L)
      next
    }
    want <- ms$coefficients[parents, , drop = FALSE]
    got <- as.matrix(tab[match(parents, tab$from), c("coefficient", "std_error", "t_value",
                                                     "p_value")])
    expect_equal(unname(got), unname(want), tolerance = 1e-10, info = v)
  }
  expect_named(sigma(fit), fit$nodes)
  expect_equal(s$aic, AIC(fit))
  p <- ncol(methods_data)
  # AIC() and the score of penalty = "aic" differ by the terms every graph shares.
  expect_equal(AIC(fit) - score_dag(fit, methods_data, penalty = "aic")$score,
               p * n * (1 + log(2 * pi)) + 4 * p, tolerance = 1e-10)
  out <- capture.output(print(s))
  expect_match(out[2], "AIC", fixed = TRUE)
  expect_true(any(grepl("^ +b +d +", out)))
  expect_error(sigma(fit, unbiased = NA), "`unbiased` must be TRUE or FALSE", fixed = TRUE)
})

test_that("a fitted network is drawn with its coefficients, coloured by their sign", {
  x <- methods_data
  x$e <- -x$e
  fit <- fit_dag(methods_graph, x)
  expect_lt(fit$coefficients$d[["e"]], 0)
  file <- tempfile(fileext = ".png")
  grDevices::png(file, 700, 500)
  xy <- plot(fit, main = "fitted")
  grDevices::dev.off()
  expect_true(file.exists(file) && file.size(file) > 0)
  expect_identical(dim(xy), c(5L, 2L))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_equal(plot(fit, layout = xy), unname(xy))
  expect_error(plot(fit, col = "red"), "`col` must give two colours", fixed = TRUE)
  expect_error(plot(fit, show_coefficients = "yes"), "`show_coefficients` must be TRUE or FALSE",
               fixed = TRUE)
})
