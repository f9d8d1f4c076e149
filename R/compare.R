# Scoring a given graph, equivalence classes and comparisons of two graphs.

#' Score a given network on data
#'
#' Scores every node of `graph` by the regression of its column of `data` on
#' the columns of its parents, on the scale of [learn_dag()]: n log(RSS/n),
#' plus (for `"bic"`) the number of parents times log(n), or the penalty
#' `penalty` chooses; lower is better.  A node whose regression cannot be
#' solved scores `NA` and one whose regression fits exactly `-Inf`, with a
#' warning naming it.  Data whose magnitudes the sums of squares cannot hold
#' are refused as in [learn_dag()] (see its section on data the model cannot
#' support).  The regressions are solved from the cross-products of the
#' columns, formed once in extended precision.  The score is `BIC()` (or -2
#' `logLik()`) of [fit_dag()] without the terms every graph shares;
#' [fit_dag()] states them.
#'
#' @section Missing values:
#' With missing values in `data`, the graph is fitted by EM ([fit_dag()])
#' and `score` is its observed-data score: -2 times the observed-data
#' log-likelihood less p n (1 + log 2 pi), plus the penalty, so that
#' `BIC(fit_dag(graph, data))` is again `score` + p n (1 + log 2 pi) +
#' 2 p log(n) and differences between graphs are differences of the
#' observed-data BIC.  That score does not split by node: `node_score` are
#' then the node scores on the expected statistics of the EM fit (those
#' structural EM compares, see [learn_dag()]), `expected_score` their sum,
#' `loglik` the observed-data log-likelihood and `missing` the number of
#' missing `cells` and EM's `iterations`.  `standardize = TRUE` first
#' scales every column by the mean and sd of its observed values.
#'
#' @param graph the network: a fitted network, an adjacency matrix (matched by
#'   its row and column names), a data frame of arcs with columns `from` and
#'   `to`, a model string such as `"[A][B|A]"`, an igraph graph, or a
#'   bnlearn network (class `bn`, read from its fields `nodes` and `arcs`
#'   without needing bnlearn).
#' @param data numeric matrix or data frame, one column per node of `graph`;
#'   `NA` marks a missing value (see Missing values).
#' @param score `"bic"` (penalised) or `"loglik"` (unpenalised).
#' @param standardize scale every column to mean 0 and sd 1 first, as
#'   [learn_dag()] does with `standardize = TRUE`.
#' @param penalty,ebic_gamma the penalty of the node scores, as in
#'   [learn_dag()]: `"bic"`, `"aic"`, `"ebic"` or `"ebic_fd"` (with
#'   `ebic_gamma`), or a multiple of log(n) per parameter.
#' @return a `quillet_score` object: `node_score` (named by node), `score`
#'   (their sum), `score_type` and `nodes`.
#' @examples
#' d <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' fit <- learn_dag(d)
#' score_dag(fit, d)
#' score_dag("[rainfall][soil_moisture|rainfall][fungi][sunlight][plant_growth|sunlight]
#'            [herbivores][predators]", d)
#' score_dag(fit, d, penalty = "ebic")
#' @export
score_dag <- function(graph, data, score = c("bic", "loglik"), standardize = FALSE,
                      penalty = "bic", ebic_gamma = 0.5) {
  data <- check_data(data, finite = FALSE)
  penalty <- penalty_setting(score, penalty, ebic_gamma, nrow(data), ncol(data))
  standardize <- check_flag(standardize, "standardize")
  adj <- as_adjacency(graph, colnames(data), "graph")
  stop_if_cyclic(adj, "graph")
  if (anyNA(data)) return(score_missing(adj, data, penalty, standardize))
  prepared <- prepare_data(data, standardize)
  # Magnitudes the sums of squares cannot hold are refused as learn_dag()
  # refuses them: their node scores would come out -Inf, the best possible.
  check_magnitudes(prepared, standardize)
  node_score <- graph_node_scores(data, adj, penalty, prepared)
  structure(list(node_score = node_score, score = sum(node_score), score_type = penalty$label,
                 nodes = colnames(data)),
            class = "quillet_score")
}

