# Column standardisation and the mean of a vector.

standardise <- function(data) {
  data <- as.matrix(data)
  out <- .C("data_stdize", nrow(data), ncol(data), data = as.double(data),
            data_out = double(length(data)), NAOK = TRUE, PACKAGE = "quillet")
  list(data = matrix(out$data, nrow(data)), data_out = matrix(out$data_out, nrow(data)))
}

# R's scale(), without its attributes
scaled <- function(data) matrix(scale(data), nrow(data))

test_that("data_stdize equals scale() on non-constant columns and leaves its input alone", {
  set.seed(5)
  for (shape in list(c(2, 1), c(3, 4), c(50, 7), c(200, 8))) {
    data <- matrix(rnorm(prod(shape), mean = 10, sd = 3), shape[1], shape[2])
    got <- standardise(data)
    expect_equal(got$data_out, scaled(data), tolerance = 1e-13,
                 info = paste(shape, collapse = " x "))
    expect_identical(got$data, data)
  }
})

test_that("data_stdize follows the worked columns, with NaN for constant or single rows", {
  cases <- list(
    list(column = c(1, 2, 3), expected = c(-1, 0, 1)),
    list(column = c(2, 4, 6, 8),
         expected = c(-1.161895, -0.387298, 0.387298, 1.161895)),
    list(column = c(2, 2, 2), expected = c(NaN, NaN, NaN)),
    list(column = 4, expected = NaN)
  )
  for (case in cases) {
    got <- standardise(cbind(case$column))$data_out[, 1]
    expect_equal(got, case$expected, tolerance = 1e-6, info = toString(case$column))
  }
  # a constant column does not spoil its neighbours
  got <- standardise(cbind(c(2, 4, 6, 8), 5, c(1, 0, 0, 0)))$data_out
  expect_true(all(is.nan(got[, 2])))
  expect_equal(got[, c(1, 3)], scaled(cbind(c(2, 4, 6, 8), c(1, 0, 0, 0))))
})

test_that("data_stdize with no rows or no columns writes nothing", {
  for (dims in list(c(0L, 3L), c(4L, 0L), c(-1L, 2L))) {
    got <- .C("data_stdize", dims[1], dims[2], as.double(1:6), data_out = rep(-7, 6),
              PACKAGE = "quillet")$data_out
    expect_identical(got, rep(-7, 6), info = toString(dims))
  }
})

test_that("mean is the sum over n, NaN for an empty vector", {
  cases <- list(list(vec = c(1, 2, 3, 4), n = 4L, mean = 2.5),
                list(vec = c(1, 2, 3, 4), n = 2L, mean = 1.5),
                list(vec = c(-3, 7.5), n = 2L, mean = 2.25),
                list(vec = numeric(0), n = 0L, mean = NaN))
  for (case in cases) {
    got <- .C("mean", case$n, as.double(case$vec), mean_out = 0, NAOK = TRUE,
              PACKAGE = "quillet")$mean_out
    expect_identical(got, case$mean, info = toString(case$vec))
  }
})
