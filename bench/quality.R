# Quality of learned graphs on simulated Gaussian DAGs with known truth.
#
#   Rscript bench/quality.R [--sizes 50:1000,100:1000,200:1000,50:200] [--seeds 20] [--report]
#                           [--workers 7] [--orders-stats strength,...,partial_desc]
#                           [--restart-stats strength,partial] [--out bench/QUALITY.md]
#                           [--raw build/bench/quality.tsv]
#
# Every data set is searched with each setting of learn_dag() below; the
# table gives, per size, family and column scaling, the mean and spread of
# the total score, its gap to the best score any setting found on the same
# data, the structural Hamming distance (SHD) between the equivalence classes
# of the learned and the true graph, true and false arcs, and the time of one
# call.  The data sets run in parallel (one process per worker), every search
# in them single-threaded.  QUILLET_LIB names the library quillet is loaded
# from (default: .lib), QUILLET_COMMIT the commit it was built from (for the
# table's header).  --report writes the table again from the figures an
# earlier run left in --raw.

suppressPackageStartupMessages(library(parallel))
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")
lib <- Sys.getenv("QUILLET_LIB", ".lib")
if (dir.exists(lib)) .libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(quillet))

option <- function(name, default) {
  argv <- commandArgs(trailingOnly = TRUE)
  at <- match(paste0("--", name), argv)
  if (is.na(at)) default else argv[at + 1]
}
sizes <- lapply(strsplit(strsplit(option("sizes", "50:1000,100:1000,200:1000,50:200"), ",")[[1]],
                         ":"), as.integer)
n_seeds <- as.integer(option("seeds", "20"))
workers <- as.integer(option("workers", "7"))
candidates <- c("strength", "strength_desc", "r2", "r2_desc", "partial", "partial_desc")
stats_for_orders <- strsplit(option("orders-stats", paste(candidates, collapse = ",")), ",")[[1]]
stats_for_restarts <- strsplit(option("restart-stats", "strength,partial"), ",")[[1]]
out_md <- option("out", "bench/QUALITY.md")
out_raw <- option("raw", "build/bench/quality.tsv")
families <- c("unit", "scaled")

# ---- simulation -------------------------------------------------------------

# A random DAG with two parents per node on average over a random causal
# order, and n observations of its linear Gaussian model.  "unit": noise sd 1,
# weights of size 0.5 to 1.5.  "scaled": a noise sd per node drawn from 0.3
# to 3 and weights of size 0.2 to 0.8, so that neither variances nor R^2 grow
# steadily along the causal order.  The columns are named V1..Vp in an order
# unrelated to the causal order.
simulate_dag <- function(p, n, family, seed) {
  set.seed(seed)
  causal <- sample(p)
  adj <- matrix(0L, p, p)
  weights <- matrix(0, p, p)
  x <- matrix(0, n, p)
  range <- if (family == "unit") c(0.5, 1.5) else c(0.2, 0.8)
  for (k in seq_len(p)) {
    j <- causal[k]
    earlier <- causal[seq_len(k - 1)]
    parents <- earlier[runif(k - 1) < 4 / (p - 1)]
    w <- sample(c(-1, 1), length(parents), TRUE) * runif(length(parents), range[1], range[2])
    adj[parents, j] <- 1L
    weights[parents, j] <- w
    sd <- if (family == "unit") 1 else runif(1, 0.3, 3)
    x[, j] <- x[, parents, drop = FALSE] %*% w + rnorm(n, sd = sd)
  }
  nodes <- paste0("V", seq_len(p))
  dimnames(adj) <- list(nodes, nodes)
  colnames(x) <- nodes
  list(data = x, adj = adj)
}

# ---- settings ---------------------------------------------------------------

# One call of learn_dag() per setting.  The runs of `orders = 12` also give
# the results of 3, 5, 8 and 10 orders: the first k orders of a call are those of a
# call with k orders (same seeds and permutations), so the best of the first
# k is what `orders = k` returns, and its time is the sum of their times.
settings <- c(
  list(given = list(order = "given")),
  stats::setNames(lapply(candidates, function(s) list(order = s, orders = 1)), candidates),
  list(`given, restarts 20` = list(order = "given", restarts = 20, perturb = 3),
       `given, restarts 100, perturb 5` = list(order = "given", restarts = 100, perturb = 5)))
