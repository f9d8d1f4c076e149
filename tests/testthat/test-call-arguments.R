# Every registered .Call routine refuses malformed arguments with a message
# naming the argument, instead of crashing R or computing on them.  The
# calls run in a child R process (call-arguments-child.R), so that a crash
# fails this test, naming the call, rather than ending the suite.

test_that("every .Call routine refuses malformed arguments, naming them, and never crashes", {
  skip_on_os("windows")
  lib <- dirname(system.file(package = "quillet"))
  skip_if(!file.exists(file.path(lib, "quillet", "Meta", "package.rds")), "needs the installed package")
  dir <- tempfile("call-arguments-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  rscript <- file.path(R.home("bin"), "Rscript")
  status <- system2(rscript, c("--vanilla", shQuote(test_path("call-arguments-child.R")),
                               shQuote(lib), shQuote(dir)),
                    stdout = file.path(dir, "out.txt"), stderr = file.path(dir, "out.txt"))
  running <- if (file.exists(file.path(dir, "running"))) readLines(file.path(dir, "running")) else "start"
  expect_identical(running, "done",
                   info = paste(c("the child R process ended in case", running, "with status", status,
                                  readLines(file.path(dir, "out.txt"))), collapse = "\n"))
  skip_if(!file.exists(file.path(dir, "result.rds")), "no result to check")
  report <- readRDS(file.path(dir, "result.rds"))
  for (name in names(report$results)) {
    got <- report$results[[name]]
    expect_identical(got$status, "bad_argument", info = name)
    expect_match(paste(got$message, collapse = " "), got$pattern, fixed = TRUE, info = name)
  }
  a <- report$answered
  expect_true(all(is.infinite(a$estimate[c("bytes", "seconds")])))
  expect_lt(a$seconds, 1)
  expect_false(a$refused_has_pointer)
  expect_false(a$released_alive)
  expect_true(a$alive)
  expect_false(a$not_pointer_alive)
  expect_true(a$release_other)
  expect_identical(a$well_formed, c(learn = "ok", exact = "ok", order = "ok", precision = "ok",
                                    orders = "ok", moments = "ok"))
  expect_true(is.integer(a$cores) && a$cores >= 1L)
})
