# Graph forms and graph helpers: turning the ways a user writes a graph into
# adjacency matrices over the nodes of the data, listing arcs, and checking
# acyclicity and the search constraints.

# Turns any graph form into a named 0/1 integer p x p matrix over `nodes`,
# matching arcs by node names; `arg` names the argument in every message.
# Accepted forms:
# - NULL: no arcs;
# - a fitted network (`quillet_dag`, `quillet_consensus`);
# - an adjacency matrix (logical or 0/1): with dimnames it is matched by name,
#   in any order; without, it is read by position and must be p x p;
# - a data frame or character matrix of arcs read by its columns `from` and
#   `to` (node names, or column numbers); an unnamed two-column character
#   matrix is read as from, to;
# - a model string such as "[A][B|A][C|A:B]";
# - an igraph graph, when igraph is installed;
# - a bnlearn network (class `bn`), read from its fields `nodes` and `arcs`.
# With `nodes` NULL the nodes are those of the graph itself (graph_nodes()).
# `known_as` says in messages what the nodes are.
as_adjacency <- function(graph, nodes = NULL, arg = "graph", known_as = "a column of `data`") {
  if (is.null(nodes)) nodes <- graph_nodes(graph, arg)
  p <- length(nodes)
  out <- matrix(0L, p, p, dimnames = list(nodes, nodes))
  if (is.null(graph)) return(out)
  if (inherits(graph, "quillet_cpdag")) {
    stop_arg("`", arg, "` is an equivalence class with undirected edges, not a directed graph")
  }
  if (inherits(graph, c("quillet_dag", "quillet_consensus", "quillet_fit"))) graph <- graph$adjacency
  if (inherits(graph, "igraph")) graph <- igraph_adjacency(graph, arg)
  if (is_bn(graph)) graph <- bn_adjacency(graph, arg)
  if (is_model_string(graph)) return(arcs_to_matrix(parse_model_string(graph, arg), out, arg, known_as))
  if (is_arc_table(graph)) return(arcs_to_matrix(from_to_table(graph, arg), out, arg, known_as))
  if (!is.matrix(graph) || !(is.numeric(graph) || is.logical(graph))) {
    stop_arg("`", arg, "` must be a fitted network, an adjacency matrix, a table of `from` ",
             "and `to` nodes or a model string such as \"[A][B|A]\"")
  }
  if (anyNA(graph) || !all(graph %in% c(0, 1))) {
    stop_arg("`", arg, "` must hold only 0 and 1 (or FALSE and TRUE)")
  }
  names_of <- matrix_nodes(graph, arg)
  if (is.null(names_of)) {
    if (nrow(graph) != p || ncol(graph) != p) {
      stop_arg("`", arg, "` must be a ", p, " x ", p, " adjacency matrix (or have the nodes ",
               "as row and column names) or a two-column table of `from` and `to` nodes")
    }
    out[] <- as.integer(graph)
  } else {
    check_same_nodes(names_of, nodes, arg, known_as)
    idx <- match(nodes, names_of)
    out[] <- as.integer(graph[idx, idx])
  }
  if (any(diag(out) != 0)) {
    stop_arg("`", arg, "` has an arc from `", nodes[which(diag(out) != 0)[1]],
             "` to itself (a self-loop)")
  }
  out
}

# Kept for the callers written before as_adjacency(); same behaviour.
as_arc_matrix <- function(arcs, nodes, name) as_adjacency(arcs, nodes, name)

