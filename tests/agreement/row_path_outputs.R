# Writes every output of score_interf on the agreement cases to an RDS file,
# so that two builds of the row path can be compared bit for bit:
#   Rscript tests/agreement/row_path_outputs.R LIB OUT.rds [CASES]
# with LIB the R library holding the build to run.
args <- commandArgs(trailingOnly = TRUE)
library(quillet, lib.loc = args[1])
root <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  normalizePath(file.path(dirname(f), "..", ".."))
})
source(file.path(root, "tests", "testthat", "helper-learn.R"))
source(file.path(root, "tests", "testthat", "helper-agreement.R"))
ids <- seq_len(if (length(args) >= 3) as.integer(args[3]) else 80)
outputs <- lapply(ids, function(id) {
  case <- agreement_case(id)
  set.seed(id)
  do.call(learn_call, case$args)
})
saveRDS(outputs, args[2])