#' @rdname score_dag
#' @param x a `quillet_score` object.
#' @param n the most node scores listed (see [print.quillet_dag()]).
#' @param ... unused.
#' @export
print.quillet_score <- function(x, n = NULL, ...) {
  n <- print_limit(n)
  cat(sprintf("%s score of a network over %d nodes: %.4f (lower is better)\n",
              x$score_type, length(x$nodes), x$score))
  if (!is.null(x$missing)) {
    cat(sprintf(paste("observed-data score of its EM fit over %d missing values (%d iterations);",
                      "node scores on the expected statistics (sum %.4f):\n"),
                x$missing$cells, x$missing$iterations, x$expected_score))
  }
  keep <- shown_items(length(x$node_score), n)
  if (length(keep)) print(x$node_score[keep])
  cat_rest(length(keep), length(x$node_score), "node scores", "x$node_score holds them")
  invisible(x)
}

# Labels every arc of a DAG as compelled (1) or reversible (2): arcs are taken
# in order of their head in a topological order, and for one head by
# decreasing order of their tail; an arc is compelled when a compelled arc
# into its tail cannot be shortcut, or when its head has another parent that
# is not adjacent to its tail.  O(p * arcs).
arc_labels <- function(adj) {
  p <- nrow(adj)
  pos <- integer(p)
  pos[topological_order(adj)] <- seq_len(p)
  e <- which(adj == 1L, arr.ind = TRUE)
  e <- e[order(pos[e[, 2]], -pos[e[, 1]]), , drop = FALSE]
  lab <- matrix(0L, p, p, dimnames = dimnames(adj))
  for (k in seq_len(nrow(e))) {
    x <- e[k, 1]
    y <- e[k, 2]
    if (lab[x, y] != 0L) next
    shortcut_missing <- FALSE
    for (w in which(lab[, x] == 1L)) {
      if (adj[w, y] == 0L) {
        shortcut_missing <- TRUE
        break
      }
      lab[w, y] <- 1L
    }
    into_y <- adj[, y] == 1L
    if (shortcut_missing) {
      lab[into_y, y] <- 1L
      next
    }
    z <- which(into_y)
    unshielded <- any(z != x & adj[z, x] == 0L & adj[x, z] == 0L)
    lab[into_y & lab[, y] == 0L, y] <- if (unshielded) 1L else 2L
  }
  lab
}

# The equivalence class of a DAG as a 0/1 matrix: compelled arcs one way,
# reversible ones both ways.
cpdag_matrix <- function(adj) {
  lab <- arc_labels(adj)
  out <- (lab > 0L) * 1L
  out[lab == 2L] <- 0L
  rev <- which(lab == 2L, arr.ind = TRUE)
  out[rev] <- 1L
  out[rev[, 2:1, drop = FALSE]] <- 1L
  dimnames(out) <- dimnames(adj)
  out
}