# The node names a graph form carries itself, in its own order.  Tables of arcs
# name only the nodes that have an arc.
graph_nodes <- function(graph, arg = "graph") {
  if (inherits(graph, c("quillet_dag", "quillet_consensus", "quillet_cpdag", "quillet_fit"))) {
    return(graph$nodes)
  }
  if (inherits(graph, "igraph")) graph <- igraph_adjacency(graph, arg)
  if (is_bn(graph)) return(rownames(bn_adjacency(graph, arg, undirected = TRUE)))
  if (is_model_string(graph)) return(attr(parse_model_string(graph, arg), "nodes"))
  if (is_arc_table(graph)) {
    arcs <- from_to_table(graph, arg)
    if (is.numeric(arcs$from) || is.numeric(arcs$to)) {
      stop_arg("`", arg, "` names its nodes by number; give them by name here")
    }
    return(unique(c(arcs$from, arcs$to)))
  }
  if (is.matrix(graph)) {
    if (nrow(graph) == 0 && ncol(graph) == 0) {
      stop_arg("`", arg, "` is a 0 x 0 matrix: a network needs at least one node")
    }
    nodes <- matrix_nodes(graph, arg)
    if (is.null(nodes)) {
      if (nrow(graph) != ncol(graph)) stop_arg("`", arg, "` must be a square adjacency matrix")
      nodes <- paste0("V", seq_len(nrow(graph)))
    }
    return(nodes)
  }
  stop_arg("`", arg, "` must be a fitted network, an adjacency matrix, a table of `from` ",
           "and `to` nodes or a model string such as \"[A][B|A]\"")
}

# ---- bnlearn networks ----

# bnlearn's network class `bn` is a list whose field `nodes` is named by the
# nodes and whose field `arcs` is a two-column character matrix of `from`
# and `to` names; an undirected arc is listed both ways.  Its fitted networks
# (`bn.fit`) are a list named by node, each node holding its `parents`
# (R/bnlearn.R).  Only these fields are read, so bnlearn need not be
# installed.
is_bn <- function(x) inherits(x, c("bn", "bn.fit"))

