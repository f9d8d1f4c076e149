# Queries, interventions, causal effects and networks with chosen parameters,
# against oracles computed here: the joint normal from (I - B')^-1 by
# solve(), pnorm() and integrate() for probabilities, the mutilated network
# built by hand, sums over every directed path enumerated here, and every
# DAG of an equivalence class enumerated here.

# A network over a, b, c, d, e with chosen parameters: a -> b -> d, a -> c,
# c -> d, d -> e, and c -> e.
query_nodes <- c("a", "b", "c", "d", "e")
query_B <- matrix(0, 5, 5, dimnames = list(query_nodes, query_nodes))
query_B["a", "b"] <- 0.8
query_B["a", "c"] <- -1.2
query_B["b", "d"] <- 0.5
query_B["c", "d"] <- 0.7
query_B["d", "e"] <- 1.5
query_B["c", "e"] <- -0.4
query_a <- c(a = 1, b = -2, c = 0.5, d = 3, e = 0)
query_sd <- c(a = 1, b = 0.7, c = 1.3, d = 0.9, e = 1.1)
query_net <- gaussian_network(query_B != 0, query_B, query_a, query_sd)

joint_by_solve <- function(B, a, sd) {
  A <- solve(diag(nrow(B)) - t(B))
  list(mean = drop(A %*% a), covariance = A %*% diag(sd^2) %*% t(A))
}

test_that("a network with chosen parameters holds them and implies their joint normal", {
  expect_equal(coef(query_net)$d, c("(Intercept)" = 3, b = 0.5, c = 0.7))
  joint <- joint_by_solve(query_B, query_a, query_sd)
  got <- conditional(query_net, query_nodes)
  expect_equal(unname(got$mean), unname(joint$mean), tolerance = 1e-12)
  expect_equal(unname(got$covariance), unname(joint$covariance), tolerance = 1e-12)
  # The same network from a list of coefficients with intercepts, and from a
  # table of arcs; the graph's own forms.
  listed <- gaussian_network("[a][b|a][c|a][d|b:c][e|c:d]",
                             list(b = c("(Intercept)" = -2, a = 0.8), c = c(a = -1.2, "(Intercept)" = 0.5),
                                  d = c(b = 0.5, c = 0.7, "(Intercept)" = 3), e = c(d = 1.5, c = -0.4),
                                  a = c("(Intercept)" = 1)), sd = query_sd)
  expect_equal(coef(listed), coef(query_net))
  tabled <- gaussian_network(query_B != 0, query_net$arcs, query_a, query_sd)
  expect_equal(coef(tabled), coef(query_net))
  # Accepted where a fitted network is: its likelihood on new rows is the
  # sum of the node densities, and fit_dag() of its simulation recovers it.
  set.seed(1)
  sim <- simulate(query_net, 20000)
  by_hand <- sum(vapply(query_nodes, function(v) {
    b <- coef(query_net)[[v]]
    sum(stats::dnorm(sim[[v]], b[[1]] + as.matrix(sim[names(b)[-1]]) %*% b[-1], query_sd[[v]],
                     log = TRUE))
  }, 0))
  expect_equal(as.numeric(logLik(query_net, newdata = sim)), by_hand, tolerance = 1e-10)
  refit <- fit_dag(query_net, sim)
  expect_equal(unlist(coef(refit)), unlist(coef(query_net)), tolerance = 0.05)
  expect_true(is.na(nobs(query_net)))
  expect_true(is.na(logLik(query_net)))
  expect_match(capture.output(print(summary(query_net))), "with chosen parameters: 5 nodes",
               all = FALSE)
  expect_match(capture.output(print(summary(query_net))),
               "standard errors, tests and R squared: NA, as it holds no rows", all = FALSE)
  expect_match(capture.output(print(query_net))[1], "with chosen parameters: 5 nodes, 6 arcs")
})

