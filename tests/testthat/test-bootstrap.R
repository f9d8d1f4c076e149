# Bootstrap replicates on every backend: identical networks and an identical
# continuation of the caller's random stream under any generator kind,
# replicates with restarts, progress reports and argument checks.

boot_data <- function() {
  set.seed(7)
  x <- learn_simulate(60)
  colnames(x) <- c("a", "b", "c", "d", "e", "f")
  x
}

# Runs `expr` under the generator kinds `kinds` and puts the caller's kinds
# back afterwards.
boot_with_kinds <- function(kinds, expr) {
  old <- RNGkind()
  on.exit(suppressWarnings(RNGkind(old[1], old[2], old[3])))
  suppressWarnings(RNGkind(kinds[1], kinds[2], kinds[3]))
  expr
}

# The networks of one bootstrap and the next three uniform numbers the
# caller's stream gives after it.
boot_run <- function(seed, ...) {
  set.seed(seed)
  fit <- bootstrap_dags(..., progress = FALSE)
  list(fit = fit, after = runif(3))
}

test_that("bootstrap networks are identical on every backend under every generator kind", {
  skip_if_not_installed("future.apply")
  d <- boot_data()
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)

  kinds <- list(c("Mersenne-Twister", "Inversion", "Rejection"),
                c("L'Ecuyer-CMRG", "Inversion", "Rejection"),
                c("Knuth-TAOCP-2002", "Box-Muller", "Rounding"),
                c("Wichmann-Hill", "Kinderman-Ramage", "Rejection"))
  # The weighted moves make every search take draws of its own after the
  # resample's, so the whole replicate stream is compared.
  settings <- list(list(temperature = 1), list(restarts = 2L, perturb = 2L))
  backends <- list(
    sequential = function(...) {
      future::plan(future::sequential)
      boot_run(..., backend = "sequential")
    },
    cluster = function(...) boot_run(..., cluster = cl),
    multisession = function(...) {
      future::plan(future::multisession, workers = 2)
      boot_run(...)
    },
    multicore = function(...) {
      future::plan(future::multicore, workers = 2)
      boot_run(...)
    },
    future_in_process = function(...) {
      future::plan(future::sequential)
      boot_run(..., backend = "future")
    })
  serial_by_kind <- list()
  for (kind in kinds) {
    for (setting in settings) {
      label <- paste(kind[1], names(setting)[1])
      runs <- boot_with_kinds(kind, lapply(backends, function(run) {
        do.call(run, c(list(seed = 21, data = d, replicates = 6), setting))
      }))
      # The caller's stream continues exactly as after drawing the seeds.
      expected_after <- boot_with_kinds(kind, {
        set.seed(21)
        sample.int(.Machine$integer.max, 6)
        runif(3)
      })
      for (b in names(runs)) {
        expect_identical(runs[[b]]$fit$dags, runs$sequential$fit$dags, info = paste(label, b))
        expect_identical(runs[[b]]$after, expected_after, info = paste(label, b))
        expect_identical(runs[[b]]$fit$settings$rng_kind, kind, info = paste(label, b))
      }
      expect_identical(sapply(runs, function(r) r$fit$settings$backend),
                       c(sequential = "sequential", cluster = "parallel",
                         multisession = "future", multicore = "future",
                         future_in_process = "future"))
      expect_identical(sapply(runs, function(r) r$fit$settings$workers),
                       c(sequential = 1L, cluster = 2L, multisession = 2L, multicore = 2L,
                         future_in_process = 1L))
      serial_by_kind[[label]] <- runs$sequential$fit$dags
    }
  }
  # The kind is really applied: the same seed under another generator gives
  # other resamples.
  expect_false(identical(serial_by_kind[[1]], serial_by_kind[[3]]))
  expect_false(identical(serial_by_kind[[3]], serial_by_kind[[5]]))
})

test_that("a cluster gives the same values by messages or rounds, settings by file or not", {
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  d <- boot_data()
  args <- quillet:::search_arguments(data = d, whitelist = NULL, blacklist = NULL, start = NULL,
                                     score = "bic", standardize = FALSE, threshold = 0,
                                     tol = 1e-6, max_steps = NULL, temperature = NULL)
  job <- quillet:::bootstrap_job(args, FALSE)
  seeds <- as.list(c(3L, 1L, 4L, 1L, 5L, 9L, 2L))
  serial <- quillet:::run_replicates(seeds, "bootstrap_replicate", job)
  silent <- quillet:::progress_reporter(0, FALSE)
  # The settings reach the workers through a file or through the connections.
  for (by_message in c(TRUE, FALSE)) {
    for (by_file in c(TRUE, FALSE)) {
      expect_identical(quillet:::run_on_cluster(seeds, "bootstrap_replicate", job, cl, silent,
                                                by_message = by_message, job_by_file = by_file),
                       serial, info = paste("by message:", by_message, "by file:", by_file))
    }
  }
  expect_length(list.files(tempdir(), "^quillet-job-"), 0)
  # A failing task stops the call with the worker's message and leaves the
  # cluster in step for the next call, also with chunks queued behind it.
  for (failing in list(list(1L, "x", 3L), list(1L, "x", 3L, 4L, 5L, 6L, 7L))) {
    expect_error(quillet:::run_on_cluster(failing, "bootstrap_replicate", job, cl, silent),
                 "a worker failed")
  }
  expect_identical(quillet:::run_on_cluster(seeds, "bootstrap_replicate", job, cl, silent),
                   serial)
})

