#' Learn one network per bootstrap resample
#'
#' Each replicate resamples the rows of `data` with replacement and runs
#' [learn_dag()]'s search on the resample from the same start state.  Every
#' replicate gets its own seed, drawn from R's generator before any search
#' starts, so the result depends only on `set.seed()`, never on how many
#' workers `cluster` has or in which order they finish.
#'
#' @param data,... the data and search settings of [learn_dag()] (restarts
#'   excepted).
#' @param replicates number of resamples.
#' @param standardize_replicates scale every resample's columns.
#' @param cluster optional cluster from the `parallel` package.
#' @param progress show a progress bar (serial runs only).
#' @return a `quillet_bootstrap` object: `dags`, a p x p x `replicates` 0/1
#'   array, and `frequency`, the share of replicates holding each arc.
#' @seealso [consensus_dag()] to combine the replicates.
#' @examples
#' data <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' set.seed(42)
#' boot <- bootstrap_dags(data, replicates = 20, progress = FALSE)
#' boot
#' \donttest{
#' # The same replicates on a two-worker cluster
#' cl <- parallel::makeCluster(2)
#' set.seed(42)
#' boot2 <- bootstrap_dags(data, replicates = 20, cluster = cl)
#' parallel::stopCluster(cl)
#' identical(boot$dags, boot2$dags)
#' }
#' @export
bootstrap_dags <- function(data, replicates = 100L, ..., standardize_replicates = FALSE,
                           cluster = NULL, progress = interactive()) {
  dots <- list(...)
  unknown <- setdiff(names(dots), c("whitelist", "blacklist", "start", "score", "standardize",
                                    "threshold", "tol", "max_steps", "temperature"))
  if (length(unknown)) stop_arg("`", unknown[1], "` is not a setting of bootstrap_dags()")
  defaults <- formals(learn_dag)
  setting <- function(name) if (is.null(dots[[name]])) eval(defaults[[name]]) else dots[[name]]
  args <- search_arguments(data, dots$whitelist, dots$blacklist, dots$start, setting("score"),
                           setting("standardize"), setting("threshold"), setting("tol"),
                           dots$max_steps, dots$temperature)
  replicates <- check_count(replicates, "replicates", min = 1L)
  boot_std <- check_flag(standardize_replicates, "standardize_replicates")
  if (boot_std && nrow(args$data) < 3) stop_arg("`standardize_replicates` needs at least 3 rows")
  if (!is.null(cluster) && !inherits(cluster, "cluster")) {
    stop_arg("`cluster` must be a cluster made by parallel::makeCluster()")
  }

  seeds <- sample.int(.Machine$integer.max, replicates)
  one <- function(seed, args, boot_std) {
    set.seed(seed)
    run_search(args, n_boot = 1L, boot_standardize = boot_std)$adj_out
  }
  if (is.null(cluster)) {
    # The replicates reseed R's generator; hand the caller's stream back as it
    # was after the seeds were drawn.
    saved <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", saved, envir = globalenv()), add = TRUE)
    bar <- if (isTRUE(progress)) utils::txtProgressBar(max = replicates, style = 3) else NULL
    layers <- vector("list", replicates)
    for (b in seq_len(replicates)) {
      layers[[b]] <- one(seeds[b], args, boot_std)
      if (!is.null(bar)) utils::setTxtProgressBar(bar, b)
    }
    if (!is.null(bar)) close(bar)
  } else {
    lib <- dirname(system.file(package = "quillet"))
    parallel::clusterCall(cluster, function(lib) {
      .libPaths(unique(c(lib, .libPaths())))
      loadNamespace("quillet")
      NULL
    }, lib)
    layers <- parallel::parLapply(cluster, seeds, one, args = args, boot_std = boot_std)
  }
  p <- length(args$nodes)
  dags <- array(unlist(layers, use.names = FALSE), c(p, p, replicates),
                dimnames = list(args$nodes, args$nodes, NULL))
  structure(list(dags = dags, frequency = apply(dags, c(1, 2), mean), nodes = args$nodes,
                 whitelist = args$whitelist, blacklist = args$blacklist),
            class = "quillet_bootstrap")
}

