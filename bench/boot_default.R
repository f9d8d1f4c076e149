# Bootstrap replicates under the default method against replicates of one
# hill climb in the columns' order: time and quality, each setting in a fresh
# R process with its own cluster.
#
#   Rscript bench/boot_default.R [--p 500] [--n 1000] [--replicates 20] [--workers 4]
#                                [--data gaussian|hubs] [--seed 1]
#                                [--settings default,climb] [--cap-gb 6] [--append]
#
# Settings: `default` is bootstrap_dags(data, replicates, cluster = cl);
# `climb` the same with method = "climb", order = "given", orders = 1 (one
# climb in the given order per replicate, the yardstick of the time target);
# `max_parents=K` and `orders=K` add that setting to the default (`none`
# passes NULL: no limit, the order search's own start orders); settings
# joined by `+` combine (`max_parents=5+orders=2`).  The cluster,
# parallel::makeCluster(workers), is made before the clock starts; the time
# is the wall time of the bootstrap_dags() call, set.seed(seed) before it.
# Quality: the consensus (consensus_dag(threshold = 0.5)) against the true
# graph (true, reversed, false and missing arcs; SHD between the
# equivalence classes), the replicates' mean arcs and mean SHD to the truth,
# and the replicates' scores on their own resamples minus the true graph's
# score on the same resample (negative: better than the truth).  The learn of
# the full data by the default and one climb on it are timed beside it.
# Memory: the master's peak above its size before the call, and the largest
# peak resident size (VmHWM) of a worker process.  --cap-gb caps the address
# space of the master and of every worker (prlimit --as, inherited by the
# workers), so that a replicate beyond it fails instead of the machine
# running out.  Data: bench/simulate.R (expected in-degree 2, standardised)
# or bench/simulate_hubs.R.  QUILLET_LIB names the library (default .lib),
# QUILLET_COMMIT the commit for the header.

local({
  here <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  source(file.path(dirname(here[1]), "measure.R"))
})

setting_arguments <- function(setting) {
  out <- list()
  for (part in strsplit(setting, "+", fixed = TRUE)[[1]]) {
    if (part == "default") next
    if (part == "climb") {
      out <- c(out, list(method = "climb", order = "given", orders = 1L))
    } else if (grepl("^(max_parents|orders)=none$", part)) {
      out[sub("=none", "", part)] <- list(NULL)
    } else if (grepl("^(max_parents|orders)=[0-9]+$", part)) {
      kv <- strsplit(part, "=")[[1]]
      out[[kv[1]]] <- as.integer(kv[2])
    } else {
      stop("unknown setting ", part)
    }
  }
  out
}

# The resample of a replicate, drawn as bootstrap_dags() draws it: the core's
# `sampling` routine under the replicate's seed.
resample_rows <- function(seed, kinds, n) {
  quillet:::with_task_seed(seed, kinds, {
    .C("sampling", n_items = as.integer(n), items = seq.int(0L, n - 1L), n_draws = as.integer(n),
       weights = -1, drawn = integer(n), PACKAGE = "quillet")$drawn + 1L
  })
}

# A replicate policy as bootstrap_dags() records it, in a few words.
format_policy <- function(policy) {
  paste(names(policy), vapply(policy, function(v) paste(format(v), collapse = ","), ""),
        sep = " = ", collapse = "; ")
}

if (is_case()) {
  a <- case_arguments()
  load_quillet()
  p <- as.integer(a$p)
  n <- as.integer(a$n)
  sim <- if (a$data == "hubs") {
    source(file.path(bench_dir(), "simulate_hubs.R"))
    simulate_hub_dag(p, n, as.integer(a$seed))
  } else {
    source(file.path(bench_dir(), "simulate.R"))
    simulate_gaussian_dag(p, n, seed = as.integer(a$seed))
  }
  data <- sim$data
  truth <- sim$adjacency
  workers <- as.integer(a$workers)
  cl <- if (workers > 0) parallel::makeCluster(workers)
  if (!is.null(cl)) on.exit(parallel::stopCluster(cl))
  if (!is.null(cl)) invisible(parallel::clusterCall(cl, function(lib) {
    .libPaths(c(lib, .libPaths()))
    suppressPackageStartupMessages(library(quillet))
  }, bench_lib()))
  args <- c(list(quote(data), replicates = as.integer(a$replicates), cluster = cl,
                 progress = FALSE), setting_arguments(a$setting))
  set.seed(as.integer(a$seed))
  got <- tryCatch(measured(do.call(bootstrap_dags, args)), error = function(e) e)
  if (inherits(got, "error")) {
    saveRDS(list(outcome = "error", message = conditionMessage(got)), a$out)
    quit(status = 0)
  }
  boot <- got$value
  worker_peak <- if (is.null(cl)) NA else max(unlist(parallel::clusterCall(cl, function() {
    line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) * 1024
  })))
  consensus <- consensus_dag(boot, threshold = 0.5)
  against <- compare_dags(consensus, truth)
  kinds <- boot$settings$rng_kind
  per <- vapply(seq_along(boot$seeds), function(b) {
    dag <- boot$dags[, , b]
    rows <- resample_rows(boot$seeds[b], kinds, n)
    resample <- data[rows, , drop = FALSE]
    c(arcs = sum(dag), shd = compare_dags(dag, truth)$shd,
      excess = score_dag(dag, resample)$score - score_dag(truth, resample)$score)
  }, numeric(3))
  # The learn of the full data, for scale; on hub-heavy data at 500 nodes
  # it can need more memory than the cap.
  full <- system.time(learned <- tryCatch(learn_dag(data, progress = FALSE),
                                          error = function(e) NULL))[["elapsed"]]
  climb <- system.time(learn_dag(data, method = "climb", order = "given", orders = 1L,
                                 progress = FALSE))[["elapsed"]]
  policy <- boot$settings$replicate_policy
  saveRDS(list(outcome = "done", seconds = got$seconds, master_peak = got$peak_bytes,
               worker_peak = worker_peak, method = boot$settings$method,
               policy = if (is.null(policy)) "-" else format_policy(policy),
               consensus_arcs = nrow(consensus$arcs), true_arcs = sum(truth),
               shd = against$shd, counts = against$counts, replicate_arcs = mean(per["arcs", ]),
               replicate_shd = mean(per["shd", ]), replicate_excess = mean(per["excess", ]),
               full_seconds = if (is.null(learned)) NA else full,
               full_arcs = if (is.null(learned)) NA else nrow(learned$arcs),
               full_shd = if (is.null(learned)) NA else compare_dags(learned, truth)$shd,
               climb_seconds = climb), a$out)
  quit(status = 0)
}

