# How fast the long steps of a learn, and learns on threads, answer Ctrl-C.
#
#   Rscript bench/interrupt.R [--set steps|threads] [--lib DIR] [--p 5000]
#                             [--n 10000] [--threads 8]
#                             [--results FILE | --no-results] [--title TEXT]
#
# Each step runs in a child Rscript on simulated data (bench/simulate.R);
# once the step has begun, this process sends the child SIGINT and measures
# the time from the signal to the moment the child's tryCatch(interrupt = )
# sees R's interrupt condition.  The child then shows that R is usable: it
# runs a small learn_dag() (and, for the long steps, the interrupted step
# again on 50 columns).  The threads of the child (/proc/<pid>/task) are
# counted before the step, at the signal and at once after the step
# returned: every worker thread must have been joined by then.
# The long steps (`--set steps`, the default, at --p and --n, one thread):
#   cross-products     prepare_data(): the one pass over the data that forms
#                      the means and centred cross-products (O(n p^2))
#   order statistic    the "partial" statistic of the default node order
#                      (the inverse of the correlation matrix, O(p^3))
#   dependent columns  the check for linearly dependent columns: at p
#                      columns, and in full (every combination, O(p^3))
#                      at the most columns it is run in full for, 2000 with
#                      n = 20000
# The learns on `--threads` threads (`--set threads`):
#   statistics         prepare_data() at p = 5000, n = 10000: the cross-products
#   climb orders       learn_dag(method = "climb", orders = 64) at p = 1000,
#                      n = 5000: the node orders' climbs on threads
#   endless climbs     the same over 16 orders with 10^6 restarts each at
#                      p = 200, n = 1000: climbs that only a stop ends
#   order search       learn_dag(method = "order", orders = 10^5) at p = 300,
#                      n = 1000
#   default learn      learn_dag() at p = 1000, n = 5000: the order search
#                      from 4 start orders on threads
# A step that ends before the signal is measured again with the signal at a
# third of its length.  The table goes to bench/RESULTS.md (or FILE) as a
# dated section, with the machine's core count and load.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(name, args)
  if (is.na(at)) default else args[at + 1]
}
root <- normalizePath(".")
lib <- normalizePath(option("--lib", file.path(root, ".lib")))
p <- as.integer(option("--p", "5000"))
n <- as.integer(option("--n", "10000"))
results <- if ("--no-results" %in% args) NULL else option("--results", file.path(root, "bench", "RESULTS.md"))
title <- option("--title", "")
set <- match.arg(option("--set", "steps"), c("steps", "threads"))
threads <- as.integer(option("--threads", "8"))
rscript <- file.path(R.home("bin"), "Rscript")

long_steps <- list(
  list(name = "cross-products", p = p, n = n,
       setup = "", step = "quillet:::prepare_data(d)",
       again = "quillet:::prepare_data(d[, 1:50])"),
  list(name = "order statistic", p = p, n = n,
       setup = "r <- quillet:::prepared_correlation(quillet:::prepare_data(d))",
       step = "quillet:::stable_node_order(colnames(d), 'partial', r)",
       again = "quillet:::stable_node_order(colnames(d)[1:50], 'partial', r[1:50, 1:50])"),
  list(name = "dependent columns", p = p, n = n,
       setup = "prepared <- quillet:::prepare_data(d)",
       step = "quillet:::dependent_columns(prepared)",
       again = "quillet:::dependent_columns(quillet:::prepare_data(d[, 1:50]))"),
  list(name = "dependent columns, in full", p = 2000L, n = 20000L,
       setup = "prepared <- quillet:::prepare_data(d)",
       step = "quillet:::dependent_columns(prepared)",
       again = "quillet:::dependent_columns(quillet:::prepare_data(d[, 1:50]))")
)
threaded <- function(name, p, n, delay, step) {
  list(name = name, p = p, n = n, delay = delay, setup = "", again = "",
       step = sprintf(step, threads))
}
learns_on_threads <- list(
  threaded("statistics", 5000L, 10000L, 0.3, "quillet:::prepare_data(d, threads = %dL)"),
  threaded("climb orders", 1000L, 5000L, 1,
           "learn_dag(d, method = 'climb', orders = 64, threads = %dL, progress = FALSE)"),
  threaded("endless climbs", 200L, 1000L, 2,
           paste("learn_dag(d, method = 'climb', orders = 16, restarts = 1e6, perturb = 2,",
                 "threads = %dL, progress = FALSE)")),
  threaded("order search", 300L, 1000L, 2,
           "learn_dag(d, method = 'order', orders = 1e5, threads = %dL, progress = FALSE)"),
  threaded("default learn", 1000L, 5000L, 1, "learn_dag(d, threads = %dL, progress = FALSE)")
)
steps <- if (set == "steps") long_steps else learns_on_threads
one_thread <- set == "steps"

# The threads of process `pid` now (NA once it has ended).
tasks_of <- function(pid) {
  found <- list.files(file.path("/proc", pid, "task"))
  if (length(found)) length(found) else NA_integer_
}

