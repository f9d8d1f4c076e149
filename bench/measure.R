# Helpers shared by the figure scripts of the order search (bench/hubs.R,
# bench/scale.R, bench/boot_default.R): every measured case runs in a fresh
# Rscript process, optionally under a cap on its address space and a time
# limit, and hands its figures back through an RDS file.
#
# Memory is the process's peak resident size during the measured call
# (VmHWM of /proc/self/status, reset just before the call through
# /proc/self/clear_refs) above its resident size just before it: above the R
# session with the package loaded and the data simulated.  Workers of a
# cluster are other processes and are not counted.

bench_dir <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  if (length(file)) normalizePath(dirname(file[1])) else normalizePath("bench")
}

# The library quillet is loaded from: QUILLET_LIB, else .lib of the working
# directory when it exists; NULL for R's own libraries.
bench_lib <- function() {
  lib <- Sys.getenv("QUILLET_LIB", ".lib")
  if (dir.exists(lib)) normalizePath(lib) else NULL
}

load_quillet <- function(lib = bench_lib()) {
  if (!is.null(lib)) .libPaths(c(lib, .libPaths()))
  suppressPackageStartupMessages(library(quillet))
}

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line))
}

# Resets the process's peak resident size to its current size (Linux).
reset_peak <- function() {
  tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE)
}

# Evaluates `expr` and returns its value with the wall seconds it took and
# the process's peak resident bytes above its resident size just before.
measured <- function(expr) {
  invisible(gc())
  reset <- reset_peak()
  before <- status_kb("VmRSS")
  started <- proc.time()[["elapsed"]]
  value <- expr
  seconds <- proc.time()[["elapsed"]] - started
  peak <- status_kb("VmHWM")
  list(value = value, seconds = seconds,
       peak_bytes = if (reset) (peak - before) * 1024 else NA_real_,
       baseline_bytes = before * 1024)
}

# Whether learn_dag() takes a setting (a newer library may, an older not).
has_setting <- function(name) name %in% names(formals(quillet::learn_dag))

# Runs `script` (a file of this folder) as `Rscript script case ARGS
# out=FILE` in a fresh process and returns the list the case saved to FILE,
# or list(outcome = "killed"/"failed"/"timed out", status, tail of its
# output) when it saved none.  `cap_bytes`: the most address space the
# process may take (prlimit --as; an allocation beyond it fails inside the
# process instead of the kernel killing it or anything else); `seconds`:
# the most wall time before it is killed.
run_case <- function(script, args, cap_bytes = NULL, seconds = NULL, env = character()) {
  out <- tempfile("case-", fileext = ".rds")
  log <- tempfile("case-", fileext = ".log")
  on.exit(unlink(c(out, log)))
  rscript <- file.path(R.home("bin"), "Rscript")
  command <- c(if (!is.null(cap_bytes)) c("prlimit", sprintf("--as=%.0f", cap_bytes)),
               if (!is.null(seconds)) c("timeout", "--signal=KILL", sprintf("%.0f", seconds)),
               rscript, "--vanilla", file.path(bench_dir(), script), "case",
               paste0(names(args), "=", unlist(args)), paste0("out=", out))
  env <- c("OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1", "MKL_NUM_THREADS=1",
           paste0("QUILLET_LIB=", if (is.null(bench_lib())) "" else bench_lib()), env)
  status <- system2("env", c(env, shQuote(command)), stdout = log, stderr = log)
  if (file.exists(out)) return(readRDS(out))
  tail_lines <- if (file.exists(log)) utils::tail(readLines(log, warn = FALSE), 5) else ""
  outcome <- if (status %in% c(137L, 9L)) {
    if (!is.null(seconds)) "killed (time limit or the kernel)" else "killed"
  } else "failed"
  list(outcome = outcome, status = status, message = paste(tail_lines, collapse = " | "))
}

# The arguments a case was started with, as a named list of strings.
case_arguments <- function() {
  argv <- commandArgs(trailingOnly = TRUE)
  argv <- argv[argv != "case"]
  kv <- regmatches(argv, regexpr("=", argv), invert = TRUE)
  stats::setNames(lapply(kv, `[`, 2), vapply(kv, `[`, "", 1))
}

is_case <- function() identical(commandArgs(trailingOnly = TRUE)[1], "case")

# Options of a figure script: --name value.
bench_option <- function(name, default) {
  argv <- commandArgs(trailingOnly = TRUE)
  at <- match(paste0("--", name), argv)
  if (is.na(at)) default else argv[at + 1]
}
bench_flag <- function(name) paste0("--", name) %in% commandArgs(trailingOnly = TRUE)

# The header of a section of bench/RESULTS.md: the machine, its load now,
# R, and the commit of the library measured.
machine_header <- function(title, command) {
  load <- paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
  commit <- Sys.getenv("QUILLET_COMMIT", "")
  if (!nzchar(commit)) {
    commit <- tryCatch(system2("git", c("-C", shQuote(bench_dir()), "rev-parse", "--short", "HEAD"),
                               stdout = TRUE, stderr = FALSE), error = function(e) "unknown")
    dirty <- tryCatch(length(system2("git", c("-C", shQuote(bench_dir()), "status",
                                             "--porcelain", "--untracked-files=no"),
                                     stdout = TRUE, stderr = FALSE)) > 0, error = function(e) FALSE)
    if (dirty) commit <- paste0(commit, " (with uncommitted changes)")
  }
  c(sprintf("## %s UTC: %s", format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"), title), "",
    sprintf(paste("Machine: %d cores, shared; load average at the start %s. %s, one thread per",
                  "process unless a case says otherwise."),
            parallel::detectCores(), load, R.version.string),
    sprintf("Library: commit %s. Command: `%s`.", paste(commit, collapse = ""), command), "")
}

load_now <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")

# A data frame as a Markdown table.
markdown_table <- function(df) {
  cells <- lapply(df, function(col) if (is.numeric(col)) format_number(col) else as.character(col))
  c(paste0("| ", paste(names(df), collapse = " | "), " |"),
    paste0("|", paste(ifelse(vapply(df, is.numeric, TRUE), "---:", "---"), collapse = "|"), "|"),
    paste0("| ", do.call(paste, c(unname(cells), sep = " | ")), " |"))
}

format_number <- function(x) {
  ifelse(is.na(x), "-", ifelse(abs(x) >= 100 | x == round(x),
                              formatC(x, format = "f", digits = 0, big.mark = ","),
                              formatC(x, format = "f", digits = 2)))
}

# Prints `lines` and, with --append, appends them to bench/RESULTS.md.
report_section <- function(lines) {
  writeLines(lines)
  if (bench_flag("append")) {
    file <- file.path(bench_dir(), "RESULTS.md")
    cat(c("", lines), file = file, sep = "\n", append = TRUE)
    message("appended to ", file)
  }
}

megabytes <- function(bytes) bytes / 2^20
