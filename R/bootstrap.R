#' Learn one network per bootstrap resample
#'
#' Each replicate resamples the rows of `data` with replacement and runs
#' [learn_dag()]'s search on the resample from the same start state,
#' optionally followed by random restarts.
#'
#' @section Reproducibility: Every replicate gets its own seed, drawn from R's
#'   generator before any search starts, and runs under the generator kinds
#'   the caller has set ([RNGkind()], including `normal.kind` and
#'   `sample.kind`) in whatever process it runs.  The result therefore depends
#'   only on `set.seed()`: it is the same serially, on a cluster and on every
#'   `future` plan, for any number of workers and in whichever order they
#'   finish.  Afterwards the caller's random stream continues from the state
#'   just after the seeds were drawn, whichever backend ran; this also holds
#'   when the call is interrupted (before the seeds are drawn, an interrupt
#'   leaves the stream untouched).
#'
#' @section Backends: `backend = "auto"` (the default) runs the replicates on
#'   `cluster` when one is given; otherwise through the `future` framework
#'   when the future.apply package is installed and the user has set a plan
#'   other than sequential (`future::plan(multisession)`, `multicore`,
#'   `cluster`, or a batch scheduler through future.batchtools); otherwise one
#'   after another in this R session.  `"sequential"`, `"parallel"` and
#'   `"future"` force that choice.  Workers load quillet from the library this
#'   session loaded it from.
#'
#' @section Progress: With `progress = TRUE` and the progressr package
#'   installed, progress is reported through progressr, which also relays it
#'   from `future` workers: show it your way with
#'   `progressr::handlers(global = TRUE)` or by wrapping the call in
#'   `progressr::with_progress()`.  When neither is set (and always without
#'   progressr), a text bar on standard error shows the replicates done, in
#'   an interactive session and from `Rscript` alike; on a `future` backend
#'   without progressr it fills when the replicates are back.
#'
#' @section Interrupts: Ctrl-C stops a sequential run after the search under
#'   way (at once where the core checks for interrupts) and raises R's
#'   interrupt condition.  On a cluster made by [parallel::makeCluster()] every
#'   worker ends its share after the replicate it is running; workers of this
#'   host still busy a second later are interrupted as well.  The master then
#'   reads every answer still owed, so the cluster stays usable (if a worker
#'   does not answer within ten seconds, a warning says the cluster must be
#'   recreated).  Futures cannot be cancelled: the workers of this host finish
#'   the replicate they are running and skip the rest.  The random stream
#'   afterwards is described under Reproducibility.
#'
#' @param data the data, as in [learn_dag()].
#' @param replicates number of resamples.
#' @param ... search settings of [learn_dag()], by name: `whitelist`,
#'   `blacklist`, `start`, `score`, `standardize`, `threshold`, `tol`,
#'   `max_steps`, `temperature`, `order`, `orders`.  Each replicate runs
#'   [learn_dag()]'s search with these settings on its resample, so its
#'   nodes are ordered by the resample's correlations and its graph does not
#'   depend on the order or units of the columns; with `orders = k` every
#'   replicate searches `k` orders.  An unnamed argument here is an error.
#' @param restarts,perturb random restarts run on each resample after its
#'   first search, and the random moves that open each restart, as in
#'   [learn_dag()].
#' @param standardize_replicates scale every resample's columns.
#' @param backend where the replicates run: `"auto"`, `"sequential"`,
#'   `"parallel"` (on `cluster`) or `"future"` (on the current
#'   `future::plan()`); see the Backends section.
#' @param cluster optional cluster from [parallel::makeCluster()].
#' @param progress `TRUE` or `FALSE`: report progress (see the Progress
#'   section).
#' @return a `quillet_bootstrap` object: `dags`, a p x p x `replicates` 0/1
#'   array with the node names as dimnames; `frequency`, the share of
#'   replicates holding each arc; `nodes`, `whitelist`, `blacklist`;
#'   `seeds`, the seed of each replicate; and `settings`, a list of the
#'   replicate settings, the backend and its number of workers, and the
#'   generator kinds.
#' @seealso [consensus_dag()] to combine the replicates.
#' @examples
#' data <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' set.seed(42)
#' boot <- bootstrap_dags(data, replicates = 20, progress = FALSE)
#' boot
#'
#' # Each replicate with two restarts after its first search
#' set.seed(42)
#' bootstrap_dags(data, replicates = 5, restarts = 2, perturb = 2, progress = FALSE)
#' \donttest{
#' # The same replicates on a two-worker cluster and on a future plan
#' cl <- parallel::makeCluster(2)
#' set.seed(42)
#' boot2 <- bootstrap_dags(data, replicates = 20, cluster = cl)
#' parallel::stopCluster(cl)
#' identical(boot$dags, boot2$dags)
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   future::plan(future::multisession, workers = 2)
#'   set.seed(42)
#'   boot3 <- bootstrap_dags(data, replicates = 20)
#'   future::plan(future::sequential)
#'   identical(boot$dags, boot3$dags)
#' }
#' }
#' @export
bootstrap_dags <- function(data, replicates = 100L, ..., restarts = 0L, perturb = 1L,
                           standardize_replicates = FALSE,
                           backend = c("auto", "sequential", "parallel", "future"),
                           cluster = NULL, progress = interactive()) {
  dots <- list(...)
  stop_unnamed_dots(substitute(list(...)), "bootstrap_dags", dots)
  unknown <- setdiff(names(dots), c("whitelist", "blacklist", "start", "score", "standardize",
                                    "threshold", "tol", "max_steps", "temperature",
                                    "order", "orders"))
  if (length(unknown)) stop_arg("`", unknown[1], "` is not a setting of bootstrap_dags()")
  defaults <- formals(learn_dag)
  setting <- function(name) if (is.null(dots[[name]])) eval(defaults[[name]]) else dots[[name]]
  replicates <- check_count(replicates, "replicates", min = 1L)
  progress <- check_flag(progress, "progress")
  restarts <- check_count(restarts, "restarts")
  perturb <- check_count(perturb, "perturb")
  # As in learn_dag(): without a step limit from the user, every replicate's
  # history has room for the perturbation moves of its restarts.
  args <- search_arguments(data, dots$whitelist, dots$blacklist, dots$start, setting("score"),
                           setting("standardize"), setting("threshold"), setting("tol"),
                           dots$max_steps, dots$temperature,
                           room = if (restarts > 0) perturb else 0L, restarts = restarts)
  if (restarts > 0 && ncol(args$data) < 2) stop_arg("`restarts` need at least 2 nodes")
  check_search_size(args, restarts = restarts, replicates = replicates)
  boot_std <- check_flag(standardize_replicates, "standardize_replicates")
  if (boot_std && nrow(args$data) < 3) stop_arg("`standardize_replicates` needs at least 3 rows")
  backend <- resolve_backend(backend, cluster)

  order <- check_order(setting("order"))
  orders <- check_orders(dots$orders, order)
  job <- bootstrap_job(args, boot_std, restarts, perturb, order, orders)
  seeds <- sample.int(.Machine$integer.max, replicates)
  # Every replicate puts the generator back as it found it, but an interrupt
  # that fires while a replicate is doing so would skip that; this puts the
  # caller's stream where the seeds left it in every case.
  stream <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", stream, envir = globalenv()), add = TRUE)
  layers <- run_replicates(as.list(seeds), "bootstrap_replicate", job, backend = backend,
                           cluster = cluster, progress = progress)
  p <- length(args$nodes)
  dags <- array(unpack_graphs(layers, p), c(p, p, replicates),
                dimnames = list(args$nodes, args$nodes, NULL))
  structure(list(dags = dags, frequency = rowMeans(dags, dims = 2L), nodes = args$nodes,
                 whitelist = args$whitelist, blacklist = args$blacklist, seeds = seeds,
                 settings = list(replicates = replicates, restarts = restarts,
                                 perturb = perturb, standardize_replicates = boot_std,
                                 backend = backend,
                                 workers = backend_workers(backend, cluster),
                                 rng_kind = job$rng_kinds)),
            class = "quillet_bootstrap")
}

