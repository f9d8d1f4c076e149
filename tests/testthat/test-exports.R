test_that("quillet.so exports exactly the routines its header declares", {
  # The header of the source tree; under R CMD check, that of the unpacked
  # tarball the checked library was built from.
  candidates <- c(file.path(test_path(), "..", "..", "include", "quillet.h"),
                  file.path(test_path(), "..", "..", "00_pkg_src", "quillet", "include",
                            "quillet.h"))
  header <- candidates[file.exists(candidates)][1]
  nm <- Sys.which("nm")
  skip_if(is.na(header) || !nzchar(nm), "needs the source tree and binutils")
  decl <- regmatches(readLines(header), regexpr("QUILLET_EXPORT [a-z]+ [A-Za-z_]+\\(",
                                                 readLines(header)))
  declared <- sort(sub(".* ([A-Za-z_]+)\\($", "\\1", decl))
  lib <- system.file("libs", "quillet.so", package = "quillet")
  symbols <- system2(nm, c("-D", "--defined-only", lib), stdout = TRUE)
  exported <- sort(vapply(strsplit(symbols, " "), function(f) f[length(f)], ""))
  # The 32 routines of the core plus score_suffstat, the learning call that
  # regresses from the cross-products, data_moments, the one pass over the
  # data that the data checks need, and bic_dag, the scores of every node of
  # a graph.  R_init_quillet registers them (and the .Call routines, which
  # R reaches through the registration only).
  expect_length(declared, 35)
  expect_true("score_suffstat" %in% declared)
  expect_identical(exported, sort(c(declared, "R_init_quillet")))
})
