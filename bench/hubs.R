# The default learn on hub-heavy networks (bench/simulate_hubs.R): its BIC
# score against the true graph's score on the same data, with time and peak
# memory, each learn in a fresh R process.
#
#   Rscript bench/hubs.R [--p 200,500] [--n 1000] [--seeds 1,2,3,4,5]
#                        [--settings default,climb] [--workers 1] [--cap-gb 6]
#                        [--append]
#
# Settings: `default` is learn_dag(data); `orders=K` the default with K start
# orders of the order search; `climb` one hill climb in the columns' order
# (method = "climb", order = "given", orders = 1), for scale.  excess = score
# minus the true graph's score (negative: the learned graph scores better
# than the truth); SHD between the learned and the true equivalence classes.
# --workers runs that many cases at once (their times then share the
# machine); --cap-gb caps each learn's address space (prlimit --as: beyond
# it an allocation fails inside R and the case is reported as failed, so
# that several start orders at p = 500, which take over 12 GB on some
# libraries, cannot put the machine at risk); --append adds the tables to bench/RESULTS.md.  QUILLET_LIB names
# the library (default .lib), QUILLET_COMMIT the commit for the header.

local({
  here <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  source(file.path(dirname(here[1]), "measure.R"))
})

setting_arguments <- function(setting) {
  if (setting == "default") return(list())
  if (setting == "climb") return(list(method = "climb", order = "given", orders = 1L))
  if (grepl("^orders=[0-9]+$", setting)) return(list(orders = as.integer(sub("orders=", "", setting))))
  stop("unknown setting ", setting)
}

if (is_case()) {
  a <- case_arguments()
  load_quillet()
  source(file.path(bench_dir(), "simulate_hubs.R"))
  sim <- simulate_hub_dag(as.integer(a$p), as.integer(a$n), as.integer(a$seed))
  data <- sim$data
  args <- c(list(data), setting_arguments(a$setting), list(progress = FALSE))
  got <- measured(do.call(learn_dag, args))
  fit <- got$value
  truth <- score_dag(sim$adjacency, data)$score
  starts <- if (!is.null(fit$search$starts)) fit$search$starts else NA
  saveRDS(list(outcome = "done", p = as.integer(a$p), n = as.integer(a$n),
               seed = as.integer(a$seed), setting = a$setting,
               method = if (is.null(fit$method)) "climb" else fit$method, starts = starts,
               score = fit$score, truth = truth, excess = fit$score - truth,
               arcs = nrow(fit$arcs), true_arcs = sum(sim$adjacency),
               shd = compare_dags(fit, sim$adjacency)$shd, seconds = got$seconds,
               peak_mb = megabytes(got$peak_bytes)), a$out)
  quit(status = 0)
}

ps <- as.integer(strsplit(bench_option("p", "200,500"), ",")[[1]])
n <- as.integer(bench_option("n", "1000"))
seeds <- as.integer(strsplit(bench_option("seeds", "1,2,3,4,5"), ",")[[1]])
settings <- strsplit(bench_option("settings", "default,climb"), ",")[[1]]
workers <- as.integer(bench_option("workers", "1"))
cap <- as.numeric(bench_option("cap-gb", "6")) * 2^30
command <- paste(c("Rscript bench/hubs.R", commandArgs(trailingOnly = TRUE)), collapse = " ")
header <- machine_header("The default learn on hub-heavy networks (bench/hubs.R)", command)

cases <- expand.grid(seed = seeds, setting = settings, p = ps, stringsAsFactors = FALSE)
run_one <- function(k) {
  case <- cases[k, ]
  r <- run_case("hubs.R", list(p = case$p, n = n, seed = case$seed, setting = case$setting),
                cap_bytes = cap)
  if (!identical(r$outcome, "done")) {
    r <- c(list(p = case$p, n = n, seed = case$seed, setting = case$setting), r)
  }
  r
}
results <- parallel::mclapply(seq_len(nrow(cases)), run_one, mc.cores = workers,
                              mc.preschedule = FALSE)
field <- function(r, name) if (is.null(r[[name]])) NA else r[[name]]
table <- do.call(rbind, lapply(results, function(r) data.frame(
  p = r$p, seed = r$seed, setting = r$setting, method = field(r, "method"),
  starts = field(r, "starts"), `true arcs` = field(r, "true_arcs"), arcs = field(r, "arcs"),
  `true score` = field(r, "truth"), excess = field(r, "excess"), SHD = field(r, "shd"),
  `time s` = field(r, "seconds"), `peak MB` = field(r, "peak_mb"),
  outcome = field(r, "outcome"), message = field(r, "message"), check.names = FALSE, stringsAsFactors = FALSE)))

summary_lines <- character()
for (p in ps) for (s in settings) {
  rows <- table[table$p == p & table$setting == s & table$outcome == "done", ]
  if (!nrow(rows)) next
  summary_lines <- c(summary_lines, sprintf(
    "- p = %d, %s: below the true graph's score on %d of %d sets; excess %s to %s (mean %s); time %.2f to %.2f s (mean %.2f); peak %.0f MB at most.",
    p, s, sum(rows$excess < 0), nrow(rows), format_number(min(rows$excess)),
    format_number(max(rows$excess)), format_number(mean(rows$excess)), min(rows$`time s`),
    max(rows$`time s`), mean(rows$`time s`), max(rows$`peak MB`)))
}
failed <- table[table$outcome != "done", ]
report_section(c(header,
  sprintf(paste("Hub-heavy networks (bench/simulate_hubs.R: preferential attachment, 1 to 4",
                "parents per new node, weights up to 1.5, noise sd 0.5 to 2, columns",
                "unstandardised and shuffled), n = %d, each learn in a fresh process; load at",
                "the end %s."), n, load_now()), "",
  summary_lines, if (nrow(failed)) sprintf("- %d case(s) did not finish within the cap of %.0f GB: %s",
                                          nrow(failed), cap / 2^30,
                                          paste(unique(failed$message), collapse = "; ")),
  "", markdown_table(table[, !(names(table) %in% c("outcome", "message"))])))
