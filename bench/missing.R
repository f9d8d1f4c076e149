# Benchmark of learning and fitting with missing values: on simulated
# Gaussian DAGs (bench/simulate.R, expected in-degree 2) with a share of the
# cells missing completely at random, the time, searches and EM iterations
# of learn_dag()'s structural EM, and how far its equivalence class is from
# the one learned from the complete data (and from the truth).  As yardsticks
# of how far data lost alone move the learned class: a learn on a random
# 90% of the complete rows, and on the complete cases (the rows without a
# hole); and the observed-data score (score_dag() on the data with holes) of
# structural EM's graph less that of the complete-data graph (negative when
# structural EM's graph fits the observed values better).  Beside it the time
# and iterations of fit_dag()'s EM for the true graph.
#
#   Rscript bench/missing.R [lib=DIR] [cases=P:N,...] [seeds=1,2,3] [share=0.1] [append=TRUE]
#
# lib: the installed package (default .lib); cases: p and n of each case;
# seeds: the seeds of the data (one data set and one pattern of holes per
# seed); share: the share of cells missing; append=TRUE appends the table to
# bench/RESULTS.md.  Every case runs in this process, one after another,
# with one BLAS thread.
Sys.setenv(OMP_NUM_THREADS = "1", OPENBLAS_NUM_THREADS = "1", MKL_NUM_THREADS = "1")
argv <- commandArgs(trailingOnly = TRUE)
opt <- list(lib = ".lib", cases = "20:1000,20:5000,50:1000,50:5000,100:1000,100:5000,200:2000",
            seeds = "1,2,3", share = "0.1", append = "FALSE")
for (a in argv) {
  kv <- regmatches(a, regexpr("=", a), invert = TRUE)[[1]]
  opt[[kv[1]]] <- kv[2]
}
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
suppressPackageStartupMessages(library(quillet, lib.loc = opt$lib))
source(file.path(here, "simulate.R"))
share <- as.double(opt$share)
seeds <- as.integer(strsplit(opt$seeds, ",")[[1]])
cases <- lapply(strsplit(strsplit(opt$cases, ",")[[1]], ":"), as.integer)
load_start <- paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

seconds <- function(expr) {
  started <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - started)
}

rows <- list()
for (case in cases) {
  for (seed in seeds) {
    p <- case[1]
    n <- case[2]
    sim <- simulate_gaussian_dag(p, n, seed = seed)
    set.seed(1000 + seed)
    holes <- sim$data
    holes[stats::runif(length(holes)) < share] <- NA
    complete <- seconds(learn_dag(sim$data, progress = FALSE))
    learned <- seconds(suppressWarnings(learn_dag(holes, progress = FALSE)))
    fitted <- seconds(fit_dag(sim$adjacency, holes))
    set.seed(2000 + seed)
    subsample <- learn_dag(sim$data[sample.int(n, round(0.9 * n)), ], progress = FALSE)
    kept <- stats::complete.cases(holes)
    cases <- if (sum(kept) > p + 1) learn_dag(sim$data[kept, ], progress = FALSE) else NULL
    m <- learned$value$missing
    rows[[length(rows) + 1L]] <- data.frame(
      p = p, n = n, seed = seed, method = learned$value$method,
      missing = m$cells, complete_s = complete$seconds, sem_s = learned$seconds,
      searches = m$searches, em_iterations = m$em_iterations, stop = m$stop,
      shd_complete = compare_dags(learned$value, complete$value)$shd,
      shd_subsample = compare_dags(subsample, complete$value)$shd,
      complete_cases = sum(kept),
      shd_cases = if (is.null(cases)) NA_integer_ else compare_dags(cases, complete$value)$shd,
      score_gap = m$score - score_dag(complete$value, holes)$score,
      shd_truth_sem = compare_dags(learned$value, sim$adjacency)$shd,
      shd_truth_complete = compare_dags(complete$value, sim$adjacency)$shd,
      arcs = nrow(learned$value$arcs), fit_s = fitted$seconds,
      fit_iterations = fitted$value$em$iterations, stringsAsFactors = FALSE)
    r <- rows[[length(rows)]]
    cat(sprintf(paste("p=%d n=%d seed=%d: complete %.2f s, structural EM %.2f s (%d searches,",
                      "%d EM iterations, %s), SHD to complete %d (90%% of rows: %d)\n"),
                p, n, seed, r$complete_s, r$sem_s, r$searches, r$em_iterations, r$stop,
                r$shd_complete, r$shd_subsample))
  }
}
results <- do.call(rbind, rows)

fmt <- function(x, d = 2) formatC(x, format = "f", digits = d)
table <- c(
  paste("| p | n | seed | method | missing cells | complete learn (s) | structural EM (s) | searches |",
        "EM iterations | stopped | SHD to complete learn | SHD of 90% of rows | complete cases: rows, SHD |",
        "observed-data score, EM graph less complete graph | SHD to truth: EM / complete | arcs |",
        "fit_dag() EM (s) | its iterations |"),
  "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
  vapply(seq_len(nrow(results)), function(i) {
    r <- results[i, ]
    paste0("| ", r$p, " | ", format(r$n, big.mark = ","), " | ", r$seed, " | ", r$method, " | ",
           format(r$missing, big.mark = ","), " | ", fmt(r$complete_s), " | ", fmt(r$sem_s),
           " | ", r$searches, " | ", r$em_iterations, " | ", r$stop, " | ", r$shd_complete,
           " | ", r$shd_subsample, " | ", format(r$complete_cases, big.mark = ","), ", ",
           if (is.na(r$shd_cases)) "-" else r$shd_cases, " | ", fmt(r$score_gap, 1),
           " | ", r$shd_truth_sem, " / ", r$shd_truth_complete, " | ", r$arcs, " | ",
           fmt(r$fit_s), " | ", r$fit_iterations, " |")
  }, character(1)))
cat(table, sep = "\n")
if (as.logical(opt$append)) {
  header <- c(paste0("## ", format(Sys.time(), "%Y-%m-%d %H:%M UTC", tz = "UTC"),
                     ": learning and fitting with missing values (bench/missing.R)"), "",
              paste0("Machine: ", parallel::detectCores(), " cores (",
                     sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
                     "), shared; load average at the start ", load_start, ", at the end ",
                     paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " "),
                     ". ", R.version.string, ", one process, one BLAS thread. Simulated data of",
                     " bench/simulate.R, ", 100 * share, "% of the cells missing completely at",
                     " random; learn_dag() with its defaults on the complete data and on the",
                     " data with holes (structural EM), SHD between equivalence classes;",
                     " fit_dag() of the true graph on the data with holes (EM)."), "")
  cat(header, table, "", file = file.path(here, "RESULTS.md"), sep = "\n", append = TRUE)
}
