# Printouts fit on a screen at any size: counts, the first or strongest
# items, and how to see the rest; small networks print in full.

# Every printed object of the package, from a network over `p` nodes.
printed_objects <- function(p, n = 400, seed = 5) {
  x <- graph_random_data(p, n, seed = seed)
  learned <- learn_dag(x, method = "climb", order = "given", progress = FALSE)
  other <- learn_dag(x[seq_len(250), ], method = "climb", order = "given", progress = FALSE)
  fitted <- fit_dag(learned, x)
  set.seed(1)
  boot <- bootstrap_dags(x, 2, method = "climb", order = "given", progress = FALSE)
  set.seed(1)
  list(learned = learned, summary = summary(learned), fitted = fitted,
       fit_summary = summary(fitted), class = cpdag(learned),
       comparison = compare_dags(learned, other), bootstrap = boot,
       boot_summary = summary(boot), consensus = consensus_dag(boot, threshold = 0.2),
       score = score_dag(learned, x),
       cv = cv_dag(x, folds = 2, runs = 12, graph = learned, progress = FALSE))
}

test_that("every printout of a network over 150 nodes fits on a screen and says how to see the rest", {
  objects <- printed_objects(150)
  expect_gt(nrow(objects$learned$arcs), 150)
  for (name in names(objects)) {
    out <- capture.output(print(objects[[name]]))
    expect_lte(length(out), 30)
    expect_lte(max(nchar(out)), 110)
    expect_true(any(grepl("print(x, n = Inf)", out, fixed = TRUE)), info = name)
    # Asked for everything, it lists everything.
    all <- capture.output(print(objects[[name]], n = Inf))
    expect_gt(length(all), length(out))
    expect_false(any(grepl("n = Inf", all, fixed = TRUE)), info = name)
  }
  # Listed in full, the learned network and its class show every arc.
  arcs <- objects$learned$arcs
  expect_true(all(paste0("  ", arcs$from, " -> ", arcs$to) %in%
                    capture.output(print(objects$learned, n = Inf))))
  # The consensus and the summaries list their strongest items first.
  shown <- capture.output(print(objects$consensus, n = 3))
  top <- objects$consensus$arcs[1:3, ]
  expect_true(all(vapply(seq_len(3), function(k) {
    any(grepl(paste0(top$from[k], " -> ", top$to[k]), shown, fixed = TRUE))
  }, NA)))
  fs <- capture.output(print(objects$fit_summary, n = 4))
  a <- objects$fit_summary$arcs
  strongest <- a[order(-abs(a$t_value)), ][1:4, ]
  listed <- regmatches(fs, regexpr("^ *N[0-9]+ +N[0-9]+ ", fs))
  expect_identical(gsub(" +", " ", trimws(listed)),
                   paste(strongest$from, strongest$to))
  # The option sets the default for every printout.
  old <- options(quillet.print_max = 3)
  on.exit(options(old))
  expect_match(capture.output(print(objects$learned))[5], "more arcs: print(x, n = Inf)",
               fixed = TRUE)
})

test_that("small networks print every arc, node and kind", {
  fit <- learn_dag(ecology)
  out <- capture.output(print(fit))
  expect_true(all(paste0("  ", fit$arcs$from, " -> ", fit$arcs$to) %in% out))
  expect_false(any(grepl("more", out)))
  fitted <- capture.output(print(fit_dag(fit, ecology)))
  for (v in names(ecology)) expect_true(any(startsWith(fitted, paste0("  ", v, " = "))), info = v)
  cmp <- capture.output(print(compare_dags("[A][C|A][B|C][D]", "[A][B][C|A:B][D|C]")))
  expect_match(cmp, "reversed: C -> B", fixed = TRUE, all = FALSE)
  expect_match(cmp, "missing: C -> D", fixed = TRUE, all = FALSE)
  expect_false(any(grepl("n = Inf", cmp, fixed = TRUE)))
  expect_error(print(fit, n = -1), "`n` must be a whole number of at least 0, or Inf", fixed = TRUE)
  expect_error(print(fit, n = 2.5), "`n` must be a whole number", fixed = TRUE)
  # With n = 0 only the counts remain.
  expect_length(capture.output(print(fit, n = 0)), 3)
})
