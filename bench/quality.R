# How close the learning methods come to the best graph the score allows.
#
#   Rscript bench/quality.R [--small 10,12,14,16,18,20] [--small-n 50,200,1000,5000]
#                           [--large 50:1000,100:1000,100:5000,200:1000,200:5000,1000:5000]
#                           [--seeds 4] [--large-seeds 3] [--workers 6]
#                           [--out bench/QUALITY.md] [--raw build/bench/quality.tsv] [--report]
#
# Small networks (p up to 20): every data set is learned by the exact search,
# whose graph is the optimum of the score (the least BIC among all DAGs), and
# by every other method; the table gives how often each method reaches the
# optimum's score, its mean gap to it, and the structural Hamming distance
# (SHD) between its equivalence class and the optimum's.  Large networks
# (p = 50 to 1000), where no optimum can be computed: the excess of each
# method's score over the true graph's score, and the SHD between its class
# and the true class.
#
# Two families of simulated Gaussian DAGs, expected in-degree 2 over a random
# causal order, columns named V1..Vp in an order unrelated to it:
#   unit    noise sd 1, arc weights of size 0.5 to 2 (random sign);
#   scaled  noise sd per node from 0.3 to 3, weights of size 0.2 to 1, the
#           columns standardised afterwards.
# The data sets run in parallel (one process per worker), every search in
# them single-threaded.  QUILLET_LIB names the library quillet is loaded
# from (default .lib), QUILLET_COMMIT the commit it was built from.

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
numbers <- function(x) as.integer(strsplit(x, ",")[[1]])
small_p <- numbers(option("small", "10,12,14,16,18,20"))
small_n <- numbers(option("small-n", "50,200,1000,5000"))
large <- lapply(strsplit(strsplit(option("large",
                                         "50:1000,100:1000,100:5000,200:1000,200:5000,1000:5000"),
                                  ",")[[1]], ":"), as.integer)
if (identical(option("large", ""), "none")) large <- list()
n_seeds <- as.integer(option("seeds", "4"))
large_seeds <- as.integer(option("large-seeds", "3"))
workers <- as.integer(option("workers", "6"))
out_md <- option("out", "bench/QUALITY.md")
out_raw <- option("raw", "build/bench/quality.tsv")
families <- c("unit", "scaled")

simulate_family <- function(p, n, family, seed) {
  set.seed(seed)
  causal <- sample(p)
  adj <- matrix(0L, p, p)
  x <- matrix(0, n, p)
  size <- if (family == "unit") c(0.5, 2) else c(0.2, 1)
  for (k in seq_len(p)) {
    j <- causal[k]
    earlier <- causal[seq_len(k - 1)]
    parents <- earlier[runif(k - 1) < min(1, 4 / (p - 1))]
    w <- sample(c(-1, 1), length(parents), TRUE) * runif(length(parents), size[1], size[2])
    adj[parents, j] <- 1L
    sd <- if (family == "unit") 1 else runif(1, 0.3, 3)
    x[, j] <- x[, parents, drop = FALSE] %*% w + rnorm(n, sd = sd)
  }
  if (family == "scaled") x <- scale(x)
  nodes <- paste0("V", seq_len(p))
  dimnames(adj) <- list(nodes, nodes)
  x <- x[, , drop = FALSE]
  dimnames(x) <- list(NULL, nodes)
  list(data = x, adj = adj)
}

# The order search without the hill climbing that polishes its result, from
# the same stable order and start orders as learn_dag(method = "order").
order_search_alone <- function(x) {
  prepared <- quillet:::prepare_data(x)
  on.exit(quillet:::release_prepared(prepared))
  nodes <- colnames(x)
  p <- ncol(x)
  first <- quillet:::stable_node_order(nodes, "partial", quillet:::prepared_correlation(prepared),
                                       singular = nrow(x) <= p)
  out <- quillet:::order_core(prepared, first, NULL, NULL, -1L,
                              list(kind = 1L, gamma = 0.5, multiplier = 1), 1e-6,
                              quillet:::default_search_orders(p), 1L,
                              quillet:::default_branches(p), TRUE)
  adj <- matrix(0L, p, p, dimnames = list(nodes, nodes))
  adj[first, first] <- out$adjacency
  list(adjacency = adj, score = score_dag(adj, x)$score)
}