# Runs one step in a child, SIGINT `delay` seconds after it began; NA: no
# signal.  Returns what the child reported.
run_child <- function(s, delay) {
  dir <- tempfile("quillet-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  started <- file.path(dir, "started")
  done <- file.path(dir, "done")
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressPackageStartupMessages(library(quillet))",
    sprintf("source(%s)", deparse(file.path(root, "bench", "simulate.R"))),
    sprintf("d <- simulate_gaussian_dag(%d, %d)$data", s$p, s$n),
    s$setup,
    "tasks <- function() length(list.files('/proc/self/task'))",
    "invisible(gc())",
    "before <- tasks()",
    sprintf("writeLines(format(as.numeric(Sys.time()), digits = 15), %s)", deparse(started)),
    "began <- Sys.time()",
    "ended <- tryCatch({",
    s$step,
    "  'finished'",
    "}, interrupt = function(e) 'interrupted', error = function(e) paste('error:', conditionMessage(e)))",
    "returned <- Sys.time()",
    "after <- tasks()",
    sprintf("writeLines('returned', %s)", deparse(file.path(dir, "returned"))),
    # R is usable: a small learn, and the same step on a few columns.  A
    # signal that comes after the step ended lands here.
    "usable <- tryCatch({",
    "  small <- learn_dag(simulate_gaussian_dag(6, 200)$data, method = 'climb')",
    s$again,
    sprintf("  sprintf('yes (a small learn gave %%d arcs%s)', nrow(small$arcs))",
            if (nzchar(s$again)) ", the step on 50 columns ran" else ""),
    "}, error = function(e) paste('no:', conditionMessage(e)),",
    "   interrupt = function(e) 'not checked: the signal came after the step')",
    sprintf("writeLines(c(ended, format(as.numeric(returned), digits = 15), %s, usable, before, after), %s)",
            "format(as.numeric(returned - began, units = 'secs'), digits = 6)", deparse(done))
  ), script)
  pid <- as.integer(system(sprintf("OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 '%s' --vanilla '%s' >%s 2>&1 & echo $!",
                                   rscript, script, shQuote(file.path(dir, "log"))), intern = TRUE))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  # Waits for the child to write `path`; FALSE when it has died first.
  wait_for <- function(path, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < deadline && tools::pskill(pid, 0L)) Sys.sleep(0.01)
    file.exists(path)
  }
  if (!wait_for(started, 900)) stop("the child did not reach the step: ",
                                    paste(readLines(file.path(dir, "log")), collapse = "\n"))
  signalled <- NA_real_
  during <- NA_integer_
  if (!is.na(delay)) {
    Sys.sleep(max(0, as.numeric(readLines(started)) + delay - as.numeric(Sys.time())))
    # No signal once the step has returned (it is then measured again).
    if (!file.exists(file.path(dir, "returned"))) {
      during <- tasks_of(pid)
      signalled <- as.numeric(Sys.time())
      tools::pskill(pid, tools::SIGINT)
    }
  }
  if (!wait_for(done, 900)) stop("the child gave no answer: ",
                                 paste(readLines(file.path(dir, "log")), collapse = "\n"))
  Sys.sleep(0.1)
  out <- readLines(done)
  list(ended = out[1], latency = as.numeric(out[2]) - signalled, step_seconds = as.numeric(out[3]),
       usable = out[4], before = as.integer(out[5]), during = during, after = as.integer(out[6]),
       delay = delay)
}

rows <- list()
for (s in steps) {
  got <- run_child(s, if (is.null(s$delay)) 2 else s$delay)
  if (got$ended == "finished") got <- run_child(s, got$step_seconds / 3)
  cat(sprintf(paste("%s (p = %d, n = %d): %s, %.3f s after the signal (sent %.2f s into the step, which",
                    "ran %.2f s); threads before %d, during %s, after %d; R usable: %s\n"),
              s$name, s$p, s$n, got$ended, got$latency, got$delay, got$step_seconds, got$before,
              format(got$during), got$after, got$usable))
  rows[[length(rows) + 1]] <- got
  rows[[length(rows)]]$name <- s$name
  rows[[length(rows)]]$p <- s$p
  rows[[length(rows)]]$n <- s$n
}

if (!is.null(results)) {
  commit <- tryCatch(system("git rev-parse --short HEAD", intern = TRUE), error = function(e) "unknown")
  cores <- parallel::detectCores()
  load <- tryCatch(readLines("/proc/loadavg"), error = function(e) "unknown")
  lines <- c("",
             sprintf("## %s: Ctrl-C during %s%s (bench/interrupt.R at %s)",
                     format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                     if (one_thread) "the long steps of a learn" else sprintf("learns on %d threads", threads),
                     if (nzchar(title)) paste0(": ", title) else "", commit),
             "",
             sprintf("Machine: %d cores, shared; load average at the end %s. %s, %s.",
                     cores, paste(strsplit(load, " ")[[1]][1:3], collapse = " "), R.version.string,
                     if (one_thread) "one thread per child" else sprintf("%d threads per learn", threads)),
             sprintf("Library: %s.", lib),
             "",
             paste("| step | p | n | signal sent (s into the step) | step ran (s) | ended |",
                   "signal to interrupt condition (s) | threads before / during / after | R usable afterwards |"),
             "|---|---|---|---|---|---|---|---|---|")
  for (r in rows) {
    lines <- c(lines, sprintf("| %s | %d | %s | %.2f | %.2f | %s | %s | %d / %s / %d | %s |", r$name,
                              r$p, format(r$n, big.mark = ","), r$delay, r$step_seconds, r$ended,
                              if (r$ended == "interrupted") sprintf("%.3f", r$latency) else "-",
                              r$before, format(r$during), r$after, r$usable))
  }
  cat(lines, sep = "\n", file = results, append = TRUE)
  cat("appended to", results, "\n")
}
