# Memory and time of the order search (the default method above 20 nodes),
# each case in a fresh R process.
#
#   Rscript bench/order_cost.R [--cases memory,speed,starts,orders64,hubs,large]
#                              [--out bench/RESULTS.md] [--commit LABEL]
#
# Cases (data: bench/quality.R's `unit` family, in-degree 2, noise sd 1,
# weights of size 0.5 to 2, columns unstandardised; hub-heavy networks:
# bench/simulate_hubs.R, or the file QUILLET_HUBS names, skipped when it is
# missing):
#   memory    one default learn_dag(x) at p = 1000, n = 2000: peak above the data
#   speed     one default learn_dag(x) at p = 1000, n = 5000: time against one
#             crossprod() of the centred data in the same process; and one
#             start over the candidate lists alone (options(quillet.order_finish
#             = FALSE), orders = 1)
#   starts    learn_dag(x, orders = 1) and (x, orders = 8) at p = 300, n = 2000:
#             peak of each
#   orders64  learn_dag(x, orders = 64) at p = 500, n = 1000: refused, or done
#             within the budget (its process capped at 8 GB of address space)
#   hubs      the default learn on hub-heavy networks, p = 200 and 500, n = 1000,
#             seeds 1 to 5: the score's excess over the true graph's
#   large     one default learn at p = 5000, n = 10000 (bench/simulate.R's
#             standardised data, as bench/run.sh's large case): time and peak
#
# Peak: the process's VmHWM during the learn above its resident size just
# before it (after gc() and a reset of the peak through /proc/self/clear_refs),
# the data and the package already in memory; so it counts the statistics and
# everything the learn makes.  Every process runs with BLAS and OpenMP held
# to one thread (the search is single-threaded).  The table is printed and
# appended to --out as a dated section.
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")
argv <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  at <- match(paste0("--", name), argv)
  if (is.na(at)) default else argv[at + 1]
}
lib <- Sys.getenv("QUILLET_LIB", ".lib")
hubs_file <- Sys.getenv("QUILLET_HUBS", "bench/simulate_hubs.R")

# ---- one case, in its own process -------------------------------------------

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.double(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}

unit_data <- function(p, n, seed) {
  src <- readLines("bench/quality.R")
  from <- grep("^simulate_family <- ", src)
  to <- from + which(src[(from + 1):length(src)] == "}")[1]
  eval(parse(text = src[from:to]))
  simulate_family(p, n, "unit", seed)
}

run_case <- function(kind, p, n, seed, orders) {
  if (dir.exists(lib)) .libPaths(c(normalizePath(lib), .libPaths()))
  suppressPackageStartupMessages(library(quillet))
  sim <- if (kind == "hubs") {
    source(hubs_file)
    simulate_hub_dag(p, n, seed)
  } else if (kind == "gauss") {
    source("bench/simulate.R")
    simulate_gaussian_dag(p, n, in_degree = 2, seed = seed)
  } else {
    # "lists": the same data, the search over the candidate lists alone
    if (kind == "lists") options(quillet.order_finish = FALSE)
    unit_data(p, n, seed)
  }
  x <- sim$data
  truth_adj <- if (is.null(sim$adjacency)) sim$adj else sim$adjacency
  centred <- sweep(x, 2, colMeans(x))
  crossprod_s <- system.time(s <- crossprod(centred))[["elapsed"]]
  rm(centred, s)
  invisible(gc())
  cat("5", file = "/proc/self/clear_refs")
  before <- status_kb("VmRSS")
  outcome <- "done"
  seconds <- system.time(fit <- tryCatch(learn_dag(x, orders = orders), error = function(e) e))[["elapsed"]]
  peak_mb <- (status_kb("VmHWM") - before) / 1024
  if (inherits(fit, "error")) {
    outcome <- paste("refused:", conditionMessage(fit))
    fit <- NULL
  }
  truth <- sum(quillet:::graph_node_scores(x, truth_adj, 1L))
  list(kind = kind, p = p, n = n, seed = seed, orders = if (is.null(orders)) "default" else orders,
       outcome = outcome, seconds = seconds, crossprod = crossprod_s, peak_mb = peak_mb,
       per_cell = peak_mb * 2^20 / p^2, excess = if (is.null(fit)) NA else fit$score - truth,
       starts = if (is.null(fit)) NA else fit$search$starts,
       trees_mb = if (is.null(fit)) NA else fit$search$memory_peak / 1e6,
       budget_mb = quillet:::order_budget(p) / 1e6)
}

if (!is.na(match("--case", argv))) {
  a <- strsplit(option("case", ""), ":")[[1]]
  orders <- if (a[5] == "default") NULL else as.integer(a[5])
  r <- run_case(a[1], as.integer(a[2]), as.integer(a[3]), as.integer(a[4]), orders)
  saveRDS(r, option("result", ""))
  quit(save = "no")
}

# ---- the driver ---------------------------------------------------------------

cases_wanted <- strsplit(option("cases", "memory,speed,starts,orders64,hubs,large"), ",")[[1]]
out_md <- option("out", "bench/RESULTS.md")
commit <- option("commit", tryCatch(system("git rev-parse --short HEAD", intern = TRUE),
                                    error = function(e) "unknown"))