p <- as.integer(bench_option("p", "500"))
n <- as.integer(bench_option("n", "1000"))
replicates <- as.integer(bench_option("replicates", "20"))
workers <- as.integer(bench_option("workers", "4"))
kind <- bench_option("data", "gaussian")
seed <- as.integer(bench_option("seed", "1"))
settings <- strsplit(bench_option("settings", "default,climb"), ",")[[1]]
cap <- as.numeric(bench_option("cap-gb", "6")) * 2^30
command <- paste(c("Rscript bench/boot_default.R", commandArgs(trailingOnly = TRUE)), collapse = " ")
header <- machine_header("Bootstrap replicates under the default method (bench/boot_default.R)",
                         command)

results <- lapply(settings, function(s) {
  message("bootstrap, ", s, " ...")
  run_case("boot_default.R", list(p = p, n = n, replicates = replicates, workers = workers,
                                  data = kind, seed = seed, setting = s), cap_bytes = cap)
})
names(results) <- settings
field <- function(r, name) if (is.null(r[[name]])) NA else r[[name]]
table <- do.call(rbind, lapply(settings, function(s) {
  r <- results[[s]]
  cmp <- r$counts
  data.frame(setting = s, method = field(r, "method"), policy = field(r, "policy"),
             `time s` = field(r, "seconds"), `replicate arcs` = field(r, "replicate_arcs"),
             `replicate SHD` = field(r, "replicate_shd"),
             `replicate score - truth's` = field(r, "replicate_excess"),
             `consensus arcs` = field(r, "consensus_arcs"),
             `true / reversed / false / missing` = if (is.null(cmp)) "-" else
               paste(cmp, collapse = " / "),
             `consensus SHD` = field(r, "shd"),
             `master peak MB` = megabytes(field(r, "master_peak")),
             `worker peak MB` = megabytes(field(r, "worker_peak")),
             check.names = FALSE, stringsAsFactors = FALSE)
}))
lines <- c(header,
  sprintf(paste("%d replicates of %s data, p = %d, n = %d (seed %d), on %d workers made by",
                "parallel::makeCluster() before the clock; one thread per worker; cap %.0f GB of",
                "address space per process; load at the end %s."),
          replicates, kind, p, n, seed, workers, cap / 2^30, load_now()), "")
done <- Filter(function(r) identical(r$outcome, "done"), results)
if (length(done)) {
  r <- done[[1]]
  lines <- c(lines, if (is.na(r$full_arcs)) {
    sprintf(paste("The full data: the default learn did not fit within the cap; one climb in the",
                  "given order %.2f s."), r$climb_seconds)
  } else {
    sprintf(paste("The full data: the default learn %.2f s, %d arcs (true %d), SHD to the truth",
                  "%d; one climb in the given order %.2f s."),
            r$full_seconds, r$full_arcs, r$true_arcs, r$full_shd, r$climb_seconds)
  })
}
if (!is.null(results$default$seconds) && !is.null(results$climb$seconds)) {
  ratio <- results$default$seconds / results$climb$seconds
  lines <- c(lines, sprintf(paste("Default / climb: %.1f times the time (target for 20 replicates at",
                                  "p = 500, n = 1000 on 4 workers: at most 10, %s)."), ratio,
                            if (ratio <= 10) "met" else "missed"))
}
for (s in settings) if (!identical(results[[s]]$outcome, "done")) {
  lines <- c(lines, sprintf("- %s did not finish: %s %s", s, results[[s]]$outcome,
                            field(results[[s]], "message")))
}
report_section(c(lines, "", markdown_table(table)))
