# Ctrl-C during a learn on threads: how soon it returns, whether R is usable
# after, and whether any thread is left running.
#
#   Rscript bench/threads_interrupt.R [--lib DIR] [--threads 8]
#                                     [--results FILE | --no-results] [--title TEXT]
#
# Each case runs in a child Rscript on simulated data (bench/simulate.R).
# Once the learn has begun, this process counts the child's threads
# (/proc/<pid>/task), sends it SIGINT, and measures the time from the
# signal to the moment the child's tryCatch(interrupt = ) sees R's
# interrupt condition.  The child counts its own threads before the learn
# and at once after it returned (every worker thread must have been joined
# by then), and shows that R is usable: a small learn_dag() afterwards.
# The cases, every one with `threads` threads (8 by default):
#   statistics      prepare_data() at p = 5000, n = 10000: the cross-products
#   climb orders    learn_dag(method = "climb", orders = 64) at p = 1000,
#                   n = 5000: the node orders' climbs on threads
#   endless climbs  the same over 16 orders with 10^6 restarts each at
#                   p = 200, n = 1000: climbs that only a stop ends
#   order search    learn_dag(method = "order", orders = 10^5) at p = 300,
#                   n = 1000
# A case that ends before the signal is measured again with the signal at a
# third of its length.  The table goes to bench/RESULTS.md (or FILE) as a
# dated section with the machine's core count and load.  Not a test: the
# times depend on the machine and its load.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(name, args)
  if (is.na(at)) default else args[at + 1]
}
root <- normalizePath(".")
lib <- normalizePath(option("--lib", file.path(root, ".lib")))
threads <- as.integer(option("--threads", "8"))
results <- if ("--no-results" %in% args) NULL else option("--results", file.path(root, "bench", "RESULTS.md"))
title <- option("--title", "")
rscript <- file.path(R.home("bin"), "Rscript")

cases <- list(
  list(name = "statistics", p = 5000L, n = 10000L, delay = 0.3,
       step = sprintf("quillet:::prepare_data(d, threads = %dL)", threads)),
  list(name = "climb orders", p = 1000L, n = 5000L, delay = 1,
       step = sprintf("learn_dag(d, method = 'climb', orders = 64, threads = %dL, progress = FALSE)", threads)),
  list(name = "endless climbs", p = 200L, n = 1000L, delay = 2,
       step = sprintf(paste("learn_dag(d, method = 'climb', orders = 16, restarts = 1e6, perturb = 2,",
                            "threads = %dL, progress = FALSE)"), threads)),
  list(name = "order search", p = 300L, n = 1000L, delay = 2,
       step = sprintf("learn_dag(d, method = 'order', orders = 1e5, threads = %dL, progress = FALSE)", threads))
)

# The threads of process `pid` now (NA once it has ended).
tasks_of <- function(pid) {
  found <- list.files(file.path("/proc", pid, "task"))
  if (length(found)) length(found) else NA_integer_
}

# Runs one case in a child, SIGINT `delay` seconds after the learn began.
run_child <- function(s, delay) {
  dir <- tempfile("quillet-threads-interrupt")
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
    "usable <- tryCatch({",
    "  small <- learn_dag(simulate_gaussian_dag(6, 200)$data, method = 'climb', threads = 2)",
    "  sprintf('yes (a small learn gave %d arcs)', nrow(small$arcs))",
    "}, error = function(e) paste('no:', conditionMessage(e)),",
    "   interrupt = function(e) 'not checked: the signal came after the learn')",
    sprintf("writeLines(c(ended, format(as.numeric(returned), digits = 15), %s, usable, before, after), %s)",
            "format(as.numeric(returned - began, units = 'secs'), digits = 6)", deparse(done))
  ), script)
  pid <- as.integer(system(sprintf("OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 '%s' --vanilla '%s' >%s 2>&1 & echo $!",
                                   rscript, script, shQuote(file.path(dir, "log"))), intern = TRUE))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  wait_for <- function(path, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < deadline && tools::pskill(pid, 0L)) Sys.sleep(0.01)
    file.exists(path)
  }
  if (!wait_for(started, 900)) stop("the child did not reach the learn: ",
                                    paste(readLines(file.path(dir, "log")), collapse = "\n"))
  signalled <- NA_real_
  during <- NA_integer_
  Sys.sleep(max(0, as.numeric(readLines(started)) + delay - as.numeric(Sys.time())))
  if (!file.exists(file.path(dir, "returned"))) {
    during <- tasks_of(pid)
    signalled <- as.numeric(Sys.time())
    tools::pskill(pid, tools::SIGINT)
  }
  if (!wait_for(done, 900)) stop("the child gave no answer: ",
                                 paste(readLines(file.path(dir, "log")), collapse = "\n"))
  Sys.sleep(0.1)
  out <- readLines(done)
  list(ended = out[1], latency = as.numeric(out[2]) - signalled, seconds = as.numeric(out[3]),
       usable = out[4], before = as.integer(out[5]), during = during, after = as.integer(out[6]),
       delay = delay)
}

rows <- list()
for (s in cases) {
  got <- run_child(s, s$delay)
  if (got$ended == "finished") got <- run_child(s, got$seconds / 3)
  cat(sprintf(paste("%s (p = %d, n = %d, %d threads): %s, %.3f s after the signal (sent %.2f s in);",
                    "threads of the process before %d, during %s, after %d; R usable: %s\n"),
              s$name, s$p, s$n, threads, got$ended, got$latency, got$delay, got$before,
              format(got$during), got$after, got$usable))
  rows[[length(rows) + 1]] <- c(got, list(name = s$name, p = s$p, n = s$n))
}

if (!is.null(results)) {
  commit <- tryCatch(system("git rev-parse --short HEAD", intern = TRUE), error = function(e) "unknown")
  load <- tryCatch(readLines("/proc/loadavg"), error = function(e) "unknown")
  lines <- c("",
             sprintf("## %s: Ctrl-C during a learn on %d threads%s (bench/threads_interrupt.R at %s)",
                     format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"), threads,
                     if (nzchar(title)) paste0(": ", title) else "", commit),
             "",
             sprintf("Machine: %d cores, shared; load average at the end %s. %s.",
                     parallel::detectCores(), paste(strsplit(load, " ")[[1]][1:3], collapse = " "),
                     R.version.string),
             "",
             paste("| case | p | n | signal sent (s in) | ended | signal to interrupt condition (s) |",
                   "threads before / during / after | R usable afterwards |"),
             "|---|---:|---:|---:|---|---:|---|---|")
  for (r in rows) {
    lines <- c(lines, sprintf("| %s | %d | %s | %.2f | %s | %s | %d / %s / %d | %s |", r$name, r$p,
                              format(r$n, big.mark = ","), r$delay, r$ended,
                              if (r$ended == "interrupted") sprintf("%.3f", r$latency) else "-",
                              r$before, format(r$during), r$after, r$usable))
  }
  cat(lines, sep = "\n", file = results, append = TRUE)
  cat("appended to", results, "\n")
}
