# Memory, speed, threads and interrupts of the default learn (the order search
# from 90 nodes on) at scale, one figure per command, each learn in a fresh R
# process.
#
#   Rscript bench/scale.R FIGURE [options] [--append]
#
# FIGURE (or `all`, every one in this order):
#   memory     one default learn at p = 1000, n = 2000: peak memory above the
#              data in bytes per p^2 (--p, --n change the size)
#   starts     1 and 8 start orders (`orders`) at p = 300, n = 1000: the peak
#              memory of 8 as a multiple of one's
#   orders64   `orders = 64` at p = 500, n = 1000 under the memory cap: refused
#              up front, completed within the cap, failed an allocation, or
#              killed
#   crossprod  the default at p = 1000, n = 5000 against one pass of R's
#              crossprod() over the centred data in the same process, on one
#              thread and (with a `threads` setting) on 8
#   large      p = 5000, n = 10000, the default on 8 threads (one where
#              learn_dag() has no `threads`): time and peak memory
#   threads    p = 1000, n = 5000 on 1, 4 and 8 threads: the same graph?
#              (skipped while learn_dag() has no `threads`)
#   interrupt  SIGINT sent to the R process 1 s (--delay) into a default learn at
#              p = 1000, n = 5000 (8 threads where possible): seconds to
#              return, R usable after, threads of the process after
#
# Options: --cap-gb G caps every learn's address space at G GB (default 8;
# prlimit --as, so that an allocation beyond it fails inside R rather than
# the machine running out); --seconds S kills a case after S seconds
# (default 1200); --threads 1,4,8 the thread counts of `threads`; --p, --n
# the size of the figure run; --data the data sets, `gaussian`
# (bench/simulate.R: expected in-degree 2, columns standardised) and `hubs`
# (bench/simulate_hubs.R: hub-heavy, unstandardised), seed 1 (by default
# both for memory, starts and orders64, whose memory depends much on the
# data, and gaussian for the others); --append adds the section to
# bench/RESULTS.md.
# BLAS and OpenMP are held to one thread.  QUILLET_LIB names the library
# (default .lib), QUILLET_COMMIT the commit for the header.

local({
  here <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  source(file.path(dirname(here[1]), "measure.R"))
})

# ---- the cases, in their own processes ---------------------------------------

case_data <- function(a) {
  if (identical(a$data, "hubs")) {
    source(file.path(bench_dir(), "simulate_hubs.R"))
    return(simulate_hub_dag(as.integer(a$p), as.integer(a$n), 1L)$data)
  }
  simulate_gaussian_dag(as.integer(a$p), as.integer(a$n), seed = 1)$data
}

thread_arguments <- function(threads) {
  threads <- as.integer(threads)
  if (has_setting("threads")) list(threads = threads) else list()
}

# One default learn (with `orders` and `threads` where given): time, peak
# memory above the session with the data loaded, and the graph.
learn_case <- function(a) {
  data <- case_data(a)
  args <- c(list(data, progress = FALSE),
            if (!is.null(a$orders)) list(orders = as.integer(a$orders)),
            if (!is.null(a$threads)) thread_arguments(a$threads))
  got <- tryCatch(measured(do.call(learn_dag, args)), error = function(e) e)
  if (inherits(got, "error")) {
    return(list(outcome = "error", message = conditionMessage(got),
                refused = grepl("refus|would need|budget|estimate", conditionMessage(got))))
  }
  fit <- got$value
  list(outcome = "done", seconds = got$seconds, peak_bytes = got$peak_bytes,
       data_bytes = 8 * as.numeric(a$p) * as.numeric(a$n), method = fit$method,
       starts = if (is.null(fit$search$starts)) NA else fit$search$starts,
       arcs = nrow(fit$arcs), score = fit$score,
       threads_used = if (has_setting("threads") && !is.null(a$threads)) a$threads else 1,
       adjacency = if (isTRUE(a$keep == "1")) fit$adjacency)
}

