#' Learn a Gaussian Bayesian network by greedy hill climbing
#'
#' Searches the directed acyclic graphs over the columns of `data` by single
#' arc additions, deletions and reversals, each node scored by the BIC of its
#' least-squares regression on its parents.
#'
#' @param data numeric matrix or data frame, one column per node.
#' @param whitelist,blacklist arcs forced into or kept out of the graph: a
#'   p x p 0/1 matrix, or a data frame with the `from` and `to` nodes.
#' @param start optional start graph (same forms as `whitelist`).
#' @param score `"bic"` (penalised) or `"loglik"` (unpenalised).
#' @param standardize scale every column to mean 0 and sd 1 first.
#' @param threshold a move is made only when it lowers the score by more than
#'   this (the search stops at the first best move whose change is not below
#'   `-threshold`).
#' @param tol changes smaller than this count as ties.
#' @param max_steps most moves of one search.
#' @param restarts,perturb random restarts and random moves per restart.
#' @param temperature `NULL` for the best move at every step, or one number
#'   (or one per step) for a temperature-weighted random choice of moves.
#' @return an object of class `quillet_dag`: a list with `adjacency` (the
#'   named 0/1 adjacency matrix), `arcs` (a `from`/`to` data frame),
#'   `history` (the moves made), `node_score` and `score` (see
#'   [quillet-package] for the score), `nodes` and `score_type`.
#' @seealso [bootstrap_dags()], [consensus_dag()], [plot.quillet_dag()].
#' @examples
#' data <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' fit <- learn_dag(data)
#' fit
#' fit$arcs
#'
#' # Constraints by node name
#' learn_dag(data, blacklist = data.frame(from = "predators", to = "rainfall"))
#'
#' # Random restarts, reproducible with set.seed()
#' set.seed(1)
#' learn_dag(data, restarts = 5, perturb = 3)
#' @export
learn_dag <- function(data, whitelist = NULL, blacklist = NULL, start = NULL,
                      score = c("bic", "loglik"), standardize = FALSE,
                      threshold = 0, tol = 1e-6, max_steps = NULL,
                      restarts = 0L, perturb = 1L, temperature = NULL) {
  args <- search_arguments(data, whitelist, blacklist, start, score, standardize,
                           threshold, tol, max_steps, temperature)
  restarts <- check_count(restarts, "restarts")
  perturb <- check_count(perturb, "perturb")
  if (restarts > 0 && ncol(args$data) < 2) stop_arg("`restarts` need at least 2 nodes")
  out <- run_search(args, n_boot = 0L, restarts = restarts, perturb = perturb)
  new_dag(args, out)
}

# Validates and converts everything a search needs; shared with bootstrap_dags().
search_arguments <- function(data, whitelist, blacklist, start, score, standardize,
                             threshold, tol, max_steps, temperature) {
  data <- check_data(data)
  nodes <- colnames(data)
  p <- length(nodes)
  score <- match.arg(score, c("bic", "loglik"))
  standardize <- check_flag(standardize, "standardize")
  if (standardize) {
    constant <- apply(data, 2, function(x) all(x == x[1]))
    if (any(constant)) {
      stop_arg("`data` column `", nodes[constant][1], "` is constant and cannot be standardized")
    }
  }
  whitelist <- as_arc_matrix(whitelist, nodes, "whitelist")
  blacklist <- as_arc_matrix(blacklist, nodes, "blacklist")
  start_adj <- if (is.null(start)) NULL else as_arc_matrix(start, nodes, "start")
  check_constraints(whitelist, blacklist, start_adj)
  n_white <- sum(whitelist)
  if (is.null(max_steps)) max_steps <- max(200L, 10L * p)
  max_steps <- check_count(max_steps, "max_steps", min = 1L)
  maxstep <- n_white + max_steps
  if (maxstep > .Machine$integer.max) stop_arg("`max_steps` is too large")
  draw <- !is.null(temperature)
  if (draw) {
    if (!is.numeric(temperature) || anyNA(temperature) ||
        !(length(temperature) %in% c(1, max_steps)) || any(temperature < 0)) {
      stop_arg("`temperature` must be one non-negative number or one per step (",
               max_steps, " values)")
    }
    temperature <- rep_len(as.double(temperature), maxstep)
  } else {
    temperature <- 0
  }
  list(data = data, nodes = nodes, score_type = if (score == "bic") 1L else 2L,
       standardize = standardize, thr = -check_number(threshold, "threshold", min = 0),
       tol = check_number(tol, "tol", min = 0), maxstep = as.integer(maxstep),
       whitelist = whitelist, blacklist = blacklist, start = start_adj,
       draw = draw, temperature = temperature)
}

