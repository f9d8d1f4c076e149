# Child R process of the malformed-argument test (test-call-arguments.R):
# calls every registered .Call routine with malformed arguments, one case
# after another, and writes what each call returned to `result.rds` in the
# folder it is given.  Before each case it writes the case's name to
# `running`, so that a crash names the case that caused it.
args <- commandArgs(TRUE)
.libPaths(c(args[1], .libPaths()))
dir <- args[2]
suppressPackageStartupMessages(library(quillet))
ns <- asNamespace("quillet")
routine <- function(name) get(paste0("C_", name), envir = ns)

set.seed(1)
x <- matrix(rnorm(40 * 4), 40, 4, dimnames = list(NULL, paste0("v", 1:4)))
prepared <- quillet:::prepare_data(x)$pointer
gone <- quillet:::prepare_data(x)$pointer
means <- colMeans(x)
cross <- crossprod(sweep(x, 2, means))
cross <- (cross + t(cross)) / 2
moments <- function(n = 40L, m = means, s = cross, standardize = FALSE) {
  .Call(routine("prepare_moments"), n, m, s, standardize)
}
from_moments <- moments()$pointer
.Call(routine("release"), gone)
p <- 4L
zero <- matrix(0L, p, p)
cycle <- zero
cycle[1, 2] <- cycle[2, 3] <- cycle[3, 1] <- 1L
chain <- zero
chain[2, 1] <- 1L
penalty <- list(kind = 1L, gamma = 0.5, multiplier = 1)
settings <- list(penalty = 1L, gamma = 0.5, multiplier = 1, thr = 0, tol = 1e-6, maxstep = 50L,
                 draw = FALSE, temperature = 0, whitelist = NULL, blacklist = NULL, start = NULL,
                 order = NULL, max_parents = -1L, restarts = 0L, perturb = 0L, rows = FALSE,
                 reversible_start = FALSE, progress = FALSE, follow_rows = FALSE,
                 progress_every = 1)
with_setting <- function(...) utils::modifyList(settings, list(...), keep.null = TRUE)
learn <- function(...) .Call(routine("learn"), prepared, with_setting(...))
run <- list(threads = 2L, progress = FALSE, progress_every = 1, progress_lines = TRUE)
with_run <- function(...) utils::modifyList(run, list(...), keep.null = TRUE)
orders <- cbind(1:4, 4:1)
learn_orders <- function(perms = orders, seeds = NULL, run_list = run, ...) {
  .Call(routine("learn_orders"), prepared, with_setting(...), perms, seeds, run_list)
}
exact <- function(order = NULL, whitelist = NULL, blacklist = NULL, max_parents = -1L,
                  penalty_list = penalty, tol = 1e-6, memory = Inf, time = Inf, run_list = run) {
  .Call(routine("exact_dag"), prepared, order, whitelist, blacklist, max_parents, penalty_list,
        tol, memory, time, run_list)
}
limits <- list(candidates = 2L, strongest = 1L, weakness = 0.5, finish = TRUE, budget = 1e8,
               kept = 0L, perturb = 1L, patience = 0L, finish_strongest = 0L)
with_limit <- function(...) utils::modifyList(limits, list(...), keep.null = TRUE)
order_search <- function(order = NULL, whitelist = NULL, max_parents = -1L, orders = 2L,
                         seed = 1L, branches = 0L, tucks = TRUE, pool = 0L, limit_list = limits,
                         run_list = run) {
  .Call(routine("order_search"), prepared, order, whitelist, NULL, max_parents, penalty, 1e-6,
        orders, seed, branches, tucks, pool, limit_list, run_list)
}
correlation <- quillet:::prepared_correlation(quillet:::prepare_data(x))
precision <- function(r = correlation, statistic = 2L, singular = FALSE, threads = 1L) {
  .Call(routine("precision_statistics"), r, statistic, singular, threads)
}