for (stat in stats_for_orders) {
  settings[[paste0(stat, ", orders 12")]] <- list(order = stat, orders = 12)
}
for (stat in stats_for_restarts) {
  settings[[paste0(stat, ", orders 12, restarts 10")]] <-
    list(order = stat, orders = 12, restarts = 10, perturb = 3)
}

prefixes <- c(3L, 5L, 8L, 10L)

run_dataset <- function(job) {
  sim <- simulate_dag(job$p, job$n, job$family, job$seed)
  x <- if (job$standardised) scale(sim$data) else sim$data
  rows <- list()
  record <- function(name, fit, seconds) {
    cmp <- compare_dags(fit$adjacency, sim$adj)
    rows[[length(rows) + 1]] <<- data.frame(
      p = job$p, n = job$n, family = job$family, columns = if (job$standardised) "std" else "raw",
      seed = job$seed, setting = name, score = fit$score, shd = cmp$shd,
      true_arcs = cmp$counts[["true"]], reversed_arcs = cmp$counts[["reversed"]],
      false_arcs = cmp$counts[["false"]], seconds = seconds, stringsAsFactors = FALSE)
  }
  true_fit <- list(adjacency = sim$adj,
                   score = sum(quillet:::graph_node_scores(x, sim$adj, 1L)))
  record("true graph", true_fit, NA_real_)
  for (name in names(settings)) {
    s <- settings[[name]]
    set.seed(job$seed + 1000L)
    seconds <- system.time(fit <- do.call(learn_dag, c(list(x, backend = "sequential"), s)))[["elapsed"]]
    record(name, fit, seconds)
    k_all <- nrow(fit$orders)
    if (k_all > 1) {
      # The graph of order i alone: the columns in that order, searched as
      # given from the order's seed (the winner of all orders is `fit`).
      alone <- list()
      alone[[which(fit$orders$best)]] <- fit
      for (k in prefixes[prefixes < k_all]) {
        o <- fit$orders[seq_len(k), ]
        best <- quillet:::best_order(o$score, 1e-6)
        if (length(alone) < best || is.null(alone[[best]])) {
          set.seed(o$seed[best])
          a <- learn_dag(x[, o$nodes[[best]]], order = "given",
                         restarts = if (is.null(s$restarts)) 0 else s$restarts,
                         perturb = if (is.null(s$perturb)) 1 else s$perturb)
          a$adjacency <- a$adjacency[colnames(x), colnames(x)]
          stopifnot(abs(a$score - o$score[best]) < 1e-6 * abs(o$score[best]) + 1e-6)
          alone[[best]] <- a
        }
        record(sub("orders 12", paste("orders", k), name), alone[[best]], sum(o$seconds))
      }
    }
  }
  do.call(rbind, rows)
}

report_only <- "--report" %in% commandArgs(trailingOnly = TRUE)
meta_file <- paste0(out_raw, ".meta.rds")
if (!report_only) {
  jobs <- list()
  for (size in sizes) for (family in families) for (standardised in c(FALSE, TRUE)) {
    for (seed in seq_len(n_seeds)) {
      jobs[[length(jobs) + 1]] <- list(p = size[1], n = size[2], family = family,
                                       standardised = standardised, seed = seed)
    }
  }
  # Largest problems first, so the workers finish together.
  jobs <- jobs[order(-vapply(jobs, function(j) j$p * j$n, 0))]
  started <- Sys.time()
  results <- mclapply(jobs, run_dataset, mc.cores = workers, mc.preschedule = FALSE)
  failed <- vapply(results, inherits, logical(1), "try-error")
  if (any(failed)) stop("data sets failed: ", paste(unique(unlist(results[failed])), collapse = "; "))
  raw <- do.call(rbind, results)
  dir.create(dirname(out_raw), recursive = TRUE, showWarnings = FALSE)
  utils::write.table(raw, out_raw, sep = "\t", quote = FALSE, row.names = FALSE)
  meta <- list(started = started, wall = as.numeric(difftime(Sys.time(), started, units = "mins")),
               commit = Sys.getenv("QUILLET_COMMIT", "unknown"), workers = workers,
               seeds = n_seeds)
  saveRDS(meta, meta_file)
} else {
  # --report: the table again from the figures of an earlier run.
  raw <- utils::read.delim(out_raw, stringsAsFactors = FALSE)
  meta <- readRDS(meta_file)
}
started <- meta$started
wall <- meta$wall