crossprod_case <- function(a) {
  data <- case_data(a)
  centred <- sweep(data, 2L, colMeans(data))
  passes <- vapply(1:3, function(k) {
    invisible(gc())
    system.time(crossprod(centred))[["elapsed"]]
  }, numeric(1))
  rm(centred)
  out <- list(outcome = "done", crossprod_seconds = stats::median(passes))
  for (t in strsplit(a$threads, ",")[[1]]) {
    if (t != "1" && !has_setting("threads")) next
    got <- measured(do.call(learn_dag, c(list(data, progress = FALSE), thread_arguments(t))))
    out[[paste0("learn_", t)]] <- got$seconds
    out[[paste0("peak_", t)]] <- got$peak_bytes
  }
  out
}

# Runs a default learn, announces it through the file `started`, and records
# what happens after the parent's SIGINT.
interrupt_case <- function(a) {
  data <- case_data(a)
  small <- data[, 1:5]
  tasks <- function() length(list.files("/proc/self/task"))
  before <- tasks()
  writeLines(as.character(Sys.getpid()), a$started)
  ended <- tryCatch({
    do.call(learn_dag, c(list(data, progress = FALSE), thread_arguments(a$threads)))
    "finished"
  }, interrupt = function(e) "interrupt condition", error = function(e) conditionMessage(e))
  returned <- as.numeric(Sys.time())
  after <- tasks()
  Sys.sleep(1)
  later <- tasks()
  usable <- tryCatch(nrow(learn_dag(small, progress = FALSE)$arcs) >= 0, error = function(e) FALSE)
  list(outcome = "done", ended = ended, returned = returned, threads_before = before,
       threads_after = after, threads_1s_later = later, usable = usable)
}

if (is_case()) {
  a <- case_arguments()
  load_quillet()
  source(file.path(bench_dir(), "simulate.R"))
  value <- switch(a$kind, learn = learn_case(a), crossprod = crossprod_case(a),
                  interrupt = interrupt_case(a))
  saveRDS(c(value, list(threads_setting = has_setting("threads"))), a$out)
  quit(status = 0)
}

# ---- the figures ---------------------------------------------------------------

cap <- as.numeric(bench_option("cap-gb", "8")) * 2^30
limit <- as.numeric(bench_option("seconds", "1200"))
thread_counts <- strsplit(bench_option("threads", "1,4,8"), ",")[[1]]
data_sets <- function(default) strsplit(bench_option("data", default), ",")[[1]]
size <- function(p, n) {
  c(p = as.integer(bench_option("p", p)), n = as.integer(bench_option("n", n)))
}
mb <- function(bytes) sprintf("%.0f MB", megabytes(bytes))
outcome_text <- function(r) {
  if (identical(r$outcome, "done")) return("completed")
  if (identical(r$outcome, "error")) {
    return(paste0(if (isTRUE(r$refused)) "refused: " else "error: ", r$message))
  }
  paste0(r$outcome, " (exit status ", r$status, "): ", r$message)
}
learn_line <- function(label, r, p) {
  if (!identical(r$outcome, "done")) return(sprintf("- %s: %s", label, outcome_text(r)))
  sprintf("- %s: %.2f s, peak %s above the data (%.0f bytes per p^2; the data %s), %s, %s start order(s), %d arcs.",
          label, r$seconds, mb(r$peak_bytes), r$peak_bytes / p^2, mb(r$data_bytes), r$method,
          format(r$starts), r$arcs)
}

figure_memory <- function() {
  s <- size(1000, 2000)
  lines <- sprintf("One default learn at p = %d, n = %d (cap %s, time limit %.0f s):", s[["p"]],
                   s[["n"]], mb(cap), limit)
  for (d in data_sets("gaussian,hubs")) {
    r <- run_case("scale.R", list(kind = "learn", p = s[["p"]], n = s[["n"]], data = d), cap, limit)
    lines <- c(lines, learn_line(paste(d, "data"), r, s[["p"]]),
      if (identical(r$outcome, "done")) sprintf("  target at most 300 bytes per p^2 above the data: %s",
                                                if (r$peak_bytes / s[["p"]]^2 <= 300) "met" else "missed"))
  }
  c(lines[1], "", lines[-1])
}

