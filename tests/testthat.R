# Runs the R suite under R CMD check.
library(testthat)
library(quillet)

test_check("quillet")
