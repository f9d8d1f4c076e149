# Quality and time of the order search (src/order) on simulated Gaussian DAGs.
#
#   Rscript bench/order.R [--part small|large|time|all] [--seeds 3] [--workers 4] [--report]
#                         [--small default,1:5,16:5,64:0] [--large default,2:0]
#                         [--out bench/RESULTS.md] [--raw build/bench/order]
#
# A setting is `orders:branches` or `orders:branches:pool` of the order search
# (see R/order_search.R; without a pool, its default), or `default` for the
# defaults order_dag() picks from p; tucks are on.
#
# small: p = 10 to 20, n = 50 to 5000, against the exact optimum of the BIC
#   score from a plain subset dynamic programme (bench/exact_dp.c, built here
#   with R CMD SHLIB and checked first against brute force over every DAG at
#   p = 4 and 5): the share of sets where the order search alone reaches the
#   optimum's score, its mean gap, and the SHD between its equivalence class
#   and the optimum's, for each number of start orders.
# large: p = 100 and 200, n = 1000 and 5000: the excess of the score over the
#   true graph's, of the plain hill climbing in the given order and of the
#   order search without and with the polish (the hill climbing started from
#   its DAG), and the SHD to the true class.
# time: one learn at p = 1000, n = 5000 (stable order, order search with the
#   chosen number of orders, polish), on one core, alone.
#
# Families (expected in-degree 2, columns shuffled): `unit`, noise sd 1 and
# weights of size 0.5 to 2; `scaled`, noise sd per node from 0.3 to 3,
# weights of size 0.2 to 1, columns standardised.  The columns are put in the
# stable order (`partial`) before the order search, as learn_dag() does.
# --report writes the small and large tables again from the figures an
# earlier run left in --raw.  QUILLET_LIB names the library quillet is loaded from (default .lib),
# QUILLET_COMMIT the commit (for the header).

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
part <- option("part", "all")
n_seeds <- as.integer(option("seeds", "3"))
workers <- as.integer(option("workers", "4"))
small_settings <- strsplit(option("small", "default,1:5,16:5,64:0"), ",")[[1]]
large_settings <- strsplit(option("large", "default,2:0"), ",")[[1]]
out_md <- option("out", "bench/RESULTS.md")
raw_dir <- option("raw", "build/bench/order")
dir.create(raw_dir, recursive = TRUE, showWarnings = FALSE)

# ---- simulation -------------------------------------------------------------

simulate_family <- function(p, n, family, seed) {
  set.seed(seed)
  causal <- sample(p)
  adj <- matrix(0L, p, p)
  x <- matrix(0, n, p)
  range <- if (family == "unit") c(0.5, 2) else c(0.2, 1)
  for (k in seq_len(p)) {
    j <- causal[k]
    earlier <- causal[seq_len(k - 1)]
    parents <- earlier[runif(k - 1) < 4 / (p - 1)]
    w <- sample(c(-1, 1), length(parents), TRUE) * runif(length(parents), range[1], range[2])
    adj[parents, j] <- 1L
    sd <- if (family == "unit") 1 else runif(1, 0.3, 3)
    x[, j] <- x[, parents, drop = FALSE] %*% w + rnorm(n, sd = sd)
  }
  if (family == "scaled") x <- scale(x)
  # Columns in an order unrelated to the causal one, named after their place.
  shuffle <- sample(p)
  x <- x[, shuffle, drop = FALSE]
  adj <- adj[shuffle, shuffle]
  nodes <- paste0("X", seq_len(p))
  dimnames(adj) <- list(nodes, nodes)
  colnames(x) <- nodes
  attributes(x)[c("scaled:center", "scaled:scale")] <- NULL
  list(data = x, adj = adj)
}

# ---- the exact optimum ------------------------------------------------------

dp_lib <- file.path(raw_dir, "exact_dp.so")
local({
  src <- file.path(raw_dir, "exact_dp.c")
  file.copy("bench/exact_dp.c", src, overwrite = TRUE)
  if (system2("R", c("CMD", "SHLIB", "-o", dp_lib, src), stdout = FALSE) != 0) stop("exact_dp did not build")
})
dyn.load(dp_lib)