# ---- table ------------------------------------------------------------------

# Gap: score minus the best score any setting found on the same data set, in
# percent of that best score on the raw columns (rescaling shifts every
# graph's score by the same constant, so the differences are the same on
# both scalings and the raw best gives one scale for both).
searched <- raw[raw$setting != "true graph", ]
key <- paste(searched$p, searched$n, searched$family, searched$seed, searched$columns)
best <- tapply(searched$score, key, min)
searched$best <- best[key]
raw_key <- paste(searched$p, searched$n, searched$family, searched$seed, "raw")
searched$gap <- 100 * (searched$score - searched$best) / abs(best[raw_key])
truth <- raw[raw$setting == "true graph", ]

setting_names <- unique(searched$setting)
base_setting <- sub("orders [0-9]+", "orders 12", setting_names)
n_orders <- suppressWarnings(as.numeric(sub(".*orders ([0-9]+).*", "\\1", setting_names)))
setting_names <- setting_names[order(match(base_setting, names(settings)),
                                     ifelse(is.na(n_orders), 0, n_orders))]
fmt <- function(x, d = 1) formatC(x, format = "f", digits = d, big.mark = "")
lines <- c(
  "# Quality of learned graphs",
  "",
  sprintf("Measured %s on commit %s in one sitting (%.0f minutes, %d workers, each search single-threaded).",
          format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC"),
          meta$commit, wall, meta$workers),
  "Command: `Rscript bench/quality.R` (defaults as in the script header; QUILLET_LIB names the library).",
  "The machine was shared with other work, so times compare best within one data set, whose",
  "settings all ran one after another in the same process.",
  "",
  sprintf("Simulated Gaussian DAGs, %d seeds per size and family, about two parents per node over a", meta$seeds),
  "random causal order, columns named in an order unrelated to it.  Family `unit`: noise sd 1,",
  "weights of size 0.5 to 1.5.  Family `scaled`: noise sd per node drawn from 0.3 to 3, weights",
  "of size 0.2 to 0.8.  Columns `raw` as simulated, `std` standardised (mean 0, sd 1).",
  "",
  "Columns: mean and sd of the total score (lower is better); gap = mean of (score - best",
  "score any setting found on the same data) in percent of that best on the raw columns;",
  "excess = the same difference in score units (the same on raw and standardised columns);",
  "`best` = share of data sets where the setting found that best; SHD = structural Hamming",
  "distance between the equivalence classes of the learned and the true DAG (missing, extra",
  "or differently oriented edges; `compare_dags()`); true / reversed / false = learned arcs",
  "in the true DAG in the same / the other direction / not in it; time = mean seconds of one",
  "learn_dag() call; x given = that time over the time of the search in the given order.",
  sprintf("The rows `orders 3` to `orders 10` are the first 3 to 10 orders of the `orders 12` runs (the first k orders of a call are exactly those of a call with k orders); their time is the sum of those orders' times."),
  "")
# Summary over all sizes and both families (raw columns; the standardised
# ones give the same graphs): excess relative to that of the given order in
# the same group, and time relative to the given order's.
raw_rows <- searched[searched$columns == "raw", ]
group <- paste(raw_rows$family, raw_rows$p, raw_rows$n)
given_rows <- raw_rows$setting == "given"
given_excess <- tapply(raw_rows$score[given_rows] - raw_rows$best[given_rows], group[given_rows], mean)
given_time <- tapply(raw_rows$seconds[given_rows], group[given_rows], mean)
per_group <- aggregate(cbind(excess = raw_rows$score - raw_rows$best, seconds = raw_rows$seconds,
                             gap = raw_rows$gap),
                       list(setting = raw_rows$setting, group = group, p = raw_rows$p,
                            family = raw_rows$family), mean)
