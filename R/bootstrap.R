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
#' @section Resamples repeat rows:
#' A resample of n rows drawn with replacement holds about 63% of the
#' distinct rows, many of them several times.  Repeated rows look like more
#' evidence than they are while the penalty still counts n rows, so a search
#' on a resample finds many more arcs worth adding than on the data, and the
#' better the search, the more it finds: the order search about four times
#' the arcs of the data, most of them spurious, and as its cost grows with
#' the parents it finds, each such replicate costs many learns of the data.
#' Each replicate also ends at the step limit of [learn_dag()] (`max_steps`,
#' by default 10 moves per node), which such a replicate can reach.  Each
#' replicate is learned from the cross-products of its resample, formed
#' from how often each row was drawn, without copying the rows.
#'
#' @section Replicates of the order search:
#' When the replicates run the order search over 150 nodes or more (the
#' default method there, or `method = "order"`), every replicate's search
#' gets, unless the call sets them,
#' * a parent limit chosen from the number of rows n: `max_parents` =
#'   `floor(log(n))`, at least 3 and at least the parents the whitelist
#'   forces on a node (3 up to 54 rows, 4 up to 148, 5 up to 403, 6 up to
#'   1096, 7 up to 2980, 8 up to 8103);
#' * one start order, the stable order of its resample (`orders = 1`).
#'
#' The limit keeps a replicate about as sparse as a learn on the data, and
#' about as fast; the replicates stay independent of each other and of a
#' learn of the full data, as a bootstrap needs.  `settings$replicate_policy`
#' of the result records what was chosen.  Setting `max_parents` (`NULL` for
#' no limit) or `orders` (`NULL` for the order search's own default) keeps
#' that setting as given.  Below 150 nodes the replicates run as
#' [learn_dag()] would: there a replicate costs under a second and the
#' consensus of unlimited replicates was as close to the truth as that of
#' limited ones, or closer.
#'
#' On a simulated network of 500 nodes (947 true arcs) with 1000 rows, 20
#' replicates on 4 workers (`bench/boot_default.R`, the machine shared,
#' load about 3):
#'
#' | replicates | time | arcs per replicate | consensus: SHD to the truth |
#' |---|---:|---:|---:|
#' | the order search, no limit, its own start orders | 383 s | 9,386 | 545 |
#' | the order search, limit 6 and one start (the default) | 10.6 s | 2,794 | 76 |
#' | the order search, `max_parents = 5` | 7.2 s | 2,369 | 126 |
#' | one climb, `method = "climb", order = "given", orders = 1` | 1.1 s | 4,910 | 205 |
#'
#' (the consensus by [consensus_dag()] at threshold 0.5, its SHD between
#' equivalence classes by [compare_dags()]; the default learn of the data
#' itself: 2.6 s, 2,297 arcs, SHD 1,460).  On networks of 150 and 200 nodes,
#' and on hub-heavy networks of 150 to 500 nodes whose columns are not
#' standardised, the limited replicates' consensus was about as close to the
#' truth as the unlimited ones' or much closer, and closer than one climb's.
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
#' @section Missing values:
#' With missing values (`NA`) in `data`, every replicate draws n rows with
#' replacement, their missing values included, and learns from them by
#' structural EM ([learn_dag()], section Missing values) with the settings
#' given here (`em` among them), so the replicates carry the uncertainty
#' the missing values add.  Each replicate then costs a structural EM, a
#' few searches and their EM iterations, instead of one search, and its
#' resample is drawn with [sample.int()] under the replicate's seed rather
#' than by the core; the other sections hold as they are.  The method is
#' chosen once on the whole data, and replicates of the order search over
#' 150 nodes or more get the parent limit and the one start order of
#' complete data (see Replicates of the order search): a resample repeats
#' its rows with or without holes, and every search of a replicate's
#' structural EM would otherwise pay for the spurious parents.
#'
#' @param data the data, as in [learn_dag()]; `NA` marks a missing value
#'   (see Missing values).
#' @param replicates number of resamples.
#' @param ... search settings of [learn_dag()], by name: `method`,
#'   `whitelist`, `blacklist`, `start`, `score`, `standardize`, `threshold`,
#'   `tol`, `max_steps`, `temperature`, `order`, `orders`, `max_parents`,
#'   `tiers`, `penalty`, `ebic_gamma`, `seed`, `threads` (the threads of each
#'   replicate's learn; by default [learn_dag()]'s default divided among the
#'   workers that learn at once), and `em` with missing values.
#'   Every replicate learns with
#'   the same method: `method = "auto"` (the default) chooses it once, from
#'   the size of the data and the constraints, as [learn_dag()] does (the
#'   exact search up to 22 nodes with up to 1000 rows, fewer with more: 0.7
#'   s a replicate at 21 nodes and 1.7 s at 22 with 200 rows, where
#'   `method = "order"` takes 0.13 s).  Each
#'   replicate runs [learn_dag()]'s search with these settings on its
#'   resample, so its
#'   nodes are ordered by the resample's correlations and its graph does not
#'   depend on the order or units of the columns; with `orders = k` every
#'   replicate searches `k` orders.  Replicates of the order search get a
#'   parent limit and one start order unless these are set (see Replicates
#'   of the order search).  An unnamed argument here is an error.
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
#'   replicate settings (`replicate_policy`: the parent limit and start
#'   orders chosen for the order search's replicates, NULL when none were
#'   chosen), the backend and its number of workers, and the generator
#'   kinds.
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
                                    "order", "orders", "max_parents", "tiers", "penalty",
                                    "ebic_gamma", "method", "seed", "em", "threads"))
  if (length(unknown)) stop_arg("`", unknown[1], "` is not a setting of bootstrap_dags()")
  check_em(dots$em)
  if (anyNA(data)) {
    return(bootstrap_missing(data, replicates, dots, restarts, perturb, standardize_replicates,
                             backend, cluster, progress))
  }
  defaults <- formals(learn_dag)
  setting <- function(name) if (is.null(dots[[name]])) eval(defaults[[name]]) else dots[[name]]
  replicates <- check_count(replicates, "replicates", min = 1L)
  progress <- check_flag(progress, "progress")
  restarts <- check_count(restarts, "restarts")
  perturb <- check_count(perturb, "perturb")
  order <- check_order(setting("order"))
  threads <- check_threads(dots$threads)
  backend <- resolve_backend(backend, cluster)
  # As in learn_dag(): without a step limit from the user, every replicate's
  # history has room for the perturbation moves of its restarts.
  args <- search_arguments(data, dots$whitelist, dots$blacklist, dots$start, setting("score"),
                           setting("standardize"), setting("threshold"), setting("tol"),
                           dots$max_steps, dots$temperature,
                           room = if (restarts > 0) perturb else 0L, restarts = restarts,
                           max_parents = dots$max_parents, tiers = dots$tiers,
                           penalty = setting("penalty"), ebic_gamma = setting("ebic_gamma"),
                           orders = dots$orders, order = order, threads = learn_threads(threads))
  if (restarts > 0 && ncol(args$data) < 2) stop_arg("`restarts` need at least 2 nodes")
  # One method for every replicate, chosen on the whole data (the choice
  # depends on the sizes and the constraints only).
  method <- choose_method(check_method(setting("method")), args, restarts)
  # The order search's replicates get a parent limit and one start order
  # unless the user set them (see the section on the order search above).
  policy <- replicate_policy(method, args, names(dots))
  if (!is.null(policy$max_parents)) args$max_parents <- policy$max_parents
  replicate_orders <- if (is.null(policy$orders)) dots$orders else policy$orders
  seed <- check_seed(setting("seed"))
  check_search_size(args, restarts = restarts, replicates = replicates,
                    orders = if (method == "climb") check_orders(replicate_orders, order, ncol(args$data)) else 1L)
  boot_std <- check_flag(standardize_replicates, "standardize_replicates")
  if (boot_std && nrow(args$data) < 3) stop_arg("`standardize_replicates` needs at least 3 rows")
  # Replicates running at once share the memory available: each order
  # search's budget is its share (the graph is the same for every budget),
  # and the default threads.
  args$workers <- backend_workers(backend, cluster)
  args$threads <- learn_threads(threads, args$workers)

  # Every replicate prepares its own resample; the statistics of the data
  # are not sent to the workers.
  release_prepared(args$prepared)
  args$prepared <- NULL
  job <- bootstrap_job(args, boot_std, restarts, perturb, order, replicate_orders, method, seed)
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
                 settings = list(replicates = replicates, method = method, restarts = restarts,
                                 perturb = perturb, replicate_policy = policy,
                                 standardize_replicates = boot_std,
                                 backend = backend,
                                 workers = backend_workers(backend, cluster),
                                 rng_kind = job$rng_kinds)),
            class = "quillet_bootstrap")
}