test_that("a batch-scheduler plan learns the networks of a sequential run", {
  skip_if_not_installed("future.batchtools")
  d <- boot_data()
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  serial <- boot_run(8, d, replicates = 4, backend = "sequential", temperature = 1)
  # Jobs run by batchtools in R processes of their own, as on a scheduler;
  # its registries go to the session's temporary folder.
  old_options <- options(future.cache.path = file.path(tempdir(), "future-cache"))
  on.exit(options(old_options), add = TRUE)
  future::plan(future.batchtools::batchtools_local)
  scheduled <- boot_run(8, d, replicates = 4, temperature = 1)
  expect_identical(scheduled$fit$settings$backend, "future")
  expect_identical(scheduled$fit$dags, serial$fit$dags)
  expect_identical(scheduled$after, serial$after)
})

test_that("a bootstrap leaves the caller's generator kind and no stray state behind", {
  d <- boot_data()
  boot_with_kinds(c("L'Ecuyer-CMRG", "Box-Muller", "Rejection"), {
    set.seed(3)
    fit <- bootstrap_dags(d, replicates = 3, progress = FALSE)
    expect_identical(RNGkind(), c("L'Ecuyer-CMRG", "Box-Muller", "Rejection"))
  })
  expect_identical(dim(fit$dags), c(6L, 6L, 3L))
  expect_identical(dimnames(fit$dags)[1:2], list(colnames(d), colnames(d)))
  expect_length(fit$seeds, 3)
  expect_true(all(apply(fit$dags, 3, is_acyclic)))
})

test_that("a replicate learns the graph of its drawn rows, with or without restarts", {
  d <- boot_data()
  settings <- function(standardize = FALSE, score = "bic", ...) {
    quillet:::search_arguments(data = d, whitelist = NULL, blacklist = NULL, start = NULL,
                               score = score, standardize = standardize, threshold = 0,
                               tol = 1e-6, max_steps = NULL, temperature = NULL, ...)
  }
  base <- settings()
  constrained <- settings(score = "loglik")
  none <- matrix(0L, 6, 6, dimnames = list(colnames(d), colnames(d)))
  constrained$whitelist <- constrained$blacklist <- constrained$start <- none
  constrained$whitelist["a", "f"] <- 1L
  constrained$blacklist["b", "d"] <- 1L
  constrained$start["c", "e"] <- 1L
  weighted <- base
  weighted$draw <- TRUE
  weighted$temperature <- quillet:::draw_multiplier(2)
  cases <- list(
    plain = list(args = base, boot_std = FALSE),
    standardized = list(args = settings(standardize = TRUE), boot_std = FALSE),
    standardized_replicates = list(args = base, boot_std = TRUE),
    both_standardized = list(args = settings(standardize = TRUE), boot_std = TRUE),
    constrained = list(args = constrained, boot_std = FALSE),
    weighted = list(args = weighted, boot_std = FALSE))
  # The resample's statistics come from how often each row was drawn; the
  # graph is the one learned on the drawn rows themselves, in draw order
  # (the data standardised first, the resample after, as asked).
  standardised <- function(x) {
    matrix(.C("data_stdize", nrow(x), ncol(x), as.double(x), out = double(length(x)),
              PACKAGE = "quillet")$out, nrow(x), dimnames = dimnames(x))
  }
  for (name in names(cases)) {
    case <- cases[[name]]
    job <- quillet:::bootstrap_job(case$args, case$boot_std)
    for (seed in c(1L, 99L, 123456L)) {
      expected <- quillet:::with_task_seed(seed, RNGkind(), {
        rows <- floor(runif(nrow(d)) * nrow(d)) + 1
        drawn_from <- if (case$args$standardize) standardised(d) else d
        a <- case$args
        learn_dag(drawn_from[rows, ], method = "climb", whitelist = a$whitelist,
                  blacklist = a$blacklist,
                  start = a$start, score = if (a$penalty$kind == 2L) "loglik" else "bic",
                  standardize = case$boot_std, order = "given",
                  temperature = if (a$draw) 2 else NULL)$adjacency
      })
      expect_identical(quillet:::unpack_graphs(list(quillet:::bootstrap_replicate(seed, job)), 6L),
                       as.vector(expected), info = paste(name, seed))
    }
  }
  # With restarts, a replicate is learn_dag() with those restarts on the rows
  # that the replicate's first n uniform numbers pick, also for a weighted
  # walk that runs into the step limit before its restarts.
  for (temperature in list(NULL, 0)) {
    set.seed(5)
    boot <- bootstrap_dags(d, 2, restarts = 4, perturb = 3, temperature = temperature,
                           progress = FALSE)
    for (b in 1:2) {
      set.seed(boot$seeds[b])
      rows <- floor(runif(nrow(d)) * nrow(d)) + 1
      expected <- learn_dag(d[rows, ], restarts = 4, perturb = 3,
                            temperature = temperature)$adjacency
      expect_identical(boot$dags[, , b], expected,
                       info = paste("restarts, temperature", format(temperature), "replicate", b))
    }
  }
  # With restarts or ordered nodes, a replicate is learn_dag() with those
  # settings on the rows that the replicate's first n uniform numbers pick.
  learned <- list(
    list(restarts = 4L, perturb = 2L, order = "given", orders = 1L),
    list(restarts = 4L, perturb = 2L, order = "strength", orders = 1L),
    list(restarts = 0L, perturb = 1L, order = "r2", orders = 1L),
    list(restarts = 2L, perturb = 1L, order = "partial_desc", orders = 3L))
  for (s in learned) {
    for (seed in c(5L, 77L)) {
      set.seed(seed)
      rows <- floor(runif(nrow(d)) * nrow(d)) + 1
      expected <- do.call(learn_dag, c(list(d[rows, ], method = "climb"), s))$adjacency
      job <- quillet:::bootstrap_job(base, FALSE, restarts = s$restarts, perturb = s$perturb,
                                     order = s$order, orders = s$orders)
      expect_identical(quillet:::unpack_graphs(list(quillet:::bootstrap_replicate(seed, job)), 6L),
                       as.vector(expected),
                       info = paste(s$order, s$orders, "restarts", s$restarts, "seed", seed))
    }
  }
})

