# Running independent tasks (bootstrap replicates, searches from several
# orders) one after another, on a `parallel` cluster, or through the `future`
# framework, with the same results on every backend.
#
# A task is a call `fun(x, job)` of a function of this package named by `fun`:
# `x` is one element of the task list and `job` the settings shared by all
# tasks, shipped to each worker once per call.  Tasks must draw any random
# numbers they need from a seed carried in `x` (see with_task_seed()), never
# from the state the worker happens to be in; that is what makes the backends
# agree.

# Environment on each worker holding the shared settings of the running call,
# keyed so that two calls on one cluster never see each other's settings.
worker_jobs <- new.env(parent = emptyenv())

# Picks the backend for `backend = "auto"` and checks an explicit choice:
# a cluster selects `parallel`; otherwise a `future` plan other than
# sequential, when future.apply is installed, selects `future`.
resolve_backend <- function(backend, cluster) {
  backend <- check_choice(backend, c("auto", "sequential", "parallel", "future"), "backend")
  if (!is.null(cluster) && !inherits(cluster, "cluster")) {
    stop_arg("`cluster` must be a cluster made by parallel::makeCluster()")
  }
  if (backend == "auto") {
    if (!is.null(cluster)) return("parallel")
    if (future_plan_is_parallel()) return("future")
    return("sequential")
  }
  if (backend == "parallel" && is.null(cluster)) {
    stop_arg("`backend = \"parallel\"` needs a `cluster` made by parallel::makeCluster()")
  }
  if (backend != "parallel" && !is.null(cluster)) {
    stop_arg("`cluster` is used only with `backend = \"parallel\"` (or \"auto\"), not with \"",
             backend, "\"")
  }
  if (backend == "future" && !requireNamespace("future.apply", quietly = TRUE)) {
    stop_arg("`backend = \"future\"` needs the future.apply package; install it or choose ",
             "another backend")
  }
  backend
}