exact_optimum <- function(x, max_parents = -1L) {
  n <- nrow(x)
  p <- ncol(x)
  s <- crossprod(sweep(x, 2, colMeans(x)))
  out <- .C("exact_dp", as.integer(p), as.double(s), as.double(n), as.double(seq(0, p - 1) * log(n)),
            as.integer(max_parents), integer(p * p), 0L, adj = integer(p * p), score = 0)
  matrix(out$adj, p, p, dimnames = list(colnames(x), colnames(x)))
}

score_of <- function(x, adj) sum(quillet:::graph_node_scores(x, adj, 1L))

# The DP against brute force over every DAG at p = 4 and 5: every node's
# score on every parent set from lm(), every acyclic graph summed.
check_dp <- function() {
  for (p in 4:5) for (seed in 1:3) {
    sim <- simulate_family(p, 60, if (seed %% 2) "unit" else "scaled", seed)
    x <- sim$data
    n <- nrow(x)
    node_fit <- matrix(0, p, 2^p)
    for (v in seq_len(p)) for (m in 0:(2^p - 1)) {
      parents <- which(bitwAnd(m, 2^(seq_len(p) - 1)) > 0)
      if (v %in% parents) next
      rss <- sum(stats::lm.fit(cbind(1, x[, parents, drop = FALSE]), x[, v])$residuals^2)
      node_fit[v, m + 1] <- n * log(rss / n) + length(parents) * log(n)
    }
    best <- Inf
    up <- which(upper.tri(diag(p)), arr.ind = TRUE)
    for (code in 0:(3^nrow(up) - 1)) {
      # Each node pair: no arc, the arc up, or the arc down.
      adj <- matrix(0L, p, p, dimnames = list(colnames(x), colnames(x)))
      digits <- code %/% 3^(seq_len(nrow(up)) - 1) %% 3
      adj[up[digits == 1, , drop = FALSE]] <- 1L
      adj[up[digits == 2, 2:1, drop = FALSE]] <- 1L
      if (!is.null(quillet:::find_cycle(adj))) next
      total <- sum(vapply(seq_len(p), function(v) node_fit[v, sum(2^(which(adj[, v] == 1L) - 1)) + 1], 0))
      best <- min(best, total)
    }
    dp <- score_of(x, exact_optimum(x))
    if (abs(dp - best) > 1e-6 * abs(best)) stop("the DP's optimum ", dp, " is not the brute force's ", best)
  }
  invisible(TRUE)
}

# The columns in the stable order learn_dag() puts them in.
stable <- function(x) {
  prepared <- quillet:::prepare_data(x)
  on.exit(quillet:::release_prepared(prepared))
  r <- quillet:::prepared_correlation(prepared)
  stable_order <- quillet:::stable_node_order
  first <- if ("singular" %in% names(formals(stable_order))) {
    stable_order(colnames(x), "partial", r, singular = nrow(x) <= ncol(x))
  } else {
    stable_order(colnames(x), "partial", r)
  }
  x[, first, drop = FALSE]
}

# The order search with a setting `orders:branches[:pool]` or `default`.
# (Libraries before the parent pools take no `pool`: the bench runs on them
# with two-part settings and `default`.)
search_with <- function(x, setting) {
  if (setting == "default") return(quillet:::order_dag(x))
  k <- as.integer(strsplit(setting, ":")[[1]])
  if (length(k) > 2) return(quillet:::order_dag(x, orders = k[1], branches = k[2], pool = k[3]))
  quillet:::order_dag(x, orders = k[1], branches = k[2])
}
has_pools <- exists("default_pool", envir = asNamespace("quillet"), inherits = FALSE)
setting_label <- function(setting, p = NULL) {
  if (setting == "default") {
    if (is.null(p)) return("defaults")
    pool <- if (has_pools) sprintf(", pools of %d", quillet:::default_pool(p)) else ""
    return(sprintf("defaults (%d orders, %d branches%s)", quillet:::default_search_orders(p),
                   quillet:::default_branches(p), pool))
  }
  k <- as.integer(strsplit(setting, ":")[[1]])
  if (length(k) > 2) return(sprintf("%d orders, %d branches, pools of %d", k[1], k[2], k[3]))
  sprintf("%d orders, %d branches", k[1], k[2])
}

