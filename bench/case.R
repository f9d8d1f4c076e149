# One measured case of the benchmark, run in its own R process so that its
# peak memory is its own.  Called by bench/run.sh:
#   Rscript bench/case.R lib=DIR label=NAME kind=learn|boot path=rows|statistics \
#       p=P n=N seed=S [replicates=B] [workers=W] [reps=R] [order=given] [tol=T] \
#       [setting=K|ebic] [pass=1] out=FILE
# kind=learn times learn_dag() on the simulated data; kind=boot times
# bootstrap_dags() with `replicates` resamples, serially (workers=0) or on a
# `parallel` socket cluster of `workers` processes made before the clock
# starts.  The learn is repeated (at most `reps` times, while the repeats
# together take under two seconds) and the median time reported. With
# order=given a library whose learn_dag() can reorder the nodes and search
# several orders runs one search in the column order, the search of the
# libraries before that option (the hill climb, where learn_dag() offers other
# methods); tol=T sets the tolerance of ties (else the
# library's default).  setting=K learns with `max_parents = K`, setting=ebic
# with `penalty = "ebic"` (a library without them skips the case, status 3).
# The seconds of a learn are split into the data checks (everything before
# the search: validation, the statistics, the checks), the search and the
# result (node scores and R's wrapping), where the library reports the split;
# pass=1 also times one pass that forms the statistics alone.  Writes a
# header and one tab-separated line to FILE (columns: see `fields` below).
argv <- commandArgs(trailingOnly = TRUE)
opt <- list(reps = "5", workers = "0", replicates = "100", seed = "1", order = "default")
for (a in argv) {
  kv <- regmatches(a, regexpr("=", a), invert = TRUE)[[1]]
  opt[[kv[1]]] <- kv[2]
}
num <- function(name) as.numeric(opt[[name]])
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(here, "simulate.R"))

.libPaths(c(opt$lib, .libPaths()))
suppressPackageStartupMessages(library(quillet, lib.loc = opt$lib))

# The statistics path exists once the package has the routine and the
# learning call chooses by the option (run_search() before the engine's
# .Call path, run_learn() since); an earlier library has the row path only.
chooser <- Filter(function(f) exists(f, envir = asNamespace("quillet")), c("run_learn", "run_search"))
has_statistics <- is.loaded("score_suffstat", PACKAGE = "quillet") && length(chooser) &&
  any(grepl("quillet.scorer", deparse(get(chooser[1], envir = asNamespace("quillet"))), fixed = TRUE))
if (opt$path == "statistics" && !has_statistics) {
  cat("skip: this library has no statistics path\n")
  quit(status = 3)
}
options(quillet.scorer = opt$path)

counting <- nzchar(Sys.getenv("BENCH_COUNTER"))
if (counting) dyn.load(Sys.getenv("BENCH_COUNTER"))
dposv_calls <- function() {
  if (counting) .C("bench_dposv_calls", calls = double(1))$calls else NA_real_
}

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
# Resets the process's peak resident size to its current size (Linux).
reset_peak <- function() {
  ok <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE)
  if (!ok) warning("cannot reset the peak memory counter; peak includes set-up")
}

p <- num("p"); n <- num("n")
sim <- simulate_gaussian_dag(p, n, in_degree = 2, seed = num("seed"))
data <- sim$data
workers <- num("workers")
cluster <- NULL
if (opt$kind == "boot" && workers > 0) {
  cluster <- parallel::makeCluster(workers)
  on.exit(parallel::stopCluster(cluster))
  # Workers are fresh R processes: they learn on the measured path only if
  # they are told so.
  invisible(parallel::clusterCall(cluster, function(path) options(quillet.scorer = path), opt$path))
}
# The search's node order: the library's default, or one search in the
# columns' own order where the library has a choice.
settings <- names(formals(learn_dag))
order_args <- if (opt$order == "given" && "order" %in% settings) {
  c(list(order = "given"), if ("orders" %in% settings) list(orders = 1L))
} else list()
# Libraries that choose among several searches are asked for the climb.
if (opt$order == "given" && "method" %in% settings) order_args$method <- "climb"
if (!is.null(opt$tol)) order_args$tol <- as.numeric(opt$tol)
setting <- if (is.null(opt$setting)) "" else opt$setting
if (nzchar(setting)) {
  wanted <- if (setting == "ebic") "penalty" else "max_parents"
  if (!(wanted %in% settings)) {
    cat("skip: this library has no", wanted, "\n")
    quit(status = 3)
  }
  if (setting == "ebic") order_args$penalty <- "ebic" else order_args$max_parents <- as.integer(setting)
}
run_once <- function() {
  if (opt$kind == "learn") {
    # The data go in by name, so that the call holds a symbol, not the matrix.
    do.call(learn_dag, c(list(quote(data)), order_args))
  } else {
    set.seed(num("seed"))
    do.call(bootstrap_dags, c(list(quote(data), replicates = num("replicates"),
                                   cluster = quote(cluster), progress = FALSE), order_args))
  }
}

