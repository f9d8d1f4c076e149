# Benchmark of the exact search (the package's internal exact_dag()): time and
# peak memory on simulated Gaussian DAGs (bench/simulate.R, expected in-degree
# 2), each case in a child R process so that its peak memory is its own, and
# the calibration of the time model of the search's estimate.
#
#   Rscript bench/exact.R [lib=DIR] [cases=P:N[:K],...] [largest=TRUE] [append=TRUE]
#
# lib: the installed package (default .lib); cases: p, n and optionally
# max_parents (default the list below); largest=TRUE adds the largest p whose
# estimate the default memory limit (available_memory()) accepts, at n = 1000;
# append=TRUE appends the table to bench/RESULTS.md.  One case alone:
#
#   Rscript bench/exact.R case p=P n=N [max_parents=K] [seed=S] lib=DIR
#
# prints one tab-separated line: the call's wall time and the core's own
# figures (parent-set and subset times, sets scored and kept, bytes of its
# tables), the estimate, and the process's peak resident size (VmHWM) above
# its size just before the call.
argv <- commandArgs(trailingOnly = TRUE)
opt <- list(lib = ".lib", seed = "1", cases = "12:1000,12:5000,16:1000,16:5000,20:1000,20:5000,22:1000,22:1000:3,24:1000",
            largest = "FALSE", append = "FALSE")
single <- length(argv) && argv[1] == "case"
for (a in argv[argv != "case"]) {
  kv <- regmatches(a, regexpr("=", a), invert = TRUE)[[1]]
  opt[[kv[1]]] <- kv[2]
}
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
suppressPackageStartupMessages(library(quillet, lib.loc = opt$lib))

fields <- c("p", "n", "max_parents", "seconds", "seconds_parent_sets", "seconds_subsets",
            "families_scored", "parent_sets_kept", "bytes_used", "estimated_bytes",
            "estimated_seconds", "peak_above_baseline", "process_peak", "arcs")

memory_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

if (single) {
  source(file.path(here, "simulate.R"))
  p <- as.integer(opt$p)
  n <- as.integer(opt$n)
  max_parents <- if (is.null(opt$max_parents)) NULL else as.integer(opt$max_parents)
  data <- simulate_gaussian_dag(p, n, seed = as.integer(opt$seed))$data
  invisible(gc())
  before <- memory_kb("VmRSS")
  start <- proc.time()[["elapsed"]]
  fit <- quillet:::exact_dag(data, max_parents = max_parents, memory_limit = Inf)
  seconds <- proc.time()[["elapsed"]] - start
  peak <- memory_kb("VmHWM")
  s <- fit$stats
  cat(paste(c(p, n, if (is.null(max_parents)) -1L else max_parents, seconds,
              s[["seconds_parent_sets"]], s[["seconds_subsets"]], s[["families_scored"]],
              s[["parent_sets_kept"]], s[["bytes_used"]], s[["estimated_bytes"]],
              s[["estimated_seconds"]], (peak - before) * 1024, peak * 1024, sum(fit$adjacency)),
            collapse = "\t"), "\n")
  quit(status = 0)
}

cases <- strsplit(strsplit(opt$cases, ",")[[1]], ":")
if (as.logical(opt$largest)) {
  have <- quillet:::available_memory()
  fits <- vapply(10:40, function(p) quillet:::exact_estimate(1000, p)[["bytes"]] <= have, logical(1))
  cases <- c(cases, list(c(as.character(max((10:40)[fits])), "1000")))
}
rows <- lapply(cases, function(case) {
  args <- c(file.path(here, "exact.R"), "case", paste0("p=", case[1]), paste0("n=", case[2]),
            if (length(case) > 2) paste0("max_parents=", case[3]), paste0("seed=", opt$seed),
            paste0("lib=", opt$lib))
  line <- system2("Rscript", args, stdout = TRUE)
  values <- as.numeric(strsplit(trimws(line[length(line)]), "\t")[[1]])
  message(paste(case, collapse = ":"), ": ", format(values[4], digits = 3), " s")
  stats::setNames(values, fields)
})
results <- as.data.frame(do.call(rbind, rows))

# The time model of the estimate (src/exact/estimate.cpp): visited sets
# counted as if no branch were skipped, each weighed by its free candidates
# plus one; cells of the table passes; sinks tried by the subset programme.
model_terms <- function(p, max_parents) {
  free <- p - 1
  most <- if (max_parents < 0) free else min(max_parents, free)
  sets <- sum(choose(free, 0:most))
  c(visits = p * sets * (free + 1), passes = p * 2^free * free, sinks = p * 2^p / 2)
}
terms <- as.data.frame(t(mapply(model_terms, results$p, results$max_parents)))
sets_fit <- stats::lm(results$seconds_parent_sets ~ 0 + terms$visits + terms$passes)
sinks_fit <- stats::lm(results$seconds_subsets ~ 0 + terms$sinks)
coefficients <- c(seconds_per_visit = stats::coef(sets_fit)[[1]],
                  seconds_per_pass = stats::coef(sets_fit)[[2]],
                  seconds_per_sink = stats::coef(sinks_fit)[[1]])

mb <- function(b) format(round(b / 1e6, 1), nsmall = 1)
table <- c(
  "| p | n | max_parents | time (s) | parent sets (s) | subsets (s) | sets scored | sets kept | core tables (MB) | estimate (MB) | estimate (s) | peak above baseline (MB) | process peak (MB) | arcs |",
  "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
  vapply(seq_len(nrow(results)), function(i) {
    r <- results[i, ]
    paste0("| ", r$p, " | ", r$n, " | ", if (r$max_parents < 0) "-" else r$max_parents, " | ",
           format(r$seconds, digits = 3), " | ", format(r$seconds_parent_sets, digits = 3), " | ",
           format(r$seconds_subsets, digits = 3), " | ",
           format(r$families_scored, big.mark = ",", scientific = FALSE), " | ",
           format(r$parent_sets_kept, big.mark = ",", scientific = FALSE), " | ",
           mb(r$bytes_used), " | ", mb(r$estimated_bytes), " | ",
           format(r$estimated_seconds, digits = 3), " | ", mb(r$peak_above_baseline), " | ",
           mb(r$process_peak), " | ", r$arcs, " |")
  }, character(1)))
calibration <- paste0("Least-squares fit of the time model over these cases: ",
                      paste(names(coefficients), signif(coefficients, 3), sep = " = ",
                            collapse = ", "), ".")
cat(table, "", calibration, sep = "\n")
if (as.logical(opt$append)) {
  load <- readLines("/proc/loadavg")
  header <- c(paste0("## ", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                         ": the exact search (bench/exact.R)"), "",
              paste0("Machine: ", parallel::detectCores(), " cores (",
                     sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
                     "), shared; load average at the start ", paste(strsplit(load, " ")[[1]][1:3], collapse = " "),
                     ". ", R.version.string, ". Simulated data of bench/simulate.R (seed ", opt$seed,
                     "), one call of the internal exact_dag() per case, in a child process; time is",
                     " its wall clock, the parent-set and subset times the core's own; core tables",
                     " is the peak of the search's own tables."), "")
  cat(header, table, "", calibration, "", file = file.path(here, "RESULTS.md"), sep = "\n",
      append = TRUE)
}
