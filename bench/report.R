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
# Columns that tables of earlier runs lack.
for (col in c("setting", "stop")) if (is.null(runs[[col]])) runs[[col]] <- "-"
for (col in c("checks_seconds", "search_seconds", "result_seconds", "pass_seconds",
              "replicate_seconds")) if (is.null(runs[[col]])) runs[[col]] <- NA

mb <- function(kb) sprintf("%.1f", kb / 1024)
setting_text <- ifelse(runs$setting == "-", "",
                       ifelse(runs$setting == "ebic", ", ebic", paste0(", max_parents=", runs$setting)))
runs$case <- ifelse(runs$kind == "learn",
                    sprintf("learn p=%d n=%s%s", runs$p, format(runs$n, big.mark = ",",
                                                                 scientific = FALSE, trim = TRUE),
                            setting_text),
                    sprintf("%d replicates p=%d n=%d, %s", runs$replicates, runs$p, runs$n,
                            ifelse(runs$workers > 0, paste(runs$workers, "workers"), "serial")))
above_kb <- runs$peak_kb - runs$baseline_kb
na_dash <- function(x) ifelse(is.na(x), "-", x)
secs <- function(x) na_dash(ifelse(is.na(x), NA, sprintf("%.3f", x)))
rows <- data.frame(
  case = runs$case,
  library = sprintf("%s (%s)", runs$label, runs$commit),
  path = runs$path,
  seconds = sprintf("%.3f", runs$seconds),
  split = ifelse(is.na(runs$search_seconds), "-",
                 sprintf("%.3f / %.3f / %.3f", runs$checks_seconds, runs$search_seconds,
                         runs$result_seconds)),
  pass = secs(runs$pass_seconds),
  replicate = secs(runs$replicate_seconds),
  repeats = runs$reps,
  moves = na_dash(runs$moves),
  arcs = ifelse(runs$kind == "learn", sprintf("%d", round(runs$arcs)), sprintf("%.1f", runs$arcs)),
  stop = gsub("_", " ", runs$stop),
  peak_mb = mb(above_kb),
  per_data = sprintf("%.2f", above_kb * 1024 / runs$data_bytes),
  per_p2 = sprintf("%.1f", above_kb * 1024 / runs$p^2),
  heap_mb = mb(runs$r_heap_peak_kb),
  process_mb = mb(runs$process_maxrss_kb),
  stringsAsFactors = FALSE)
header <- c("case", "library", "path", "time (s)", "checks / search / result (s)",
            "one statistics pass (s)", "per replicate (s)", "repeats", "moves", "arcs", "stopped",
            "peak above baseline (MB)", "x data", "bytes / p²", "R heap peak (MB)",
            "process max RSS (MB)")
md <- c(paste0("| ", paste(header, collapse = " | "), " |"),
        paste0("|", paste(rep("---", length(header)), collapse = "|"), "|"),
        apply(rows, 1, function(r) paste0("| ", paste(r, collapse = " | "), " |")))

# Targets, for each library and learning path.
run_of <- function(lab, path, kind, p, n, workers = 0, setting = "-") {
  hit <- runs[runs$label == lab & runs$path == path & runs$kind == kind & runs$p == p &
                runs$n == n & runs$workers == workers & runs$setting == setting, , drop = FALSE]
  if (!nrow(hit)) NULL else hit[1, ]
}
target <- function(what, row, value, ok) {
  paste0(what, ": ", if (is.null(row) || is.na(ok)) "not measured" else
    paste0(value, ", ", if (ok) "met" else "missed"))
}
above <- function(r) (r$peak_kb - r$baseline_kb) * 1024
targets <- character(0)
for (combo in unique(paste(runs$label, runs$path, sep = "\r"))) {
  lab <- strsplit(combo, "\r")[[1]][1]
  path <- strsplit(combo, "\r")[[1]][2]
  a <- run_of(lab, path, "learn", 100, 1000)
  b <- run_of(lab, path, "learn", 100, 20000)
  k <- run_of(lab, path, "learn", 1000, 5000)
  f <- run_of(lab, path, "learn", 5000, 10000)
  t <- run_of(lab, path, "learn", 10000, 20000)
  m <- run_of(lab, path, "learn", 100, 1e7)
  w <- run_of(lab, path, "boot", 500, 1000, 4)
  h3 <- run_of(lab, path, "learn", 2000, 500, setting = "3")
  he <- run_of(lab, path, "learn", 2000, 500, setting = "ebic")
  lines <- c(
    target("p=1000, n=5000 learn <= 1.5 s", k, sprintf("%.3f s", k$seconds), k$seconds <= 1.5),
    target("p=5000, n=10000 learn <= 60 s", f, sprintf("%.1f s", f$seconds), f$seconds <= 60),
    target("p=10000, n=20000 learn <= 300 s within 8 GB", t,
           sprintf("%.1f s, %.2f GB", t$seconds, above(t) / 2^30),
           t$seconds <= 300 && above(t) <= 8 * 2^30),
    target("p=100, n=10^7 learn <= 3x one statistics pass", m,
           sprintf("%.2f s = %.2fx %.2f s", m$seconds, m$seconds / m$pass_seconds, m$pass_seconds),
           m$seconds <= 3 * m$pass_seconds),
    target("p=100, n=20000 learn <= 2x the n=1000 learn", b,
           sprintf("%.3f s = %.2fx", b$seconds, b$seconds / a$seconds), b$seconds <= 2 * a$seconds),
    target("p=5000 peak above baseline <= 40 bytes per p^2", f,
           sprintf("%.1f bytes per p^2", above(f) / 5000^2), above(f) <= 40 * 5000^2),
    target("p=100, n=10^7 peak above baseline <= a quarter of the data", m,
           sprintf("%.3f x the data", above(m) / m$data_bytes), above(m) <= m$data_bytes / 4),
    target("100 replicates p=500, n=1000 on 4 workers <= 10 s", w,
           sprintf("%.2f s", w$seconds), w$seconds <= 10),
    target("p=2000, n=500, max_parents=3 ends well before its step limit", h3,
           sprintf("%s moves, %s", h3$moves, gsub("_", " ", h3$stop)),
           h3$stop == "local_optimum" && h3$moves < 0.5 * 10 * 2000),
    target("p=2000, n=500, ebic ends well before its step limit", he,
           sprintf("%s moves, %s", he$moves, gsub("_", " ", he$stop)),
           he$stop == "local_optimum" && he$moves < 0.5 * 10 * 2000))
  # A serial replicate beside a learn of the same size.
  for (i in which(runs$label == lab & runs$path == path & runs$kind == "boot" & runs$workers == 0)) {
    learn <- run_of(lab, path, "learn", runs$p[i], runs$n[i])
    if (is.null(learn)) next
    lines <- c(lines, sprintf("cost of a replicate, p=%d, n=%d: %.3f s = %.2fx a learn (%.3f s)",
                              runs$p[i], runs$n[i], runs$replicate_seconds[i],
                              runs$replicate_seconds[i] / learn$seconds, learn$seconds))
  }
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
