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
  expect_length(declared, 32)
  expect_identical(exported, declared)
})