# The methods compared.
methods <- list(
  `auto (default)` = function(x) learn_dag(x),
  order = function(x) learn_dag(x, method = "order"),
  `order search alone` = order_search_alone,
  `climb, partial order x 12` = function(x) learn_dag(x, method = "climb", order = "partial",
                                                      orders = 12),
  `climb, given order` = function(x) learn_dag(x, method = "climb", order = "given"),
  `climb, 20 restarts` = function(x) {
    set.seed(1)
    learn_dag(x, method = "climb", order = "given", restarts = 20, perturb = 3)
  })

run_set <- function(job) {
  sim <- simulate_family(job$p, job$n, job$family, job$seed)
  x <- sim$data
  rows <- list()
  record <- function(name, adj, score, seconds) {
    rows[[length(rows) + 1]] <<- data.frame(
      suite = job$suite, p = job$p, n = job$n, family = job$family, seed = job$seed,
      method = name, score = score, seconds = seconds,
      shd_truth = compare_dags(adj, sim$adj)$shd, stringsAsFactors = FALSE)
    adj
  }
  truth_score <- score_dag(sim$adj, x)$score
  record("true graph", sim$adj, truth_score, NA_real_)
  reference <- NULL
  if (job$suite == "small") {
    seconds <- system.time(opt <- learn_dag(x, method = "exact"))[["elapsed"]]
    reference <- record("exact", opt$adjacency, opt$score, seconds)
  }
  for (name in names(methods)) {
    seconds <- system.time(fit <- methods[[name]](x))[["elapsed"]]
    record(name, fit$adjacency, fit$score, seconds)
    if (!is.null(reference)) {
      rows[[length(rows)]]$shd_optimum <- compare_dags(fit$adjacency, reference)$shd
    }
  }
  out <- do.call(rbind, lapply(rows, function(r) {
    if (is.null(r$shd_optimum)) r$shd_optimum <- if (identical(r$method, "exact")) 0 else NA_real_
    r
  }))
  out
}

report_only <- "--report" %in% commandArgs(trailingOnly = TRUE)
meta_file <- paste0(out_raw, ".meta.rds")
if (!report_only) {
  jobs <- list()
  for (p in small_p) for (n in small_n) for (family in families) for (seed in seq_len(n_seeds)) {
    jobs[[length(jobs) + 1]] <- list(suite = "small", p = p, n = n, family = family,
                                     seed = 1000L * p + 10L * seed + (family == "scaled"))
  }
  for (size in large) for (family in families) for (seed in seq_len(large_seeds)) {
    jobs[[length(jobs) + 1]] <- list(suite = "large", p = size[1], n = size[2], family = family,
                                     seed = 100000L + 1000L * size[1] + 10L * seed +
                                       (family == "scaled"))
  }
  jobs <- jobs[order(-vapply(jobs, function(j) j$p^2 * j$n, 0))]
  started <- Sys.time()
  results <- mclapply(jobs, function(j) tryCatch(run_set(j), error = function(e) {
    structure(conditionMessage(e), class = "try-error")
  }), mc.cores = workers, mc.preschedule = FALSE)
  failed <- vapply(results, inherits, logical(1), "try-error")
  if (any(failed)) stop("data sets failed: ", paste(unique(unlist(results[failed])), collapse = "; "))
  raw <- do.call(rbind, results)
  dir.create(dirname(out_raw), recursive = TRUE, showWarnings = FALSE)
  utils::write.table(raw, out_raw, sep = "\t", quote = FALSE, row.names = FALSE)
  meta <- list(started = started, wall = as.numeric(difftime(Sys.time(), started, units = "mins")),
               commit = Sys.getenv("QUILLET_COMMIT", "unknown"), workers = workers,
               seeds = n_seeds, large_seeds = large_seeds)
  saveRDS(meta, meta_file)
} else {
  raw <- utils::read.delim(out_raw, stringsAsFactors = FALSE)
  meta <- readRDS(meta_file)
}

fmt <- function(x, d = 1) ifelse(is.na(x), "", formatC(x, format = "f", digits = d, big.mark = ""))
method_names <- c("exact", names(methods))
lines <- c(
  "# The best graph the score allows",
  "",
  sprintf("Measured %s on commit %s in one sitting (%.0f minutes, %d workers, each search single-threaded).",
          format(meta$started, "%Y-%m-%d %H:%M UTC", tz = "UTC"), meta$commit, meta$wall,
          meta$workers),
  "Command: `Rscript bench/quality.R` (defaults in the script header).",
  "",
  "Simulated Gaussian DAGs, expected in-degree 2 over a random causal order, columns named in",
  "an order unrelated to it.  Family `unit`: noise sd 1, weights of size 0.5 to 2.  Family",
  "`scaled`: noise sd per node from 0.3 to 3, weights of size 0.2 to 1, columns standardised.",
  "")