# Settings shared by every replicate of one bootstrap, with the generator
# kinds the caller has set.  Replicates with restarts, or with nodes ordered
# otherwise than as given, draw their resample in R (`resample_in_r`), from
# `resample_from`.
bootstrap_job <- function(args, boot_std, restarts = 0L, perturb = 0L, order = "given",
                          orders = 1L) {
  job <- list(args = args, boot_std = boot_std, restarts = restarts, perturb = perturb,
              order = order, orders = orders, rng_kinds = RNGkind(),
              resample_in_r = restarts > 0 || order != "given" || orders > 1,
              resample_from = NULL)
  if (job$resample_in_r) job$resample_from <- resampled_data(args)
  job
}

# One bootstrap replicate: the adjacency learned on one resample under the
# replicate's seed, as a bit set (see pack_graph()).  Without restarts the core's
# bootstrap mode draws the resample and searches it.  With restarts the
# resample is drawn here by the core's own `sampling` routine, which takes
# the same uniform numbers the bootstrap mode takes (n uniform row draws),
# and learn_dag()'s search then runs on it: its node orders, each with its
# restarts; with the given order, one order and `restarts = 0` both ways
# learn the same graph.  Called as a task of run_replicates(), so also on
# workers (the orders of one replicate run one after another there).
bootstrap_replicate <- function(seed, job) {
  with_task_seed(seed, job$rng_kinds, {
    if (!job$resample_in_r) {
      pack_graph(run_search(job$args, n_boot = 1L, boot_standardize = job$boot_std)$adj_out)
    } else {
      args <- resample_arguments(job)
      # Only the graph is kept, so a single order needs no node scores; with
      # several orders the scores pick the best one.
      fit <- learn_in_orders(args, job$order, job$orders, job$restarts, job$perturb,
                             scores = job$orders > 1L)
      pack_graph(fit$adjacency)
    }
  })
}