# The adjacency of a bnlearn network, undirected arcs as 1 both ways; they
# are refused unless `undirected`.
bn_adjacency <- function(x, arg, undirected = FALSE) {
  if (inherits(x, "bn.fit")) return(bn_fit_adjacency(x, arg))
  nodes <- names(x$nodes)
  arcs <- x$arcs
  if (!is.list(x) || !length(nodes) || is.null(arcs) || !is.matrix(arcs) || ncol(arcs) != 2) {
    stop_arg("`", arg, "` is of class `bn` but lacks the fields of a bnlearn network ",
             "(`nodes` named by node, `arcs` a two-column matrix)")
  }
  out <- matrix(0L, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  arcs <- matrix(as.character(arcs), ncol = 2)
  out <- arcs_to_matrix(data.frame(from = arcs[, 1], to = arcs[, 2], stringsAsFactors = FALSE),
                        out, arg, "a node of it")
  both <- which(out == 1L & t(out) == 1L & upper.tri(out), arr.ind = TRUE)
  if (nrow(both) && !undirected) {
    stop_arg("`", arg, "` is a bnlearn network with undirected arcs (`", nodes[both[1, 1]],
             "` - `", nodes[both[1, 2]], "`), not a directed graph; orient them first (cpdag()",
             " and modelstring() read such a network as one of its DAGs)")
  }
  out
}

# A DAG of a graph that may be an equivalence class: a `quillet_cpdag` or a
# bnlearn network with undirected arcs is read as one of the DAGs it
# stands for (pdag_extension()); every other form as by as_adjacency().
dag_of_graph <- function(graph, arg) {
  m <- if (inherits(graph, "quillet_cpdag")) graph$adjacency else
    if (is_bn(graph)) bn_adjacency(graph, arg, undirected = TRUE) else NULL
  if (is.null(m)) return(as_adjacency(graph, NULL, arg, "a node of `graph`"))
  dag <- pdag_extension(m)
  if (is.null(dag)) {
    stop_arg("`", arg, "` has no DAG with the same skeleton and v-structures: its directed ",
             "arcs form a cycle, or orienting its undirected arcs must add a v-structure")
  }
  dag
}

# One DAG of a partially directed graph (`m`: directed arcs 1 one way,
# undirected edges 1 both ways) with the same skeleton and v-structures, or
# NULL when there is none (Dor and Tarsi, 1992): repeatedly take a node with
# no directed arc out of it among the nodes left whose undirected neighbours
# are each adjacent to every other node adjacent to it, orient its
# undirected edges into it and set it aside.  Nodes are tried from the last
# in node order, so that undirected edges point from earlier to later nodes
# where the class allows, and the DAG is the same on every call.  O(p^3)
# set operations.
pdag_extension <- function(m) {
  out <- m
  undirected <- m == 1L & t(m) == 1L
  directed <- m == 1L & !undirected
  linked <- m == 1L | t(m) == 1L
  left <- seq_len(nrow(m))
  while (length(left)) {
    taken <- NA_integer_
    for (x in rev(left)) {
      others <- left[left != x]
      if (any(directed[x, others])) next
      near <- others[undirected[x, others]]
      adjacent <- others[linked[x, others]]
      if (all(vapply(near, function(y) all(linked[y, setdiff(adjacent, y)]), NA))) {
        taken <- x
        break
      }
    }
    if (is.na(taken)) return(NULL)
    others <- left[left != taken]
    out[taken, others[undirected[taken, others]]] <- 0L
    left <- others
  }
  out
}

# Node names of an adjacency matrix: its row and column names, which must be
# the same when both are given; NULL when it has none.
matrix_nodes <- function(m, arg) {
  rn <- rownames(m)
  cn <- colnames(m)
  if (is.null(rn) && is.null(cn)) return(NULL)
  if (nrow(m) != ncol(m)) stop_arg("`", arg, "` must be a square adjacency matrix")
  if (!is.null(rn) && !is.null(cn) && !identical(rn, cn)) {
    stop_arg("the row names of `", arg, "` differ from its column names; an adjacency ",
             "matrix needs the same nodes in the same order on both")
  }
  nodes <- if (is.null(rn)) cn else rn
  if (anyNA(nodes) || any(nodes == "")) stop_arg("`", arg, "` has an empty node name")
  if (anyDuplicated(nodes)) {
    stop_arg("`", arg, "` names node `", nodes[anyDuplicated(nodes)], "` twice")
  }
  nodes
}

check_same_nodes <- function(given, nodes, arg, known_as) {
  extra <- setdiff(given, nodes)
  if (length(extra)) {
    stop_arg("`", arg, "` has node `", extra[1], "`, which is not ", known_as)
  }
  missing <- setdiff(nodes, given)
  if (length(missing)) stop_arg("`", arg, "` lacks node `", missing[1], "`")
}

# Data frames, character matrices and matrices with columns `from` and `to`
# (of node numbers, say) list arcs; other matrices are adjacency matrices.
is_arc_table <- function(x) {
  is.data.frame(x) || (is.matrix(x) && (is.character(x) || all(c("from", "to") %in% colnames(x))))
}

# A two-column data frame of `from` and `to` read from a table of arcs by its
# column names.  Factors become character; numbers stay numbers (node indices).
from_to_table <- function(tab, arg) {
  cols <- colnames(tab)
  if (is.matrix(tab) && is.null(cols) && ncol(tab) == 2) cols <- c("from", "to")
  if (!all(c("from", "to") %in% cols)) {
    stop_arg("`", arg, "` must have columns named `from` and `to`",
             if (length(cols)) paste0(" (it has ", paste0("`", cols, "`", collapse = ", "), ")"))
  }
  tab <- as.data.frame(tab, stringsAsFactors = FALSE)
  names(tab) <- cols
  end <- function(v) if (is.factor(v)) as.character(v) else v
  data.frame(from = end(tab[["from"]]), to = end(tab[["to"]]), stringsAsFactors = FALSE)
}

# Writes the arcs of a from/to table into the zero matrix `out`.
arcs_to_matrix <- function(arcs, out, arg, known_as) {
  nodes <- rownames(out)
  p <- length(nodes)
  locate <- function(v, k) {
    idx <- if (is.numeric(v)) {
      if (!is.na(v) && v == round(v) && v >= 1 && v <= p) as.integer(v) else NA_integer_
    } else {
      match(as.character(v), nodes)
    }
    if (is.na(idx)) {
      stop_arg("`", arg, "` has an arc from `", arcs$from[k], "` to `", arcs$to[k],
               "`, but `", v, "` is not ", if (is.numeric(v)) "a node number" else known_as)
    }
    idx
  }
  for (k in seq_len(nrow(arcs))) {
    i <- locate(arcs$from[k], k)
    j <- locate(arcs$to[k], k)
    if (i == j) stop_arg("`", arg, "` has an arc from `", nodes[i], "` to itself (a self-loop)")
    out[i, j] <- 1L
  }
  out
}

# ---- model strings ----

is_model_string <- function(x) {
  is.character(x) && length(x) == 1 && !is.matrix(x) && grepl("^\\s*\\[", x)
}

# The arcs of a model string "[A][B|A][C|A:B]" as a from/to table; its
# attribute `nodes` lists the nodes in the order of their brackets.
parse_model_string <- function(x, arg) {
  # Spaces around brackets and separators are layout; spaces inside a node
  # name belong to it.
  s <- gsub("\\s*([][|:])\\s*", "\\1", trimws(x))
  pattern <- "\\[([^][|:]+)(\\|([^][|]*))?\\]"
  rest <- gsub(pattern, "", s)
  if (nchar(rest) > 0 || !nchar(s)) {
    stop_arg("`", arg, "` is not a model string of the form \"[A][B|A][C|A:B]\" (cannot read `",
             rest, "`)")
  }
  parts <- regmatches(s, gregexpr(pattern, s))[[1]]
  inner <- substr(parts, 2, nchar(parts) - 1)
  node <- sub("\\|.*$", "", inner)
  if (anyDuplicated(node)) stop_arg("`", arg, "` gives node `", node[anyDuplicated(node)],
                                    "` more than one bracket")
  has_parents <- grepl("|", inner, fixed = TRUE)
  parents <- lapply(seq_along(inner), function(k) {
    if (!has_parents[k]) return(character(0))
    listed <- sub("^[^|]*\\|", "", inner[k])
    pa <- strsplit(listed, ":", fixed = TRUE)[[1]]
    if (!length(pa) || any(pa == "") || grepl(":$", listed)) {
      stop_arg("`", arg, "` has an empty parent in `[", inner[k], "]`")
    }
    pa
  })
  from <- unlist(parents)
  to <- rep(node, lengths(parents))
  unknown <- setdiff(from, node)
  if (length(unknown)) {
    stop_arg("`", arg, "` names parent `", unknown[1], "`, which has no bracket of its own")
  }
  structure(data.frame(from = from, to = to, stringsAsFactors = FALSE), nodes = node)
}

#' Model strings of networks
#'
#' Writes a network as a model string: one bracket per node, in node order,
#' holding the node and, after `|`, its parents joined by `:`, as in
#' `"[A][B|A][C|A:B]"`.  Every function that takes a graph also reads this
#' form, so a model string can be kept, edited and passed back as `start`,
#' `whitelist` or a true graph.
#'
#' A model string holds a directed acyclic graph only: a graph with a
#' directed cycle is refused (an adjacency matrix is read as directed, so
#' a pair of opposite arcs is a cycle).  An equivalence class from
#' [cpdag()], or a bnlearn network with undirected arcs, is written as one
#' of its DAGs: its undirected edges are oriented without adding a
#' v-structure or a cycle (the DAG depends on the node order only).
#'
#' @section bnlearn:
#' bnlearn exports a `modelstring()` too, and whichever of the two packages
#' is attached last answers a call to it.  Given a bnlearn network (class
#' `bn`, or a fitted one of class `bn.fit`), ours calls bnlearn's own
#' `modelstring()` and returns its string unchanged, so a bnlearn script
#' gives bnlearn's result with either order of attaching; only when bnlearn
#' is not loaded is the network read here from its fields and written as
#' above.  With bnlearn attached last, call `quillet::modelstring()` for this
#' package's objects.  As for [cpdag()], the hand-over was tested against a
#' stand-in package named bnlearn built by the tests, since bnlearn itself
#' cannot be installed where this package is developed.
#'
#' @param x a fitted network, an equivalence class from [cpdag()], or any
#'   graph form read by [score_dag()] (bnlearn's `bn` and `bn.fit` objects
#'   included).
#' @param ... for a bnlearn network, passed on to bnlearn's
#'   `modelstring()`; otherwise unused.
#' @return one character string.
#' @examples
#' g <- "[rain][grass|rain][wet|rain:grass]"
#' modelstring(g)
#' as.matrix(cpdag(g))
#' # an equivalence class is written as one of its DAGs
#' modelstring(cpdag("[A][B|A][C|B]"))
#' @export
modelstring <- function(x, ...) {
  if (is_bn(x)) {
    f <- bnlearn_function("modelstring")
    if (!is.null(f)) return(f(x, ...))
  }
  adj <- dag_of_graph(x, "x")
  cyc <- find_cycle(adj)
  if (!is.null(cyc)) {
    stop_arg("`x` has a directed cycle through `", cyc, "`, and a model string holds only an ",
             "acyclic graph", if (any(adj == 1L & t(adj) == 1L)) paste0(
               " (opposite arcs count as a cycle; for an equivalence class pass the cpdag()",
               " result itself, which is written as one of its DAGs)"))
  }
  nodes <- rownames(adj)
  bad <- grepl("[][|:]", nodes)
  if (any(bad)) {
    stop_arg("node `", nodes[bad][1], "` has a character ([, ], | or :) that a model ",
             "string cannot hold")
  }
  paste0(vapply(seq_along(nodes), function(j) {
    pa <- nodes[adj[, j] == 1L]
    paste0("[", nodes[j], if (length(pa)) paste0("|", paste(pa, collapse = ":")), "]")
  }, ""), collapse = "")
}

# ---- igraph ----

igraph_adjacency <- function(g, arg) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    stop_arg("`", arg, "` is an igraph graph, but the igraph package is not installed")
  }
  if (!igraph::is_directed(g)) stop_arg("`", arg, "` is an undirected igraph graph")
  m <- as.matrix(igraph::as_adjacency_matrix(g, sparse = FALSE))
  if (any(m > 1)) stop_arg("`", arg, "` has a repeated arc")
  storage.mode(m) <- "integer"
  if (is.null(igraph::V(g)$name)) dimnames(m) <- NULL
  m
}