# The parent limit and the number of start orders that bootstrap_dags()
# gives every replicate's order search over at least `replicate_policy_nodes`
# nodes when the user set neither: a list of those it chose (`max_parents`,
# `orders`), or NULL when it chose none (the replicates run another method,
# over fewer nodes, or the user set both).  `given`: the names of the
# settings the user passed, `max_parents = NULL` (no limit) and
# `orders = NULL` (the method's default) among them.  The limit is raised to
# the most parents the whitelist forces on a node.
replicate_policy <- function(method, args, given) {
  if (method != "order" || length(args$nodes) < replicate_policy_nodes) return(NULL)
  policy <- list()
  if (!("max_parents" %in% given)) {
    forced <- if (is.null(args$whitelist)) 0L else max(0L, colSums(args$whitelist))
    policy$max_parents <- as.integer(max(replicate_parent_limit(nrow(args$data)), forced))
  }
  if (!("orders" %in% given)) policy$orders <- 1L
  if (length(policy)) policy else NULL
}

# On a resample every candidate parent passes BIC's penalty far more often
# than on the data (the resample's correlations stray about twice as far),
# so the order search's replicates gather spurious parents in proportion to
# the nodes before them in the order: at n = 1000 about 0.03 p a node, 15
# at 500 nodes, where an unlimited replicate took about a minute against 1
# to 3 s for a learn of the data and the replicates' consensus ended
# further from the truth than one climb's.  From 150 nodes on they get a
# parent limit; below it the unlimited replicates cost under a second and
# their consensus was about as close to the truth as that of limited ones,
# or closer (bench/boot_default.R and bench/RESULTS.md, networks of 30 to
# 500 nodes).
replicate_policy_nodes <- 150L