#' Equivalence class of a network
#'
#' The networks that fit every data set equally well form an equivalence
#' class: they share the skeleton and the v-structures (two non-adjacent
#' parents of one node).  `cpdag()` returns the class as a partially directed
#' graph: an arc is directed when every network of the class has it in that
#' direction (compelled), and undirected when the class holds both directions
#' (reversible), so data alone cannot decide it.
#'
#' @section bnlearn:
#' bnlearn exports a `cpdag()` too, and whichever of the two packages is
#' attached last answers a call to `cpdag()`.  Given a bnlearn network (class
#' `bn` or `bn.fit`), ours calls bnlearn's own `cpdag()` with the same
#' arguments (`...` included, and the network also when it is passed as
#' `x =`, as bnlearn names it) and returns its result unchanged, an object
#' of bnlearn's class, so that a bnlearn script such as
#' `shd(cpdag(a), cpdag(b))` or `cextend(cpdag(a))` gives bnlearn's result
#' with either order of attaching.  Only when bnlearn is not loaded is a
#' bnlearn network read here instead (from its fields, see [score_dag()])
#' and its class returned as a `quillet_cpdag`.  With bnlearn attached last,
#' call `quillet::cpdag()` for this package's objects.  The hand-over was
#' tested against a stand-in package named bnlearn, built by the tests with
#' the documented layout of bnlearn's objects, since bnlearn itself cannot
#' be installed where this package is developed.
#'
#' @param graph a network in any form read by [score_dag()], or an
#'   equivalence class (a `quillet_cpdag`, or a bnlearn network with
#'   undirected arcs, read as one of its DAGs as in [modelstring()]).
#' @param ... for a bnlearn network, passed on to bnlearn's `cpdag()` (such
#'   as `wlbl`); otherwise unused.
#' @return a `quillet_cpdag` object: `adjacency` (compelled arcs 1 one way,
#'   undirected edges 1 both ways), `arcs` (a data frame `from`, `to`,
#'   `directed`) and `nodes`.  `as.matrix()` gives the adjacency and
#'   `igraph::as.igraph()` an igraph graph (see [as.matrix.quillet_dag()]).
#'   For a bnlearn network, what bnlearn's `cpdag()` returns.
#' @examples
#' # a chain: the class holds its reversals, nothing is compelled
#' cpdag("[A][B|A][C|B]")
#' # a v-structure: both arcs compelled, and so is the arc below it
#' cpdag("[A][B][C|A:B][D|C]")
#' @export
cpdag <- function(graph, ...) {
  dots <- list(...)
  if (missing(graph) && "x" %in% names(dots)) {
    graph <- dots$x
    dots$x <- NULL
  }
  if (is_bn(graph)) {
    f <- bnlearn_function("cpdag")
    if (!is.null(f)) return(do.call(f, c(list(graph), dots)))
  }
  if (length(dots)) {
    stop_arg("cpdag() takes no argument other than `graph` here (",
             paste0("`", names(dots), "`", collapse = ", "),
             " applies to bnlearn's cpdag(), which reads only bnlearn networks)")
  }
  adj <- dag_of_graph(graph, "graph")
  stop_if_cyclic(adj, "graph")
  m <- cpdag_matrix(adj)
  directed <- m == 1L & t(m) == 0L
  undirected <- m == 1L & t(m) == 1L & upper.tri(m)
  one <- which(directed | undirected, arr.ind = TRUE)
  one <- one[order(one[, 2], one[, 1]), , drop = FALSE]
  nodes <- rownames(adj)
  structure(list(adjacency = m,
                 arcs = data.frame(from = nodes[one[, 1]], to = nodes[one[, 2]],
                                   directed = directed[one], stringsAsFactors = FALSE),
                 nodes = nodes),
            class = "quillet_cpdag")
}

#' @rdname cpdag
#' @param x a `quillet_cpdag` object.
#' @param n the most arcs and edges listed (see [print.quillet_dag()]).
#' @export
print.quillet_cpdag <- function(x, n = NULL, ...) {
  n <- print_limit(n)
  a <- x$arcs
  cat(sprintf("equivalence class over %d nodes: %d compelled arcs, %d undirected edges\n",
              length(x$nodes), sum(a$directed), sum(!a$directed)))
  keep <- shown_items(nrow(a), n)
  if (length(keep)) {
    a <- a[keep, , drop = FALSE]
    cat(paste0("  ", a$from, ifelse(a$directed, " -> ", " -- "), a$to, collapse = "\n"),
        "\n", sep = "")
  }
  cat_rest(length(keep), nrow(x$arcs), "arcs and edges", "x$arcs holds them")
  invisible(x)
}

# Structural Hamming distance of two partially directed 0/1 matrices: the
# number of node pairs whose edge differs (absent, one direction, the other,
# or undirected).
hamming_distance <- function(a, b) {
  kind <- function(m) (m + 2L * t(m))[upper.tri(m)]
  sum(kind(a) != kind(b))
}

