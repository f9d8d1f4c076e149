#!/usr/bin/env bash
# Learns a network from the bundled ecology data: installs missing Debian
# packages (as root), builds and installs the package into a project-local
# library, then learns one network, 50 bootstrap networks and their consensus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export QUILLET_LIB=${QUILLET_LIB:-$root/.lib}
bash scripts/setup.sh
bash scripts/install.sh
Rscript -e '
.libPaths(c(Sys.getenv("QUILLET_LIB"), .libPaths()))
library(quillet)
data <- read.csv(system.file("extdata", "ecology.csv", package = "quillet"))
cat("== one search on", nrow(data), "observations of", ncol(data), "variables\n")
print(learn_dag(data))
set.seed(1)
cat("\n== the same search with 20 random restarts of 3 random moves\n")
print(learn_dag(data, restarts = 20, perturb = 3))
boot <- bootstrap_dags(data, replicates = 50, progress = FALSE)
cat("\n== consensus of 50 bootstrap networks\n")
print(consensus_dag(boot, threshold = 0.5))
'
