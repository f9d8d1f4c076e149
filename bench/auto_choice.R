# The automatic choice between the exact search and the order search: the
# exact search's estimate (time and memory, src/exact/estimate.cpp) against
# what it measures, and the order search's time on the same data, each case
# in a fresh R process.
#
#   Rscript bench/auto_choice.R [--p 18,19,20,21,22,23,24] [--n 50,200,1000]
#                               [--limits none,3] [--seeds 1,2] [--families gaussian]
#                               [--cap-gb 8] [--append]
#
# Families: `gaussian` is bench/simulate.R (expected in-degree 2, columns
# standardised); `unit` and `scaled` are the two families of bench/quality.R
# (its seeds: 1000 p + 10 seed, plus 1 for scaled), on whose data sets the
# exact search takes longer.  For every case: the exact
# search's estimated and measured seconds, its estimated bytes and the peak
# resident memory above the session with the data loaded, the order search's
# seconds (learn_dag(method = "order")), and the method learn_dag() chooses
# by itself.  The tables give, by p and parent limit, the estimate, the
# measured range and the ratio measured / estimate.  QUILLET_LIB names the
# library (default .lib), QUILLET_COMMIT the commit for the header.

local({
  here <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  source(file.path(dirname(here[1]), "measure.R"))
})

# The data of bench/quality.R's families, drawn as it draws them.
quality_family <- function(p, n, family, seed) {
  set.seed(seed)
  causal <- sample(p)
  x <- matrix(0, n, p)
  size <- if (family == "unit") c(0.5, 2) else c(0.2, 1)
  for (k in seq_len(p)) {
    j <- causal[k]
    earlier <- causal[seq_len(k - 1)]
    parents <- earlier[runif(k - 1) < min(1, 4 / (p - 1))]
    w <- sample(c(-1, 1), length(parents), TRUE) * runif(length(parents), size[1], size[2])
    sd <- if (family == "unit") 1 else runif(1, 0.3, 3)
    x[, j] <- x[, parents, drop = FALSE] %*% w + rnorm(n, sd = sd)
  }
  if (family == "scaled") x <- scale(x)
  dimnames(x) <- list(NULL, paste0("V", seq_len(p)))
  x
}

if (is_case()) {
  a <- case_arguments()
  load_quillet()
  source(file.path(bench_dir(), "simulate.R"))
  p <- as.integer(a$p)
  n <- as.integer(a$n)
  limit <- if (a$limit == "none") NULL else as.integer(a$limit)
  data <- if (a$family == "gaussian") {
    simulate_gaussian_dag(p, n, seed = as.integer(a$seed))$data
  } else {
    quality_family(p, n, a$family, 1000L * p + 10L * as.integer(a$seed) + (a$family == "scaled"))
  }
  if (a$kind == "exact") {
    got <- measured(learn_dag(data, method = "exact", max_parents = limit, progress = FALSE))
    s <- got$value$search
    value <- list(seconds = got$seconds, peak_bytes = got$peak_bytes,
                  estimated_seconds = s[["estimated_seconds"]],
                  estimated_bytes = s[["estimated_bytes"]], score = got$value$score)
  } else {
    got <- measured(learn_dag(data, method = "order", max_parents = limit, progress = FALSE))
    auto <- learn_dag(data, max_parents = limit, progress = FALSE)
    value <- list(seconds = got$seconds, peak_bytes = got$peak_bytes, score = got$value$score,
                  starts = got$value$search$starts, auto_method = auto$method,
                  auto_score = auto$score)
  }
  saveRDS(c(list(outcome = "done"), value), a$out)
  quit(status = 0)
}

ps <- as.integer(strsplit(bench_option("p", "18,19,20,21,22,23,24"), ",")[[1]])
ns <- as.integer(strsplit(bench_option("n", "50,200,1000"), ",")[[1]])
limits <- strsplit(bench_option("limits", "none,3"), ",")[[1]]
seeds <- as.integer(strsplit(bench_option("seeds", "1,2"), ",")[[1]])
families <- strsplit(bench_option("families", "gaussian"), ",")[[1]]
cap <- as.numeric(bench_option("cap-gb", "8")) * 2^30
command <- paste(c("Rscript bench/auto_choice.R", commandArgs(trailingOnly = TRUE)), collapse = " ")
header <- machine_header("The exact search's estimate and the automatic choice (bench/auto_choice.R)",
                         command)

cases <- expand.grid(seed = seeds, n = ns, family = families, limit = limits, p = ps,
                     stringsAsFactors = FALSE)
rows <- lapply(seq_len(nrow(cases)), function(k) {
  case <- as.list(cases[k, ])
  exact <- run_case("auto_choice.R", c(case, kind = "exact"), cap_bytes = cap)
  order <- run_case("auto_choice.R", c(case, kind = "order"), cap_bytes = cap)
  get <- function(r, name) if (is.null(r[[name]])) NA else r[[name]]
  message(sprintf("p=%d n=%d %s limit=%s seed=%d: exact %.2f s (estimate %.2f s), order %.2f s",
                  case$p, case$n, case$family, case$limit, case$seed, get(exact, "seconds"),
                  get(exact, "estimated_seconds"), get(order, "seconds")))
  data.frame(p = case$p, n = case$n, family = case$family, limit = case$limit, seed = case$seed,
             exact_s = get(exact, "seconds"), estimate_s = get(exact, "estimated_seconds"),
             exact_mb = megabytes(get(exact, "peak_bytes")),
             estimate_mb = megabytes(get(exact, "estimated_bytes")),
             order_s = get(order, "seconds"), starts = get(order, "starts"),
             order_gap = get(order, "score") - get(exact, "score"),
             auto = get(order, "auto_method"),
             auto_gap = get(order, "auto_score") - get(exact, "score"), stringsAsFactors = FALSE)
})
raw <- do.call(rbind, rows)
dir.create("build/bench", recursive = TRUE, showWarnings = FALSE)
utils::write.table(raw, "build/bench/auto_choice.tsv", sep = "\t", quote = FALSE, row.names = FALSE)

groups <- unique(raw[, c("p", "limit", "family")])
summary <- do.call(rbind, lapply(seq_len(nrow(groups)), function(g) {
  d <- raw[raw$p == groups$p[g] & raw$limit == groups$limit[g] & raw$family == groups$family[g], ]
  ratio <- d$exact_s / d$estimate_s
  data.frame(p = groups$p[g], max_parents = groups$limit[g], family = groups$family[g],
             sets = nrow(d),
             `estimate s` = mean(d$estimate_s), `exact s min` = min(d$exact_s),
             `exact s median` = stats::median(d$exact_s), `exact s max` = max(d$exact_s),
             `measured / estimate` = sprintf("%.2f to %.2f", min(ratio), max(ratio)),
             `estimate MB` = mean(d$estimate_mb), `peak MB max` = max(d$exact_mb),
             `order s median` = stats::median(d$order_s), starts = d$starts[1],
             `order misses` = sum(d$order_gap > 1e-6 * d$p),
             auto = paste(unique(d$auto), collapse = "/"),
             `auto misses` = sum(d$auto_gap > 1e-6 * d$p), check.names = FALSE)
}))
report_section(c(header,
  sprintf(paste("Families %s (seeds %s), n = %s; each search in a fresh process, one thread;",
                "load at the end %s.  misses = sets where the search's score is above the exact",
                "optimum's by more than 1e-6 per node; auto = the method learn_dag() chose."),
          paste(families, collapse = ", "), paste(seeds, collapse = ", "), paste(ns, collapse = ", "),
          load_now()), "",
  markdown_table(summary)))
