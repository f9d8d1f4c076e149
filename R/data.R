#' Simulated ecology data and the network it was drawn from
#'
#' `ecology` holds 400 observations of seven variables drawn from a known
#' linear Gaussian network, `ecology_truth`. Each variable is an intercept
#' plus the sum of its parents times the arc coefficients plus independent
#' normal noise. Sunlight and soil moisture both drive plant growth (a
#' v-structure), so a search that learns from the data alone can recover the
#' directions of those two arcs and of the arcs below plant growth, but not
#' the direction of the rainfall -> soil moisture -> fungi chain: every
#' orientation of it without a new v-structure fits the data equally well.
#' The same data is in `system.file("extdata", "ecology.csv", package =
#' "quillet")`. The script that simulated both is `scripts/simulate-example.R`
#' in the source repository.
#'
#' @format `ecology`: a data frame with 400 rows and the numeric columns
#'   `rainfall`, `sunlight`, `soil_moisture`, `fungi`, `plant_growth`,
#'   `herbivores` and `predators`.
#'
#'   `ecology_truth`: a data frame of the six true arcs, one per row, with
#'   the `from` and `to` node names and the `coefficient` of the parent in
#'   the equation of the child. The noise standard deviations are 8 (rainfall),
#'   2 (sunlight), 3 (soil moisture, fungi, plant growth), 2 (herbivores) and
#'   1.5 (predators).
#' @examples
#' ecology_truth
#' fit <- learn_dag(ecology)
#' fit
#' # The coefficients of the true network, recovered by least squares
#' coef(lm(plant_growth ~ soil_moisture + sunlight, data = ecology))
#' @name ecology
#' @aliases ecology_truth
#' @docType data
#' @keywords datasets
NULL