# name = list(call, the pattern its message must match).  Every call must
# come back with status "bad_argument" and a message naming the argument.
cases <- list(
  prepare_not_matrix = list(quote(.Call(routine("prepare"), 1:3, FALSE, NULL, FALSE, 1L)), "`data`"),
  prepare_flag = list(quote(.Call(routine("prepare"), x, NA, NULL, FALSE, 1L)), "`standardize`"),
  prepare_drawn_range = list(quote(.Call(routine("prepare"), x, FALSE, c(0:38, 40L), FALSE, 1L)), "`drawn`"),
  prepare_drawn_na = list(quote(.Call(routine("prepare"), x, FALSE, c(0:38, NA), FALSE, 1L)), "`drawn`"),
  prepare_drawn_length = list(quote(.Call(routine("prepare"), x, FALSE, 0:3, FALSE, 1L)), "`drawn`"),
  prepare_threads = list(quote(.Call(routine("prepare"), x, FALSE, NULL, FALSE, 0L)), "`threads`"),
  prepare_threads_double = list(quote(.Call(routine("prepare"), x, FALSE, NULL, FALSE, 2)), "`threads`"),
  moments_n = list(quote(moments(n = 40)), "`n`"),
  moments_n_zero = list(quote(moments(n = 0L)), "`n`"),
  moments_n_na = list(quote(moments(n = NA_integer_)), "`n`"),
  moments_n_standardize = list(quote(moments(n = 1L, standardize = TRUE)), "`n`"),
  moments_flag = list(quote(moments(standardize = NA)), "`standardize`"),
  moments_means_type = list(quote(moments(m = 1:4)), "`means`"),
  moments_means_na = list(quote(moments(m = replace(means, 2, NA))), "`means`"),
  moments_means_infinite = list(quote(moments(m = replace(means, 3, Inf))), "`means`"),
  moments_cross_size = list(quote(moments(m = means[1:3])), "`cross`"),
  moments_cross_vector = list(quote(moments(s = as.vector(cross))), "`cross`"),
  moments_cross_integers = list(quote(moments(s = matrix(1L, 4, 4))), "`cross`"),
  moments_cross_na = list(quote(moments(s = replace(cross, 6, NA))), "`cross`"),
  moments_cross_asymmetric = list(quote(moments(s = replace(cross, 2, cross[2] + 1))),
                                  "`cross` must be symmetric"),
  moments_cross_negative = list(quote(moments(s = replace(cross, 1, -1))), "`cross`"),
  learn_moments_rows = list(quote(.Call(routine("learn"), from_moments, with_setting(rows = TRUE))),
                            "without rows: `rows`"),
  learn_moments_follow = list(quote(.Call(routine("learn"), from_moments,
                                          with_setting(follow_rows = TRUE))),
                              "without rows: `follow_rows`"),
  correlation_not_pointer = list(quote(.Call(routine("correlation"), 1L)), "prepared data are gone"),
  correlation_released = list(quote(.Call(routine("correlation"), gone)), "prepared data are gone"),
  precision_not_matrix = list(quote(precision(r = c(1, 0, 0, 1))), "`correlation`"),
  precision_not_square = list(quote(precision(r = matrix(0, 2, 3))), "`correlation`"),
  precision_integers = list(quote(precision(r = diag(1L, 3))), "`correlation`"),
  precision_statistic = list(quote(precision(statistic = 3L)), "`statistic`"),
  precision_statistic_na = list(quote(precision(statistic = NA_integer_)), "`statistic`"),
  precision_statistic_double = list(quote(precision(statistic = 1)), "`statistic`"),
  precision_singular = list(quote(precision(singular = NA)), "`singular`"),
  precision_threads = list(quote(precision(threads = 0L)), "`threads`"),
  dependent_released = list(quote(.Call(routine("dependent_columns"), gone)), "prepared data are gone"),
  score_graph_size = list(quote(.Call(routine("score_graph"), prepared, matrix(0L, 3, 3),
                                      list(penalty = 1L, gamma = 0.5, multiplier = 1))), "`graph`"),
  score_graph_values = list(quote(.Call(routine("score_graph"), prepared, zero + 2L,
                                        list(penalty = 1L, gamma = 0.5, multiplier = 1))), "`graph`"),
  score_graph_penalty = list(quote(.Call(routine("score_graph"), prepared, zero,
                                         list(penalty = 9L, gamma = 0.5, multiplier = 1))), "`penalty`"),
  learn_settings = list(quote(.Call(routine("learn"), prepared, 1)), "settings"),
  learn_gone = list(quote(.Call(routine("learn"), gone, settings)), "prepared data are gone"),
  learn_thr = list(quote(learn(thr = NA_real_)), "`thr`"),
  learn_tol = list(quote(learn(tol = -1)), "`tol`"),
  learn_maxstep = list(quote(learn(maxstep = 0L)), "`maxstep`"),
  learn_maxstep_na = list(quote(learn(maxstep = NA_integer_)), "`maxstep`"),
  learn_draw = list(quote(learn(draw = NA)), "`draw`"),
  learn_temperature = list(quote(learn(draw = TRUE, temperature = c(1, 2))), "`temperature`"),
  learn_temperature_nan = list(quote(learn(draw = TRUE, temperature = NaN)), "`temperature`"),
  learn_whitelist_cycle = list(quote(learn(whitelist = cycle)), "`whitelist` has a directed cycle"),
  learn_start_cycle = list(quote(learn(start = cycle)), "`start` has a directed cycle"),
  learn_start_whitelist = list(quote(learn(start = t(chain), whitelist = chain)),
                               "`start` and `whitelist` together"),
  learn_blacklist_values = list(quote(learn(blacklist = zero + 2L)), "`blacklist`"),
  learn_self_loop = list(quote(learn(blacklist = diag(1L, p))), "`blacklist`"),
  learn_white_black = list(quote(learn(whitelist = chain, blacklist = chain)), "whitelisted and blacklisted"),
  learn_white_limit = list(quote(learn(whitelist = chain, max_parents = 0L)), "`max_parents`"),
  learn_order_range = list(quote(learn(order = c(1L, 2L, 3L, 9L))), "`order`"),
  learn_order_na = list(quote(learn(order = c(1L, 2L, NA, 4L))), "`order`"),
  learn_order_twice = list(quote(learn(order = c(1L, 2L, 2L, 4L))), "`order`"),
  learn_order_length = list(quote(learn(order = 1:3)), "`order`"),
  learn_max_parents = list(quote(learn(max_parents = NA_integer_)), "`max_parents`"),
  learn_restarts = list(quote(learn(restarts = -1L)), "`restarts`"),
  learn_perturb = list(quote(learn(perturb = NA_integer_)), "`perturb`"),
  learn_rows_penalty = list(quote(learn(penalty = 3L, rows = TRUE)), "from the rows"),
  learn_progress = list(quote(learn(progress_every = -1)), "`progress_every`"),
  learn_progress_lines = list(quote(learn(progress_lines = NA)), "`progress_lines`"),
  learn_seed = list(quote(learn(seed = NA_integer_)), "`seed`"),
  orders_not_matrix = list(quote(learn_orders(perms = 1:4)), "`orders`"),
  orders_rows = list(quote(learn_orders(perms = cbind(1:3))), "`orders`"),
  orders_permutation = list(quote(learn_orders(perms = cbind(1:4, c(1L, 1L, 2L, 3L)))),
                            "column 2 of `orders`"),
  orders_na = list(quote(learn_orders(perms = cbind(c(1L, NA, 3L, 4L)))), "column 1 of `orders`"),
  orders_seeds = list(quote(learn_orders(seeds = 1L)), "`seeds`"),
  orders_seeds_na = list(quote(learn_orders(seeds = c(1L, NA))), "`seeds`"),
  orders_own_order = list(quote(learn_orders(order = 4:1)), "no `order` or `seed`"),
  orders_settings = list(quote(learn_orders(maxstep = 0L)), "`maxstep`"),
  orders_run = list(quote(learn_orders(run_list = 2L)), "`run`"),
  orders_threads = list(quote(learn_orders(run_list = with_run(threads = 0L))), "`threads`"),
  orders_threads_many = list(quote(learn_orders(run_list = with_run(threads = 5000L))), "`threads`"),
  orders_run_progress = list(quote(learn_orders(run_list = with_run(progress = NA))), "`progress`"),
  orders_run_every = list(quote(learn_orders(run_list = with_run(progress_every = NaN))),
                          "`progress_every`"),
  orders_run_lines = list(quote(learn_orders(run_list = run[-4])), "`progress_lines`"),
  exact_gone = list(quote(.Call(routine("exact_dag"), gone, NULL, NULL, NULL, -1L, penalty, 1e-6,
                                Inf, Inf, run)), "prepared data are gone"),
  exact_order_range = list(quote(exact(order = c(0L, 1L, 2L, 3L))), "`order`"),
  exact_order_twice = list(quote(exact(order = c(1L, 1L, 2L, 3L))), "`order`"),
  exact_order_na = list(quote(exact(order = c(NA, 1L, 2L, 3L))), "`order`"),
  exact_whitelist = list(quote(exact(whitelist = matrix(1, p, p))), "`whitelist`"),
  exact_blacklist = list(quote(exact(blacklist = matrix(0L, 2, 2))), "`blacklist`"),
  exact_max_parents = list(quote(exact(max_parents = NA_integer_)), "`max_parents`"),
  exact_penalty = list(quote(exact(penalty_list = 1)), "penalty"),
  exact_tol = list(quote(exact(tol = NA_real_)), "`tol`"),
  exact_memory = list(quote(exact(memory = -1)), "`memory_limit`"),
  exact_run = list(quote(exact(run_list = NULL)), "`run`"),
  exact_threads = list(quote(exact(run_list = with_run(threads = NA_integer_))), "`threads`"),
  estimate_p = list(quote(.Call(routine("exact_estimate"), 100, NA_integer_, NULL, NULL, -1L)), "`p`"),
  estimate_n = list(quote(.Call(routine("exact_estimate"), NaN, 5L, NULL, NULL, -1L)), "`n`"),
  estimate_whitelist = list(quote(.Call(routine("exact_estimate"), 100, 5L, zero, NULL, -1L)),
                            "`whitelist`"),
  order_gone = list(quote(.Call(routine("order_search"), gone, NULL, NULL, NULL, -1L, penalty, 1e-6,
                                2L, 1L, 0L, TRUE, 0L, limits, run)), "prepared data are gone"),
  order_run = list(quote(order_search(run_list = list())), "`threads`"),
  order_order_range = list(quote(order_search(order = 4:1 + 1L)), "`order`"),
  order_order_twice = list(quote(order_search(order = c(4L, 4L, 1L, 2L))), "`order`"),
  order_whitelist = list(quote(order_search(whitelist = zero + 3L)), "`whitelist`"),
  order_max_parents = list(quote(order_search(max_parents = -2L)), "`max_parents`"),
  order_orders = list(quote(order_search(orders = 0L)), "`orders`"),
  order_seed = list(quote(order_search(seed = NA_integer_)), "`seed`"),
  order_branches = list(quote(order_search(branches = -1L)), "`branches`"),
  order_tucks = list(quote(order_search(tucks = NA)), "`tucks`"),
  order_pool = list(quote(order_search(pool = 1.5)), "`pool`"),
  order_limits = list(quote(order_search(limit_list = 20L)), "`limits`"),
  order_candidates = list(quote(order_search(limit_list = with_limit(candidates = -1L))),
                          "`limits$candidates`"),
  order_candidates_missing = list(quote(order_search(limit_list = limits[-1])), "`limits$candidates`"),
  order_strongest = list(quote(order_search(limit_list = with_limit(strongest = 1))), "`limits$strongest`"),
  order_weakness = list(quote(order_search(limit_list = with_limit(weakness = NaN))), "`limits$weakness`"),
  order_weakness_negative = list(quote(order_search(limit_list = with_limit(weakness = -0.5))),
                                 "`limits$weakness`"),
  order_finish = list(quote(order_search(limit_list = with_limit(finish = NA))), "`limits$finish`"),
  order_budget = list(quote(order_search(limit_list = with_limit(budget = -1))), "`limits$budget`"),
  order_budget_nan = list(quote(order_search(limit_list = with_limit(budget = NaN))), "`limits$budget`"),
  order_kept = list(quote(order_search(limit_list = with_limit(kept = NA_integer_))), "`limits$kept`"),
  order_perturb = list(quote(order_search(limit_list = with_limit(perturb = -1L))), "`limits$perturb`"),
  order_patience = list(quote(order_search(limit_list = with_limit(patience = "3"))), "`limits$patience`"),
  order_finish_strongest = list(quote(order_search(limit_list = with_limit(finish_strongest = -2L))),
                                "`limits$finish_strongest`"),
  node_orders_p = list(quote(.Call(routine("node_orders"), NA_integer_, 2L, 1L)), "`p`"),
  node_orders_k = list(quote(.Call(routine("node_orders"), 3L, -1L, 1L)), "`k`"),
  node_orders_size = list(quote(.Call(routine("node_orders"), .Machine$integer.max,
                                      .Machine$integer.max, 1L)), "more cells"))

