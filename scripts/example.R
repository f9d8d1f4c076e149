# The main example: learns the bundled ecology network (the exact optimum of
# the score, and the hill climbing beside it), bootstraps it, builds the
# consensus, compares both with the true network the data was simulated from,
# and draws the consensus against the truth.
#   Rscript scripts/example.R [output.png]
.libPaths(c(Sys.getenv("QUILLET_LIB"), .libPaths()))
library(quillet)
args <- commandArgs(trailingOnly = TRUE)
png_path <- if (length(args)) args[1] else file.path("build", "example", "consensus-vs-truth.png")

data <- ecology
cat("== data:", nrow(data), "observations of", ncol(data), "variables,",
    "simulated from a network of", nrow(ecology_truth), "arcs\n")
print(ecology_truth[, c("from", "to")], row.names = FALSE)

cat("\n== the best network the score allows (seven nodes: the exact search)\n")
fit <- learn_dag(data)
print(fit)
cat("\n== one hill climb in the column order, for comparison\n")
print(learn_dag(data, method = "climb", order = "given"))
truth_score <- score_dag(ecology_truth, data)
cat(sprintf("score of the true network on this data: %.4f (lower is better)\n",
            truth_score$score))

cat("\n== learned network against the truth\n")
print(compare_dags(fit, ecology_truth))

replicates <- 100
cat("\n==", replicates, "bootstrap networks, each the exact optimum on its resample\n")
set.seed(2)
# A progress bar on a terminal; written to a file it would be noise.
show_progress <- isatty(stdout())
run <- function() bootstrap_dags(data, replicates = replicates, progress = show_progress)
boot <- if (show_progress && requireNamespace("progressr", quietly = TRUE)) {
  options(progressr.enable = TRUE)
  progressr::handlers("txtprogressbar")
  progressr::with_progress(run())
} else {
  run()
}

cat("\n== how strongly the bootstrap networks support each pair\n")
# Directions are counted over each network's equivalence class, so a direction
# the data cannot decide shows as undecided rather than as a learned habit.
print(boot, n = 8)

cat("\n== consensus of the bootstrap networks, counted over their equivalence classes\n")
consensus <- consensus_dag(boot, threshold = 0.5, cpdag = TRUE)
print(consensus)

cat("\n== consensus against the truth\n")
comparison <- compare_dags(consensus, ecology_truth)
print(comparison)

dir.create(dirname(png_path), recursive = TRUE, showWarnings = FALSE)
grDevices::png(png_path, width = 1400, height = 700, res = 110)
plot(comparison, main = c("true network", paste("consensus of", replicates, "bootstrap networks")))
invisible(grDevices::dev.off())
cat("\nwrote the plot of the consensus against the truth to",
    normalizePath(png_path), "\n")