# The plain hill climb, one search in the given order (learn_dag()
# chooses its method itself where it has a `method`).
plain_climb <- function(x) {
  if ("method" %in% names(formals(learn_dag))) return(learn_dag(x, method = "climb", order = "given", orders = 1))
  learn_dag(x, order = "given", orders = 1)
}

# The hill climbing of the package started from `adj` (the polish).
polish <- function(x, adj) {
  args <- quillet:::search_arguments(x, NULL, NULL, adj, "bic", FALSE, 0, 1e-6, NULL, NULL)
  on.exit(quillet:::release_prepared(args$prepared))
  quillet:::new_dag(args, quillet:::run_learn(args))
}

fmt <- function(x, d = 1) formatC(x, format = "f", digits = d, big.mark = "")
machine <- function() {
  cores <- parallel::detectCores()
  load <- tryCatch(readLines("/proc/loadavg")[1], error = function(e) "?")
  sprintf("Machine: %d cores, shared; load average at the start %s. %s, one thread per search.",
          cores, paste(strsplit(load, " ")[[1]][1:3], collapse = " "), R.version.string)
}

# ---- small p: against the optimum -------------------------------------------

run_small <- function() {
  check_dp()
  jobs <- list()
  for (p in c(10L, 12L, 14L, 16L, 18L, 20L)) for (n in c(50L, 200L, 1000L, 5000L))
    for (family in c("unit", "scaled")) for (seed in seq_len(n_seeds))
      jobs[[length(jobs) + 1]] <- list(p = p, n = n, family = family, seed = 100L * p + seed)
  jobs <- jobs[order(-vapply(jobs, function(j) j$p, 0))]
  one <- function(job) {
    sim <- simulate_family(job$p, job$n, job$family, job$seed)
    x <- stable(sim$data)
    t_dp <- system.time(opt <- exact_optimum(x))[["elapsed"]]
    optimum <- score_of(x, opt)
    rows <- lapply(small_settings, function(k) {
      t <- system.time(fit <- search_with(x, k))[["elapsed"]]
      score <- score_of(x, fit$adjacency)
      data.frame(p = job$p, n = job$n, family = job$family, seed = job$seed, setting = k,
                 gap = score - optimum, reached = score <= optimum + 1e-6 * (1 + abs(optimum)) * 1e-3,
                 shd = compare_dags(fit$adjacency, opt)$shd, seconds = t, dp_seconds = t_dp,
                 truth_shd = compare_dags(opt, sim$adj[colnames(x), colnames(x)])$shd)
    })
    do.call(rbind, rows)
  }
  res <- mclapply(jobs, one, mc.cores = workers, mc.preschedule = FALSE)
  bad <- vapply(res, inherits, logical(1), "try-error")
  if (any(bad)) stop(unique(unlist(res[bad])))
  raw <- do.call(rbind, res)
  utils::write.table(raw, file.path(raw_dir, "small.tsv"), sep = "\t", quote = FALSE, row.names = FALSE)
  raw
}