# A directed igraph graph over `nodes` with one edge per row of `arcs`
# (columns `from` and `to`); the other columns of `arcs` become edge
# attributes and those of `vertices` (one row per node) vertex attributes.
igraph_of <- function(nodes, arcs, vertices = NULL) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    stop_arg("as.igraph() needs the igraph package")
  }
  v <- data.frame(name = nodes, stringsAsFactors = FALSE)
  if (!is.null(vertices)) v <- cbind(v, vertices)
  rownames(arcs) <- NULL
  igraph::graph_from_data_frame(arcs, directed = TRUE, vertices = v)
}

#' Networks as matrices and igraph graphs
#'
#' `as.matrix()` gives the named 0/1 adjacency matrix of a learned, fitted or
#' consensus network (entry `[i, j]` is 1 when the network has the arc
#' i -> j) and of an equivalence class from [cpdag()] (an undirected edge is
#' 1 both ways); of a bootstrap result it gives the share of networks holding
#' each arc.  `as.igraph()` gives the network as a directed igraph graph with
#' the node names as vertex names, when the igraph package is installed:
#' * a consensus network carries, as edge attributes, each arc's `score`
#'   (the number compared with the threshold), its shares `forward` and
#'   `backward` (see [consensus_dag()]) and `whitelisted`;
#' * an equivalence class has one edge per compelled arc and one per
#'   undirected edge, told apart by the logical edge attribute `directed`;
#'   the attribute `arrow.mode` (2 for an arc, 0 for an undirected edge)
#'   makes igraph draw undirected edges without arrowheads;
#' * a fitted network from [fit_dag()] carries the `coefficient` of every
#'   arc and, as vertex attributes, each node's `intercept` and residual `sd`;
#' * a bootstrap result from [bootstrap_dags()] has one edge per arc held by
#'   at least one of its networks, with the share `frequency` of networks
#'   holding it as learned and the share `strength` joining its two nodes
#'   either way;
#' * a comparison from [compare_dags()] has one edge per arc of either
#'   network, in the learned direction (the true one for a missing arc),
#'   with its `status` (`"true"`, `"reversed"`, `"false"`, `"missing"`) and
#'   the `color` and `lty` that [plot()][plot.quillet_comparison()] gives
#'   it, which igraph's own plot uses.
#'
#' Every function that takes a graph also takes an igraph graph, and a
#' bnlearn network (class `bn` or `bn.fit`).
#'
#' @param x a `quillet_dag`, `quillet_consensus`, `quillet_cpdag`,
#'   `quillet_fit`, `quillet_bootstrap` or (for `as.igraph()`)
#'   `quillet_comparison` object.
#' @param ... unused.
#' @return a p x p matrix with the node names as dimnames, or an igraph graph.
#' @examples
#' fit <- learn_dag(ecology)
#' as.matrix(fit)
#' if (requireNamespace("igraph", quietly = TRUE)) {
#'   igraph::as.igraph(fit)
#'   g <- igraph::as.igraph(cpdag(fit))
#'   igraph::E(g)$directed
#' }
#' @name as.matrix.quillet_dag
#' @export
as.matrix.quillet_dag <- function(x, ...) x$adjacency