figure_starts <- function() {
  s <- size(300, 1000)
  lines <- character()
  for (d in data_sets("gaussian,hubs")) {
    runs <- lapply(c(1L, 8L), function(k) {
      run_case("scale.R", list(kind = "learn", p = s[["p"]], n = s[["n"]], orders = k, data = d),
               cap, limit)
    })
    ratio <- if (all(vapply(runs, function(r) identical(r$outcome, "done"), TRUE))) {
      runs[[2]]$peak_bytes / runs[[1]]$peak_bytes
    } else NA
    lines <- c(lines, learn_line(paste(d, "data, orders = 1"), runs[[1]], s[["p"]]),
      learn_line(paste(d, "data, orders = 8"), runs[[2]], s[["p"]]),
      if (!is.na(ratio)) sprintf("  peak of 8 start orders / peak of 1: %.2f (target at most 1.25: %s); time %.2f times.",
                                 ratio, if (ratio <= 1.25) "met" else "missed",
                                 runs[[2]]$seconds / runs[[1]]$seconds))
  }
  c(sprintf("Start orders at p = %d, n = %d (cap %s):", s[["p"]], s[["n"]], mb(cap)), "", lines)
}

figure_orders64 <- function() {
  s <- size(500, 1000)
  lines <- character()
  for (d in data_sets("gaussian,hubs")) {
    r <- run_case("scale.R", list(kind = "learn", p = s[["p"]], n = s[["n"]], orders = 64L, data = d),
                  cap, limit)
    lines <- c(lines, learn_line(paste(d, "data, orders = 64"), r, s[["p"]]))
  }
  c(sprintf("`orders = 64` at p = %d, n = %d under an address-space cap of %s and a time limit of %.0f s:",
            s[["p"]], s[["n"]], mb(cap), limit), "", lines)
}

figure_crossprod <- function() {
  s <- size(1000, 5000)
  r <- run_case("scale.R", list(kind = "crossprod", p = s[["p"]], n = s[["n"]],
                                data = data_sets("gaussian")[1],
                                threads = paste(unique(c("1", "8")), collapse = ",")), cap, limit)
  head <- sprintf("The default at p = %d, n = %d against one crossprod() of the centred data (median of 3, reference BLAS, one thread), same process:",
                  s[["p"]], s[["n"]])
  if (!identical(r$outcome, "done")) return(c(head, "", paste("-", outcome_text(r))))
  lines <- sprintf("- crossprod(): %.2f s; default learn on 1 thread: %.2f s = %.2f times (target at most 2: %s), peak %s.",
                   r$crossprod_seconds, r$learn_1, r$learn_1 / r$crossprod_seconds,
                   if (r$learn_1 / r$crossprod_seconds <= 2) "met" else "missed", mb(r$peak_1))
  if (!is.null(r$learn_8)) {
    lines <- c(lines, sprintf("- default learn on 8 threads: %.2f s = %.2f times (target at most 0.7: %s).",
                              r$learn_8, r$learn_8 / r$crossprod_seconds,
                              if (r$learn_8 / r$crossprod_seconds <= 0.7) "met" else "missed"))
  } else {
    lines <- c(lines, "- 8 threads: skipped, learn_dag() has no `threads` setting.")
  }
  c(head, "", lines)
}

figure_large <- function() {
  s <- size(5000, 10000)
  r <- run_case("scale.R", list(kind = "learn", p = s[["p"]], n = s[["n"]], threads = 8L,
                                data = data_sets("gaussian")[1]), cap, limit)
  threads <- if (isTRUE(r$threads_setting)) "8 threads" else "one thread (no `threads` setting)"
  c(sprintf("The default at p = %d, n = %d on %s (cap %s, time limit %.0f s):", s[["p"]], s[["n"]],
            threads, mb(cap), limit), "",
    learn_line("default", r, s[["p"]]),
    if (identical(r$outcome, "done")) sprintf("- target within 600 s and 4 GB: %s",
                                            if (r$seconds <= 600 && r$peak_bytes <= 4 * 2^30) "met" else "missed"))
}

