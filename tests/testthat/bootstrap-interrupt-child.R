# Child R process of the bootstrap interrupt test.  Arguments: the library
# holding quillet, a folder to talk through, and the backend ("sequential",
# "cluster" or "future").  It starts a bootstrap that would run for minutes,
# writes its process id to `pid` once the bootstrap is under way (its
# workers' to `workers` before), and
# after the test's SIGINT records in `result.rds`: what the bootstrap ended
# with and when, the random stream afterwards, whether R and the workers are
# usable and idle.
args <- commandArgs(TRUE)
.libPaths(c(args[1], .libPaths()))
dir <- args[2]
backend <- args[3]
suppressPackageStartupMessages(library(quillet))

set.seed(1)
n <- 600
p <- 60
x <- matrix(rnorm(n * p), n)
for (j in 2:p) x[, j] <- x[, j] + 0.6 * x[, j - 1]
colnames(x) <- paste0("x", seq_len(p))
replicates <- 1000

cl <- NULL
workers <- integer()
if (backend == "cluster") {
  # Another program may be listening on the port R picks; try a few others.
  for (port in c(NA, 11000 + (Sys.getpid() * 7919 + 1:4 * 104729) %% 1000)) {
    cl <- tryCatch(if (is.na(port)) parallel::makeCluster(2) else
                     parallel::makeCluster(2, port = port),
                   error = function(e) e)
    if (inherits(cl, "cluster")) break
  }
  if (!inherits(cl, "cluster")) stop(cl)
  workers <- unlist(parallel::clusterCall(cl, Sys.getpid))
}
if (backend == "future") {
  future::plan(future::multisession, workers = 2)
  workers <- unlist(future::value(lapply(1:2, function(i) future::future(Sys.getpid()))))
}
# CPU time (in clock ticks) the workers have used so far; Linux only.
worker_ticks <- function() {
  sum(vapply(workers, function(pid) {
    stat <- strsplit(readLines(sprintf("/proc/%d/stat", pid)), " ")[[1]]
    as.numeric(stat[14]) + as.numeric(stat[15])
  }, numeric(1)))
}

set.seed(2)
invisible(sample.int(.Machine$integer.max, replicates))
stream_after_seeds <- .Random.seed
set.seed(2)

writeLines(as.character(workers), file.path(dir, "workers"))
# The process id goes out once the first replicate has finished, so that the
# signal surely falls inside the replicates.
options(progressr.enable = TRUE)
announce <- function(cond) {
  if (identical(cond$type, "update") && !file.exists(file.path(dir, "pid"))) {
    writeLines(as.character(Sys.getpid()), file.path(dir, "pid.tmp"))
    file.rename(file.path(dir, "pid.tmp"), file.path(dir, "pid"))
  }
}
ended <- tryCatch(withCallingHandlers({
  bootstrap_dags(x, replicates = replicates, cluster = cl, progress = TRUE,
                 backend = if (backend == "future") "future" else "auto")
  list(class = "finished", at = Sys.time())
}, progression = announce), interrupt = function(cond) list(class = class(cond), at = Sys.time()))

result <- list(ended = ended, stream_kept = identical(.Random.seed, stream_after_seeds))
# R is usable: a search runs and gives what it gives in a fresh process.
result$learned <- learn_dag(x[, 1:5])$adjacency
if (length(workers)) {
  # Workers that were not stopped would still be busy with their share.
  Sys.sleep(0.5)
  ticks <- worker_ticks()
  Sys.sleep(1)
  result$worker_ticks_per_second <- worker_ticks() - ticks
  result$clock_ticks_per_second <- as.numeric(system("getconf CLK_TCK", intern = TRUE))
  # The workers answer the next bootstrap with its own results.
  set.seed(3)
  again <- bootstrap_dags(x[1:100, 1:6], replicates = 4, cluster = cl, progress = FALSE,
                          backend = if (backend == "future") "future" else "auto")
  set.seed(3)
  serial <- bootstrap_dags(x[1:100, 1:6], replicates = 4, backend = "sequential",
                           progress = FALSE)
  result$workers_in_step <- identical(again$dags, serial$dags)
  if (!is.null(cl)) parallel::stopCluster(cl)
}
saveRDS(result, file.path(dir, "result.tmp"))
invisible(file.rename(file.path(dir, "result.tmp"), file.path(dir, "result.rds")))