#' @rdname as.matrix.quillet_dag
#' @export
as.matrix.quillet_consensus <- function(x, ...) x$adjacency

#' @rdname as.matrix.quillet_dag
#' @export
as.matrix.quillet_cpdag <- function(x, ...) x$adjacency

#' @rdname as.matrix.quillet_dag
#' @export
as.matrix.quillet_bootstrap <- function(x, ...) x$frequency

#' @rdname as.matrix.quillet_dag
#' @exportS3Method igraph::as.igraph
as.igraph.quillet_dag <- function(x, ...) igraph_of(x$nodes, arcs_of(x$adjacency))

#' @rdname as.matrix.quillet_dag
#' @exportS3Method igraph::as.igraph
as.igraph.quillet_consensus <- function(x, ...) {
  igraph_of(x$nodes, x$arcs[c("from", "to", "score", "forward", "backward", "whitelisted")])
}

#' @rdname as.matrix.quillet_dag
#' @exportS3Method igraph::as.igraph
as.igraph.quillet_cpdag <- function(x, ...) {
  arcs <- x$arcs[c("from", "to", "directed")]
  arcs$arrow.mode <- ifelse(arcs$directed, 2, 0)
  igraph_of(x$nodes, arcs)
}

#' @rdname as.matrix.quillet_dag
#' @exportS3Method igraph::as.igraph
as.igraph.quillet_fit <- function(x, ...) {
  igraph_of(x$nodes, x$arcs[c("from", "to", "coefficient")],
            x$parameters[c("intercept", "sd")])
}