figure_threads <- function() {
  s <- size(1000, 5000)
  # A small learn by the order search (the exact search's result has no
  # start orders to report) tells whether the library takes `threads`.
  probe <- run_case("scale.R", list(kind = "learn", p = 100, n = 200, threads = 1L), cap, limit)
  if (!identical(probe$outcome, "done")) {
    return(c(sprintf("The same graph for %s threads: the probe failed (%s).",
                     paste(thread_counts, collapse = ", "), outcome_text(probe))))
  }
  if (!isTRUE(probe$threads_setting)) {
    return(c(sprintf("The same graph for %s threads at p = %d, n = %d:", paste(thread_counts, collapse = ", "),
                     s[["p"]], s[["n"]]), "", "- skipped: learn_dag() has no `threads` setting."))
  }
  runs <- lapply(thread_counts, function(t) {
    run_case("scale.R", list(kind = "learn", p = s[["p"]], n = s[["n"]], threads = t, keep = 1L,
                             data = data_sets("gaussian")[1]),
             cap, limit)
  })
  done <- vapply(runs, function(r) identical(r$outcome, "done"), TRUE)
  same <- all(done) && all(vapply(runs[-1], function(r) identical(r$adjacency, runs[[1]]$adjacency), TRUE))
  c(sprintf("The same graph for %s threads at p = %d, n = %d:", paste(thread_counts, collapse = ", "),
            s[["p"]], s[["n"]]), "",
    mapply(function(t, r) learn_line(paste(t, "threads"), r, s[["p"]]), thread_counts, runs),
    sprintf("- the same graph on every thread count: %s", if (same) "yes" else "NO"))
}

figure_interrupt <- function() {
  s <- size(1000, 5000)
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  started <- file.path(dir, "started")
  out <- file.path(dir, "out.rds")
  rscript <- file.path(R.home("bin"), "Rscript")
  args <- c("--vanilla", file.path(bench_dir(), "scale.R"), "case", "kind=interrupt",
            paste0("p=", s[["p"]]), paste0("n=", s[["n"]]), "threads=8", paste0("started=", started),
            paste0("data=", data_sets("gaussian")[1]),
            paste0("out=", out))
  env <- c("OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1",
           paste0("QUILLET_LIB=", if (is.null(bench_lib())) "" else bench_lib()))
  system2("env", c(env, "prlimit", sprintf("--as=%.0f", cap), rscript, args),
          stdout = file.path(dir, "log"), stderr = file.path(dir, "log"), wait = FALSE)
  wait_for <- function(path, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(path) && Sys.time() < deadline) Sys.sleep(0.02)
    file.exists(path)
  }
  delay <- as.numeric(bench_option("delay", "1"))
  head <- sprintf("Ctrl-C (SIGINT to the R process) %g s into a default learn at p = %d, n = %d:",
                  delay, s[["p"]], s[["n"]])
  if (!wait_for(started, 300)) return(c(head, "", "- the learn did not start"))
  Sys.sleep(0.2)
  pid <- as.integer(readLines(started))
  Sys.sleep(delay)
  signalled <- as.numeric(Sys.time())
  tools::pskill(pid, tools::SIGINT)
  if (!wait_for(out, 120)) {
    tools::pskill(pid, tools::SIGKILL)
    return(c(head, "", "- no return within 120 s of the signal; the process was killed"))
  }
  Sys.sleep(0.2)
  r <- readRDS(out)
  threads <- if (isTRUE(r$threads_setting)) "8 threads" else "one thread (no `threads` setting)"
  if (identical(r$ended, "finished")) {
    return(c(head, "", sprintf("- on %s: the learn finished before the signal; try a smaller --delay", threads)))
  }
  c(head, "",
    sprintf("- on %s: ended with %s, %.2f s after the signal (target within 1 s: %s); R usable after: %s; threads of the process before the learn %d, on return %d, a second later %d.",
            threads, r$ended, r$returned - signalled,
            if (r$returned - signalled <= 1) "met" else "missed", if (isTRUE(r$usable)) "yes" else "NO",
            r$threads_before, r$threads_after, r$threads_1s_later))
}

figures <- c("memory", "starts", "orders64", "crossprod", "large", "threads", "interrupt")
asked <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(asked) || !(asked %in% c(figures, "all"))) {
  stop("usage: Rscript bench/scale.R FIGURE [options], FIGURE one of ",
       paste(c(figures, "all"), collapse = ", "))
}
command <- paste(c("Rscript bench/scale.R", commandArgs(trailingOnly = TRUE)), collapse = " ")
lines <- machine_header(paste0("The default learn at scale: ", asked, " (bench/scale.R)"), command)
for (f in if (asked == "all") figures else asked) {
  started <- proc.time()[["elapsed"]]
  body <- get(paste0("figure_", f))()
  lines <- c(lines, body, sprintf("  (figure run in %.0f s; load at its end %s)",
                                  proc.time()[["elapsed"]] - started, load_now()), "")
}
report_section(lines)