report_small <- function(raw) {
  lines <- c("Order search alone (no polish) against the exact optimum of the BIC score (plain subset",
             sprintf("DP, checked against brute force over every DAG at p = 4 and 5): p = 10 to 20, n = 50 to 5000, both families, %d seeds each (%d sets).",
                     n_seeds, nrow(raw) / length(small_settings)),
             "reached = share of sets where the order search's score is the optimum's (within 1e-9 relative);",
             "gap = mean score above the optimum; SHD = mean structural Hamming distance between the",
             "equivalence classes of the order search's DAG and the optimum's; time = mean seconds of the search.",
             sprintf("The defaults take, at p = 10 and 20: %s; %s.", setting_label("default", 10),
                     setting_label("default", 20)),
             "", "| setting | sets | reached | gap | SHD | largest SHD | time s |", "|---|---:|---:|---:|---:|---:|---:|")
  for (k in small_settings) {
    d <- raw[raw$setting == k, ]
    lines <- c(lines, sprintf("| %s | %d | %s%% | %s | %s | %d | %s |", setting_label(k), nrow(d), fmt(100 * mean(d$reached)),
                              fmt(mean(d$gap), 3), fmt(mean(d$shd), 2), max(d$shd), fmt(mean(d$seconds), 4)))
  }
  lines <- c(lines, "", sprintf("By size and family, %s:", setting_label(small_settings[1])), "",
             "| p | family | reached | gap | SHD | time s | DP time s |", "|---:|---|---:|---:|---:|---:|---:|")
  d <- raw[raw$setting == small_settings[1], ]
  for (p in sort(unique(d$p))) for (family in c("unit", "scaled")) {
    e <- d[d$p == p & d$family == family, ]
    lines <- c(lines, sprintf("| %d | %s | %s%% | %s | %s | %s | %s |", p, family, fmt(100 * mean(e$reached)),
                              fmt(mean(e$gap), 3), fmt(mean(e$shd), 2), fmt(mean(e$seconds), 4),
                              fmt(mean(e$dp_seconds), 2)))
  }
  lines <- c(lines, "", sprintf("By n, %s, with the SHD between the optimum's class and the true one:",
                                setting_label(small_settings[1])), "",
             "| n | reached | gap | SHD | optimum's SHD to the truth |", "|---:|---:|---:|---:|---:|")
  for (n in sort(unique(d$n))) {
    e <- d[d$n == n, ]
    lines <- c(lines, sprintf("| %d | %s%% | %s | %s | %s |", n, fmt(100 * mean(e$reached)), fmt(mean(e$gap), 3),
                              fmt(mean(e$shd), 2), fmt(mean(e$truth_shd), 2)))
  }
  c(lines, "")
}

# ---- large p: against the truth ---------------------------------------------

run_large <- function() {
  jobs <- list()
  for (p in c(100L, 200L)) for (n in c(1000L, 5000L)) for (family in c("unit", "scaled"))
    for (seed in seq_len(n_seeds)) jobs[[length(jobs) + 1]] <- list(p = p, n = n, family = family, seed = 7000L + 10L * p + seed)
  jobs <- jobs[order(-vapply(jobs, function(j) j$p * j$n, 0))]
  one <- function(job) {
    sim <- simulate_family(job$p, job$n, job$family, job$seed)
    x <- sim$data
    truth <- score_of(x, sim$adj)
    row <- function(method, adj, seconds, extra = list()) {
      data.frame(p = job$p, n = job$n, family = job$family, seed = job$seed, method = method,
                 excess = score_of(x, adj) - truth, shd = compare_dags(adj, sim$adj)$shd,
                 seconds = seconds)
    }
    t_climb <- system.time(climb <- plain_climb(x))[["elapsed"]]
    out <- list(row("climb, given order", climb$adjacency, t_climb))
    xs <- stable(x)
    for (k in large_settings) {
      t_o <- system.time(fit <- search_with(xs, k))[["elapsed"]]
      adj <- fit$adjacency[colnames(x), colnames(x)]
      t_p <- system.time(pol <- polish(xs, fit$adjacency))[["elapsed"]]
      label <- setting_label(k, job$p)
      out[[length(out) + 1]] <- row(paste("order,", label), adj, t_o)
      out[[length(out) + 1]] <- row(paste("order,", label, "+ polish"),
                                    pol$adjacency[colnames(x), colnames(x)], t_o + t_p)
    }
    do.call(rbind, out)
  }
  res <- mclapply(jobs, one, mc.cores = workers, mc.preschedule = FALSE)
  bad <- vapply(res, inherits, logical(1), "try-error")
  if (any(bad)) stop(unique(unlist(res[bad])))
  raw <- do.call(rbind, res)
  utils::write.table(raw, file.path(raw_dir, "large.tsv"), sep = "\t", quote = FALSE, row.names = FALSE)
  raw
}

