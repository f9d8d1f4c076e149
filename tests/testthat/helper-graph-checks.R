# Checks on 0/1 adjacency matrices shared by the R tests.

# TRUE when the graph has no directed cycle: repeatedly remove the nodes
# without parents among those left (Kahn's algorithm).
is_acyclic <- function(adj) {
  left <- seq_len(ncol(adj))
  repeat {
    if (length(left) == 0) return(TRUE)
    roots <- left[colSums(adj[left, left, drop = FALSE]) == 0]
    if (length(roots) == 0) return(FALSE)
    left <- setdiff(left, roots)
  }
}