#' Compare a learned network with a true one
#'
#' Classifies every arc of either network: `"true"` (in both, same
#' direction), `"reversed"` (in both, opposite directions), `"false"` (learned
#' only) and `"missing"` (true only), and gives the structural Hamming
#' distance (SHD) between their equivalence classes (see [cpdag()]): the
#' number of node pairs joined differently, so that arcs the data cannot
#' orient are not counted as errors.  The SHD between the two DAGs themselves
#' is given too.
#'
#' When `true` is itself a learned, fitted or consensus network, neither is
#' taken for the truth: the printout and the plot name both networks by the
#' expressions passed (arcs "in both", "reversed", "only in" the one or the
#' other), and the counts keep their names (`false`: only in `learned`,
#' `missing`: only in `true`).
#'
#' @param learned,true networks over the same nodes, in any form read by
#'   [score_dag()]; they are matched by node names.
#' @return a `quillet_comparison` object: `arcs` (data frame `from`, `to`,
#'   `status`), `counts` (named integer: true, reversed, false, missing),
#'   `shd` (equivalence classes), `shd_dag`, `learned` and `true` adjacency
#'   matrices, `nodes`, and `labels`: the names of the two networks and
#'   whether the second is taken as the truth (`reference`).  `plot()` draws
#'   both networks side by side.
#' @examples
#' d <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' fit <- learn_dag(d)
#' truth <- "[rainfall][sunlight][soil_moisture|rainfall][fungi|soil_moisture]
#'           [plant_growth|sunlight:soil_moisture][herbivores|plant_growth]
#'           [predators|herbivores]"
#' cmp <- compare_dags(fit, truth)
#' cmp
#' summary(cmp)
#' plot(cmp)
#' @export
compare_dags <- function(learned, true) {
  # A network learned from data is no truth: two learned networks are named
  # by the expressions that gave them.
  labels <- list(learned = paste(deparse(substitute(learned), width.cutoff = 50L)[1]),
                 true = paste(deparse(substitute(true), width.cutoff = 50L)[1]),
                 reference = !inherits(true, c("quillet_dag", "quillet_consensus",
                                               "quillet_fit")))
  # An unnamed adjacency matrix takes the nodes of the other network.
  unnamed <- function(g) is.matrix(g) && !is.character(g) && is.null(dimnames(g))
  nodes <- if (unnamed(learned)) graph_nodes(true, "true") else
    if (unnamed(true)) graph_nodes(learned, "learned") else
      union(graph_nodes(learned, "learned"), graph_nodes(true, "true"))
  # A table of arcs or a model string may leave nodes out, but a node it
  # names that the other network, which lists all its nodes, does not hold
  # is its own to explain (a misspelt name, say).
  if (!unnamed(learned) && !unnamed(true)) {
    graphs <- list(learned = learned, true = true)
    partial <- vapply(graphs, function(g) is_arc_table(g) || is_model_string(g), NA)
    for (k in which(!partial & rev(partial))) {
      whole <- names(graphs)[k]
      other <- names(graphs)[3 - k]
      extra <- setdiff(graph_nodes(graphs[[other]], other), graph_nodes(graphs[[k]], whole))
      if (length(extra)) {
        stop_arg("`", other, "` has node `", extra[1], "`, which is not a node of `", whole, "`")
      }
    }
  }
  l <- as_adjacency(learned, nodes, "learned", "a node of `true`")
  t0 <- as_adjacency(true, nodes, "true", "a node of `learned`")
  stop_if_cyclic(l, "learned")
  stop_if_cyclic(t0, "true")
  status <- matrix(NA_character_, length(nodes), length(nodes))
  status[l == 1L & t0 == 1L] <- "true"
  status[l == 1L & t(t0) == 1L] <- "reversed"
  status[l == 1L & t0 == 0L & t(t0) == 0L] <- "false"
  status[t0 == 1L & l == 0L & t(l) == 0L] <- "missing"
  one <- which(!is.na(status), arr.ind = TRUE)
  one <- one[order(one[, 2], one[, 1]), , drop = FALSE]
  kinds <- c("true", "reversed", "false", "missing")
  arcs <- data.frame(from = nodes[one[, 1]], to = nodes[one[, 2]], status = status[one],
                     stringsAsFactors = FALSE)
  counts <- vapply(kinds, function(k) sum(arcs$status == k), integer(1))
  structure(list(arcs = arcs, counts = counts,
                 shd = hamming_distance(cpdag_matrix(l), cpdag_matrix(t0)),
                 shd_dag = hamming_distance(l, t0), learned = l, true = t0, nodes = nodes,
                 labels = labels),
            class = "quillet_comparison")
}

# The words a comparison's printout and plot use for its two networks and
# its arc kinds: the learned and the true network, or, when the second is
# not a reference, the two networks by name.
comparison_words <- function(x) {
  lab <- x$labels
  if (is.null(lab) || isTRUE(lab$reference)) {
    return(list(first = "learned network", second = "true network",
                title = "learned network against the true one",
                kinds = c(true = "true", reversed = "reversed", false = "false",
                          missing = "missing")))
  }
  a <- paste0("`", lab$learned, "`")
  b <- paste0("`", lab$true, "`")
  list(first = lab$learned, second = lab$true, title = paste(a, "against", b),
       kinds = c(true = "in both", reversed = "reversed", false = paste("only in", a),
                 missing = paste("only in", b)))
}

