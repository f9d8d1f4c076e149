# The core stops at a pending Ctrl-C and reports it (R/status.R).  It checked
# for the interrupt at R's top level, which consumed it, so R itself will not
# raise it: raise_interrupt() does, as R's own condition of class
# "interrupt".  A tryCatch(..., interrupt = ) or a calling handler sees it;
# with no handler the call is abandoned back to the top level, as after any
# Ctrl-C (a non-interactive session halts).
raise_interrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "interrupted", call = NULL)))
  invokeRestart("abort")
}