jobs <- list()
add <- function(name, kind, p, n, seed = 1L, orders = "default", cap_gb = NA) {
  if (name %in% cases_wanted) {
    jobs[[length(jobs) + 1]] <<- list(name = name, case = paste(kind, p, n, seed, orders, sep = ":"),
                                      cap_gb = cap_gb)
  }
}
add("memory", "unit", 1000, 2000)
add("speed", "unit", 1000, 5000)
add("speed", "lists", 1000, 5000, orders = 1)
add("starts", "unit", 300, 2000, orders = 1)
add("starts", "unit", 300, 2000, orders = 8)
add("orders64", "unit", 500, 1000, orders = 64, cap_gb = 8)
if (file.exists(hubs_file)) {
  for (p in c(200, 500)) for (seed in 1:5) add("hubs", "hubs", p, 1000, seed)
} else if ("hubs" %in% cases_wanted) {
  message("bench/simulate_hubs.R is missing: the hub-heavy cases are skipped")
}
add("large", "gauss", 5000, 10000)

load_at_start <- paste(strsplit(readLines("/proc/loadavg")[1], " ")[[1]][1:3], collapse = " ")
started <- Sys.time()
results <- list()
for (job in jobs) {
  file <- tempfile(fileext = ".rds")
  cap <- if (is.na(job$cap_gb)) "" else sprintf("ulimit -v %d; ", as.integer(job$cap_gb * 2^20))
  command <- sprintf("%sRscript bench/order_cost.R --case %s --result %s", cap, job$case, file)
  status <- system(paste("bash -c", shQuote(command)), ignore.stdout = TRUE, ignore.stderr = TRUE)
  r <- if (file.exists(file)) readRDS(file) else {
    a <- strsplit(job$case, ":")[[1]]
    list(kind = a[1], p = as.integer(a[2]), n = as.integer(a[3]), seed = as.integer(a[4]),
         orders = a[5], outcome = sprintf("killed or failed (exit status %d)", status))
  }
  r$name <- job$name
  results[[length(results) + 1]] <- r
  cat(sprintf("%s %s: %s\n", job$name, job$case, r$outcome))
}

fmt <- function(x, d = 1) if (is.null(x) || is.na(x)) "-" else formatC(x, format = "f", digits = d)
rows <- vapply(results, function(r) {
  sprintf("| %s | %d | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |", r$name, r$p, r$n,
          if (is.null(r$seed)) "-" else r$seed, r$orders, if (is.null(r$starts)) "-" else fmt(r$starts, 0),
          substr(r$outcome, 1, 60), fmt(r$seconds, 2), fmt(r$crossprod, 2),
          if (is.null(r$seconds)) "-" else fmt(r$seconds / r$crossprod, 1), fmt(r$peak_mb, 0),
          fmt(r$per_cell, 0), fmt(r$trees_mb, 0), fmt(r$excess, 1))
}, "")
summary_lines <- character()
pick <- function(name, field) {
  v <- unlist(lapply(results, function(r) if (r$name == name && !is.null(r[[field]])) r[[field]]))
  if (length(v)) v else NA
}
starts_peak <- pick("starts", "peak_mb")
if (length(starts_peak) == 2 && all(is.finite(starts_peak))) {
  summary_lines <- c(summary_lines, sprintf("- 8 start orders at p = 300 against one: %.2f times the peak (target at most 1.25).",
                                            starts_peak[2] / starts_peak[1]))
}
if (is.finite(pick("memory", "per_cell")[1])) {
  summary_lines <- c(summary_lines, sprintf("- One default learn at p = 1000, n = 2000: %.0f bytes per p^2 above the data (target at most 300).",
                                            pick("memory", "per_cell")[1]))
}
if (is.finite(pick("speed", "seconds")[1])) {
  summary_lines <- c(summary_lines, sprintf("- One default learn at p = 1000, n = 5000: %.1f times one crossprod() of the centred data (target at most 2)%s.",
                                            pick("speed", "seconds")[1] / pick("speed", "crossprod")[1],
                                            if (length(pick("speed", "seconds")) > 1)
                                              sprintf("; one start over the lists alone %.1f times", pick("speed", "seconds")[2] / pick("speed", "crossprod")[2]) else ""))
}
hub_excess <- pick("hubs", "excess")
if (length(hub_excess) > 1 || is.finite(hub_excess[1])) {
  summary_lines <- c(summary_lines, sprintf("- Hub-heavy networks: the default below the true graph's score on %d of %d sets (target: all).",
                                            sum(hub_excess < 0, na.rm = TRUE), length(hub_excess)))
}
lines <- c(sprintf("## %s: The order search's memory and time (bench/order_cost.R)",
                   format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC")), "",
           sprintf("Machine: %d cores, shared; load average at the start %s. %s, one thread per learn. Library: commit %s. Command: `Rscript bench/order_cost.R %s`.",
                   parallel::detectCores(), load_at_start, R.version.string, commit,
                   paste(argv, collapse = " ")), "",
           "Each case in a fresh R process; peak = VmHWM during the learn above the resident size just before it (the data and the package loaded); per p^2 = that peak in bytes over p^2; trees = the most the grow-shrink trees held (the core's account); crossprod = one crossprod() of the centred data in the same process; excess = the learned score minus the true graph's (negative: better).", "",
           "| case | p | n | seed | orders | starts run | outcome | time s | crossprod s | x crossprod | peak MB | per p^2 | trees MB | excess |",
           "|---|---:|---:|---:|---|---:|---|---:|---:|---:|---:|---:|---:|---:|",
           rows, "", summary_lines, "")
writeLines(lines)
cat(paste0("\n", paste(lines, collapse = "\n"), "\n"), file = out_md, append = TRUE)
