# Shared fixtures of the graph-form, comparison and strength tests.

# A 0/1 matrix over `nodes` from a string of arcs such as "a>b c>d".
graph_from_arcs <- function(nodes, arcs = "") {
  adj <- matrix(0L, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  for (a in strsplit(trimws(arcs), "\\s+")[[1]]) {
    if (nzchar(a)) {
      ends <- strsplit(a, ">", fixed = TRUE)[[1]]
      adj[ends[1], ends[2]] <- 1L
    }
  }
  adj
}

# A random DAG over `nodes`: arcs follow a random order with probability `density`.
graph_random_dag <- function(nodes, density = 0.4) {
  p <- length(nodes)
  ord <- sample(p)
  adj <- matrix(0L, p, p, dimnames = list(nodes, nodes))
  up <- upper.tri(adj) & matrix(stats::runif(p * p) < density, p, p)
  adj[ord, ord] <- up * 1L
  adj
}

graph_is_acyclic <- function(adj) {
  left <- seq_len(nrow(adj))
  repeat {
    src <- left[colSums(adj[left, left, drop = FALSE]) == 0]
    if (!length(src)) break
    left <- setdiff(left, src)
  }
  length(left) == 0
}

# The v-structures of a DAG as sorted strings "a>c<b".
graph_v_structures <- function(adj) {
  nodes <- rownames(adj)
  out <- character(0)
  for (c in seq_along(nodes)) {
    pa <- which(adj[, c] == 1L)
    for (i in pa) for (j in pa) {
      if (i < j && adj[i, j] == 0L && adj[j, i] == 0L) {
        out <- c(out, paste0(nodes[i], ">", nodes[c], "<", nodes[j]))
      }
    }
  }
  sort(out)
}

# The equivalence class of a small DAG by brute force: every orientation of
# its skeleton that is acyclic with the same v-structures; an edge is
# directed in the result when all members orient it the same way.
graph_class_by_enumeration <- function(adj) {
  skel <- which((adj + t(adj)) > 0 & upper.tri(adj), arr.ind = TRUE)
  target <- graph_v_structures(adj)
  seen <- matrix(0L, nrow(adj), ncol(adj), dimnames = dimnames(adj))
  for (code in 0:(2^nrow(skel) - 1)) {
    flip <- bitwAnd(code, 2^(seq_len(nrow(skel)) - 1)) > 0
    m <- adj * 0L
    m[skel[!flip, , drop = FALSE]] <- 1L
    m[skel[flip, 2:1, drop = FALSE]] <- 1L
    if (graph_is_acyclic(m) && identical(graph_v_structures(m), target)) seen <- seen | m
  }
  seen * 1L
}

# Gaussian data of a linear network `adj` (nodes in topological order of the
# columns is not required).
graph_simulate <- function(adj, n, seed = 1) {
  set.seed(seed)
  p <- nrow(adj)
  x <- matrix(0, n, p, dimnames = list(NULL, rownames(adj)))
  left <- seq_len(p)
  while (length(left)) {
    ready <- left[colSums(adj[left, left, drop = FALSE]) == 0]
    for (j in ready) {
      pa <- which(adj[, j] == 1L)
      x[, j] <- stats::rnorm(n, sd = 1 + j / 3) +
        if (length(pa)) x[, pa, drop = FALSE] %*% stats::runif(length(pa), 0.5, 1.5) else 0
    }
    left <- setdiff(left, ready)
  }
  as.data.frame(x)
}

# Data from a random DAG over `p` nodes named N1..Np with about two parents
# per node: weights of size `weights` (a range) with random signs, and
# noise whose standard deviation is drawn per node from the range `noise`
# (NULL: unit noise).  The columns are in an order that says nothing about
# the causal one.
graph_random_data <- function(p, n, seed, weights = c(0.5, 1.5), noise = c(0.5, 2)) {
  set.seed(seed)
  topo <- sample(p)
  x <- matrix(0, n, p)
  for (k in seq_len(p)) {
    parents <- topo[seq_len(k - 1)][runif(k - 1) < 4 / (p - 1)]
    w <- sample(c(-1, 1), length(parents), TRUE) * runif(length(parents), weights[1], weights[2])
    sd <- if (is.null(noise)) 1 else runif(1, noise[1], noise[2])
    x[, topo[k]] <- x[, parents, drop = FALSE] %*% w + rnorm(n, sd = sd)
  }
  colnames(x) <- paste0("N", seq_len(p))
  x
}

# A network of bnlearn's class `bn` as its documentation describes it: a list
# with `learning`, `nodes` (one element per node, named by it, with `mb`,
# `nbr`, `parents` and `children`) and `arcs` (a two-column character matrix
# with columns `from` and `to`; an undirected arc is listed both ways).
# bnlearn itself is not needed to build one.
graph_bn <- function(nodes, arcs) {
  arcs <- matrix(as.character(arcs), ncol = 2, dimnames = list(NULL, c("from", "to")))
  parents <- function(v) arcs[arcs[, 2] == v & !paste(arcs[, 2], arcs[, 1]) %in%
                                paste(arcs[, 1], arcs[, 2]), 1]
  children <- function(v) arcs[arcs[, 1] == v & !paste(arcs[, 2], arcs[, 1]) %in%
                                 paste(arcs[, 1], arcs[, 2]), 2]
  node_info <- lapply(nodes, function(v) {
    nbr <- unique(c(arcs[arcs[, 1] == v, 2], arcs[arcs[, 2] == v, 1]))
    list(mb = nbr, nbr = nbr, parents = parents(v), children = children(v))
  })
  names(node_info) <- nodes
  structure(list(learning = list(whitelist = NULL, blacklist = NULL, test = "none",
                                 ntests = 0, algo = "empty", args = list()),
                 nodes = node_info, arcs = arcs),
            class = "bn")
}

# A fitted Gaussian network of bnlearn's class `bn.fit` as its documentation
# describes it: a list named by node of `bn.fit.gnode` objects, each with
# `node`, `parents`, `children`, `coefficients` (intercept first, named
# "(Intercept)", then one per parent), `residuals`, `fitted.values` and the
# residual standard deviation `sd`; here every node fitted by lm() on its
# parents in `adj`, with `sd` the unbiased one unless `sd` gives others.
graph_bn_fit <- function(adj, data, sd = NULL) {
  nodes <- rownames(adj)
  data <- as.data.frame(data)
  out <- lapply(seq_along(nodes), function(j) {
    parents <- nodes[adj[, j] == 1L]
    m <- lm(reformulate(c("1", parents), nodes[j]), data = data)
    b <- coef(m)
    structure(list(node = nodes[j], parents = parents, children = nodes[adj[j, ] == 1L],
                   coefficients = b, residuals = unname(residuals(m)),
                   fitted.values = unname(fitted(m)),
                   sd = if (is.null(sd)) summary(m)$sigma else sd[[j]]),
              class = "bn.fit.gnode")
  })
  names(out) <- nodes
  structure(out, class = c("bn.fit", "bn.fit.gnet"))
}