small <- raw[raw$suite == "small", ]
if (nrow(small)) {
  key <- paste(small$p, small$n, small$family, small$seed)
  opt <- small[small$method == "exact", ]
  small$optimum <- opt$score[match(key, paste(opt$p, opt$n, opt$family, opt$seed))]
  small$gap <- small$score - small$optimum
  # Reaching the optimum: the same score up to the rounding of a sum of p node
  # scores (the tolerance of the searches' comparisons, 1e-6, per node).
  small$reached <- small$gap <= 1e-6 * small$p
  lines <- c(lines, "## Against the exact optimum (p up to 20)", "",
             sprintf("%d data sets per p (%s observations, both families, %d seeds each).",
                     length(unique(key[small$p == small_p[1]])), paste(small_n, collapse = ", "),
                     meta$seeds), "",
             "reached = share of data sets where the method's score equals the optimum's (within",
             "1e-6 per node); gap = mean score above the optimum (lower is better, BIC units); SHD =",
             "mean structural Hamming distance between the method's equivalence class and the",
             "optimum's; time = mean seconds of one call.", "",
             "| method | p | reached | gap | SHD to optimum | SHD to truth | time s |",
             "|---|---:|---:|---:|---:|---:|---:|")
  for (m in method_names) for (p in sort(unique(small$p))) {
    d <- small[small$method == m & small$p == p, ]
    if (!nrow(d)) next
    lines <- c(lines, sprintf("| %s | %d | %s | %s | %s | %s | %s |", m, p, fmt(100 * mean(d$reached), 0),
                              fmt(mean(d$gap), 2), fmt(mean(d$shd_optimum), 2),
                              fmt(mean(d$shd_truth), 1), fmt(mean(d$seconds), 3)))
  }
  lines <- c(lines, "", "By family and n (all p pooled):", "",
             "| method | family | n | reached | gap | SHD to optimum |", "|---|---|---:|---:|---:|---:|")
  for (m in method_names) for (f in families) for (n in sort(unique(small$n))) {
    d <- small[small$method == m & small$family == f & small$n == n, ]
    if (!nrow(d)) next
    lines <- c(lines, sprintf("| %s | %s | %d | %s | %s | %s |", m, f, n, fmt(100 * mean(d$reached), 0),
                              fmt(mean(d$gap), 2), fmt(mean(d$shd_optimum), 2)))
  }
  lines <- c(lines, "")
}

big <- raw[raw$suite == "large", ]
if (nrow(big)) {
  key <- paste(big$p, big$n, big$family, big$seed)
  tr <- big[big$method == "true graph", ]
  big$excess <- big$score - tr$score[match(key, paste(tr$p, tr$n, tr$family, tr$seed))]
  lines <- c(lines, "## Against the true graph (p = 50 to 1000)", "",
             sprintf("%d seeds per size and family.  excess = mean score above the true graph's",
                     meta$large_seeds),
             "score (negative: the method found a better-scoring graph than the truth); SHD = mean",
             "distance between the method's equivalence class and the true class; ratio = the",
             "method's mean excess over that of the climb in the given order.", "",
             "| p | n | family | method | excess | ratio | SHD to truth | time s |",
             "|---:|---:|---|---|---:|---:|---:|---:|")
  for (size in unique(lapply(seq_len(nrow(big)), function(i) c(big$p[i], big$n[i])))) {
    for (f in families) {
      sel <- big$p == size[1] & big$n == size[2] & big$family == f
      base <- mean(big$excess[sel & big$method == "climb, given order"])
      for (m in names(methods)) {
        d <- big[sel & big$method == m, ]
        if (!nrow(d)) next
        lines <- c(lines, sprintf("| %d | %d | %s | %s | %s | %s | %s | %s |", size[1], size[2], f, m,
                                  fmt(mean(d$excess)), fmt(mean(d$excess) / base, 3),
                                  fmt(mean(d$shd_truth), 1), fmt(mean(d$seconds), 2)))
      }
    }
  }
  lines <- c(lines, "")
}
writeLines(lines)
writeLines(lines, out_md)