#' @rdname compare_dags
#' @param x a `quillet_comparison` object.
#' @param n the most arcs of each kind listed (see [print.quillet_dag()]).
#' @export
print.quillet_comparison <- function(x, n = NULL, ...) {
  n <- print_limit(n)
  k <- x$counts
  w <- comparison_words(x)
  cat(sprintf("%s (%d nodes, %s):\n", w$title, length(x$nodes),
              if (identical(w$first, "learned network")) sprintf("%d true arcs", sum(x$true)) else
                sprintf("%d and %d arcs", sum(x$learned), sum(x$true))))
  cat(sprintf(if (identical(w$first, "learned network")) "  %d %s, %d %s, %d %s, %d %s arcs\n" else
                "  arcs: %d %s, %d %s, %d %s, %d %s\n", k[["true"]], w$kinds[["true"]],
              k[["reversed"]], w$kinds[["reversed"]], k[["false"]], w$kinds[["false"]],
              k[["missing"]], w$kinds[["missing"]]))
  cat(sprintf("  structural Hamming distance: %d between the equivalence classes, %d between the DAGs\n",
              x$shd, x$shd_dag))
  cut <- FALSE
  for (s in c("reversed", "false", "missing")) {
    a <- x$arcs[x$arcs$status == s, ]
    if (nrow(a)) cut <- cat_wrapped(w$kinds[[s]], paste0(a$from, " -> ", a$to), n) || cut
  }
  if (cut) cat("  print(x, n = Inf) lists every arc; x$arcs holds them with their kinds\n")
  invisible(x)
}

#' @param object a `quillet_comparison` object.
#' @param ... unused.
#' @describeIn compare_dags the counts, both distances, and the precision
#'   (share of learned arcs found in the true network, either way) and recall
#'   (share of true arcs learned, either way) as one named vector.
#' @export
summary.quillet_comparison <- function(object, ...) {
  k <- object$counts
  found <- k[["true"]] + k[["reversed"]]
  c(k, shd = object$shd, shd_dag = object$shd_dag,
    precision = if (sum(object$learned)) found / sum(object$learned) else NA_real_,
    recall = if (sum(object$true)) found / sum(object$true) else NA_real_)
}

#' Summaries of networks
#'
#' One row per node: its parents, children, node score (for a fitted
#' network), and how many of its incoming arcs are compelled in the
#' equivalence class (see [cpdag()]).
#'
#' @param object a `quillet_dag` or `quillet_consensus` object.
#' @param ... unused.
#' @return a `summary.quillet_dag` object: a list with `nodes` (the data frame
#'   described above), and the counts `n_arcs`, `n_compelled`, `score`.
#' @examples
#' d <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' summary(learn_dag(d))
#' @export
summary.quillet_dag <- function(object, ...) {
  adj <- object$adjacency
  lab <- arc_labels(adj)
  nodes <- rownames(adj)
  list_of <- function(v) paste(nodes[v == 1L], collapse = ", ")
  tab <- data.frame(node = nodes,
                    parents = vapply(seq_along(nodes), function(j) list_of(adj[, j]), ""),
                    children = vapply(seq_along(nodes), function(i) list_of(adj[i, ]), ""),
                    compelled_in = colSums(lab == 1L),
                    stringsAsFactors = FALSE, row.names = NULL)
  if (!is.null(object$node_score)) tab$node_score <- unname(object$node_score)
  structure(list(nodes = tab, n_arcs = sum(adj), n_compelled = sum(lab == 1L),
                 score = object$score, score_type = object$score_type),
            class = "summary.quillet_dag")
}

#' @rdname summary.quillet_dag
#' @export
summary.quillet_consensus <- function(object, ...) summary.quillet_dag(object)

#' @rdname summary.quillet_dag
#' @param x a `summary.quillet_dag` object.
#' @param n the most nodes listed (see [print.quillet_dag()]).
#' @export
print.summary.quillet_dag <- function(x, n = NULL, ...) {
  n <- print_limit(n)
  cat(sprintf("network of %d nodes and %d arcs, %d of them compelled in the equivalence class",
              nrow(x$nodes), x$n_arcs, x$n_compelled))
  if (!is.null(x$score)) cat(sprintf("; %s score %.4f", x$score_type, x$score))
  cat("\n")
  tab <- x$nodes
  for (col in intersect(c("parents", "children"), names(tab))) tab[[col]] <- shorten_lists(tab[[col]])
  print_rows(tab, n, "nodes", "x$nodes holds them in full")
  invisible(x)
}
