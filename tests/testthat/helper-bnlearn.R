# A stand-in for bnlearn, built into a temporary library by the tests that
# check how quillet lives beside it.  bnlearn itself cannot be installed
# here, so this package named bnlearn has the few functions those tests
# call (model2network, bn.fit, cpdag, cextend, shd, modelstring) and
# objects of bnlearn's classes laid out as bnlearn's documentation
# describes them: `bn` (learning, nodes, arcs) and `bn.fit` (a list of
# `bn.fit.gnode` with parents, coefficients, residuals, sd).  Its graph
# functions work by enumeration, which is enough for a handful of nodes,
# and refuse objects that are not bnlearn's, as bnlearn does.
standin_bnlearn_source <- c(
  'new_bn <- function(nodes, arcs, algo = "empty") {',
  '  arcs <- matrix(as.character(arcs), ncol = 2, dimnames = list(NULL, c("from", "to")))',
  '  both <- paste(arcs[, 1], arcs[, 2]) %in% paste(arcs[, 2], arcs[, 1])',
  '  info <- lapply(nodes, function(v) {',
  '    nbr <- unique(c(arcs[arcs[, 1] == v, 2], arcs[arcs[, 2] == v, 1]))',
  '    list(mb = nbr, nbr = nbr, parents = arcs[arcs[, 2] == v & !both, 1],',
  '         children = arcs[arcs[, 1] == v & !both, 2])',
  '  })',
  '  names(info) <- nodes',
  '  structure(list(learning = list(algo = algo), nodes = info, arcs = arcs), class = "bn")',
  '}',
  'model2network <- function(string) {',
  '  s <- gsub("[[:space:]]", "", string)',
  '  inner <- regmatches(s, gregexpr("\\\\[[^]]*\\\\]", s))[[1]]',
  '  inner <- substr(inner, 2, nchar(inner) - 1)',
  '  nodes <- sub("[|].*$", "", inner)',
  '  pa <- lapply(inner, function(p) if (grepl("|", p, fixed = TRUE))',
  '    strsplit(sub("^[^|]*[|]", "", p), ":", fixed = TRUE)[[1]] else character(0))',
  '  new_bn(nodes, cbind(unlist(pa), rep(nodes, lengths(pa))))',
  '}',
  'check_bn <- function(x, what) {',
  '  if (!inherits(x, "bn")) stop(what, " must be an object of class \'bn\'.", call. = FALSE)',
  '}',
  'as_bn <- function(x) {',
  '  if (!inherits(x, "bn.fit")) return(x)',
  '  pa <- lapply(x, `[[`, "parents")',
  '  new_bn(names(x), cbind(unlist(pa), rep(names(x), lengths(pa))))',
  '}',
  'adjacency <- function(x) {',
  '  nodes <- names(x$nodes)',
  '  m <- matrix(0L, length(nodes), length(nodes), dimnames = list(nodes, nodes))',
  '  m[x$arcs] <- 1L',
  '  m',
  '}',
  'acyclic <- function(m) {',
  '  left <- seq_len(nrow(m))',
  '  repeat {',
  '    src <- left[colSums(m[left, left, drop = FALSE]) == 0]',
  '    if (!length(src)) break',
  '    left <- setdiff(left, src)',
  '  }',
  '  !length(left)',
  '}',
  'vstructures <- function(m) {',
  '  d <- m * (1L - t(m))',
  '  out <- character(0)',
  '  for (k in seq_len(ncol(m))) for (i in which(d[, k] == 1L)) for (j in which(d[, k] == 1L))',
  '    if (i < j && m[i, j] == 0L && m[j, i] == 0L) out <- c(out, paste(i, k, j))',
  '  sort(out)',
  '}',
  '# Every orientation of the undirected arcs of m without a cycle, by',
  '# enumeration; `target`: keep those with these v-structures only.',
  'orientations <- function(m, target) {',
  '  und <- which(m == 1L & t(m) == 1L & upper.tri(m), arr.ind = TRUE)',
  '  out <- list()',
  '  for (code in seq_len(2^nrow(und)) - 1) {',
  '    g <- m',
  '    for (e in seq_len(nrow(und))) {',
  '      flip <- bitwAnd(code, 2^(e - 1)) > 0',
  '      g[und[e, 1], und[e, 2]] <- as.integer(!flip)',
  '      g[und[e, 2], und[e, 1]] <- as.integer(flip)',
  '    }',
  '    if (acyclic(g) && identical(vstructures(g), target)) out[[length(out) + 1]] <- g',
  '  }',
  '  out',
  '}',
  'cpdag <- function(x, wlbl = FALSE, debug = FALSE) {',
  '  x <- as_bn(x)',
  '  check_bn(x, "x")',
  '  m <- adjacency(x)',
  '  skeleton <- ((m + t(m)) > 0) * 1L',
  '  dimnames(skeleton) <- dimnames(m)',
  '  seen <- Reduce(`|`, orientations(skeleton, vstructures(m))) * 1L',
  '  idx <- which(seen == 1L, arr.ind = TRUE)',
  '  nodes <- rownames(m)',
  '  out <- new_bn(nodes, cbind(nodes[idx[, 1]], nodes[idx[, 2]]), algo = "cpdag")',
  '  out$learning$args <- list(wlbl = wlbl)',
  '  out',
  '}',
  'cextend <- function(x, strict = TRUE, debug = FALSE) {',
  '  check_bn(x, "x")',
  '  m <- adjacency(x)',
  '  ext <- orientations(m, vstructures(m))',
  '  if (!length(ext)) stop("no consistent extension of x is possible.", call. = FALSE)',
  '  g <- ext[[1]]',
  '  idx <- which(g == 1L, arr.ind = TRUE)',
  '  nodes <- rownames(g)',
  '  new_bn(nodes, cbind(nodes[idx[, 1]], nodes[idx[, 2]]), algo = "cextend")',
  '}',
  'shd <- function(learned, true, wlbl = FALSE, debug = FALSE) {',
  '  check_bn(learned, "learned")',
  '  check_bn(true, "true")',
  '  a <- adjacency(learned)',
  '  b <- adjacency(true)[rownames(a), rownames(a)]',
  '  kind <- function(m) (m + 2L * t(m))[upper.tri(m)]',
  '  sum(kind(a) != kind(b))',
  '}',
  'modelstring <- function(x) {',
  '  if (!inherits(x, c("bn", "bn.fit")))',
  '    stop("x must be an object of class \'bn\' or \'bn.fit\'.", call. = FALSE)',
  '  x <- as_bn(x)',
  '  m <- adjacency(x)',
  '  if (any(m == 1L & t(m) == 1L)) stop("the graph is only partially directed.", call. = FALSE)',
  '  nodes <- rownames(m)',
  '  paste0(vapply(nodes, function(v) {',
  '    pa <- sort(nodes[m[, v] == 1L])',
  '    paste0("[", v, if (length(pa)) paste0("|", paste(pa, collapse = ":")), "]")',
  '  }, ""), collapse = "")',
  '}',
  'bn.fit <- function(x, data) {',
  '  check_bn(x, "x")',
  '  nodes <- names(x$nodes)',
  '  out <- lapply(nodes, function(v) {',
  '    pa <- x$nodes[[v]]$parents',
  '    m <- stats::lm(stats::reformulate(c("1", pa), v), data = data)',
  '    structure(list(node = v, parents = pa, children = x$nodes[[v]]$children,',
  '                   coefficients = stats::coef(m), residuals = unname(stats::residuals(m)),',
  '                   fitted.values = unname(stats::fitted(m)),',
  '                   sd = summary(m)$sigma), class = "bn.fit.gnode")',
  '  })',
  '  names(out) <- nodes',
  '  structure(out, class = c("bn.fit", "bn.fit.gnet"))',
  '}'
)

