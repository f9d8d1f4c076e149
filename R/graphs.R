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
# - an igraph graph, when igraph is installed.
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
  if (inherits(graph, c("quillet_dag", "quillet_consensus"))) graph <- graph$adjacency
  if (inherits(graph, "igraph")) graph <- igraph_adjacency(graph, arg)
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
  if (inherits(graph, c("quillet_dag", "quillet_consensus", "quillet_cpdag"))) {
    return(graph$nodes)
  }
  if (inherits(graph, "igraph")) graph <- igraph_adjacency(graph, arg)
  if (is_model_string(graph)) return(attr(parse_model_string(graph, arg), "nodes"))
  if (is_arc_table(graph)) {
    arcs <- from_to_table(graph, arg)
    if (is.numeric(arcs$from) || is.numeric(arcs$to)) {
      stop_arg("`", arg, "` names its nodes by number; give them by name here")
    }
    return(unique(c(arcs$from, arcs$to)))
  }
  if (is.matrix(graph)) {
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
#' @param x a fitted network or any graph form read by [score_dag()].
#' @param ... unused.
#' @return one character string.
#' @examples
#' g <- "[rain][grass|rain][wet|rain:grass]"
#' modelstring(g)
#' as.matrix(cpdag(g))
#' @export
modelstring <- function(x, ...) {
  adj <- as_adjacency(x, NULL, "x")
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

igraph_of <- function(adj) {
  if (!requireNamespace("igraph", quietly = TRUE)) {
    stop_arg("as.igraph() needs the igraph package")
  }
  igraph::graph_from_adjacency_matrix(adj, mode = "directed")
}

#' Networks as matrices and igraph graphs
#'
#' `as.matrix()` gives the named 0/1 adjacency matrix of a fitted or consensus
#' network (entry `[i, j]` is 1 when the network has the arc i -> j) and of an
#' equivalence class from [cpdag()] (an undirected edge is 1 both ways).
#' `as.igraph()` gives the same graph as a directed igraph graph when the
#' igraph package is installed.
#'
#' @param x a `quillet_dag`, `quillet_consensus` or `quillet_cpdag` object.
#' @param ... unused.
#' @return a p x p integer matrix with the node names as dimnames, or an igraph graph.
#' @examples
#' d <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
#' fit <- learn_dag(d)
#' as.matrix(fit)
#' if (requireNamespace("igraph", quietly = TRUE)) igraph::as.igraph(fit)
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
#' @exportS3Method igraph::as.igraph
as.igraph.quillet_dag <- function(x, ...) igraph_of(x$adjacency)

#' @rdname as.matrix.quillet_dag
#' @exportS3Method igraph::as.igraph
as.igraph.quillet_consensus <- function(x, ...) igraph_of(x$adjacency)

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