# R's own heap, in bytes (cons cells are 56 bytes, vector cells 8): the peak
# of the call on it tells how much of the process's peak R allocated itself.
heap_bytes <- function(g, column) sum(g[, column] * c(56, 8))
heap0 <- heap_bytes(gc(full = TRUE, reset = TRUE), "used")
reset_peak()
baseline_kb <- status_kb("VmRSS")
calls0 <- dposv_calls()
elapsed <- numeric(0)
t0 <- proc.time()[["elapsed"]]
fit <- run_once()
elapsed[1] <- proc.time()[["elapsed"]] - t0
peak_kb <- status_kb("VmHWM")
heap_peak_kb <- (heap_bytes(gc(), "max used") - heap0) / 1024
calls <- dposv_calls() - calls0
# The split of a learn into its parts is taken from the last repeat, which
# pays no first-call costs (fresh pages, R's lazy loading).
last_fit <- fit
last_elapsed <- elapsed[1]
while (length(elapsed) < num("reps") && sum(elapsed) < 2) {
  t0 <- proc.time()[["elapsed"]]
  last_fit <- run_once()
  last_elapsed <- proc.time()[["elapsed"]] - t0
  elapsed[length(elapsed) + 1] <- last_elapsed
}

if (opt$kind == "learn") {
  moves <- nrow(fit$history)
  arcs <- nrow(fit$arcs)
  stop_reason <- fit$stop_reason
} else {
  moves <- NA
  arcs <- mean(apply(fit$dags, 3, sum))
  stop_reason <- NA
}
# The split of the last learn: the search and the node scores as the core
# timed them, the rest (before them, and R's wrapping after) counted with
# the checks.
timing <- if (opt$kind == "learn") attr(last_fit, "timing") else NULL
search_seconds <- if (is.null(timing)) NA else timing[["search"]]
result_seconds <- if (is.null(timing)) NA else timing[["result"]]
checks_seconds <- if (is.null(timing)) NA else last_elapsed - search_seconds - result_seconds
# One pass that forms the statistics of the data, alone.
pass_seconds <- NA
if (identical(opt$pass, "1") && exists("prepare_data", envir = asNamespace("quillet"))) {
  t0 <- proc.time()[["elapsed"]]
  invisible(quillet:::prepare_data(data))
  pass_seconds <- proc.time()[["elapsed"]] - t0
}
commit <- if (file.exists(file.path(opt$lib, "COMMIT"))) {
  strsplit(readLines(file.path(opt$lib, "COMMIT"))[1], " ")[[1]][1]
} else "unknown"
fields <- list(label = opt$label, commit = commit, kind = opt$kind, path = opt$path,
               p = p, n = n, replicates = if (opt$kind == "boot") num("replicates") else NA,
               workers = workers, reps = length(elapsed), seconds = median(elapsed),
               min_seconds = min(elapsed), moves = moves, arcs = arcs,
               dposv_calls = calls, baseline_kb = baseline_kb, peak_kb = peak_kb,
               r_heap_peak_kb = heap_peak_kb,
               data_bytes = 8 * n * p, setting = if (nzchar(setting)) setting else "-",
               stop = if (is.na(stop_reason)) "-" else gsub(" ", "_", stop_reason),
               checks_seconds = checks_seconds, search_seconds = search_seconds,
               result_seconds = result_seconds, pass_seconds = pass_seconds,
               replicate_seconds = if (opt$kind == "boot") min(elapsed) / num("replicates") else NA)
line <- paste(vapply(fields, function(v) format(v, digits = 6, scientific = FALSE), ""),
              collapse = "\t")
cat(paste(names(fields), collapse = "\t"), "\n", line, "\n", sep = "", file = opt$out)
cat(sprintf("%s %s %s p=%g n=%g: %.3f s (median of %d), moves %s, peak +%.1f MB\n",
            opt$label, opt$kind, opt$path, p, n, median(elapsed), length(elapsed),
            format(moves), (peak_kb - baseline_kb) / 1024))
