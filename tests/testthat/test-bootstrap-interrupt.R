# Ctrl-C during a bootstrap: a child R process runs a bootstrap that would take
# minutes, gets SIGINT in the middle, and reports how it ended.

# Runs the child script on `backend`, interrupts it `run_for` seconds after
# its first replicate finished and returns its report with the time the signal went.
boot_interrupt_child <- function(backend, run_for = 1) {
  dir <- tempfile("boot-interrupt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  lib <- dirname(system.file(package = "quillet"))
  rscript <- file.path(R.home("bin"), "Rscript")
  system2(rscript, c(shQuote(test_path("bootstrap-interrupt-child.R")), shQuote(lib),
                     shQuote(dir), backend),
          wait = FALSE, stdout = file.path(dir, "out.txt"), stderr = file.path(dir, "out.txt"))
  wait_for <- function(file, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(file) && Sys.time() < deadline) Sys.sleep(0.05)
    file.exists(file)
  }
  if (!wait_for(file.path(dir, "pid"), 90)) {
    stop("the child R process did not start:\n", paste(readLines(file.path(dir, "out.txt")),
                                                      collapse = "\n"))
  }
  pid <- as.integer(readLines(file.path(dir, "pid")))
  # A child that never reports is killed with its workers, so that no
  # process of this test outlives it.
  reported <- FALSE
  on.exit(if (!reported) {
    tools::pskill(c(pid, as.integer(readLines(file.path(dir, "workers")))), tools::SIGKILL)
  }, add = TRUE, after = FALSE)
  Sys.sleep(run_for)
  sent <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  if (!wait_for(file.path(dir, "result.rds"), 120)) {
    stop("the child R process did not report:\n", paste(readLines(file.path(dir, "out.txt")),
                                                        collapse = "\n"))
  }
  reported <- TRUE
  c(readRDS(file.path(dir, "result.rds")), list(sent = sent))
}

test_that("Ctrl-C stops a bootstrap sequentially and on workers, which stop too", {
  skip_on_os(c("windows", "mac", "solaris"))  # SIGINT and /proc as on Linux
  skip_if_not_installed("future.apply")
  skip_if_not_installed("progressr")
  # The child's data, learned in this process.
  set.seed(1)
  x <- matrix(rnorm(600 * 60), 600)
  for (j in 2:60) x[, j] <- x[, j] + 0.6 * x[, j - 1]
  colnames(x) <- paste0("x", 1:60)
  fresh <- learn_dag(x[, 1:5])$adjacency
  for (backend in c("sequential", "cluster", "future")) {
    report <- boot_interrupt_child(backend)
    # R's interrupt condition reached the caller, soon after the signal: the
    # whole bootstrap would have taken minutes.
    expect_identical(report$ended$class, c("interrupt", "condition"), info = backend)
    expect_lt(as.numeric(difftime(report$ended$at, report$sent, units = "secs")), 5)
    # The caller's stream is where a finished bootstrap leaves it.
    expect_true(report$stream_kept, info = backend)
    expect_identical(report$learned, fresh, info = backend)
    if (backend != "sequential") {
      # Idle workers: well under a tenth of one core each.
      expect_lt(report$worker_ticks_per_second, 0.2 * report$clock_ticks_per_second)
      expect_true(report$workers_in_step, info = backend)
    }
  }
})

test_that("an interrupt that reaches only a worker stops the call and keeps the workers usable", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not_installed("future.apply")
  set.seed(1)
  x <- matrix(rnorm(400 * 40), 400)
  for (j in 2:40) x[, j] <- x[, j] + 0.6 * x[, j - 1]
  colnames(x) <- paste0("x", 1:40)
  small <- x[1:100, 1:6]
  set.seed(3)
  serial <- bootstrap_dags(small, 4, backend = "sequential", progress = FALSE)$dags
  cl <- make_test_cluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  runs <- list(
    cluster = list(pid = function() parallel::clusterCall(cl, Sys.getpid)[[1]],
                   run = function(d, b) bootstrap_dags(d, b, cluster = cl, progress = FALSE)),
    multisession = list(pid = function() {
      future::plan(future::multisession, workers = 2)
      future::value(future::future(Sys.getpid()))
    }, run = function(d, b) bootstrap_dags(d, b, backend = "future", progress = FALSE)))
  for (name in names(runs)) {
    pid <- runs[[name]]$pid()
    # The signal goes to one worker half a second into a run of seconds.
    system(sprintf("(sleep 0.5; kill -INT %d) >/dev/null 2>&1 &", pid))
    expect_error(runs[[name]]$run(x, 300), "a worker was interrupted", info = name)
    set.seed(3)
    expect_identical(runs[[name]]$run(small, 4)$dags, serial, info = name)
  }
})
