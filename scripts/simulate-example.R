# Simulates the bundled example data from its true network and writes
#   data/ecology.rda        the data frame `ecology` (400 rows, 7 columns)
#   data/ecology_truth.rda  the true network `ecology_truth` (from, to, coefficient)
#   inst/extdata/ecology.csv  the same data as a CSV file
# Run from the package root:  Rscript scripts/simulate-example.R
# The network is a linear Gaussian one: every variable is an intercept plus a
# weighted sum of its parents plus independent normal noise.  Rainfall feeds
# soil moisture, which feeds fungi and, with sunlight, plant growth; plants
# feed herbivores, which feed predators.  Sunlight -> plant growth <-
# soil moisture is a v-structure, so those two arcs and the arcs below plant
# growth are compelled, while the data cannot tell the direction of the
# rainfall -> soil moisture -> fungi chain.

nodes <- c("rainfall", "sunlight", "soil_moisture", "fungi", "plant_growth",
           "herbivores", "predators")
truth <- data.frame(
  from = c("rainfall", "soil_moisture", "soil_moisture", "sunlight", "plant_growth",
           "herbivores"),
  to = c("soil_moisture", "fungi", "plant_growth", "plant_growth", "herbivores",
         "predators"),
  coefficient = c(0.6, 0.8, 0.5, 1.2, 0.5, 0.4),
  stringsAsFactors = FALSE)
intercept <- c(rainfall = 40, sunlight = 10, soil_moisture = 2, fungi = 5,
               plant_growth = 1, herbivores = 2, predators = 1)
noise_sd <- c(rainfall = 8, sunlight = 2, soil_moisture = 3, fungi = 3,
              plant_growth = 3, herbivores = 2, predators = 1.5)

simulate <- function(n) {
  x <- matrix(0, n, length(nodes), dimnames = list(NULL, nodes))
  # `nodes` is a topological order of the network: parents come first.
  for (node in nodes) {
    arcs <- truth[truth$to == node, ]
    signal <- if (nrow(arcs)) x[, arcs$from, drop = FALSE] %*% arcs$coefficient else 0
    x[, node] <- intercept[[node]] + signal + stats::rnorm(n, sd = noise_sd[[node]])
  }
  as.data.frame(round(x, 4))
}

set.seed(20240611)
ecology <- simulate(400)
ecology_truth <- truth
dir.create("data", showWarnings = FALSE)
save(ecology, file = "data/ecology.rda", compress = "xz", version = 2)
save(ecology_truth, file = "data/ecology_truth.rda", compress = "xz", version = 2)
utils::write.csv(ecology, "inst/extdata/ecology.csv", row.names = FALSE)
cat("wrote", nrow(ecology), "rows of", ncol(ecology), "variables and",
    nrow(ecology_truth), "true arcs\n")
