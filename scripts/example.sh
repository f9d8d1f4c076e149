#!/usr/bin/env bash
# Learns a network from the bundled ecology data: installs missing Debian
# packages (as root), builds and installs the package into a project-local
# library, then learns one network with restarts, 100 bootstrap networks and
# their consensus, compares both with the true network of the data and writes
# a PNG of the consensus against the truth (path printed at the end; an
# optional argument sets it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export QUILLET_LIB=${QUILLET_LIB:-$root/.lib}
bash scripts/setup.sh
bash scripts/install.sh
Rscript scripts/example.R "$@"
