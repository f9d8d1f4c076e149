# Runs tests/testthat against the package installed in QUILLET_LIB and fails
# the process on any failure or error.
lib <- Sys.getenv("QUILLET_LIB", ".lib")
.libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages({
  library(testthat)
  library(quillet)
})
res <- as.data.frame(test_dir("tests/testthat", reporter = "summary",
                              stop_on_failure = FALSE, load_package = "none"))
failed <- sum(res$failed) + sum(res$error)
passed <- sum(res$nb) - sum(res$failed) - sum(res$skipped)
cat(sprintf("R: %d passed, %d failed\n", passed, failed))
if (failed > 0 || nrow(res) == 0) quit(status = 1)
