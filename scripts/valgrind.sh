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