run_search <- function(args, n_boot, restarts = 0L, perturb = 0L,
                       boot_standardize = FALSE) {
  n <- nrow(args$data)
  p <- ncol(args$data)
  layers <- max(1L, n_boot)
  out <- .C("score_interf",
            n = as.integer(n), p = as.integer(p), data = args$data,
            score_type = args$score_type, stdize_flag = as.integer(args$standardize),
            thr = args$thr, tol = args$tol, maxstep = args$maxstep, spare = 0L,
            adj_ini = if (is.null(args$start)) integer(p * p) else as.integer(args$start),
            ini_flag = as.integer(!is.null(args$start)),
            blacklist = as.integer(args$blacklist), whitelist = as.integer(args$whitelist),
            n_boot = as.integer(n_boot), boot_stdize_flag = as.integer(boot_standardize),
            draw_flag = as.integer(args$draw), temperature = args$temperature,
            n_restart = as.integer(restarts), n_perturb = as.integer(perturb),
            oper_history = integer(args$maxstep * 3L), adj_out = integer(p * p * layers),
            step_delta = double(args$maxstep), step_info = integer(args$maxstep),
            steps = if (n_boot > 0) 0L else -2L,
            PACKAGE = "quillet")
  if (out$steps == -1L) stop("quillet could not obtain the memory for this search", call. = FALSE)
  out
}

new_dag <- function(args, out) {
  nodes <- args$nodes
  p <- length(nodes)
  adj <- matrix(out$adj_out, p, p, dimnames = list(nodes, nodes))
  rows <- seq_len(out$steps)
  hist <- matrix(out$oper_history, ncol = 3)[rows, , drop = FALSE]
  moved <- hist[, 3] > 0
  history <- data.frame(
    from = nodes[hist[moved, 1]], to = nodes[hist[moved, 2]],
    move = c("add", "delete", "reverse")[hist[moved, 3]],
    stringsAsFactors = FALSE)
  data <- if (args$standardize) out$data else args$data
  node_score <- graph_node_scores(data, adj, args$score_type)
  structure(list(adjacency = adj, arcs = arcs_of(adj), history = history,
                 node_score = node_score, score = sum(node_score),
                 stopped = any(hist[, 3] == 0), nodes = nodes,
                 score_type = c("bic", "loglik")[args$score_type]),
            class = "quillet_dag")
}

# Score of every node of `adj` on `data` (lower is better).
graph_node_scores <- function(data, adj, score_type = 1L) {
  p <- ncol(adj)
  parent_table <- matrix(0L, p, p)
  parent_count <- integer(p)
  for (j in seq_len(p)) {
    pa <- which(adj[, j] == 1L)
    parent_count[j] <- length(pa)
    if (length(pa)) parent_table[j, seq_along(pa)] <- pa
  }
  s <- .C("bic_par", as.integer(nrow(data)), as.integer(p), as.double(data),
          as.integer(score_type), parent_table, parent_count, node_score = double(p),
          PACKAGE = "quillet")$node_score
  stats::setNames(s, colnames(adj))
}

#' @export
print.quillet_dag <- function(x, ...) {
  cat(sprintf("Gaussian Bayesian network: %d nodes, %d arcs, %s score %.4f\n",
              length(x$nodes), nrow(x$arcs), x$score_type, x$score))
  if (nrow(x$arcs)) {
    cat(paste0("  ", x$arcs$from, " -> ", x$arcs$to, collapse = "\n"), "\n", sep = "")
  }
  cat(sprintf("search: %d moves, %s\n", nrow(x$history),
              if (x$stopped) "stopped at a local optimum" else "stopped at the step limit"))
  invisible(x)
}