# Builds the stand-in into a temporary library once per session and returns
# that library, or the reason it could not be built.
standin_bnlearn_library <- local({
  built <- NULL
  function() {
    if (!is.null(built)) return(built)
    dir <- tempfile("standin-bnlearn")
    src <- file.path(dir, "src", "bnlearn")
    lib <- file.path(dir, "lib")
    dir.create(file.path(src, "R"), recursive = TRUE)
    dir.create(lib)
    writeLines(c("Package: bnlearn", "Version: 0.0.0.9000",
                 "Title: Stand-in for bnlearn in the tests of quillet",
                 "Description: A few functions and the classes of bnlearn, for tests only.",
                 "License: GPL-2", "Encoding: UTF-8"), file.path(src, "DESCRIPTION"))
    writeLines(c("export(model2network, bn.fit, cpdag, cextend, shd, modelstring)"),
               file.path(src, "NAMESPACE"))
    writeLines(standin_bnlearn_source, file.path(src, "R", "bnlearn.R"))
    r <- file.path(R.home("bin"), "R")
    log <- suppressWarnings(system2(r, c("CMD", "INSTALL", "--no-test-load", "-l",
                                         shQuote(lib), shQuote(src)),
                                    stdout = TRUE, stderr = TRUE))
    ok <- file.exists(file.path(lib, "bnlearn", "Meta", "package.rds"))
    built <<- if (ok) list(lib = lib) else list(error = paste(utils::tail(log, 3), collapse = " "))
    built
  }
})

# Runs `code` (lines of R) in a child Rscript whose library path starts with
# the stand-in's library and the one quillet is installed in, and returns
# the value the code leaves in `result`.
run_beside_bnlearn <- function(code, standin, quillet_lib) {
  dir <- tempfile("beside-bnlearn")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "script.R")
  out <- file.path(dir, "result.rds")
  writeLines(c(sprintf(".libPaths(c(%s, %s, .libPaths()))", deparse(standin),
                       deparse(quillet_lib)),
               code, sprintf("saveRDS(result, %s)", deparse(out))), script)
  log <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("--vanilla", shQuote(script)), stdout = TRUE, stderr = TRUE))
  if (!file.exists(out)) stop("the child R process failed:\n", paste(log, collapse = "\n"))
  readRDS(out)
}