test_that("replicates of the order search get a parent limit from the rows and one start order", {
  # 150 nodes: the policy's smallest networks; 400 rows: a limit of 5.
  d <- graph_random_data(150, 400, seed = 11)
  node <- colnames(d)[150]
  whitelist <- data.frame(from = colnames(d)[1:6], to = node, stringsAsFactors = FALSE)
  # Each replicate is learn_dag() with the policy's settings on the rows its
  # seed draws; a setting the user passes, NULL included, is kept as given.
  cases <- list(
    default = list(args = list(), policy = list(max_parents = 5L, orders = 1L),
                   learn = list(max_parents = 5L, orders = 1L)),
    no_limit = list(args = list(max_parents = NULL), policy = list(orders = 1L),
                    learn = list(orders = 1L)),
    both_given = list(args = list(max_parents = 2L, orders = 2L), policy = NULL,
                      learn = list(max_parents = 2L, orders = 2L)),
    # A whitelist forcing 6 parents on a node raises the limit to 6.
    whitelist = list(args = list(whitelist = whitelist),
                     policy = list(max_parents = 6L, orders = 1L),
                     learn = list(max_parents = 6L, orders = 1L, whitelist = whitelist)))
  most <- list()
  for (name in names(cases)) {
    case <- cases[[name]]
    set.seed(4)
    boot <- do.call(bootstrap_dags, c(list(d, 2, progress = FALSE), case$args))
    expect_identical(boot$settings$method, "order", info = name)
    expect_identical(boot$settings$replicate_policy, case$policy, info = name)
    # The printout says what the replicates ran with.
    expect_identical(grepl("each by the order search\n(at most 5 parents a node and 1 start order",
                           paste(capture.output(print(boot)), collapse = "\n"), fixed = TRUE),
                     name == "default", info = name)
    for (b in 1:2) {
      set.seed(boot$seeds[b])
      rows <- floor(runif(nrow(d)) * nrow(d)) + 1
      expected <- do.call(learn_dag, c(list(d[rows, ], progress = FALSE), case$learn))$adjacency
      expect_identical(boot$dags[, , b], expected, info = paste(name, "replicate", b))
    }
    most[[name]] <- max(apply(boot$dags, c(2, 3), sum))
  }
  expect_lte(most$default, 5)
  # Without the limit the same resamples take many more parents.
  expect_gt(most$no_limit, 8)
  expect_true(all(boot$dags[whitelist$from, node, ] == 1L))
  # Below 150 nodes the replicates run as learn_dag() would.
  set.seed(4)
  small <- bootstrap_dags(d[, 1:149], 1, progress = FALSE)
  expect_null(small$settings$replicate_policy)

  # The policy reaches every backend: the same networks on a cluster and on
  # a future plan.
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  set.seed(4)
  serial <- bootstrap_dags(d, 4, progress = FALSE)
  set.seed(4)
  expect_identical(bootstrap_dags(d, 4, cluster = cl, progress = FALSE)$dags, serial$dags)
  skip_if_not_installed("future.apply")
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  future::plan(future::multisession, workers = 2)
  set.seed(4)
  expect_identical(bootstrap_dags(d, 4, progress = FALSE)$dags, serial$dags)
})

