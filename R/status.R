# The statuses the core reports, and the one place where they become the
# conditions the user sees.
#
# Every .Call routine (src/glue) returns a list whose `status` names the
# engine's status (src/host/status.h: "ok", "refused", "infeasible",
# "over_limit", "no_memory", "interrupted", "cyclic_whitelist",
# "internal_error", "bad_argument") and whose `message` explains a malformed
# argument or an internal error.  The .C routines have room for two codes
# only, which they write into a count or a drawn item (include/quillet.h).

# The codes of the .C routines: QUILLET_NO_MEMORY and QUILLET_INTERRUPTED.
c_status <- c(no_memory = -1L, interrupted = -3L)

# Checks a result of a .Call routine and returns it without `status` and
# `message`: an interrupt raises R's interrupt condition, a lack of memory
# stops saying `what` failed, a malformed argument (which the R functions
# never pass) stops with the core's message.  `explain`, when given, is
# called first with the status name and the result, and stops with a
# method's own words where it has them (the exact search's estimate).
core_result <- function(out, what, explain = NULL) {
  status <- out$status
  if (!identical(status, "ok")) {
    if (identical(status, "interrupted")) raise_interrupt()
    if (!is.null(explain)) explain(status, out)
    switch(status,
           no_memory = stop("quillet could not obtain the memory ", what, call. = FALSE),
           cyclic_whitelist = stop_arg("`whitelist` has a directed cycle"),
           bad_argument = stop("quillet: ", out$message, call. = FALSE),
           internal_error = stop("quillet: an internal error ", what, " (", out$message,
                                 "); please report it", call. = FALSE),
           stop("quillet: the core ended ", what, " with the status ", status, call. = FALSE))
  }
  out$status <- NULL
  out$message <- NULL
  out
}

# Checks a count (or a drawn item) that a .C routine writes: an interrupt
# raises R's interrupt condition, a lack of memory stops saying `what`
# failed.
c_result <- function(count, what) {
  if (length(count) && !is.na(count[1])) {
    if (count[1] == c_status[["interrupted"]]) raise_interrupt()
    if (count[1] == c_status[["no_memory"]]) {
      stop("quillet could not obtain the memory ", what, call. = FALSE)
    }
  }
  invisible(count)
}