# The parent limit of a replicate's order search on n rows: log(n) rounded
# down, at least 3 (3 up to 54 rows, 5 from 149 to 403, 6 from 404 to 1096,
# 8 from 2981 to 8103).  It keeps the replicates about as sparse as a learn
# on the data; more rows make weaker true parents worth keeping.  On the
# benchmark's networks of 150 to 500 nodes the consensus came closest to
# the truth with limits near log(n) (6 or 7 at 1000 rows, 7 or 8 at 5000,
# 4 or 5 at 200); one lower was a quarter faster at 500 nodes and further
# from the truth (consensus SHD 126 against 76).
replicate_parent_limit <- function(n) max(3L, as.integer(floor(log(n))))

# Settings shared by every replicate of one bootstrap, with the generator
# kinds the caller has set.  `orders`: as the user gave it (NULL for the
# method's default).  A climb with restarts, or with nodes ordered otherwise
# than as given, learns through learn_dag()'s node orders (`through_orders`).
bootstrap_job <- function(args, boot_std, restarts = 0L, perturb = 0L, order = "given",
                          orders = NULL, method = "climb", seed = 1L) {
  climb_orders <- check_orders(orders, order, length(args$nodes))
  # The memory an exact search of a replicate may take, read once here.
  if (method == "exact") args$memory_limit <- available_memory()
  list(args = args, boot_std = boot_std, restarts = restarts, perturb = perturb,
       order = order, orders = orders, method = method, seed = seed, rng_kinds = RNGkind(),
       through_orders = restarts > 0 || order != "given" || climb_orders > 1)
}

# One bootstrap replicate: the adjacency learned on one resample under the
# replicate's seed, as a bit set (see pack_graph()).  The resample is n row
# numbers drawn by the core's own `sampling` routine (n uniform numbers, as
# the core's bootstrap mode draws them), and its statistics are formed from
# how often each row was drawn; the method of the bootstrap then learns from
# them (the climb as one search, or over learn_dag()'s node orders, each
# with its restarts: with the given order, one order and no restarts both
# learn the same graph).  Called as a task of run_replicates(), so also on
# workers (the orders of one replicate run one after another there).
bootstrap_replicate <- function(seed, job) {
  with_task_seed(seed, job$rng_kinds, {
    args <- resample_arguments(job)
    on.exit(release_prepared(args$prepared))
    if (job$method != "climb") {
      pack_graph(learn_by_method(args, job$method, job$order, job$orders, seed = job$seed,
                                 warn = FALSE, graph_only = TRUE)$adjacency)
    } else if (!job$through_orders) {
      pack_graph(run_learn(args)$adjacency)
    } else {
      fit <- learn_in_orders(args, job$order, check_orders(job$orders, job$order, length(args$nodes)),
                             job$restarts, job$perturb, warn = FALSE, seed = job$seed)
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

# Search settings for one resample drawn with R's generator in its current
# state: its prepared statistics, standardised as the replicates are.
resample_arguments <- function(job) {
  args <- job$args
  n <- nrow(args$data)
  rows <- .C("sampling", n_items = as.integer(n), items = seq.int(0L, n - 1L),
             n_draws = as.integer(n), weights = -1, drawn = integer(n),
             PACKAGE = "quillet")$drawn
  # The core marks every drawn row when it was interrupted or out of memory.
  c_result(rows, "for a resample")
  args$drawn <- rows
  args$standardize_resample <- job$boot_std
  args$prepared <- prepare_data(args$data, args$standardize, rows, job$boot_std,
                                learn_threads_of(args))
  args$cache <- NULL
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