test_that("a network with chosen parameters refuses parameters that do not fit its graph", {
  g <- "[a][b|a][c|a:b]"
  cases <- list(
    list(quote(gaussian_network(g, list(b = c(a = 1)))), "no coefficient for the arc from `a` to `c`"),
    list(quote(gaussian_network(g, list(b = c(a = 1), c = c(a = 1, b = 1, d = 2)))),
         "names `d`, which is not a node"),
    list(quote(gaussian_network(g, list(b = c(a = 1, c = 2), c = c(a = 1, b = 1)))),
         "`graph` has no arc from `c` to `b`"),
    list(quote(gaussian_network(g, list(b = c(a = NA_real_), c = c(a = 1, b = 1)))), "not a finite number"),
    list(quote(gaussian_network(g, list(b = c(a = 1), c = c(a = 1, b = 1)), sd = -1)),
         "`sd` must be positive: `a` has -1"),
    list(quote(gaussian_network(g, list(b = c(a = 1), c = c(a = 1, b = 1)), sd = c(a = 1, b = 2))),
         "`sd` gives no value for `c`"),
    list(quote(gaussian_network(g, list(b = c(a = 1), c = c(a = 1, b = 1)), sd = c(1, 2, 3))),
         "`sd` has 3 values without names"),
    list(quote(gaussian_network(g, list(b = c("(Intercept)" = 1, a = 1), c = c(a = 1, b = 1)),
                                intercepts = 0)), "give them in one place"),
    list(quote(gaussian_network(g, list(b = 1, c = c(a = 1, b = 1)))),
         "must be a numeric vector named by the parents of `b`"),
    list(quote(gaussian_network("[a][b|a]", matrix(1, 2, 2))), "needs the nodes as row and column names"),
    list(quote(gaussian_network("[a|b][b|a]", NULL)), "cycle"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("probability() is pnorm() for point evidence and a numerical integral for intervals", {
  joint <- joint_by_solve(query_B, query_a, query_sd)
  mu <- joint$mean
  S <- joint$covariance
  # P(d > 3 | a = 0.5, e = 4), from the conditional normal by solve().
  o <- c(1, 5)
  x <- c(0.5, 4)
  m <- mu[4] + S[4, o] %*% solve(S[o, o], x - mu[o])
  v <- S[4, 4] - S[4, o] %*% solve(S[o, o], S[o, 4])
  p <- probability(query_net, list(d = c(3, Inf)), given = c(a = 0.5, e = 4))
  expect_equal(as.numeric(p), stats::pnorm(3, m, sqrt(v), lower.tail = FALSE), tolerance = 1e-12)
  expect_identical(attr(p, "method"), "exact")
  # The same as a list of values, and a finite interval.
  expect_equal(probability(query_net, list(d = c(3, Inf)), given = list(a = 0.5, e = 4)), p)
  expect_equal(as.numeric(probability(query_net, list(b = c(-1, 0.5)))),
               diff(stats::pnorm(c(-1, 0.5), mu[2], sqrt(S[2, 2]))), tolerance = 1e-12)
  # P(d in [2, 4] | b in [-1, 0], a = 0.5): the integral over b of its
  # conditional density times d's conditional probability given b too.
  given_a <- function(t) {
    oo <- c(1, 2)
    xx <- c(0.5, t)
    list(m = drop(mu[4] + S[4, oo] %*% solve(S[oo, oo], xx - mu[oo])),
         v = drop(S[4, 4] - S[4, oo] %*% solve(S[oo, oo], S[oo, 4])))
  }
  mb <- drop(mu[2] + S[2, 1] / S[1, 1] * (0.5 - mu[1]))
  vb <- S[2, 2] - S[2, 1]^2 / S[1, 1]
  integrand <- function(t) vapply(t, function(u) {
    g <- given_a(u)
    stats::dnorm(u, mb, sqrt(vb)) * diff(stats::pnorm(c(2, 4), g$m, sqrt(g$v)))
  }, 0)
  numerator <- stats::integrate(integrand, -1, 0, rel.tol = 1e-12)$value
  oracle <- numerator / diff(stats::pnorm(c(-1, 0), mb, sqrt(vb)))
  skip_if_not_installed("mvtnorm")
  q <- probability(query_net, list(d = c(2, 4)), given = list(b = c(-1, 0), a = 0.5))
  expect_equal(as.numeric(q), oracle, tolerance = 1e-5)
  expect_lt(attr(q, "error"), 1e-5)
  # An event and evidence on one node: the interval of both over that of G.
  expect_equal(as.numeric(probability(query_net, list(b = c(0, 2)), given = list(b = c(-1, 1)))),
               diff(stats::pnorm(c(0, 1), mu[2], sqrt(S[2, 2]))) /
                 diff(stats::pnorm(c(-1, 1), mu[2], sqrt(S[2, 2]))), tolerance = 1e-12)
  # Monte Carlo within four standard errors of it.
  set.seed(2)
  mc <- probability(query_net, list(d = c(2, 4)), given = list(b = c(-1, 0), a = 0.5),
                    method = "monte_carlo", samples = 50000)
  expect_identical(attr(mc, "method"), "monte_carlo")
  expect_lt(abs(as.numeric(mc) - oracle), 4 * attr(mc, "error"))
})

test_that("intervene() gives the mutilated network, which every query accepts", {
  do <- c(c = 2, b = -1)
  cut <- intervene(query_net, do)
  # By hand: the arcs into b and c removed, b and c constants.
  B <- query_B
  B[, c("b", "c")] <- 0
  a <- query_a
  a[names(do)] <- do
  sd <- query_sd
  sd[names(do)] <- 0
  joint <- joint_by_solve(B, a, sd)
  expect_identical(cut$adjacency, (B != 0) * 1L + 0L * query_net$adjacency)
  expect_identical(cut$intervention, do)
  got <- conditional(cut, query_nodes)
  expect_equal(unname(got$mean), unname(joint$mean), tolerance = 1e-12)
  expect_equal(unname(got$covariance), unname(joint$covariance), tolerance = 1e-12)
  # Conditioning on a, which no longer drives b or c, changes only what
  # depends on a itself, here nothing below b and c.
  expect_equal(conditional(cut, "e", c(a = 5))$mean, got$mean["e"], tolerance = 1e-12)
  expect_error(conditional(cut, "e", c(c = 1)), "the intervention fixed it at 2")
  expect_equal(conditional(cut, "e", c(c = 2))$mean, got$mean["e"])
  # simulate(): the set nodes at their values, the rest from the cut network.
  set.seed(3)
  sim <- simulate(cut, 5000)
  expect_true(all(sim$b == -1) && all(sim$c == 2))
  expect_lt(abs(mean(sim$e) - joint$mean[5]), 4 * sqrt(joint$covariance[5, 5] / 5000))
  # predict(): a fixed node's column is ignored, the others are used.
  new <- data.frame(a = c(0, 1), b = c(10, 10), d = c(2.5, 3))
  expect_equal(predict(cut, new, node = "e"), predict(cut, new[c("a", "d")], node = "e"))
  expect_equal(predict(cut, new, node = c("c", "e"))[, "c"], c(2, 2))
  # logLik(newdata =): the densities of the other nodes with b and c at their
  # values, whatever the rows hold for them, with or without missing cells.
  rows <- simulate(query_net, 50, seed = 4)
  at_values <- transform(rows, b = -1, c = 2)
  by_hand <- sum(vapply(c("a", "d", "e"), function(v) {
    b <- coef(cut)[[v]]
    sum(stats::dnorm(at_values[[v]], b[[1]] + as.matrix(at_values[names(b)[-1]]) %*% b[-1],
                     query_sd[[v]], log = TRUE))
  }, 0))
  expect_equal(as.numeric(logLik(cut, newdata = rows)), by_hand, tolerance = 1e-10)
  holed <- rows
  holed$b[1] <- NA
  expect_equal(as.numeric(logLik(cut, newdata = holed)), by_hand, tolerance = 1e-10)
  # probability(): an interval holds a constant or not.
  expect_equal(as.numeric(probability(cut, list(c = c(1, 3), e = c(-Inf, 5)))),
               stats::pnorm(5, joint$mean[5], sqrt(joint$covariance[5, 5])), tolerance = 1e-12)
  expect_equal(as.numeric(probability(cut, list(c = c(3, 4)))), 0)
  expect_error(probability(cut, list(e = c(0, 1)), given = list(b = c(0, 1))), "probability 0")
  # A second intervention keeps the first.
  expect_identical(intervene(cut, c(d = 0))$intervention, c(c = 2, b = -1, d = 0))
  expect_match(paste(capture.output(print(cut)), collapse = "\n"), "do\\(c = 2, b = -1\\)")
})

# Every directed path from `from` to `to` in the 0/1 matrix `adj`, as node
# vectors.
all_paths <- function(adj, from, to) {
  if (from == to) return(list(to))
  out <- list()
  for (k in rownames(adj)[adj[from, ] == 1]) {
    for (rest in all_paths(adj, k, to)) out[[length(out) + 1]] <- c(from, rest)
  }
  out
}

test_that("causal effects of a network are its path sums", {
  set.seed(12)
  for (trial in 1:6) {
    g <- graph_random_dag(query_nodes, 0.6)
    B <- g * matrix(stats::runif(25, -1.5, 1.5), 5, 5)
    net <- gaussian_network(g, B, sd = 1)
    for (cause in query_nodes) {
      effect <- setdiff(query_nodes, cause)
      got <- causal_effect(net, cause, effect)
      by_paths <- vapply(effect, function(e) {
        sum(vapply(all_paths(g, cause, e), function(path) {
          prod(B[cbind(path[-length(path)], path[-1])])
        }, 0))
      }, 0)
      expect_equal(got, by_paths, tolerance = 1e-12)
      # The change of the mean under do(), from intervene().
      shift <- conditional(intervene(net, stats::setNames(1, cause)), effect)$mean -
        conditional(intervene(net, stats::setNames(0, cause)), effect)$mean
      expect_equal(got, shift, tolerance = 1e-12)
    }
  }
  # A DAG with data: the path sums of its fit.
  d <- simulate(query_net, 500, seed = 4)
  expect_equal(causal_effect(query_B != 0, "a", c("d", "e"), d),
               causal_effect(fit_dag(query_B != 0, d), "a", c("d", "e")))
})

# The DAGs of the equivalence class of `adj`: every orientation of its
# skeleton that is acyclic and has the same v-structures.
class_members <- function(adj) {
  skel <- which((adj + t(adj)) > 0 & upper.tri(adj), arr.ind = TRUE)
  target <- graph_v_structures(adj)
  out <- list()
  for (code in 0:(2^nrow(skel) - 1)) {
    flip <- bitwAnd(code, 2^(seq_len(nrow(skel)) - 1)) > 0
    m <- adj * 0L
    m[skel[!flip, , drop = FALSE]] <- 1L
    m[skel[flip, 2:1, drop = FALSE]] <- 1L
    if (graph_is_acyclic(m) && identical(graph_v_structures(m), target)) out[[length(out) + 1]] <- m
  }
  out
}

test_that("the effects over an equivalence class are one per parent set among its members", {
  set.seed(21)
  nodes <- letters[1:6]
  tried <- 0
  for (trial in 1:12) {
    g <- graph_random_dag(nodes, 0.5)
    members <- class_members(g)
    d <- graph_simulate(g, 300, seed = trial)
    for (cause in nodes) {
      sets <- unique(lapply(members, function(m) sort(nodes[m[, cause] == 1L])))
      got <- causal_effect(cpdag(g), cause, setdiff(nodes, cause), d)
      expect_setequal(vapply(attr(got, "parent_sets"), paste, "", collapse = ","),
                      vapply(sets, paste, "", collapse = ","))
      # Each effect is lm()'s coefficient of the cause given its parents.
      for (k in seq_along(attr(got, "parent_sets"))) {
        z <- attr(got, "parent_sets")[[k]]
        for (e in setdiff(nodes, cause)) {
          want <- if (e %in% z) 0 else
            coef(stats::lm(stats::reformulate(c(cause, z), e), data = d))[[cause]]
          expect_equal(got[k, e], want, tolerance = 1e-9)
        }
      }
      tried <- tried + (length(sets) > 1)
    }
  }
  expect_gt(tried, 5)
  # With missing values the covariance comes from EM of the saturated model.
  g <- graph_from_arcs(nodes[1:4], "a>b b>c b>d")
  d <- as.matrix(graph_simulate(g, 400, seed = 3))
  d[sample(length(d), 100)] <- NA
  fit <- fit_dag(graph_from_arcs(nodes[1:4], "a>b a>c a>d b>c b>d c>d"), d)
  S <- conditional(fit, nodes[1:4])$covariance
  got <- causal_effect(cpdag(g), "b", "d", d)
  expect_equal(got["{a}", "d"], unname(solve(S[c("b", "a"), c("b", "a")], S[c("b", "a"), "d"])[1]),
               tolerance = 1e-6)
})

test_that("queries refuse what they cannot answer, naming the argument", {
  cases <- list(
    list(quote(conditional(query_B, "a")), "`fit` must be a fitted network"),
    list(quote(conditional(query_net, "z")), "`nodes` names `z`"),
    list(quote(conditional(query_net, "a", c(a = 1))), "`given` observes `a`, which is also in `nodes`"),
    list(quote(conditional(query_net, "a", c(1, 2))), "`given` must be a named numeric vector"),
    list(quote(conditional(query_net, "a", c(b = NA_real_))), "not a finite number"),
    list(quote(probability(query_net, list(a = c(1, 0)))), "`event\\$a` must be an interval"),
    list(quote(probability(query_net, list(a = 1))), "`event\\$a` must be an interval"),
    list(quote(probability(query_net, NULL)), "`event` must name at least one node"),
    list(quote(probability(query_net, list(a = c(0, 1)), given = c(a = 1))),
         "`given` observes `a`, which is also in `event`"),
    list(quote(probability(query_net, list(a = c(0, 1)), method = "exact")), "`method` must be one of"),
    list(quote(intervene(query_net, c(q = 1))), "`do` names `q`"),
    list(quote(intervene(query_net, numeric(0))), "`do` must set at least one node"),
    list(quote(causal_effect(query_net, "a", "a")), "`effect` names the cause `a` itself"),
    list(quote(causal_effect(query_net, c("a", "b"), "c")), "`cause` must be the name of one node"),
    list(quote(causal_effect(query_net, "a", "c", data = data.frame(a = 1))), "leave out `data`"),
    list(quote(causal_effect(cpdag(query_net), "a", "c")), "give the `data`"),
    list(quote(causal_effect("[a][b|a]", "a", "b", data.frame(a = 1:3))), "lacks node `b`"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})