report_large <- function(raw) {
  lines <- c(sprintf("p = 100 and 200, n = 1000 and 5000, both families, %d seeds each: excess = mean score minus the", n_seeds),
             "true graph's (negative: better than the truth); ratio = the mean excess over the climb's mean excess",
             "in the same group; SHD to the true class; time = mean seconds (the polish's included).", "")
  for (p in sort(unique(raw$p))) for (n in sort(unique(raw$n))) for (family in c("unit", "scaled")) {
    d <- raw[raw$p == p & raw$n == n & raw$family == family, ]
    methods <- unique(d$method)
    base <- mean(d$excess[d$method == "climb, given order"])
    lines <- c(lines, sprintf("p = %d, n = %d, family %s:", p, n, family), "",
               "| method | excess | ratio | SHD | time s |", "|---|---:|---:|---:|---:|")
    for (m in methods) {
      e <- d[d$method == m, ]
      lines <- c(lines, sprintf("| %s | %s | %s | %s | %s |", m, fmt(mean(e$excess)),
                                fmt(mean(e$excess) / base, 3), fmt(mean(e$shd), 1), fmt(mean(e$seconds), 2)))
    }
    lines <- c(lines, "")
  }
  c(lines, "")
}

# ---- p = 1000: time --------------------------------------------------------

run_time <- function() {
  sim <- simulate_family(1000L, 5000L, "unit", 9001L)
  x <- sim$data
  t0 <- proc.time()[["elapsed"]]
  xs <- stable(x)
  t1 <- proc.time()[["elapsed"]]
  fit <- quillet:::order_dag(xs)
  t2 <- proc.time()[["elapsed"]]
  pol <- polish(xs, fit$adjacency)
  t3 <- proc.time()[["elapsed"]]
  truth <- score_of(x, sim$adj)
  climb_t <- system.time(climb <- plain_climb(x))[["elapsed"]]
  # One default learn as users call it (where learn_dag() chooses its method).
  learn_line <- if ("method" %in% names(formals(learn_dag))) {
    t_learn <- system.time(learned <- learn_dag(x))[["elapsed"]]
    sprintf("One default learn_dag(x) (method \"%s\"): %s s, excess %s, SHD to the true class %d.",
            learned$method, fmt(t_learn, 2), fmt(learned$score - truth), compare_dags(learned$adjacency, sim$adj)$shd)
  }
  c(sprintf("p = 1000, n = 5000, family unit, one core, %s: stable order %s s, order search %s s (%d passes, %d moves, %d tucks, %s lookups, %s families scored, %s tree nodes), polish %s s; total %s s.",
            setting_label("default", 1000),
            fmt(t1 - t0, 2), fmt(t2 - t1, 2), as.integer(fit$passes), as.integer(fit$moves), as.integer(fit$tucks),
            format(fit$lookups, big.mark = ","), format(fit$families, big.mark = ","),
            format(fit$tree_nodes, big.mark = ","), fmt(t3 - t2, 2), fmt(t3 - t0, 2)),
    sprintf("Excess over the true graph's score: order search %s, polished %s; the climb in the given order %s (%s s). SHD to the true class: %d, %d and %d.",
            fmt(score_of(xs, fit$adjacency) - truth), fmt(pol$score - truth), fmt(climb$score - truth),
            fmt(climb_t, 2), compare_dags(fit$adjacency, sim$adj)$shd, compare_dags(pol$adjacency, sim$adj)$shd,
            compare_dags(climb$adjacency, sim$adj)$shd),
    learn_line, "")
}

# ---- run --------------------------------------------------------------------

started <- Sys.time()
header <- machine()
body <- character()
again <- "--report" %in% commandArgs(trailingOnly = TRUE)
read_raw <- function(name) utils::read.delim(file.path(raw_dir, name), stringsAsFactors = FALSE)
if (part %in% c("small", "all"))
  body <- c(body, report_small(if (again) read_raw("small.tsv") else run_small()))
if (part %in% c("large", "all"))
  body <- c(body, report_large(if (again) read_raw("large.tsv") else run_large()))
if (part %in% c("time", "all")) body <- c(body, run_time())
lines <- c(sprintf("## %s: The order search (%s)", format(started, "%Y-%m-%d %H:%M UTC", tz = "UTC"), part), "",
           header, sprintf("Library: commit %s. Command: `Rscript bench/order.R %s`.",
                           Sys.getenv("QUILLET_COMMIT", "unknown"),
                           paste(commandArgs(trailingOnly = TRUE), collapse = " ")), "", body)
writeLines(lines)
cat(paste0("\n", paste(lines, collapse = "\n")), file = out_md, append = TRUE)
