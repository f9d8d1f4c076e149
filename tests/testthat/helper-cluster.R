# A local cluster of `workers` processes.  The port R picks once per session
# can be taken by another program's listener at that moment (several test
# runs share a machine); then a few other ports are tried before giving up.
make_test_cluster <- function(workers = 2) {
  ports <- c(NA, 11000 + (Sys.getpid() * 7919 + seq_len(4) * 104729) %% 1000)
  for (port in ports) {
    cl <- tryCatch(if (is.na(port)) parallel::makeCluster(workers) else
                     parallel::makeCluster(workers, port = port),
                   error = function(e) e)
    if (inherits(cl, "cluster")) return(cl)
  }
  stop(cl)
}