results <- list()
for (name in names(cases)) {
  writeLines(name, file.path(dir, "running"))
  out <- tryCatch(eval(cases[[name]][[1]]), error = function(e) list(status = "R error",
                                                                    message = conditionMessage(e)))
  results[[name]] <- list(status = out$status, message = out$message, pattern = cases[[name]][[2]])
}

# What must not be refused: the estimate of a huge network answers at once,
# without a count over its node pairs; a pointer of a failed preparation (a
# malformed one here) is no pointer at all, and one released is not alive.
writeLines("estimate_huge", file.path(dir, "running"))
started <- Sys.time()
huge <- .Call(routine("exact_estimate"), 100, .Machine$integer.max, NULL, NULL, -1L)
answered <- list(estimate = huge$estimate, seconds = as.numeric(Sys.time() - started, units = "secs"),
                 refused_has_pointer = !is.null(.Call(routine("prepare"), 1:3, FALSE, NULL, FALSE, 1L)$pointer),
                 released_alive = .Call(routine("prepared_alive"), gone),
                 alive = .Call(routine("prepared_alive"), prepared),
                 not_pointer_alive = .Call(routine("prepared_alive"), "a string"),
                 release_other = is.null(.Call(routine("release"), list(1, 2))),
                 # The well-formed calls the cases start from do run.
                 well_formed = c(learn = learn()$status, exact = exact()$status,
                                 order = order_search()$status, precision = precision()$status,
                                 orders = learn_orders(seeds = c(3L, 4L), restarts = 2L)$status,
                                 moments = .Call(routine("learn"), from_moments, settings)$status),
                 cores = .Call(routine("available_cores")))
saveRDS(list(results = results, answered = answered), file.path(dir, "result.rds"))
writeLines("done", file.path(dir, "running"))