#' Consensus network of a collection of networks
#'
#' Scores every arc i -> j by the share of networks holding it plus
#' `(1 - gamma/2)` times the share holding j -> i, inserts the whitelisted
#' arcs, then adds arcs in decreasing score order while they score above
#' `threshold` and keep the graph acyclic.
#'
#' @param dags a `quillet_bootstrap` object, a p x p x B 0/1 array, or a list
#'   of `quillet_dag` objects or adjacency matrices.
#' @param gamma weight of reversed arcs, in \[0, 2\].
#' @param threshold arcs must score above this.
#' @param whitelist,blacklist as in [learn_dag()]; by default those of a
#'   `quillet_bootstrap` object.
#' @return a `quillet_dag`-like object of class `quillet_consensus`, with the
#'   arc `frequency` matrix of the networks it combined.
#' @examples
#' data <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' set.seed(42)
#' boot <- bootstrap_dags(data, replicates = 20, progress = FALSE)
#' consensus_dag(boot, threshold = 0.5)
#'
#' # Any list of networks over the same nodes
#' fits <- list(learn_dag(data), learn_dag(data[1:100, ]), learn_dag(data[101:200, ]))
#' consensus_dag(fits, threshold = 0.6)
#' @export
consensus_dag <- function(dags, gamma = 1, threshold = 0.5, whitelist = NULL, blacklist = NULL) {
  if (inherits(dags, "quillet_bootstrap")) {
    if (is.null(whitelist)) whitelist <- dags$whitelist
    if (is.null(blacklist)) blacklist <- dags$blacklist
    dags <- dags$dags
  } else if (is.list(dags)) {
    mats <- lapply(dags, function(d) if (inherits(d, "quillet_dag")) d$adjacency else d)
    if (!length(mats)) stop_arg("`dags` is empty")
    p <- nrow(mats[[1]])
    if (!all(vapply(mats, function(m) is.matrix(m) && all(dim(m) == c(p, p)), logical(1)))) {
      stop_arg("every element of `dags` must be a ", p, " x ", p, " adjacency matrix")
    }
    dags <- array(unlist(lapply(mats, as.integer)), c(p, p, length(mats)),
                  dimnames = c(dimnames(mats[[1]]), list(NULL)))
  }
  if (!is.array(dags) || length(dim(dags)) != 3 || dim(dags)[1] != dim(dags)[2]) {
    stop_arg("`dags` must be a p x p x B array of adjacency matrices")
  }
  if (anyNA(dags) || !all(dags %in% c(0, 1))) stop_arg("`dags` must hold only 0 and 1")
  p <- dim(dags)[1]
  n_dag <- dim(dags)[3]
  if (n_dag < 1) stop_arg("`dags` holds no network")
  nodes <- dimnames(dags)[[1]]
  if (is.null(nodes)) nodes <- paste0("V", seq_len(p))
  for (b in seq_len(n_dag)) {
    if (any(diag(dags[, , b]) != 0) || any(dags[, , b] == 1 & t(dags[, , b]) == 1)) {
      stop_arg("network ", b, " of `dags` holds an arc in both directions or a self-loop")
    }
  }
  gamma <- check_number(gamma, "gamma", min = 0)
  if (gamma > 2) stop_arg("`gamma` must lie between 0 and 2")
  threshold <- check_number(threshold, "threshold")
  whitelist <- as_arc_matrix(whitelist, nodes, "whitelist")
  blacklist <- as_arc_matrix(blacklist, nodes, "blacklist")
  check_constraints(whitelist, blacklist, NULL)
  maxstep <- as.integer(p * (p - 1) + sum(whitelist) + 1L)
  out <- .C("score_gshd", p = as.integer(p), adj_stack = as.integer(dags), gamma = gamma,
            n_dag = as.integer(n_dag), maxstep = maxstep, gshd_spare = 0L,
            blacklist = as.integer(blacklist), whitelist = as.integer(whitelist),
            gshd_thr = threshold, oper_history = integer(maxstep * 3L),
            adj = integer(p * p), n_edges = 0L, closed_count = 0L, PACKAGE = "quillet")
  if (out$n_edges == -1L) stop("quillet could not obtain the memory for the consensus", call. = FALSE)
  adj <- matrix(out$adj, p, p, dimnames = list(nodes, nodes))
  hist <- matrix(out$oper_history, ncol = 3)[seq_len(out$n_edges), , drop = FALSE]
  freq <- apply(dags, c(1, 2), mean)
  dimnames(freq) <- list(nodes, nodes)
  structure(list(adjacency = adj, arcs = data.frame(from = nodes[hist[, 1]], to = nodes[hist[, 2]],
                                                    stringsAsFactors = FALSE),
                 frequency = freq, n_dag = n_dag, gamma = gamma, threshold = threshold,
                 nodes = nodes),
            class = "quillet_consensus")
}

#' @export
print.quillet_bootstrap <- function(x, ...) {
  cat(sprintf("%d bootstrap networks over %d nodes\n", dim(x$dags)[3], length(x$nodes)))
  f <- x$frequency
  idx <- which(f > 0, arr.ind = TRUE)
  if (nrow(idx)) {
    idx <- idx[order(-f[idx]), , drop = FALSE][seq_len(min(10, nrow(idx))), , drop = FALSE]
    cat("most frequent arcs:\n")
    cat(sprintf("  %s -> %s  %.2f", x$nodes[idx[, 1]], x$nodes[idx[, 2]], f[idx]), sep = "\n")
  }
  invisible(x)
}

#' @export
print.quillet_consensus <- function(x, ...) {
  cat(sprintf("consensus of %d networks (gamma %g, threshold %g): %d arcs\n",
              x$n_dag, x$gamma, x$threshold, nrow(x$arcs)))
  if (nrow(x$arcs)) {
    cat(sprintf("  %s -> %s  (in %.0f%% of the networks)", x$arcs$from, x$arcs$to,
                100 * x$frequency[cbind(x$arcs$from, x$arcs$to)]), sep = "\n")
  }
  invisible(x)
}
