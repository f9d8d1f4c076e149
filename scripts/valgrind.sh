#!/usr/bin/env bash
# Runs every learning mode and the consensus in a real R process under
# valgrind's memcheck; fails on any memory error or leak from the core.
# Takes a few seconds to a minute; not part of scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export QUILLET_LIB=${QUILLET_LIB:-$root/.lib}
bash scripts/setup.sh
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
bash scripts/install.sh
script=$(mktemp --suffix=.R)
trap 'rm -f "$script"' EXIT
cat >"$script" <<'RSCRIPT'
.libPaths(c(Sys.getenv("QUILLET_LIB"), .libPaths()))
library(quillet)
d <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))[1:120, ]
set.seed(2)
fit <- learn_dag(d, restarts = 3, perturb = 2, temperature = 1,
                 whitelist = data.frame(from = "rainfall", to = "soil_moisture"),
                 blacklist = data.frame(from = "fungi", to = "sunlight"))
boot <- bootstrap_dags(d, replicates = 3, standardize_replicates = TRUE, start = fit$adjacency,
                       progress = FALSE)
print(consensus_dag(boot))
RSCRIPT
R -d "valgrind --error-exitcode=9 --leak-check=full --errors-for-leak-kinds=definite" \
    --vanilla -q -f "$script"

# An interrupted run: Ctrl-C (SIGINT) in the middle of a search with restarts
# and of a weighted search, each caught in R.  The core must unwind with
# nothing leaked, and R must go on to learn a small graph afterwards.
marker=$(mktemp -d)
trap 'rm -f "$script"; rm -rf "$marker"' EXIT
cat >"$script" <<RSCRIPT
.libPaths(c(Sys.getenv("QUILLET_LIB"), .libPaths()))
library(quillet)
set.seed(3)
n <- 100; p <- 30
d <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("v", seq_len(p))))
for (j in 2:p) d[, j] <- d[, j] + 0.6 * d[, j - 1]
for (call in c("restarts", "draws")) {
  writeLines("go", file.path("$marker", call))
  ended <- tryCatch({
    if (call == "restarts") learn_dag(d, restarts = 1e6, perturb = 2)
    else learn_dag(d, temperature = 1, max_steps = 1e5, restarts = 1e6)
    "finished"
  }, interrupt = function(e) "interrupted")
  cat(call, ended, "\n")
  if (ended != "interrupted") quit(status = 3)
}
print(learn_dag(d[, 1:4]))
RSCRIPT
R -d "valgrind --error-exitcode=9 --leak-check=full --errors-for-leak-kinds=definite" \
    --vanilla -q -f "$script" &
pid=$!
for call in restarts draws; do
    while [ ! -e "$marker/$call" ]; do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    sleep 5  # well inside the search, even at valgrind's pace
    kill -INT "$pid" 2>/dev/null || true
done
wait "$pid"