per_group$relative <- per_group$excess / given_excess[per_group$group]
per_group$times <- per_group$seconds / given_time[per_group$group]
overall <- aggregate(cbind(relative, times) ~ setting, per_group, mean)
overall$max_times <- tapply(per_group$times, per_group$setting, max)[overall$setting]
large <- per_group[per_group$p == max(per_group$p), ]
overall$gap_unit <- large$gap[large$family == "unit"][match(overall$setting,
                                                            large$setting[large$family == "unit"])]
overall$gap_scaled <- large$gap[large$family == "scaled"][match(overall$setting,
                                                                large$setting[large$family == "scaled"])]
overall <- overall[order(overall$relative), ]
lines <- c(lines, "## Summary", "",
           paste("relative excess = mean over the", length(unique(group)), "size and family groups",
                 "(raw columns) of the setting's mean excess over the given order's; x given = mean",
                 "(and largest) over the groups of the time relative to the given order;",
                 sprintf("gap %% at p = %d as in the tables.", max(per_group$p))), "",
           sprintf("| setting | relative excess | x given | largest x given | gap %% p = %d unit | gap %% p = %d scaled |",
                   max(per_group$p), max(per_group$p)),
           "|---|---:|---:|---:|---:|---:|",
           sprintf("| %s | %s | %s | %s | %s | %s |", overall$setting, fmt(overall$relative, 3),
                   fmt(overall$times), fmt(overall$max_times), fmt(overall$gap_unit, 2),
                   fmt(overall$gap_scaled, 2)), "")
# The defaults of the installed learn_dag(), and how they fared.
default_order <- eval(formals(learn_dag)$order)
default_orders <- quillet:::check_orders(NULL, default_order)
default_restarts <- eval(formals(learn_dag)$restarts)
default_name <- paste0(default_order, if (default_orders > 1) paste0(", orders ", default_orders),
                       if (default_restarts > 0) paste0(", restarts ", default_restarts))
d <- overall[overall$setting == default_name, ]
g <- overall[overall$setting == "given", ]
if (nrow(d)) {
  lines <- c(lines, sprintf(paste("Defaults of learn_dag(): `order = \"%s\"`, `orders = %d`, `restarts = %d`",
                                  "(row `%s`): relative excess %s, %s x the time of the given order,",
                                  "gap at p = %d %s %% (unit) and %s %% (scaled), against %s %% and %s %% for",
                                  "the given order."),
                            default_order, default_orders, default_restarts, default_name,
                            fmt(d$relative, 3), fmt(d$times), max(per_group$p), fmt(d$gap_unit, 2),
                            fmt(d$gap_scaled, 2), fmt(g$gap_unit, 2), fmt(g$gap_scaled, 2)), "")
}
for (size in sizes) for (family in families) for (columns in c("raw", "std")) {
  sel <- searched$p == size[1] & searched$n == size[2] & searched$family == family &
    searched$columns == columns
  if (!any(sel)) next
  tr <- truth[truth$p == size[1] & truth$n == size[2] & truth$family == family &
                truth$columns == columns, ]
  lines <- c(lines, sprintf("## p = %d, n = %d, family %s, columns %s", size[1], size[2],
                            family, columns), "",
             sprintf("True graph: mean score %s, %s arcs.", fmt(mean(tr$score)),
                     fmt(mean(tr$true_arcs))), "",
             "| setting | score mean | score sd | gap % | excess | best | SHD | true | reversed | false | time s | x given |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
  given_time <- mean(searched$seconds[sel & searched$setting == "given"])
  for (name in setting_names) {
    d <- searched[sel & searched$setting == name, ]
    if (!nrow(d)) next
    lines <- c(lines, sprintf("| %s | %s | %s | %s | %s | %s | %s ± %s | %s | %s | %s | %s | %s |",
                              name, fmt(mean(d$score)), fmt(sd(d$score)), fmt(mean(d$gap), 2),
                              fmt(mean(d$score - d$best)), fmt(mean(d$score - d$best < 1e-6), 2),
                              fmt(mean(d$shd)), fmt(sd(d$shd)), fmt(mean(d$true_arcs)),
                              fmt(mean(d$reversed_arcs)), fmt(mean(d$false_arcs)),
                              fmt(mean(d$seconds), 2), fmt(mean(d$seconds) / given_time)))
  }
  lines <- c(lines, "")
}
writeLines(lines)
writeLines(lines, out_md)
