# The main example: learns the bundled ecology network (the exact optimum of
# the score, and the hill climbing beside it), bootstraps it, builds the
# consensus, compares both with the true network the data was simulated from,
# and draws the consensus against the truth; then learns again with a tenth
# of the values missing, queries the fitted network, intervenes on it and
# estimates causal effects.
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

cat("\n== the same learn with a tenth of the values missing (structural EM)\n")
holes <- as.matrix(data)
set.seed(3)
holes[sample(length(holes), length(holes) / 10)] <- NA
learned_em <- learn_dag(holes)
print(learned_em)
print(learned_em$missing$trace, row.names = FALSE)
print(compare_dags(learned_em, fit))
fit_em <- fit_dag(learned_em, holes)
cat(sprintf("EM fit: %d iterations, observed-data log-likelihood %.3f\n",
            fit_em$em$iterations, as.numeric(logLik(fit_em))))

cat("\n== queries of the true network fitted to the data\n")
truth <- fit_dag(ecology_truth, data)
cat("plant growth and herbivores given sunlight 12 and rainfall 90:\n")
print(conditional(truth, c("plant_growth", "herbivores"), given = c(sunlight = 12, rainfall = 90)))
p_growth <- probability(truth, list(plant_growth = c(30, Inf)), given = list(sunlight = c(12, Inf)))
cat(sprintf("P(plant growth > 30 | sunlight > 12) = %.4f (%s)\n", p_growth,
            attr(p_growth, "method")))

cat("\n== an intervention: soil moisture set to 40, against observing it at 40\n")
watered <- intervene(truth, c(soil_moisture = 40))
print(rbind(`do(soil_moisture = 40)` = conditional(watered, c("rainfall", "plant_growth"))$mean,
            `given soil_moisture = 40` = conditional(truth, c("rainfall", "plant_growth"),
                                                     given = c(soil_moisture = 40))$mean))

cat("\n== total causal effects of rainfall in the true network (path sums)\n")
print(causal_effect(truth, "rainfall", c("soil_moisture", "plant_growth", "herbivores")))
cat("\n== and of soil moisture over the learned equivalence class (IDA)\n")
print(causal_effect(cpdag(fit), "soil_moisture", c("rainfall", "plant_growth"), data))
