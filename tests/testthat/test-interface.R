ecology <- function() {
  read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
}

test_that("bad inputs stop with a message naming the argument", {
  d <- ecology()
  cases <- list(
    list(quote(learn_dag(letters)), "`data` must be a numeric matrix"),
    list(quote(learn_dag(d[1, ])), "at least 2 rows"),
    list(quote(learn_dag(transform(d, fungi = as.character(fungi)))), "`fungi` is character"),
    list(quote(learn_dag(replace(d, cbind(3, 2), Inf))), "infinite value (row 3, column `sunlight`)"),
    list(quote(learn_dag(d, whitelist = data.frame(from = "rainfall", to = "zebra"))),
         "`zebra` is not a column of `data`"),
    list(quote(learn_dag(d, blacklist = matrix(0, 3, 3))), "must be a 7 x 7 adjacency matrix"),
    list(quote(learn_dag(d, whitelist = data.frame(from = c("fungi", "rainfall"),
                                                   to = c("rainfall", "fungi")))),
         "both `fungi` -> `rainfall` and its reverse"),
    list(quote(learn_dag(d, whitelist = data.frame(from = "fungi", to = "rainfall"),
                         blacklist = data.frame(from = "fungi", to = "rainfall"))),
         "in both `whitelist` and `blacklist`"),
    list(quote(learn_dag(d, start = data.frame(from = c("fungi", "rainfall", "soil_moisture"),
                                               to = c("rainfall", "soil_moisture", "fungi")))),
         "`start` has a directed cycle"),
    list(quote(learn_dag(d, start = data.frame(from = "fungi", to = "rainfall"),
                         blacklist = data.frame(from = "fungi", to = "rainfall"))),
         "`start` holds the arc from `fungi` to `rainfall`, which `blacklist` forbids"),
    list(quote(learn_dag(d, max_steps = 0)), "`max_steps` must be a whole number of at least 1"),
    list(quote(learn_dag(d, temperature = c(1, 2))), "`temperature` must be one non-negative"),
    list(quote(learn_dag(transform(d, fungi = 1), standardize = TRUE)), "`fungi` is constant"),
    list(quote(consensus_dag(array(2L, c(2, 2, 1)))), "only 0 and 1"),
    list(quote(consensus_dag(list(diag(2)))), "self-loop")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("unclear inputs stop naming the argument at fault and what sets a limit", {
  d <- ecology()
  fit <- fit_dag(learn_dag(d), d)
  unnamed <- as.matrix(d[1:3, ])
  colnames(unnamed) <- NULL
  early <- c("rainfall", "sunlight")
  tiers <- list(early, setdiff(names(d), early))
  old <- options(quillet.memory_limit = 1e9)
  on.exit(options(old))
  cases <- list(
    # Without a column named by a node every row would get the marginal means.
    list(quote(predict(fit, unnamed, node = "plant_growth")),
         "`newdata` has no column named after a node of `object` (its columns have no names"),
    list(quote(predict(fit, d[1:3, ], interval = "confidence")),
         "`interval` must be one of \"none\", \"prediction\""),
    list(quote(learn_dag(d, backend = "foo")), "`backend` must be one of \"auto\""),
    list(quote(learn_dag(d, start = data.frame(from = "fungi", to = "rainfall"), tiers = tiers)),
         "`start` has the arc from `fungi` (tier 2) to `rainfall` (tier 1), which `tiers` forbids"),
    # The arc table names a node the learned network does not have.
    list(quote(compare_dags(fit, data.frame(from = "zebra", to = "rainfall"))),
         "`true` has node `zebra`, which is not a node of `learned`"),
    list(quote(compare_dags(data.frame(from = "zebra", to = "rainfall"), fit)),
         "`learned` has node `zebra`, which is not a node of `true`"),
    list(quote(simulate(fit, 1e9)),
         paste0("`nsim` = 1,000,000,000 rows of 7 nodes need about 136 GB, beyond the memory",
                " limit of 1 GB (the option `quillet.memory_limit`)")),
    list(quote(learn_dag(d, method = "climb", max_steps = 1e8)),
         "beyond the memory limit of 1 GB (the option `quillet.memory_limit`); lower `max_steps`")
  )
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("learned arcs carry the node names and match the adjacency matrix", {
  d <- ecology()
  fit <- learn_dag(d, whitelist = data.frame(from = "sunlight", to = "plant_growth"),
                   blacklist = data.frame(from = "predators", to = "herbivores"))
  expect_s3_class(fit, "quillet_dag")
  expect_identical(rownames(fit$adjacency), names(d))
  expect_equal(fit$adjacency["sunlight", "plant_growth"], 1L)
  expect_equal(fit$adjacency["predators", "herbivores"], 0L)
  rebuilt <- matrix(0L, 7, 7, dimnames = list(names(d), names(d)))
  rebuilt[cbind(fit$arcs$from, fit$arcs$to)] <- 1L
  expect_identical(rebuilt, fit$adjacency)
  # Seven nodes are few enough for the exact search, whose graph is the
  # optimum of the score.
  expect_identical(fit$stop_reason, "optimum")
  expect_output(print(fit), "Gaussian Bayesian network: 7 nodes")
})

test_that("bootstrap networks are the same serially and on any number of workers", {
  d <- ecology()[1:150, 1:5]
  set.seed(11)
  serial <- bootstrap_dags(d, replicates = 6, progress = FALSE)
  after_serial <- runif(1)
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl))
  set.seed(11)
  parallel_run <- bootstrap_dags(d, replicates = 6, cluster = cl)
  after_parallel <- runif(1)
  expect_identical(serial$dags, parallel_run$dags)
  # The caller's random stream continues the same way whichever path ran.
  expect_identical(after_serial, after_parallel)
  set.seed(12)
  expect_false(identical(bootstrap_dags(d, replicates = 6, progress = FALSE)$dags, serial$dags))
})

test_that("the consensus of identical networks is that network", {
  d <- ecology()
  fit <- learn_dag(d)
  cons <- consensus_dag(list(fit, fit, fit), threshold = 0.5)
  expect_identical(cons$adjacency, fit$adjacency)
})

test_that("a network and a consensus plot one label per node", {
  d <- ecology()
  fit <- learn_dag(d)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit(unlink(file))
  xy <- plot(fit)
  cons <- consensus_dag(list(fit, fit))
  xy2 <- plot(cons)
  grDevices::dev.off()
  expect_equal(nrow(xy), ncol(d))
  expect_equal(xy, xy2)
  expect_gt(file.size(file), 0)
})
