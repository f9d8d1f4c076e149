# The full agreement suite of the two learning routines: every case of
# helper-agreement.R learned with score_interf (rows) and score_suffstat
# (cross-products) under the same seed, histories compared move by move.
#   Rscript tests/agreement/run.R [LIB] [CASES] [TOL]
# Prints one row per case and a summary; a difference is listed with the
# first history row where the two disagree.  TOL replaces every case's
# tolerance (default: the cases' own, 1e-6).
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[1] else NULL
library(quillet, lib.loc = lib)
root <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  normalizePath(file.path(dirname(f), "..", ".."))
})
source(file.path(root, "tests", "testthat", "helper-learn.R"))
source(file.path(root, "tests", "testthat", "helper-oracle.R"))
source(file.path(root, "tests", "testthat", "helper-agreement.R"))
cases <- if (length(args) >= 2) as.integer(args[2]) else 60L
tol <- if (length(args) >= 3) as.numeric(args[3]) else NULL
table <- do.call(rbind, lapply(seq_len(cases), function(id) {
  case <- agreement_case(id)
  if (!is.null(tol)) case$args$tol <- tol
  agreement_compare(case)
}))
options(width = 200)
print(table, row.names = FALSE)
cat("\ncases:", nrow(table), " same history:", sum(table$same_history),
    " same graph:", sum(table$same_graph),
    " largest step-delta gap:", format(max(table$delta_gap), digits = 3),
    " largest relative gap:", format(max(table$relative_gap), digits = 3), "\n")