#' @rdname as.matrix.quillet_dag
#' @exportS3Method igraph::as.igraph
as.igraph.quillet_bootstrap <- function(x, ...) {
  f <- x$frequency
  held <- which(f > 0, arr.ind = TRUE)
  held <- held[order(held[, 2], held[, 1]), , drop = FALSE]
  arcs <- data.frame(from = x$nodes[held[, 1]], to = x$nodes[held[, 2]], frequency = f[held],
                     strength = f[held] + f[held[, 2:1, drop = FALSE]], stringsAsFactors = FALSE)
  igraph_of(x$nodes, arcs)
}

#' @rdname as.matrix.quillet_dag
#' @exportS3Method igraph::as.igraph
as.igraph.quillet_comparison <- function(x, ...) {
  arcs <- x$arcs[c("from", "to", "status")]
  arcs$color <- unname(comparison_colours[arcs$status])
  arcs$lty <- ifelse(arcs$status == "missing", 2, 1)
  igraph_of(x$nodes, arcs)
}

# ---- helpers on adjacency matrices ----

# The arcs of a 0/1 matrix as a data frame of node names, by column then row.
arcs_of <- function(adj) {
  idx <- which(adj == 1L, arr.ind = TRUE)
  idx <- idx[order(idx[, 2], idx[, 1]), , drop = FALSE]
  nodes <- rownames(adj)
  data.frame(from = nodes[idx[, 1]], to = nodes[idx[, 2]], stringsAsFactors = FALSE)
}

