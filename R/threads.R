# Threads of one learn, and how a routine of the core runs (its threads and
# its notes of progress).
#
# A learn's threads form the statistics of its data, run the climb's node
# orders and the order search's start orders (src/parallel: fixed pieces of
# work, each drawing from a seed of its own, combined in piece order), so
# the result is the same for every number of threads.  By default a learn
# takes the option `quillet.threads`, else every core this process may run
# on; learns running at once on the workers of one bootstrap or
# cross-validation share that number; under R CMD check
# (`_R_CHECK_LIMIT_CORES_`) no learn runs on more than 2 threads.

# The most threads the core is asked for (src/glue/call_support.h).
most_threads <- 1024L

# `threads` as given (NULL for the default), checked.
check_threads <- function(threads, name = "threads") {
  if (is.null(threads)) return(NULL)
  if (is.numeric(threads) && length(threads) == 1 && !is.na(threads) && threads > most_threads &&
      threads == round(threads)) {
    stop_arg(quoted_name(name), " = ", format(threads, scientific = FALSE), " is more threads than one",
             " learn can use: at most ", most_threads)
  }
  check_count(threads, name, min = 1L)
}

# The threads of each learn when `workers` learns run at once: `threads` as
# given, else the default (the option `quillet.threads`, else every core
# the process may use) divided among the workers; never more than R CMD
# check allows.
learn_threads <- function(threads = NULL, workers = 1L) {
  threads <- check_threads(threads)
  if (is.null(threads)) {
    set <- getOption("quillet.threads")
    total <- if (is.null(set)) available_cores() else check_threads(set, "option quillet.threads")
    threads <- max(1L, as.integer(total %/% max(1L, workers)))
  }
  as.integer(min(threads, check_core_limit()))
}

# The cores this process may run on (its CPU affinity where the system
# tells it, else the processors it has).
available_cores <- function() .Call(C_available_cores)

# The most threads R CMD check lets a package use: 2 when it limits cores
# (`_R_CHECK_LIMIT_CORES_` set and not "false", as --as-cran sets it),
# otherwise no limit.
check_core_limit <- function() {
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  if (nzchar(limit) && !identical(tolower(limit), "false")) 2L else most_threads
}

# How a routine of the core runs: on `threads` threads, with notes of its
# progress on the console when `progress` (at most one per
# `quillet.progress_seconds` seconds, every search's final score always),
# overwriting one line in an interactive session and a line per note
# elsewhere.
run_settings <- function(threads = 1L, progress = FALSE) {
  list(threads = as.integer(threads), progress = isTRUE(progress),
       progress_every = as.double(getOption("quillet.progress_seconds", 1)),
       progress_lines = !interactive())
}