# TRUE when the user has set a future plan that runs outside this process.
# The future package is consulted only when something has loaded it already,
# so users who never touch it pay nothing.
future_plan_is_parallel <- function() {
  isNamespaceLoaded("future") && requireNamespace("future.apply", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
}

# Number of workers a backend runs on, for the record kept in results.
backend_workers <- function(backend, cluster) {
  switch(backend, sequential = 1L, parallel = length(cluster),
         future = as.integer(future::nbrOfWorkers()))
}

# Runs `fun(x, job)` for every element of `tasks` and returns the values in
# task order.  `progress` reports one step per finished task.  On an interrupt
# (Ctrl-C) the workers are stopped too (see stop_workers()) and R's interrupt
# condition is raised again in the caller.
run_replicates <- function(tasks, fun, job, backend = "sequential", cluster = NULL,
                           progress = FALSE) {
  if (backend == "parallel") check_cluster_open(cluster)
  reporter <- progress_reporter(length(tasks), progress)
  on.exit(reporter$close(), add = TRUE)
  reporter$watch(switch(backend,
    sequential = run_sequential(tasks, fun, job, reporter),
    parallel = tryCatch(run_on_cluster(tasks, fun, job, cluster, reporter), error = function(e) {
      if (!is_connection_error(e)) stop(e)
      stop_arg("a worker of `cluster` stopped answering (", conditionMessage(e), "): its ",
               "process has ended or was killed; stop the cluster with parallel::stopCluster()",
               " and make a new one with parallel::makeCluster()")
    }),
    future = run_on_future(tasks, fun, job, reporter)))
}

# Stops when `cluster` was stopped: parallel::stopCluster() closes the
# connections, and every later use of them fails with "invalid connection".
check_cluster_open <- function(cluster) {
  for (w in seq_along(cluster)) {
    con <- cluster[[w]]$con
    if (inherits(con, "connection") && !isTRUE(tryCatch(isOpen(con), error = function(e) FALSE))) {
      stop_arg("`cluster` has been stopped (its connection to worker ", w, " is closed); make",
               " a new one with parallel::makeCluster()")
    }
  }
  invisible(cluster)
}

# Whether an error is R's report of a connection to a worker that broke
# (the worker's process ended while the master wrote to or read from it).
is_connection_error <- function(e) {
  grepl("(reading from|writing to) connection|invalid connection", conditionMessage(e))
}

run_sequential <- function(tasks, fun, job, reporter) {
  f <- get(fun, envir = asNamespace("quillet"))
  values <- vector("list", length(tasks))
  for (k in seq_along(tasks)) {
    values[[k]] <- f(tasks[[k]], job)
    reporter$tick(1L)
  }
  values
}

# The cluster runs the tasks in chunks, each sent to the next free worker, so
# progress is reported as chunks come back; the shared settings travel to
# every worker once.  On socket clusters (what parallel::makeCluster() and
# parallelly make) the master speaks the clusters' message protocol itself.
# While more chunks are left than there are workers it keeps up to `depth`
# chunks queued on every worker, so that a worker starts its next chunk the
# moment it has sent an answer instead of waiting for the master to read it
# and reply (an answer written in several parts can sit 40 ms in the
# worker's socket before the master's side acknowledges the first); the last
# chunks go only to workers with nothing left to do, so that none waits
# behind a long chunk while another worker is idle.  The master waits for
# answers in an interruptible poll and reads each answer with interrupts held
# back, so an interrupt never leaves half a message in a connection.  Other
# clusters run the chunks in rounds of parLapply().
run_on_cluster <- function(tasks, fun, job, cluster, reporter,
                           by_message = all(vapply(cluster, is_socket_node, logical(1))),
                           depth = 2L, job_by_file = TRUE) {
  key <- basename(tempfile("job"))
  lib <- dirname(system.file(package = "quillet"))
  workers <- share_job(cluster, lib, key, job, via_file = job_by_file)
  in_step <- TRUE
  on.exit(if (in_step) parallel::clusterCall(cluster, cluster_cleanup, key), add = TRUE)
  stop_file <- tempfile("quillet-stop-")
  per_chunk <- max(1L, ceiling(length(tasks) / (20 * length(cluster))))
  chunks <- split(seq_along(tasks), (seq_along(tasks) - 1L) %/% per_chunk)
  values <- vector("list", length(tasks))
  if (!by_message) {
    for (round in split(chunks, (seq_along(chunks) - 1L) %/% length(cluster))) {
      answers <- parallel::parLapply(cluster, lapply(round, function(idx) tasks[idx]),
                                     cluster_chunk, task_fun = fun, key = key,
                                     stop_file = stop_file)
      for (r in seq_along(round)) values[round[[r]]] <- chunk_values(answers[[r]])
      reporter$tick(length(unlist(round)))
    }
    return(values)
  }

  # queued[[w]]: the chunks sent to worker w and not yet answered, oldest
  # first; a worker answers its chunks in the order they were sent.
  queued <- rep(list(integer()), length(cluster))
  next_chunk <- 1L
  failure <- NULL
  # Sending a chunk and noting it, or reading an answer and crossing it off,
  # happens with interrupts held back, so that the queues always tell which
  # answers the workers still owe.
  may_send <- function(w) {
    left <- length(chunks) - next_chunk + 1L
    left > 0L && is.null(failure) &&
      (!length(queued[[w]]) || (length(queued[[w]]) < depth && left > length(cluster)))
  }
  dispatch <- function(w) {
    suspendInterrupts({
      send_call(cluster[[w]], run_chunk, list(tasks[chunks[[next_chunk]]], fun, key, stop_file))
      queued[[w]] <<- c(queued[[w]], next_chunk)
      next_chunk <<- next_chunk + 1L
    })
  }
  collect <- function(w) {
    suspendInterrupts({
      answer <- receive_answer(cluster[[w]])
      chunk <- queued[[w]][1]
      queued[[w]] <<- queued[[w]][-1]
    })
    problem <- if (!isTRUE(answer$success)) {
      paste("a worker failed:", as.character(answer$value))
    } else if (isTRUE(answer$value$interrupted)) {
      "a worker was interrupted"
    }
    if (!is.null(problem)) {
      # Let the other workers end their chunks before reporting it.
      if (is.null(failure)) failure <<- problem
      file.create(stop_file)
      return()
    }
    # Chunks answered after a failure may have been cut short by the stop file.
    if (is.null(failure)) {
      values[chunks[[chunk]]] <<- answer$value$values
      reporter$tick(length(chunks[[chunk]]))
    }
  }
  settle <- function(cond) {
    in_step <<- settle_workers(cluster, workers, lengths(queued), stop_file)
  }
  withCallingHandlers({
    for (level in seq_len(depth)) {
      for (w in seq_along(cluster)) if (may_send(w)) dispatch(w)
    }
    while (any(lengths(queued) > 0L)) {
      busy <- which(lengths(queued) > 0L)
      ready <- socketSelect(lapply(cluster[busy], function(node) node$con), timeout = 1)
      for (w in busy[ready]) {
        collect(w)
        while (may_send(w)) dispatch(w)
      }
    }
  }, interrupt = settle)
  unlink(stop_file)
  if (!is.null(failure)) stop(failure, call. = FALSE)
  values
}

is_socket_node <- function(node) {
  inherits(node, c("SOCKnode", "SOCK0node")) && inherits(node$con, "connection")
}

# The messages of the socket clusters of `parallel`: a call goes out as
# list(type = "EXEC", data = list(fun, args, return, tag)), an answer comes
# back as list(type = "VALUE", value, success, time, tag).
send_call <- function(node, fun, args) {
  message <- list(type = "EXEC", data = list(fun = fun, args = args, return = TRUE, tag = NULL),
                  tag = NULL)
  suspendInterrupts(serialize(message, node$con, xdr = !inherits(node, "SOCK0node")))
}

receive_answer <- function(node) suspendInterrupts(unserialize(node$con))

# Called while the master handles an interrupt, with `owed[w]` the number of
# answers worker w still owes.  The stop file makes every worker end its chunk
# after the replicate it is running and answer the chunks queued behind it at
# once; workers of this host still busy after a second also get SIGINT, which
# the chunk catches (see cluster_chunk()), so that each chunk is still
# answered exactly once.  Reading those answers puts the connections back in
# step and the cluster stays usable.  Returns FALSE, with a warning, when a
# worker has not answered after ten seconds more: that cluster must then be
# recreated.
settle_workers <- function(cluster, workers, owed, stop_file) {
  file.create(stop_file)
  await <- function(seconds) {
    deadline <- Sys.time() + seconds
    while (any(owed > 0L) && Sys.time() < deadline) {
      busy <- which(owed > 0L)
      ready <- socketSelect(lapply(cluster[busy], function(node) node$con), timeout = 0.1)
      for (w in busy[ready]) {
        receive_answer(cluster[[w]])
        owed[w] <<- owed[w] - 1L
      }
    }
  }
  await(1)
  here <- Sys.info()[["nodename"]]
  for (w in which(owed > 0L)) {
    if (identical(workers[[w]]$host, here)) tools::pskill(workers[[w]]$pid, tools::SIGINT)
  }
  await(10)
  if (any(owed > 0L)) {
    warning("worker ", paste(which(owed > 0L), collapse = ", "), " of `cluster` did not answer ",
            "after the interrupt; recreate the cluster with parallel::makeCluster()",
            call. = FALSE)
    return(FALSE)
  }
  TRUE
}

# Sends the shared settings to every worker of `cluster` and returns each
# worker's process id and host.  The settings go through a file of this
# session's temporary folder, written once and read by every worker that can
# see it (those of this host), and through the connection only to the
# others.  Sent through the connections, the settings of a bootstrap at
# p = 100 and n = 1000 (a megabyte) took 16 ms to reach four workers in a
# session's first call and 55 ms in later calls, on connections that had
# carried many small messages; through the file it takes 5 ms, and the
# master serializes the settings once instead of once per worker.  `via_file = FALSE` sends them through every connection.
share_job <- function(cluster, lib, key, job, via_file = TRUE) {
  file <- tempfile("quillet-job-", fileext = ".rds")
  on.exit(unlink(file))
  written <- via_file && tryCatch({
    saveRDS(job, file, compress = FALSE)
    TRUE
  }, error = function(e) FALSE)
  workers <- parallel::clusterCall(cluster, cluster_setup, lib, key,
                                   job_file = if (written) file)
  missing <- which(!vapply(workers, function(w) isTRUE(w$stored), logical(1)))
  if (length(missing)) {
    workers[missing] <- parallel::clusterCall(cluster[missing], cluster_setup, lib, key,
                                              job = job)
  }
  workers
}

# Worker side of run_on_cluster(): loads this package from the caller's
# library and stores the shared settings (see store_job()).  Its environment
# is the base environment: a function of this namespace could not be
# unserialized on a worker that has not loaded the package yet.  It is kept
# small, as is every function the master sends, so that its message goes
# out in one write.
cluster_setup <- function(lib, ...) {
  .libPaths(unique(c(lib, .libPaths())))
  get("store_job", envir = asNamespace("quillet"))(...)
}
environment(cluster_setup) <- baseenv()

# Stores the shared settings on a worker, `job` or else the contents of
# `job_file` when the worker can read it, and reports who the worker is and
# whether it stored them.
store_job <- function(key, job = NULL, job_file = NULL) {
  if (is.null(job) && !is.null(job_file) && file.exists(job_file)) {
    job <- tryCatch(readRDS(job_file), error = function(e) NULL)
  }
  if (!is.null(job)) assign(key, job, envir = worker_jobs)
  list(pid = Sys.getpid(), host = Sys.info()[["nodename"]], stored = !is.null(job))
}

# Runs one chunk of tasks on a worker.  It stops early, answering with the
# values done so far, once the master has created `stop_file`, and it catches
# an interrupt itself so that the worker answers the master in every case.
cluster_chunk <- function(xs, task_fun, key, stop_file) {
  f <- get(task_fun, envir = asNamespace("quillet"))
  job <- get(key, envir = worker_jobs)
  values <- vector("list", length(xs))
  tryCatch({
    for (k in seq_along(xs)) {
      if (file.exists(stop_file)) break
      values[[k]] <- f(xs[[k]], job)
    }
    list(values = values)
  }, interrupt = function(cond) list(values = values, interrupted = TRUE))
}

# What the master sends to run a chunk: a function of the base environment
# that calls cluster_chunk(), a few hundred bytes where cluster_chunk()
# itself serializes to several thousand, so that the message goes out in
# one write.
run_chunk <- function(xs, task_fun, key, stop_file) {
  get("cluster_chunk", envir = asNamespace("quillet"))(xs, task_fun, key, stop_file)
}
environment(run_chunk) <- baseenv()

# The values of a chunk of a parLapply() round.  A chunk cut short by an
# interrupt that reached only the worker (a signal sent to it alone) has no
# complete values, and the call stops rather than return fewer.
chunk_values <- function(answer) {
  if (isTRUE(answer$interrupted)) stop("a worker was interrupted", call. = FALSE)
  answer$values
}

cluster_cleanup <- function(key) {
  if (exists(key, envir = worker_jobs, inherits = FALSE)) rm(list = key, envir = worker_jobs)
  NULL
}

# Runs the tasks as futures on the user's plan.  A function whose environment
# is the base environment goes to the workers, so nothing but its arguments is
# serialized; it loads this package from the caller's library on workers
# started without it.  Seeds come from the tasks, so future's own generator
# handling stays off (`future.seed = FALSE`); the tasks leave the workers'
# generator state as they found it, which keeps future from reporting a
# misused generator.
run_on_future <- function(tasks, fun, job, reporter) {
  # Futures cannot be cancelled.  On an interrupt this file is created and
  # left in the session's temporary folder: every worker that can see it
  # skips the tasks it has not started.
  stop_file <- tempfile("quillet-stop-")
  lib <- dirname(system.file(package = "quillet"))
  values <- withCallingHandlers(
    future.apply::future_lapply(tasks, future_task, task_fun = fun, job = job, lib = lib,
                                stop_file = stop_file, tick = reporter$signal,
                                future.seed = FALSE, future.packages = character()),
    interrupt = function(cond) file.create(stop_file))
  reporter$finish()
  values
}

# A Ctrl-C typed in a terminal reaches the workers of this host too; the
# task catches it and ends normally, so that its future still resolves and
# the worker stays usable.  The master, interrupted as well, drops the values.
future_task <- function(x, task_fun, job, lib, stop_file, tick) {
  if (file.exists(stop_file)) return(NULL)
  if (!isNamespaceLoaded("quillet")) {
    .libPaths(unique(c(lib, .libPaths())))
    loadNamespace("quillet")
  }
  value <- tryCatch(get(task_fun, envir = asNamespace("quillet"))(x, job),
                    interrupt = function(cond) {
                      stop("a worker was interrupted", call. = FALSE)
                    })
  if (!is.null(tick)) tick()
  value
}
environment(future_task) <- baseenv()

# Progress of `total` tasks.  With progressr installed its progressor is used:
# it reports from inside future workers too, and the user chooses how it shows
# (progressr::handlers(), progressr::with_progress()).  When nothing shows
# progressr's reports (no global handler and no with_progress() around the
# call; always without progressr), a text bar on standard error shows them,
# so that progress asked for is seen in a script too.  `tick(k)` reports k
# tasks done in this process (sequential runs, cluster chunks); `signal` is
# the function futures call per task (NULL when progress is off or cannot
# cross to the workers); `watch(expr)` evaluates the run so that the bar also
# counts the progressr updates relayed from future workers; `finish()` fills
# the bar once every task is back (futures relay nothing when progressr is
# disabled, as it is outside interactive sessions by default).
progress_reporter <- function(total, progress,
                              use_progressr = requireNamespace("progressr", quietly = TRUE),
                              bar = !progressr_shown(use_progressr)) {
  none <- list(tick = function(k) NULL, signal = NULL, close = function() NULL,
               watch = function(expr) expr, finish = function() NULL)
  if (!isTRUE(progress) || total < 1) return(none)
  drawn <- if (bar || !use_progressr) text_bar(total)
  if (!use_progressr) {
    return(list(tick = drawn$add, signal = NULL, close = drawn$close,
                watch = function(expr) expr, finish = function() drawn$add(total)))
  }
  p <- progressr::progressor(steps = total, envir = parent.frame())
  if (is.null(drawn)) {
    return(list(tick = function(k) p(amount = k), signal = function() p(),
                close = function() NULL, watch = function(expr) expr,
                finish = function() NULL))
  }
  # The bar counts this process's ticks itself and, of the progressr
  # updates it sees, only those relayed from elsewhere.
  own <- FALSE
  list(tick = function(k) {
    drawn$add(k)
    own <<- TRUE
    on.exit(own <<- FALSE)
    p(amount = k)
  }, signal = function() p(), close = drawn$close,
  watch = function(expr) {
    withCallingHandlers(expr, progression = function(cond) {
      if (!own && identical(cond$type, "update") && is.numeric(cond$amount)) {
        drawn$add(cond$amount)
      }
    })
  }, finish = function() drawn$add(total))
}

# A text bar of `total` steps on standard error.
text_bar <- function(total) {
  bar <- utils::txtProgressBar(max = total, style = 3, file = stderr())
  done <- 0
  list(add = function(k) {
    done <<- min(total, done + k)
    utils::setTxtProgressBar(bar, done)
  }, close = function() close(bar))
}

# Whether progressr shows the progress of this call: its global handler is
# on, or the call runs inside progressr::with_progress().
progressr_shown <- function(use_progressr = requireNamespace("progressr", quietly = TRUE)) {
  if (!use_progressr) return(FALSE)
  if (isTRUE(progressr::handlers(global = NA))) return(TRUE)
  wrapper <- progressr::with_progress
  for (i in seq_len(sys.nframe())) if (identical(sys.function(i), wrapper)) return(TRUE)
  FALSE
}

# Evaluates `expr` with R's generator seeded by `seed` under the generator
# kinds `kinds` (as RNGkind() returns them) and puts the generator back as it
# was afterwards, also when `expr` is interrupted.  A task thus gives the same
# result in any process, and leaves that process's random stream untouched.
with_task_seed <- function(seed, kinds, expr) {
  env <- globalenv()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  if (had_seed) saved <- get(".Random.seed", envir = env, inherits = FALSE)
  on.exit(if (had_seed) {
    assign(".Random.seed", saved, envir = env)
  } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    rm(".Random.seed", envir = env)
  })
  # The only warning set.seed() gives is about the "Rounding" sampler, which
  # the caller chose and was already told about.
  suppressWarnings(set.seed(seed, kind = kinds[1], normal.kind = kinds[2],
                            sample.kind = kinds[3]))
  expr
}