# Name of the first node on a directed cycle of a 0/1 matrix, or NULL if acyclic.
find_cycle <- function(adj) {
  left <- seq_len(nrow(adj))
  repeat {
    sources <- left[colSums(adj[left, left, drop = FALSE]) == 0]
    if (length(sources) == 0) break
    left <- setdiff(left, sources)
  }
  if (length(left) == 0) NULL else rownames(adj)[left[1]]
}

# Node indices of an acyclic 0/1 matrix in a topological order (parents
# before children; among the nodes ready at once, the first in node order).
topological_order <- function(adj) {
  left <- seq_len(nrow(adj))
  out <- integer(0)
  while (length(left)) {
    ready <- left[colSums(adj[left, left, drop = FALSE]) == 0]
    if (!length(ready)) stop("topological_order() needs an acyclic graph")
    out <- c(out, ready)
    left <- setdiff(left, ready)
  }
  out
}

# Stops unless `adj` is a DAG (a pair of opposite arcs counts as a cycle).
stop_if_cyclic <- function(adj, arg) {
  cyc <- find_cycle(adj)
  if (!is.null(cyc)) stop_arg("`", arg, "` has a directed cycle through `", cyc, "`")
  invisible(adj)
}

# Stops on constraints that contradict each other or a start graph that
# breaks them; a list that was not given is NULL.
check_constraints <- function(whitelist, blacklist, start) {
  nodes <- rownames(if (!is.null(whitelist)) whitelist else if (!is.null(start)) start else blacklist)
  if (!is.null(whitelist)) {
    if (!is.null(blacklist)) {
      both <- which(whitelist == 1L & blacklist == 1L, arr.ind = TRUE)
      if (nrow(both) > 0) {
        stop_arg("the arc from `", nodes[both[1, 1]], "` to `", nodes[both[1, 2]],
                 "` is in both `whitelist` and `blacklist`")
      }
    }
    twoway <- which(whitelist == 1L & t(whitelist) == 1L, arr.ind = TRUE)
    if (nrow(twoway) > 0) {
      stop_arg("`whitelist` holds both `", nodes[twoway[1, 1]], "` -> `", nodes[twoway[1, 2]],
               "` and its reverse")
    }
    cyc <- find_cycle(whitelist)
    if (!is.null(cyc)) stop_arg("`whitelist` has a directed cycle through `", cyc, "`")
  }
  if (!is.null(start)) {
    if (!is.null(blacklist)) {
      banned <- which(start == 1L & blacklist == 1L, arr.ind = TRUE)
      if (nrow(banned) > 0) {
        stop_arg("`start` holds the arc from `", nodes[banned[1, 1]], "` to `",
                 nodes[banned[1, 2]], "`, which `blacklist` forbids")
      }
    }
    cyc <- find_cycle(start)
    if (!is.null(cyc)) stop_arg("`start` has a directed cycle through `", cyc, "`")
    if (!is.null(whitelist)) {
      cyc <- find_cycle(pmax(start, whitelist))
      if (!is.null(cyc)) {
        stop_arg("`start` and `whitelist` together form a directed cycle through `", cyc, "`")
      }
    }
  }
  invisible(TRUE)
}