test_that("progress is reported once per replicate on every backend", {
  skip_if_not_installed("progressr")
  skip_if_not_installed("future.apply")
  d <- boot_data()
  # progressr stays silent outside interactive sessions unless enabled.
  old_options <- options(progressr.enable = TRUE)
  on.exit(options(old_options), add = TRUE)
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  # The text bar these runs also draw on standard error is kept out of the
  # test log.
  steps <- function(run) {
    total <- 0
    utils::capture.output(type = "message",
      withCallingHandlers(run(), progression = function(cond) {
        if (identical(cond$type, "update")) total <<- total + cond$amount
      }))
    total
  }
  runs <- list(
    sequential = function(progress) bootstrap_dags(d, 7, backend = "sequential", progress = progress),
    cluster = function(progress) bootstrap_dags(d, 7, cluster = cl, progress = progress),
    multisession = function(progress) {
      future::plan(future::multisession, workers = 2)
      bootstrap_dags(d, 7, backend = "future", progress = progress)
    })
  for (b in names(runs)) {
    expect_equal(steps(function() runs[[b]](TRUE)), 7, info = b)
    expect_equal(steps(function() runs[[b]](FALSE)), 0, info = b)
  }
})

test_that("without progressr a text bar on standard error counts the replicates up to the total", {
  shown <- capture.output(type = "message", {
    reporter <- quillet:::progress_reporter(4, TRUE, use_progressr = FALSE)
    reporter$tick(1L)
    reporter$tick(3L)
    reporter$close()
  })
  expect_null(reporter$signal)
  expect_match(paste(shown, collapse = ""), "100%")
  expect_identical(capture.output(type = "message",
                                  invisible(quillet:::progress_reporter(4, FALSE, FALSE)$tick(4L))),
                   character())
})

test_that("the backend follows the cluster and the future plan, and bad choices stop", {
  skip_if_not_installed("future.apply")
  d <- boot_data()
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  future::plan(future::sequential)
  expect_identical(bootstrap_dags(d, 2, progress = FALSE)$settings$backend, "sequential")
  future::plan(future::multisession, workers = 2)
  expect_identical(bootstrap_dags(d, 2, progress = FALSE)$settings$backend, "future")
  expect_identical(bootstrap_dags(d, 2, backend = "sequential", progress = FALSE)$settings$backend,
                   "sequential")
  future::plan(future::sequential)

  cases <- list(
    list(quote(bootstrap_dags(d, 2, backend = "parallel")), "needs a `cluster`"),
    list(quote(bootstrap_dags(d, 2, backend = "sequential", cluster = structure(list(), class = "cluster"))),
         "`cluster` is used only with `backend = \"parallel\"`"),
    list(quote(bootstrap_dags(d, 2, cluster = list())), "`cluster` must be a cluster"),
    list(quote(bootstrap_dags(d, 2, backend = "threads")), "`backend` must be one of"),
    list(quote(bootstrap_dags(d, 2, restarts = -1)), "`restarts` must be a whole number"),
    list(quote(bootstrap_dags(d, 2, perturb = 1.5)), "`perturb` must be a whole number"),
    list(quote(bootstrap_dags(d[, 1, drop = FALSE], 2, restarts = 1)), "at least 2 nodes"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("unnamed arguments that reach `...` stop with their names", {
  d <- boot_data()
  bl <- data.frame(from = "a", to = "b")
  cases <- list(
    list(quote(bootstrap_dags(d, 5, bl)), "unnamed argument in `...`: `bl`"),
    list(quote(bootstrap_dags(d, 5, bl, TRUE)), "unnamed arguments in `...`: `bl`, `TRUE`"),
    list(quote(bootstrap_dags(d, 5, blacklist = bl, data.frame(from = "c", to = "d"))),
         "`data.frame(from = \"c\", to = \"d\")`"),
    list(quote(bootstrap_dags(d, 5, black = bl)), "`black` is not a setting"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  # Named settings pass and take effect.
  set.seed(1)
  fit <- bootstrap_dags(d, 3, blacklist = bl, progress = FALSE)
  expect_true(all(fit$dags["a", "b", ] == 0))
})
