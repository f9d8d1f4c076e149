# Turns the measurements of bench/run.sh into a markdown table, prints it and
# appends it to the results file with the machine, the date, the commits and
# the targets.
#   Rscript bench/report.R table=TSV started=TEXT load=TEXT title=TEXT results=FILE
argv <- commandArgs(trailingOnly = TRUE)
opt <- list()
for (a in argv) {
  kv <- regmatches(a, regexpr("=", a), invert = TRUE)[[1]]
  opt[[kv[1]]] <- if (length(kv) > 1) kv[2] else ""
}
runs <- utils::read.delim(opt$table, stringsAsFactors = FALSE,
                          colClasses = c(label = "character", commit = "character"))

mb <- function(kb) sprintf("%.1f", kb / 1024)
runs$case <- ifelse(runs$kind == "learn",
                    sprintf("learn p=%d n=%d", runs$p, runs$n),
                    sprintf("%d replicates p=%d n=%d, %s", runs$replicates, runs$p, runs$n,
                            ifelse(runs$workers > 0, paste(runs$workers, "workers"), "serial")))
bound_bytes <- 48 * runs$p^2 + runs$data_bytes
above_kb <- runs$peak_kb - runs$baseline_kb
na_dash <- function(x) ifelse(is.na(x), "-", x)
rows <- data.frame(
  case = runs$case,
  library = sprintf("%s (%s)", runs$label, runs$commit),
  path = runs$path,
  seconds = sprintf("%.3f", runs$seconds),
  repeats = runs$reps,
  moves = na_dash(runs$moves),
  arcs = ifelse(runs$kind == "learn", sprintf("%d", round(runs$arcs)), sprintf("%.1f", runs$arcs)),
  regressions = na_dash(ifelse(is.na(runs$dposv_calls) | runs$kind != "learn", NA,
                               trimws(format(runs$dposv_calls, big.mark = ",", scientific = FALSE)))),
  peak_mb = mb(above_kb),
  heap_mb = if (is.null(runs$r_heap_peak_kb)) "-" else mb(runs$r_heap_peak_kb),
  bound_mb = sprintf("%.1f", bound_bytes / 2^20),
  process_mb = mb(runs$process_maxrss_kb),
  stringsAsFactors = FALSE)
header <- c("case", "library", "path", "time (s)", "repeats", "moves", "arcs",
            "dposv_ calls", "peak above baseline (MB)", "R heap peak (MB)", "48·p²+data (MB)",
            "process max RSS (MB)")
md <- c(paste0("| ", paste(header, collapse = " | "), " |"),
        paste0("|", paste(rep("---", length(header)), collapse = "|"), "|"),
        apply(rows, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))

# Targets, for each library and learning path.
seconds_of <- function(lab, path, kind, p, n, workers = 0) {
  hit <- runs[runs$label == lab & runs$path == path & runs$kind == kind & runs$p == p &
                runs$n == n & runs$workers == workers, , drop = FALSE]
  if (!nrow(hit)) list(s = NA, row = NULL) else list(s = hit$seconds[1], row = hit[1, ])
}
target <- function(what, value, ok) {
  paste0(what, ": ", if (is.na(ok)) "not measured" else paste0(value, ", ", if (ok) "met" else "missed"))
}
targets <- character(0)
for (combo in unique(paste(runs$label, runs$path, sep = "\r"))) {
  lab <- strsplit(combo, "\r")[[1]][1]
  path <- strsplit(combo, "\r")[[1]][2]
  a <- seconds_of(lab, path, "learn", 100, 1000)
  b <- seconds_of(lab, path, "learn", 100, 20000)
  cbig <- seconds_of(lab, path, "learn", 1000, 1000)
  s <- seconds_of(lab, path, "boot", 100, 1000, 0)
  w <- seconds_of(lab, path, "boot", 100, 1000, 4)
  mem_ok <- if (is.null(cbig$row)) NA else
    (cbig$row$peak_kb - cbig$row$baseline_kb) * 1024 <= 48 * 1000^2 + cbig$row$data_bytes
  big_mb <- if (is.null(cbig$row)) NA else (cbig$row$peak_kb - cbig$row$baseline_kb) / 1024
  lines <- c(
    target("p=100, n=1000 learn <= 0.05 s", sprintf("%.3f s", a$s), a$s <= 0.05),
    target("p=100, n=20000 learn <= 2x the n=1000 learn",
           sprintf("%.3f s = %.2fx", b$s, b$s / a$s), b$s <= 2 * a$s),
    target("p=1000, n=1000 learn <= 15 s", sprintf("%.3f s", cbig$s), cbig$s <= 15),
    target(sprintf("p=1000, n=1000 peak above baseline <= 48·p²+data = %.1f MB",
                   (48 * 1e6 + 8e6) / 2^20), sprintf("%.1f MB", big_mb), mem_ok),
    target("100 replicates serially <= 5 s", sprintf("%.3f s", s$s), s$s <= 5),
    target("100 replicates on 4 workers <= 0.35x serial",
           sprintf("%.3f s = %.2fx", w$s, w$s / s$s), w$s <= 0.35 * s$s))
  targets <- c(targets, sprintf("- %s, %s path:", lab, path), paste0("  - ", lines))
}

cpu <- sub(".*: ", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
libs <- unique(runs[, c("label", "commit")])
block <- c(
  sprintf("## %s%s", opt$started, if (nzchar(opt$title)) paste0(": ", opt$title) else ""),
  "",
  sprintf("Machine: %d cores (%s), shared; load average at the start %s. %s, one thread per learn.",
          parallel::detectCores(), cpu, opt$load, R.version.string),
  sprintf("Libraries: %s.", paste(sprintf("%s = commit %s", libs$label, libs$commit), collapse = ", ")),
  "",
  md, "", "Targets:", "", targets, "")
cat(block, sep = "\n")
if (nzchar(opt$results)) {
  if (!file.exists(opt$results)) stop("results file ", opt$results, " does not exist")
  cat(block, sep = "\n", file = opt$results, append = TRUE)
  cat("appended to", opt$results, "\n")
}
