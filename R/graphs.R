# Graph forms and graph helpers: turning the ways a user writes a graph into
# adjacency matrices over the nodes of the data, listing arcs, and checking
# acyclicity and the search constraints.

# Turns a set of arcs into a 0/1 integer p x p matrix over `nodes`.  Accepted:
# NULL (no arcs), a p x p logical or 0/1 matrix (its dimnames, if any, must be
# the nodes), or a two-column data frame or character matrix of `from` and `to`
# nodes (names, or column numbers in a data frame).
as_arc_matrix <- function(arcs, nodes, name) {
  p <- length(nodes)
  out <- matrix(0L, p, p, dimnames = list(nodes, nodes))
  if (is.null(arcs)) return(out)
  if ((is.data.frame(arcs) || (is.matrix(arcs) && is.character(arcs))) && ncol(arcs) == 2) {
    arcs <- as.data.frame(arcs, stringsAsFactors = FALSE)
    for (k in seq_len(nrow(arcs))) {
      ends <- vapply(1:2, function(e) {
        v <- arcs[[e]][k]
        if (is.factor(v)) v <- as.character(v)
        if (is.numeric(v) && v == round(v) && v >= 1 && v <= p) return(as.integer(v))
        idx <- match(as.character(v), nodes)
        if (is.na(idx)) {
          stop_arg("`", name, "` has an arc from `", arcs[[1]][k], "` to `", arcs[[2]][k],
                   "`, but `", v, "` is not a column of `data`")
        }
        idx
      }, integer(1))
      if (ends[1] == ends[2]) {
        stop_arg("`", name, "` has an arc from `", nodes[ends[1]], "` to itself")
      }
      out[ends[1], ends[2]] <- 1L
    }
    return(out)
  }
  if (!is.matrix(arcs) || nrow(arcs) != p || ncol(arcs) != p) {
    stop_arg("`", name, "` must be a ", p, " x ", p,
             " adjacency matrix or a two-column table of `from` and `to` nodes")
  }
  if (!is.null(dimnames(arcs)) && !(identical(rownames(arcs), nodes) &&
                                    identical(colnames(arcs), nodes))) {
    stop_arg("the row and column names of `", name, "` must be the columns of `data`, in order")
  }
  if (anyNA(arcs) || !all(arcs %in% c(0, 1))) {
    stop_arg("`", name, "` must hold only 0 and 1 (or FALSE and TRUE)")
  }
  out[] <- as.integer(arcs)
  if (any(diag(out) != 0)) {
    stop_arg("`", name, "` has an arc from `", nodes[which(diag(out) != 0)[1]], "` to itself")
  }
  out
}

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

check_constraints <- function(whitelist, blacklist, start) {
  both <- which(whitelist == 1L & blacklist == 1L, arr.ind = TRUE)
  if (nrow(both) > 0) {
    nodes <- rownames(whitelist)
    stop_arg("the arc from `", nodes[both[1, 1]], "` to `", nodes[both[1, 2]],
             "` is in both `whitelist` and `blacklist`")
  }
  twoway <- which(whitelist == 1L & t(whitelist) == 1L, arr.ind = TRUE)
  if (nrow(twoway) > 0) {
    nodes <- rownames(whitelist)
    stop_arg("`whitelist` holds both `", nodes[twoway[1, 1]], "` -> `", nodes[twoway[1, 2]],
             "` and its reverse")
  }
  cyc <- find_cycle(whitelist)
  if (!is.null(cyc)) stop_arg("`whitelist` has a directed cycle through `", cyc, "`")
  if (!is.null(start)) {
    banned <- which(start == 1L & blacklist == 1L, arr.ind = TRUE)
    if (nrow(banned) > 0) {
      nodes <- rownames(start)
      stop_arg("`start` holds the arc from `", nodes[banned[1, 1]], "` to `", nodes[banned[1, 2]],
               "`, which `blacklist` forbids")
    }
    cyc <- find_cycle(start)
    if (!is.null(cyc)) stop_arg("`start` has a directed cycle through `", cyc, "`")
    cyc <- find_cycle(pmax(start, whitelist))
    if (!is.null(cyc)) {
      stop_arg("`start` and `whitelist` together form a directed cycle through `", cyc, "`")
    }
  }
  invisible(TRUE)
}