# A 0/1 adjacency as a raw vector of bits, column-major, padded with zeros to
# whole bytes: an eighth of the bytes of the integer matrix, so that a
# cluster chunk's answer at p = 100 leaves the worker in one socket write.
pack_graph <- function(adj) {
  bits <- as.vector(adj) != 0L
  packBits(c(bits, logical((-length(bits)) %% 8L)), "raw")
}

# The integer adjacencies, one after another, of a list of p-node graphs
# packed by pack_graph().
unpack_graphs <- function(packed, p) {
  bits <- matrix(as.integer(rawToBits(unlist(packed, use.names = FALSE))), ncol = length(packed))
  as.vector(bits[seq_len(p * p), , drop = FALSE])
}

# The rows the core's bootstrap mode resamples from: the data, standardised
# once first when the search standardises.
resampled_data <- function(args) {
  if (!args$standardize) return(args$data)
  n <- nrow(args$data)
  p <- ncol(args$data)
  out <- .C("data_stdize", n = as.integer(n), p = as.integer(p), data = args$data,
            data_out = double(n * p), PACKAGE = "quillet")$data_out
  matrix(out, n, p, dimnames = dimnames(args$data))
}

# Search settings for one resample drawn with R's generator in its current
# state; the resample is standardised by the search when the replicates are.
resample_arguments <- function(job) {
  base <- job$resample_from
  n <- nrow(base)
  rows <- .C("sampling", n_items = as.integer(n), items = seq.int(0L, n - 1L),
             n_draws = as.integer(n), weights = -1, drawn = integer(n),
             PACKAGE = "quillet")$drawn
  # The core marks every drawn row when it was interrupted or out of memory.
  if (n && rows[1] == core_interrupted) raise_interrupt()
  if (n && rows[1] < 0L) stop("quillet could not obtain the memory for a resample", call. = FALSE)
  args <- job$args
  args$data <- base[rows + 1L, , drop = FALSE]
  # The correlations of the full data are not those of the resample.
  args$correlation <- NULL
  args$standardize <- job$boot_std
  args
}

# Stops when an argument reached `...` without a name (a setting passed by
# position would otherwise be dropped or taken for another).  `dots` is
# `substitute(list(...))` in the caller, so the message can show the
# argument as written; `values`, list(...), lets it suggest a setting that
# takes such a value.
stop_unnamed_dots <- function(dots, fun, values = NULL) {
  dots <- as.list(dots)[-1]
  if (!length(dots)) return(invisible(NULL))
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  bad <- which(nm == "")
  if (!length(bad)) return(invisible(NULL))
  shown <- vapply(dots[bad], function(e) {
    text <- paste(deparse(e, width.cutoff = 60L), collapse = " ")
    if (nchar(text) > 40) paste0(substr(text, 1, 37), "...") else text
  }, character(1))
  stop_arg(fun, "() got ", if (length(bad) == 1) "an unnamed argument" else "unnamed arguments",
           " in `...`: ", paste0("`", shown, "`", collapse = ", "),
           "; pass every setting by name, e.g. `",
           setting_for(if (length(values) >= bad[1]) values[[bad[1]]]), " = ", shown[1], "`")
}

# A search setting that takes a value like `v`, for the example of the
# message above: a count for a number, `standardize` for a flag, `start`
# for a model string, `blacklist` for a table of arcs or anything else.
setting_for <- function(v) {
  if (is.numeric(v) && length(v) == 1) return("restarts")
  if (is.logical(v) && length(v) == 1) return("standardize")
  if (is.character(v) && length(v) == 1 && grepl("^\\s*\\[", v)) return("start")
  "blacklist"
}
