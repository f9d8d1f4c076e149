# What threads buy one learn, and that they change nothing of its answer.
#
#   Rscript bench/threads.R [--lib DIR] [--threads 1,2,4,8] [--repeats 3]
#                           [--cases statistics,climb] [--results FILE | --no-results]
#                           [--title TEXT]
#
# Cases, on simulated data (bench/simulate.R), each in this one R process:
#   statistics  the pass over the data that forms the means and centred
#               cross-products (prepare_data()), at p = 1000, n = 5000 and
#               p = 5000, n = 10000, beside one crossprod() of the centred
#               data (R's BLAS, as this R links it)
#   climb       learn_dag(method = "climb", orders = 12) at p = 500 and
#               p = 1000, n = 5000: the climbs of the node orders on threads
#               (the statistics pass and the node order's statistic included)
# Every thread count must give the same answer: the statistics bit for bit
# (the node scores of the empty graph and of a learned one, the means and
# the correlations), the climb's graph, history and every order's score.  A
# difference stops the script.  The time is the median of `--repeats` runs
# (the least beside it).  The table goes to bench/RESULTS.md (or FILE) as a
# dated section with the machine's core count and load.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(name, args)
  if (is.na(at)) default else args[at + 1]
}
root <- normalizePath(".")
lib <- normalizePath(option("--lib", file.path(root, ".lib")))
thread_counts <- as.integer(strsplit(option("--threads", "1,2,4,8"), ",")[[1]])
repeats <- as.integer(option("--repeats", "3"))
cases <- strsplit(option("--cases", "statistics,climb"), ",")[[1]]
results <- if ("--no-results" %in% args) NULL else option("--results", file.path(root, "bench", "RESULTS.md"))
title <- option("--title", "")
.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(quillet))
source(file.path(root, "bench", "simulate.R"))
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1")

timed <- function(expr_fun) {
  seconds <- numeric(repeats)
  value <- NULL
  for (r in seq_len(repeats)) {
    invisible(gc(verbose = FALSE))
    started <- proc.time()[["elapsed"]]
    value <- expr_fun()
    seconds[r] <- proc.time()[["elapsed"]] - started
  }
  list(value = value, median = stats::median(seconds), least = min(seconds))
}

rows <- list()
add_row <- function(...) rows[[length(rows) + 1]] <<- list(...)

if ("statistics" %in% cases) {
  for (shape in list(c(p = 1000, n = 5000), c(p = 5000, n = 10000))) {
    p <- shape[["p"]]
    n <- shape[["n"]]
    d <- simulate_gaussian_dag(p, n)$data
    centred <- sweep(d, 2, colMeans(d))
    # Once: at p = 5000 it takes a minute.
    started <- proc.time()[["elapsed"]]
    invisible(crossprod(centred))
    reference <- list(median = proc.time()[["elapsed"]] - started)
    rm(centred)
    graph <- matrix(0L, p, p, dimnames = list(colnames(d), colnames(d)))
    # A chain graph besides the empty one: regressions on one parent.
    graph[cbind(seq_len(p - 1), 2:p)] <- 1L
    answer <- NULL
    for (t in thread_counts) {
      got <- timed(function() {
        prepared <- quillet:::prepare_data(d, threads = t)
        quillet:::release_prepared(prepared)
        NULL
      })
      prepared <- quillet:::prepare_data(d, threads = t)
      seen <- list(means = prepared$means,
                   correlation = quillet:::prepared_correlation(prepared),
                   empty = quillet:::graph_node_scores(d, graph * 0L, prepared = prepared),
                   chain = quillet:::graph_node_scores(d, graph, prepared = prepared))
      quillet:::release_prepared(prepared)
      if (is.null(answer)) answer <- seen
      same <- identical(seen, answer)
      if (!same) stop("the statistics on ", t, " threads differ from those on ", thread_counts[1])
      add_row(case = "statistics", p = p, n = n, threads = t, median = got$median, least = got$least,
              same = same, beside = sprintf("crossprod(): %.3f s", reference$median))
      cat(sprintf("statistics p = %d, n = %d, %d threads: %.3f s (least %.3f), the same: %s; crossprod() %.3f s\n",
                  p, n, t, got$median, got$least, same, reference$median))
    }
    rm(d)
  }
}

if ("climb" %in% cases) {
  for (p in c(500, 1000)) {
    n <- 5000
    d <- simulate_gaussian_dag(p, n)$data
    answer <- NULL
    for (t in thread_counts) {
      got <- timed(function() learn_dag(d, method = "climb", orders = 12, threads = t, progress = FALSE))
      fit <- got$value
      seen <- list(adjacency = fit$adjacency, history = fit$history,
                   scores = fit$orders$score, best = fit$orders$best)
      if (is.null(answer)) answer <- seen
      same <- identical(seen, answer)
      if (!same) stop("the climb on ", t, " threads differs from the one on ", thread_counts[1])
      add_row(case = "climb, 12 node orders", p = p, n = n, threads = t, median = got$median,
              least = got$least, same = same,
              beside = sprintf("score %.2f, %d arcs", fit$score, nrow(fit$arcs)))
      cat(sprintf("climb p = %d, 12 orders, %d threads: %.3f s (least %.3f), the same: %s\n",
                  p, t, got$median, got$least, same))
    }
    rm(d)
  }
}

if (!is.null(results) && length(rows)) {
  commit <- tryCatch(system("git rev-parse --short HEAD", intern = TRUE), error = function(e) "unknown")
  load <- tryCatch(readLines("/proc/loadavg"), error = function(e) "unknown")
  lines <- c("",
             sprintf("## %s: threads of one learn%s (bench/threads.R at %s)",
                     format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                     if (nzchar(title)) paste0(": ", title) else "", commit),
             "",
             sprintf(paste("Machine: %d cores (%d usable by this process), shared; load average at the",
                           "end %s. %s. Median of %d runs (the least in brackets); every thread count",
                           "gave the answer of the first, bit for bit."),
                     parallel::detectCores(), quillet:::available_cores(),
                     paste(strsplit(load, " ")[[1]][1:3], collapse = " "), R.version.string, repeats),
             "",
             "| case | p | n | threads | seconds | speed-up | same answer | beside |",
             "|---|---:|---:|---:|---:|---:|---|---|")
  base <- list()
  for (r in rows) {
    key <- paste(r$case, r$p, r$n)
    if (is.null(base[[key]])) base[[key]] <- r$median
    lines <- c(lines, sprintf("| %s | %d | %s | %d | %.3f (%.3f) | %.2f | %s | %s |", r$case, r$p,
                              format(r$n, big.mark = ","), r$threads, r$median, r$least,
                              base[[key]] / r$median, if (r$same) "yes" else "no", r$beside))
  }
  cat(lines, sep = "\n", file = results, append = TRUE)
  cat("appended to", results, "\n")
}
