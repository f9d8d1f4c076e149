# Ctrl-C in the middle of a long learn_dag(): a child R process runs the
# search, gets SIGINT once it is under way, and must come back at once with
# R's interrupt condition and stay usable.

# The library the tests run against, for the child to load the same build.
installed_library <- function() {
  home <- system.file(package = "quillet")
  if (!file.exists(file.path(home, "Meta", "package.rds"))) return(NULL)
  dirname(home)
}

# Runs `call` (code text, data in `d`) in a child Rscript, sends SIGINT
# `delay` seconds after the search has begun, and returns what the child
# wrote: how the call ended, the seconds from the signal to its return, the
# result of a small search run afterwards, and the child's threads before
# the call and at once after it returned (NA where /proc does not tell).
interrupt_in_child <- function(call, delay = 1) {
  lib <- installed_library()
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  started <- file.path(dir, "started")
  result <- file.path(dir, "result")
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "library(quillet)",
    "set.seed(1)",
    "n <- 200; p <- 150",
    "d <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0('v', seq_len(p))))",
    "for (j in 2:p) d[, j] <- d[, j] + 0.6 * d[, j - 1] + if (j > 5) 0.4 * d[, j - 5] else 0",
    "tasks <- function() if (dir.exists('/proc/self/task')) length(list.files('/proc/self/task')) else NA",
    "before <- tasks()",
    sprintf("writeLines('go', %s)", deparse(started)),
    "ended <- tryCatch({",
    call,
    "  'finished'",
    "}, interrupt = function(e) paste(class(e), collapse = ' '),",
    # An error (a refusal before the search began, say) is told, not lost.
    "   error = function(e) paste('error:', conditionMessage(e)))",
    "returned <- Sys.time()",
    "after <- tasks()",
    "small <- learn_dag(d[, 1:4])",
    sprintf("writeLines(c(ended, format(as.numeric(returned), digits = 15), %s, before, after), %s)",
            "paste('arcs', nrow(small$arcs))", deparse(result))
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  pid <- as.integer(system(sprintf("'%s' --vanilla '%s' >/dev/null 2>&1 & echo $!", rscript, script),
                           intern = TRUE))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  wait_for <- function(path, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < deadline) Sys.sleep(0.05)
    file.exists(path)
  }
  if (!wait_for(started, 60)) stop("the child R process did not start its search")
  Sys.sleep(delay)
  signalled <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  # The written file appears complete: writeLines() ran after the small search.
  if (!wait_for(result, 60)) return(list(ended = "no answer", latency = Inf, after = "no answer"))
  Sys.sleep(0.1)
  lines <- readLines(result)
  list(ended = lines[1], latency = as.numeric(lines[2]) - as.numeric(signalled),
       after = lines[3], threads = suppressWarnings(as.integer(lines[4:5])))
}

test_that("SIGINT stops a long learn_dag() at once with R's interrupt condition", {
  skip_on_os("windows")
  skip_if(is.null(installed_library()), "needs the installed package")
  calls <- c(
    restarts = "  learn_dag(d, restarts = 100000, perturb = 2)",
    weighted_draws = "  learn_dag(d, temperature = 2, max_steps = 100000, restarts = 100000)",
    # About half a minute of parent sets and subsets over 24 nodes.
    exact = "  quillet:::exact_dag(d[, 1:24], memory_limit = Inf)",
    # A hundred thousand start orders over 150 nodes.
    order = "  learn_dag(d, method = 'order', orders = 100000)",
    # Climbs of eight node orders on two threads, each restarting for hours.
    threads = "  learn_dag(d, method = 'climb', orders = 8, restarts = 100000, perturb = 2, threads = 2)"
  )
  for (name in names(calls)) {
    got <- interrupt_in_child(calls[[name]])
    expect_identical(got$ended, "interrupt condition", info = name)
    # Without the interrupt each call would run for hours.
    expect_lt(got$latency, 5, label = paste(name, "seconds from SIGINT to return"))
    # R is still usable: the small search after the interrupt ran.
    expect_match(got$after, "^arcs [0-9]+$", info = name)
    # No thread of the search is left running once the call has returned.
    if (!anyNA(got$threads)) expect_identical(got$threads[2], got$threads[1], info = name)
  }
})

test_that("an interrupted search raises a condition that tryCatch and calling handlers see", {
  # The R side alone: the core's status turns into R's interrupt condition.
  seen <- character()
  got <- tryCatch(
    withCallingHandlers(quillet:::raise_interrupt(),
                        interrupt = function(e) seen <<- c(seen, "calling")),
    interrupt = function(e) class(e))
  expect_identical(got, c("interrupt", "condition"))
  expect_identical(seen, "calling")
})
