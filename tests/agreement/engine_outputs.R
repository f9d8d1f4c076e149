# Writes the outputs of both learning routines on the agreement cases, and of
# the R functions on a table of settings (every method, both scorers, the
# constraints, restarts, weighted moves, bootstraps, the penalties, the order
# search over candidate lists), to an RDS file, so that two builds can be
# compared bit for bit:
#   Rscript tests/agreement/engine_outputs.R LIB OUT.rds [CASES]
#   Rscript tests/agreement/engine_outputs.R --compare A.rds B.rds
# with LIB the R library holding the build to run (CASES agreement cases,
# default 200).  The comparison names every output that differs.
args <- commandArgs(trailingOnly = TRUE)
if (args[1] == "--compare") {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  differ <- character()
  for (part in union(names(a), names(b))) {
    keys <- union(names(a[[part]]), names(b[[part]]))
    for (k in keys) {
      if (!identical(a[[part]][[k]], b[[part]][[k]])) differ <- c(differ, paste0(part, "/", k))
    }
    cat(part, ": ", length(keys), " outputs\n", sep = "")
  }
  if (length(differ)) {
    cat("differ:", differ, sep = "\n  ")
    quit(status = 1)
  }
  cat("all identical\n")
  quit(status = 0)
}
library(quillet, lib.loc = args[1])
root <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  normalizePath(file.path(dirname(f), "..", ".."))
})
source(file.path(root, "tests", "testthat", "helper-learn.R"))
source(file.path(root, "tests", "testthat", "helper-agreement.R"))
cases <- if (length(args) >= 3) as.integer(args[3]) else 200L

routine_outputs <- function(routine) {
  out <- lapply(seq_len(cases), function(id) {
    case <- agreement_case(id)
    set.seed(id)
    do.call(learn_call, c(case$args, routine = routine))
  })
  stats::setNames(out, paste0("case", seq_len(cases)))
}

# A network's outputs without its timings.
strip <- function(fit) {
  search <- fit$search
  if (is.list(search) || is.numeric(search)) search <- search[!grepl("seconds", names(search))]
  orders <- fit$orders
  orders$seconds <- NULL
  c(unclass(fit)[c("adjacency", "history", "node_score", "score", "stop_reason", "method")],
    list(search = search, orders = orders))
}

r_outputs <- function() {
  set.seed(7)
  x <- agreement_data(12, 300)
  colnames(x) <- paste0("v", 1:12)
  wide <- agreement_data(40, 200)
  colnames(wide) <- paste0("w", 1:40)
  # Beyond 64 nodes the order search runs over candidate lists.
  big <- agreement_data(80, 300)
  colnames(big) <- paste0("b", 1:80)
  white <- data.frame(from = "v1", to = "v2")
  black <- data.frame(from = c("v3", "v4"), to = c("v5", "v6"))
  settings <- list(
    climb = list(x, method = "climb"),
    climb_given = list(x, method = "climb", order = "given"),
    climb_lists = list(x, method = "climb", whitelist = white, blacklist = black),
    climb_start = list(x, method = "climb", start = data.frame(from = "v7", to = "v8")),
    climb_restarts = list(x, method = "climb", restarts = 4L, perturb = 3L, orders = 2L),
    climb_temperature = list(x, method = "climb", temperature = 2, orders = 2L),
    climb_ebic = list(wide, method = "climb", penalty = "ebic", max_parents = 3L),
    climb_multiple = list(wide, method = "climb", penalty = 2, orders = 3L),
    climb_loglik = list(x[, 1:6], method = "climb", score = "loglik"),
    climb_standardize = list(x, method = "climb", standardize = TRUE, threshold = 1),
    climb_offset = list(x + 1e8, method = "climb", restarts = 2L, perturb = 2L),
    order = list(x, method = "order"),
    order_wide = list(wide, method = "order", max_parents = 4L),
    order_listed = list(big, method = "order"),
    order_listed_rules = list(big, method = "order", orders = 3L, max_parents = 3L,
                              whitelist = data.frame(from = "b1", to = "b2"),
                              blacklist = data.frame(from = "b3", to = "b4")),
    exact = list(x, method = "exact"),
    exact_lists = list(x, method = "exact", whitelist = white, blacklist = black,
                       max_parents = 2L))
  out <- list()
  for (scorer in c("statistics", "rows")) {
    options(quillet.scorer = scorer)
    for (name in names(settings)) {
      set.seed(11)
      fit <- suppressWarnings(do.call(learn_dag, c(settings[[name]], progress = FALSE)))
      out[[paste(scorer, name, sep = "/")]] <- list(fit = strip(fit), stream = runif(1))
    }
    set.seed(12)
    boot <- bootstrap_dags(x, replicates = 4, method = "climb", progress = FALSE)
    out[[paste(scorer, "bootstrap", sep = "/")]] <- list(boot = unclass(boot)$dags,
                                                        stream = runif(1))
  }
  options(quillet.scorer = NULL)
  out$score_dag <- score_dag(data.frame(from = "v1", to = "v2"), x)
  out
}

saveRDS(list(score_interf = routine_outputs("score_interf"),
             score_suffstat = routine_outputs("score_suffstat"),
             r = r_outputs()), args[2])
